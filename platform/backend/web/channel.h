// The channel between the program and the page: its JavaScript half, defined by the one
// channel_*.cpp a program links (channel_shared.cpp or channel_messages.cpp); bridge.cpp
// gives it to the rest of the backend as web.h's functions.
#pragma once

#include <emscripten/em_macros.h>

#include <cstdint>

extern "C" {
int web_wake_count() EM_IMPORT(web_wake_count);
// Four numbers of the next event into `out`; 0 when there is none.
int web_take_event(int* out) EM_IMPORT(web_take_event);
void web_sleep(int seen, double ms) EM_IMPORT(web_sleep);
int web_synth_state() EM_IMPORT(web_synth_state);
void web_set_synth_state(int state) EM_IMPORT(web_set_synth_state);
int web_frame_held(int id) EM_IMPORT(web_frame_held);
void web_hand_frame(int id, const uint32_t* rgba, int count, int width, int height)
    EM_IMPORT(web_hand_frame);
void web_forget_frames(int id) EM_IMPORT(web_forget_frames);
}
