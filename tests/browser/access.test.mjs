// A page asks for the reader (requestAccess) in headless Chromium and Firefox ESR: the question
// opens in a window
// the service serves, naming the site; a click within its first second decides nothing; "Allow
// reading only" resolves the page's promise with `read`; a read works and a write is refused
// with VykScopeError; the console shows what the site did; after Deny the page learns it at once
// and no window opens; a refused watchCards goes on by itself once the console allows the site.
// The pages report back through evaluate alone, so one story runs in both browsers (Playwright
// for Chromium, Puppeteer over WebDriver BiDi for Firefox). Needs build/vyk-server and the
// simulator, /usr/bin/chromium, /usr/bin/firefox-esr and openssl.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';


import { ARTIFACTS, launchForPublicSite } from './chromium.mjs';
import { FIREFOX, launchFirefox } from './firefox.mjs';
import { decideWith, until } from './pages.mjs';
import { selfSignedCertificate, startStaticServer } from './serve.mjs';
import { startService } from './vyk-service.mjs';

const WAIT_MS = 20000;

// What both drivers do alike: a page's text, a wait on a page's state, a popup.
const textOf = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
const shown = (page, selector) =>
  until(selector, () => page.evaluate((s) => document.querySelector(s) !== null, selector));
const SCENARIO = 'reader open\ncard tag ntag213 uid=04A1B2C3D4E5F6\nfield tag\n';

