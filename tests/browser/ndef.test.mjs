// reader.ndef() in headless Chromium against the real vyk-server on the simulator, used the way
// Web NFC code uses `new NDEFReader()`: scan and its `reading` events, write to the tag in the
// field and to the next one that arrives, makeReadOnly, a MIFARE Classic card with a MAD; then
// the example page examples/web/ndef.html reads and writes a URL, and the reader console shows
// the records of the card that arrives. The expected bytes are written
// out here by hand, not made by the client's own encoder.
// Run: cd tests/browser && npm ci && node --test ndef.test.mjs   (or scripts/ci-browser.sh)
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

const ascii = (text) => Buffer.from(text, 'latin1').toString('hex');
const byte = (n) => n.toString(16).padStart(2, '0');
// Short well-known records, in upper-case hex as NDEF_READ answers: flags (MB/ME/SR, TNF 1),
// type length 1, payload length, type, payload.
const urlRecord = (flags, rest) =>
  `${flags}01${byte(1 + rest.length)}5504${ascii(rest)}`.toUpperCase();
const textRecord = (flags, lang, text) =>
  `${flags}01${byte(1 + lang.length + text.length)}54${byte(lang.length)}${ascii(lang)}${ascii(text)}`.toUpperCase();

// What the tag holds at the start: one URL record, https://example.com/start.
const START_MESSAGE = urlRecord('D1', 'example.com/start');
// What the page writes: a URL and a German text.
const WRITTEN = [
  { recordType: 'url', data: 'https://vyk.example/docs' },
  { recordType: 'text', data: 'Hallo', lang: 'de' },
];
const WRITTEN_MESSAGE = urlRecord('91', 'vyk.example/docs') + textRecord('51', 'de', 'Hallo');
const CLASSIC_MESSAGE = textRecord('D1', 'en', 'on a Classic card');

const SCENARIO = `reader open
card tag ntag213 uid=0456D7AB194448
ndef tag ${START_MESSAGE}
card next ntag215 uid=04A1B2C3D4E5F6
card classic classic1k uid=B5614E90
ndef classic ${CLASSIC_MESSAGE}
card page ntag216 uid=04112233445566
card blank ul11 uid=04998877665544
field tag
`;

