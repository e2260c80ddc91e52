// The console page in Chromium after local programs sent origins that are none (a zone with a
// quote, control bytes, quotes and backslashes): the list still loads and shows only the real
// site that asked, whose Deny works. A list that names such an origin anyway (answered here by
// the test in the service's place) gets its Deny refused by the service, and the file and the
// next start stay whole.
// Needs build/vyk-server and the simulator, and /usr/bin/chromium.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { ARTIFACTS, launchChromium } from './chromium.mjs';
import { decideWith } from './pages.mjs';
import { startService } from './vyk-service.mjs';

const WAIT_MS = 20000;

const HOSTILE = ['http://[::1%"]', 'https://a"b.example', 'https://a\\b.example', 'https://a.example\x1b[8m'];

// One request as a local program sends it, bytes as they are; resolves to the status line.
function rawRequest(port, text) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.end(Buffer.from(text, 'latin1')));
    let received = '';
    socket.setEncoding('latin1');
    socket.on('data', (chunk) => (received += chunk));
    socket.on('end', () => resolve(received.split('\r\n')[0]));
    socket.on('error', reject);
  });
}

// `text` inside a CSS string: quotes, backslashes and control bytes escaped.
function cssString(text) {
  return text.replace(/["\\]|[\x00-\x1f\x7f]/g, (c) =>
    c === '"' || c === '\\' ? `\\${c}` : `\\${c.charCodeAt(0).toString(16)} `,
  );
}

function cardIdFrom(port, origin) {
  const body = 'vYkFunct=GET_CARD_ID_EX';
  return rawRequest(
    port,
    `POST / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nOrigin: ${origin}\r\n` +
      `Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ${body.length}\r\n\r\n${body}`,
  );
}

describe('the console page after hostile origins, in Chromium', () => {
  let service;
  let browser;
  let page;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    service = await startService({
      scenario: 'reader open\n',
      entries: { LISTEN_ADDRESS: '127.0.0.1', ASK_NEW_ORIGINS: 'yes' },
    });
    for (const origin of HOSTILE) {
      assert.match(await cardIdFrom(service.port, origin), / (400|403) /, origin);
    }
    assert.match(await cardIdFrom(service.port, 'https://shop.example'), / 403 /);
    browser = await launchChromium();
    page = await browser.newPage();
    page.setDefaultTimeout(WAIT_MS);
  });

  after(async () => {
    await browser?.close();
    if (service) {
      writeFileSync(join(ARTIFACTS, 'console-hostile.log'), service.log);
      await service.stop();
    }
  });

  it('loads the list, which names only the real site, and denies it', async () => {
    await page.goto(`${service.url}console`);
    await page.waitForSelector('#sites[data-loaded="true"]');
    const listed = await page.$$eval('#sites-list li', (items) => items.map((item) => [item.dataset.origin, item.dataset.state]));
    assert.deepEqual(listed, [['https://shop.example', 'pending']]);
    await decideWith(page, 'li[data-origin="https://shop.example"] button[data-decision="deny"]');
    await page.waitForSelector('li[data-origin="https://shop.example"][data-state="denied"]');
    const file = readFileSync(join(service.folder, 'origins.txt'), 'utf8');
    assert.deepEqual(file.split('\n').filter((line) => line && !line.startsWith('#')), ['deny https://shop.example']);
    assert.doesNotMatch(service.stderr, /\x1b/);
  });

  it("refuses a Deny of an origin that is none, even when a list named it", async () => {
    const fake = JSON.stringify({ origins: HOSTILE.map((origin) => ({ origin, state: 'pending' })) });
    // Only the page's GET of the list is answered in the service's place; its decisions go through.
    await page.route('**/console/origins', (route) =>
      route.request().method() === 'GET'
        ? route.fulfill({ status: 200, contentType: 'application/json', body: fake })
        : route.continue(),
    );
    await page.reload();
    await page.waitForSelector(`#sites-list li[data-state="pending"]`);
    const before = readFileSync(join(service.folder, 'origins.txt'), 'utf8');
    for (const origin of HOSTILE) {
      // The row of that origin, found again at the click: the page redraws the list every 2 s.
      const deny = page.locator(`#sites-list li[data-origin="${cssString(origin)}"] button[data-decision="deny"]`);
      await page.locator(`#sites-list li[data-origin="${cssString(origin)}"] button[data-decision="deny"][data-armed="true"]`).waitFor();
      const [reply] = await Promise.all([
        page.waitForResponse((response) => response.request().method() === 'POST'),
        deny.click(),
      ]);
      assert.equal(reply.status(), 400, origin);
      assert.equal(reply.request().postData(), new URLSearchParams({ origin, decision: 'deny' }).toString());
    }
    await page.unroute('**/console/origins');
    assert.equal(readFileSync(join(service.folder, 'origins.txt'), 'utf8'), before);
    const again = await startService({
      scenario: 'reader open\n',
      entries: { ASK_NEW_ORIGINS: 'yes', ORIGINS_FILE: join(service.folder, 'origins.txt') },
    });
    try {
      const list = await (await fetch(`${again.url}console/origins`)).json();
      assert.deepEqual(list.origins, [{ origin: 'https://shop.example', site: 'shop.example', state: 'denied' }]);
    } finally {
      await again.stop();
    }
  });
});
