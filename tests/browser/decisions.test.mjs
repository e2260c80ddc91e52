// A decision reaches the open page at once, in headless Chromium and Firefox ESR: a page on a
// public HTTPS origin follows the card (watchCards) and its permission (reader.permission()); the
// person's Allow in the question window gives a `change` event and an open stream within half a
// second; the console shows the site's stream; Deny ends it (the card unknown, the watcher denied,
// scan() refused) and no card reaches the page after. In Chromium also: the service stopped and
// started again gives an unknown card, then the card again within 3 s of the restart. The page
// reports back through evaluate alone (Playwright for Chromium, Puppeteer over WebDriver BiDi for
// Firefox). Needs build/vyk-server and the simulator, /usr/bin/chromium, /usr/bin/firefox-esr and
// openssl.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';


import { ARTIFACTS, launchForPublicSite } from './chromium.mjs';
import { FIREFOX, launchFirefox } from './firefox.mjs';
import { until as untilEvery } from './pages.mjs';
import { selfSignedCertificate, startStaticServer } from './serve.mjs';
import { startService } from './vyk-service.mjs';

const WAIT_MS = 20000;
const SCENARIO =
  'reader open\ncard tag ntag213 uid=04A1B2C3D4E5F6\ncard card classic1k uid=B5614E90\nfield tag\n';
const ASK = { LISTEN_ADDRESS: '127.0.0.1', ASK_NEW_ORIGINS: 'yes' };

// Every 20 ms: these waits time what the page is told against limits of half a second.
const until = (what, check) => untilEvery(what, check, { timeoutMs: WAIT_MS, everyMs: 20 });

