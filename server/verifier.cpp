#include "verifier.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "log.h"
#include "replay/verify.h"

namespace discfire {

namespace asio = boost::asio;

namespace {

constexpr size_t kOutcomeMaxBytes = 64 * 1024;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitMemory = false;  // the sanitizer reserves terabytes of address space
#else
constexpr bool kLimitMemory = true;
#endif

struct Child {
    pid_t pid = -1;
    int input = -1;   // the worker's standard input
    int output = -1;  // its standard output
};

// posix_spawn rather than fork: the server has threads, and the worker starts from a clean
// image with none of the server's descriptors.
bool Spawn(const std::string& program, unsigned cpuSeconds, Child& child)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char arg0[] = "discfire-server";
    char arg1[] = "--replay-worker";
    std::string seconds = std::to_string(cpuSeconds);
    char* argv[] = {arg0, arg1, seconds.data(), nullptr};
    char* envp[] = {nullptr};
    const int rc = posix_spawn(&child.pid, program.c_str(), &actions, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return false;
    }
    child.input = in[1];
    child.output = out[0];
    return true;
}

// The watchdog may kill the worker until the worker is reaped, never after: by then its
// pid may be another process's.
struct Reaper {
    std::mutex mutex;
    pid_t pid;
    bool reaped = false;
    bool killed = false;

    void Kill(bool timedOut)
    {
        std::lock_guard lock(mutex);
        if (reaped)
            return;
        kill(pid, SIGKILL);
        killed = killed || timedOut;
    }

    int Reap()
    {
        Kill(false);
        {
            std::lock_guard lock(mutex);
            reaped = true;
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }
};

}  // namespace

Verifier::Verifier(std::string program, unsigned parallel, size_t queue, unsigned cpuSeconds)
    : program_(std::move(program)), cpuSeconds_(cpuSeconds), free_(parallel), queue_(queue)
{
}

asio::awaitable<bool> Verifier::Acquire()
{
    auto ex = co_await asio::this_coro::executor;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
        [this, ex](auto handler) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            auto resume = [ex, shared](bool granted) {
                asio::post(ex, [shared, granted]() mutable { std::move(*shared)(granted); });
            };
            std::unique_lock lock(mutex_);
            if (free_ > 0) {
                --free_;
                lock.unlock();
                resume(true);
            } else if (waiting_.size() >= queue_) {
                lock.unlock();
                resume(false);
            } else {
                waiting_.emplace_back([resume] { resume(true); });
            }
        },
        asio::use_awaitable);
}

void Verifier::Release()
{
    std::unique_lock lock(mutex_);
    if (waiting_.empty()) {
        ++free_;
        return;
    }
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    next();
}

asio::awaitable<Verdict> Verifier::Verify(std::string record)
{
    Verdict verdict;
    if (!co_await Acquire()) {
        verdict.kind = Verdict::kBusy;
        co_return verdict;
    }
    struct Slot {
        Verifier* v;
        ~Slot() { v->Release(); }
    } slot{this};

    Child child;
    if (!Spawn(program_, cpuSeconds_, child)) {
        Log("cannot start a replay worker: " + std::string(strerror(errno)));
        verdict.kind = Verdict::kBusy;
        co_return verdict;
    }
    auto ex = co_await asio::this_coro::executor;
    auto reaper = std::make_shared<Reaper>();
    reaper->pid = child.pid;
    asio::steady_timer watchdog(ex);
    // Processor time is the worker's own limit; this one also covers a worker that waits.
    watchdog.expires_after(std::chrono::seconds(2 * cpuSeconds_ + 1));
    watchdog.async_wait([reaper](const boost::system::error_code& ec) {
        if (!ec)
            reaper->Kill(true);
    });

    asio::posix::stream_descriptor input(ex, child.input);
    asio::posix::stream_descriptor output(ex, child.output);
    boost::system::error_code ec;
    // A worker that dies before reading it all only shortens this.
    co_await asio::async_write(input, asio::buffer(record), asio::redirect_error(asio::use_awaitable, ec));
    input.close(ec);
    std::string said;
    co_await asio::async_read(output, asio::dynamic_buffer(said, kOutcomeMaxBytes),
                              asio::redirect_error(asio::use_awaitable, ec));
    watchdog.cancel();
    const int status = reaper->Reap();

    try {
        const auto outcome = nlohmann::json::parse(said);
        verdict.status = outcome.at("status").get<std::string>();
        verdict.startTick = outcome.at("startTick").get<uint32_t>();
        verdict.rating = outcome.at("rating").get<int64_t>();
        verdict.gameMs = outcome.at("gameMs").get<uint64_t>();
        verdict.problem = outcome.at("problem").get<std::string>();
        verdict.kind = Verdict::kReplayed;
    } catch (const nlohmann::json::exception&) {
        verdict.kind = Verdict::kFailed;
        if (reaper->killed || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU))
            verdict.problem = "its replay ran out of time";
        else if (WIFSIGNALED(status))
            verdict.problem = std::string("its replay stopped: ") + strsignal(WTERMSIG(status));
        else
            verdict.problem = "its replay ended without an outcome";
    }
    co_return verdict;
}

int RunReplayWorker(unsigned cpuSeconds)
{
    // Gone with the server, whatever way the server goes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const rlimit cpu{cpuSeconds, cpuSeconds + 1};
    setrlimit(RLIMIT_CPU, &cpu);
    if (kLimitMemory) {
        const rlimit memory{1ul << 30, 1ul << 30};
        setrlimit(RLIMIT_AS, &memory);
    }
    const rlimit core{0, 0};
    setrlimit(RLIMIT_CORE, &core);

    std::string record;
    char chunk[16384];
    for (;;) {
        const ssize_t n = read(0, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        record.append(chunk, static_cast<size_t>(n));
        if (record.size() > kRecordMaxBytes)
            break;
    }
    // The game's own output goes nowhere; the outcome goes to the server.
    const int out = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);

    const RecordOutcome o = PlayRecord(record);
    const std::string said = nlohmann::json{{"status", RecordStatusName(o.status)},
                                            {"startTick", o.startTick},
                                            {"rating", o.rating},
                                            {"ticks", o.ticks},
                                            {"gameMs", o.gameMs},
                                            {"problem", o.problem}}
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    size_t done = 0;
    while (done < said.size()) {
        const ssize_t n = write(out, said.data() + done, said.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 1;
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace discfire
