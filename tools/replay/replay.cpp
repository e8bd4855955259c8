// discfire-replay: the real WinMain and game on the headless backend, driven from the
// command line, for tests, for reproducing a player's report and for screenshots.
#include <windows.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backend/headless/headless.h"
#include "gdi/gdi.h"
#include "gdi/png.h"
#include "mci/headless_sound.h"
#include "replay/player.h"
#include "replay/verify.h"
#include "user/journal.h"
#include "user/trace.h"
#include "user/wm.h"

namespace {

// Printed to standard output by --help, and after the problem line of every usage error on
// standard error.
const char kUsage[] =
    "usage: discfire-replay [options]\n"
    "  --start-tick N          what GetTickCount reads at start (default 0)\n"
    "  --click MS:X:Y          a left click at virtual time MS (repeatable)\n"
    "  --close MS              the close button at virtual time MS\n"
    "  --frame MS:FILE.png     the client area at virtual time MS (repeatable)\n"
    "  --box-ms N              how long each message box stays up (default 0)\n"
    "  --player PLAYER[,PLAYER...]  who clicks; each hands over to the next when done:\n"
    "                          idle, perfect:UNTIL_MS, perfect:xSPEED (1 to 1024) or\n"
    "                          random:SEED\n"
    "  --trace FILE            the call trace (default standard output); a trace that\n"
    "                          cannot be written fails the run with exit code 2\n"
    "  --trace-text            add TextOutA to the trace\n"
    "  --stats MS              trace ticks, paints, live GDI objects and resident memory\n"
    "                          after the first paint, every MS, after the last paint and at exit\n"
    "  --sound                 render the music (slower; silent timing otherwise)\n"
    "  --save-record FILE      write the game's record (its start tick and every tick,\n"
    "                          paint, click and close in the order the game took them)\n"
    "  --play-record FILE      play a record instead of --start-tick, --click, --close and\n"
    "                          --player; print how it ended, its rating and its verdicts\n"
    "                          (exit code 3 when it does not replay to a finished or closed\n"
    "                          game)\n"
    "Times are in virtual milliseconds, at most 10^15.\n";

// Never returns, so a caller can check a value and go on as if it were valid. For example
// Usage("not a number", "--close") prints "discfire-replay: not a number: --close", then the usage
// text, and exits with code 2; a null arg drops the colon and name.
[[noreturn]] void Usage(const char* problem, const char* arg)
{
    fprintf(stderr, "discfire-replay: %s%s%s\n%s", problem, arg ? ": " : "", arg ? arg : "",
            kUsage);
    exit(2);
}

uint64_t Number(const char* text, const char* option)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull(text, &end, 10);
    // Rejects empty text, trailing characters such as "12ms", values strtoull reports as out of
    // range through errno, and a leading '-', which strtoull would otherwise accept and turn into
    // a huge unsigned value.
    if (!*text || *end || errno || text[0] == '-')
        Usage("not a number", option);
    return v;
}

// Virtual times and delays: far beyond any game (some 30,000 years), and small enough that
// a time plus a delay cannot wrap around.
constexpr uint64_t kMaxMs = 1000000000000000;

// Capping at kMaxMs keeps every time and delay small enough that adding two of them cannot
// overflow 64 bits.
uint64_t Milliseconds(const char* text, const char* option)
{
    const uint64_t v = Number(text, option);
    if (v > kMaxMs)
        Usage("out of range", option);
    return v;
}

// Splits "A:B:C" into exactly n parts.
std::vector<std::string> Split(const char* text, size_t n, const char* option)
{
    std::vector<std::string> parts;
    std::string s = text;
    // Cuts off n-1 parts, each ending at the next colon, and leaves the rest as the last part,
    // colons and all. For example "100:5:7" with n=3 gives "100", "5", "7". "100:5" stops at the
    // missing colon. "1:2:3:4" gives "1", "2", "3:4", which Number then rejects.
    for (size_t i = 0; i + 1 < n; ++i) {
        const size_t colon = s.find(':');
        if (colon == std::string::npos)
            Usage("malformed value", option);
        parts.push_back(s.substr(0, colon));
        s = s.substr(colon + 1);
    }
    parts.push_back(s);
    return parts;
}

// Trace lines, stats, the Exit line and the outcome all go here; it is stdout unless --trace opens
// a file.
FILE* g_trace = stdout;
bool g_traceText = false;
// Used by the trace sink and by Painted, so it must be set before any run starts.
std::unique_ptr<Player> g_player;

