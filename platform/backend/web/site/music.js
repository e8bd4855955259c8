// The music: the program's sequencer, in its worker, drives a synthesizer in the page's audio
// thread (synth-worklet.js). Nothing of it is fetched before the program asks, and nothing
// waits for it: the synthesizer sounds once its soundfont is in and the browser lets sound
// out, which it does after the player's first click or key (the introduction box's OK).
// Between songs the audio thread rests: it costs the page nothing while nothing plays.
'use strict';
window.discfireMusic = (() => {
  // The synthesizer's state, as platform/backend/web/music.cpp reads it.
  const SOUNDING = 1, SILENT = 2;
  const WORKLET = ['fluidsynth/libfluidsynth-2.4.6.js', 'fluidsynth/js-synthesizer.worklet.min.js',
                   'synth-worklet.js'];
  // The inputs whose handlers browsers let start sound: a release, a click or a key (a
  // touch's start counts for none of them). Listened to until the context runs.
  const GESTURES = ['pointerup', 'touchend', 'click', 'keydown'];
  // Release tails and reverb ring out for this long after a song stops.
  const REST_AFTER_MS = 3000;
  let report = null;     // tells the program the synthesizer's state (page.js)
  let context = null, node = null;
  let wanted = false;    // a start asked for, and no close since
  let reported = false;  // the program was told the synthesizer sounds, since that start
  let loaded = false;    // the worklet has the soundfont
  let unlocked = false;  // the browser has let the page sound
  let failed = false;
  let playing = false;
  let restTimer = 0;
  let boxUp = false;     // the program's first box is on the page
  let setUpWanted = false;
  let setUpSoon = false;
  let levelAsked = null;
  // What tests and benchmarks read: the commands seen, in order, the state (off, waiting,
  // sounding, silent) and the loudest sample of the output since the last asking.
  const trace = { ops: [], state: 'off', peak };

  function silent(why) {
    failed = true;
    trace.state = 'silent';
    console.warn(`焼き加減メーター: the music is silent (${why}).`);
    if (wanted) report(SILENT);
  }

  function settle() {
    if (failed || !wanted || !loaded || reported) return;
    if (!unlocked) {
      trace.state = 'waiting';  // for the browser to let sound out
      return;
    }
    trace.state = 'sounding';
    reported = true;
    report(SOUNDING);
    rest();
  }

  function rest() {
    clearTimeout(restTimer);
    restTimer = setTimeout(() => {
      if (!playing && context.state === 'running') context.suspend();
    }, REST_AFTER_MS);
  }

  function wake() {
    clearTimeout(restTimer);
    if (unlocked && context.state === 'suspended') context.resume();
  }

  function fromWorklet(m) {
    if (m.type === 'ready') {
      loaded = true;
      settle();
    } else if (m.type === 'failed') {
      silent(`no soundfont: ${m.text}`);
    } else if (m.type === 'level' && levelAsked) {
      levelAsked(m.peak);
      levelAsked = null;
    }
  }

  async function setUp() {
    try {
      // Larger blocks wake the audio thread less often: a tenth of a second of latency, which
      // background music never shows, costs a third less than the browser's own 'playback'.
      context = new AudioContext({ sampleRate: 44100, latencyHint: 0.1 });
    } catch (e) {
      silent(`no audio output: ${e.message}`);
      return;
    }
    context.onstatechange = () => {
      if (context.state === 'running' && !unlocked) {
        unlocked = true;
        for (const type of GESTURES) document.removeEventListener(type, unlock, true);
      }
      settle();
    };
    const soundfont = fetch('discfire.sf2').then((r) => {
      if (!r.ok) throw new Error(`discfire.sf2: ${r.status} ${r.statusText}`);
      return r.arrayBuffer();
    });
    try {
      for (const file of WORKLET) await context.audioWorklet.addModule(file);
      node = new AudioWorkletNode(context, 'discfire-synth',
                                  { numberOfInputs: 0, outputChannelCount: [2] });
      node.port.onmessage = (e) => fromWorklet(e.data);
      node.connect(context.destination);
    } catch (e) {
      silent(`no synthesizer: ${e.message}`);
      return;
    }
    try {
      const bytes = await soundfont;
      node.port.postMessage({ op: 'soundfont', bytes }, [bytes]);
    } catch (e) {
      silent(`no soundfont: ${e.message}`);
    }
  }

  function peak() {
    if (!node) return Promise.resolve(0);
    return new Promise((resolve) => {
      levelAsked = resolve;
      node.port.postMessage({ op: 'level' });
    });
  }

  // The program asks for its synthesizer as it starts, before its introduction box: the audio
  // context and the worklet's modules, costly to set up, wait until the box is drawn.
  function setUpAfterBox() {
    setUpWanted = true;
    if (!boxUp || setUpSoon) return;
    setUpSoon = true;
    requestAnimationFrame(() => setTimeout(setUp));
  }

  // Browsers let an audio context run only from inside the handler of an input they count.
  function unlock() {
    if (context && !unlocked && context.state !== 'running') context.resume();
  }

  // A phone may stop the output while the page is in the background; back in front, the
  // song goes on.
  function returned() {
    if (document.visibilityState === 'visible' && context && unlocked && playing &&
        context.state !== 'running') context.resume();
  }

  return {
    trace,
    attach(reporter) {
      report = reporter;
      for (const type of GESTURES) document.addEventListener(type, unlock, true);
      document.addEventListener('visibilitychange', returned);
      window.addEventListener('pageshow', returned);
      // Music, not notification sound: a phone's silent switch leaves it playing.
      if (navigator.audioSession) navigator.audioSession.type = 'playback';
    },
    // The page has shown the program's first box.
    boxShown() {
      if (boxUp) return;
      boxUp = true;
      if (setUpWanted) setUpAfterBox();
    },
    handle(m) {
      trace.ops.push({ op: m.op, song: m.song, at: performance.now() });
      switch (m.op) {
        case 'start':
          wanted = true;
          reported = false;
          if (failed) report(SILENT);
          else if (!context) setUpAfterBox();
          else settle();
          return;
        case 'play':
          playing = true;
          wake();
          break;
        case 'close':
          wanted = false;
          if (!failed) trace.state = 'off';
          // falls through
        case 'stop':
        case 'forget':
          playing = false;
          if (context) rest();
          break;
      }
      if (node) node.port.postMessage(m, m.bytes ? [m.bytes] : []);
    },
  };
})();
