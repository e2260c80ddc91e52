// The reader console's NDEF line: when a card arrives, its NDEF records show under "Card in the
// field". A file of its own beside console.js: it follows the card events itself (watchCards,
// which shares the page's one stream with the console's card panel: the same client module,
// the same service), reads the message with NDEF_READ and decodes it with the client's
// parseNdefMessage.
// A classic script for the same reason as console.js (pages opened as files).
(function () {
  'use strict';

  const MODULE_URL = '../../clients/js/vyk-client.js';
  const scriptUrl = document.currentScript.src;

  // The console sets the service address and loads the page's texts (i18n.js) before it marks
  // the page ready.
  function consoleReady() {
    return new Promise((resolve) => {
      if (document.body.dataset.ready === 'true') return resolve();
      const observer = new MutationObserver(() => {
        if (document.body.dataset.ready !== 'true') return;
        observer.disconnect();
        resolve();
      });
      observer.observe(document.body, { attributes: true, attributeFilter: ['data-ready'] });
    });
  }

  // The ES module where it loads; else the classic build's global, which console.js loads.
  import(new URL(MODULE_URL, scriptUrl).href)
    .catch(() => null)
    .then((module) => consoleReady().then(() => module ?? window.Vyk))
    .then((vyk) => vyk && window.VykConsoleTexts.then((t) => start(vyk, t)));

  // A record as one line: its type and, for the kinds people read, its text.
  function describe(record, t) {
    const size = record.data === null ? '' : ` · ${t('console.ndef.bytes', { count: record.data.byteLength })}`;
    const text = () => new TextDecoder(record.encoding ?? 'utf-8').decode(record.data);
    switch (record.recordType) {
      case 'url':
      case 'absolute-url':
        return `${record.recordType} ${text()}`;
      case 'text':
        return `text (${record.lang}) ${text()}`;
      case 'mime':
        return `mime ${record.mediaType}${size}`;
      default:
        return `${record.recordType}${size}`;
    }
  }

  function start(vyk, t) {
    const urlInput = document.getElementById('service-url');
    const facts = document.querySelector('#panel-card .facts');
    if (!urlInput || !facts) return;
    const row = document.createElement('div');
    const term = document.createElement('dt');
    term.textContent = 'NDEF';
    const value = document.createElement('dd');
    value.id = 'fact-ndef';
    value.className = 'mono';
    value.textContent = '—';
    row.append(term, value);
    facts.append(row);

    let watch = null;
    let arrival = 0; // a reply for a card that has left since is not shown

    function show(lines, state) {
      value.dataset.state = state;
      value.replaceChildren(
        ...lines.map((line) => {
          const item = document.createElement('div');
          item.textContent = line;
          return item;
        }),
      );
    }

    async function readTag(client, mine) {
      show([t('console.ndef.reading')], 'reading');
      let lines;
      let state = 'read';
      try {
        const reply = await client.call('NDEF_READ', {});
        if (reply.name === 'UNSUPPORTED_CARD_TYPE') {
          lines = [t('console.ndef.notFormatted')];
          state = 'none';
        } else if (!reply.ok) {
          lines = [reply.name];
          state = 'failed';
        } else {
          const { records } = vyk.parseNdefMessage(vyk.hexToBytes(reply.data ?? ''));
          lines = records.length === 0 ? [t('console.ndef.empty')] : records.map((record) => describe(record, t));
        }
      } catch (error) {
        lines = [`${error.name}: ${error.message}`];
        state = 'failed';
      }
      if (mine === arrival) show(lines, state);
    }

    function connect() {
      watch?.close();
      arrival += 1;
      show(['—'], 'idle');
      const client = vyk.createClient(urlInput.value.trim());
      watch = vyk.watchCards({ baseUrl: urlInput.value.trim() });
      watch.addEventListener('card', () => readTag(client, (arrival += 1)));
      for (const kind of ['removed', 'status']) {
        watch.addEventListener(kind, () => {
          arrival += 1;
          show(['—'], 'idle');
        });
      }
    }

    urlInput.addEventListener('change', connect);
    connect();
  }
})();
