// The ranking server (discfire-server's API, beside the site) and what the browser keeps of
// the player: a random id, a nickname, the games played, and the ranked games not yet sent.
// Nothing here ever holds the game up: a server that is missing, slow or failing only leaves
// a game unranked, or waiting in the browser to be sent while its session lives.
'use strict';
window.discfireRanking = (() => {
  const API = '/api/v1/';
  const SESSION_WAIT_MS = 1000;   // a session later than this, and the game starts unranked
  const SEND_WAIT_MS = 8000;
  const READ_WAIT_MS = 5000;
  const HISTORY_KEPT = 30;
  const OUTBOX_KEPT = 20;         // a record is up to 64 KB: the browser's storage is not endless
  // The daily's number counts the UTC days from the first.
  const FIRST_DAY = Date.UTC(2026, 11, 13);
  const DAY_MS = 86400000;

  // The browser's storage, where it keeps any (a private window may refuse it): otherwise
  // this page's memory, so that the end page still shows this game.
  const memory = {};
  const store = {
    get(key, fallback) {
      try {
        const text = localStorage.getItem(`discfire-${key}`);
        if (text !== null) return JSON.parse(text);
      } catch { /* not kept, or not ours */ }
      return key in memory ? memory[key] : fallback;
    },
    set(key, value) {
      memory[key] = value;
      try {
        localStorage.setItem(`discfire-${key}`, JSON.stringify(value));
      } catch { /* full or refused: this page remembers it */ }
    },
  };

  function randomId() {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
  }

  // The player, as the day's board tells players apart: a random id this browser keeps.
  function player() {
    let id = store.get('player', null);
    if (typeof id !== 'string' || !/^[0-9a-f]{32}$/.test(id)) {
      id = randomId();
      store.set('player', id);
    }
    return id;
  }

  // What the server accepts, roughly: 1 to 16 characters, none of them control characters.
  // The server normalises and checks it again, and has the last word.
  function cleanNickname(text) {
    const name = String(text).normalize('NFKC').trim();
    const length = [...name].length;
    return length >= 1 && length <= 16 && !/[\p{Cc}\p{Cf}]/u.test(name) ? name : null;
  }

  const nickname = () => {
    const n = store.get('nickname', null);
    return typeof n === 'string' ? cleanNickname(n) : null;
  };
  const setNickname = (name) => store.set('nickname', name);

  // One request; its answer's status and JSON body, or an Error for no answer at all (no
  // server, offline, too slow). AbortController rather than AbortSignal.timeout: older
  // engines have only the first.
  async function call(method, path, { body, wait, token } = {}) {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), wait);
    try {
      const headers = {};
      if (body !== undefined) headers['Content-Type'] = 'application/json';
      if (token) headers.Authorization = `Bearer ${token}`;
      const response = await fetch(API + path, {
        method, headers, body: body === undefined ? undefined : JSON.stringify(body),
        signal: abort.signal, cache: 'no-store', credentials: 'omit',
      });
      let answer = null;
      if ((response.headers.get('Content-Type') || '').startsWith('application/json'))
        answer = await response.json().catch(() => null);
      return { status: response.status, answer };
    } finally {
      clearTimeout(timer);
    }
  }

  const today = () => new Date().toISOString().slice(0, 10);
  const dayNumber = (day) => Math.floor((Date.parse(`${day}T00:00:00Z`) - FIRST_DAY) / DAY_MS) + 1;
  const untilNextDay = () => DAY_MS - Date.now() % DAY_MS;

  // The day's start tick as last heard from the server, for practice of the day offline.
  const dayTick = (day) => {
    const kept = store.get('day', null);
    return kept && kept.day === day && Number.isInteger(kept.tick) ? kept.tick : null;
  };

  // A session ('free' or 'daily'), or null when none comes within a second.
  async function askSession(mode) {
    try {
      const { status, answer: s } = await call('POST', 'sessions', { body: { mode }, wait: SESSION_WAIT_MS });
      if (status !== 201 || !s || typeof s.session !== 'string' || !Number.isInteger(s.startTick) ||
          s.startTick < 0 || s.startTick > 0xFFFFFFFF) return null;
      const expires = Date.parse(s.expiresAt);
      const session = { id: s.session, startTick: s.startTick, mode: s.mode === 'daily' ? 'daily' : 'free',
                        day: typeof s.day === 'string' ? s.day : null,
                        expiresAt: Number.isFinite(expires) ? expires : Date.now() + 3600000 };
      if (session.day) store.set('day', { day: session.day, tick: session.startTick });
      return session;
    } catch {
      return null;
    }
  }

  // The games this browser played, newest last, and how many and how well in all.
  function history() {
    const h = store.get('history', null);
    const games = h && Array.isArray(h.games) ? h.games.filter((g) => g && Number.isInteger(g.rating)) : [];
    return { games, played: Number.isInteger(h?.played) ? h.played : games.length,
             best: Number.isInteger(h?.best) ? h.best : Math.max(-1, ...games.map((g) => g.rating)) };
  }

  function addGame(game) {
    const h = history();
    h.games.push(game);
    h.games.splice(0, Math.max(0, h.games.length - HISTORY_KEPT));
    h.played += 1;
    h.best = Math.max(h.best, game.rating);
    store.set('history', h);
    return h;
  }

  // Changes a game of the history, found by its id; what it is then.
  function updateGame(id, changes) {
    const h = history();
    const game = h.games.find((g) => g.id === id);
    if (game) {
      Object.assign(game, changes);
      store.set('history', h);
    }
    return game || null;
  }

  const outbox = () => {
    const o = store.get('outbox', []);
    return Array.isArray(o) ? o.filter((g) => g && typeof g.session === 'string') : [];
  };

  // A finished ranked game: kept first, then sent, so that a page closed, a network gone or
  // a server down meanwhile leaves it to be sent later. What became of it: { state: 'sent',
  // answer } | { state: 'waiting' } | { state: 'refused', status, reason }.
  async function send(game) {
    const waiting = outbox().filter((g) => g.session !== game.session);
    waiting.push(game);
    store.set('outbox', waiting.slice(-OUTBOX_KEPT));
    return deliver(game);
  }

  async function deliver(game) {
    const forget = () => store.set('outbox', outbox().filter((g) => g.session !== game.session));
    if (Date.now() > game.expiresAt) {
      forget();
      return { state: 'refused', status: 404, reason: 'expired' };
    }
    const post = async (nickname) => {
      const body = { session: game.session, record: JSON.parse(game.record), player: game.player };
      if (nickname) body.nickname = nickname;
      return call('POST', 'games', { body, wait: SEND_WAIT_MS });
    };
    let reply, nicknameRefused = false;
    try {
      reply = await post(game.nickname);
      // A name the server will not show must not cost the game: it goes again without one.
      if (game.nickname && (reply.status === 400 || reply.status === 422)) {
        const again = await post(null);
        if (again.status === 201) [reply, nicknameRefused] = [again, true];
      }
    } catch {
      return { state: 'waiting' };
    }
    const { status, answer } = reply;
    // Busy or failing: tried again later. 409: an earlier try of this very game arrived.
    if (status === 429 || status >= 500) return { state: 'waiting' };
    forget();
    if (status === 201 && answer && Number.isInteger(answer.game)) return { state: 'sent', answer, nicknameRefused };
    if (status === 409) return { state: 'sent', answer: null };
    return { state: 'refused', status, reason: status === 404 ? 'expired' : answer?.error || `HTTP ${status}` };
  }

  // A name for a game still waiting to be sent, which then goes with it; false when the
  // game is not waiting.
  function nameWaiting(id, name) {
    const waiting = outbox();
    const game = waiting.find((g) => g.id === id);
    if (!game) return false;
    game.nickname = name;
    store.set('outbox', waiting);
    return true;
  }

  // The games still waiting, tried again one by one; what became of each, by history id.
  async function flush() {
    const results = [];
    for (const game of outbox()) {
      const result = await deliver(game);
      if (result.state === 'waiting') break;  // the server is still away
      results.push([game.id, result]);
    }
    return results;
  }

  // The board of all time (day null) or of a UTC day: { count, histogram, top }, or null.
  async function board(day) {
    try {
      const { status, answer: b } = await call('GET', `ranking${day ? `?day=${day}` : ''}`, { wait: READ_WAIT_MS });
      if (status !== 200 || !b || !Array.isArray(b.histogram) || !Array.isArray(b.top)) return null;
      const histogram = b.histogram.filter((h) => h && Number.isInteger(h.rating) && Number.isInteger(h.count) &&
                                                  h.rating >= 0 && h.count > 0);
      const top = b.top.filter((t) => t && Number.isInteger(t.rating))
        .map((t) => ({ rating: t.rating, nickname: typeof t.nickname === 'string' ? t.nickname : null,
                       game: Number.isInteger(t.game) ? t.game : null }));
      return { count: Number.isInteger(b.count) ? b.count : 0, histogram, top };
    } catch {
      return null;
    }
  }

  // Takes a game back from the board: true once the server has let it go.
  async function takeBack(game, token) {
    try {
      const { status } = await call('DELETE', `games/${game}`, { token, wait: SEND_WAIT_MS });
      return status === 204 || status === 404;
    } catch {
      return false;
    }
  }

  // Puts a name on a game already on the board (null takes it off): { state: 'named',
  // nickname } as the server keeps it, { state: 'refused', reason } for a name it will not
  // show, or { state: 'failed' } when it could not be asked or the game is gone.
  async function rename(game, token, name) {
    try {
      const { status, answer } = await call('PATCH', `games/${game}`,
                                            { body: { token, nickname: name }, wait: SEND_WAIT_MS });
      if (status === 200) return { state: 'named', nickname: typeof answer?.nickname === 'string' ? answer.nickname : null };
      if (status === 400 || status === 422) return { state: 'refused', reason: answer?.error || `HTTP ${status}` };
      return { state: 'failed' };
    } catch {
      return { state: 'failed' };
    }
  }

  return { askSession, send, nameWaiting, flush, board, takeBack, rename, player, nickname, setNickname, cleanNickname,
           history, addGame, updateGame, randomId, today, dayNumber, untilNextDay, dayTick };
})();