// What a soak watches for: ticks and paints so far, and what the program holds.
struct Stats {
    // ms is the virtual time when the stats were taken, and ticks counts the timer messages taken.
    uint64_t ms = 0, ticks = 0, paints = 0;
    size_t gdi = 0, dcs = 0;
};
uint64_t g_statsEvery = 0;  // 0: no stats
// The first virtual time at or after which a paint writes another periodic line.
uint64_t g_nextStats = 0;
uint64_t g_paints = 0;
// Stats as of the most recent paint, written as "last-paint" at exit; all zeros if nothing was
// painted.
Stats g_lastPaint;

Stats TakeStats()
{
    // The brace order must match the Stats fields: time, timer messages taken, paints, live GDI
    // objects, live DCs.
    return {HeadlessNow(), WmTimerMessagesTaken(), g_paints, GdiLiveObjects(), GdiLiveDCs()};
}

// The second field of /proc/self/statm counts resident pages, which are converted with the page
// size. For example, 1500 pages of 4096 bytes gives 1500 * 4 = 6000 kB. Returns -1 when the file
// cannot be opened or parsed.
long ResidentKb()
{
    long pages = 0, resident = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    const bool read = fscanf(f, "%ld %ld", &pages, &resident) == 2;
    fclose(f);
    return read ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// Each line starts with the virtual time, like the trace lines it sits among. Resident memory is
// read at write time, so it belongs only to lines written when their stats are taken.
void WriteStats(const char* when, const Stats& s, bool withMemory)
{
    fprintf(g_trace, "%llu Stats when=%s ticks=%llu paints=%llu gdi=%zu dcs=%zu",
            static_cast<unsigned long long>(s.ms), when, static_cast<unsigned long long>(s.ticks),
            static_cast<unsigned long long>(s.paints), s.gdi, s.dcs);
    if (withMemory)
        fprintf(g_trace, " rss_kb=%ld", ResidentKb());
    fputc('\n', g_trace);
}

// The player hears of every paint. Paints are counted only when --stats is on, so g_paints stays 0
// otherwise.
void Painted(HWND hwnd)
{
    g_player->Painted(hwnd);
    if (!g_statsEvery)
        return;
    ++g_paints;
    g_lastPaint = TakeStats();
    if (g_paints == 1 || HeadlessNow() >= g_nextStats) {
        WriteStats(g_paints == 1 ? "first-paint" : "periodic", g_lastPaint, true);
        // Rounds up to the next multiple of the interval. For example, with --stats 1000, a paint
        // at 2350 ms sets the next line for 3000 ms. A paint at 5100 ms writes one line and sets
        // 6000, so quiet stretches produce one line, not a burst.
        g_nextStats = (HeadlessNow() / g_statsEvery + 1) * g_statsEvery;
    }
}

// Writes the surface of the first top-level window. A missing window or an unwritable file is
// reported on stderr but does not change the exit code.
void TakeFrame(uint64_t ms, const std::string& path)
{
    std::vector<HWND> windows = WmTopLevelWindows();
    if (windows.empty()) {
        fprintf(stderr, "discfire-replay: no window at %llu ms for %s\n",
                static_cast<unsigned long long>(ms), path.c_str());
        return;
    }
    if (!WriteSurfacePng(WmFind(windows.front())->surface, path.c_str()))
        fprintf(stderr, "discfire-replay: cannot write %s\n", path.c_str());
}

// Reads in 64 KiB chunks and stops after reaching kRecordMaxBytes, so an over-long file comes back
// partly read with ok still true. PlayRecord then refuses it by its size.
bool ReadFile(const char* path, std::string* out)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    char buffer[65536];
    size_t n;
    // One byte past the limit is enough to know a record is too long.
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0 && out->size() <= kRecordMaxBytes)
        out->append(buffer, n);
    // Only a read error fails here; a missing file fails at fopen with errno set for the caller's
    // message.
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool WriteFile(const char* path, const std::string& text)
{
    FILE* f = fopen(path, "wb");
    if (!f)
        return false;
    // Both the byte count and fclose are checked, because buffered data may only fail to reach the
    // disk when the file is closed.
    const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && written;
}

// Maps the 'o' and 'e' kinds that VerdictWatch sets; every other kind, including its 'l', prints
// as "late".
const char* VerdictName(char kind) { return kind == 'o' ? "OK" : kind == 'e' ? "early" : "late"; }

