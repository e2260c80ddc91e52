// Many tabs following card events leave the service free for the next tab's command: a browser
// keeps six HTTP/1.x connections to one host and port for all its tabs and sites, and a card event
// stream that held one (as a server-sent event stream does) would leave a further command
// waiting forever. In Chromium and in Firefox ESR, against the real vyk-server on the simulator:
// 8 tabs of one site watching (watchCards), the service's console in 2 more (one stream each:
// its card panel and its NDEF line share it), and a 9th tab of the site whose commands must be
// answered within a second. Each tab reports what it saw; the service's access log says how
// many streams were opened, and of which kind.
// Needs build/vyk-server and the simulator, /usr/bin/chromium and /usr/bin/firefox-esr.
// Run: cd tests/browser && npm ci && node --test many-tabs.test.mjs   (or scripts/ci-browser.sh)
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { chromium } from 'playwright-core';

import { ARTIFACTS, CHROMIUM, CHROMIUM_ARGS } from './chromium.mjs';
import { FIREFOX, launchFirefox } from './firefox.mjs';
import { startStaticServer } from './serve.mjs';
import { startService } from './vyk-service.mjs';

const WAIT_MS = 20000;
const WATCHING_TABS = 8;
const CONSOLE_TABS = 2;
const COMMAND_LIMIT_MS = 1000;
const TAG_UID = '04A1B2C3D4E5F6';
const CLASSIC_UID = 'DEADBEEF';
const SCENARIO = `reader open
card tag ntag213 uid=${TAG_UID}
card classic classic1k uid=${CLASSIC_UID}
field tag
`;

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits in node until `check` (run in the page) gives something truthy, and gives it: the same
// for Playwright's and Puppeteer's pages.
async function pageUntil(page, check, arg, what) {
  const giveUp = Date.now() + WAIT_MS;
  for (;;) {
    const value = await page.evaluate(check, arg);
    if (value) return value;
    if (Date.now() > giveUp) throw new Error(`timed out waiting for ${what}`);
    await pause(50);
  }
}

// Runs in a tab of the site: starts watchCards; what it sees goes to window.seen.
async function startWatching({ module, baseUrl }) {
  const { watchCards } = await import(module);
  window.seen = [];
  const watch = watchCards({ baseUrl });
  watch.addEventListener('connection', (e) => window.seen.push(`connection ${e.state}`));
  watch.addEventListener('card', (e) => window.seen.push(`card ${e.uid}`));
  watch.addEventListener('removed', () => window.seen.push('removed'));
}

// Runs in the 9th tab: GET_CARD_ID_EX `times` times, one after the other; each one's
// milliseconds (a call that gets no answer within the limit rejects, and says so).
async function timedCommands({ module, baseUrl, times, limit }) {
  const { createClient } = await import(module);
  const reader = createClient(baseUrl, { timeout: limit * 4 });
  const took = [];
  for (let i = 0; i < times; i += 1) {
    const started = performance.now();
    try {
      const reply = await reader.getCardId();
      took.push({ ms: performance.now() - started, uid: reply.uid });
    } catch (error) {
      took.push({ ms: performance.now() - started, error: `${error.name}: ${error.message}` });
    }
  }
  return took;
}

