// The texts of the service's pages in the browser's language. Each language has one catalogue,
// i18n/<language>.json (served at /console/i18n/), picked from navigator.languages, which is
// what the browser's Accept-Language says; English where none has one. An element with
// data-i18n="key" shows the catalogue's text; scripts call vykTexts.t(key, {name: value}) once
// vykTexts.ready resolved. A new language: its file, and its subtag in LANGUAGES.
'use strict';

(() => {
  const LANGUAGES = ['en', 'de', 'fr', 'es', 'sv'];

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

  // The key's text with {name} filled in; the key itself where the catalogue lacks it.
  function t(key, values = {}) {
    const text = Object.hasOwn(texts, key) ? texts[key] : key;
    return text.replace(/\{(\w+)\}/g, (all, name) => (Object.hasOwn(values, name) ? String(values[name]) : all));
  }

  const ready = (async () => {
    try {
      const reply = await fetch(`/console/i18n/${chosen}.json`, { cache: 'no-store' });
      if (reply.ok) texts = await reply.json();
    } catch {
      // The page's own English stays.
    }
    await new Promise((resolve) => {
      if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', resolve, { once: true });
      else resolve();
    });
    document.documentElement.lang = chosen;
    for (const element of document.querySelectorAll('[data-i18n]')) {
      if (Object.hasOwn(texts, element.dataset.i18n)) element.textContent = texts[element.dataset.i18n];
    }
  })();

  window.vykTexts = Object.freeze({ language: chosen, ready, t });
})();
