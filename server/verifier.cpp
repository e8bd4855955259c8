/*
 * Runs each record's replay in a separate worker process and turns the worker's JSON outcome into
 * a Verdict. Verify first takes a slot from a counting gate (Acquire and Release over free_ and
 * waiting_, guarded by mutex_). Start then makes two pipes and passes the worker's ends over a
 * SOCK_SEQPACKET channel to one long-lived starter process, spawning that starter on first use or
 * after a send to it fails. The starter forks a worker per pipe pair. The worker limits its own
 * resources, reads a "max-ms N" line and the record on standard input, plays it, and writes JSON
 * back. Verify writes the record, closes the pipe, and reads the outcome until end of file under a
 * watchdog timer.
 */
#include "verifier.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

// Caps the dynamic buffer that Verify reads the worker's outcome into; output beyond it is not
// read, so only a truncated text reaches the parser.
constexpr size_t kOutcomeMaxBytes = 64 * 1024;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitMemory = false;  // the sanitizer reserves terabytes of address space
#else
// Elsewhere each worker's address space is capped at 1 GiB in RunReplayWorker.
constexpr bool kLimitMemory = true;
#endif

// posix_spawn rather than fork: the server has threads, and the starter begins from a clean
// image with none of the server's descriptors but its end of `channel`.
pid_t SpawnStarter(const std::string& program, unsigned cpuSeconds, int channel)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The channel becomes the starter's standard input, where RunReplayStarter reads it with
    // recvmsg.
    posix_spawn_file_actions_adddup2(&actions, channel, 0);
    // Standard output and error go to /dev/null, so nothing the starter prints reaches the
    // server's streams.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Closes every descriptor from 3 up in the child, including the channel's original number once
    // it has been duplicated onto 0.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child starts with no blocked signals and every signal at its default action, whatever
    // the server's threads have set.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The starter is this same program run with --replay-starter and the CPU seconds as text; for
    // example, 5 becomes "5".
    char arg0[] = "discfire-server";
    char arg1[] = "--replay-starter";
    std::string seconds = std::to_string(cpuSeconds);
    char* argv[] = {arg0, arg1, seconds.data(), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn reports failure through its return value, not a pid, so any failure collapses to
    // -1 here.
    return rc == 0 ? pid : -1;
}

