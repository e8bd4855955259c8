// The synthesizer's audio thread: FluidSynth, as js-synthesizer ships it (loaded before this
// file), renders the songs, and a limiter keeps them below full scale as the desktop's output
// does (platform/mci/limiter.cpp). The page hands over the soundfont and the program's
// commands; a song's player is FluidSynth's own, driven as the desktop drives it
// (platform/mci/synth.cpp), so that a song's end leaves its release tails ringing.
'use strict';

// js-synthesizer and libfluidsynth leave what they share on the scope's class.
const { JSSynth, wasmModule } = AudioWorkletGlobalScope;
const CEILING = 0.9;
const RELEASE = 1 / (0.2 * sampleRate);  // per frame: about 200 ms back to full gain

class DiscfireSynth extends AudioWorkletProcessor {
  constructor() {
    super();
    this.synth = null;
    this.fluid = null;  // libfluidsynth's module: its C functions and its memory
    this.player = 0;
    this.song = 0;      // the program's number for the song the player holds
    this.gain = 1;
    this.peak = 0;      // the loudest sample since the page last asked
    this.port.onmessage = (e) => this.handle(e.data);
  }

  async load(soundfont) {
    try {
      await JSSynth.Synthesizer.waitForWasmInitialized();
      JSSynth.disableLogging();  // a set without a piano is no fault for its songs
      const synth = new JSSynth.Synthesizer();
      synth.init(sampleRate, { initialGain: 0.5, polyphony: 128 });
      await synth.loadSFont(soundfont);
      this.fluid = wasmModule;
      // A song that ends must not reset the channels under the next one's release tails.
      this.setInt(synth, 'player.reset-synth', 0);
      this.synth = synth;
      this.port.postMessage({ type: 'ready' });
    } catch (e) {
      this.port.postMessage({ type: 'failed', text: String(e && e.message || e) });
    }
  }

  setInt(synth, name, value) {
    const f = this.fluid;
    const at = f._malloc(name.length + 1);
    for (let i = 0; i < name.length; i++) f.HEAPU8[at + i] = name.charCodeAt(i);
    f.HEAPU8[at + name.length] = 0;
    f._fluid_settings_setint(f._fluid_synth_get_settings(synth.getRawSynthesizer()), at, value);
    f._free(at);
  }

  newPlayer(song, bytes) {
    this.forget(this.song);
    const f = this.fluid;
    const player = f._new_fluid_player(this.synth.getRawSynthesizer());
    if (!player) return;
    const at = f._malloc(bytes.byteLength);
    f.HEAPU8.set(new Uint8Array(bytes), at);
    const added = f._fluid_player_add_mem(player, at, bytes.byteLength);
    f._free(at);
    if (added !== 0) {
      f._delete_fluid_player(player);
      return;
    }
    this.player = player;
    this.song = song;
  }

  forget(song) {
    if (this.player && song === this.song) {
      this.fluid._delete_fluid_player(this.player);
      this.player = 0;
      this.song = 0;
    }
  }

  handle(m) {
    if (m.op === 'soundfont') {
      this.load(m.bytes);
      return;
    }
    if (m.op === 'level') {
      this.port.postMessage({ type: 'level', peak: this.peak });
      this.peak = 0;
      return;
    }
    if (!this.synth) return;
    const f = this.fluid;
    const mine = this.player && m.song === this.song;
    switch (m.op) {
      case 'song': this.newPlayer(m.song, m.bytes); break;
      case 'play': if (mine) f._fluid_player_play(this.player); break;
      case 'stop': if (mine) f._fluid_player_stop(this.player); break;
      case 'rewind': if (mine) f._fluid_player_seek(this.player, 0); break;
      case 'forget': this.forget(m.song); break;
      case 'soundsOff': f._fluid_synth_all_sounds_off(this.synth.getRawSynthesizer(), -1); break;
      case 'close':
        this.forget(this.song);
        f._fluid_synth_all_sounds_off(this.synth.getRawSynthesizer(), -1);
        this.port.postMessage({ type: 'closed' });
        break;
    }
  }

  process(inputs, outputs) {
    if (!this.synth) return true;
    const [left, right] = outputs[0];
    this.synth.render(outputs[0]);
    let gain = this.gain, peak = this.peak;
    for (let i = 0; i < left.length; i++) {
      gain += (1 - gain) * RELEASE;
      const loudest = Math.max(Math.abs(left[i]), Math.abs(right[i])) * gain;
      if (loudest > CEILING) gain *= CEILING / loudest;
      left[i] *= gain;
      right[i] *= gain;
      peak = Math.max(peak, Math.abs(left[i]), Math.abs(right[i]));
    }
    this.gain = gain;
    this.peak = peak;
    return true;
  }
}

registerProcessor('discfire-synth', DiscfireSynth);
