// The question page a site's ticket opens. The site's name and what it asks for come from the
// service (/console/ticket); the decision goes to /console/origins like the console's own, with
// the ticket, which it uses up.
'use strict';

(() => {
  // A window opened under the pointer must not turn a click meant for the page below into an
  // answer: the buttons work once the page has been visible and focused this long, unbroken.
  const ARM_AFTER_MS = 1000;
  const LOOK_EVERY_MS = 100;

  const $ = (id) => document.getElementById(id);
  const t = (key, values) => window.vykTexts.t(key, values);
  const ticket = new URLSearchParams(location.search).get('ticket') || '';
  const buttons = ['ask-allow', 'ask-allow-read', 'ask-deny'].map($);
  let origin = '';
  let armed = false;
  let inFrontSince = 0;

  function show(id) {
    for (const section of ['ask-question', 'ask-expired', 'ask-done']) $(section).hidden = section !== id;
  }

  function inFront() {
    return document.visibilityState === 'visible' && document.hasFocus();
  }

  function look() {
    const now = performance.now();
    if (!inFront()) {
      inFrontSince = 0;
    } else if (inFrontSince === 0) {
      inFrontSince = now;
    }
    armed = inFrontSince !== 0 && now - inFrontSince >= ARM_AFTER_MS;
    for (const button of buttons) button.disabled = !armed;
    $('ask-wait').hidden = armed;
  }

  async function decide(decision, scope) {
    if (!armed) return;
    for (const button of buttons) button.disabled = true;
    const form = new URLSearchParams({ origin, decision, ticket });
    if (scope) form.set('scope', scope);
    let reply;
    try {
      reply = await fetch('/console/origins', { method: 'POST', body: form });
    } catch (error) {
      $('ask-error').textContent = t('ask.noAnswer', { error: error.message });
      $('ask-error').hidden = false;
      return;
    }
    if (reply.status === 409) {
      show('ask-expired');
      return;
    }
    if (!reply.ok) {
      $('ask-error').textContent = t('ask.refused', { status: reply.status });
      $('ask-error').hidden = false;
      return;
    }
    $('ask-done-text').textContent = t(
      decision === 'deny' ? 'ask.denied' : scope === 'read' ? 'ask.allowedRead' : 'ask.allowed',
    );
    show('ask-done');
    setTimeout(() => window.close(), 1500);
  }

  async function start() {
    // The page that opened this window has no business with it.
    window.opener = null;
    // The question is put in the person's language (i18n.js).
    await window.vykTexts.ready;
    let reply;
    try {
      reply = await fetch('/console/ticket?ticket=' + encodeURIComponent(ticket));
    } catch {
      show('ask-expired');
      return;
    }
    if (!reply.ok) {
      show('ask-expired');
      return;
    }
    const asked = await reply.json();
    origin = asked.origin;
    let site = origin;
    try {
      site = new URL(origin).host;
    } catch {
      // Shown as the service gave it.
    }
    $('ask-site').textContent = site;
    $('ask-origin').textContent = origin;
    const change = asked.scope === 'change';
    $('ask-what').textContent = t(change ? 'ask.what.change' : 'ask.what.read');
    $('ask-allow-read').hidden = !change;
    $('ask-allow').onclick = () => decide('allow', asked.scope);
    $('ask-allow-read').onclick = () => decide('allow', 'read');
    $('ask-deny').onclick = () => decide('deny');
    show('ask-question');
    look();
    setInterval(look, LOOK_EVERY_MS);
    for (const event of ['focus', 'blur', 'visibilitychange']) {
      window.addEventListener(event, look);
    }
  }

  start();
})();
