// discfire-server: the web site and the ranking API in one program.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "api.h"
#include "clock.h"
#include "log.h"
#include "nickname.h"
#include "options.h"
#include "server.h"
#include "store.h"
#include "verifier.h"

namespace asio = boost::asio;
using namespace discfire;

namespace {

// The message goes to stderr with the program's prefix, and the code is returned so that main can
// write "return Fail(...)". main uses 2 for a bad option or input file and 1 for a listen or
// database failure.
int Fail(int code, const std::string& message)
{
    fprintf(stderr, "discfire-server: %s\n", message.c_str());
    return code;
}

// A missing path, a path stat cannot read, and a path that is not a directory all give false.
bool IsFolder(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Installed, the site lies in share/ beside bin/; in a build folder, the web build's folder
// is its sibling.
std::string DefaultSite()
{
    // readlink does not add a terminator, so only its returned length n is used. If readlink
    // fails, dir stays empty, rfind finds nothing, and the first two candidates start at the root.
    // For example, /opt/x/bin/discfire-server tries /opt/x/bin/../share/discfire-server/site
    // first. An empty result makes main refuse to start.
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    dir = dir.substr(0, dir.rfind('/'));
    for (const std::string& candidate :
         {dir + "/../share/discfire-server/site", dir + "/../build-web/site", std::string("/usr/share/discfire-server/site")})
        if (IsFolder(candidate))
            return candidate;
    return {};
}

// Every connection is a descriptor: as many as the system allows this process.
size_t RaiseFileLimit(size_t wanted)
{
    // If getrlimit fails, the wanted count is returned unchanged. Otherwise the soft limit is
    // raised to the hard one and read back, since setrlimit may refuse. For example, a limit of
    // 1024 leaves room for 896, so a wanted 10000 becomes 896; a limit of 256 or less leaves 128.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return wanted;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    // Room for the store, files being sent and replay workers' pipes.
    const size_t room = limit.rlim_cur > 256 ? static_cast<size_t>(limit.rlim_cur) - 128 : 128;
    return std::min(wanted, room);
}

// The timer fires every ten minutes on contexts[0]. A wait error such as cancellation ends the
// loop. StoreUnavailable is swallowed, so a database outage only skips one round. The cutoff
// 86400000 ms is 24 hours.
asio::awaitable<void> ForgetOldSessions(Store& store, asio::thread_pool& storeThreads)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(std::chrono::minutes(10));
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        try {
            // Kept a day after expiring, so that a late game hears "expired".
            co_await OffThread(storeThreads, [&store] { return store.ForgetExpiredSessions(NowMs() - 86400000); });
        } catch (const StoreUnavailable&) {
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // These modes are recognised before option parsing. atoi gives 0 for "abc" and for "0", and
    // max raises that to 1; with no seconds argument the default is 10. _exit skips static
    // destructors and stdio flushing.
    if (argc >= 2 && (strcmp(argv[1], "--replay-worker") == 0 || strcmp(argv[1], "--replay-starter") == 0)) {
        const unsigned seconds = argc >= 3 ? static_cast<unsigned>(std::max(1, atoi(argv[2]))) : 10;
        const int code = strcmp(argv[1], "--replay-starter") == 0 ? RunReplayStarter(seconds)
                                                                   : RunReplayWorker(seconds);
        _exit(code);
    }

    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const std::invalid_argument& e) {
        return Fail(2, std::string(e.what()) + " (--help lists the options)");
    }
    if (options.help) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (options.version) {
        printf("discfire-server %s\n", DISCFIRE_VERSION);
        return 0;
    }
    // Ignoring SIGPIPE makes a write to a closed socket or pipe fail with an error instead of
    // killing the process.
    signal(SIGPIPE, SIG_IGN);

    // hardware_concurrency may report 0, which max turns into 1.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = options.threads ? options.threads : cores;
    const size_t maxConnections = RaiseFileLimit(options.maxConnections);
    if (maxConnections < options.maxConnections)
        Log("the system allows " + std::to_string(maxConnections) + " connections, not " +
            std::to_string(options.maxConnections));

    // The whole file is read into memory before parsing. Parse's runtime_error, which names the
    // bad line, becomes exit code 2.
    Blocklist blocklist;
    try {
        if (options.blocklist) {
            std::ifstream in(*options.blocklist, std::ios::binary);
            if (!in)
                return Fail(2, "--blocklist: cannot read " + *options.blocklist + ": " + strerror(errno));
            std::stringstream text;
            text << in.rdbuf();
            blocklist = Blocklist::Parse(text.str());
        } else {
            blocklist = Blocklist::Default();
        }
    } catch (const std::runtime_error& e) {
        return Fail(2, "--blocklist: " + std::string(e.what()));
    }

    const std::string sitePath = options.site.empty() ? DefaultSite() : options.site;
    if (sitePath.empty())
        return Fail(2, "no site folder found; give one with --site DIR");
    std::unique_ptr<Site> site;
    try {
        site = std::make_unique<Site>(sitePath);
    } catch (const std::runtime_error& e) {
        return Fail(2, "--site: " + std::string(e.what()));
    }

    // A malformed --db address (invalid_argument) exits with 2; an unreachable database
    // (StoreUnavailable) exits with 1.
    std::unique_ptr<Store> store;
    try {
        store = OpenStore(options.db, threads);
    } catch (const std::invalid_argument& e) {
        return Fail(2, "--db: " + std::string(e.what()));
    } catch (const StoreUnavailable& e) {
        return Fail(1, "cannot use the database: " + std::string(e.what()));
    }

    // There is one io_context per thread, each with a concurrency hint of 1. contexts[0] also
    // carries the acceptor, the session timer and the signal set.
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    for (unsigned i = 0; i < threads; ++i)
        contexts.push_back(std::make_unique<asio::io_context>(1));
    asio::io_context& io = *contexts[0];
    const asio::ip::tcp::endpoint endpoint(options.listenAddress, options.listenPort);
    // An IPv6 address is bracketed so that the printed URL and the error message read as
    // host:port.
    std::string where = options.listenAddress.is_v6() ? "[" + options.listenAddress.to_string() + "]"
                                                      : options.listenAddress.to_string();
    asio::ip::tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    // Each step runs only if the previous one succeeded, so ec holds the first failure.
    // reuse_address lets a restart bind the port while connections of an earlier run still linger.
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return Fail(1, "cannot listen on " + where + ":" + std::to_string(options.listenPort) + ": " + ec.message());

    asio::thread_pool storeThreads(threads);
    // "/proc/self/exe" names this very program, whose --replay-worker and --replay-starter modes
    // are handled at the top of main.
    Verifier verifier("/proc/self/exe", cores, 8 * size_t{cores}, options.replaySeconds);
    ApiSettings apiSettings;
    // Seconds become milliseconds; for example, the default of 10800 s gives 10800000 ms.
    apiSettings.sessionTtlMs = options.sessionTtlSeconds * 1000;
    apiSettings.writesPerMinute = options.rateLimit;
    Api api(*store, storeThreads, verifier, blocklist, apiSettings);
    ServerSettings serverSettings;
    serverSettings.trustedProxies = options.trustedProxies;
    serverSettings.maxConnections = maxConnections;
    serverSettings.maxConnectionsPerAddress = options.maxConnectionsPerAddress;
    std::vector<asio::io_context*> contextPointers;
    for (auto& c : contexts)
        contextPointers.push_back(c.get());
    Server server(contextPointers, acceptor, *site, api, serverSettings);
    server.Start();
    asio::co_spawn(io, ForgetOldSessions(*store, storeThreads), asio::detached);

    asio::signal_set signals(io, SIGINT, SIGTERM);
    // Closing the acceptor and stopping every context makes each run() return, so the joins below
    // can finish.
    signals.async_wait([&](const boost::system::error_code&, int) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        for (auto& c : contexts)
            c->stop();
    });

