// The reader console: one button per vyk-server command, the last reply, and a history.
// A classic script on purpose: it imports the ES module client where the page was served over
// HTTP, and falls back to the classic build where module scripts cannot load (Chromium refuses
// them from file:// pages).
(function () {
  'use strict';

  const MODULE_URL = '../../clients/js/vyk-client.js';
  const CLASSIC_URL = '../../clients/js/vyk-client.classic.js';
  const STORAGE_KEY = 'vyk-console.service';
  const HISTORY_LIMIT = 50;
  // Any header outside the CORS-safelisted ones makes the browser ask with OPTIONS first.
  const PREFLIGHT_HEADERS = { 'X-Vyk-Console': '1' };

  const scriptUrl = document.currentScript.src;

  // The page's texts in the person's language (i18n.js): where the service serves the page, its
  // copy at /console/i18n.js; elsewhere the one beside this script. The sites section below and
  // console-ndef.js wait for the same promise.
  window.VykConsoleTexts = new Promise((resolve) => {
    const script = document.createElement('script');
    script.src = location.pathname === '/console' ? '/console/i18n.js' : new URL('i18n.js', scriptUrl).href;
    script.onload = () => window.vykTexts.ready.then(() => resolve(window.vykTexts.t));
    // Without it the page keeps the English of its markup; a script's text shows its key.
    script.onerror = () => resolve((key) => key);
    document.head.append(script);
  });

  function loadClassic() {
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = new URL(CLASSIC_URL, scriptUrl).href;
      script.onload = () => resolve(window.Vyk);
      script.onerror = () => reject(new Error(`cannot load ${script.src}`));
      document.head.append(script);
    });
  }

  // Resolved against this script's URL, as import() in a classic script is.
  window.VykConsoleTexts.then((t) =>
    import(MODULE_URL)
      .then((vyk) => start(vyk, t, t('console.client.module')))
      .catch(() => loadClassic().then((vyk) => start(vyk, t, t('console.client.classic'))))
      .catch((error) => {
        document.getElementById('client-kind').textContent = t('console.client.failed', { error: error.message });
      }),
  );

  function start(vyk, t, kind) {
    const $ = (id) => document.getElementById(id);
    // For trying commands by hand in the developer console.
    window.vyk = vyk;
    $('client-kind').textContent = t('console.client', { kind });

    const urlInput = $('service-url');
    const fromQuery = new URLSearchParams(location.search).get('service');
    // Served by the service itself (at /console), the page calls the service that served it.
    const servedBy = location.pathname === '/console' ? `${location.origin}/` : null;
    urlInput.value = fromQuery || servedBy || storedUrl() || urlInput.value;
    urlInput.addEventListener('change', () => {
      try {
        localStorage.setItem(STORAGE_KEY, urlInput.value.trim());
      } catch {
        // Storage may be off (private windows, some file:// setups): the field still works.
      }
    });
    $('service-form').addEventListener('submit', (event) => event.preventDefault());

    function storedUrl() {
      try {
        return localStorage.getItem(STORAGE_KEY);
      } catch {
        return null;
      }
    }

    const tagKey = () => ({ password: $('tag-password').value, pack: $('tag-pack').value });

    // Each method's named parameters, from the page's fields.
    const PARAMS = {
      uiSignal: () => ({ light: $('ui-light').value, sound: $('ui-sound').value }),
      blockRead: () => ({
        address: $('mem-address').value,
        authMode: Number($('mem-auth').value),
        key: $('mem-key').value,
      }),
      blockWrite: () => ({
        address: $('mem-address').value,
        authMode: Number($('mem-auth').value),
        key: $('mem-key').value,
        data: $('mem-data').value,
      }),
      readerKeyWrite: () => ({ key: $('rk-key').value, index: $('rk-index').value }),
      cardKeyWrite: () => ({
        ...tagKey(),
        newPassword: $('tag-new-password').value,
        newPack: $('tag-new-pack').value,
        authMode: Number($('tag-auth').value),
      }),
      writeCardAccess: () => ({
        ...tagKey(),
        protection: Number($('tag-protection').value),
        firstPage: $('tag-first-page').value,
        authMode: Number($('tag-auth').value),
      }),
    };

    function transportOptions() {
      const choice = $('encoding').value;
      return choice === 'preflight'
        ? { encoding: 'urlencoded', headers: PREFLIGHT_HEADERS }
        : { encoding: choice };
    }

    const buttons = Array.from(document.querySelectorAll('button[data-command]'));
    for (const button of buttons) {
      button.addEventListener('click', () => run(button.dataset.command, button));
    }

    async function run(method, button) {
      const entry = { method, command: vyk.COMMAND_NAMES[method], time: new Date() };
      const started = performance.now();
      buttons.forEach((b) => (b.disabled = true));
      button.setAttribute('aria-busy', 'true');
      document.body.classList.add('busy');
      try {
        const client = vyk.createClient(urlInput.value, transportOptions());
        const params = PARAMS[method] ? PARAMS[method]() : {};
        entry.reply = await client[method](params);
      } catch (error) {
        entry.error = error;
      } finally {
        entry.ms = Math.round(performance.now() - started);
        buttons.forEach((b) => (b.disabled = false));
        button.removeAttribute('aria-busy');
        document.body.classList.remove('busy');
      }
      noteCardFacts(entry);
      show(entry);
      addToHistory(entry);
    }

    // What the entry's pill says and how it is coloured.
    function outcome(entry) {
      if (entry.reply) {
        return { text: entry.reply.name, tone: entry.reply.ok ? 'ok' : 'bad' };
      }
      const labels = {
        VykUnreachableError: 'console.outcome.unreachable',
        // The two failures a page on the internet meets; the message says what to do.
        VykBlockedError: 'console.outcome.blocked',
        VykOriginRefusedError: 'console.outcome.refused',
        VykCommandFailedError: 'console.outcome.failed',
        VykTimeoutError: 'console.outcome.timeout',
        VykParameterError: 'console.outcome.notSent',
        VykReplyError: 'console.outcome.badReply',
      };
      return { text: t(labels[entry.error.name] || 'console.outcome.error'), tone: 'fail' };
    }

    function isHex(text) {
      return text.length > 0 && text.length % 2 === 0 && /^[0-9a-fA-F]+$/.test(text);
    }

    function dataText(entry) {
      if (!entry.reply) return '';
      const data = entry.reply.dataText;
      if (data === '') return '';
      if (entry.method === 'getCardType') {
        const name = vyk.CARD_TYPES[data];
        return name ? `${data} · ${name}` : data;
      }
      return isHex(data) ? data.match(/../g).join(' ').toUpperCase() : data;
    }

    function noteCardFacts(entry) {
      const reply = entry.reply;
      if (!reply) return;
      if (entry.method === 'getCardId' || entry.method === 'getLastCardId') {
        $('fact-uid').textContent = reply.ok ? dataText(entry) : reply.name;
      } else if (entry.method === 'getCardType') {
        $('fact-type').textContent = reply.ok ? dataText(entry) : reply.name;
      }
    }

    function setPill(element, { text, tone }) {
      element.textContent = text;
      element.className = `pill ${tone}`;
    }

    function show(entry) {
      const result = outcome(entry);
      const panel = $('reply');
      panel.dataset.state = result.tone;
      panel.dataset.statusName = result.text;
      setPill($('reply-pill'), result);
      $('reply-command').textContent = entry.command;
      if (entry.reply) {
        $('reply-status').textContent = `${entry.reply.status} · ${entry.reply.name}`;
      } else {
        $('reply-status').textContent = entry.error.message;
      }
      const data = dataText(entry);
      $('reply-data').textContent = data || t('console.reply.noData');
      $('reply-data').classList.toggle('muted', !data);
      const raw = entry.reply ? entry.reply.raw : entry.error.body;
      $('reply-raw').textContent = raw || t('console.reply.noBody');
    }

    function addToHistory(entry) {
      const list = $('history');
      const item = document.createElement('li');
      const result = outcome(entry);
      item.dataset.command = entry.command;
      item.dataset.statusName = result.text;
      item.dataset.tone = result.tone;

      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'entry';
      button.title = t('console.history.show');
      const pill = document.createElement('span');
      setPill(pill, result);
      pill.classList.add('small');
      const command = document.createElement('span');
      command.className = 'entry-command mono';
      command.textContent = entry.command;
      const meta = document.createElement('span');
      meta.className = 'entry-meta';
      meta.textContent = `${entry.time.toLocaleTimeString([], { hour12: false })} · ${entry.ms} ms`;
      const data = document.createElement('span');
      data.className = 'entry-data mono';
      data.textContent = entry.reply ? dataText(entry) : entry.error.message;
      button.append(pill, command, meta, data);
      button.addEventListener('click', () => show(entry));
      item.append(button);

      list.prepend(item);
      while (list.children.length > HISTORY_LIMIT) list.lastElementChild.remove();
      $('history-empty').hidden = true;
    }

    $('history-clear').addEventListener('click', () => {
      $('history').replaceChildren();
      $('history-empty').hidden = false;
    });

    startLiveCard(vyk, t, urlInput);
    document.body.dataset.ready = 'true';
  }

  // ---- Live card panel: the service's card events keep UID and type up to date -------------
  function startLiveCard(vyk, t, urlInput) {
    const $ = (id) => document.getElementById(id);
    const panel = $('card-live');
    let watch = null;

    function setState(state, pillText, tone, text) {
      panel.dataset.state = state;
      $('card-live-pill').textContent = pillText;
      $('card-live-pill').className = `pill small ${tone}`;
      $('card-live-text').textContent = text;
    }

    // What each connection state of the watcher shows.
    function showConnection({ state, retryIn, error }) {
      if (state === 'open') {
        setState('live', t('console.live.pill.live'), 'ok', t('console.live.open'));
      } else if (state === 'refused' || state === 'denied') {
        // The watcher stops: trying again cannot help until the person allows this site.
        const text = state === 'denied' ? 'console.live.denied' : 'console.live.notAllowed';
        setState('refused', t('console.live.pill.refused'), 'fail', t(text, { console: error.consoleUrl }));
      } else if (state === 'blocked') {
        setState('blocked', t('console.live.pill.blocked'), 'fail', error.message);
      } else if (retryIn === null) {
        setState('offline', t('console.live.pill.offline'), 'fail', t('console.live.noAnswer'));
      } else {
        setState('offline', t('console.live.pill.offline'), 'fail', t('console.live.retrying'));
      }
    }

    function connect() {
      if (watch) watch.close();
      watch = null;
      try {
        watch = vyk.watchCards({ baseUrl: urlInput.value });
      } catch (error) {
        setState('off', t('console.live.pill.off'), 'fail', t('console.live.failed', { error: error.message }));
        return;
      }
      watch.addEventListener('card', (card) => {
        $('fact-uid').textContent = (card.uid.match(/../g) ?? [card.uid]).join(' ');
        $('fact-type').textContent =
          card.cardType === null ? '—' : `${card.cardType} · ${card.cardTypeName ?? t('console.live.unknownType')}`;
        panel.dataset.card = card.uid;
      });
      watch.addEventListener('removed', () => {
        $('fact-uid').textContent = t('console.live.noCard');
        $('fact-type').textContent = '—';
        panel.dataset.card = '';
      });
      // The stream ended: the service no longer vouches for the card shown.
      watch.addEventListener('unknown', () => {
        $('fact-uid').textContent = '—';
        $('fact-type').textContent = '—';
        panel.dataset.card = '';
      });
      watch.addEventListener('status', (status) => {
        $('fact-uid').textContent = status.name || String(status.status);
        $('fact-type').textContent = '—';
        panel.dataset.card = '';
      });
      watch.addEventListener('connection', showConnection);
    }

    urlInput.addEventListener('change', connect);
    connect();
  }
})();