// Hands the starter the worker's ends of two fresh pipes; the worker it forks reads the
// record from one and writes its outcome to the other.
bool SendPipes(int starter, int input, int output)
{
    // The descriptors travel as ancillary data on a one-byte message; the starter reads a
    // zero-length result as the server having closed the channel.
    char byte = 'r';
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    // Exactly two ints, which is the only length the starter accepts (CMSG_LEN(sizeof fds)).
    c->cmsg_len = CMSG_LEN(2 * sizeof(int));
    const int fds[2] = {input, output};
    memcpy(CMSG_DATA(c), fds, sizeof fds);
    ssize_t n;
    // MSG_NOSIGNAL turns a send to a starter that has exited into an error return instead of a
    // SIGPIPE to the server; EINTR is retried.
    while ((n = sendmsg(starter, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    // Success means the byte went. The kernel has then put the descriptors into the message, so
    // the caller may close its own copies.
    return n == 1;
}

// The outcome a worker writes from its signal handler when its time is up.
constexpr char kTimedOut[] = "{\"timedOut\":true}";
// Stays -1 until the worker has saved its real output descriptor, so a signal that arrives while
// the record is still being read exits without writing anything.
volatile sig_atomic_t g_outcomeFd = -1;

// Uses only write and _exit, which are async-signal-safe. Verify treats the "timedOut" key as a
// timeout rather than as a crash.
void TimeIsUp(int)
{
    if (g_outcomeFd >= 0) {
        // The minus one leaves out the array's terminating NUL.
        const ssize_t ignored = write(g_outcomeFd, kTimedOut, sizeof kTimedOut - 1);
        (void)ignored;
    }
    // _exit skips atexit handlers and destructors, which could otherwise run on state the
    // interrupted replay left half-changed.
    _exit(3);
}

}  // namespace

// free_ counts the idle slots and queue_ caps the waiters. For example, with parallel 4 and queue
// 8, callers five to twelve wait and the thirteenth gets kBusy.
Verifier::Verifier(std::string program, unsigned parallel, size_t queue, unsigned cpuSeconds)
    : program_(std::move(program)), cpuSeconds_(cpuSeconds), free_(parallel), queue_(queue)
{
}

// Closing the channel makes the starter's recvmsg return 0, so it returns and waitpid can reap it.
// Workers still running get the SIGKILL death signal they set on the starter's exit.
Verifier::~Verifier()
{
    if (starter_ >= 0)
        close(starter_);
    if (starterPid_ > 0)
        waitpid(starterPid_, nullptr, 0);
}

bool Verifier::Start(int* input, int* output)
{
    int in[2], out[2];
    // The pipes are close-on-exec so that no spawned program inherits them; the worker's ends
    // arrive by SCM_RIGHTS and are dup2'd onto 0 and 1, which clears the flag.
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    bool sent = false;
    {
        // Serialises both the use and the replacement of starter_ and starterPid_.
        std::lock_guard lock(starterMutex_);
        // A starter that has gone (it never should) is replaced once.
        for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
            if (starter_ < 0) {
                int channel[2];
                // SEQPACKET keeps each sendmsg a separate message together with its descriptors.
                if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0)
                    break;
                // Reaps a previous starter only if it has already exited; this call does not
                // block.
                if (starterPid_ > 0)
                    waitpid(starterPid_, nullptr, WNOHANG);
                starterPid_ = SpawnStarter(program_, cpuSeconds_, channel[1]);
                // The server drops its copy of the starter's end. Once the starter dies, the
                // channel then has no peer, and the next send fails instead of queueing.
                close(channel[1]);
                if (starterPid_ < 0) {
                    close(channel[0]);
                    break;
                }
                starter_ = channel[0];
            }
            // in[0] becomes the worker's standard input and out[1] its standard output.
            sent = SendPipes(starter_, in[0], out[1]);
            if (!sent) {
                Log("the replay starter is gone: starting another");
                close(starter_);
                starter_ = -1;
            }
        }
    }
    // These must close whether or not the send worked. Otherwise the server would hold out[1]
    // open, and its read of the outcome would never see end of file after the worker exits.
    close(in[0]);
    close(out[1]);
    if (!sent) {
        close(in[1]);
        close(out[0]);
        return false;
    }
    *input = in[1];
    *output = out[0];
    // The caller now owns in[1], to write the record, and out[0], to read the outcome.
    return true;
}

asio::awaitable<bool> Verifier::Acquire()
{
    auto ex = co_await asio::this_coro::executor;
    // The completion signature is void(bool): true means a slot is now held; false means the queue
    // was full.
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
        [this, ex](auto handler) {
            // The handler is move-only, and std::function in waiting_ needs a copyable callable,
            // so the handler is held through a shared_ptr.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            // Posting resumes the coroutine on its own executor, never inside the lock or on the
            // stack of a Release caller.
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
                // free_ is not touched here, because Release passes its own slot straight to this
                // waiter.
                waiting_.emplace_back([resume] { resume(true); });
            }
        },
        asio::use_awaitable);
}

// A released slot goes to the oldest waiter when there is one; otherwise it returns to free_. The
// number of slots held plus free_ thus stays at parallel.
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
    // Called after unlocking; it only posts the resumption.
    next();
}

