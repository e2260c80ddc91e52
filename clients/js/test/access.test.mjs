// requestAccess and the refusals told apart: pending, denied, read-only. No service: fetch and
// window.open are faked. Run: node --test clients/js/test/
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import * as vyk from '../vyk-client.js';

const BASE = 'http://127.0.0.1:8123/';
const ASK = 'http://127.0.0.1:8123/console/ask?ticket=00112233445566778899aabbccddeeff';

// The service's /access: `post` answers the POST; `states` answers the GETs in turn (the last
// one again once they run out). Commands get `command(form)`.
function fakeService({ post, states = ['pending'], command } = {}) {
  const requests = [];
  let next = 0;
  const fetch = async (url, init = {}) => {
    const path = new URL(url).pathname;
    const method = init.method ?? 'GET';
    const form = init.body instanceof URLSearchParams ? Object.fromEntries(init.body) : {};
    requests.push(`${method} ${path}${form.scope ? ` scope=${form.scope}` : ''}${form.vYkFunct ? ` ${form.vYkFunct}` : ''}`);
    if (path === '/access') {
      if (method === 'POST') return Response.json({ origin: 'https://a.example', ...post });
      const state = states[Math.min(next++, states.length - 1)];
      return Response.json({
        origin: 'https://a.example',
        state,
        scope: state === 'allowed' ? 'read' : state === 'listed' ? 'change' : '',
      });
    }
    return command(form);
  };
  return { fetch, requests };
}

function fakeWindow({ closeAfter = Infinity } = {}) {
  const opened = [];
  let looks = 0;
  const open = (url, target, features) => {
    const popup = {
      closedByPage: false,
      get closed() {
        looks += 1;
        return this.closedByPage || looks > closeAfter;
      },
      close() {
        this.closedByPage = true;
      },
    };
    opened.push({ url, target, features, popup });
    return popup;
  };
  return { open, opened };
}

describe('requestAccess', () => {
  it('opens the question for a pending site and resolves with what the person chose', async () => {
    const service = fakeService({
      post: { state: 'pending', scope: '', ask: ASK },
      states: ['pending', 'allowed'],
    });
    const window = fakeWindow();
    const granted = await vyk.requestAccess({ baseUrl: BASE, scope: 'change', fetch: service.fetch, open: window.open });
    assert.deepEqual(granted, { state: 'allowed', scope: 'read' });
    assert.equal(window.opened.length, 1);
    assert.equal(window.opened[0].url, ASK);
    assert.match(window.opened[0].features, /popup/);
    assert.deepEqual(service.requests, ['POST /access scope=change', 'GET /access', 'GET /access']);
  });

  const settled = [
    { what: 'allowed already', post: { state: 'allowed', scope: 'change' }, want: { state: 'allowed', scope: 'change' } },
    { what: 'listed', post: { state: 'listed', scope: 'change' }, want: { state: 'listed', scope: 'change' } },
    { what: 'denied: no window, the denial', post: { state: 'denied', scope: '' }, error: vyk.VykOriginDeniedError },
    { what: 'a service that does not ask', post: { state: 'refused', scope: '' }, error: vyk.VykOriginRefusedError },
  ];
  for (const c of settled) {
    it(c.what, async () => {
      const window = fakeWindow();
      const asking = vyk.requestAccess({ baseUrl: BASE, scope: 'read', fetch: fakeService({ post: c.post }).fetch, open: window.open });
      if (c.error) {
        await assert.rejects(asking, (error) => error.constructor === c.error && error.userMessage.length > 0);
      } else {
        assert.deepEqual(await asking, c.want);
      }
      assert.equal(window.opened.length, 0);
    });
  }

  it('a denial in the window rejects with the denial', async () => {
    const service = fakeService({ post: { state: 'pending', ask: ASK }, states: ['denied'] });
    await assert.rejects(
      vyk.requestAccess({ baseUrl: BASE, fetch: service.fetch, open: fakeWindow().open }),
      vyk.VykOriginDeniedError,
    );
  });

  it('a window closed without an answer, and one the browser would not open', async () => {
    const service = fakeService({ post: { state: 'pending', ask: ASK }, states: ['pending'] });
    await assert.rejects(
      vyk.requestAccess({ baseUrl: BASE, fetch: service.fetch, open: fakeWindow({ closeAfter: 2 }).open }),
      (error) => error instanceof vyk.VykAccessWindowError && error.reason === 'closed',
    );
    await assert.rejects(
      vyk.requestAccess({ baseUrl: BASE, fetch: service.fetch, open: () => null }),
      (error) => error instanceof vyk.VykAccessWindowError && error.reason === 'blocked' && /pop-ups/.test(error.userMessage),
    );
  });

  it('a decision just before the window closed itself still counts', async () => {
    const service = fakeService({ post: { state: 'pending', ask: ASK }, states: ['allowed'] });
    const granted = await vyk.requestAccess({ baseUrl: BASE, fetch: service.fetch, open: fakeWindow({ closeAfter: 0 }).open });
    assert.deepEqual(granted, { state: 'allowed', scope: 'read' });
  });

  it('an abort closes the window and rejects with its reason', async () => {
    const service = fakeService({ post: { state: 'pending', ask: ASK }, states: ['pending'] });
    const window = fakeWindow();
    const controller = new AbortController();
    const asking = vyk.requestAccess({ baseUrl: BASE, fetch: service.fetch, open: window.open, signal: controller.signal });
    setTimeout(() => controller.abort(new Error('gone')), 700);
    await assert.rejects(asking, /gone/);
    assert.equal(window.opened[0].popup.closedByPage, true);
  });

  it('refuses a scope it does not know, before asking', async () => {
    const service = fakeService();
    await assert.rejects(vyk.requestAccess({ baseUrl: BASE, scope: 'all', fetch: service.fetch }), vyk.VykParameterError);
    assert.deepEqual(service.requests, []);
  });

  it('the client method asks its own service', async () => {
    const service = fakeService({ post: { state: 'listed', scope: 'change' } });
    const client = vyk.createClient(BASE, { fetch: service.fetch });
    assert.deepEqual(await client.requestAccess({ scope: 'read' }), { state: 'listed', scope: 'change' });
    assert.deepEqual(await client.accessState(), { origin: 'https://a.example', state: 'pending', scope: '' });
  });
});

