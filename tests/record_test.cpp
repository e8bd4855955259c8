// The game's record: games played on the headless backend with the journal recording, then
// verified by the replay core with nothing drawn. A record must replay to the same game,
// whatever the order of a click and a tick in the same millisecond; and anything else that
// is offered as a record is refused for what it is, never crashes the verifier.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "backend/headless/headless.h"
#include "game/game.h"
#include "mci/headless_sound.h"
#include "replay/verify.h"
#include "user/journal.h"
#include "user/wm.h"

namespace {

struct Played {
    std::string record;
    int rating = -1;  // from the rating box; -1: none
    int successes = 0, failures = 0;
};

struct Click {
    uint64_t ms;
    int disc;
    bool afterTick;  // taken after the tick due in the same millisecond, not before it
};

int RatingShown()
{
    for (const HeadlessBox& b : HeadlessBoxes()) {
        int n = 0;
        // "あなたは%d倍速CD-Rです。" in code page 932: the number follows 8 bytes.
        if (b.text.size() > 8 && sscanf(b.text.c_str() + 8, "%d", &n) == 1)
            return n;
        if (b.text.find("(") != std::string::npos)
            return 0;
    }
    return -1;
}

Played Play(uint32_t startTick, const std::vector<Click>& clicks, uint64_t closeAt = 0)
{
    HeadlessReset(startTick);
    HeadlessSetSoundRendering(false);
    for (const Click& c : clicks) {
        const int x = DISC_ROW_LEFT + DISC_PITCH * c.disc + 16, y = DISC_ROW_TOP + 16;
        if (c.afterTick)
            HeadlessAfter(c.ms, [x, y] {
                if (WmFind(g_hMainWnd))
                    WmQueueInput(g_hMainWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
            });
        else
            HeadlessClickAt(c.ms, x, y);
    }
    if (closeAt)
        HeadlessCloseAt(closeAt);
    g_game = GameState{};
    JournalStartRecording();
    char cmdLine[] = "";
    WinMain(reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000)), nullptr, cmdLine,
            SW_SHOWDEFAULT);
    Played p;
    p.record = JournalRecordJson();
    JournalStop();
    p.rating = RatingShown();
    p.successes = g_game.successCount;
    p.failures = g_game.failureCount;
    return p;
}

// Clicks on random discs at random moments, some at the very millisecond of a tick.
std::vector<Click> RandomClicks(unsigned seed, uint64_t untilMs)
{
    std::mt19937 random(seed);
    std::vector<Click> clicks;
    for (uint64_t ms = 500; ms < untilMs; ms += 50 + random() % 700) {
        const bool onTick = random() % 4 == 0;
        clicks.push_back({onTick ? ms / 1024 * 1024 : ms, static_cast<int>(random() % DISC_COUNT),
                          onTick && random() % 2 == 0});
    }
    return clicks;
}

std::string Events(const std::string& record)
{
    const size_t at = record.find("\"events\":\"") + 10;
    return record.substr(at, record.size() - at - 2);
}

std::string WithEvents(const std::string& record, const std::string& events)
{
    return record.substr(0, record.find("\"events\":\"") + 10) + events + "\"}";
}

std::string Fixture(const char* name)
{
    std::ifstream in(std::string(DISCFIRE_RECORDS) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Record, AGameReplaysToItsRatingAndVerdictsWhateverTheOrderOfATickAndAClick)
{
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        const Played game = Play(275 + seed * 977, RandomClicks(seed, 600000));
        ASSERT_GE(game.rating, 0) << "seed " << seed << ": the game did not end";
        const RecordOutcome o = PlayRecord(game.record);
        ASSERT_EQ(o.status, RecordOutcome::kFinished) << o.problem;
        EXPECT_EQ(o.rating, game.rating) << "seed " << seed;
        EXPECT_EQ(o.startTick, 275 + seed * 977);
        int ok = 0, failed = 0;
        for (const RecordVerdict& v : o.verdicts)
            (v.kind == 'o' ? ok : failed) += 1;
        EXPECT_EQ(ok, game.successes);
        EXPECT_EQ(failed, game.failures);
    }
    // The same click before and after the tick of its millisecond: two games, two records,
    // each replaying to its own.
    const Played before = Play(275, {{2048, 0, false}, {40000, 1, false}});
    const Played after = Play(275, {{2048, 0, true}, {40000, 1, false}});
    EXPECT_NE(Events(before.record), Events(after.record));
    for (const Played* p : {&before, &after}) {
        const RecordOutcome o = PlayRecord(p->record);
        EXPECT_EQ(o.status, RecordOutcome::kFinished) << o.problem;
        EXPECT_EQ(o.verdicts.front().progress, p == &before ? 1 : 2);
    }
}

TEST(Record, AClosedGameIsClosedAndTheLongestGameFitsTheLimit)
{
    const Played closed = Play(9, RandomClicks(5, 4000), 5000);
    EXPECT_EQ(PlayRecord(closed.record).status, RecordOutcome::kClosed);

    // Half an hour of perfect play, the longest game a server takes.
    const std::string longest = Fixture("perfect-30min.json");
    EXPECT_LT(longest.size(), 64u * 1024);
    const RecordOutcome o = PlayRecord(longest);
    EXPECT_EQ(o.status, RecordOutcome::kClosed) << o.problem;
    EXPECT_LE(o.gameMs, 30u * 60 * 1000);
    EXPECT_GT(o.ticks, 1000000u);
}