asio::awaitable<Verdict> Verifier::Verify(std::string record, uint64_t maxGameMs)
{
    Verdict verdict;
    if (!co_await Acquire()) {
        verdict.kind = Verdict::kBusy;
        co_return verdict;
    }
    // Releases the slot on every way out of the coroutine, including exceptions and destruction
    // while suspended.
    struct Slot {
        Verifier* v;
        ~Slot() { v->Release(); }
    } slot{this};

    int childInput = -1, childOutput = -1;
    if (!Start(&childInput, &childOutput)) {
        Log("cannot start a replay: " + std::string(strerror(errno)));
        verdict.kind = Verdict::kBusy;
        co_return verdict;
    }
    auto ex = co_await asio::this_coro::executor;
    // The stream descriptors take ownership of both pipe ends and close them when they go out of
    // scope.
    asio::posix::stream_descriptor input(ex, childInput);
    asio::posix::stream_descriptor output(ex, childOutput);
    // The worker keeps its own clock (processor time and an alarm); this one also covers a
    // worker that cannot run at all. Closing its pipes ends the wait for it.
    auto timedOut = std::make_shared<bool>(false);
    asio::steady_timer watchdog(ex);
    // Wall time of 2 × cpuSeconds + 2. For cpuSeconds 5 that is 12 s, one second after the
    // worker's own alarm at 11 s.
    watchdog.expires_after(std::chrono::seconds(2 * cpuSeconds_ + 2));
    watchdog.async_wait([&, timedOut](const boost::system::error_code& e) {
        // The cancel after the read arrives here as operation_aborted and closes nothing.
        if (e)
            return;
        *timedOut = true;
        boost::system::error_code ignored;
        // Closing both ends makes the pending write or read finish with an error; the shared flag
        // records why.
        input.close(ignored);
        output.close(ignored);
    });

    // Errors are swallowed here; a failed exchange shows up later as an outcome that cannot be
    // parsed.
    boost::system::error_code ec;
    // The game's longest allowed length on a line of its own, then the record. A worker that
    // dies before reading it all only shortens this.
    record.insert(0, "max-ms " + std::to_string(maxGameMs) + "\n");
    co_await asio::async_write(input, asio::buffer(record), asio::redirect_error(asio::use_awaitable, ec));
    // Closing the write end gives the worker end of file, which ends its read loop. The check is
    // needed because the watchdog may already have closed it.
    if (input.is_open())
        input.close(ec);
    std::string said;
    if (output.is_open())
        co_await asio::async_read(output, asio::dynamic_buffer(said, kOutcomeMaxBytes),
                                  asio::redirect_error(asio::use_awaitable, ec));
    watchdog.cancel();

    try {
        // An empty or truncated outcome throws parse_error here.
        const auto outcome = nlohmann::json::parse(said);
        if (outcome.contains("timedOut")) {
            *timedOut = true;
            // Thrown only to reach the failure branch with timedOut set.
            throw nlohmann::json::other_error::create(0, "timed out", nullptr);
        }
        // A missing key makes at() throw out_of_range and a wrong type throws type_error; both are
        // json::exception, and both give kFailed.
        verdict.status = outcome.at("status").get<std::string>();
        verdict.startTick = outcome.at("startTick").get<uint32_t>();
        verdict.rating = outcome.at("rating").get<int64_t>();
        verdict.gameMs = outcome.at("gameMs").get<uint64_t>();
        verdict.problem = outcome.at("problem").get<std::string>();
        verdict.kind = Verdict::kReplayed;
    } catch (const nlohmann::json::exception&) {
        verdict.kind = Verdict::kFailed;
        // The flag is set by either the watchdog or the worker's own timeout message.
        verdict.problem = *timedOut ? "its replay ran out of time" : "its replay stopped without an outcome";
    }
    co_return verdict;
}

