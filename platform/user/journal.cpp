/*
 * Keeps the message journal: a recorder turns each journaled message into a compact event string,
 * and a cursor decodes that string back one event at a time for playback. Both sides keep the same
 * list of recently clicked points and update it in the same order, so a one-letter click names the
 * same point when it is written and when it is read. JournalTake is the gate every removed message
 * passes through. In recording it feeds the recorder; in playback it checks the message against
 * the cursor's next event. JournalOffer runs before each queue lookup and queues the clicks and
 * closes a replay must inject.
 */
#include "user/journal.h"

#include <array>
#include <cstdio>

#include "user/wm.h"

namespace {

enum class Mode { Off, Recording, Playing };
Mode g_mode = Mode::Off;
std::function<void(const JournalEntry&)> g_observer;

const char kDigits64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Each coordinate is written as three base64url digits, most significant first; x = 100 gives
// digits 0, 1 and 36, that is "ABk".
constexpr int kCoordinateChars = 3;  // 18 bits: any 16-bit client coordinate
constexpr int kRecent = 26;

// The points clicked most recently, most recent first: a player clicks the same few spots.
struct RecentPoints {
    std::array<POINT, kRecent> points{};
    int count = 0;

    // Returns the point's place in recent order, or -1 when it is absent, by a linear search over
    // at most 26 entries.
    int Find(int x, int y) const
    {
        for (int i = 0; i < count; ++i)
            if (points[i].x == x && points[i].y == y)
                return i;
        return -1;
    }
    // Moves point i (or a new point, i = -1) to the front.
    void Use(int i, int x, int y)
    {
        // A new point takes the next free slot, or the last slot once all 26 are full, which drops
        // the least recently clicked point; the loop below then shifts it to index 0.
        if (i < 0)
            i = count < kRecent ? count++ : kRecent - 1;
        for (; i > 0; --i)
            points[i] = points[i - 1];
        points[0] = POINT{x, y};
    }
};

// The inverse of kDigits64; it returns -1 for any other character, and Decode reports that as a
// malformed point.
int Digit64(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    return c == '-' ? 62 : c == '_' ? 63 : -1;
}

// Recording.
struct Recorder {
    std::string events;
    // Steps are counted rather than written one by one, so a long run of tick-then-paint pairs
    // becomes a single decimal number.
    uint64_t steps = 0;     // steps not yet written
    bool tickOpen = false;  // a tick taken, its paint not yet
    bool startKnown = false;
    uint32_t startTick = 0;
    RecentPoints recent;

    // A zero count writes nothing, because playback rejects a "0" group.
    void FlushSteps(std::string& out, uint64_t n) const
    {
        if (n)
            out += std::to_string(n);
    }
    // Everything written so far: the open tick is a tick of its own.
    std::string Events() const
    {
        std::string out = events;
        FlushSteps(out, steps);
        if (tickOpen)
            out += 't';
        return out;
    }
    // Writes the pending step count before the open tick, so the text keeps the order in which
    // they were taken; every event that is not a step calls this first.
    void Close()
    {
        FlushSteps(events, steps);
        steps = 0;
        if (tickOpen)
            events += 't';
        tickOpen = false;
    }
    // Example: tick, paint, tick, paint, tick, then a click at a new point leaves steps at 2 with
    // a tick open; the click's Close then writes "2t" ahead of its "n" group.
    void Add(const JournalEntry& e)
    {
        switch (e.kind) {
        case JournalKind::Tick:
            if (tickOpen)
                Close();  // two ticks in a row: the first had no paint
            tickOpen = true;
            return;
        case JournalKind::Paint:
            if (tickOpen) {
                tickOpen = false;
                ++steps;
            } else {
                // A paint with no tick before it cannot join a step, so it is written on its own.
                Close();
                events += 'p';
            }
            return;
        case JournalKind::Close:
            Close();
            events += 'x';
            return;
        case JournalKind::Click: {
            Close();
            const int i = recent.Find(e.x, e.y);
            if (i >= 0) {
                // i is below the recent count, which is at most 26, so the letter stays within
                // A..Z.
                events += static_cast<char>('A' + i);
            } else {
                events += 'n';
                for (int v : {e.x, e.y})
                    for (int k = kCoordinateChars - 1; k >= 0; --k)
                        events += kDigits64[(v >> (6 * k)) & 63];
            }
            // Applied after writing, with the same index the letter used, just as the cursor's
            // Advance does on playback.
            recent.Use(i, e.x, e.y);
            return;
        }
        }
    }
};
Recorder g_recorder;

// Playback: a cursor over the events, read as the program goes.
struct Cursor {
    std::string events;
    size_t pos = 0;
    uint64_t steps = 0;     // steps left in the current group
    bool paintNext = false;  // within a step, its paint comes next
    bool pending = false;    // next is decoded
    JournalEntry next;
    RecentPoints recent;
    int recentIndex = -1;    // the next click's place among recent points, -1: new