function decisionStory(name, launch, { restart }) {
  let site;
  let service;
  let siteOrigin;
  let browser;
  let newPage;
  let page;
  let consolePage;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    site = await startStaticServer({ tls: selfSignedCertificate() });
    siteOrigin = new URL(site.url).origin;
    service = await startService({ scenario: SCENARIO, entries: ASK });
    ({ browser, newPage } = await launch(siteOrigin));
    page = await newPage();
    await page.goto(`${site.url}/clients/js/README.md`);
    // The page: what its watcher and its permission tell, each with the time it came (the
    // machine's clock, which the test reads too).
    await page.evaluate(async ({ client, serviceUrl }) => {
      const vyk = await import(client);
      window.reader = vyk.createClient(serviceUrl);
      window.told = [];
      const note = (entry) => window.told.push({ ...entry, at: Date.now() });
      window.watch = window.reader.watchCards();
      window.watch.addEventListener('connection', (e) =>
        note({ what: 'connection', state: e.state, error: e.error?.name ?? null, reason: e.reason }),
      );
      window.watch.addEventListener('card', (e) => note({ what: 'card', uid: e.uid }));
      window.watch.addEventListener('unknown', (e) => note({ what: 'unknown', reason: e.reason }));
      window.permission = await window.reader.permission();
      window.permission.onchange = () =>
        note({ what: 'change', state: window.permission.state, scope: window.permission.scope });
      const button = document.createElement('button');
      button.id = 'ask';
      button.textContent = 'Use the card reader';
      button.onclick = () => {
        window.asked = window.reader.requestAccess().then(
          (granted) => ({ granted }),
          (error) => ({ error: error.name }),
        );
      };
      document.body.prepend(button);
    }, { client: `${site.url}/clients/js/vyk-client.js`, serviceUrl: service.url });
    consolePage = await newPage();
  });

  after(async () => {
    await browser?.close();
    await site?.close();
    if (service) {
      writeFileSync(join(ARTIFACTS, `decisions-${name}.log`), service.log);
      await service.stop();
    }
  });

  const told = () => page.evaluate(() => window.told);
  // What the page was told since `since` (ms), without the times.
  const toldSince = async (since) =>
    (await told()).filter((entry) => entry.at >= since).map(({ at, ...entry }) => entry);
  const rowOf = (state) => `li[data-origin="${siteOrigin}"][data-state="${state}"]`;

  it('Allow in the question window: a change event and the open stream within half a second', async (t) => {
    await until('refused', async () => (await told()).some((e) => e.state === 'refused'));
    assert.equal(await page.evaluate(() => window.permission.state), 'prompt');
    const opened = new Promise((resolve) => page.once('popup', resolve));
    await page.click('#ask');
    const popup = await opened;
    await popup.bringToFront();
    // The window takes a click only while it is in front and focused; a click it let go (the
    // focus elsewhere for a moment, on a busy machine) is made again.
    let clicked;
    await until('the decision', async () => {
      await until('armed buttons', () => popup.evaluate(() => document.getElementById('ask-allow').dataset.armed === 'true'));
      clicked = Date.now();
      await popup.click('#ask-allow');
      return /allowed at the console/.test(await service.stderrMatching(/allowed at the console/, 1000));
    });
    await until('the card', async () => (await told()).some((e) => e.what === 'card')).catch(async (error) => {
      error.message += `; the page was told ${JSON.stringify(await told())}`;
      throw error;
    });
    const after = (await told()).filter((e) => e.at >= clicked);
    const change = after.find((e) => e.what === 'change');
    const open = after.find((e) => e.state === 'open');
    assert.deepEqual([change.state, change.scope], ['granted', 'change']);
    assert.ok(change.at - clicked <= 500, `change ${change.at - clicked} ms after the click`);
    assert.ok(open.at - clicked <= 500, `open ${open.at - clicked} ms after the click`);
    t.diagnostic(`change ${change.at - clicked} ms, open ${open.at - clicked} ms after the click`);
    assert.equal(after.find((e) => e.what === 'card').uid, '04A1B2C3D4E5F6');
    assert.deepEqual(await page.evaluate(() => window.asked), { granted: { state: 'allowed', scope: 'change' } });
  });

  if (restart) {
    it('the service stopped and started again: the card unknown, then the card within 3 s', async (t) => {
      const origins = readFileSync(join(service.folder, 'origins.txt'), 'utf8');
      const port = service.port;
      const stopping = Date.now();
      writeFileSync(join(ARTIFACTS, `decisions-${name}-first.log`), service.stderr);
      await service.stop();
      await until('the card unknown', async () => (await told()).some((e) => e.at >= stopping && e.what === 'unknown'));
      // Down a while, as a service being updated is.
      await new Promise((resolve) => setTimeout(resolve, 1500));
      service = await startService({ scenario: SCENARIO, entries: ASK, port, origins });
      const started = Date.now();
      await until('the card again', async () => (await told()).some((e) => e.at >= started && e.what === 'card'));
      const back = (await told()).find((e) => e.at >= started && e.what === 'card');
      assert.ok(back.at - started <= 3000, `the card ${back.at - started} ms after the restart`);
      t.diagnostic(`the card ${back.at - started} ms after the restart`);
      const story = (await toldSince(stopping)).filter((e) => e.state !== 'retrying' && e.state !== 'down');
      assert.deepEqual(story.slice(0, 1), [{ what: 'unknown', reason: 'Server stopped' }]);
      assert.deepEqual(story.slice(-2), [
        { what: 'connection', state: 'open', error: null, reason: null },
        { what: 'card', uid: '04A1B2C3D4E5F6' },
      ]);
      const retrying = (await toldSince(stopping)).find((e) => e.state === 'retrying');
      assert.equal(retrying.reason, 'Server stopped');
    });
  }

  it('the console shows the site holds a WebSocket stream', async () => {
    await consolePage.goto(`${service.url}console`);
    const streams = `${rowOf('allowed')} .site-streams[data-websocket="1"][data-server-sent="0"]`;
    await until('the stream on the console', () => consolePage.evaluate((s) => document.querySelector(s) !== null, streams));
    const text = await consolePage.evaluate((s) => document.querySelector(s).textContent, streams);
    assert.equal(text, '1 open card event stream: 1 WebSocket.');
  });

  it('Deny on the console: the card unknown, the watcher denied, scan() refused, no card after', async (t) => {
    // The console's buttons take a click after a still second in front (console-guard.js).
    const deny = `${rowOf('allowed')} button[data-decision="deny"]`;
    await consolePage.bringToFront();
    await until('an armed Deny', () => consolePage.evaluate((s) => document.querySelector(s)?.dataset.armed === 'true', deny));
    const denying = Date.now();
    await consolePage.click(deny);
    await until('denied', async () => (await told()).some((e) => e.at >= denying && e.state === 'denied'));
    const denied = (await told()).find((e) => e.at >= denying && e.state === 'denied');
    assert.ok(denied.at - denying <= 1000, `denied ${denied.at - denying} ms after the click`);
    t.diagnostic(`denied ${denied.at - denying} ms after the click`);
    assert.deepEqual(await toldSince(denying), [
      { what: 'change', state: 'denied', scope: null },
      { what: 'unknown', reason: 'denied' },
      { what: 'connection', state: 'denied', error: 'VykOriginDeniedError', reason: 'denied' },
    ]);
    const scanned = await page.evaluate(() =>
      window.reader.ndef().scan().then(
        () => 'scanning',
        (error) => `${error.name} ${error.cause?.name}`,
      ),
    );
    assert.equal(scanned, 'NotAllowedError VykOriginDeniedError');
    service.putCard('card');
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.equal((await toldSince(denying)).filter((e) => e.what === 'card').length, 0);
    const log = await service.stderrMatching(/event stream closed: denied \(WebSocket, https:/);
    assert.match(log, new RegExp(`event stream closed: denied \\(WebSocket, ${siteOrigin}, open \\d+\\.\\d s\\)`));
    await consolePage.screenshot({ path: join(ARTIFACTS, `decisions-${name}-console.png`) });
  });
}

describe('decisions reach the page in Chromium', () => {
  decisionStory(
    'chromium',
    async (siteOrigin) => {
      const { browser, context } = await launchForPublicSite(siteOrigin, { timeoutMs: WAIT_MS });
      return { browser, newPage: () => context.newPage() };
    },
    { restart: true },
  );
});

describe('Deny reaches the page in Firefox ESR', { skip: !existsSync(FIREFOX) && `no ${FIREFOX}` }, () => {
  decisionStory(
    'firefox',
    async () => {
      const browser = await launchFirefox({
        'dom.disable_open_during_load': false,
        // Headless, the question window hides the page that opened it, whose timers Firefox
        // then holds to one a second; on a desktop that page stays in sight beside the small
        // window, its timers as usual.
        'dom.min_background_timeout_value': 4,
        'dom.min_background_timeout_value_without_budget_throttling': 4,
      });
      return {
        browser,
        newPage: async () => {
          const page = await browser.newPage();
          page.setDefaultTimeout(WAIT_MS);
          return page;
        },
      };
    },
    { restart: false },
  );
});