describe('refusals told apart', () => {
  const readOnly = () =>
    new Response(
      JSON.stringify({ error: 'read-only', origin: 'https://a.example', command: 'NDEF_WRITE', message: 'm' }),
      { status: 403, headers: { 'Content-Type': 'application/json' } },
    );
  const cases = [
    { what: 'read-only: a changing command', states: ['allowed'], reply: readOnly, error: vyk.VykScopeError },
    { what: 'denied', states: ['denied'], reply: () => new Response('', { status: 403 }), error: vyk.VykOriginDeniedError },
    { what: 'not allowed yet', states: ['pending'], reply: () => new Response('', { status: 403 }), error: vyk.VykOriginRefusedError },
  ];
  for (const c of cases) {
    it(c.what, async () => {
      const service = fakeService({ states: c.states, command: c.reply });
      const client = vyk.createClient(BASE, { fetch: service.fetch });
      await assert.rejects(client.readerKeyWrite({ key: 'FFFFFFFFFFFF', index: 0 }), (error) => {
        assert.equal(error.constructor, c.error);
        assert.ok(error instanceof vyk.VykOriginRefusedError);
        assert.equal(error.consoleUrl, 'http://127.0.0.1:8123/console');
        // A sentence for the person: no command, no setting.
        assert.doesNotMatch(error.userMessage, /[A-Z]{2,}_[A-Z]|ALLOWED_ORIGINS|vYk/);
        return true;
      });
      assert.deepEqual(service.requests, ['POST / READER_KEY_WRITE', ...(c.error === vyk.VykScopeError ? [] : ['GET /access'])]);
    });
  }

  it('every error class of the client has its own name, code and plain sentence', () => {
    // NDEFError's go by its code (ndef-reader.test.mjs).
    const classes = Object.entries(vyk).filter(
      ([, value]) => typeof value === 'function' && value.prototype instanceof Error && value !== vyk.NDEFError,
    );
    const sentences = new Set();
    const codes = new Set();
    for (const [exported, type] of classes) {
      const error =
        type === vyk.VykStatusError ? new type({ command: 'X', status: 3, name: 'READING_ERROR' }) : new type('m');
      // The class says its name itself: a minified build's class names are not these.
      assert.equal(error.name, exported);
      assert.equal(String(error), `${exported}: ${error.message}`);
      assert.match(error.code, /^[a-z]+(-[a-z]+)*$/, exported);
      assert.equal(error.userMessage, vyk.ERROR_MESSAGES.en[error.code], exported);
      assert.match(error.userMessage, /^[A-Z].*\.$/, exported);
      assert.doesNotMatch(error.userMessage, /[A-Z]{2,}_[A-Z]|ALLOWED_ORIGINS|vYk/, exported);
      sentences.add(error.userMessage);
      codes.add(error.code);
    }
    assert.equal(sentences.size, classes.length);
    assert.equal(codes.size, classes.length);
  });
});
