/*
 * Replays a saved journal record through the real WinMain on the headless backend and judges how
 * it ended. The record is checked for its size, JSON shape, version, start tick and events string.
 * Then the clock is reset, sound fonts are emptied, drawing is set, game state is cleared, the
 * caller's setUp runs and journal playback starts. A journal observer runs VerdictWatch over the
 * board and enforces the time limit. After WinMain returns, the playback state and game counters
 * choose the status, and drawing and sound fonts are restored.
 */
#include "replay/verify.h"

#include <windows.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "backend/headless/headless.h"
#include "game/game.h"
#include "mci/mci.h"
#include "user/journal.h"
#include "user/wm.h"

namespace {

// Follows the board between the messages the game takes: a disc leaving its burn is
// judged, a verdict going back to a fresh disc is settled.
struct VerdictWatch {
    // Each disc's value and target as of the previous Look, compared against the live board to see
    // band changes.
    std::array<int32_t, DISC_COUNT> value{};
    std::array<int32_t, DISC_COUNT> target{};
    // A verdict per disc, held until that disc burns again, and only then copied out.
    std::array<RecordVerdict, DISC_COUNT> judged{};
    uint64_t ticks = 0;
    // Whether the journal entry before the current one was a click, which is the entry the board
    // change is attributed to.
    bool lastWasClick = false;
    std::vector<RecordVerdict>* out = nullptr;

    // Leaving the burning band for OK, early or late makes a verdict, but only keeps it in judged.
    // It is pushed to out when the disc moves from a judged band back to burning. A verdict never
    // followed by a new burn is never output.
    void Look()
    {
        for (int i = 0; i < DISC_COUNT; ++i) {
            const DiscBand was = BandOf(value[i]), now = BandOf(g_game.discValue[i]);
            if (was == BAND_BURNING && now != BAND_BURNING && now != BAND_NONE) {
                RecordVerdict v;
                v.disc = i;
                v.kind = now == BAND_OK ? 'o' : now == BAND_EARLY ? 'e' : 'l';
                v.clicked = lastWasClick;
                // A clicked disc records the value it had reached; one that burnt out unclicked
                // records BURN_LIMIT.
                v.progress = lastWasClick ? value[i] : BURN_LIMIT;
                v.target = target[i];
                v.tick = ticks;
                judged[i] = v;
            } else if (was != BAND_BURNING && was != BAND_NONE && now == BAND_BURNING) {
                out->push_back(judged[i]);
            }
            value[i] = g_game.discValue[i];
            target[i] = g_game.discTarget[i];
        }
    }
};

}  // namespace

const char* RecordStatusName(RecordOutcome::Status status)
{
    switch (status) {
    case RecordOutcome::kFinished: return "finished";
    case RecordOutcome::kClosed: return "closed";
    case RecordOutcome::kUnfinished: return "unfinished";
    case RecordOutcome::kDiverged: return "diverged";
    case RecordOutcome::kMalformed: return "malformed";
    }
    // Reached only for a value outside the enum's cases.
    return "malformed";
}

RecordOutcome PlayRecord(const std::string& recordJson, const PlayOptions& options)
{
    RecordOutcome o;
    // Size is checked before parsing, so an over-long text is never parsed.
    if (recordJson.size() > kRecordMaxBytes) {
        o.problem = "longer than " + std::to_string(kRecordMaxBytes) + " bytes";
        return o;
    }
    // With no callback and exceptions off, bad JSON yields a discarded value rather than throwing.
    const nlohmann::json record = nlohmann::json::parse(recordJson, nullptr, false);
    if (record.is_discarded() || !record.is_object()) {
        o.problem = "not a JSON object";
        return o;
    }
    const auto v = record.find("v");
    const auto start = record.find("startTick");
    const auto events = record.find("events");
    if (v == record.end() || !v->is_number_unsigned() || v->get<uint64_t>() != kJournalVersion) {
        o.problem = "not a version " + std::to_string(kJournalVersion) + " record";
        return o;
    }
    if (start == record.end() || !start->is_number_unsigned() || start->get<uint64_t>() > UINT32_MAX) {
        o.problem = "no start tick from 0 to 4294967295";
        return o;
    }
    if (events == record.end() || !events->is_string()) {
        o.problem = "no events";
        return o;
    }
    o.startTick = start->get<uint32_t>();

    // The reset must come first: setUp below schedules frames on the fresh clock.
    HeadlessReset(o.startTick);
    // No soundfont: the synthesizer never loads and the tune does not open, on either
    // platform, so the server's silent one replays exactly as the replay tool does.
    MciSetSoundFonts({});
    WmSetDrawing(options.draw);
    g_game = GameState{};
    if (options.setUp)
        options.setUp();
    std::string problem;
    // Failing to start playback still restores drawing and the default sound fonts before
    // returning.
    if (!JournalStartPlayback(events->get_ref<const std::string&>(), kRecordMaxTicks, &problem)) {
        WmSetDrawing(true);
        MciSetSoundFonts(MciDefaultSoundFonts());
        o.problem = problem;
        return o;
    }

    const uint64_t maxMs = std::min(options.maxGameMs, kRecordMaxGameMs);
    VerdictWatch watch;
    watch.out = &o.verdicts;
    bool tooLong = false;
    bool closed = false;
    // Look runs before lastWasClick is updated, so a board change is credited to the previous
    // entry. closed reflects only the most recent entry, and the time limit abandons playback
    // once, on the first entry past maxMs.
    JournalSetObserver([&](const JournalEntry& e) {
        watch.Look();
        watch.lastWasClick = e.kind == JournalKind::Click;
        closed = e.kind == JournalKind::Close;
        if (e.kind == JournalKind::Tick)
            ++watch.ticks;
        if (HeadlessNow() > maxMs && !tooLong) {
            tooLong = true;
            JournalAbandon("longer than " + std::to_string(maxMs) + " ms");
        }
    });
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));
    char cmdLine[] = "";
    const int code = WinMain(instance, nullptr, cmdLine, SW_SHOWDEFAULT);
    // One last Look catches board changes after the final journal entry.
    watch.Look();

    const JournalPlayState state = JournalPlaybackState();
    o.ticks = JournalPlaybackTicks();
    o.gameMs = HeadlessNow();
    // The order matters: an overrun wins over divergence and exhaustion, and a close wins over a
    // finish. For example, a game closed after FAILURE_LIMIT failures still counts as closed. A
    // finished game with no successes gets rating 0.
    if (tooLong) {
        o.status = RecordOutcome::kUnfinished;
        o.problem = "longer than " + std::to_string(maxMs) + " ms";
    } else if (state == JournalPlayState::Diverged) {
        o.status = RecordOutcome::kDiverged;
        o.problem = JournalPlaybackProblem();
    } else if (state == JournalPlayState::Exhausted) {
        o.status = RecordOutcome::kUnfinished;
        o.problem = JournalPlaybackProblem();
    } else if (state != JournalPlayState::Done) {
        o.status = RecordOutcome::kDiverged;
        o.problem = "the game ended before its record did";
    } else if (closed) {
        o.status = RecordOutcome::kClosed;
        o.problem = "the window was closed";
    } else if (code == 0 && g_game.failureCount >= FAILURE_LIMIT) {
        o.status = RecordOutcome::kFinished;
        o.rating = g_game.successCount != 0 ? g_game.speed : 0;
    } else {
        o.status = RecordOutcome::kUnfinished;
        o.problem = "the game did not end";
    }
    JournalStop();
    WmSetDrawing(true);
    MciSetSoundFonts(MciDefaultSoundFonts());
    return o;
}
