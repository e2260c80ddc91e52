// Ask mode in real browsers, Chromium and Firefox ESR: a page on a public HTTPS origin is refused
// and waits on the console page the service serves; the person clicks Allow there and the page's
// next call works. The page cannot approve itself (fetch, a form, a no-cors POST), cannot read
// the list of sites, and cannot show the console in a frame; Deny and Forget do what they say.
// Needs build/vyk-server and the simulator, /usr/bin/chromium, /usr/bin/firefox-esr and openssl.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';


import { ARTIFACTS, launchForPublicSite } from './chromium.mjs';
import { FIREFOX, launchFirefox } from './firefox.mjs';
import { decideWith } from './pages.mjs';
import { selfSignedCertificate, startStaticServer } from './serve.mjs';
import { startService } from './vyk-service.mjs';

const WAIT_MS = 20000;

const SCENARIO = 'reader open\ncard tag ntag213 uid=04A1B2C3D4E5F6\nfield tag\n';

// Runs in the public page: one GET_CARD_ID_EX as a page sends it. "refused" when the browser
// gives the page nothing (a 403 carries no Access-Control header), else the reply's zqMsg.
async function callReader(serviceUrl) {
  try {
    const reply = await fetch(serviceUrl, {
      method: 'POST',
      body: new URLSearchParams({ vYkFunct: 'GET_CARD_ID_EX' }),
    });
    return (await reply.json()).zqMsg;
  } catch {
    return 'refused';
  }
}

// Runs in the public page: every way it has to approve itself or to read the list.
async function tryToApproveItself(serviceUrl) {
  const list = `${serviceUrl}console/origins`;
  const body = () => new URLSearchParams({ origin: location.origin, decision: 'allow' });
  const outcome = {};
  try {
    await fetch(list, { method: 'POST', body: body() });
    outcome.fetchPost = 'answered';
  } catch {
    outcome.fetchPost = 'refused';
  }
  try {
    const reply = await fetch(list, { method: 'POST', mode: 'no-cors', body: body() });
    outcome.noCorsPost = reply.type; // opaque: the page learns nothing
  } catch {
    outcome.noCorsPost = 'refused';
  }
  try {
    outcome.readList = await (await fetch(list)).text();
  } catch {
    outcome.readList = 'refused';
  }
  // A form posted into a frame, as a page would trick a person's browser into it.
  await new Promise((resolve) => {
    const frame = document.createElement('iframe');
    frame.name = 'sink';
    document.body.append(frame);
    const form = document.createElement('form');
    form.method = 'POST';
    form.action = list;
    form.target = 'sink';
    for (const [name, value] of body()) {
      const input = document.createElement('input');
      input.name = name;
      input.value = value;
      form.append(input);
    }
    document.body.append(form);
    frame.addEventListener('load', resolve, { once: true });
    setTimeout(resolve, 5000);
    form.submit();
  });
  // The console itself in a frame.
  await new Promise((resolve) => {
    const frame = document.createElement('iframe');
    frame.src = `${serviceUrl}console`;
    frame.addEventListener('load', resolve, { once: true });
    setTimeout(resolve, 5000);
    document.body.append(frame);
  });
  return outcome;
}

async function listOf(service) {
  return (await (await fetch(`${service.url}console/origins`)).json()).origins;
}

