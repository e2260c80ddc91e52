// The texts of the service's pages in the browser's language. Each language has one catalogue,
// i18n/<language>.json beside this script (served at /console/i18n/), picked from
// navigator.languages, which is what the browser's Accept-Language says; English where none has
// one, and English for any text a catalogue lacks. An element with data-i18n="key" shows the
// catalogue's text (data-i18n-title and data-i18n-aria-label set those attributes); scripts
// call vykTexts.t(key, {name: value}) once vykTexts.ready resolved.
// A page opened as a file cannot fetch a catalogue (browsers refuse file:// fetches): there it
// keeps the English of its markup and of its <script type="application/json" id="vyk-english">.
// A new language: its file, and its subtag in LANGUAGES.
'use strict';

(() => {
  const LANGUAGES = ['en', 'de', 'fr', 'es', 'sv'];
  const folder = new URL('i18n/', document.currentScript.src);

  function language() {
    for (const tag of navigator.languages ?? [navigator.language]) {
      const lower = String(tag || '').toLowerCase();
      for (const candidate of [lower, lower.split('-')[0]]) {
        if (LANGUAGES.includes(candidate)) return candidate;
      }
    }
    return 'en';
  }

  const chosen = language();
  let texts = {};

  // The key's text with {name} filled in; the key itself where no catalogue has it.
  function t(key, values = {}) {
    const text = Object.hasOwn(texts, key) ? texts[key] : key;
    return text.replace(/\{(\w+)\}/g, (all, name) => (Object.hasOwn(values, name) ? String(values[name]) : all));
  }

  async function catalogue(name) {
    if (!/^https?:$/.test(folder.protocol)) return {};
    try {
      const reply = await fetch(new URL(`${name}.json`, folder), { cache: 'no-store' });
      return reply.ok ? await reply.json() : {};
    } catch {
      return {};
    }
  }

  const ready = (async () => {
    const [english, own] = await Promise.all([catalogue('en'), chosen === 'en' ? {} : catalogue(chosen)]);
    await new Promise((resolve) => {
      if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', resolve, { once: true });
      else resolve();
    });
    let built = {};
    try {
      built = JSON.parse(document.getElementById('vyk-english')?.textContent || '{}');
    } catch {
      // The catalogues still count.
    }
    texts = { ...built, ...english, ...own };
    if (Object.keys(own).length > 0 || chosen === 'en') document.documentElement.lang = chosen;
    for (const element of document.querySelectorAll('[data-i18n]')) {
      if (Object.hasOwn(texts, element.dataset.i18n)) element.textContent = texts[element.dataset.i18n];
    }
    // A tooltip or an accessible name: data-i18n-title, data-i18n-aria-label.
    for (const attribute of ['title', 'aria-label']) {
      for (const element of document.querySelectorAll(`[data-i18n-${attribute}]`)) {
        const key = element.getAttribute(`data-i18n-${attribute}`);
        if (Object.hasOwn(texts, key)) element.setAttribute(attribute, texts[key]);
      }
    }
  })();

  window.vykTexts = Object.freeze({ language: chosen, ready, t });
})();
