// The synthesizer on the desktop: FluidSynth, quietly (it logs to stderr by default), and
// its song players.
#include "mci/synth.h"

#include <fluidsynth.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "mci/mci.h"
#include "mci/output.h"

struct SynthCore {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
};

struct SynthSong {
    fluid_player_t* player = nullptr;
};

namespace {

std::vector<std::string> g_soundFonts = MciDefaultSoundFonts();
bool g_saidNoSoundFont = false;

void SilenceLog()
{
    for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
        fluid_set_log_function(level, nullptr, nullptr);
}

// FluidSynth hands files it does not know to other loaders, which complain on stderr; so
// only a RIFF 'sfbk' file, an SF2 or SF3 soundfont, is given to it.
bool IsSoundFont(const std::string& path)
{
    char head[12] = {};
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    const bool whole = fread(head, 1, sizeof head, f) == sizeof head;
    fclose(f);
    return whole && memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "sfbk", 4) == 0;
}

// The synthesizer and its soundfont, without an output: ~10 ms with TimGM6mb. Null when
// the soundfont does not load after all.
SynthCore* LoadSynth(const std::string& soundFont)
{
    SilenceLog();
    fluid_settings_t* settings = new_fluid_settings();
    if (!settings)
        return nullptr;
    fluid_settings_setnum(settings, "synth.sample-rate", kOutputSampleRate);
    fluid_settings_setnum(settings, "synth.gain", 0.5);
    fluid_settings_setint(settings, "synth.polyphony", 128);
    // Samples load with the first program that needs them: most of a General MIDI set is
    // never heard, and loading it all costs time and memory.
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
    fluid_settings_setint(settings, "synth.lock-memory", 0);
    // A song that ends must not reset the channels under the next one's release tails.
    fluid_settings_setint(settings, "player.reset-synth", 0);
    fluid_synth_t* synth = new_fluid_synth(settings);
    if (synth && fluid_synth_sfload(synth, soundFont.c_str(), 1) != FLUID_FAILED)
        return new SynthCore{settings, synth};
    if (synth)
        delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return nullptr;
}

// Slow work: after the output has been silenced.
void Release(Synth s)
{
    if (s.sounding)
        MciOutputClose();
    if (s.core) {
        delete_fluid_synth(s.core->synth);
        delete_fluid_settings(s.core->settings);
        delete s.core;
    }
}

// One start, shared by the window thread and the slow work that carries it out.
struct Start {
    Synth synth;
    std::atomic<bool> done{false};
};
std::shared_ptr<Start> g_start;

}  // namespace

std::vector<std::string> MciDefaultSoundFonts()
{
    // The small set this program depends on first: the tune sounds the same everywhere, and
    // it costs ~10 ms and a few MB. The system's default-GM may be FluidR3 (fluid-soundfont-
    // gm), ~50 ms and +24 MB, which would break the memory goal; it serves only without it.
    return {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/default-GM.sf2",
            "/usr/share/sounds/sf3/default-GM.sf3"};
}

void MciSetSoundFonts(std::vector<std::string> paths) { g_soundFonts = std::move(paths); }

std::string SynthChooseSoundFont()
{
    for (const std::string& path : g_soundFonts)
        if (IsSoundFont(path))
            return path;
    // An empty list is silence chosen, not a missing soundfont.
    if (!g_saidNoSoundFont && !g_soundFonts.empty())
        fputs("No soundfont found: the music is silent.\n", stderr);
    g_saidNoSoundFont = true;
    return {};
}

void SynthStart(const std::string& soundFont)
{
    auto start = std::make_shared<Start>();
    g_start = start;
    MciOutputRunSlow([start, soundFont] {
        start->synth.core = LoadSynth(soundFont);
        if (start->synth.core)
            start->synth.sounding = MciOutputOpen(start->synth.core->synth);
        start->done.store(true, std::memory_order_release);
    });
}

bool SynthFinished() { return g_start && g_start->done.load(std::memory_order_acquire); }

bool SynthTake(Synth* s)
{
    if (!SynthFinished())
        return false;
    *s = g_start->synth;
    g_start.reset();
    return true;
}

void SynthAbandon()
{
    if (!g_start)
        return;
    // Runs after the start it follows, so the synthesizer is there to let go.
    MciOutputRunSlow([start = std::move(g_start)] {
        if (start->synth.sounding)
            MciOutputSilence();
        Release(start->synth);
    });
}

void SynthClose(Synth* s)
{
    if (s->sounding)
        MciOutputSilence();
    MciOutputRunSlow([synth = *s] { Release(synth); });
    *s = Synth{};
}

void SynthSoundsOff(Synth* s)
{
    if (s->core)
        fluid_synth_all_sounds_off(s->core->synth, -1);
}

void SynthCatchUp(uint64_t now) { MciOutputCatchUp(now); }
void SynthFinishSlow() { MciOutputFinishSlow(); }

void SynthReset()
{
    g_saidNoSoundFont = false;
    MciOutputReset();
}

// A device renders on a thread of its own: players are made and let go between its blocks.
SynthSong* SynthSongNew(Synth* s, const std::vector<uint8_t>& bytes)
{
    if (!s->sounding || !s->core)
        return nullptr;
    MciOutputLock();
    fluid_player_t* player = new_fluid_player(s->core->synth);
    if (player && fluid_player_add_mem(player, bytes.data(), bytes.size()) != FLUID_OK) {
        delete_fluid_player(player);
        player = nullptr;
    }
    MciOutputUnlock();
    return player ? new SynthSong{player} : nullptr;
}

void SynthSongPlay(SynthSong* song) { fluid_player_play(song->player); }
void SynthSongStop(SynthSong* song) { fluid_player_stop(song->player); }
void SynthSongRewind(SynthSong* song) { fluid_player_seek(song->player, 0); }

bool SynthSongReached(SynthSong* song, uint32_t endTick)
{
    return fluid_player_get_status(song->player) != FLUID_PLAYER_PLAYING ||
           fluid_player_get_current_tick(song->player) >= static_cast<int>(endTick);
}

void SynthSongDelete(SynthSong* song)
{
    MciOutputLock();
    delete_fluid_player(song->player);
    MciOutputUnlock();
    delete song;
}
