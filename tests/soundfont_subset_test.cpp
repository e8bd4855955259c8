// The web build's soundfont is the part of the General MIDI set that its songs play
// (tools/sf2subset.py). FluidSynth must render each song from the subset exactly as from the
// whole set, sample for sample, or the browser would sound other than the desktop.
#include <fluidsynth.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "midi_bytes.h"

namespace {

namespace fs = std::filesystem;

const char kSoundFont[] = "/usr/share/sounds/sf2/TimGM6mb.sf2";

Bytes Event(uint32_t delta, Bytes message) { return VarLen(delta) + message; }

// The whole song and two seconds of release tails, as the player renders it.
std::vector<float> Render(const std::string& soundFont, const std::string& song)
{
    for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
        fluid_set_log_function(level, nullptr, nullptr);
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", 44100);
    fluid_synth_t* synth = new_fluid_synth(settings);
    std::vector<float> out;
    if (fluid_synth_sfload(synth, soundFont.c_str(), 1) != FLUID_FAILED) {
        fluid_player_t* player = new_fluid_player(synth);
        fluid_player_add(player, song.c_str());
        fluid_player_play(player);
        float block[2 * 512];
        for (int tail = 0; tail < 172;) {
            fluid_synth_write_float(synth, 512, block, 0, 2, block, 1, 2);
            out.insert(out.end(), std::begin(block), std::end(block));
            tail += fluid_player_get_status(player) != FLUID_PLAYER_PLAYING;
        }
        delete_fluid_player(player);
    }
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return out;
}

class SoundFontSubset : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(kSoundFont, R_OK) != 0)
            GTEST_SKIP() << "no " << kSoundFont;
        dir_ = fs::temp_directory_path() / ("sf2subset-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The subset made for `songs`; its size in bytes, 0 when the tool failed.
    uintmax_t Subset(const std::vector<std::string>& songs)
    {
        std::string command = std::string("python3 ") + SF2SUBSET + " " + kSoundFont + " " +
                              Subsetted();
        for (const std::string& song : songs)
            command += " " + song;
        return std::system(command.c_str()) == 0 ? fs::file_size(Subsetted()) : 0;
    }
    std::string Subsetted() const { return (dir_ / "subset.sf2").string(); }
    std::string Song(const char* name, const Bytes& bytes) const
    {
        const std::string path = (dir_ / name).string();
        WriteFile(path, bytes);
        return path;
    }

    fs::path dir_;
};

TEST_F(SoundFontSubset, PlaysTheTuneAsTheWholeSetDoesAtAFractionOfItsSize)
{
    const uintmax_t size = Subset({DISCFIRE_TUNE});
    ASSERT_GT(size, 0u);
    EXPECT_LT(size, fs::file_size(kSoundFont) / 10);
    const std::vector<float> whole = Render(kSoundFont, DISCFIRE_TUNE);
    ASSERT_GT(whole.size(), 44100u * 2 * 50);
    EXPECT_TRUE(Render(Subsetted(), DISCFIRE_TUNE) == whole);
}

// What a song may ask of the set besides one program a channel: the player falls back where
// the set has no such preset.
TEST_F(SoundFontSubset, KeepsWhatFallbacksProgramChangesAndSeveralSongsSound)
{
    const std::string song = Song(
        "fallbacks.mid",
        Header(0, 1, 480) +
            TrackChunk(
                // Before any program change: program 0.
                Note(0, 240, 48) +
                // Bank 5 is not in the set: bank 0's program 20.
                Event(0, {0xB1, 0x00, 5}) + Event(0, {0xC1, 19}) + Event(0, {0x91, 72, 90}) +
                Event(240, {0x81, 72, 0}) +
                // Drum kit 3 is not in the set: kit 0; and a note-on of velocity 0 ends a note.
                Event(0, {0xC9, 3}) + Event(0, {0x99, 40, 100}) + Event(240, {0x99, 40, 0}) +
                // A channel changing program: both presets, each with its own keys.
                Event(0, {0xC2, 33}) + Event(0, {0x92, 30, 100}) + Event(240, {0x82, 30, 0}) +
                Event(0, {0xC2, 48}) + Event(0, {0x92, 90, 100}) + Event(240, {0x82, 90, 0}) +
                EndOfTrack(480)));
    const std::string other = Song("other.mid", Header(0, 1, 480) +
                                                    TrackChunk(Event(0, {0xC0, 56}) +
                                                               Note(0, 480, 84) + EndOfTrack()));
    ASSERT_GT(Subset({song, other}), 0u);
    for (const std::string& s : {song, other}) {
        const std::vector<float> whole = Render(kSoundFont, s);
        ASSERT_FALSE(whole.empty());
        EXPECT_TRUE(Render(Subsetted(), s) == whole) << s;
    }
}

TEST_F(SoundFontSubset, RefusesWhatIsNotASoundFontOrASong)
{
    const std::string text = Song("notes.txt", Bytes{'h', 'e', 'l', 'l', 'o'});
    const std::string song = Song("song.mid", OneNoteSong(500));
    const std::string bad = std::string("python3 ") + SF2SUBSET + " ";
    EXPECT_NE(std::system((bad + text + " " + Subsetted() + " " + song + " 2>/dev/null").c_str()), 0);
    EXPECT_NE(std::system((bad + kSoundFont + " " + Subsetted() + " " + text + " 2>/dev/null").c_str()),
              0);
    EXPECT_FALSE(fs::exists(Subsetted()));
}

}  // namespace
