// The reader console's "Card in the field" panel following the field live through the service's
// card events (GET /events: the client's WebSocket), in headless Chromium against the real vyk-server on
// the simulator: cards swapped as scripts/sim-card.sh does, no button pressed.
// Run: cd tests/browser && npm ci && node --test card-events.test.mjs   (or scripts/ci-browser.sh)
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { chromium } from 'playwright-core';

import { ARTIFACTS, CHROMIUM, CHROMIUM_ARGS } from './chromium.mjs';
import { startStaticServer } from './serve.mjs';
import { startService } from './vyk-service.mjs';

const WAIT_MS = 15000;
const CLASSIC_UID = 'DEADBEEF';
const TAG_UID = '04A1B2C3D4E5F6';
const SCENARIO = `reader open
card classic classic1k uid=${CLASSIC_UID}
card tag ntag213 uid=${TAG_UID}
field classic
`;
const spaced = (hex) => hex.match(/../g).join(' ');

describe('live card panel in Chromium', () => {
  let service;
  let site;
  let profile;
  let context;
  let page;
  const pageErrors = [];

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    service = await startService({ scenario: SCENARIO });
    site = await startStaticServer();
    profile = mkdtempSync(join(tmpdir(), 'vyk-chromium-'));
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: { width: 1280, height: 900 },
      timeout: 30000,
    });
    context.setDefaultTimeout(WAIT_MS);
    page = await context.newPage();
    page.on('pageerror', (error) => pageErrors.push(error.message));
    await page.goto(`${site.url}/examples/web/?service=${encodeURIComponent(service.url)}`);
    await page.waitForSelector('body[data-ready="true"]');
  });

  after(async () => {
    await context?.close();
    if (profile) rmSync(profile, { recursive: true, force: true });
    await site?.close();
    if (service) {
      await service.stop();
      writeFileSync(join(ARTIFACTS, 'service-events.log'), service.log);
    }
  });

  // What the panel shows once it shows `uid`.
  async function panelOnce(uid) {
    await page.waitForFunction((want) => document.getElementById('fact-uid').textContent === want, uid);
    return page.evaluate(() => ({
      state: document.getElementById('card-live').dataset.state,
      uid: document.getElementById('fact-uid').textContent,
      type: document.getElementById('fact-type').textContent,
    }));
  }

  it('shows the card in the field as soon as the page is open', async () => {
    assert.deepEqual(await panelOnce(spaced(CLASSIC_UID)), {
      state: 'live',
      uid: spaced(CLASSIC_UID),
      type: '32 · MIFARE Classic 1K',
    });
  });

  it('follows cards swapped in the field, without a button', async () => {
    const cases = [
      { card: 'tag', uid: spaced(TAG_UID), type: '8 · NTAG213' },
      { card: 'none', uid: 'no card', type: '—' },
      { card: 'classic', uid: spaced(CLASSIC_UID), type: '32 · MIFARE Classic 1K' },
    ];
    for (const { card, uid, type } of cases) {
      service.putCard(card);
      assert.deepEqual(await panelOnce(uid), { state: 'live', uid, type }, card);
    }
    await page.screenshot({ path: join(ARTIFACTS, 'console-live-card.png') });
    // Nothing was sent by the page itself: the history is empty.
    assert.equal(await page.locator('#history > li').count(), 0);
  });

  it('a plain EventSource beside the panel gets the same events, through a keep-alive comment', async () => {
    // After 15 s of silence the service sends the server-sent event stream a comment.
    await page.evaluate((url) => {
      window.plainSource = { seen: [], errors: 0 };
      const source = new EventSource(url);
      source.addEventListener('card', (event) => window.plainSource.seen.push(JSON.parse(event.data).uid));
      source.addEventListener('error', () => (window.plainSource.errors += 1));
      window.plainSource.close = () => source.close();
    }, new URL('/events', service.url).href);
    await page.waitForFunction((uid) => window.plainSource.seen.includes(uid), CLASSIC_UID);
    await new Promise((resolve) => setTimeout(resolve, 16000)); // one comment
    service.putCard('tag');
    assert.equal((await panelOnce(spaced(TAG_UID))).state, 'live');
    await page.waitForFunction((uid) => window.plainSource.seen.includes(uid), TAG_UID);
    assert.deepEqual(
      await page.evaluate(() => {
        window.plainSource.close();
        return { seen: window.plainSource.seen, errors: window.plainSource.errors };
      }),
      { seen: [CLASSIC_UID, TAG_UID], errors: 0 },
    );
    service.putCard('classic');
    await panelOnce(spaced(CLASSIC_UID));
  });

  it('shows a closed reader port, and the card again once it is reopened', async () => {
    const post = (command) =>
      fetch(service.url, { method: 'POST', body: new URLSearchParams({ vYkFunct: command }) });
    await post('CLOSE_PORT');
    assert.equal((await panelOnce('READER_PORT_NOT_OPENED')).state, 'live');
    await post('OPEN_PORT');
    assert.equal((await panelOnce(spaced(CLASSIC_UID))).state, 'live');
  });

  it('says when the service refuses the site, and where the person allows it', async () => {
    const listing = await startService({
      scenario: SCENARIO,
      entries: { ALLOWED_ORIGINS: 'https://another.example' },
    });
    const refusedPage = await context.newPage();
    refusedPage.on('pageerror', (error) => pageErrors.push(error.message));
    try {
      await refusedPage.goto(`${site.url}/examples/web/?service=${encodeURIComponent(listing.url)}`);
      await refusedPage.waitForSelector('#card-live[data-state="refused"]');
      assert.equal(await refusedPage.locator('#card-live-pill').textContent(), 'REFUSED');
      assert.match(
        await refusedPage.locator('#card-live-text').textContent(),
        new RegExp(`allow this site at ${new URL('/console', listing.url).href.replace(/[.]/g, '[.]')},`),
      );
    } finally {
      await refusedPage.close();
      await listing.stop();
    }
  });

  it('says so when the service goes away', async () => {
    await service.stop();
    await page.waitForSelector('#card-live[data-state="offline"]');
    service = null;
  });

  it('raised no script errors', () => {
    assert.deepEqual(pageErrors, []);
  });
});