    // This is printed after listen, so with port 0 it shows the port the system chose. The flush
    // lets a reader on a pipe see it at once.
    printf("http://%s:%u/\n", where.c_str(), static_cast<unsigned>(acceptor.local_endpoint().port()));
    fflush(stdout);

    // Each context runs until stopped, idle or not.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
    // Without a work guard, run() would return as soon as a context had nothing queued.
    for (auto& c : contexts)
        busy.push_back(asio::make_work_guard(*c));
    // An exception thrown by a handler escapes run(); it is logged and the context runs again. The
    // loop ends only when run() returns normally, that is, after stop().
    auto run = [](asio::io_context& c) {
        for (;;) {
            try {
                c.run();
                return;
            } catch (const std::exception& e) {
                Log(std::string("internal error: ") + e.what());
            }
        }
    };
    std::vector<std::thread> pool;
    // Threads 1 to threads-1 each run their own context, while the main thread runs contexts[0].
    for (unsigned i = 1; i < threads; ++i)
        pool.emplace_back([&run, &c = *contexts[i]] { run(c); });
    run(io);
    for (auto& t : pool)
        t.join();
    // Transactions under way end as they would have; their answers are lost with the
    // connections, never their games. What is left (coroutines of open connections) goes
    // with the process.
    storeThreads.join();
    fflush(nullptr);
    // stdio is flushed first because _exit does not do it. _exit also skips the destructors of
    // Server, the store and the remaining coroutines.
    _exit(0);
}