    // Decodes the next event into next; false at the end or on a malformed event.
    bool Decode(std::string* problem)
    {
        if (pending)
            return true;
        // Inside a step group the next event follows from the counters alone, and no text is read.
        if (steps || paintNext) {
            next = JournalEntry{paintNext ? JournalKind::Paint : JournalKind::Tick};
            pending = true;
            return true;
        }
        if (pos >= events.size())
            return false;
        const char c = events[pos];
        const size_t at = pos++;
        if (c >= '0' && c <= '9') {
            uint64_t n = static_cast<uint64_t>(c - '0');
            while (pos < events.size() && events[pos] >= '0' && events[pos] <= '9') {
                n = n * 10 + static_cast<uint64_t>(events[pos++] - '0');
                // The cap keeps a long run of digits from overflowing and bounds any one group; it
                // is checked after each added digit, so a lone digit always passes.
                if (n > 100000000) {
                    *problem = "a step count too large at " + std::to_string(at);
                    return false;
                }
            }
            // Both "0" and "05" are rejected, so each count has only one spelling.
            if (n == 0 || c == '0') {
                *problem = "a step count with a leading zero at " + std::to_string(at);
                return false;
            }
            // The group's first tick is returned now, with steps holding the whole count; Advance
            // then decrements it and calls for the paint. For example, "2" decodes as tick, paint,
            // tick, paint.
            steps = n;
            next = JournalEntry{JournalKind::Tick};
        } else if (c == 't') {
            next = JournalEntry{JournalKind::Tick};
        } else if (c == 'p') {
            next = JournalEntry{JournalKind::Paint};
        } else if (c == 'x') {
            next = JournalEntry{JournalKind::Close};
        } else if (c >= 'A' && c < 'A' + recent.count) {
            recentIndex = c - 'A';
            const POINT p = recent.points[recentIndex];
            next = JournalEntry{JournalKind::Click, p.x, p.y};
        } else if (c == 'n') {
            int v[2] = {0, 0};
            for (int& coordinate : v)
                for (int k = 0; k < kCoordinateChars; ++k) {
                    // Running out of text in the middle of a point also counts as malformed.
                    const int d = pos < events.size() ? Digit64(events[pos++]) : -1;
                    if (d < 0) {
                        *problem = "a malformed point at " + std::to_string(at);
                        return false;
                    }
                    coordinate = coordinate * 64 + d;
                }
            // Three digits can hold up to 262143, but a click's 16-bit coordinates never exceed
            // 65535.
            if (v[0] > 0xFFFF || v[1] > 0xFFFF) {
                *problem = "a point out of range at " + std::to_string(at);
                return false;
            }
            recentIndex = -1;
            next = JournalEntry{JournalKind::Click, v[0], v[1]};
        } else {
            *problem = "an unknown event at " + std::to_string(at);
            return false;
        }
        // pending keeps the decoded event, so repeated Decode calls (first from JournalOffer, then
        // from JournalTake) return it without reading further.
        pending = true;
        return true;
    }