// Prints one "result" line, with ": problem" only when there is a problem, and a rating only for a
// finished game. Then it prints the tick count, the game time and one line per verdict in the
// order recorded.
void PrintOutcome(const RecordOutcome& o)
{
    fprintf(g_trace, "result %s%s%s\n", RecordStatusName(o.status), o.problem.empty() ? "" : ": ",
            o.problem.c_str());
    if (o.status == RecordOutcome::kFinished)
        fprintf(g_trace, "rating %d\n", o.rating);
    fprintf(g_trace, "ticks %llu\ngame-ms %llu\n", static_cast<unsigned long long>(o.ticks),
            static_cast<unsigned long long>(o.gameMs));
    for (const RecordVerdict& v : o.verdicts)
        fprintf(g_trace, "verdict %s disc=%d burn=%d target=%d tick=%llu%s\n", VerdictName(v.kind),
                v.disc, v.progress, v.target, static_cast<unsigned long long>(v.tick),
                v.clicked ? " clicked" : "");
}

}  // namespace

// Parses and checks every option first. It then runs either a recorded game through PlayRecord or
// a scripted one through WinMain, and finally writes stats, the Exit line, the outcome, and
// flushes the trace.
int main(int argc, char** argv)
{
    uint32_t startTick = 0;
    uint64_t boxMs = 0;
    const char* tracePath = nullptr;
    struct Frame {
        uint64_t ms;
        std::string path;
    };
    std::vector<Frame> frames;
    std::vector<std::vector<uint64_t>> clicks;
    std::vector<uint64_t> closes;
    std::string player = "idle";
    bool sound = false;
    const char* savePath = nullptr;
    const char* playPath = nullptr;
    bool scripted = false;  // start tick, clicks, closes or players given

    for (int i = 1; i < argc; ++i) {
        const char* opt = argv[i];
        // Consumes the option's value by advancing i, so the outer loop skips it.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                Usage("missing value", opt);
            return argv[++i];
        };
        if (!strcmp(opt, "--start-tick")) {
            // The start tick is what GetTickCount reads, so it must fit in 32 bits.
            const uint64_t v = Number(value(), opt);
            if (v > UINT32_MAX)
                Usage("out of range", opt);
            startTick = static_cast<uint32_t>(v);
            scripted = true;
        } else if (!strcmp(opt, "--click")) {
            auto p = Split(value(), 3, opt);
            // Each click is stored as {ms, x, y}, and both coordinates must fit in 16 bits.
            clicks.push_back({Milliseconds(p[0].c_str(), opt), Number(p[1].c_str(), opt),
                              Number(p[2].c_str(), opt)});
            if (clicks.back()[1] > 0xFFFF || clicks.back()[2] > 0xFFFF)
                Usage("out of range", opt);
            scripted = true;
        } else if (!strcmp(opt, "--close")) {
            closes.push_back(Milliseconds(value(), opt));
            scripted = true;
        } else if (!strcmp(opt, "--frame")) {
            auto p = Split(value(), 2, opt);
            // "500:" splits into a time and an empty name, which would be no file to write.
            if (p[1].empty())
                Usage("missing file name", opt);
            frames.push_back({Milliseconds(p[0].c_str(), opt), p[1]});
        } else if (!strcmp(opt, "--box-ms")) {
            boxMs = Milliseconds(value(), opt);
        } else if (!strcmp(opt, "--player")) {
            player = value();
            scripted = true;
        } else if (!strcmp(opt, "--save-record")) {
            savePath = value();
        } else if (!strcmp(opt, "--play-record")) {
            playPath = value();
        } else if (!strcmp(opt, "--trace")) {
            tracePath = value();
        } else if (!strcmp(opt, "--sound")) {
            sound = true;
        } else if (!strcmp(opt, "--stats")) {
            g_statsEvery = Milliseconds(value(), opt);
            // Zero is refused because g_statsEvery == 0 means stats are off.
            if (!g_statsEvery)
                Usage("out of range", opt);
        } else if (!strcmp(opt, "--trace-text")) {
            g_traceText = true;
        } else if (!strcmp(opt, "--help") || !strcmp(opt, "-h")) {
            fputs(kUsage, stdout);
            return 0;
        } else {
            Usage("unknown option", opt);
        }
    }

    // A record carries its own start tick and input, and playing one journals nothing, so
    // scripting options and --save-record cannot be combined with it.
    if (playPath && (scripted || savePath))
        Usage("a record decides the start tick and the input", "--play-record");
    std::string record;
    if (playPath && !ReadFile(playPath, &record)) {
        fprintf(stderr, "discfire-replay: cannot read %s: %s\n", playPath, strerror(errno));
        return 2;
    }

    std::string playerError;
    // Built even when playing a record, because the trace sink and Painted both call g_player.
    g_player = MakePlayer(player, &playerError);
    if (!g_player)
        Usage(playerError.c_str(), player.c_str());
    // The trace file is opened only after every argument has been checked, so a usage error
    // creates no file.
    if (tracePath && !(g_trace = fopen(tracePath, "w"))) {
        fprintf(stderr, "discfire-replay: cannot write %s: %s\n", tracePath, strerror(errno));
        return 2;
    }

    // What a run shares, scripted or played from a record: frames, the trace, the stats.
    auto setUp = [&] {
        HeadlessSetSoundRendering(sound);
        HeadlessSetBoxDelay(boxMs);
        for (const Frame& f : frames)
            HeadlessAfter(f.ms, [f] { TakeFrame(f.ms, f.path); });
        SetTraceSink([](const std::string& line) {
            // The player sees every line, including TextOutA. Those lines reach the trace only
            // with --trace-text, each prefixed by the current virtual time.
            const bool text = line.compare(0, 9, "TextOutA ") == 0;
            g_player->Saw(line, text);
            if (!text || g_traceText)
                fprintf(g_trace, "%llu %s\n", static_cast<unsigned long long>(HeadlessNow()),
                        line.c_str());
        });
        HeadlessSetPaintObserver(Painted);
    };

    int code = 0;
    RecordOutcome outcome;
    if (playPath) {
        PlayOptions options;
        options.draw = !frames.empty();  // pixels only where a frame is asked for
        options.setUp = setUp;
        // PlayRecord resets the headless state and then calls setUp itself, so the frames and
        // trace sink belong to the replayed run.
        outcome = PlayRecord(record, options);
        // Exit code 0 only when the record replays to a finished or closed game; unfinished,
        // diverged and malformed records give 3.
        code = outcome.status == RecordOutcome::kFinished || outcome.status == RecordOutcome::kClosed
                   ? 0
                   : 3;
    } else {
        // The reset comes before the clicks, closes and setUp schedule anything, the same order
        // PlayRecord follows.
        HeadlessReset(startTick);
        for (const auto& c : clicks)
            HeadlessClickAt(c[0], static_cast<int>(c[1]), static_cast<int>(c[2]));
        for (uint64_t ms : closes)
            HeadlessCloseAt(ms);
        setUp();
        // Recording starts after setup and before WinMain, so the record covers every tick, paint,
        // click and close the game takes.
        if (savePath)
            JournalStartRecording();
        HINSTANCE instance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));
        char cmdLine[] = "";
        code = WinMain(instance, nullptr, cmdLine, SW_SHOWDEFAULT);
        if (savePath) {
            // The JSON is taken before JournalStop. A write failure returns 2 without the stats or
            // Exit lines.
            const std::string json = JournalRecordJson();
            JournalStop();
            if (!WriteFile(savePath, json)) {
                fprintf(stderr, "discfire-replay: cannot write %s: %s\n", savePath, strerror(errno));
                return 2;
            }
        }
    }
    if (g_statsEvery) {
        // last-paint is written without memory because g_lastPaint was taken in the past; exit
        // takes fresh stats and reads memory now.
        WriteStats("last-paint", g_lastPaint, false);
        WriteStats("exit", TakeStats(), true);
    }
    fprintf(g_trace, "%llu Exit code=%d\n", static_cast<unsigned long long>(HeadlessNow()), code);
    // Clearing the sink means no trace line can arrive after the Exit line or among the outcome
    // lines.
    SetTraceSink(nullptr);
    if (playPath)
        PrintOutcome(outcome);
    // A trace that could not be written is a failed run, whatever the game's exit code.
    errno = 0;
    // errno is cleared first, so a failing fflush or fclose leaves its own error. EIO stands in
    // when neither sets one.
    bool written = fflush(g_trace) == 0 && !ferror(g_trace);
    const int error = errno;
    // stdout is flushed but never closed; a file trace counts as written only if fclose also
    // succeeds.
    if (g_trace != stdout)
        written = fclose(g_trace) == 0 && written;
    if (!written) {
        fprintf(stderr, "discfire-replay: cannot write %s: %s\n",
                tracePath ? tracePath : "the trace", strerror(error ? error : EIO));
        return 2;
    }
    return code;
}