TEST(Record, WhatIsNotTheGameRecordedIsRefusedForWhatItIs)
{
    const Played game = Play(275, RandomClicks(11, 600000));
    const std::string events = Events(game.record);
    ASSERT_EQ(PlayRecord(game.record).status, RecordOutcome::kFinished);
    const size_t click = events.find('n');
    ASSERT_NE(click, std::string::npos);
    // A step (a tick and its paint) that loses its paint: "N" becomes "t" and "N-1".
    const size_t step = events.find_first_of("123456789", 20);
    ASSERT_NE(step, std::string::npos);
    const size_t stepEnd = events.find_first_not_of("0123456789", step);
    const int steps = std::stoi(events.substr(step, stepEnd - step));
    const std::string unpainted = events.substr(0, step) + "t" +
                                  (steps > 1 ? std::to_string(steps - 1) : "") + events.substr(stepEnd);
    // The first click (a new point and the paint it asked for) taken a step or more later.
    const std::string firstClick = events.substr(click, 8);
    std::string moved = events.substr(0, click) + events.substr(click + 8);
    const size_t later = moved.find_first_not_of("0123456789", moved.find_first_of("123456789", click));
    moved.insert(later, firstClick);

    struct Case {
        const char* what;
        std::string record;
        RecordOutcome::Status status;
        RecordOutcome::Status orStatus = RecordOutcome::kMalformed;  // where either may come
    };
    const std::string head = "{\"v\":1,\"startTick\":275,\"events\":";
    const std::vector<Case> cases = {
        {"not JSON", "{\"v\":1,", RecordOutcome::kMalformed},
        {"not an object", "[1,2]", RecordOutcome::kMalformed},
        {"another version", "{\"v\":2,\"startTick\":275,\"events\":\"t\"}", RecordOutcome::kMalformed},
        {"a negative start tick", "{\"v\":1,\"startTick\":-1,\"events\":\"t\"}", RecordOutcome::kMalformed},
        {"a start tick past 32 bits", "{\"v\":1,\"startTick\":4294967296,\"events\":\"t\"}",
         RecordOutcome::kMalformed},
        {"a start tick as text", "{\"v\":1,\"startTick\":\"275\",\"events\":\"t\"}", RecordOutcome::kMalformed},
        {"events as a number", head + "5}", RecordOutcome::kMalformed},
        {"an unknown event", head + "\"12q\"}", RecordOutcome::kMalformed},
        {"a count with a leading zero", head + "\"012\"}", RecordOutcome::kMalformed},
        {"a point cut short", head + "\"3nAB\"}", RecordOutcome::kMalformed},
        {"a recent point never clicked", head + "\"3B\"}", RecordOutcome::kMalformed},
        {"a count beyond any game", head + "\"99999999999999999999\"}", RecordOutcome::kMalformed},
        {"more ticks than half an hour holds", head + "\"2000001\"}", RecordOutcome::kMalformed},
        {"a record too long", head + "\"" + std::string(300000, 't') + "\"}", RecordOutcome::kMalformed},
        // Taken later, the click falls on another burn: another game, which the rest of the
        // record no longer fits.
        {"a click moved", WithEvents(game.record, moved), RecordOutcome::kDiverged,
         RecordOutcome::kUnfinished},
        {"a paint left out", WithEvents(game.record, unpainted), RecordOutcome::kDiverged},
        {"its last tick left out", WithEvents(game.record, events.substr(0, events.size() - 1)),
         RecordOutcome::kUnfinished},
        {"an empty game", head + "\"\"}", RecordOutcome::kUnfinished},
    };
    for (const Case& c : cases) {
        const RecordOutcome o = PlayRecord(c.record);
        if (o.status != c.orStatus) {
            EXPECT_EQ(RecordStatusName(o.status), std::string(RecordStatusName(c.status))) << c.what;
        }
        EXPECT_FALSE(o.problem.empty()) << c.what;
    }
}

TEST(Record, MangledRecordsNeverCrashTheVerifier)
{
    const std::string record = Play(31, RandomClicks(13, 600000)).record;
    std::mt19937 random(99);
    const std::string alphabet = "0123456789tpxnABCZ_-\"{}:,";
    for (int i = 0; i < 300; ++i) {
        std::string m = record;
        for (int k = 0; k < 1 + static_cast<int>(random() % 4); ++k) {
            const size_t at = random() % m.size();
            switch (random() % 3) {
            case 0: m[at] = alphabet[random() % alphabet.size()]; break;
            case 1: m.erase(at, 1 + random() % 8); break;
            default: m.insert(at, 1, alphabet[random() % alphabet.size()]); break;
            }
            if (m.empty())
                m = "{}";
        }
        const RecordOutcome o = PlayRecord(m);
        if (o.status == RecordOutcome::kFinished)
            EXPECT_LE(o.rating, SPEED_LIMIT);
        else
            EXPECT_FALSE(o.problem.empty());
    }
}

}  // namespace
