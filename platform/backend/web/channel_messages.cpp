// The channel where the page cannot share memory with the worker (no cross-origin isolation,
// or an engine that will not pass shared memory to a worker): input, box answers and the
// synthesizer's state arrive as messages, frames leave as buffers handed over and come back
// to be filled again, and a wait returns to the worker's event loop (the program is built
// with ASYNCIFY, which unwinds its stack there and rewinds it on waking).
#include <emscripten.h>

#include "backend/web/channel.h"
#include "backend/web/web.h"

// clang-format off
// The worker's script keeps what arrived before the program started in Module.early.
EM_JS(int, web_channel_open, (), {
    var m = Module;
    m.inbox = [];
    m.wakes = 0;
    m.synthState = 0;
    m.frameSlots = {};
    m.waking = null;
    var take = function (d) {
        if (d.type === 'input') {
            m.inbox.push(d.event);
        } else if (d.type === 'synth') {
            m.synthState = d.state;
        } else if (d.type === 'frameBack') {
            var slot = m.frameSlots[d.id];
            if (slot) {
                slot.buffer = d.pixels;
                slot.out = false;
            }
            return;  // the next frame goes out when it is due anyway
        } else {
            return;
        }
        m.wakes++;
        if (m.waking)
            m.waking();
    };
    (m.early || []).forEach(take);
    m.early = null;
    self.onmessage = function (e) { take(e.data); };

    // A task through a port of its own: woken from here, the program's next timer is not
    // nested in this one, so browsers do not stretch it to 4 ms. A hop costs a fraction of a
    // millisecond and stands in for waits shorter than a timer's resolution.
    var port = new MessageChannel();
    var hopped = null;
    port.port1.onmessage = function () {
        var then = hopped;
        hopped = null;
        if (then)
            then();
    };
    m.hop = function (then) {
        hopped = then;
        port.port2.postMessage(0);
    };
    return 1;
});

EM_JS(int, web_wake_count, (), {
    return Module.wakes;
});

EM_JS(int, web_take_event, (int* out), {
    var e = Module.inbox.shift();
    if (!e)
        return 0;
    for (var i = 0; i < 4; i++)
        HEAP32[(out >> 2) + i] = e[i] | 0;
    return 1;
});

// Until a message comes in (after `seen` wakes) or ms pass; ms < 0: no time limit. A timer
// fires late by a millisecond or two in some engines: it sleeps to a millisecond short of
// the time at least, and the last few are hops from task to task. Firefox fires a long timer
// in a worker later the longer it is (tens of ms for a second's), so a long wait is made of
// timers of at most 100 ms, each set for what is left.
EM_JS(void, web_sleep, (int seen, double ms), {
    var m = Module;
    Asyncify.handleSleep(function (wakeUp) {
        if (m.wakes !== seen)
            return wakeUp();
        var timer = 0;
        var done = false;
        var finish = function () {
            if (done)
                return;
            done = true;
            clearTimeout(timer);
            m.waking = null;
            callUserCallback(wakeUp);  // which takes exit()'s unwinding for what it is
        };
        m.waking = function () { m.hop(finish); };
        if (ms < 0)
            return;
        var due = performance.now() + ms;
        var wait = function () {
            var left = due - performance.now();
            if (left >= 3)
                timer = setTimeout(wait, Math.min(Math.floor(left) - 1, 100));
            else
                m.waking();
        };
        wait();
    });
});

EM_JS(int, web_synth_state, (), {
    return Module.synthState;
});

EM_JS(void, web_set_synth_state, (int state), {
    Module.synthState = state;
});

// One buffer per window, handed to the page with a frame and handed back once drawn: no
// other frame is sent while the page holds it, and nothing is allocated per frame.
EM_JS(int, web_frame_held, (int id), {
    var slot = Module.frameSlots[id];
    return slot && slot.out ? 1 : 0;
});

EM_JS(void, web_hand_frame, (int id, const uint32_t* rgba, int count, int width, int height), {
    var slot = Module.frameSlots[id] || (Module.frameSlots[id] = {buffer: null, out: false});
    if (!slot.buffer || slot.buffer.byteLength !== 4 * count)
        slot.buffer = new ArrayBuffer(4 * count);
    new Uint32Array(slot.buffer).set(HEAPU32.subarray(rgba >> 2, (rgba >> 2) + count));
    var pixels = slot.buffer;
    slot.buffer = null;
    slot.out = true;
    postMessage({'type': 'frame', 'id': id, 'width': width, 'height': height, 'pixels': pixels},
                [pixels]);
});

EM_JS(void, web_forget_frames, (int id), {
    delete Module.frameSlots[id];
});
// clang-format on

// Defined here, not beside the rest in bridge.cpp: the one reference that links this file in.
bool WebChannelOpen() { return web_channel_open() != 0; }
