// A page on a public site that the person has not allowed yet loads, follows the card events,
// starts an NDEF scan, sends a command and asks for the reader, in headless Chromium, without one
// error line in the browser's console: the client asks /access first instead of being refused.
// Needs build/vyk-server and the simulator, /usr/bin/chromium and openssl.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';


import { launchForPublicSite } from './chromium.mjs';
import { selfSignedCertificate, startStaticServer } from './serve.mjs';
import { startService } from './vyk-service.mjs';

describe('a page not allowed yet leaves the console clean', () => {
  let site;
  let service;
  let browser;
  let page;
  const red = [];

  before(async () => {
    site = await startStaticServer({ tls: selfSignedCertificate() });
    const siteOrigin = new URL(site.url).origin;
    service = await startService({
      scenario: 'reader open\ncard tag ntag213 uid=04A1B2C3D4E5F6\nfield tag\n',
      entries: { LISTEN_ADDRESS: '127.0.0.1', ASK_NEW_ORIGINS: 'yes' },
    });
    let context;
    ({ browser, context } = await launchForPublicSite(siteOrigin, { timeoutMs: 20000 }));
    // The test site has no icon; the browser's own 404 for it is not the client's.
    await context.route('**/favicon.ico', (route) => route.fulfill({ status: 204 }));
    page = await context.newPage();
    page.on('console', (message) => {
      if (message.type() === 'error') red.push(message.text());
    });
    page.on('pageerror', (error) => red.push(String(error)));
  });

  after(async () => {
    await browser?.close();
    await service?.stop();
    await site?.close();
  });

  it('loads, watches, scans, calls and asks without an error line', async () => {
    await page.goto(`${site.url}/clients/js/README.md`);
    const seen = await page.evaluate(
      async ({ client, serviceUrl }) => {
        const vyk = await import(client);
        const reader = vyk.createClient(serviceUrl, { locale: 'en' });
        const states = [];
        const watch = reader.watchCards({ accessPollMs: 300 });
        watch.addEventListener('connection', (event) => states.push(event.state));
        const ndef = reader.ndef({ accessPollMs: 300 });
        let scan = 'waiting';
        ndef.scan().then(
          () => (scan = 'open'),
          (error) => (scan = error.code),
        );
        const call = await reader.getCardId().then(
          () => 'resolved',
          (error) => error.code,
        );
        // A popup the test does not answer: the question is put, the page goes on waiting.
        reader.requestAccess({ open: () => ({ closed: false, close() {} }) }).catch(() => {});
        await new Promise((resolve) => setTimeout(resolve, 2500));
        watch.close();
        return { states, scan, call, standing: (await reader.accessState()).state };
      },
      { client: `${site.url}/clients/js/vyk-client.js`, serviceUrl: service.url },
    );
    assert.deepEqual(seen, { states: ['refused'], scan: 'waiting', call: 'not-allowed-yet', standing: 'pending' });
    assert.deepEqual(red, []);
  });
});
