// The one synthesizer every song plays on. On the desktop it is FluidSynth with a General
// MIDI soundfont, sounded by whichever output the program links; in a browser it is the
// page's, in its audio thread; a program that never sounds may link synth_silent.cpp, none. Starting it is slow (a soundfont to read, an audio device to
// open, a sound server that may never answer) and so is stopping it (a device's thread to
// join), so neither ever runs on the window thread: it only asks whether a start has
// finished. The sequencer (commands.cpp) drives it through this header alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SynthCore;  // the synthesizer itself, as its implementation keeps it
struct SynthSong;  // the player of one song on it

struct Synth {
    SynthCore* core = nullptr;  // none when the soundfont did not load after all
    bool sounding = false;      // an output renders it; otherwise songs are timed silently
};

// The soundfont a start would load; empty when there is none, and then one line on stderr
// says so, once a run.
std::string SynthChooseSoundFont();
// Begins starting the synthesizer and its output; returns at once.
void SynthStart(const std::string& soundFont);
// True once the start has finished; then SynthTake hands over the synthesizer.
bool SynthFinished();
bool SynthTake(Synth* s);
// Forgets a start under way; its synthesizer is let go once it has started.
void SynthAbandon();
// Lets a synthesizer go: silent at once, the rest as slow work.
void SynthClose(Synth* s);
// Silences every note at once, release tails too.
void SynthSoundsOff(Synth* s);

// Brings the sound up to the window manager's clock (an offline renderer renders up to
// `now`; a real output plays in real time and has nothing to do).
void SynthCatchUp(uint64_t now);
// Blocks until the slow work given so far has run; for tests and benchmarks.
void SynthFinishSlow();
// A fresh run: what was rendered is forgotten, and a missing soundfont or device may be
// reported again.
void SynthReset();

// A song's player, on a sounding synthesizer; null when it will not take the file. The song
// is positioned at its start.
SynthSong* SynthSongNew(Synth* s, const std::vector<uint8_t>& bytes);
void SynthSongPlay(SynthSong* song);
// Stops where it is; notes already sounding ring on.
void SynthSongStop(SynthSong* song);
void SynthSongRewind(SynthSong* song);
// True once the player has reached `endTick`, or stopped by itself.
bool SynthSongReached(SynthSong* song, uint32_t endTick);
void SynthSongDelete(SynthSong* song);