describe('reader.ndef() in Chromium, as Web NFC code uses NDEFReader', () => {
  let site;
  let service;
  let profile;
  let context;
  let page;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    site = await startStaticServer();
    service = await startService({ scenario: SCENARIO });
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
    await page.evaluate(
      async ({ module, url }) => {
        const { createClient } = await import(module);
        // The one line that differs from Web NFC code: `new NDEFReader()`.
        const reader = createClient(url).ndef();
        window.reader = reader;
        window.readings = [];
        window.readingErrors = [];
        const text = (record) =>
          record.data === null
            ? null
            : new TextDecoder(record.encoding ?? 'utf-8').decode(record.data);
        reader.onreading = ({ serialNumber, message }) => {
          window.readings.push({
            serialNumber,
            records: message.records.map((record) => ({
              recordType: record.recordType,
              lang: record.lang,
              encoding: record.encoding,
              isDataView: record.data instanceof DataView,
              data: text(record),
            })),
          });
        };
        reader.onreadingerror = (event) =>
          window.readingErrors.push(`${event.error?.name}: ${event.error?.message}`);
        // The service's own card events, to know when a tag has left the field.
        window.fieldEvents = [];
        const events = new EventSource(new URL('/events', url).href);
        events.addEventListener('card', (e) =>
          window.fieldEvents.push(`card ${JSON.parse(e.data).uid}`),
        );
        events.addEventListener('removed', () => window.fieldEvents.push('removed'));
        await new Promise((resolve) => events.addEventListener('open', resolve, { once: true }));
        window.scanning = new AbortController();
        await reader.scan({ signal: window.scanning.signal });
      },
      { module: `${site.url}/clients/js/vyk-client.js`, url: service.url },
    );
  });

  after(async () => {
    await context?.close();
    if (profile) rmSync(profile, { recursive: true, force: true });
    await site?.close();
    if (service) {
      writeFileSync(
        join(ARTIFACTS, 'service-ndef.log'),
        `${service.log}\n--- library ---\n${service.libraryCalls().join('\n')}\n`,
      );
      await service.stop();
    }
  });

  // NDEF_READ straight to the service, as curl would send it.
  async function ndefRead() {
    const response = await fetch(service.url, {
      method: 'POST',
      body: new URLSearchParams({ vYkFunct: 'NDEF_READ' }),
    });
    return response.text();
  }

  const readingCount = () => page.evaluate(() => window.readings.length);
  async function nextReading(count) {
    await page.waitForFunction(
      (n) => window.readings.length > n || window.readingErrors.length > 0,
      count,
    );
    assert.deepEqual(await page.evaluate(() => window.readingErrors), []);
    return page.evaluate((n) => window.readings[n], count);
  }

  // Takes the card away and waits until the service has seen it go.
  async function emptyField() {
    const removed = await page.evaluate(
      () => window.fieldEvents.filter((e) => e === 'removed').length,
    );
    service.putCard('none');
    await page.waitForFunction(
      (n) => window.fieldEvents.filter((e) => e === 'removed').length > n,
      removed,
    );
  }

  const writesSince = (mark) =>
    service
      .libraryCalls()
      .slice(mark)
      .filter((line) => / BlockWrite_PK /.test(line));

  it('scan: the tag in the field is a `reading` with its serial number and records', async () => {
    assert.deepEqual(await nextReading(0), {
      serialNumber: '04:56:d7:ab:19:44:48',
      records: [
        {
          recordType: 'url',
          lang: null,
          encoding: null,
          isDataView: true,
          data: 'https://example.com/start',
        },
      ],
    });
  });

  it('write: a URL and a text to the tag in the field; NDEF_READ and the next scan show them', async () => {
    await page.evaluate((records) => window.reader.write({ records }), WRITTEN);
    assert.match(await ndefRead(), new RegExp(`"data":"${WRITTEN_MESSAGE}"`));

    await emptyField();
    const count = await readingCount();
    service.putCard('tag');
    assert.deepEqual(await nextReading(count), {
      serialNumber: '04:56:d7:ab:19:44:48',
      records: [
        {
          recordType: 'url',
          lang: null,
          encoding: null,
          isDataView: true,
          data: 'https://vyk.example/docs',
        },
        { recordType: 'text', lang: 'de', encoding: 'utf-8', isDataView: true, data: 'Hallo' },
      ],
    });
  });

  it('write with no tag in the field waits for the next one and writes to it', async () => {
    await emptyField();
    const mark = service.libraryCalls().length;
    await page.evaluate((records) => {
      window.writeResult = null;
      window.reader.write({ records }).then(
        () => (window.writeResult = 'written'),
        (error) => (window.writeResult = `${error.name}: ${error.message}`),
      );
    }, WRITTEN);
    // It tries, finds no card, and waits without writing anything.
    await new Promise((resolve) => setTimeout(resolve, 800));
    assert.equal(await page.evaluate(() => window.writeResult), null);
    assert.deepEqual(writesSince(mark), []);

    const count = await readingCount();
    service.putCard('next');
    await page.waitForFunction(() => window.writeResult !== null);
    assert.equal(await page.evaluate(() => window.writeResult), 'written');
    // The scan's reading of the arriving tag comes after the write: it shows the new message.
    const reading = await nextReading(count);
    assert.equal(reading.serialNumber, '04:a1:b2:c3:d4:e5:f6');
    assert.deepEqual(
      reading.records.map((record) => record.data),
      ['https://vyk.example/docs', 'Hallo'],
    );
    assert.match(await ndefRead(), new RegExp(`"data":"${WRITTEN_MESSAGE}"`));
    assert.ok(writesSince(mark).length > 0);
  });

  it('makeReadOnly: a later write fails with NetworkError (WRITING_ERROR) and changes nothing', async () => {
    await page.evaluate(() => window.reader.makeReadOnly());
    const mark = service.libraryCalls().length;
    const error = await page.evaluate(() =>
      window.reader.write('overwritten?').then(
        () => null,
        (e) => ({
          name: e.name,
          statusName: e.statusName,
          isDOMException: e instanceof DOMException,
        }),
      ),
    );
    assert.deepEqual(error, {
      name: 'NetworkError',
      statusName: 'WRITING_ERROR',
      isDOMException: true,
    });
    // Refused before any page was written.
    assert.deepEqual(writesSince(mark), []);
    assert.match(await ndefRead(), new RegExp(`"data":"${WRITTEN_MESSAGE}"`));
    // Locking it again resolves (the page has the read-only tag it asked for), and changes
    // nothing either.
    const again = await page.evaluate(() =>
      window.reader.makeReadOnly().then(
        () => null,
        (e) => ({ name: e.name, statusName: e.statusName, readOnly: /read-only already/.test(e.message) }),
      ),
    );
    assert.equal(again, null);
    // The capability container's write, the first of a lock, is the one the tag refused.
    assert.deepEqual(
      writesSince(mark).map((line) => line.replace(/^\d+ /, '')),
      ['BlockWrite_PK block=3 auth=96 key=000000000000 data=0000000F000000000000000000000000 -> 4'],
    );
    assert.match(await ndefRead(), new RegExp(`"data":"${WRITTEN_MESSAGE}"`));
  });

  it('a MIFARE Classic card with a MAD: read with the public keys, written with key B', async () => {
    const count = await readingCount();
    service.putCard('classic');
    assert.deepEqual(await nextReading(count), {
      serialNumber: 'b5:61:4e:90',
      records: [
        {
          recordType: 'text',
          lang: 'en',
          encoding: 'utf-8',
          isDataView: true,
          data: 'on a Classic card',
        },
      ],
    });

    await page.evaluate(
      (records) => window.reader.write({ records }, { key: 'FFFFFFFFFFFF', authMode: 'B' }),
      WRITTEN,
    );
    assert.match(await ndefRead(), new RegExp(`"data":"${WRITTEN_MESSAGE}"`));
  });

  it('the example page ndef.html reads a tag and writes a URL', async () => {
    await page.evaluate(() => window.scanning.abort());
    await emptyField();
    const example = await context.newPage();
    try {
      await example.goto(`${site.url}/examples/web/ndef.html`);
      await example.fill('#service-url', service.url);
      await example.click('#scan');
      await example.waitForFunction(() => document.getElementById('stop').disabled === false);

      service.putCard('page');
      // A factory-fresh NTAG216: formatted, holding an empty message.
      const first = example.locator('#readings li.entry').first();
      await first.waitFor();
      assert.equal(await first.innerText(), '04:11:22:33:44:55:66 · 0 record(s)');

      await example.fill('#url', 'https://vyk.example/from-the-page');
      await example.click('#write');
      await example.waitForFunction(
        () => document.getElementById('write-state').textContent === 'Written.',
      );
      assert.match(
        await ndefRead(),
        new RegExp(`"data":"${urlRecord('D1', 'vyk.example/from-the-page')}"`),
      );

      await emptyField();
      service.putCard('page');
      await example.waitForFunction(
        () => document.querySelectorAll('#readings li.entry').length === 2,
      );
      assert.equal(
        await example.locator('#readings li.entry').first().innerText(),
        '04:11:22:33:44:55:66 · 1 record(s)\nurl https://vyk.example/from-the-page',
      );
      await example.screenshot({ path: join(ARTIFACTS, 'ndef-page.png'), fullPage: true });
    } finally {
      await example.close();
    }
  });

  it('the console shows the NDEF records of the card that arrives, and forgets them when it goes', async () => {
    const consolePage = await context.newPage();
    try {
      await consolePage.goto(
        `${site.url}/examples/web/?service=${encodeURIComponent(service.url)}`,
      );
      await consolePage.waitForSelector('body[data-ready="true"]');
      const ndefShows = async (text) => {
        await consolePage.waitForFunction(
          (want) => document.getElementById('fact-ndef')?.innerText === want,
          text,
        );
      };
      // The card already in the field.
      await ndefShows('url https://vyk.example/from-the-page');
      await emptyField();
      await ndefShows('—');
      service.putCard('blank');
      await ndefShows('not NDEF-formatted');
      service.putCard('tag');
      await ndefShows('url https://vyk.example/docs\ntext (de) Hallo');
      await consolePage.screenshot({ path: join(ARTIFACTS, 'console-ndef.png'), fullPage: true });
    } finally {
      await consolePage.close();
    }
  });
});
