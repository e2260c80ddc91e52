// watchCards() in headless Chromium against the real vyk-server: the `connection` states a page
// sees when its site is refused, when the service stops, and when it comes back with the reader
// port closed (reopenPort opens it again). The page's origin is the static server's.
// Run: cd tests/browser && npm ci && node --test card-watch.test.mjs   (or scripts/ci-browser.sh)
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
const CARD = 'card tag ntag213 uid=04A1B2C3D4E5F6\nfield tag\n';

describe('watchCards in Chromium', () => {
  let site;
  let profile;
  let context;
  let page;
  const services = [];
  const logs = [];

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    site = await startStaticServer();
    profile = mkdtempSync(join(tmpdir(), 'vyk-chromium-'));
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      timeout: 30000,
    });
    context.setDefaultTimeout(WAIT_MS);
    page = await context.newPage();
    // Any document of the site will do: the test imports the client into it.
    await page.goto(`${site.url}/clients/js/README.md`);
  });

  after(async () => {
    await context?.close();
    if (profile) rmSync(profile, { recursive: true, force: true });
    await site?.close();
    for (const service of services) {
      logs.push(`${service.url}\n${service.log}`);
      await service.stop();
    }
    writeFileSync(join(ARTIFACTS, 'service-card-watch.log'), logs.join('\n\n'));
  });

  async function start(options) {
    const service = await startService(options);
    services.push(service);
    return service;
  }

  // Starts watchCards in the page; its events go to window.seen as short texts.
  async function watch(baseUrl, options = {}) {
    await page.evaluate(
      async ({ module, baseUrl, options }) => {
        const { watchCards } = await import(module);
        window.seen = [];
        window.watch?.close();
        window.watch = watchCards({ baseUrl, ...options });
        const note = (text) => window.seen.push(text);
        window.watch.addEventListener('card', (e) => note(`card ${e.uid} ${e.cardTypeName}`));
        window.watch.addEventListener('removed', () => note('removed'));
        window.watch.addEventListener('status', (e) => note(`status ${e.name}`));
        window.watch.addEventListener('connection', (e) => {
          note(`connection ${e.state}`);
          window.lastError = e.error && { name: e.error.name, message: e.error.message, consoleUrl: e.error.consoleUrl };
        });
      },
      { module: `${site.url}/clients/js/vyk-client.js`, baseUrl, options },
    );
  }

  const seenUntil = async (text) => {
    await page.waitForFunction((want) => window.seen.includes(want), text);
    return page.evaluate(() => window.seen);
  };
  const seenCount = (text) => page.evaluate((want) => window.seen.filter((t) => t === want).length, text);

  it('a refused site: one `refused` event naming the console page, no new stream, no library call', async () => {
    const service = await start({
      scenario: `reader open\n${CARD}`,
      entries: { ALLOWED_ORIGINS: 'https://other.example' },
    });
    await watch(service.url);
    assert.deepEqual(await seenUntil('connection refused'), ['connection refused']);
    const error = await page.evaluate(() => window.lastError);
    assert.equal(error.name, 'VykOriginRefusedError');
    assert.equal(error.consoleUrl, `${service.url}console`);
    assert.match(error.message, /not allowed to use the card reader yet/);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.deepEqual(await page.evaluate(() => window.seen), ['connection refused']);
    // /access said so before any stream was opened (a refused one would leave error lines in the
    // browser's console), and is asked again instead of the stream while the site stands refused.
    assert.equal(service.accessLines('GET').filter((line) => line.includes('GET /events')).length, 0, service.stderr);
    assert.ok(service.accessLines('GET').some((line) => line.includes('GET /access')), service.stderr);
    assert.equal(service.accessLines('POST').filter((line) => !line.includes('POST /access')).length, 0, service.stderr);
    assert.deepEqual(service.libraryCalls(), []);
  });

  it('a stopped service: `down` while it is away; back with the port closed, reopenPort opens it', async () => {
    const first = await start({ scenario: `reader open\n${CARD}` });
    await watch(first.url, { reopenPort: true, retryMs: 200, maxRetryMs: 500 });
    assert.deepEqual(await seenUntil('card 04A1B2C3D4E5F6 NTAG213'), [
      'connection open',
      'card 04A1B2C3D4E5F6 NTAG213',
    ]);

    await first.stop();
    await seenUntil('connection down');
    // It keeps trying while the service is away.
    await page.waitForFunction(() => window.seen.filter((t) => t === 'connection down').length >= 2);

    // The service comes back at the same address; its reader port starts closed.
    const second = await start({ scenario: `reader closed\n${CARD}`, port: first.port });
    const seen = await page.waitForFunction(
      () => window.seen.filter((t) => t === 'card 04A1B2C3D4E5F6 NTAG213').length === 2 && window.seen,
    );
    const story = (await seen.jsonValue()).filter((text, i, all) => text !== all[i - 1]);
    assert.deepEqual(story, [
      'connection open',
      'card 04A1B2C3D4E5F6 NTAG213',
      'connection retrying',
      'connection down',
      'connection open',
      'status READER_PORT_NOT_OPENED',
      'card 04A1B2C3D4E5F6 NTAG213',
    ]);
    assert.equal(await seenCount('status READER_PORT_NOT_OPENED'), 1);
    assert.ok(second.libraryCalls().some((line) => / ReaderOpen -> 0$/.test(line)), second.libraryCalls().join('\n'));
  });
});
