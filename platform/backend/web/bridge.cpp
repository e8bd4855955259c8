// The program's messages to the page, the same on both channels (channel_*.cpp): windows,
// boxes, the synthesizer's commands, and the page's facts (the address's start tick, the
// viewport) that the worker's script put on the module.
#include <emscripten.h>

#include "backend/web/channel.h"
#include "backend/web/web.h"

// clang-format off
// A double: a tick count is 32 bits unsigned, beyond what an int holds.
EM_JS(double, web_start_tick, (), {
    var t = Module['startTick'];
    return typeof t == 'number' && t >= 0 && t <= 4294967295 ? Math.floor(t) : -1;
});

EM_JS(double, web_wall_tick, (), {
    return Date.now() % 4294967296;
});

EM_JS(void, web_viewport, (int* cx, int* cy), {
    HEAP32[cx >> 2] = Module['viewportWidth'] | 0;
    HEAP32[cy >> 2] = Module['viewportHeight'] | 0;
});

// A song's bytes go in a buffer of their own, handed over.
EM_JS(void, web_post_music, (const char* op, int song, const uint8_t* bytes, size_t size), {
    var message = {type: 'music', op: UTF8ToString(op), song: song};
    var transfer = [];
    if (bytes) {
        var copy = HEAPU8.slice(bytes, bytes + size);
        message['bytes'] = copy.buffer;
        transfer.push(copy.buffer);
    }
    postMessage(message, transfer);
});

// 0x00RRGGBB words to RGBA bytes, in a buffer of its own that is handed over, not copied.
EM_JS(void, web_post, (const char* json, const uint32_t* pixels, int count), {
    var message = JSON.parse(UTF8ToString(json));
    var transfer = [];
    if (pixels) {
        var from = HEAPU32.subarray(pixels >> 2, (pixels >> 2) + count);
        var rgba = new Uint32Array(count);
        for (var i = 0; i < count; i++) {
            var p = from[i];
            rgba[i] = 0xFF000000 | ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >>> 16) & 0xFF);
        }
        message['pixels'] = rgba.buffer;
        transfer.push(rgba.buffer);
    }
    postMessage(message, transfer);
});
// clang-format on

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Quoted(const char* text)
{
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + '"';
}

std::string Field(const char* name, int value)
{
    return std::string("\"") + name + "\":" + std::to_string(value);
}

void Post(const std::string& json, const uint32_t* pixels = nullptr, int count = 0)
{
    web_post(json.c_str(), pixels, count);
}

}  // namespace

int WebWakeCount() { return web_wake_count(); }

bool WebTakeEvent(WebEvent* e)
{
    int raw[4];
    if (!web_take_event(raw))
        return false;
    *e = {raw[0], raw[1], raw[2], raw[3]};
    return true;
}

void WebSleep(int seen, double ms) { web_sleep(seen, ms); }
int WebSynthState() { return web_synth_state(); }
void WebSetSynthState(int state) { web_set_synth_state(state); }

int64_t WebStartTick() { return static_cast<int64_t>(web_start_tick()); }
uint32_t WebWallTick() { return static_cast<uint32_t>(web_wall_tick()); }
void WebViewport(int* cx, int* cy) { web_viewport(cx, cy); }


void WebPostMusic(const char* op, int song, const uint8_t* bytes, size_t size)
{
    web_post_music(op, song, bytes, size);
}

void WebPostWindow(int id, const char* titleUtf8, int width, int height, const uint32_t* icon,
                   int iconSize)
{
    Post("{\"type\":\"window\"," + Field("id", id) + ",\"title\":" + Quoted(titleUtf8) + "," +
             Field("width", width) + "," + Field("height", height) + "," +
             Field("iconSize", icon ? iconSize : 0) + "}",
         icon, icon ? iconSize * iconSize : 0);
}

bool WebPostFrame(int id, const uint32_t* pixels, int width, int height)
{
    if (web_frame_held(id))
        return false;  // converted when the page has taken the last one
    // RGBA in memory is 0xAABBGGRR read as a little-endian word; two pixels at a time.
    static std::vector<uint64_t> rgba;
    const size_t count = static_cast<size_t>(width) * height;
    rgba.resize((count + 1) / 2);
    for (size_t i = 0; i + 1 < count; i += 2) {
        uint64_t two;
        memcpy(&two, pixels + i, sizeof two);
        const uint64_t rb = two & 0x00FF00FF00FF00FF;
        rgba[i / 2] = 0xFF000000FF000000 | (two & 0x0000FF000000FF00) |
                      (rb >> 16 & 0x000000FF000000FF) | (rb << 16 & 0x00FF000000FF0000);
    }
    uint32_t* words = reinterpret_cast<uint32_t*>(rgba.data());
    if (count % 2) {
        const uint32_t p = pixels[count - 1];
        words[count - 1] = 0xFF000000 | (p & 0xFF00) | (p >> 16 & 0xFF) | (p & 0xFF) << 16;
    }
    web_hand_frame(id, words, static_cast<int>(count), width, height);
    return true;
}

void WebPostWindowGone(int id)
{
    web_forget_frames(id);
    Post("{\"type\":\"windowGone\"," + Field("id", id) + "}");
}

void WebPostBox(int id, int owner, const char* captionUtf8, const char* textUtf8,
                const uint32_t* pixels, int width, int height, const RECT& button)
{
    Post("{\"type\":\"box\"," + Field("id", id) + "," + Field("owner", owner) +
             ",\"caption\":" + Quoted(captionUtf8) + ",\"text\":" + Quoted(textUtf8) + "," +
             Field("width", width) + "," + Field("height", height) + ",\"button\":[" +
             std::to_string(button.left) + "," + std::to_string(button.top) + "," +
             std::to_string(button.right) + "," + std::to_string(button.bottom) + "]}",
         pixels, width * height);
}

void WebPostBoxGone(int id) { Post("{\"type\":\"boxGone\"," + Field("id", id) + "}"); }