    // Consumes the decoded event: it steps the group counters, or for a click it moves the point
    // to the front exactly as the recorder did.
    void Advance()
    {
        pending = false;
        if (steps || paintNext) {
            if (paintNext) {
                paintNext = false;
            } else {
                --steps;
                paintNext = true;
            }
        } else if (next.kind == JournalKind::Click) {
            recent.Use(recentIndex, next.x, next.y);
        }
    }
};

struct Player {
    Cursor cursor;
    JournalPlayState state = JournalPlayState::Playing;
    std::string problem;
    // Counts accepted events and names the position in problem messages; ticks counts only
    // accepted ticks.
    uint64_t taken = 0;
    uint64_t ticks = 0;
    bool delivered = false;  // the next event's input is queued
};
Player g_player;

const char* KindName(JournalKind k)
{
    switch (k) {
    case JournalKind::Tick: return "a tick";
    case JournalKind::Paint: return "a paint";
    case JournalKind::Click: return "a click";
    case JournalKind::Close: return "a close request";
    }
    return "?";
}

// Only these four messages are journaled, and any other message passes JournalTake unchecked.
// LOWORD and HIWORD give unsigned 16-bit coordinates, so a click's x and y fall in 0..65535.
bool Journaled(const MSG& msg, JournalEntry* e)
{
    switch (msg.message) {
    case WM_TIMER: *e = JournalEntry{JournalKind::Tick}; return true;
    case WM_PAINT: *e = JournalEntry{JournalKind::Paint}; return true;
    case WM_CLOSE: *e = JournalEntry{JournalKind::Close}; return true;
    case WM_LBUTTONDOWN:
        *e = JournalEntry{JournalKind::Click, LOWORD(msg.lParam), HIWORD(msg.lParam)};
        return true;
    default: return false;
    }
}

void Diverge(std::string problem)
{
    g_player.state = JournalPlayState::Diverged;
    g_player.problem = std::move(problem);
}

// Returns the last visible window in WmTopLevelWindows' order, or null when none is visible.
HWND NewestTopLevel()
{
    const std::vector<HWND> windows = WmTopLevelWindows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (IsWindowVisible(*it))
            return *it;
    return nullptr;
}

}  // namespace

void JournalStartRecording()
{
    // Recording restarts from an empty recorder, so the start tick and the recent points begin
    // afresh.
    g_recorder = Recorder{};
    g_mode = Mode::Recording;
}

bool JournalRecording() { return g_mode == Mode::Recording; }

std::string JournalRecordJson()
{
    // Only letters, digits, '-' and '_' in the events: nothing to escape.
    char head[64];
    // The head fits the buffer even with a ten-digit start tick.
    snprintf(head, sizeof head, "{\"v\":%d,\"startTick\":%lu,\"events\":\"", kJournalVersion,
             static_cast<unsigned long>(g_recorder.startTick));
    return head + g_recorder.Events() + "\"}";
}

bool JournalCountTicks(const std::string& events, uint64_t maxTicks, uint64_t* ticks, std::string* problem)
{
    // Uses a private cursor, so counting touches no playback state. A failed decode leaves its
    // reason in why; reaching the end leaves why empty, and that means success.
    Cursor check;
    check.events = events;
    uint64_t count = 0;
    std::string why;
    while (check.Decode(&why)) {
        if (check.next.kind == JournalKind::Tick && ++count > maxTicks) {
            why = "more than " + std::to_string(maxTicks) + " ticks";
            break;
        }
        // A run of steps is counted at once: a long game must not cost a long check.
        if (check.steps > 1 && !check.paintNext) {
            // At a group's first tick, count already holds 1, so the remaining steps - 1 ticks are
            // added and steps is set to 1; Advance then ends the group with one paint. "1000000"
            // takes three decodes instead of two million.
            count += check.steps - 1;
            if (count > maxTicks) {
                why = "more than " + std::to_string(maxTicks) + " ticks";
                break;
            }
            check.steps = 1;
        }
        check.Advance();
    }
    if (!why.empty()) {
        if (problem)
            *problem = why;
        return false;
    }
    if (ticks)
        *ticks = count;
    return true;
}

bool JournalStartPlayback(const std::string& events, uint64_t maxTicks, std::string* problem)
{
    // The whole record is read once first, so that a malformed one never starts a game.
    if (!JournalCountTicks(events, maxTicks, nullptr, problem))
        return false;
    // A fresh player drops the counters, recent points and problem left by any earlier replay;
    // maxTicks matters only for the check above.
    g_player = Player{};
    g_player.cursor.events = events;
    g_mode = Mode::Playing;
    return true;
}

