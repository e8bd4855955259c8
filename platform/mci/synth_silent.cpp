// No synthesizer at all, for programs that only need the music's timing (the ranking
// server's replays): nothing to load, nothing linked. No soundfont is ever chosen, so "open"
// answers as on a machine without one, and says nothing about it.
#include "mci/mci.h"
#include "mci/synth.h"

std::vector<std::string> MciDefaultSoundFonts() { return {}; }
void MciSetSoundFonts(std::vector<std::string>) {}

std::string SynthChooseSoundFont() { return {}; }

// Never reached without a soundfont; a start would give a synthesizer that times songs
// silently.
void SynthStart(const std::string&) {}
bool SynthFinished() { return true; }
bool SynthTake(Synth* s)
{
    *s = Synth{};
    return true;
}
void SynthAbandon() {}
void SynthClose(Synth* s) { *s = Synth{}; }
void SynthSoundsOff(Synth*) {}

void SynthCatchUp(uint64_t) {}
void SynthFinishSlow() {}
void SynthReset() {}

SynthSong* SynthSongNew(Synth*, const std::vector<uint8_t>&) { return nullptr; }
void SynthSongPlay(SynthSong*) {}
void SynthSongStop(SynthSong*) {}
void SynthSongRewind(SynthSong*) {}
bool SynthSongReached(SynthSong*, uint32_t) { return true; }
void SynthSongDelete(SynthSong*) {}