// ---- Sites that asked to use the card reader ----------------------------------------------
// Only where the service itself serves this page (at /console): the list of sites that asked,
// and the person's Allow / Deny / Forget. The service takes decisions from its own origin only.
(function () {
  'use strict';

  if (location.pathname !== '/console' || !/^https?:$/.test(location.protocol)) return;
  const REFRESH_MS = 2000;
  // Each row state: its text's key, its colour and its buttons.
  const STATES = {
    pending: { text: 'console.state.pending', tone: 'bad', actions: ['allow', 'allow-read', 'deny'] },
    allowed: { text: 'console.state.allowed', tone: 'ok', actions: ['allow-read', 'deny', 'forget'] },
    'allowed-read': { text: 'console.state.allowedRead', tone: 'ok', actions: ['allow', 'deny', 'forget'] },
    denied: { text: 'console.state.denied', tone: 'fail', actions: ['allow', 'allow-read', 'forget'] },
    listed: { text: 'console.state.listed', tone: 'ok', actions: [] },
  };
  const LABELS = {
    allow: 'console.decide.allow',
    'allow-read': 'console.decide.allowRead',
    deny: 'console.decide.deny',
    forget: 'console.decide.forget',
  };
  // Switching an allowed site's scope says what it becomes.
  const SWITCH_LABELS = { allow: 'console.decide.allowChanges', 'allow-read': 'console.decide.readOnly' };

  // The guard of the decision buttons and the way sites are named (console-guard.js), which the
  // service serves beside this page.
  function loadGuard() {
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = '/console/console-guard.js';
      script.onload = () => resolve(window.VykConsoleGuard);
      script.onerror = () => reject(new Error('the console guard did not load'));
      document.head.append(script);
    });
  }

  function init(shared, t) {
    const section = document.getElementById('sites');
    const list = document.getElementById('sites-list');
    const empty = document.getElementById('sites-empty');
    const warning = document.getElementById('sites-warning');
    const address = document.getElementById('console-address');
    const guard = shared.create();
    // When each row came to its place, by site, state and place: a row that is new, or that a
    // new row pushed down, waits its own second before its buttons work.
    let placedAt = new Map();
    section.hidden = false;
    address.href = `${location.origin}/console`;
    address.textContent = `${location.origin}/console`;
    let activity = new Map();
    // The card event streams open now, by origin ('' for programs on this machine).
    let streams = new Map();
    const programs = document.createElement('p');
    programs.className = 'hint site-streams';
    programs.id = 'program-streams';
    section.append(programs);

    // How many card event streams the site holds open, and of which kind.
    function streamsOf(origin) {
      const open = streams.get(origin) ?? { websocket: 0, server_sent: 0 };
      const line = document.createElement('p');
      line.className = 'hint site-streams';
      line.dataset.websocket = String(open.websocket);
      line.dataset.serverSent = String(open.server_sent);
      line.textContent = streamsText(open);
      return line;
    }

    function streamsText({ websocket, server_sent: serverSent }) {
      const total = websocket + serverSent;
      if (total === 0) return t('console.streams.none');
      const kinds = [];
      if (websocket > 0) kinds.push(t('console.streams.websocket', { count: websocket }));
      if (serverSent > 0) kinds.push(t('console.streams.serverSent', { count: serverSent }));
      return t(total === 1 ? 'console.streams.one' : 'console.streams.many', { count: total, kinds: kinds.join(', ') });
    }

    // What the site did, as the service remembers it since it started.
    function activityOf(origin) {
      const site = activity.get(origin);
      const box = document.createElement('div');
      box.className = 'site-activity';
      if (!site) {
        box.textContent = t('console.activity.none');
        return box;
      }
      const summary = document.createElement('p');
      summary.className = 'hint';
      summary.textContent = t(site.changes === 1 ? 'console.activity.used.one' : 'console.activity.used.many', {
        time: new Date(site.last_use).toLocaleString(),
        reads: site.reads,
        changes: site.changes,
      });
      const details = document.createElement('details');
      const title = document.createElement('summary');
      const count = site.commands.length;
      title.textContent = t(count === 1 ? 'console.activity.last.one' : 'console.activity.last.many', { count });
      const table = document.createElement('ol');
      table.className = 'site-commands mono';
      for (const entry of site.commands) {
        const row = document.createElement('li');
        row.textContent = [new Date(entry.time).toLocaleTimeString(), entry.command, entry.uid, entry.status]
          .filter(Boolean).join(' · ');
        table.append(row);
      }
      details.append(title, table);
      box.append(summary, details);
      return box;
    }

    // The origins of the last list the service gave: the only ones a button may post.
    let listed = new Set();

    function render(entries) {
      const origins = (Array.isArray(entries) ? entries : []).filter(
        (entry) => entry && typeof entry.origin === 'string' && typeof entry.state === 'string',
      );
      listed = new Set(origins.map(({ origin }) => origin));
      const now = performance.now();
      const placed = new Map();
      list.replaceChildren(
        ...origins.map(({ origin, site, state, scope }, index) => {
          const place = `${index} ${state} ${scope ?? ''} ${origin}`;
          placed.set(place, placedAt.get(place) ?? now);
          const key = state === 'allowed' && scope === 'read' ? 'allowed-read' : state;
          const shown = Object.prototype.hasOwnProperty.call(STATES, key)
            ? STATES[key]
            : { text: null, tone: 'fail', actions: [] };
          const item = document.createElement('li');
          item.dataset.origin = origin;
          item.dataset.state = state;
          if (scope) item.dataset.scope = scope;
          const name = document.createElement('span');
          name.className = 'site-origin';
          name.append(shared.siteName(origin, typeof site === 'string' ? site : ''));
          const pill = document.createElement('span');
          pill.className = `pill small ${shown.tone}`;
          pill.textContent = shown.text === null ? state : t(shown.text);
          item.append(name, pill);
          for (const decision of shown.actions) {
            const button = document.createElement('button');
            button.type = 'button';
            button.dataset.decision = decision;
            button.textContent = t((state === 'allowed' && SWITCH_LABELS[decision]) || LABELS[decision]);
            if (decision === 'allow') button.className = 'primary';
            button.setAttribute('aria-disabled', 'true');
            button.addEventListener('click', () => {
              if (guard.allows(button)) decide(origin, decision);
            });
            item.append(button);
            guard.watch(button, placed.get(place));
          }
          if (state !== 'pending') item.append(streamsOf(origin), activityOf(origin));
          return item;
        }),
      );
      const local = streams.get('');
      programs.hidden = !local;
      if (local) {
        programs.dataset.websocket = String(local.websocket);
        programs.dataset.serverSent = String(local.server_sent);
        programs.textContent = t('console.streams.programs', { streams: streamsText(local) });
      }
      placedAt = placed;
      empty.hidden = origins.length > 0;
      section.dataset.loaded = 'true';
    }

    async function loadActivity() {
      try {
        const reply = await fetch('/console/activity', { cache: 'no-store' });
        if (reply.ok) {
          const answer = await reply.json();
          activity = new Map(answer.sites.map((site) => [site.origin, site]));
          streams = new Map((answer.streams ?? []).map((open) => [open.origin, open]));
        }
      } catch {
        // The list still shows; the record comes with the next refresh.
      }
    }

    // The reader library runs in a process of the service's own: whether it is up, and its
    // last failure (a call that did not return, a crash).
    const readerState = document.getElementById('reader-state');
    async function loadReaderState() {
      try {
        const reply = await fetch('/console/reader', { cache: 'no-store' });
        if (!reply.ok) return;
        const state = await reply.json();
        readerState.dataset.state = state.state;
        const known = {
          running: 'console.library.running',
          restarting: state.nextStartInMs ? 'console.library.restartingIn' : 'console.library.restarting',
          stopped: 'console.library.stopped',
          none: 'console.library.none',
        };
        let text = t(Object.hasOwn(known, state.state) ? known[state.state] : 'console.library.other', {
          state: state.state,
          seconds: Math.ceil((state.nextStartInMs ?? 0) / 1000),
        });
        if (state.lastFailure) {
          text += ` ${t('console.library.lastFailure', { faults: state.faults, failure: state.lastFailure })}`;
        }
        readerState.textContent = text;
      } catch {
        // Shown again with the next refresh.
      }
    }

    async function load(request) {
      try {
        const [reply] = await Promise.all([
          fetch('/console/origins', { cache: 'no-store', ...request }),
          loadActivity(),
          loadReaderState(),
        ]);
        // A decision that could not be saved says why: a Deny or a Forget holds until the
        // service stops, an Allow is not given.
        const answer = reply.headers.get('Content-Type') === 'application/json' ? await reply.json() : null;
        if (request) {
          warning.hidden = !(answer && answer.saved === false);
          warning.textContent = warning.hidden ? '' : notSaved(reply.ok, String(answer.message ?? ''));
        }
        if (!reply.ok) {
          if (answer && answer.saved === false) return load();
          throw new Error(`HTTP ${reply.status}`);
        }
        render(answer.origins);
      } catch (error) {
        empty.hidden = false;
        empty.textContent = t('console.sites.failed', { error: error.message });
      }
    }

    // The service's sentence ends with why the file could not be written, which stays as it is.
    function notSaved(held, message) {
      const reason = message.includes('saved: ') ? message.slice(message.indexOf('saved: ') + 'saved: '.length) : message;
      return t(held ? 'console.notSaved.held' : 'console.notSaved.refused', { reason });
    }

    function decide(origin, decision) {
      if (!listed.has(origin)) return Promise.resolve();
      const form = decision === 'allow-read'
        ? new URLSearchParams({ origin, decision: 'allow', scope: 'read' })
        : new URLSearchParams({ origin, decision });
      return load({ method: 'POST', body: form });
    }

    load();
    setInterval(load, REFRESH_MS);
  }

  const ready = document.readyState === 'loading'
    ? new Promise((resolve) => document.addEventListener('DOMContentLoaded', resolve))
    : Promise.resolve();
  Promise.all([window.VykConsoleTexts, loadGuard(), ready]).then(
    ([t, shared]) => init(shared, t),
    (error) =>
      window.VykConsoleTexts.then((t) => {
        document.getElementById('sites-empty').textContent = t('console.sites.failed', { error: error.message });
      }),
  );
})();