JournalPlayState JournalPlaybackState()
{
    // Done is derived rather than stored. It holds when playback is still live, the cursor has
    // nothing decoded, nothing is left in a group, and no text remains.
    if (g_player.state == JournalPlayState::Playing && !g_player.cursor.pending &&
        !g_player.cursor.steps && !g_player.cursor.paintNext &&
        g_player.cursor.pos >= g_player.cursor.events.size())
        return JournalPlayState::Done;
    return g_player.state;
}

std::string JournalPlaybackProblem() { return g_player.problem; }
uint64_t JournalPlaybackTicks() { return g_player.ticks; }

void JournalAbandon(const std::string& problem)
{
    // Has no effect outside a live playback, so an earlier problem is never overwritten.
    if (g_mode == Mode::Playing && g_player.state == JournalPlayState::Playing)
        Diverge(problem);
}

void JournalStop()
{
    // The recorder and player are kept, so JournalRecordJson and the playback queries still answer
    // after a stop.
    g_mode = Mode::Off;
    g_observer = nullptr;
}

void JournalSetObserver(std::function<void(const JournalEntry&)> observer)
{
    g_observer = std::move(observer);
}

void JournalOffer()
{
    // delivered stays set until JournalTake accepts the event, so the same click or close is not
    // queued twice before the program takes it.
    if (g_mode != Mode::Playing || g_player.delivered || g_player.state != JournalPlayState::Playing)
        return;
    Cursor& c = g_player.cursor;
    std::string problem;
    // Ticks and paints are not injected, because the clock and the update regions produce them.
    // The decoded event stays pending for JournalTake.
    if (!c.Decode(&problem) || (c.next.kind != JournalKind::Click && c.next.kind != JournalKind::Close))
        return;
    HWND target = NewestTopLevel();
    // With no visible window, the input waits for a later call.
    if (!target)
        return;
    g_player.delivered = true;
    if (c.next.kind == JournalKind::Click)
        WmQueueInput(target, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.next.x, c.next.y));
    else
        WmQueueInput(target, WM_CLOSE, 0, 0);
}

bool JournalTake(const MSG& msg)
{
    if (g_mode == Mode::Off)
        return true;
    JournalEntry e;
    // Unjournaled messages, such as posted ones, are accepted in every mode.
    if (!Journaled(msg, &e))
        return true;
    if (g_mode == Mode::Recording) {
        g_recorder.Add(e);
        if (g_observer)
            g_observer(e);
        return true;
    }
    // After a divergence or an exhausted record, every journaled message is refused; the queue
    // turns each refusal into WM_QUIT.
    if (g_player.state != JournalPlayState::Playing)
        return false;
    Cursor& c = g_player.cursor;
    std::string problem;
    const uint64_t at = g_player.taken;
    // Playback was validated when it started, so a failed decode here means the text has run out.
    if (!c.Decode(&problem)) {
        g_player.state = JournalPlayState::Exhausted;
        g_player.problem = ("the record ends at event " + std::to_string(at) + ", the game goes on with " +
                KindName(e.kind));
        return false;
    }
    // x and y are 0 on both sides for entries that are not clicks, so this comparison holds for
    // every kind.
    if (c.next.kind != e.kind || c.next.x != e.x || c.next.y != e.y) {
        Diverge("event " + std::to_string(at) + ": the record holds " + KindName(c.next.kind) +
                ", the game took " + KindName(e.kind));
        return false;
    }
    c.Advance();
    g_player.delivered = false;
    ++g_player.taken;
    if (e.kind == JournalKind::Tick)
        ++g_player.ticks;
    if (g_observer)
        g_observer(e);
    return true;
}

void JournalSawTick(uint32_t tick)
{
    // The start tick is the first reading taken after a top-level window exists, and it is taken
    // once per recording.
    if (g_mode == Mode::Recording && !g_recorder.startKnown && !WmTopLevelWindows().empty()) {
        g_recorder.startKnown = true;
        g_recorder.startTick = tick;
    }
}
