// The reader console in headless Chromium against the real vyk-server on the simulator: the
// page comes from one localhost port and calls the service on another, as a web page would.
// Needs build/vyk-server and the simulator (./test.sh) and /usr/bin/chromium.
// Run: cd tests/browser && npm ci && node --test        (or scripts/ci-browser.sh)
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import net from 'node:net';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pathToFileURL } from 'node:url';

import { chromium } from 'playwright-core';

import { ARTIFACTS, CHROMIUM, CHROMIUM_ARGS } from './chromium.mjs';
import { REPO_ROOT, startStaticServer } from './serve.mjs';
import { startService } from './vyk-service.mjs';

const WAIT_MS = 15000;

const CLASSIC_UID = 'DEADBEEF';
const TAG_UID = '04A1B2C3D4E5F6';
const SCENARIO = `reader closed
card classic classic1k uid=${CLASSIC_UID}
card tag ntag213 uid=${TAG_UID}
field classic
`;

// A port nothing listens on (probed, then closed again).
function closedPort() {
  return new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// "0011AB" -> "00 11 AB", as the page shows hex data.
const spaced = (hex) => hex.match(/../g).join(' ').toUpperCase();

describe('reader console in Chromium', () => {
  let service;
  let rawService;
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
      colorScheme: 'light',
      timeout: 30000,
    });
    context.setDefaultTimeout(WAIT_MS);
    page = await context.newPage();
    page.on('pageerror', (error) => pageErrors.push(error.message));
    await openConsole(page, `${site.url}/examples/web/`, service.url);
  });

  after(async () => {
    await context?.close();
    if (profile) rmSync(profile, { recursive: true, force: true });
    await site?.close();
    for (const [name, running] of [['service-json', service], ['service-raw', rawService]]) {
      if (!running) continue;
      await running.stop();
      writeFileSync(join(ARTIFACTS, `${name}.log`), running.log);
    }
  });

  async function openConsole(target, pageUrl, serviceUrl) {
    await target.goto(`${pageUrl}?service=${encodeURIComponent(serviceUrl)}`);
    await target.waitForSelector('body[data-ready="true"]');
  }

  // Clicks a command button and returns what the reply panel then shows.
  async function send(method, target = page) {
    const before = await target.locator('#history > li').count();
    await target.click(`button[data-command="${method}"]`);
    await target.waitForFunction(
      (count) => document.querySelectorAll('#history > li').length > count,
      before,
    );
    return target.evaluate(() => {
      const text = (id) => document.getElementById(id).textContent;
      const reply = document.getElementById('reply');
      return {
        tone: reply.dataset.state,
        name: reply.dataset.statusName,
        command: text('reply-command'),
        status: text('reply-status'),
        data: text('reply-data'),
        raw: text('reply-raw'),
        pill: document.getElementById('reply-pill').className,
      };
    });
  }

  async function fill(fields, target = page) {
    for (const [id, value] of Object.entries(fields)) {
      const element = target.locator(`#${id}`);
      if ((await element.evaluate((e) => e.tagName)) === 'SELECT') await element.selectOption(String(value));
      else await element.fill(String(value));
    }
  }

  it('loads the ES module client over HTTP', async () => {
    assert.match(await page.textContent('#client-kind'), /ES module/);
  });

  it('opens the reader and reads the Classic card in the field', async () => {
    assert.deepEqual(await send('getCardId'), {
      tone: 'bad',
      name: 'READER_PORT_NOT_OPENED',
      command: 'GET_CARD_ID_EX',
      status: '85 · READER_PORT_NOT_OPENED',
      data: '(none)',
      raw: '{"zqStatus":"85","zqMsg":"READER_PORT_NOT_OPENED","zqCommand":"GET_CARD_ID_EX","data":""}',
      pill: 'pill bad',
    });
    const opened = await send('openPort');
    assert.equal(opened.name, 'ZQ_OK');
    assert.equal(opened.tone, 'ok');
    assert.equal(opened.pill, 'pill ok');

    assert.equal((await send('getCardId')).data, spaced(CLASSIC_UID));
    assert.equal(await page.textContent('#fact-uid'), spaced(CLASSIC_UID));
    assert.equal((await send('getLastCardId')).data, spaced(CLASSIC_UID));
    assert.equal((await send('getCardType')).data, '32 · MIFARE Classic 1K');
  });

  it('writes Classic blocks and reads them back, URL-encoded and multipart', async () => {
    const cases = [
      { encoding: 'urlencoded', address: 4, data: '0102030405060708090A0B0C0D0E0F10' },
      { encoding: 'multipart', address: 5, data: 'A0A1A2A3A4A5A6A7A8A9AAABACADAEAF' },
    ];
    for (const { encoding, address, data } of cases) {
      await fill({ encoding, 'mem-address': address, 'mem-auth': 96, 'mem-key': 'FF FF FF FF FF FF' });
      await fill({ 'mem-data': spaced(data) });
      const written = await send('blockWrite');
      assert.equal(written.name, 'ZQ_OK', `${encoding} write`);
      await fill({ 'mem-data': '' });
      const read = await send('blockRead');
      assert.equal(read.name, 'ZQ_OK', `${encoding} read`);
      assert.equal(read.data, spaced(data), `${encoding} read back`);
    }
    // GET_BLOCK_READ reads BLOCK_ADDRESS 4 with the factory key.
    assert.equal((await send('readConfiguredBlock')).data, spaced(cases[0].data));

    await fill({ encoding: 'urlencoded', 'mem-address': 4, 'mem-key': 'A0 A1 A2 A3 A4 A5' });
    const wrongKey = await send('blockRead');
    assert.equal(wrongKey.name, 'AUTH_ERROR');
    assert.equal(wrongKey.tone, 'bad');
  });

  it('protects a tag so that the old key no longer writes', async () => {
    service.putCard('tag');
    assert.equal((await send('getCardId')).data, spaced(TAG_UID));
    assert.equal((await send('getCardType')).data, '8 · NTAG213');

    // Factory password FF FF FF FF and PACK 00 00 -> 12 34 56 78 / AA BB.
    await fill({ 'tag-password': 'FF FF FF FF', 'tag-pack': '00 00', 'tag-new-password': '12 34 56 78', 'tag-new-pack': 'AA BB' });
    assert.equal((await send('cardKeyWrite')).name, 'ZQ_OK');
    await fill({ 'tag-password': '12 34 56 78', 'tag-pack': 'AA BB', 'tag-protection': 1, 'tag-first-page': 4 });
    assert.equal((await send('writeCardAccess')).name, 'ZQ_OK');

    await fill({ 'mem-address': 4, 'mem-key': 'FF FF FF FF 00 00', 'mem-data': 'CA FE BA BE' });
    const oldKey = await send('blockWrite');
    assert.equal(oldKey.name, 'AUTH_ERROR');
    assert.equal(oldKey.tone, 'bad');

    await fill({ 'mem-key': '12 34 56 78 AA BB' });
    assert.equal((await send('blockWrite')).name, 'ZQ_OK');
    // Writing only is guarded: any key reads, four pages from the address.
    await fill({ 'mem-key': 'FF FF FF FF 00 00' });
    const read = await send('blockRead');
    assert.equal(read.name, 'ZQ_OK');
    assert.match(read.data, /^CA FE BA BE /);
  });

  it('passes the CORS preflight of a request with a custom header', async () => {
    assert.equal(service.accessLines('OPTIONS').length, 0, 'form requests are simple: no preflight');
    await fill({ encoding: 'preflight' });
    const reply = await send('getCardId');
    assert.equal(reply.name, 'ZQ_OK');
    assert.equal(reply.data, spaced(TAG_UID));
    await service.stderrMatching(/"OPTIONS [^\n]*\n/);
    const preflights = service.accessLines('OPTIONS');
    assert.equal(preflights.length, 1);
    assert.match(preflights[0], /"OPTIONS \/ HTTP\/1\.1" 204/);

    // A JSON body is preflighted too; the preflight passes, then the service drops the POST
    // (it answers forms only), which the client reports as no reply.
    const dropped = await page.evaluate(async (url) => {
      try {
        await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
        return 'answered';
      } catch (error) {
        return error.name;
      }
    }, service.url);
    assert.equal(dropped, 'TypeError');
    const droppedLine = /dropped request: no command: the body is not a form/;
    assert.match(await service.stderrMatching(droppedLine), droppedLine);
    await fill({ encoding: 'urlencoded' });
  });

  it('tells a dropped request, a failed command and a bad parameter apart', async () => {
    const errors = await page.evaluate(async (url) => {
      const client = window.vyk.createClient(url);
      const names = {};
      for (const [what, call] of [
        ['unknown command', () => client.call('NO_SUCH_COMMAND')],
        ['missing parameter', () => client.call('READER_UI_SIGNAL', { iLightMode: '1' })],
        ['short key', () => client.blockRead({ address: 4, key: 'FFFF' })],
      ]) {
        try {
          await call();
          names[what] = 'resolved';
        } catch (error) {
          names[what] = error.name;
        }
      }
      return names;
    }, service.url);
    assert.deepEqual(errors, {
      'unknown command': 'VykParameterError', // refused before sending: the service would drop it
      'missing parameter': 'VykCommandFailedError',
      'short key': 'VykParameterError',
    });
    assert.match(service.stdout, /'iSoundMode'/);

    await fill({ 'mem-key': 'FF FF' });
    const notSent = await send('blockRead');
    assert.equal(notSent.name, 'NOT SENT');
    assert.equal(notSent.tone, 'fail');
    await fill({ 'mem-key': 'FF FF FF FF FF FF' });

    await fill({ 'service-url': `127.0.0.1:${await closedPort()}` });
    const noReply = await send('getCardType');
    assert.equal(noReply.name, 'NO REPLY');
    assert.equal(noReply.tone, 'fail');
    assert.match(noReply.status, /not running at that address, or it dropped the request/);
    await fill({ 'service-url': service.url });
  });

  it('saves screenshots of the console, wide and narrow', async () => {
    await fill({ 'mem-address': 4, 'mem-key': '12 34 56 78 AA BB', 'mem-data': 'CA FE BA BE' });
    assert.equal((await send('blockRead')).name, 'ZQ_OK');
    await page.screenshot({ path: join(ARTIFACTS, 'console.png'), fullPage: true });
    await page.setViewportSize({ width: 390, height: 844 });
    // The window as a phone shows it: the last reply stays in view at the bottom.
    await page.screenshot({ path: join(ARTIFACTS, 'console-narrow.png') });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the narrow page scrolls sideways by ${overflow} px`);
    await page.setViewportSize({ width: 1280, height: 900 });
  });

  it('reads RAW replies', async () => {
    rawService = await startService({ scenario: SCENARIO, responseType: 'RAW' });
    const rawPage = await context.newPage();
    await openConsole(rawPage, `${site.url}/examples/web/`, rawService.url);
    assert.equal((await send('openPort', rawPage)).name, 'ZQ_OK');
    const reply = await send('getCardId', rawPage);
    assert.equal(reply.data, spaced(CLASSIC_UID));
    assert.equal(reply.raw, `ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=GET_CARD_ID_EX,DATA=${CLASSIC_UID}`);
    await rawPage.close();
  });

  it('works opened as a file, through the classic build', async () => {
    const filePage = await context.newPage();
    const fileUrl = pathToFileURL(join(REPO_ROOT, 'examples', 'web', 'index.html')).href;
    await openConsole(filePage, fileUrl, service.url);
    assert.match(await filePage.textContent('#client-kind'), /classic build/);
    const reply = await send('getCardId', filePage);
    assert.equal(reply.name, 'ZQ_OK');
    assert.equal(reply.data, spaced(TAG_UID));
    await filePage.close();
  });

  it('raised no script errors', () => {
    assert.deepEqual(pageErrors, []);
  });
});
