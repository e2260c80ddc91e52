// The question page a site's ticket opens. The site's name and what it asks for come from the
// service (/console/ticket); the decision goes to /console/origins like the console's own, with
// the ticket, which it uses up.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const t = (key, values) => window.vykTexts.t(key, values);
  const ticket = new URLSearchParams(location.search).get('ticket') || '';
  const buttons = ['ask-allow', 'ask-allow-read', 'ask-deny'].map($);
  // A window opened under the pointer must not turn a click meant for the page below into an
  // answer (console-guard.js).
  const guard = window.VykConsoleGuard.create();
  let origin = '';

  function show(id) {
    for (const section of ['ask-question', 'ask-expired', 'ask-done']) $(section).hidden = section !== id;
  }

  // The hint shows while the buttons wait for a still second.
  function look() {
    $('ask-wait').hidden = buttons.every((button) => button.hidden || button.dataset.armed === 'true');
  }

  async function decide(button, decision, scope) {
    if (!guard.allows(button)) return;
    for (const each of buttons) each.disabled = true;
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
    $('ask-site').replaceChildren(window.VykConsoleGuard.siteName(origin, asked.site));
    const change = asked.scope === 'change';
    $('ask-what').textContent = t(change ? 'ask.what.change' : 'ask.what.read');
    $('ask-allow-read').hidden = !change;
    $('ask-allow').onclick = () => decide($('ask-allow'), 'allow', asked.scope);
    $('ask-allow-read').onclick = () => decide($('ask-allow-read'), 'allow', 'read');
    $('ask-deny').onclick = () => decide($('ask-deny'), 'deny');
    show('ask-question');
    for (const button of buttons) guard.watch(button);
    look();
    setInterval(look, 100);
  }

  start();
})();
