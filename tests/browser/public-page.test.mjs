// The reader console as a page on the internet would use the service: served over HTTPS (a
// self-signed certificate made here) from an address Chromium is told to treat as public, so its
// "Local Network Access" rules apply to the calls to the service on 127.0.0.1.
// Needs build/vyk-server and the simulator, /usr/bin/chromium and /usr/bin/openssl.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { ARTIFACTS, launchChromium } from './chromium.mjs';
import { selfSignedCertificate, startStaticServer } from './serve.mjs';
import { startService } from './vyk-service.mjs';

const WAIT_MS = 20000;
const SCENARIO = 'reader open\ncard tag ntag213 uid=04A1B2C3D4E5F6\nfield tag\n';

describe('a page on a public HTTPS origin', () => {
  let site;
  let allowing;
  let refusing;
  let browser;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    site = await startStaticServer({ tls: selfSignedCertificate() });
    const origin = new URL(site.url).origin;
    allowing = await startService({
      scenario: SCENARIO,
      entries: { LISTEN_ADDRESS: '127.0.0.1', ALLOWED_ORIGINS: `${origin}, https://other.example` },
    });
    refusing = await startService({
      scenario: SCENARIO,
      entries: { LISTEN_ADDRESS: '127.0.0.1', ALLOWED_ORIGINS: 'https://other.example' },
    });
    const port = new URL(site.url).port;
    browser = await launchChromium([`--ip-address-space-overrides=127.0.0.1:${port}=public`], { timeout: 30000 });
  });

  after(async () => {
    await browser?.close();
    await site?.close();
    for (const [name, running] of [['public-allowing', allowing], ['public-refusing', refusing]]) {
      if (!running) continue;
      await running.stop();
      writeFileSync(join(ARTIFACTS, `${name}.log`), running.log);
    }
  });

  // A fresh context (its own permissions), the console page pointed at `service`, one click on
  // "get card id": what the reply panel shows, and what the page could tell about the permission.
  async function getCardIdFrom(service, { grant }) {
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    context.setDefaultTimeout(WAIT_MS);
    const origin = new URL(site.url).origin;
    if (grant) await context.grantPermissions(['local-network-access'], { origin });
    try {
      const page = await context.newPage();
      await page.goto(`${site.url}/examples/web/?service=${encodeURIComponent(service.url)}`);
      await page.waitForSelector('body[data-ready="true"]');
      await page.click('button[data-command="getCardId"]');
      await page.waitForFunction(() => document.querySelectorAll('#history > li').length > 0);
      // The card panel's watcher, over the WebSocket, tells the same failures apart.
      await page.waitForSelector('#card-live:not([data-state="connecting"])');
      const shown = await page.evaluate(() => ({
        live: document.getElementById('card-live').dataset.state,
        name: document.getElementById('reply').dataset.statusName,
        status: document.getElementById('reply-status').textContent,
        data: document.getElementById('reply-data').textContent,
      }));
      shown.permission = await page.evaluate(async () => {
        try {
          return (await navigator.permissions.query({ name: 'local-network-access' })).state;
        } catch (error) {
          return `query failed: ${error.message}`;
        }
      });
      await page.screenshot({ path: join(ARTIFACTS, `public-${grant ? 'granted' : 'not-granted'}-${service.port}.png`) });
      return shown;
    } finally {
      await context.close();
    }
  }

  it('works end to end once the permission is granted and the origin is allowed', async () => {
    const shown = await getCardIdFrom(allowing, { grant: true });
    assert.equal(shown.permission, 'granted');
    assert.equal(shown.name, 'ZQ_OK', shown.status);
    assert.equal(shown.data, '04 A1 B2 C3 D4 E5 F6');
    assert.equal(shown.live, 'live');
    const log = await allowing.stderrMatching(/"POST \/ HTTP\/1\.1" 200/);
    assert.match(log, /"POST \/ HTTP\/1\.1" 200/);
    assert.ok(allowing.libraryCalls().some((line) => line.includes('GetCardIdEx')));
  });

  it('reports the browser block while the permission is not granted', async () => {
    // The last page's card stream ends with its context; the service stops looking at the reader
    // at its next look, so the count is taken once it has stopped growing.
    let callsBefore = allowing.libraryCalls().length;
    for (let round = 0; round < 20; round += 1) {
      await new Promise((resolve) => setTimeout(resolve, 600));
      const calls = allowing.libraryCalls().length;
      if (calls === callsBefore) break;
      callsBefore = calls;
    }
    const shown = await getCardIdFrom(allowing, { grant: false });
    assert.notEqual(shown.permission, 'granted');
    assert.equal(shown.name, 'BLOCKED BY BROWSER', shown.status);
    assert.equal(shown.live, 'blocked');
    assert.match(shown.status, /local network access/i);
    assert.equal(allowing.libraryCalls().length, callsBefore);
  });

  // /access, which any site may read, tells the client first: the command is never sent (its
  // 403 would leave error lines in the browser's console).
  it('reports the refusal of an origin not in ALLOWED_ORIGINS; the library is never called', async () => {
    const shown = await getCardIdFrom(refusing, { grant: true });
    assert.equal(shown.name, 'ORIGIN REFUSED', shown.status);
    assert.equal(shown.live, 'refused');
    assert.match(shown.status, /ALLOWED_ORIGINS/);
    const log = await refusing.stderrMatching(/"GET \/access HTTP\/1\.1" 200/);
    assert.doesNotMatch(log, /"POST \/ HTTP\/1\.1"/);
    assert.deepEqual(refusing.libraryCalls(), []);
  });
});
