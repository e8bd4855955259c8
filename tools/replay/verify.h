// Plays a game's record through the game's own code on a backend that draws nothing, and
// says what game it was. The game keeps program-wide state: one game per process at a time
// (a server runs each in a process of its own).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One disc's verdict, in the order the painter settled them.
struct RecordVerdict {
    int disc = 0;        // 0..4, left to right
    char kind = 'o';     // 'o' OK, 'e' too early, 'l' too late
    int progress = 0;    // the burn (0..74, in 10-MB steps) when judged; 75: burnt through
    int target = 0;      // the target, in 10-MB steps
    uint64_t tick = 0;   // the game tick it was judged on (clicks fall between ticks)
    bool clicked = false;  // false: the disc burnt through unclicked
};

struct RecordOutcome {
    enum Status {
        kFinished,    // the game ended in its rating
        kClosed,      // the player closed the window: no rating
        kUnfinished,  // the record stops before the game does
        kDiverged,    // the game took something other than what the record holds next
        kMalformed,   // not a record of this program
    };
    Status status = kMalformed;
    uint32_t startTick = 0;
    int rating = 0;       // finished games only
    uint64_t ticks = 0;   // game ticks played
    // The shortest time the game can have lasted: from its window's first tick to its end,
    // with every tick on time and every message box answered at once.
    uint64_t gameMs = 0;
    std::vector<RecordVerdict> verdicts;
    std::string problem;  // why, where the status is neither finished nor closed
};

const char* RecordStatusName(RecordOutcome::Status status);

// Bounded work whatever the input: a record longer than kRecordMaxBytes or with more events
// than a 30-minute game at the top speed can hold is malformed.
constexpr size_t kRecordMaxBytes = 256 * 1024;
// The longest game a record may hold: half an hour, most of it at the top speed, which is
// some 1.8 million ticks.
constexpr uint64_t kRecordMaxGameMs = 30 * 60 * 1000;
constexpr uint64_t kRecordMaxTicks = 2000000;
struct PlayOptions {
    bool draw = false;            // paint pixels too (frames of a replay); verifying never does
    std::function<void()> setUp;  // after the headless backend is reset, before the game starts
    // Played no further than this (then unfinished, its gameMs past it): what a server allows
    // a game that began after its session did.
    uint64_t maxGameMs = kRecordMaxGameMs;
};
RecordOutcome PlayRecord(const std::string& recordJson, const PlayOptions& options = {});