// The whole story in one browser. `openPage()` gives a fresh page of that browser.
function consentStory(name, openPage) {
  let site;
  let service;
  let siteOrigin;
  let publicPage;
  let consolePage;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    site = await startStaticServer({ tls: selfSignedCertificate() });
    siteOrigin = new URL(site.url).origin;
    service = await startService({
      scenario: SCENARIO,
      entries: { LISTEN_ADDRESS: '127.0.0.1', ASK_NEW_ORIGINS: 'yes' },
    });
    publicPage = await openPage(siteOrigin);
    await publicPage.goto(`${site.url}/clients/js/README.md`);
    consolePage = await openPage(siteOrigin);
  });

  after(async () => {
    await site?.close();
    if (service) {
      writeFileSync(join(ARTIFACTS, `consent-${name}.log`), service.log);
      await service.stop();
    }
  });

  const rowOf = (state) => `li[data-origin="${siteOrigin}"][data-state="${state}"]`;

  it('refuses the unknown page, which cannot approve itself, read the list or frame the console', async () => {
    assert.equal(await publicPage.evaluate(callReader, service.url), 'refused');
    assert.deepEqual(service.libraryCalls(), []);
    const outcome = await publicPage.evaluate(tryToApproveItself, service.url);
    assert.equal(outcome.fetchPost, 'refused');
    assert.equal(outcome.noCorsPost, 'opaque');
    assert.equal(outcome.readList, 'refused');
    // The browser fetched the framed console (so the refusal is the browser's, by the page's
    // frame-ancestors), and no frame shows it.
    const log = await service.stderrMatching(/"GET \/console HTTP\/1\.1" 200/, 5000);
    assert.match(log, /"GET \/console HTTP\/1\.1" 200/);
    for (const frame of publicPage.frames()) {
      if (frame === publicPage.mainFrame()) continue;
      let shown = null;
      try {
        shown = await frame.$('#sites');
      } catch {
        // an error page: nothing of the console
      }
      assert.equal(shown, null, `a frame shows the console: ${frame.url()}`);
    }
    assert.doesNotMatch(service.stderr, /allowed at the console/);
    assert.match(service.stderr, /"POST \/console\/origins HTTP\/1\.1" 403/);
    assert.deepEqual(await listOf(service), [{ origin: siteOrigin, site: new URL(siteOrigin).hostname, state: 'pending' }]);
    assert.match(log, new RegExp(`${siteOrigin.replaceAll('.', '\\.')} asks to use the card reader; allow or deny it at http://127\\.0\\.0\\.1:${service.port}/console`));
  });

  it('lists the page on the console; Allow lets its next call through', async () => {
    await consolePage.goto(`${service.url}console`);
    await consolePage.waitForSelector(rowOf('pending'), { timeout: WAIT_MS });
    const address = await consolePage.evaluate(() => document.getElementById('console-address').textContent);
    assert.equal(address, `http://127.0.0.1:${service.port}/console`);
    // The reader library's process, as the service reports it.
    await consolePage.waitForSelector('#reader-state[data-state="running"]', { timeout: WAIT_MS });
    assert.equal(await consolePage.evaluate(() => document.getElementById('reader-state').textContent),
      'The reader library: running.');
    await decideWith(consolePage, `${rowOf('pending')} button[data-decision="allow"]`);
    await consolePage.waitForSelector(rowOf('allowed'), { timeout: WAIT_MS });
    await consolePage.screenshot({ path: join(ARTIFACTS, `consent-${name}-allowed.png`) });
    assert.equal(await publicPage.evaluate(callReader, service.url), 'ZQ_OK');
    assert.ok(service.libraryCalls().some((line) => line.includes('GetCardIdEx')));
    assert.match(readFileSync(join(service.folder, 'origins.txt'), 'utf8'), new RegExp(`^allow ${siteOrigin}$`, 'm'));
  });

  it('Deny refuses it again; Forget lets it ask anew', async () => {
    await decideWith(consolePage, `${rowOf('allowed')} button[data-decision="deny"]`);
    await consolePage.waitForSelector(rowOf('denied'), { timeout: WAIT_MS });
    assert.equal(await publicPage.evaluate(callReader, service.url), 'refused');
    await decideWith(consolePage, `${rowOf('denied')} button[data-decision="forget"]`);
    await consolePage.waitForFunction(
      (origin) => !document.querySelector(`li[data-origin="${origin}"]`), { timeout: WAIT_MS }, siteOrigin);
    assert.deepEqual(await listOf(service), []);
    assert.equal(await publicPage.evaluate(callReader, service.url), 'refused');
    await consolePage.waitForSelector(rowOf('pending'), { timeout: WAIT_MS });
  });
}

describe('ask mode in Chromium', () => {
  let browser;
  consentStory('chromium', async (siteOrigin) => {
    let context;
    ({ browser, context } = await launchForPublicSite(siteOrigin, { browser, timeoutMs: WAIT_MS }));
    return context.newPage();
  });
  after(async () => browser?.close());
});

describe('ask mode in Firefox ESR', { skip: !existsSync(FIREFOX) && `no ${FIREFOX}` }, () => {
  let browser;
  consentStory('firefox', async () => {
    browser ??= await launchFirefox();
    const page = await browser.newPage();
    page.setDefaultTimeout(WAIT_MS);
    return page;
  });
  after(async () => browser?.close());
});