int RunReplayWorker(unsigned cpuSeconds)
{
    // Gone with the server, whatever way the server goes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The soft limit raises SIGXCPU and the hard limit kills one second later; for example, 5 s
    // gives SIGXCPU at 5 s of CPU time and SIGKILL at 6 s.
    const rlimit cpu{cpuSeconds, cpuSeconds + 1};
    setrlimit(RLIMIT_CPU, &cpu);
    if (kLimitMemory) {
        const rlimit memory{1ul << 30, 1ul << 30};
        setrlimit(RLIMIT_AS, &memory);
    }
    // No core files.
    const rlimit core{0, 0};
    setrlimit(RLIMIT_CORE, &core);

    // Out of processor time (the soft limit) or of time at all: the server hears why.
    struct sigaction up {};
    up.sa_handler = TimeIsUp;
    sigaction(SIGXCPU, &up, nullptr);
    sigaction(SIGALRM, &up, nullptr);
    // Wall time catches a worker that waits rather than computes; for example, cpuSeconds 5 gives
    // an alarm after 11 s.
    alarm(2 * cpuSeconds + 1);

    std::string record;
    char chunk[16384];
    for (;;) {
        const ssize_t n = read(0, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        record.append(chunk, static_cast<size_t>(n));
        // Stops reading once past kRecordMaxBytes plus 64, which bounds memory whatever arrives on
        // the pipe.
        if (record.size() > kRecordMaxBytes + 64)
            break;
    }
    PlayOptions options;
    unsigned long long maxMs = 0;
    int skip = 0;
    // %n stores the offset just past the header. The "\n" directive matches any run of whitespace,
    // including none. Example: "max-ms 60000\nREC" gives maxMs 60000 and skip 13. Without the
    // header, options keep their default and the whole input is the record.
    if (sscanf(record.c_str(), "max-ms %llu\n%n", &maxMs, &skip) == 1 && skip > 0) {
        options.maxGameMs = maxMs;
        record.erase(0, static_cast<size_t>(skip));
    }
    // The game's own output goes nowhere; the outcome goes to the server.
    const int out = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    // From here on a timeout writes its message to the pipe.
    g_outcomeFd = out;

    const RecordOutcome o = PlayRecord(record, options);
    // The replace handler substitutes invalid UTF-8 in the problem text instead of throwing.
    const std::string said = nlohmann::json{{"status", RecordStatusName(o.status)},
                                            {"startTick", o.startTick},
                                            {"rating", o.rating},
                                            {"ticks", o.ticks},
                                            {"gameMs", o.gameMs},
                                            {"problem", o.problem}}
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    size_t done = 0;
    // Loops over partial writes and EINTR; a failed write gives exit code 1.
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

int RunReplayStarter(unsigned cpuSeconds)
{
    // Gone with the server; its workers go with it (their parent-death signal is ours).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the server died before the prctl took effect, the starter has been reparented to init and
    // exits at once.
    if (getppid() == 1)
        return 0;
    // Workers are nobody's to wait for: the kernel reaps them.
    signal(SIGCHLD, SIG_IGN);
    for (;;) {
        char byte;
        iovec data{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // Received descriptors are marked close-on-exec.
        const ssize_t n = recvmsg(0, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        // Returns on 0 and on any error other than EINTR.
        if (n <= 0)
            return 0;  // the server closed its end
        int fds[2] = {-1, -1};
        const cmsghdr* c = CMSG_FIRSTHDR(&message);
        // Only a single SCM_RIGHTS message carrying exactly two descriptors is used; otherwise fds
        // stays at -1 and the message is skipped.
        if (c && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
            c->cmsg_len == CMSG_LEN(sizeof fds))
            memcpy(fds, CMSG_DATA(c), sizeof fds);
        if (fds[0] < 0 || fds[1] < 0) {
            for (int fd : fds)
                if (fd >= 0)
                    close(fd);
            continue;
        }
        // A fork of this small single-threaded process costs far less than starting a program.
        const pid_t pid = fork();
        if (pid == 0) {
            // The worker gets the default SIGCHLD back rather than inheriting the ignore.
            signal(SIGCHLD, SIG_DFL);
            dup2(fds[0], 0);  // also lets go of the server's channel
            // dup2 replaces /dev/null on 1 with the outcome pipe and clears close-on-exec on both
            // new descriptors.
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            // _exit keeps the worker from running atexit handlers or flushing stdio buffers copied
            // from the starter.
            _exit(RunReplayWorker(cpuSeconds));
        }
        // Closing the starter's copies leaves the worker as the only holder, so the server sees
        // end of file when the worker exits.
        close(fds[0]);
        close(fds[1]);
    }
}

}  // namespace discfire