function accessStory(name, launch) {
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
    service = await startService({
      scenario: SCENARIO,
      entries: { LISTEN_ADDRESS: '127.0.0.1', ASK_NEW_ORIGINS: 'yes' },
    });
    ({ browser, newPage } = await launch(siteOrigin));
    page = await newPage();
    await page.goto(`${site.url}/clients/js/README.md`);
    // The page: a button whose click asks, and the client as a module.
    await page.evaluate(async ({ client, serviceUrl }) => {
      window.vyk = await import(client);
      window.reader = window.vyk.createClient(serviceUrl);
      const button = document.createElement('button');
      button.id = 'ask';
      button.textContent = 'Use the card reader';
      button.onclick = () => {
        window.asked = window.reader.requestAccess({ scope: 'change' }).then(
          (granted) => ({ granted }),
          (error) => ({ error: error.name, userMessage: error.userMessage }),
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
      writeFileSync(join(ARTIFACTS, `access-${name}.log`), service.log);
      await service.stop();
    }
  });

  const outcome = () => page.evaluate(() => window.asked);
  const rowOf = (state) => `li[data-origin="${siteOrigin}"][data-state="${state}"]`;

  it('asks in a window naming the site; an early click decides nothing; reading only resolves with read', async () => {
    const opened = new Promise((resolve) => page.once('popup', resolve));
    await page.click('#ask');
    const popup = await opened;
    await shown(popup, '#ask-question:not([hidden])');
    assert.match(popup.url(), new RegExp(`^http://127\\.0\\.0\\.1:${service.port}/console/ask\\?ticket=[0-9a-f]{32}$`));
    // The site first, then the whole origin (https left out).
    assert.equal(await textOf(popup, '#ask-site .site-main'), new URL(siteOrigin).hostname);
    assert.equal(await textOf(popup, '#ask-site .site-full'), new URL(siteOrigin).host);
    const question = (await textOf(popup, 'h1')).replace(/\s+/g, ' ');
    assert.match(question, /wants to use the card reader at this computer — to read and change cards/);
    await popup.bringToFront();
    // Within the first second: the buttons take no click.
    await popup.click('#ask-allow-read', { force: true });
    const early = await popup.evaluate(() => document.getElementById('ask-allow-read').getAttribute('aria-disabled'));
    assert.equal(early, 'true');
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.doesNotMatch(service.stderr, /POST \/console\/origins/);
    await popup.screenshot({ path: join(ARTIFACTS, `access-${name}-question.png`) });
    // Once it has been in front a second.
    await until('armed buttons', () => popup.evaluate(() => document.getElementById('ask-allow-read').dataset.armed === 'true'));
    await popup.click('#ask-allow-read');
    assert.deepEqual(await outcome(), { granted: { state: 'allowed', scope: 'read' } });
    await until('the window closing itself', () => popup.isClosed());
    assert.match(readFileSync(join(service.folder, 'origins.txt'), 'utf8'), new RegExp(`^allow-read ${siteOrigin}$`, 'm'));
  });

  it('a read works; a write is refused with VykScopeError before the library', async () => {
    const read = await page.evaluate(async () => (await window.reader.getCardId()).uid);
    assert.equal(read, '04A1B2C3D4E5F6');
    const calls = service.libraryCalls().length;
    const write = await page.evaluate(async () => {
      try {
        await window.reader.readerKeyWrite({ key: 'FFFFFFFFFFFF', index: 0 });
        return 'written';
      } catch (error) {
        return { name: error.name, scope: error.scope, userMessage: error.userMessage };
      }
    });
    assert.equal(write.name, 'VykScopeError');
    assert.equal(write.scope, 'read');
    assert.match(write.userMessage, /may read cards but not change them/);
    assert.equal(service.libraryCalls().length, calls);
  });

  it('the console shows what the site did', async () => {
    await consolePage.goto(`${service.url}console`);
    const row = `${rowOf('allowed')}[data-scope="read"]`;
    await shown(consolePage, `${row} .site-activity details`);
    const text = await textOf(consolePage, `${row} .site-activity`);
    // The refused write counts among what the site did.
    assert.match(text, /1 reading, 1 changing command(?!s)/);
    assert.match(text, /READER_KEY_WRITE · refused: reading only/);
    assert.match(text, /GET_CARD_ID_EX · 04A1B2C3D4E5F6 · ZQ_OK/);
    await consolePage.screenshot({ path: join(ARTIFACTS, `access-${name}-console.png`) });
  });

  it('the console and question pages name an empty data: icon, which their policy lets load', async () => {
    // An icon of their own, so the browser asks the service for no /favicon.ico; the policy
    // must let data: images load, or the browser refuses the icon (and logs it).
    const pixel = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
    const iconPage = await newPage();
    for (const path of ['console', 'console/ask?ticket=0']) {
      await iconPage.goto(`${service.url}${path}`);
      const icon = await iconPage.evaluate(
        (src) =>
          new Promise((resolve) => {
            const image = new Image();
            const href = document.querySelector('link[rel="icon"]')?.getAttribute('href');
            image.onload = () => resolve(`${href} and a data: image loads`);
            image.onerror = () => resolve(`${href} and a data: image is refused`);
            image.src = src;
          }),
        pixel,
      );
      assert.equal(icon, 'data:, and a data: image loads', path);
    }
    await iconPage.close();
  });

  it('after Deny the page learns it at once, and no window opens', async () => {
    await decideWith(consolePage, `${rowOf('allowed')} button[data-decision="deny"]`);
    await shown(consolePage, rowOf('denied'));
    let opened = false;
    page.on('popup', () => {
      opened = true;
    });
    await page.click('#ask');
    const denied = await outcome();
    assert.equal(denied.error, 'VykOriginDeniedError');
    assert.match(denied.userMessage, /not allowed to use the card reader/);
    const read = await page.evaluate(async () => {
      try {
        await window.reader.getCardId();
        return 'read';
      } catch (error) {
        return error.name;
      }
    });
    assert.equal(read, 'VykOriginDeniedError');
    assert.equal(opened, false);
  });

  it('a refused watchCards goes on by itself once the console allows the site', async () => {
    await decideWith(consolePage, `${rowOf('denied')} button[data-decision="forget"]`);
    await until('the site forgotten', () =>
      consolePage.evaluate((origin) => !document.querySelector(`li[data-origin="${origin}"]`), siteOrigin));
    await page.evaluate(() => {
      window.states = [];
      window.watch = window.reader.watchCards({ accessPollMs: 500 });
      window.watch.addEventListener('connection', (event) => window.states.push(event.state));
      window.watch.addEventListener('card', (event) => window.states.push(`card ${event.uid}`));
    });
    await until('refused', () => page.evaluate(() => window.states.includes('refused')));
    await shown(consolePage, rowOf('pending'));
    await decideWith(consolePage, `${rowOf('pending')} button[data-decision="allow"]`);
    await until('the card', () => page.evaluate(() => window.states.includes('card 04A1B2C3D4E5F6')));
    assert.deepEqual(await page.evaluate(() => window.states), ['refused', 'open', 'card 04A1B2C3D4E5F6']);
    await page.evaluate(() => window.watch.close());
  });
}

describe('requestAccess in Chromium', () => {
  accessStory('chromium', async (siteOrigin) => {
    const { browser, context } = await launchForPublicSite(siteOrigin, { timeoutMs: WAIT_MS });
    return { browser, newPage: () => context.newPage() };
  });
});

describe('requestAccess in Firefox ESR', { skip: !existsSync(FIREFOX) && `no ${FIREFOX}` }, () => {
  accessStory('firefox', async () => {
    const browser = await launchFirefox({ 'dom.disable_open_during_load': false });
    return {
      browser,
      newPage: async () => {
        const page = await browser.newPage();
        page.setDefaultTimeout(WAIT_MS);
        return page;
      },
    };
  });
});
