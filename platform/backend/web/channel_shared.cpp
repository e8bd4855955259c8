// The channel where the page can share memory with the worker: input and the synthesizer's
// state arrive in a small shared ring, the worker blocks in Atomics.wait on it as GetMessage
// blocks on Windows, and frames pass through shared memory. The ring's layout is
// site/page.js's: [0] wake count, [1] events written, [2] events read, [3] the synthesizer's
// state, then 64 events of four numbers.
#include <emscripten.h>

#include "backend/web/channel.h"
#include "backend/web/web.h"

// clang-format off
EM_JS(int, web_channel_open, (), {
    return Module['shared'] instanceof Int32Array ? 1 : 0;
});

EM_JS(int, web_wake_count, (), {
    return Atomics.load(Module['shared'], 0);
});

EM_JS(int, web_take_event, (int* out), {
    var s = Module['shared'];
    var read = Atomics.load(s, 2);
    if (read == Atomics.load(s, 1))
        return 0;
    var at = 4 + (read % 64) * 4;
    for (var i = 0; i < 4; i++)
        HEAP32[(out >> 2) + i] = s[at + i];
    Atomics.store(s, 2, read + 1);
    return 1;
});

EM_JS(void, web_sleep, (int seen, double ms), {
    Atomics.wait(Module['shared'], 0, seen, ms < 0 ? Infinity : ms);
});

EM_JS(int, web_synth_state, (), {
    return Atomics.load(Module['shared'], 3);
});

EM_JS(void, web_set_synth_state, (int state), {
    Atomics.store(Module['shared'], 3, state);
});

// A window's frames pass through memory shared with the page, one at a time: the page empties
// the slot once it has copied the frame out, and no other is written before, so nothing is
// allocated per frame. The pixels end the buffer, 8-aligned as the program's own: copies
// between shared and unshared memory are word by word only then.
EM_JS(int, web_frame_held, (int id), {
    var slot = Module['frameSlots'] && Module['frameSlots'][id];
    return slot && Atomics.load(slot.full, 0) ? 1 : 0;
});

EM_JS(void, web_hand_frame, (int id, const uint32_t* rgba, int count, int width, int height), {
    var slots = Module['frameSlots'] || (Module['frameSlots'] = {});
    var slot = slots[id];
    var message = {'type': 'frame', 'id': id, 'width': width, 'height': height};
    if (!slot || slot.pixels.length != count) {
        var shared = new SharedArrayBuffer(64 + 4 * count);
        slot = slots[id] = {full: new Int32Array(shared, 0, 1),
                            pixels: new Uint32Array(shared, 64, count)};
        message['shared'] = shared;
    }
    slot.pixels.set(HEAPU32.subarray(rgba >> 2, (rgba >> 2) + count));
    Atomics.store(slot.full, 0, 1);
    postMessage(message);
});

EM_JS(void, web_forget_frames, (int id), {
    if (Module['frameSlots'])
        delete Module['frameSlots'][id];
});
// clang-format on

// Defined here, not beside the rest in bridge.cpp: the one reference that links this file in.
bool WebChannelOpen() { return web_channel_open() != 0; }
