// The synthesizer in a browser: FluidSynth in the page's audio thread (site/music.js and
// site/synth-worklet.js), driven by messages. The page fetches the soundfont and opens the
// audio output; it says in the shared buffer when the synthesizer sounds, or that it never
// will, and wakes the program. Until then a play waits, as behind a slow sound server on the
// desktop; the sequencer's own clock times every song.
#include "backend/web/web.h"
#include "mci/synth.h"

struct SynthCore {};
struct SynthSong {
    int id;
};

namespace {

SynthCore g_page;
bool g_starting = false;
int g_nextSong = 1;

}  // namespace

// The page fetches its own soundfont, the part of the set that the site's tune plays.
std::string SynthChooseSoundFont() { return "discfire.sf2"; }

void SynthStart(const std::string&)
{
    WebSetSynthState(kWebSynthStarting);
    g_starting = true;
    WebPostMusic("start");
}

bool SynthFinished() { return g_starting && WebSynthState() != kWebSynthStarting; }

bool SynthTake(Synth* s)
{
    if (!SynthFinished())
        return false;
    g_starting = false;
    s->core = &g_page;
    s->sounding = WebSynthState() == kWebSynthSounding;
    return true;
}

void SynthAbandon()
{
    if (g_starting)
        WebPostMusic("close");
    g_starting = false;
}

void SynthClose(Synth* s)
{
    if (s->core)
        WebPostMusic("close");
    *s = Synth{};
}

void SynthSoundsOff(Synth* s)
{
    if (s->sounding)
        WebPostMusic("soundsOff");
}

// The page's synthesizer plays in real time and finishes its work on its own.
void SynthCatchUp(uint64_t) {}
void SynthFinishSlow() {}
void SynthReset() {}

SynthSong* SynthSongNew(Synth* s, const std::vector<uint8_t>& bytes)
{
    if (!s->sounding)
        return nullptr;
    SynthSong* song = new SynthSong{g_nextSong++};
    WebPostMusic("song", song->id, bytes.data(), bytes.size());
    return song;
}

void SynthSongPlay(SynthSong* song) { WebPostMusic("play", song->id); }
void SynthSongStop(SynthSong* song) { WebPostMusic("stop", song->id); }
void SynthSongRewind(SynthSong* song) { WebPostMusic("rewind", song->id); }

// The page's player runs on the audio clock, which the sequencer's follows within a
// millisecond or two: the sequencer's clock alone says when a song is over.
bool SynthSongReached(SynthSong*, uint32_t) { return true; }

void SynthSongDelete(SynthSong* song)
{
    WebPostMusic("forget", song->id);
    delete song;
}
