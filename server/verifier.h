// Replays a record in a process of its own, never in the server's: the game keeps
// program-wide state, and a record that crashes or hangs its replay must cost only its own
// request. As many replays run at once as there are cores; a few more wait their turn.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

// Before Asio: its awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

namespace discfire {

struct Verdict {
    enum Kind {
        kReplayed,  // the replay ran to its end: see status
        kBusy,      // too many replays waiting; try again later
        kFailed,    // the replay crashed, ran out of time or said nothing sensible
    };
    Kind kind = kFailed;
    std::string status;  // RecordStatusName
    uint32_t startTick = 0;
    int64_t rating = 0;
    uint64_t gameMs = 0;
    std::string problem;
};

class Verifier {
public:
    // `program` is this server's own executable. Started once as the replay starter, it
    // forks a worker for every record, with `cpuSeconds` of processor time.
    Verifier(std::string program, unsigned parallel, size_t queue, unsigned cpuSeconds);
    ~Verifier();
    Verifier(const Verifier&) = delete;
    Verifier& operator=(const Verifier&) = delete;

    // Played no further than maxGameMs of the game's time.
    boost::asio::awaitable<Verdict> Verify(std::string record, uint64_t maxGameMs);

private:
    boost::asio::awaitable<bool> Acquire();
    void Release();
    // A worker forked for one record: the ends of its standard input and output.
    bool Start(int* input, int* output);

    std::string program_;
    unsigned cpuSeconds_;
    std::mutex mutex_;
    unsigned free_;
    size_t queue_;
    std::deque<std::function<void()>> waiting_;
    std::mutex starterMutex_;
    int starter_ = -1;  // the starter's channel
    pid_t starterPid_ = -1;
};

// The starter's side: forks a worker for every pair of pipes the server sends on standard
// input, until the server closes it. Returns the exit code.
int RunReplayStarter(unsigned cpuSeconds);

// The worker's side: reads a record on standard input, plays it, writes the outcome as JSON
// on standard output, with `cpuSeconds` of processor time at most. Returns the exit code.
int RunReplayWorker(unsigned cpuSeconds);

}  // namespace discfire
