// The message journal: what a program took from its queue, in order, so that the same
// program can be played again exactly. A deterministic program is decided by the tick count
// it started from and the order of its timer ticks, paints, clicks and close requests; times
// are not kept (a replay's virtual clock brings each tick when it is due).
//
// The events, one character or a short group each:
//   N    (decimal digits) N steps, a step being a tick and then a paint
//   t    a tick without a paint of its own
//   p    a paint
//   x    a close request
//   nXXYY a left click at a new point: X and Y in two base64url characters each (0..4095)
//   A..Z a left click at one of the 26 points clicked most recently, most recent first
// Only the top-level window's messages are journaled; posted messages (music) and the
// button's release change nothing and are left out.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

constexpr int kJournalVersion = 1;

enum class JournalKind : uint8_t { Tick, Paint, Click, Close };

struct JournalEntry {
    JournalKind kind = JournalKind::Tick;
    int x = 0, y = 0;  // clicks
};

// Recording: from now on every message the program takes is journaled, and the first tick
// count it reads once it has a window is the start tick.
void JournalStartRecording();
bool JournalRecording();
// The record so far, as versioned JSON: {"v":1,"startTick":N,"events":"..."}.
std::string JournalRecordJson();

// Playback: each message the program takes must be the events' next, else the journal
// stops the program (its queue answers WM_QUIT from then on). Input that comes next is
// queued for the newest top-level window as soon as the program looks for a message, with
// the clock unchanged. False when events is not well formed (problem says where); at most
// maxTicks ticks.
bool JournalStartPlayback(const std::string& events, uint64_t maxTicks, std::string* problem);
// The ticks the events hold, without playing them; false (with the reason) when the events
// are not well formed or hold more than maxTicks. Ticks are a millisecond apart at the
// least, so this bounds how long a game can have lasted, before it is played.
bool JournalCountTicks(const std::string& events, uint64_t maxTicks, uint64_t* ticks, std::string* problem);
// Done: every event played. Exhausted: the record ended and the program went on.
enum class JournalPlayState { Playing, Done, Exhausted, Diverged };
JournalPlayState JournalPlaybackState();
// What was expected and what came, once diverged; how many events were played.
std::string JournalPlaybackProblem();
uint64_t JournalPlaybackTicks();
void JournalStop();
// Ends a playback early, as diverged, for a reason of the caller's.
void JournalAbandon(const std::string& problem);

// Sees every journaled message as the program takes it, before it is dispatched.
void JournalSetObserver(std::function<void(const JournalEntry&)> observer);

// Called by the queue before it looks for a message (playback queues its input here), and
// for each message it hands over to the program: false to refuse it.
void JournalOffer();
bool JournalTake(const MSG& msg);
// Called on every GetTickCount reading, with its value.
void JournalSawTick(uint32_t tick);
