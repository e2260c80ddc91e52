// The reader console speaks the browser's language as the ask window does: its headings,
// buttons, row states, the streams line and the reader library's line come from
// examples/web/i18n/<language>.json, English for a language without a catalogue. Needs
// build/vyk-server, the simulator and /usr/bin/chromium.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';

import { launchChromium } from './chromium.mjs';
import { REPO_ROOT } from './serve.mjs';
import { startService } from './vyk-service.mjs';

const WAIT_MS = 15000;
const WEB = `${REPO_ROOT}/examples/web`;
const catalogue = (language) => JSON.parse(readFileSync(`${WEB}/i18n/${language}.json`, 'utf8'));
const ASKING = 'https://shop-asks.example';
const LISTED = 'https://till.example';

describe('the reader console in the browser language', () => {
  let service;
  let browser;

  before(async () => {
    service = await startService({
      scenario: 'reader open\n',
      entries: { LISTEN_ADDRESS: '127.0.0.1', ASK_NEW_ORIGINS: 'yes', ALLOWED_ORIGINS: LISTED },
    });
    // A site that asked: a row with its decision buttons.
    const reply = await fetch(`${service.url}access`, {
      method: 'POST',
      headers: { Origin: ASKING, 'Content-Type': 'application/x-www-form-urlencoded' },
      body: 'scope=change',
    });
    assert.ok((await reply.json()).ask, 'the site asks');
    browser = await launchChromium([], { timeout: 30000 });
  });

  after(async () => {
    await browser?.close();
    await service?.stop();
  });

  const cases = [
    ['sv-SE', 'sv'],
    ['de-DE', 'de'],
    ['nl-NL', 'en'],
  ];
  for (const [locale, language] of cases) {
    it(`${locale}: ${language}`, async () => {
      const texts = catalogue(language);
      const context = await browser.newContext({ locale });
      context.setDefaultTimeout(WAIT_MS);
      try {
        const page = await context.newPage();
        await page.goto(`${service.url}console`);
        await page.waitForSelector('body[data-ready="true"]');
        await page.waitForSelector('#reader-state[data-state="running"]');
        await page.waitForSelector(`#sites-list li[data-origin="${LISTED}"] .site-streams`);
        await page.waitForSelector('#card-live[data-state="live"]');
        const shown = await page.evaluate(
          ([asking, listed]) => {
            const text = (selector) => document.querySelector(selector)?.textContent ?? null;
            const row = (origin) => `#sites-list li[data-origin="${origin}"]`;
            return {
              lang: document.documentElement.lang,
              heading: text('.brand h1'),
              openPort: text('button[data-command="openPort"]'),
              configuredTitle: document.querySelector('button[data-command="readConfiguredBlock"]').title,
              sitesTitle: text('#sites-title'),
              readerState: text('#reader-state'),
              asks: text(`${row(asking)} .pill`),
              buttons: [...document.querySelectorAll(`${row(asking)} button`)].map((b) => b.textContent),
              listed: text(`${row(listed)} .pill`),
              streams: text(`${row(listed)} .site-streams`),
              live: text('#card-live-text'),
              history: text('#history-empty'),
            };
          },
          [ASKING, LISTED],
        );
        assert.deepEqual(shown, {
          lang: language,
          heading: texts['console.heading'],
          openPort: texts['console.openPort'],
          configuredTitle: texts['console.readConfigured.title'],
          sitesTitle: texts['console.sites.title'],
          readerState: texts['console.library.running'],
          asks: texts['console.state.pending'],
          buttons: [texts['console.decide.allow'], texts['console.decide.allowRead'], texts['console.decide.deny']],
          listed: texts['console.state.listed'],
          streams: texts['console.streams.none'],
          live: texts['console.live.open'],
          history: texts['console.history.empty'],
        });
        if (language === 'en') assert.equal(shown.readerState, 'The reader library: running.');
        else assert.notEqual(shown.readerState, catalogue('en')['console.library.running'], 'translated');
      } finally {
        await context.close();
      }
    });
  }

  // Every key the page and its scripts name is in the English catalogue (a typo would show the
  // key), and the page's English for scripts opened as a file is the catalogue's.
  it('the console names only keys of the English catalogue', () => {
    const english = catalogue('en');
    const html = readFileSync(`${WEB}/index.html`, 'utf8');
    const scripts = ['console.js', 'console-ndef.js'].map((name) => readFileSync(`${WEB}/${name}`, 'utf8')).join('\n');
    const named = new Set([
      ...[...html.matchAll(/data-i18n(?:-[a-z-]+)?="([^"]+)"/g)].map((match) => match[1]),
      ...[...scripts.matchAll(/'(console\.[\w.]+)'/g)].map((match) => match[1]),
    ]);
    assert.ok(named.size > 100, `${named.size} keys found`);
    assert.deepEqual([...named].filter((key) => !Object.hasOwn(english, key)), []);
    const built = JSON.parse(html.match(/<script type="application\/json" id="vyk-english">([^<]*)<\/script>/)[1]);
    const fromScripts = [...scripts.matchAll(/'(console\.[\w.]+)'/g)].map((match) => match[1]);
    assert.deepEqual([...new Set(fromScripts)].filter((key) => !Object.hasOwn(built, key)), []);
    for (const [key, text] of Object.entries(built)) assert.equal(text, english[key], key);
  });
});
