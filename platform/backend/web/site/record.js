// The game's record read in the page: each disc's verdict with the burn and the target it
// was judged at, so that the end page can show the game click by click, offline too. The
// record holds the ticks, paints and clicks in the order the program took them; playing them
// through the board's three rules (game/game.cpp: a tick burns, a click judges, a paint
// settles a verdict) gives what the replay tool's verdict watch prints, and the web test holds
// this reading to it. The rating is still the program's own, from its box.
'use strict';
window.discfireRecord = (() => {
  const DISCS = 5;
  const BURN_LIMIT = 75;
  const BAND = 1024;
  const TOLERANCE = 5;
  const FAILURE_LIMIT = 10;
  const SPEED_LIMIT = 1024;
  const PER_STEP = 3;           // OKs to the next speed
  const LATE_TOP = -1;          // a verdict counts up to the top of its band, then settles
  const EARLY_TOP = LATE_TOP - BAND;
  const OK_TOP = EARLY_TOP - BAND;
  const OK_BOTTOM = OK_TOP - BAND + 1;
  const [BURNING, LATE, EARLY, OK, NONE] = [0, 1, 2, 3, 4];
  const DIGITS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
  const RECENT = 26;
  const MAX_TICKS = 2000000;    // as the replay tool: a longer record is no game

  const band = (v) => v >= 0 ? BURNING : v > EARLY_TOP ? LATE : v > OK_TOP ? EARLY : v >= OK_BOTTOM ? OK : NONE;

  // The events in order: 't' a tick, 'p' a paint, 'x' a close, [x, y] a click; null when the
  // text is not a record's.
  function* events(text) {
    const recent = [];
    let ticks = 0;
    for (let at = 0; at < text.length;) {
      const c = text[at++];
      if (c >= '1' && c <= '9') {
        let n = c.charCodeAt(0) - 48;
        while (at < text.length && text[at] >= '0' && text[at] <= '9') n = n * 10 + text.charCodeAt(at++) - 48;
        if ((ticks += n) > MAX_TICKS) throw new Error('too many ticks');
        for (let i = 0; i < n; i++) { yield 't'; yield 'p'; }
      } else if (c === 't' || c === 'p' || c === 'x') {
        if (c === 't' && ++ticks > MAX_TICKS) throw new Error('too many ticks');
        yield c;
      } else if (c === 'n' || (c >= 'A' && c <= 'Z' && c.charCodeAt(0) - 65 < recent.length)) {
        let point;
        if (c === 'n') {
          const d = [...text.slice(at, at + 6)].map((ch) => DIGITS.indexOf(ch));
          if (d.length < 6 || d.some((v) => v < 0)) throw new Error(`a malformed point at ${at - 1}`);
          at += 6;
          point = [(d[0] << 12) | (d[1] << 6) | d[2], (d[3] << 12) | (d[4] << 6) | d[5]];
          recent.unshift(point);
          if (recent.length > RECENT) recent.pop();
        } else {
          point = recent.splice(c.charCodeAt(0) - 65, 1)[0];
          recent.unshift(point);
        }
        yield point;
      } else {
        throw new Error(`an unknown event at ${at - 1}`);
      }
    }
  }

  // { startTick, verdicts: [{ disc, kind: 'o'|'e'|'l', progress, target, tick, clicked }],
  //   finished, rating } for a record's text; null for anything else.
  function read(text) {
    let record;
    try {
      record = JSON.parse(text);
    } catch {
      return null;
    }
    if (!record || record.v !== 1 || typeof record.events !== 'string' ||
        !Number.isInteger(record.startTick) || record.startTick < 0 || record.startTick > 0xFFFFFFFF) return null;

    // The board as the window's creation leaves it: the generator seeded by the start tick.
    let seed = record.startTick;
    const random = () => {
      seed = (Math.imul(seed, 214013) + 2531011) >>> 0;
      return (seed >>> 16) & 0x7FFF;
    };
    const value = [0, 0, 0, 0, 0];
    const target = value.map(() => random() % 30 + 10);
    let speed = 1, successes = 0, failures = 0, over = false;

    // What the replay tool's watch sees between messages: a disc leaving its burn is judged
    // (by the click just taken, or burnt through), and its verdict counts once the disc
    // burns again.
    const seen = value.slice(), seenTarget = target.slice(), judged = [];
    const verdicts = [];
    let ticks = 0, lastWasClick = false;
    const look = () => {
      for (let i = 0; i < DISCS; i++) {
        const was = band(seen[i]), now = band(value[i]);
        if (was === BURNING && now !== BURNING && now !== NONE) {
          judged[i] = { disc: i, kind: now === OK ? 'o' : now === EARLY ? 'e' : 'l',
                        progress: lastWasClick ? seen[i] : BURN_LIMIT, target: seenTarget[i],
                        tick: ticks, clicked: lastWasClick };
        } else if (was !== BURNING && was !== NONE && now === BURNING && judged[i]) {
          verdicts.push(judged[i]);
        }
        seen[i] = value[i];
        seenTarget[i] = target[i];
      }
    };

    try {
      for (const e of events(record.events)) {
        look();
        lastWasClick = typeof e !== 'string';
        if (e === 't') {
          ticks++;
          if (failures >= FAILURE_LIMIT) {
            over = true;
            continue;
          }
          for (let i = 0; i < DISCS; i++)
            if (++value[i] >= BURN_LIMIT) value[i] = LATE_TOP - (speed + 1);
        } else if (e === 'p') {
          for (let i = 0; i < DISCS; i++) {
            const b = band(value[i]);
            if (b === BURNING || b === NONE) continue;
            if (value[i] === LATE_TOP || value[i] === EARLY_TOP) {
              failures++;
            } else if (value[i] === OK_TOP) {
              if (++successes % PER_STEP === 0 && speed < SPEED_LIMIT) speed++;
            } else {
              continue;
            }
            value[i] = 0;
            target[i] = random() % 35 + 30;
          }
        } else if (e !== 'x') {
          const [x, y] = e;
          if (y < 160 || y > 192) continue;
          for (let i = 0; i < DISCS; i++) {
            const left = 40 + 80 * i;
            if (value[i] < 0 || x < left || x > left + 32) continue;
            const top = value[i] < target[i] - TOLERANCE ? EARLY_TOP
              : value[i] > target[i] + TOLERANCE ? LATE_TOP : OK_TOP;
            value[i] = top - (speed + 1);
          }
        }
      }
    } catch (e) {
      console.warn(`焼き加減メーター: the record cannot be read (${e.message}).`);
      return null;
    }
    look();
    return { startTick: record.startTick, verdicts, finished: over,
             rating: over ? (successes ? speed : 0) : null };
  }

  return { read };
})();
