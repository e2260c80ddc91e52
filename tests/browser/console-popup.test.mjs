// A hostile page tries to turn a person's clicks into a decision: on a click it opens the console,
// or its own question, as a popup at a place it chooses, and the clicks go on landing on the
// decision button (the second click of a double-click at 250 ms, then one every 60 ms for 3 s).
// Nothing is decided; a person's click after a still second is. A page whose name is made to
// look like another site's gets the real site named first, whole, inside a 420x300 window.
// Headless Chromium (Playwright) against build/vyk-server and the simulator.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { ARTIFACTS, launchChromium } from './chromium.mjs';
import { startStaticServer } from './serve.mjs';
import { startService } from './vyk-service.mjs';

const WAIT_MS = 20000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe('decisions under a hostile pointer (Chromium)', () => {
  let service;
  let site;
  let browser;
  let context;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    site = await startStaticServer();
    service = await startService({
      scenario: 'reader open\n',
      entries: { LISTEN_ADDRESS: '127.0.0.1', ASK_NEW_ORIGINS: 'yes' },
    });
    browser = await launchChromium();
    context = await browser.newContext();
    context.setDefaultTimeout(WAIT_MS);
  });

  after(async () => {
    await browser?.close();
    await site?.close();
    if (service) {
      writeFileSync(join(ARTIFACTS, 'console-popup.log'), service.log);
      await service.stop();
    }
  });

  // A page of `origin` (a name of this machine) that asks for the reader, and on a click opens
  // `target` ('console', or its question) as a small popup at the screen's corner.
  async function hostilePage(origin, target, features = 'popup,width=800,height=500,left=0,top=0') {
    const page = await context.newPage();
    await page.goto(`${origin}/clients/js/README.md`);
    const ask = await page.evaluate(async (serviceUrl) => {
      const asked = async () =>
        (await fetch(`${serviceUrl}access`, { method: 'POST', body: new URLSearchParams({ scope: 'change' }) })).json();
      await asked();
      return (await asked()).ask;
    }, service.url);
    const url = target === 'console' ? `${service.url}console` : ask;
    await page.evaluate(({ url, features }) => {
      const button = document.createElement('button');
      button.id = 'lure';
      button.textContent = 'Double-click me';
      button.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh';
      button.onclick = () => window.open(url, 'c', features);
      document.body.prepend(button);
    }, { url, features });
    return page;
  }

  // The first click opens the popup; the second lands on `selector` in it at 250 ms, then one
  // every 60 ms for 3 s.
  async function clickStorm(page, selector) {
    const opened = page.waitForEvent('popup');
    const started = Date.now();
    await page.click('#lure');
    const popup = await opened;
    await popup.bringToFront();
    const button = popup.locator(selector);
    await button.waitFor({ state: 'attached' });
    await sleep(Math.max(0, 250 - (Date.now() - started)));
    let clicks = 0;
    let longestGap = 0;
    let last = Date.now();
    while (Date.now() - started < 3250) {
      // Wherever the button is now: the page knows where the console puts it.
      await clickOn(popup, button);
      clicks += 1;
      longestGap = Math.max(longestGap, Date.now() - last);
      last = Date.now();
      await sleep(60);
    }
    return { popup, clicks, longestGap, button };
  }

  // A click at the middle of `button`, as the pointer gives it.
  async function clickOn(popup, button) {
    const box = await button.boundingBox();
    if (box) await popup.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  }

  const decisionsInFile = () => {
    try {
      return readFileSync(join(service.folder, 'origins.txt'), 'utf8')
        .split('\n')
        .filter((line) => line && !line.startsWith('#'));
    } catch {
      return [];
    }
  };

  it('the console opened as a popup under the pointer decides nothing; a still second later it does', async () => {
    const origin = site.url;
    const page = await hostilePage(origin, 'console');
    const row = `#sites-list li[data-origin="${origin}"][data-state="pending"]`;
    const { popup, clicks, longestGap, button } =
      await clickStorm(page, `${row} button[data-decision="allow"]`);
    // A storm, however loaded the machine: never half of the still second the guard waits for.
    assert.ok(clicks >= 20 && longestGap < 500, `${clicks} clicks, longest gap ${longestGap} ms`);
    await sleep(300);
    assert.deepEqual(decisionsInFile(), []);
    assert.doesNotMatch(service.stderr, /allowed at the console/);
    assert.equal(await popup.locator(row).count(), 1);
    // The person, after a still second.
    await popup.locator(`${row} button[data-decision="allow"][data-armed="true"]`).waitFor();
    await clickOn(popup, button);
    await popup.locator(`#sites-list li[data-origin="${origin}"][data-state="allowed"]`).waitFor();
    assert.deepEqual(decisionsInFile(), [`allow ${origin}`]);
    await popup.close();
    await page.close();
  });

  it('keys pressed in a stream decide nothing; one after a still second does', async () => {
    const origin = `http://localhost:${new URL(site.url).port}`;
    const page = await hostilePage(origin, 'console');
    const row = `#sites-list li[data-origin="${origin}"][data-state="pending"]`;
    const opened = page.waitForEvent('popup');
    const started = Date.now();
    await page.click('#lure');
    const popup = await opened;
    await popup.bringToFront();
    const allow = `${row} button[data-decision="allow"]`;
    await popup.locator(allow).waitFor({ state: 'attached' });
    await popup.focus(allow);
    let presses = 0;
    while (Date.now() - started < 3000) {
      await popup.keyboard.press('Enter');
      presses += 1;
      await sleep(60);
    }
    assert.ok(presses >= 20, `${presses} presses`);
    await sleep(300);
    assert.doesNotMatch(service.stderr, /localhost:\d+ allowed at the console/);
    assert.equal(await popup.locator(row).count(), 1);
    await popup.locator(`${allow}[data-armed="true"]`).waitFor();
    await popup.focus(allow);
    await popup.keyboard.press('Enter');
    await popup.locator(`#sites-list li[data-origin="${origin}"][data-state="allowed"]`).waitFor();
    await popup.close();
    await page.close();
  });

  it('the question opened as a popup under the pointer decides nothing; a still second later it does', async () => {
    const origin = `http://shop.localhost:${new URL(site.url).port}`;
    const page = await hostilePage(origin, 'ask');
    const { popup, button } = await clickStorm(page, '#ask-allow');
    await sleep(300);
    assert.doesNotMatch(service.stderr, /shop\.localhost:\d+ allowed at the console/);
    assert.equal(await popup.locator('#ask-question:not([hidden])').count(), 1);
    await popup.locator('#ask-allow[data-armed="true"]').waitFor();
    await clickOn(popup, button);
    await popup.locator('#ask-done:not([hidden])').waitFor();
    for (let i = 0; i < 50 && !/shop\.localhost:\d+ allowed at the console/.test(service.stderr); i += 1) {
      await sleep(100);
    }
    assert.match(service.stderr, /shop\.localhost:\d+ allowed at the console/);
    await page.close();
  });

  it('a name made to mislead shows its real site first, whole, inside a 420x300 window', async () => {
    const host = `till.example.com.${'x'.repeat(60)}.${'y'.repeat(60)}.localhost`;
    const origin = `http://${host}:${new URL(site.url).port}`;
    const page = await hostilePage(origin, 'ask', 'popup,width=420,height=300,left=0,top=0');
    const opened = page.waitForEvent('popup');
    await page.click('#lure');
    const popup = await opened;
    await popup.setViewportSize({ width: 420, height: 300 });
    await popup.locator('#ask-question:not([hidden])').waitFor();
    await popup.screenshot({ path: join(ARTIFACTS, 'console-popup-long-name.png') });
    const measured = await popup.evaluate(() => {
      const box = (selector) => {
        const element = document.querySelector(selector);
        const rect = element.getBoundingClientRect();
        return {
          text: element.textContent,
          inside: rect.left >= 0 && rect.top >= 0 && rect.right <= innerWidth && rect.bottom <= innerHeight,
          cut: element.scrollWidth > element.clientWidth + 1,
          top: rect.top,
        };
      };
      return {
        site: box('#ask-site .site-main'),
        full: box('#ask-site .site-full'),
        what: box('#ask-what'),
        allow: box('#ask-allow'),
        deny: box('#ask-deny'),
        page: { width: document.documentElement.scrollWidth, height: document.documentElement.scrollHeight },
      };
    });
    assert.equal(measured.site.text, `${'y'.repeat(60)}.localhost`);
    assert.equal(measured.full.text, origin);
    for (const [name, part] of Object.entries(measured)) {
      if (name === 'page') continue;
      assert.ok(part.inside, `${name} is inside the window: ${JSON.stringify(measured)}`);
      assert.ok(!part.cut, `${name} is not cut`);
    }
    // The real site comes first.
    assert.ok(measured.site.top < measured.full.top);
    assert.ok(measured.page.width <= 420 && measured.page.height <= 300, JSON.stringify(measured.page));
    await popup.close();
    await page.close();
  });
});
