// The ask window speaks the browser's language (Accept-Language, navigator.languages): Swedish,
// German, French, Spanish, English, and English for a language without a catalogue. Its texts
// come from examples/web/i18n/<language>.json, built into the program. Needs build/vyk-server,
// the simulator and /usr/bin/chromium.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';

import { launchChromium } from './chromium.mjs';
import { REPO_ROOT } from './serve.mjs';
import { startService } from './vyk-service.mjs';

const catalogue = (language) =>
  JSON.parse(readFileSync(`${REPO_ROOT}/examples/web/i18n/${language}.json`, 'utf8'));

describe('the ask window in the browser language', () => {
  let service;
  let browser;

  before(async () => {
    service = await startService({
      scenario: 'reader open\n',
      entries: { LISTEN_ADDRESS: '127.0.0.1', ASK_NEW_ORIGINS: 'yes' },
    });
    browser = await launchChromium([], { timeout: 30000 });
  });

  after(async () => {
    await browser?.close();
    await service?.stop();
  });

  // A site's question, as requestAccess puts it: its ticket's page.
  async function askPage(site) {
    const reply = await fetch(`${service.url}access`, {
      method: 'POST',
      headers: { Origin: site, 'Content-Type': 'application/x-www-form-urlencoded' },
      body: 'scope=change',
    });
    const { ask } = await reply.json();
    assert.ok(ask, 'the service asks');
    return ask;
  }

  const cases = [
    ['sv-SE', 'sv'],
    ['de-DE', 'de'],
    ['fr-FR', 'fr'],
    ['es-ES', 'es'],
    ['en-US', 'en'],
    ['nl-NL', 'en'],
  ];
  for (const [locale, language] of cases) {
    it(`${locale}: ${language}`, async () => {
      const texts = catalogue(language);
      const context = await browser.newContext({ locale });
      try {
        const page = await context.newPage();
        await page.goto(await askPage(`https://shop-${locale.toLowerCase()}.example`));
        await page.waitForSelector('#ask-question:not([hidden])');
        const shown = await page.evaluate(() => ({
          lang: document.documentElement.lang,
          allow: document.getElementById('ask-allow').textContent,
          deny: document.getElementById('ask-deny').textContent,
          readOnly: document.getElementById('ask-allow-read').textContent,
          what: document.getElementById('ask-what').textContent,
          wants: document.querySelector('[data-i18n="ask.wants"]').textContent,
          site: document.querySelector('#ask-site .site-main').textContent,
        }));
        assert.deepEqual(shown, {
          lang: language,
          allow: texts['ask.allow'],
          deny: texts['ask.deny'],
          readOnly: texts['ask.allowRead'],
          what: texts['ask.what.change'],
          wants: texts['ask.wants'],
          site: `shop-${locale.toLowerCase()}.example`,
        });
      } finally {
        await context.close();
      }
    });
  }

  it('every catalogue has every text of the English one', () => {
    const english = Object.keys(catalogue('en')).sort();
    for (const language of ['de', 'fr', 'es', 'sv']) assert.deepEqual(Object.keys(catalogue(language)).sort(), english, language);
  });
});