// The whole story in one browser: `openTab()` gives a new tab of it, `closeBrowser()` ends it
// (before the site stops: a server waits for the browser's open connections).
function manyTabsStory(name, { openTab, closeBrowser }) {
  let service;
  let site;
  let module;
  const tabs = [];
  const consoles = [];
  let ninth;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    service = await startService({ scenario: SCENARIO });
    site = await startStaticServer();
    module = `${site.url}/clients/js/vyk-client.js`;
  });

  after(async () => {
    await closeBrowser();
    await site?.close();
    if (service) {
      await service.stop();
      writeFileSync(join(ARTIFACTS, `many-tabs-${name}.log`), service.log);
    }
  });

  it(`${WATCHING_TABS} tabs of a site and ${CONSOLE_TABS} console tabs follow the card`, async () => {
    for (let i = 0; i < WATCHING_TABS; i += 1) {
      const tab = await openTab();
      // Any document of the site will do: the tab imports the client into it.
      await tab.goto(`${site.url}/clients/js/README.md`);
      await tab.evaluate(startWatching, { module, baseUrl: service.url });
      tabs.push(tab);
    }
    for (let i = 0; i < CONSOLE_TABS; i += 1) {
      const tab = await openTab();
      await tab.goto(`${service.url}console`);
      consoles.push(tab);
    }
    for (const tab of tabs) {
      await pageUntil(tab, (uid) => window.seen.includes(`card ${uid}`), TAG_UID, 'the card in a tab');
    }
    for (const tab of consoles) {
      await pageUntil(
        tab,
        () =>
          document.getElementById('card-live')?.dataset.state === 'live' &&
          document.getElementById('fact-ndef')?.dataset.state,
        undefined,
        'the console live',
      );
    }
    // A card swapped in the field reaches every tab.
    service.putCard('classic');
    for (const tab of tabs) {
      await pageUntil(tab, (uid) => window.seen.includes(`card ${uid}`), CLASSIC_UID, 'the new card in a tab');
    }
    for (const tab of consoles) {
      const shows = (uid) => document.getElementById('card-live').dataset.card === uid;
      await pageUntil(tab, shows, CLASSIC_UID, 'the new card on the console');
    }
    for (const tab of tabs) {
      assert.deepEqual(await tab.evaluate(() => window.seen), [
        'connection open',
        `card ${TAG_UID}`,
        `card ${CLASSIC_UID}`,
      ]);
    }
  });

  it('one WebSocket per tab: the console opens one stream, not two', async () => {
    await pause(300); // the service writes its access lines in batches
    const streams = service.stderr.split('\n').filter((line) => line.includes('"GET /events '));
    assert.equal(streams.length, WATCHING_TABS + CONSOLE_TABS, streams.join('\n'));
    for (const line of streams) assert.match(line, /"GET \/events HTTP\/1\.1" 101 /);
  });

  it(`a 9th tab's commands are answered within ${COMMAND_LIMIT_MS} ms`, async () => {
    ninth = await openTab();
    await ninth.goto(`${site.url}/clients/js/README.md`);
    const took = await ninth.evaluate(timedCommands, {
      module,
      baseUrl: service.url,
      times: 5,
      limit: COMMAND_LIMIT_MS,
    });
    const summary = took.map(({ ms, uid, error }) => `${ms.toFixed(1)} ms ${uid ?? error}`);
    const streams = WATCHING_TABS + CONSOLE_TABS;
    console.log(`# ${name}: the 9th tab's GET_CARD_ID_EX, ${streams} streams open: ${summary.join(', ')}`);
    for (const { ms, uid, error } of took) {
      assert.equal(error, undefined);
      assert.equal(uid, CLASSIC_UID);
      assert.ok(ms < COMMAND_LIMIT_MS, summary.join(', '));
    }
  });

  it('closing the tabs closes their streams: the service stops looking at the reader', async () => {
    for (const tab of [...tabs, ...consoles, ninth]) await tab.close();
    await pause(1500); // its last look at the reader may come after the last close
    const callsNow = service.libraryCalls().length;
    await pause(1000);
    assert.equal(service.libraryCalls().length, callsNow);
  });
}

describe('many tabs in Chromium', () => {
  let context;
  let profile;
  manyTabsStory('chromium', {
    openTab: async () => {
      if (!context) {
        profile = mkdtempSync(join(tmpdir(), 'vyk-chromium-'));
        context = await chromium.launchPersistentContext(profile, {
          executablePath: CHROMIUM,
          headless: true,
          args: CHROMIUM_ARGS,
          timeout: 30000,
        });
        context.setDefaultTimeout(WAIT_MS);
      }
      return context.newPage();
    },
    closeBrowser: async () => {
      await context?.close();
      if (profile) rmSync(profile, { recursive: true, force: true });
    },
  });
});

describe('many tabs in Firefox ESR', { skip: !existsSync(FIREFOX) && `no ${FIREFOX}` }, () => {
  let browser;
  manyTabsStory('firefox', {
    openTab: async () => {
      browser ??= await launchFirefox();
      const page = await browser.newPage();
      page.setDefaultTimeout(WAIT_MS);
      return page;
    },
    closeBrowser: async () => browser?.close(),
  });
});
