// The end page, after the rating box: the rating, where it stands among everyone's (from the
// ranking server, when there is one), the game click by click, the player's history, and a
// result to share. Everything of the browser's own shows at once; the server's parts follow
// when it answers, and nothing it does or fails to do hides the rating. Charts are SVG made
// here; whatever came from the server is put in as text, never as markup.
'use strict';
window.discfireEnd = (() => {
  const SVG = 'http://www.w3.org/2000/svg';
  const COLOUR = { o: '#22c55e', e: '#3b82f6', l: '#ef4444' };
  const SQUARE = { o: '🟩', e: '🟦', l: '🟥' };
  const SQUARES_PER_ROW = 10;
  const SQUARE_ROWS = 4;
  const OK_MB = 50;  // the game's tolerance, 5 steps of 10 MB
  const HISTOGRAM_COLUMNS = 64;
  const HISTOGRAM_LEAST = 10;  // x0 to x9 at least, so that one rating is not one wide block
  const ranking = window.discfireRanking;
  const $ = (id) => document.getElementById(id);
  let current = null;   // the game shown
  let countdown = 0;

  function svg(name, attrs = {}, parent = null, text = null) {
    const e = document.createElementNS(SVG, name);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
    if (text !== null) e.textContent = text;
    if (parent) parent.append(e);
    return e;
  }

  function chart(id, width, height) {
    const holder = $(id);
    holder.replaceChildren();
    return svg('svg', { viewBox: `0 0 ${width} ${height}`, class: 'chart', role: 'img' }, holder);
  }

  // A line in Japanese and its English beneath, as the page's other texts.
  function say(id, ja, en) {
    const e = $(id);
    const english = document.createElement('span');
    english.lang = 'en';
    english.className = 'en';
    english.textContent = en;
    e.replaceChildren(ja, document.createElement('br'), english);
    e.hidden = false;
  }

  const fullWidth = (s) => s.replace(/[０-９]/g, (d) => String.fromCharCode(d.charCodeAt(0) - 0xFEE0));
  const ratingOf = (text) => Number(fullWidth(text).match(/あなたは(\d+)倍速/)?.[1] ?? NaN);
  const mb = (steps) => `${steps > 0 ? '+' : steps < 0 ? '−' : '±'}${Math.abs(steps) * 10}MB`;
  const percent = (p) => `${Number(p).toFixed(1).replace(/\.0$/, '')}%`;

  // The clicks, one dot each in the order the verdicts came: how far from its target each
  // disc was taken (late above, early below), the band that counts as OK shaded; a disc that
  // burnt through unclicked is a cross at the top.
  function drawClicks(verdicts) {
    const section = $('clicks');
    section.hidden = !verdicts.length;
    if (!verdicts.length) return;
    const W = 320, H = 150, L = 44, R = 6, T = 14, B = 16;
    const clicked = verdicts.filter((v) => v.clicked);
    const most = Math.max(100, ...clicked.map((v) => Math.abs(v.progress - v.target) * 10));
    const range = Math.ceil(most / 100) * 100;
    const y = (m) => T + (H - T - B) * (range - Math.max(-range, Math.min(range, m))) / (2 * range);
    const s = chart('clicks-chart', W, H);
    svg('rect', { x: L, y: y(OK_MB), width: W - L - R, height: y(-OK_MB) - y(OK_MB), fill: COLOUR.o,
                  'fill-opacity': 0.25 }, s);
    svg('line', { x1: L, x2: W - R, y1: y(0), y2: y(0), stroke: '#ffffff', 'stroke-opacity': 0.5 }, s);
    for (const [m, label] of [[range, `+${range}MB 遅い late`], [-range, `−${range}MB 早い early`]])
      svg('text', { x: L - 4, y: y(m) + (m > 0 ? 4 : 0), 'text-anchor': 'end', class: 'axis' }, s,
          label.split(' ')[0]);
    svg('text', { x: L + 2, y: T - 4, class: 'axis' }, s, '遅い late ↑');
    svg('text', { x: L + 2, y: H - 3, class: 'axis' }, s, '早い early ↓');
    const step = (W - L - R) / verdicts.length;
    const r = Math.max(1.2, Math.min(4, step / 2.5));
    verdicts.forEach((v, i) => {
      const x = L + (i + 0.5) * step;
      const name = v.kind === 'o' ? 'OK' : v.kind === 'e' ? '早すぎ too early' : '遅すぎ too late';
      let mark;
      if (v.clicked) {
        mark = svg('circle', { cx: x, cy: y((v.progress - v.target) * 10), r, fill: COLOUR[v.kind] }, s);
      } else {
        mark = svg('path', { d: `M${x - r} ${T - r}l${2 * r} ${2 * r}m0 ${-2 * r}l${-2 * r} ${2 * r}`,
                             stroke: COLOUR.l, 'stroke-width': 1.5 }, s);
      }
      mark.setAttribute('class', `mark ${v.kind}`);
      svg('title', {}, mark, `${i + 1}: ${v.disc + 1}枚目 disc ${v.disc + 1}, 目標 target ${v.target * 10}MB, ` +
        (v.clicked ? `${v.progress * 10}MB (${mb(v.progress - v.target)}) ` : '焦げ burnt through ') + name);
    });

    const count = (k) => verdicts.filter((v) => v.kind === k).length;
    const burnt = verdicts.length - clicked.length;
    const off = clicked.length ? clicked.reduce((sum, v) => sum + v.progress - v.target, 0) / clicked.length : 0;
    const lean = Math.round(off * 10);
    say('clicks-summary',
      `OK ${count('o')}・早すぎ ${count('e')}・遅すぎ ${count('l')}${burnt ? `（うち焦げ ${burnt}）` : ''}` +
        (clicked.length ? `。平均 ${lean > 0 ? `${lean}MB 遅め` : lean < 0 ? `${-lean}MB 早め` : 'ぴったり'}` : ''),
      `OK ${count('o')}, too early ${count('e')}, too late ${count('l')}${burnt ? ` (${burnt} burnt through)` : ''}` +
        (clicked.length ? `; on average ${lean > 0 ? `${lean} MB late` : lean < 0 ? `${-lean} MB early` : 'right on target'}` : ''));
  }

  // Everyone's ratings as bars, the player's own marked; wide ranges share bars.
  function drawHistogram(board, rating) {
    const section = $('everyone');
    section.hidden = !board || !board.count;
    if (section.hidden) return;
    const W = 320, H = 120, L = 6, R = 6, T = 16, B = 18;
    const top = Math.max(HISTOGRAM_LEAST - 1, rating, ...board.histogram.map((h) => h.rating));
    const width = Math.ceil((top + 1) / HISTOGRAM_COLUMNS);
    const columns = Math.floor(top / width) + 1;
    const counts = new Array(columns).fill(0);
    for (const h of board.histogram) counts[Math.floor(h.rating / width)] += h.count;
    const most = Math.max(...counts, 1);
    const own = Math.floor(rating / width);
    const s = chart('everyone-chart', W, H);
    const step = (W - L - R) / columns;
    counts.forEach((n, i) => {
      const h = (H - T - B) * n / most;
      const bar = svg('rect', { x: L + i * step + step * 0.1, y: H - B - h, width: step * 0.8, height: Math.max(h, n ? 1 : 0),
                                fill: i === own ? '#f59e0b' : '#e5e7eb', class: i === own ? 'bar own' : 'bar' }, s);
      const from = i * width, to = from + width - 1;
      svg('title', {}, bar, `x${from}${to > from ? `–${to}` : ''}: ${n}`);
    });
    const x = L + (own + 0.5) * step;
    svg('text', { x, y: T - 4, 'text-anchor': x < 40 ? 'start' : x > W - 40 ? 'end' : 'middle', class: 'axis own' }, s,
        'あなた you');
    svg('text', { x: L, y: H - 4, class: 'axis' }, s, 'x0');
    svg('text', { x: W - R, y: H - 4, 'text-anchor': 'end', class: 'axis' }, s, `x${top}`);
  }

  // The day's ten best, by nickname, as the server sends them: as text. The player's own
  // games among them (by the ids the server gave this browser) are marked.
  function drawTop(board, day) {
    const section = $('top');
    section.hidden = !board || !board.top.length;
    if (section.hidden) return;
    say('top-title', `今日のデイリー #${ranking.dayNumber(day)} の上位`, `Today's daily #${ranking.dayNumber(day)}: the best`);
    const mine = new Set(ranking.history().games.filter((g) => g.state === 'sent' && Number.isInteger(g.game))
      .map((g) => g.game));
    $('top-list').replaceChildren(...board.top.slice(0, 10).map((t) => {
      const li = document.createElement('li');
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = t.nickname ?? '名無し (anonymous)';
      const score = document.createElement('span');
      score.className = 'score';
      score.textContent = `x${t.rating}`;
      li.append(score, name);
      if (mine.has(t.game)) {
        li.className = 'mine';
        const you = document.createElement('span');
        you.className = 'you';
        you.textContent = 'あなた / you';
        li.append(you);
      }
      return li;
    }));
  }

  // The last games as a line, the best dashed.
  function drawHistory(h) {
    const games = h.games.slice(-30);
    const W = 320, H = 90, L = 28, R = 8, T = 10, B = 10;
    const most = Math.max(1, h.best, ...games.map((g) => g.rating));
    const y = (r) => T + (H - T - B) * (1 - r / most);
    const x = (i) => games.length < 2 ? (L + W - R) / 2 : L + (W - L - R) * i / (games.length - 1);
    const s = chart('history-chart', W, H);
    svg('line', { x1: L, x2: W - R, y1: y(h.best), y2: y(h.best), stroke: '#f59e0b', 'stroke-dasharray': '4 3' }, s);
    svg('text', { x: L - 4, y: y(h.best) + 4, 'text-anchor': 'end', class: 'axis' }, s, `x${h.best}`);
    if (h.best > 0) svg('text', { x: L - 4, y: y(0) + 4, 'text-anchor': 'end', class: 'axis' }, s, 'x0');
    svg('polyline', { points: games.map((g, i) => `${x(i)},${y(g.rating)}`).join(' '), fill: 'none',
                      stroke: '#ffffff', 'stroke-width': 1.5 }, s);
    games.forEach((g, i) => {
      const dot = svg('circle', { cx: x(i), cy: y(g.rating), r: 2.5, class: 'game',
                                  fill: g.id === current?.id ? '#f59e0b' : '#ffffff' }, s);
      svg('title', {}, dot, `x${g.rating} ${g.at.slice(0, 16).replace('T', ' ')} UTC` +
                            (g.day ? ` daily #${ranking.dayNumber(g.day)}` : ''));
    });
    const sending = h.games.filter((g) => g.state === 'waiting').length;
    const dropped = h.games.filter((g) => g.state === 'dropped');
    say('history-summary',
      `自己ベスト ${h.best}倍速・${h.played} ゲーム` + (sending ? `・送信待ち ${sending}` : '') +
        (dropped.length ? `・ランキングに送れなかったゲーム ${dropped.length}` : ''),
      `Personal best ${h.best}x, ${h.played} game${h.played === 1 ? '' : 's'} played` +
        (sending ? `, ${sending} waiting to be sent` : '') +
        (dropped.length ? `, ${dropped.length} not ranked and dropped` : ''));
  }

  // What the server said of the game, or why there is nothing to say.
  function drawStanding(game) {
    const a = game.answer;
    if (game.state === 'sent' && a) {
      say('standing', `これまでの ${a.of} ゲームのうち ${percent(a.percentile)} より上（${a.rank} 位）`,
          `Better than ${percent(a.percentile)} of ${a.of} game${a.of === 1 ? '' : 's'} (rank ${a.rank})`);
      if (a.day && game.day)
        say('standing-day', `今日のデイリー #${ranking.dayNumber(game.day)}: ${a.day.of} 人のうち ${percent(a.day.percentile)} より上（${a.day.rank} 位）`,
            `Today's daily #${ranking.dayNumber(game.day)}: better than ${percent(a.day.percentile)} of ${a.day.of} player${a.day.of === 1 ? '' : 's'} (rank ${a.day.rank})`);
      return;
    }
    $('standing-day').hidden = true;
    const why = {
      sending: ['順位を確かめています…', 'Checking your place…'],
      sent: ['ランキングに載りました。', 'Ranked.'],
      waiting: ['サーバーにつながりません。つながりしだい、このゲームを送ります。',
                'No server: this game will be sent when it is back.'],
      refused: [`ランキングに載りませんでした（${game.reason}）。`, `Not ranked: ${game.reason}.`],
      expired: ['セッションの期限が切れたため、ランキングに載りません。', 'Its session expired: this game is not ranked.'],
      'taken back': ['このゲームはランキングから取り消しました。', 'This game was taken back from the ranking.'],
      unranked: ['ランキングなしのゲームです。', 'An unranked game.'],
      'no server': ['ランキングなしのゲームです（サーバーが時間内に応答しませんでした）。',
                    'An unranked game: no ranking server answered in time.'],
      late: ['ランキングなしのゲームです（ゲームが先に始まりました）。', 'An unranked game: it began before the server answered.'],
      mismatch: ['このゲームはランキングに送れませんでした。', 'This game could not be ranked.'],
    }[game.state] || ['', ''];
    say('standing', ...why);
  }

  function shareText(game) {
    const daily = game.mode === 'daily' && game.day ? ` デイリー #${ranking.dayNumber(game.day)}` : '';
    const dailyEn = game.mode === 'daily' && game.day ? ` daily #${ranking.dayNumber(game.day)}` : '';
    const cap = SQUARES_PER_ROW * SQUARE_ROWS;
    const squares = game.verdicts.slice(0, cap).map((v) => SQUARE[v.kind]);
    const rows = [];
    for (let i = 0; i < squares.length; i += SQUARES_PER_ROW) rows.push(squares.slice(i, i + SQUARES_PER_ROW).join(''));
    if (game.verdicts.length > cap) rows.push(`…+${game.verdicts.length - cap}`);
    return [`焼き加減メーター${daily}: ${game.ratingText}`, `Discfire${dailyEn}: ${english(game.rating)}`, ...rows].join('\n');
  }

  const english = (r) => `You are a ${r}x-speed CD-R.${r === 0 ? ' (lol)' : ''}`;
  const address = (game) => `${location.origin}${location.pathname}${game.mode === 'daily' ? '?daily' : ''}`;

  // The browser's own sharing where it has it, else the clipboard, with a word that it was done.
  async function share() {
    const game = current;
    const said = $('shared');
    const text = shareText(game), url = address(game);
    if (navigator.share) {
      try {
        await navigator.share({ title: '焼き加減メーター', text, url });
        return;
      } catch (e) {
        if (e.name === 'AbortError') return;
      }
    }
    try {
      await navigator.clipboard.writeText(`${text}\n${url}`);
      said.textContent = 'コピーしました。';
    } catch {
      said.textContent = 'コピーできませんでした。';
    }
  }

  function tickCountdown() {
    const left = ranking.untilNextDay();
    const h = Math.floor(left / 3600000), m = Math.floor(left / 60000) % 60, sec = Math.floor(left / 1000) % 60;
    const clock = `${h}:${String(m).padStart(2, '0')}:${String(sec).padStart(2, '0')}`;
    say('next-day', `次のデイリーまで ${clock}`, `Next daily in ${clock}`);
  }

  // The ranked parts: the game sent (or kept to send later), then the boards of all time and
  // of the day, drawn as they come.
  async function rank(game) {
    if (game.send) {
      drawStanding(game);
      game.sending = ranking.send(game.send);
      const result = await game.sending;
      game.times.sent = performance.now();
      settle(game, result);
      game.sending = null;
    }
    drawStanding(game);
    const [all, day] = await Promise.all([ranking.board(null), ranking.board(game.day || ranking.today())]);
    game.times.boards = performance.now();
    if (current !== game) return;
    drawHistogram(all, game.rating);
    drawTop(day, game.day || ranking.today());
  }

  function settle(game, result) {
    game.state = result.state === 'refused' && result.reason === 'expired' ? 'expired' : result.state;
    game.reason = result.reason;
    game.answer = result.answer || null;
    const kept = { state: game.state === 'expired' || game.state === 'refused' ? 'dropped' : game.state };
    if (result.answer) Object.assign(kept, { game: result.answer.game, token: result.answer.deleteToken });
    ranking.updateGame(game.id, kept);
    $('take-back').hidden = !kept.token;
    if (result.nicknameRefused) say('name-said', '名前が受け付けられず、名前なしで送りました。', 'The name was refused: the game was sent without it.');
  }

  // The games that waited in the browser, tried again: how many were dropped (their session
  // expired, or the server refused them), each noted in the history.
  async function sendWaiting() {
    let dropped = 0;
    for (const [id, result] of await ranking.flush()) {
      if (result.state !== 'sent') dropped++;
      ranking.updateGame(id, result.state === 'sent'
        ? { state: 'sent', game: result.answer?.game ?? null, token: result.answer?.deleteToken ?? null }
        : { state: 'dropped' });
    }
    return dropped;
  }

  async function takeBack() {
    const button = $('take-back');
    const game = current;
    const kept = ranking.history().games.find((g) => g.id === game.id);
    if (!kept?.token) return;
    // A second press within five seconds: a game taken back cannot be sent again.
    if (!button.classList.contains('sure')) {
      button.classList.add('sure');
      button.textContent = '本当に取り消す / Really take it back?';
      setTimeout(() => {
        button.classList.remove('sure');
        button.textContent = 'このゲームを取り消す / Take this game back';
      }, 5000);
      return;
    }
    button.disabled = true;
    if (await ranking.takeBack(kept.game, kept.token)) {
      ranking.updateGame(game.id, { state: 'taken back', token: null });
      game.state = 'taken back';
      button.hidden = true;
      drawStanding(game);
      drawHistogram(await ranking.board(null), game.rating);
    } else {
      button.disabled = false;
      say('name-said', '取り消せませんでした。あとでもう一度どうぞ。', 'It could not be taken back; try again later.');
    }
  }

  // The name is remembered for the games to come, and put on this game too when it is on
  // the board already; a name the server refuses is still remembered, as a game sent with it
  // goes again without it.
  async function saveName() {
    const name = ranking.cleanNickname($('nickname').value);
    if (!name) {
      say('name-said', '名前は 1〜16 文字で、制御文字なしでどうぞ。', 'A name is 1 to 16 characters, none of them control characters.');
      return;
    }
    ranking.setNickname(name);
    $('nickname').value = name;
    const game = current;
    // A game on its way takes the name it left with: wait to see whether it arrived.
    if (game?.sending) {
      say('name-said', '覚えました。', 'Remembered.');
      await game.sending.catch(() => {});
    }
    if (current !== game) return;
    const kept = game && ranking.history().games.find((g) => g.id === game.id);
    if (kept?.state === 'waiting' && ranking.nameWaiting(game.id, name)) {
      say('name-said', '覚えました。このゲームも、送るときにこの名前で送ります。',
          'Remembered: this game goes to the ranking with it when it is sent.');
      return;
    }
    if (kept?.state !== 'sent' || !kept.token) {
      say('name-said', '覚えました。次のゲームからランキングに表示されます。', 'Remembered: the ranking shows it from your next game on.');
      return;
    }
    say('name-said', '覚えました。このゲームにも付けています…', 'Remembered; putting it on this game too…');
    const result = await ranking.rename(kept.game, kept.token, name);
    if (current !== game) return;
    if (result.state === 'named') {
      say('name-said', '覚えました。このゲームにも、次のゲームからも、この名前がランキングに表示されます。',
          'Remembered: the ranking shows it on this game and on your next ones.');
      // Only the day's game can be on the day's ten shown.
      const board = game.mode === 'daily' && game.day ? await ranking.board(game.day) : null;
      if (board && current === game) drawTop(board, game.day);
    } else if (result.state === 'refused') {
      say('name-said', 'この名前はランキングに受け付けられませんでした。このゲームの名前はそのままです（名前は覚えています）。',
          `The ranking refused this name (${result.reason}); this game keeps the name it had. The name is still remembered.`);
    } else {
      say('name-said', 'このゲームには名前を付けられませんでした。名前は覚えたので、次のゲームから表示されます。',
          'The name could not be put on this game (no server took it); it is remembered for your next games.');
    }
  }

  // `game`: { ratingText, record, mode: 'free'|'daily', day, session, state }, where state
  // says why a game with no session is unranked. Calls `done()` once every part is drawn.
  function show(game, done = () => {}) {
    const reading = game.record ? window.discfireRecord.read(game.record) : null;
    game.verdicts = reading ? reading.verdicts : [];
    game.rating = ratingOf(game.ratingText);
    if (!Number.isInteger(game.rating)) game.rating = reading?.rating ?? 0;
    game.id = ranking.randomId();
    if (game.session && reading && reading.startTick !== game.session.startTick) game.state = 'mismatch';
    if (game.session && game.state === 'sending')
      game.send = { id: game.id, session: game.session.id, record: game.record, player: ranking.player(),
                    nickname: ranking.nickname(), expiresAt: game.session.expiresAt };
    current = game;
    game.times = {};  // what the benchmark reads
    const counts = { o: 0, e: 0, l: 0 };
    for (const v of game.verdicts) counts[v.kind]++;
    const h = ranking.addGame({ id: game.id, at: new Date().toISOString(), rating: game.rating, mode: game.mode,
                                day: game.mode === 'daily' ? game.day : null, counts,
                                state: game.send ? 'waiting' : 'unranked' });
    $('everyone').hidden = true;
    $('top').hidden = true;
    $('take-back').hidden = true;

    // The server is asked first, and the browser's own parts drawn while it answers. A failure
    // there is the ranking's alone: the rating, history and clicks are up regardless.
    rank(game).catch((e) => console.warn(`焼き加減メーター: the ranking failed (${e.message}).`))
      .then(() => {
        drawHistory(ranking.history());
        done();
      });
    $('rating-en').textContent = english(game.rating);
    drawClicks(game.verdicts);
    drawHistory(h);
    $('nickname').value = ranking.nickname() ?? '';
    $('daily').hidden = game.mode === 'daily';
    tickCountdown();
    clearInterval(countdown);
    countdown = setInterval(tickCountdown, 1000);
    game.times.shown = performance.now();
  }

  // The end page's buttons, through the page's guard against the tap that answered the last box.
  function listen(pressedHere) {
    pressedHere($('share'), share);
    pressedHere($('daily'), () => location.assign(`${location.pathname}?daily`));
    pressedHere($('take-back'), takeBack);
    pressedHere($('save-name'), saveName);
    $('nickname').addEventListener('keydown', (e) => { if (e.key === 'Enter') saveName(); });
  }

  return { show, listen, sendWaiting, shareText: () => current && shareText(current),
           english, ratingOf };
})();
