// Shared state of the web backend's files. The program runs in a Web Worker of its own; the
// page shows what it posts and sends input back through one of two channels, chosen when the
// program is linked: memory shared with the page, or messages (channel.h).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Input from the page, as site/page.js sends it (the same numbers).
enum WebEventKind {
    kWebMouseDown = 1,  // target: window; a, b: client x, y in program pixels
    kWebMouseUp = 2,
    kWebBoxDown = 3,    // target: box; a, b: box x, y
    kWebBoxUp = 4,
    kWebBoxKey = 5,     // target: box; a: 0 Return, 1 Space, 2 Escape
};

struct WebEvent {
    int kind = 0;
    int target = 0;
    int a = 0;
    int b = 0;
};

// The page's side, through the worker's script (bridge.cpp).
bool WebChannelOpen();         // false: the page gave nothing to talk through
int64_t WebStartTick();        // from the page's address (0 to 2^32-1); -1 when it names none
uint32_t WebWallTick();        // the wall clock in ms, modulo 2^32
void WebViewport(int* cx, int* cy);
int WebWakeCount();            // read before looking for input, then handed to WebSleep
bool WebTakeEvent(WebEvent* e);
// Sleeps until the page sends input (after WebWakeCount returned `seen`) or ms pass;
// ms < 0: no time limit.
void WebSleep(int seen, double ms);
// Pixels as 0x00RRGGBB; the page receives RGBA.
void WebPostWindow(int id, const char* titleUtf8, int width, int height, const uint32_t* icon,
                   int iconSize);
// false: the page has not drawn the last frame yet, and this one was not sent.
bool WebPostFrame(int id, const uint32_t* pixels, int width, int height);
void WebPostWindowGone(int id);
void WebPostBox(int id, int owner, const char* captionUtf8, const char* textUtf8,
                const uint32_t* pixels, int width, int height, const RECT& button);
void WebPostBoxGone(int id);

// The synthesizer's state, as the page reports it.
enum WebSynthStateValue {
    kWebSynthStarting = 0,  // or not asked for
    kWebSynthSounding = 1,
    kWebSynthSilent = 2,    // no soundfont or no audio output: songs are timed silently
};
int WebSynthState();
void WebSetSynthState(int state);
// A message to the page's synthesizer (site/music.js), with a song's file when it has one.
void WebPostMusic(const char* op, int song = 0, const uint8_t* bytes = nullptr, size_t size = 0);

// Milliseconds since start, with the fraction: deadlines are met to well under one.
double WebNowExact();
// The first window is being made: the tick count may now be set from the address.
void WebFirstWindowMade();

// Windows: presenting changed surfaces at display rate.
int WebWindowId(HWND hwnd);
HWND WebWindowFromId(int id);
// Posts every changed surface when a display frame has passed since the last post; returns
// when the next post is due, or kNoDeadline.
uint64_t WebPresentDue(uint64_t now);
// The player pressed: what that changes is posted at once, not a display frame later.
void WebPresentSoon();

// Boxes: input and answers.
void WebBoxButton(int box, bool down, int x, int y);
void WebBoxKey(int box, int key);
bool WebAnyBoxAnswered();
