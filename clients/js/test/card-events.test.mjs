// Unit tests of the client's card events: the stream's address, the data of each event, and what
// watchCards dispatches for what a (fake) service does, over its WebSocket and over the
// server-sent event stream. Run: node --test clients/js/test/   (after npm ci there, for ws)
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';

import { WebSocket as NodeWebSocket, WebSocketServer } from 'ws';

import {
  createClient,
  eventsUrl,
  parseCardEvent,
  watchCards,
  VykOriginRefusedError,
  VykParameterError,
  VykReplyError,
  VykUnreachableError,
} from '../vyk-client.js';

describe('eventsUrl', () => {
  const cases = [
    ['http://127.0.0.1:8080/', 'http://127.0.0.1:8080/events'],
    ['127.0.0.1:9000', 'http://127.0.0.1:9000/events'],
    ['http://localhost:8080/some/page?x=1', 'http://localhost:8080/events'],
    ['http://[::1]:8080', 'http://[::1]:8080/events'],
  ];
  for (const [base, want] of cases) {
    it(`${base} -> ${want}`, () => assert.equal(eventsUrl(base), want));
  }
  it('refuses an address that is not http', () => {
    assert.throws(() => eventsUrl('ftp://127.0.0.1/'), VykParameterError);
  });
});

describe('parseCardEvent', () => {
  const card = (uid, cardType, cardTypeName) => ({
    uid,
    cardType,
    cardTypeName,
    type: cardType ?? undefined,
    typeName: cardTypeName ?? undefined,
  });
  const cases = [
    ['card', '{"uid":"04A10BFF112233","type":8}', card('04A10BFF112233', 8, 'NTAG213')],
    ['card', '{"uid":"b5614e90"}', card('B5614E90', null, null)],
    ['card', '{"uid":"B5614E90","type":77}', card('B5614E90', 77, null)],
    ['removed', '{}', {}],
    ['status', '{"zqStatus":"85","zqMsg":"READER_PORT_NOT_OPENED"}', { status: 85, name: 'READER_PORT_NOT_OPENED' }],
    ['status', '{"zqStatus":"","zqMsg":"READER_UNAVAILABLE"}', { status: null, name: 'READER_UNAVAILABLE' }],
  ];
  for (const [kind, data, want] of cases) {
    it(`${kind} ${data}`, () => {
      const got = parseCardEvent(kind, data);
      assert.deepEqual({ ...got }, want);
      assert.ok(Object.isFrozen(got));
    });
  }
  for (const data of ['uid=04', 'null', '7']) {
    it(`refuses ${data}`, () => assert.throws(() => parseCardEvent('card', data), VykReplyError));
  }
});

// The service's side of GET /events and of the commands: `streams` says how each stream request
// is answered, in turn (the last one again once they run out): a list of event texts sent at
// once and then the stream ends ('hold' keeps it open instead), 403/503, or 'down' (no answer).
function fakeService(streams) {
  const requests = [];
  const signals = []; // of the stream requests
  let next = 0;
  const fetch = async (url, init = {}) => {
    if (new URL(url).pathname === '/access') {
      requests.push('GET /access');
      const state = streams.access?.shift() ?? 'pending';
      return Response.json({ origin: 'https://a.example', state, scope: state === 'allowed' ? 'read' : '' });
    }
    const form = init.body instanceof URLSearchParams ? Object.fromEntries(init.body) : null;
    requests.push(form ? form.vYkFunct ?? 'probe' : 'GET /events');
    if (form) {
      if (streams.refusedProbe) return new Response(null, { status: 403 });
      if (form.vYkProbe || streams.down) throw new TypeError('fetch failed');
      return new Response(`ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=${form.vYkFunct},DATA=`);
    }
    signals.push(init.signal);
    const plan = streams[Math.min(next++, streams.length - 1)];
    if (plan === 'down') throw new TypeError('fetch failed');
    if (typeof plan === 'number') return new Response('', { status: plan });
    const encoder = new TextEncoder();
    const body = new ReadableStream({
      start(controller) {
        for (const text of plan) if (text !== 'hold') controller.enqueue(encoder.encode(text));
        if (!plan.includes('hold')) controller.close();
        init.signal?.addEventListener('abort', () => controller.error(init.signal.reason));
      },
    });
    return new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } });
  };
  return { fetch, requests, signals };
}

const CARD = 'event: card\ndata: {"uid":"04A10BFF112233","type":8}\n\n';
const CLOSED = 'event: status\ndata: {"zqStatus":"85","zqMsg":"READER_PORT_NOT_OPENED"}\n\n';
// The last events of a stream the person's Deny and Forget end.
const DENIED = 'event: access\ndata: {"state":"denied","scope":""}\n\n';
const FORGOTTEN = 'event: access\ndata: {"state":"pending","scope":""}\n\n';

// Everything a watch dispatches, as short texts, until `until` is seen (`times` times) or the time
// is up.
async function record(watch, until, limit = 2000, times = 1) {
  const seen = [];
  await new Promise((resolve) => {
    const timer = setTimeout(resolve, limit);
    const note = (text) => {
      seen.push(text);
      if (text === until && --times === 0) {
        clearTimeout(timer);
        resolve();
      }
    };
    watch.addEventListener('card', (e) => note(`card ${e.uid} ${e.cardType} ${e.cardTypeName}`));
    watch.addEventListener('removed', () => note('removed'));
    watch.addEventListener('status', (e) => note(`status ${e.status} ${e.name}`));
    watch.addEventListener('unknown', (e) => note(`unknown ${e.reason}`));
    watch.addEventListener('connection', (e) =>
      note(`connection ${e.state}${e.retryIn === null ? '' : ' retry'}${e.error ? ` ${e.error.name}` : ''}`),
    );
  });
  watch.close();
  return seen;
}

describe('watchCards over the server-sent event stream', () => {
  // No WebSocket: as in a browser without one (node before 22 has none).
  const options = { baseUrl: 'http://127.0.0.1:8123/', retryMs: 5, maxRetryMs: 20, WebSocket: null, accessPollMs: 5 };

  it('dispatches each event, parsed, in order, over a stream split anywhere', async () => {
    // The service's keep-alive: comment lines of padding ended by a lone CR, then the comment.
    const padding = `:${' '.repeat(31)}\r`.repeat(2);
    const text = `${padding}: keep-alive\n\n${CARD}event: removed\r\ndata: {}\r\n\r\n${CLOSED}`;
    const pieces = [text.slice(0, 33), text.slice(33, 110), text.slice(110), 'hold'];
    const { fetch } = fakeService([pieces]);
    const seen = await record(watchCards({ ...options, fetch }), 'status 85 READER_PORT_NOT_OPENED');
    assert.deepEqual(seen, [
      'connection open',
      'card 04A10BFF112233 8 NTAG213',
      'removed',
      'status 85 READER_PORT_NOT_OPENED',
    ]);
  });

  const stories = [
    {
      what: 'a refused site: refused, with the console address, and no second try while pending',
      streams: Object.assign(['down'], { refusedProbe: true }),
      until: 'connection refused VykOriginRefusedError',
      want: ['connection refused VykOriginRefusedError'],
      requests: ['GET /events', 'probe', 'GET /access'],
    },
    {
      what: 'a readable 403 (node): refused',
      streams: [403],
      until: 'connection refused VykOriginRefusedError',
      want: ['connection refused VykOriginRefusedError'],
      requests: ['GET /events', 'GET /access'],
    },
    {
      what: 'a denied site: denied, with the denial',
      streams: Object.assign([403], { access: ['denied'] }),
      until: 'connection denied VykOriginDeniedError',
      want: ['connection denied VykOriginDeniedError'],
      requests: ['GET /events', 'GET /access'],
    },
    {
      what: 'Deny while open: the card is unknown, denied, and no second stream',
      streams: Object.assign([[CARD, DENIED]], { access: ['denied', 'denied'] }),
      until: 'connection denied VykOriginDeniedError',
      want: ['connection open', 'card 04A10BFF112233 8 NTAG213', 'unknown denied', 'connection denied VykOriginDeniedError'],
      requests: ['GET /events'],
    },
    {
      what: 'Forget while open: unknown, refused, and open again once allowed',
      streams: Object.assign([[CARD, FORGOTTEN], [CLOSED, 'hold']], { access: ['pending', 'allowed'] }),
      until: 'status 85 READER_PORT_NOT_OPENED',
      want: [
        'connection open',
        'card 04A10BFF112233 8 NTAG213',
        'unknown forgotten',
        'connection refused VykOriginRefusedError',
        'connection open',
        'status 85 READER_PORT_NOT_OPENED',
      ],
    },
    {
      what: 'a site denied while it waits: refused, then denied, then refused once forgotten',
      streams: Object.assign([403], { access: ['pending', 'pending', 'denied', 'pending'] }),
      until: 'connection refused VykOriginRefusedError',
      want: ['connection refused VykOriginRefusedError', 'connection denied VykOriginDeniedError', 'connection refused VykOriginRefusedError'],
      untilCount: 2,
    },
    {
      what: 'a refused site goes on by itself once allowed',
      streams: Object.assign([403, [CARD, 'hold']], { access: ['pending', 'pending', 'pending', 'allowed'] }),
      until: 'card 04A10BFF112233 8 NTAG213',
      want: ['connection refused VykOriginRefusedError', 'connection open', 'card 04A10BFF112233 8 NTAG213'],
      requests: ['GET /events', 'GET /access', 'GET /access', 'GET /access', 'GET /access', 'GET /events'],
    },
    {
      what: 'a stopped service: down, tried again until it is back',
      streams: ['down', 'down', [CARD, 'hold']],
      until: 'card 04A10BFF112233 8 NTAG213',
      want: [
        'connection down retry VykUnreachableError',
        'connection down retry VykUnreachableError',
        'connection open',
        'card 04A10BFF112233 8 NTAG213',
      ],
    },
    {
      what: 'a stream that ends: retrying, then open again',
      streams: [[CARD], [CLOSED, 'hold']],
      until: 'status 85 READER_PORT_NOT_OPENED',
      want: [
        'connection open',
        'card 04A10BFF112233 8 NTAG213',
        'unknown the stream ended',
        'connection retrying retry VykUnreachableError',
        'connection open',
        'status 85 READER_PORT_NOT_OPENED',
      ],
    },
    {
      what: 'no room for another stream (503): retrying',
      streams: [503, [CARD, 'hold']],
      until: 'card 04A10BFF112233 8 NTAG213',
      want: ['connection retrying retry VykReplyError', 'connection open', 'card 04A10BFF112233 8 NTAG213'],
    },
  ];
  for (const { what, streams, until, want, requests, untilCount } of stories) {
    it(what, async () => {
      const service = fakeService(streams);
      const seen = await record(watchCards({ ...options, fetch: service.fetch }), until, 2000, untilCount);
      assert.deepEqual(seen, want);
      if (requests) {
        await new Promise((resolve) => setTimeout(resolve, 50));
        assert.deepEqual(service.requests, requests);
      }
    });
  }

  it('gives up after `retries`, with retryIn null', async () => {
    const watch = watchCards({ ...options, retries: 2, fetch: fakeService(['down']).fetch });
    const seen = await record(watch, 'connection down VykUnreachableError');
    assert.deepEqual(seen, [
      'connection down retry VykUnreachableError',
      'connection down retry VykUnreachableError',
      'connection down VykUnreachableError',
    ]);
    assert.equal(watch.state, 'down');
  });

  it('the refusal names the console page', async () => {
    const watch = watchCards({ ...options, fetch: fakeService([403]).fetch });
    const error = await new Promise((resolve) =>
      watch.addEventListener('connection', (event) => resolve(event.error)),
    );
    assert.ok(error instanceof VykOriginRefusedError && error instanceof VykUnreachableError);
    assert.equal(error.consoleUrl, 'http://127.0.0.1:8123/console');
    assert.match(error.message, /not allowed to use the card reader yet.*http:\/\/127\.0\.0\.1:8123\/console/s);
    watch.close(); // a refused watcher asks the service again and again
  });

  it('reopenPort sends OPEN_PORT when the port is reported closed, and only then', async () => {
    const plain = fakeService([[CLOSED, 'hold']]);
    await record(watchCards({ ...options, fetch: plain.fetch }), '', 100);
    assert.deepEqual(plain.requests, ['GET /events']);
    const reopening = fakeService([[CARD, CLOSED, 'hold']]);
    const client = createClient(options.baseUrl, { fetch: reopening.fetch });
    await record(client.watchCards({ reopenPort: true, WebSocket: null }), '', 100);
    assert.deepEqual(reopening.requests, ['GET /events', 'OPEN_PORT']);
  });

  it('stops at the abort of its signal, before or after it started', async () => {
    const service = fakeService([[CARD, 'hold']]);
    const early = new AbortController();
    early.abort();
    const none = await record(watchCards({ ...options, fetch: service.fetch, signal: early.signal }), '', 50);
    assert.deepEqual(none, []);
    assert.deepEqual(service.requests, []);

    const later = new AbortController();
    const watch = watchCards({ ...options, fetch: service.fetch, signal: later.signal });
    const seen = [];
    watch.addEventListener('card', () => {
      seen.push('card');
      later.abort();
    });
    watch.addEventListener('connection', (event) => seen.push(event.state));
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.deepEqual(seen, ['open', 'card']);
    assert.equal(service.requests.length, 1);
  });

  it('still calls the callbacks of 1.1.0', async () => {
    const seen = [];
    const watch = watchCards({
      ...options,
      fetch: fakeService([[CARD, CLOSED, 'hold']]).fetch,
      onCard: (card) => seen.push(['card', card.uid, card.type, card.typeName]),
      onStatus: (status) => seen.push(['status', status.status]),
      onConnection: (open) => seen.push(['connection', open]),
    });
    await new Promise((resolve) => setTimeout(resolve, 100));
    watch.close();
    assert.deepEqual(seen, [
      ['connection', true],
      ['card', '04A10BFF112233', 8, 'NTAG213'],
      ['status', 85],
    ]);
  });

  it('needs a fetch', () => {
    assert.throws(() => watchCards({ fetch: null }), VykParameterError);
  });
});

// A WebSocket class whose sockets the test drives, each in `sockets` as it is made; `made(socket)`
// may script it. A socket `fail()`s as a browser's does when the upgrade is refused or nothing
// listens: an error, then a close 1006 without an open.
function fakeSockets(made = () => {}) {
  const sockets = [];
  class FakeSocket {
    constructor(url) {
      this.url = url;
      this.closed = false;
      this.listeners = {};
      sockets.push(this);
      queueMicrotask(() => made(this));
    }
    addEventListener(kind, listener) {
      (this.listeners[kind] ??= []).push(listener);
    }
    fire(kind, event = {}) {
      for (const listener of this.listeners[kind] ?? []) listener(event);
    }
    open() {
      this.fire('open');
    }
    send(event, data) {
      const text = data === undefined ? event : JSON.stringify({ event, data }); // or a raw text
      this.fire('message', { data: text });
    }
    fail() {
      this.fire('error');
      this.fire('close', { code: 1006, reason: '' });
    }
    close() {
      this.closed = true;
    }
  }
  return { WebSocket: FakeSocket, sockets };
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(check) {
  while (!check()) await delay(1);
}

// What a watch dispatches, as the texts of record(), as it goes.
function follow(watch) {
  const seen = [];
  watch.addEventListener('card', (e) => seen.push(`card ${e.uid} ${e.cardType} ${e.cardTypeName}`));
  watch.addEventListener('removed', () => seen.push('removed'));
  watch.addEventListener('status', (e) => seen.push(`status ${e.status} ${e.name}`));
  watch.addEventListener('unknown', (e) => seen.push(`unknown ${e.reason}`));
  watch.addEventListener('connection', (e) =>
    seen.push(`connection ${e.state}${e.retryIn === null ? '' : ' retry'}${e.error ? ` ${e.error.name}` : ''}`),
  );
  return seen;
}

describe('watchCards over the WebSocket', () => {
  const options = { baseUrl: 'http://127.0.0.1:8123/', retryMs: 5, maxRetryMs: 20 };
  const NTAG = { uid: '04a10bff112233', type: 8 };

  it('one socket for all the watchers of a page; one that joins later hears the present state', async () => {
    const { WebSocket, sockets } = fakeSockets();
    const service = fakeService([]);
    const mine = { ...options, WebSocket, fetch: service.fetch };
    const first = watchCards(mine);
    const second = createClient(options.baseUrl, { fetch: service.fetch }).watchCards({ WebSocket });
    const [a, b] = [follow(first), follow(second)];
    await until(() => sockets.length === 1);
    assert.equal(sockets[0].url, 'ws://127.0.0.1:8123/events');
    sockets[0].open();
    sockets[0].send('card', NTAG);
    sockets[0].send('hello', {}); // a kind this client does not know
    sockets[0].send('removed', {});
    const late = watchCards(mine);
    const c = follow(late);
    await delay(20);
    const story = ['connection open', 'card 04A10BFF112233 8 NTAG213', 'removed'];
    assert.deepEqual([a, b, c], [story, story, ['connection open', 'removed']]);
    sockets[0].send('status', { zqStatus: '85', zqMsg: 'READER_PORT_NOT_OPENED' });
    assert.deepEqual(c.at(-1), 'status 85 READER_PORT_NOT_OPENED');
    assert.deepEqual(sockets.length, 1);
    assert.deepEqual(service.requests, []);

    first.close();
    second.close();
    assert.equal(sockets[0].closed, false);
    late.close();
    assert.equal(sockets[0].closed, true);
    const again = watchCards(mine);
    await until(() => sockets.length === 2);
    again.close();
    assert.equal(sockets[1].closed, true);
  });

  it('the service closes the socket (Ctrl-C): retrying with its reason, then all on one new socket', async () => {
    const { WebSocket, sockets } = fakeSockets();
    const mine = { ...options, WebSocket, fetch: fakeService([]).fetch };
    const watches = [watchCards(mine), watchCards(mine)];
    const errors = [];
    for (const watch of watches) watch.addEventListener('connection', (e) => e.error && errors.push(e.error.message));
    const [a, b] = watches.map(follow);
    await until(() => sockets.length === 1);
    sockets[0].open();
    sockets[0].send('card', NTAG);
    sockets[0].fire('close', { code: 1001, reason: 'Server stopped' });
    await until(() => sockets.length === 2);
    await delay(30); // the second watcher's try joins the first one's
    assert.equal(sockets.length, 2);
    sockets[1].open();
    sockets[1].send('removed', {});
    const story = [
      'connection open',
      'card 04A10BFF112233 8 NTAG213',
      'unknown Server stopped',
      'connection retrying retry VykUnreachableError',
      'connection open',
      'removed',
    ];
    assert.deepEqual([a, b], [story, story]);
    assert.deepEqual(errors, Array(2).fill('The card event stream ended: Server stopped'));
    watches.forEach((watch) => watch.close());
  });

  it('a message that is not an event ends the stream: retrying, the socket closed', async () => {
    const { WebSocket, sockets } = fakeSockets((socket) => socket.open());
    const watch = watchCards({ ...options, WebSocket, fetch: fakeService([]).fetch });
    const seen = follow(watch);
    await until(() => seen.length === 1);
    sockets[0].send('event: card');
    assert.deepEqual(seen, ['connection open', 'connection retrying retry VykUnreachableError']);
    assert.equal(sockets[0].closed, true);
    watch.close();
  });

  it('Deny on the console: the access event, then close 1008 "denied": unknown, denied', async () => {
    const { WebSocket, sockets } = fakeSockets((socket) => socket.open());
    const service = fakeService(Object.assign([], { access: ['denied', 'denied'] }));
    const watch = watchCards({ ...options, WebSocket, fetch: service.fetch, accessPollMs: 60000 });
    const seen = follow(watch);
    const reasons = [];
    watch.addEventListener('connection', (e) => reasons.push(e.reason));
    await until(() => seen.length === 1);
    sockets[0].send('card', NTAG);
    sockets[0].send('access', { state: 'denied', scope: '' });
    sockets[0].fire('close', { code: 1008, reason: 'denied' });
    await delay(20);
    assert.deepEqual(seen, [
      'connection open',
      'card 04A10BFF112233 8 NTAG213',
      'unknown denied',
      'connection denied VykOriginDeniedError',
    ]);
    assert.deepEqual(reasons, [null, 'denied']);
    assert.equal(watch.state, 'denied');
    assert.equal(sockets.length, 1); // no second try: only the person can change it
    watch.close();
  });

  it('a refused watcher goes on at once when anything hears the site is allowed', async () => {
    const { WebSocket, sockets } = fakeSockets((socket) => (sockets.length === 1 ? socket.fail() : socket.open()));
    const service = fakeService(Object.assign([403], { access: ['pending', 'allowed'] }));
    const client = createClient(options.baseUrl, { fetch: service.fetch });
    const watch = client.watchCards({ WebSocket, accessPollMs: 60000 });
    const seen = follow(watch);
    await until(() => seen.length === 1);
    assert.deepEqual(seen, ['connection refused VykOriginRefusedError']);
    const started = Date.now();
    await client.accessState(); // as requestAccess asks once the person decided
    await until(() => seen.length === 2);
    assert.ok(Date.now() - started < 100, `${Date.now() - started} ms`);
    assert.deepEqual(seen, ['connection refused VykOriginRefusedError', 'connection open']);
    watch.close();
  });

  it('permission(): a PermissionStatus fed by the stream while it is open', async () => {
    const { WebSocket, sockets } = fakeSockets((socket) => socket.open());
    const service = fakeService(Object.assign([], { access: ['allowed', 'allowed'] }));
    const client = createClient('http://127.0.0.1:8124/', { fetch: service.fetch });
    const status = await client.permission();
    assert.equal(status, await client.permission()); // one per site and service
    assert.deepEqual([status.name, status.state, status.scope], ['vyk-reader', 'granted', 'read']);
    const changes = [];
    status.addEventListener('change', () => changes.push(`${status.state} ${status.scope}`));
    let handled = 0;
    status.onchange = () => (handled += 1);
    const watch = client.watchCards({ WebSocket });
    await until(() => watch.state === 'open');
    sockets[0].send('access', { state: 'allowed', scope: 'read' }); // no change: no event
    sockets[0].send('access', { state: 'allowed', scope: 'change' });
    sockets[0].send('access', { state: 'denied', scope: '' });
    assert.deepEqual(changes, ['granted change', 'denied null']);
    assert.equal(handled, 2);
    assert.deepEqual(service.requests, ['GET /access', 'GET /access']);
    watch.close();
  });

  it('retries within 2 s on this machine, at random, and reconnect() tries at once', async () => {
    const waits = async (baseUrl) => {
      const { WebSocket, sockets } = fakeSockets((socket) => socket.fail());
      const client = createClient(baseUrl, { fetch: fakeService(['down']).fetch });
      const watch = client.watchCards({ WebSocket, retryMs: 1500 });
      const retryIns = [];
      watch.addEventListener('connection', (e) => retryIns.push(e.retryIn));
      await until(() => retryIns.length === 1);
      const started = Date.now();
      client.reconnect();
      await until(() => retryIns.length === 2);
      assert.ok(Date.now() - started < 200, `reconnect took ${Date.now() - started} ms`);
      assert.equal(sockets.length, 2);
      watch.close();
      return retryIns;
    };
    const [first, second] = await waits('http://127.0.0.1:8125/');
    assert.ok(first >= 750 && first <= 1500, first);
    assert.ok(second >= 1000 && second <= 2000, second);
    const [, far] = await waits('http://192.0.2.7:8125/');
    assert.ok(far >= 1500 && far <= 3000, far);
  });

  // A socket that will not open says nothing of why: the event stream request (and its probe,
  // where that answer cannot be read) tells, and where it flows the service has no WebSocket.
  const failures = [
    {
      what: 'a service without WebSocket: its event stream is used',
      streams: [[CARD, 'hold']],
      until: 'card 04A10BFF112233 8 NTAG213',
      want: ['connection open', 'card 04A10BFF112233 8 NTAG213'],
      requests: ['GET /events'],
    },
    {
      what: 'a refused site, the 403 readable (node): refused, no second try',
      streams: [403],
      until: 'connection refused VykOriginRefusedError',
      want: ['connection refused VykOriginRefusedError'],
      requests: ['GET /events'],
    },
    {
      what: 'a refused site in a browser: the probe is answered, refused',
      streams: Object.assign(['down'], { refusedProbe: true }),
      until: 'connection refused VykOriginRefusedError',
      want: ['connection refused VykOriginRefusedError'],
      requests: ['GET /events', 'probe'],
    },
    {
      what: 'no service: down, and it tries the socket again',
      streams: ['down'],
      until: 'connection down retry VykUnreachableError',
      want: ['connection down retry VykUnreachableError'],
      requests: ['GET /events', 'probe'],
      sockets: 2,
    },
    {
      what: 'no room for another stream (503): retrying',
      streams: [503],
      until: 'connection retrying retry VykReplyError',
      want: ['connection retrying retry VykReplyError'],
      requests: ['GET /events'],
      sockets: 2,
    },
  ];
  for (const { what, streams, until: last, want, requests, sockets: made = 1 } of failures) {
    it(what, async () => {
      const { WebSocket, sockets } = fakeSockets((socket) => socket.fail());
      const service = fakeService(streams);
      const watch = watchCards({ ...options, WebSocket, fetch: service.fetch });
      const seen = follow(watch);
      await until(() => seen.includes(last));
      // Each try starts with the socket again; after a refusal there is none.
      if (made > 1) await until(() => sockets.length === made);
      else await delay(30);
      watch.close();
      assert.deepEqual(seen.slice(0, want.length), want);
      assert.deepEqual(service.requests.slice(0, requests.length), requests);
      assert.equal(sockets.length, made);
    });
  }

  it('a socket the page may not open at all (the constructor throws): the event stream', async () => {
    const service = fakeService([[CARD, 'hold']]);
    class Forbidden {
      constructor() {
        throw new DOMException('refused by policy', 'SecurityError');
      }
    }
    const watch = watchCards({ ...options, WebSocket: Forbidden, fetch: service.fetch });
    const seen = await record(watch, 'card 04A10BFF112233 8 NTAG213');
    assert.deepEqual(seen, ['connection open', 'card 04A10BFF112233 8 NTAG213']);
    assert.equal(service.signals[0].aborted, true); // closed with the watch
  });
});

// The same against a real WebSocket server and client (the ws package): the close code and
// reason, text frames, and a refused upgrade as a real client sees them.
describe('watchCards with a real WebSocket', () => {
  let server;
  let base;
  const sockets = [];
  let refuse = false;

  before(async () => {
    const wss = new WebSocketServer({ noServer: true });
    server = http.createServer((request, response) => {
      // The event stream the client asks for when the upgrade failed.
      response.writeHead(refuse ? 403 : 503).end();
    });
    server.on('upgrade', (request, socket, head) => {
      if (refuse) {
        socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n');
        return;
      }
      wss.handleUpgrade(request, socket, head, (ws) => {
        sockets.push(ws);
        ws.send(JSON.stringify({ event: 'card', data: { uid: '04A10BFF', type: 8 } }));
      });
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${server.address().port}/`;
  });
  // The client's fetches (the refusal's question to /access) keep their connections alive.
  after(() => {
    const closed = new Promise((resolve) => server.close(resolve));
    server.closeAllConnections();
    return closed;
  });

  it('events, then the service stopping (1001) and coming back; a refused upgrade is refused', async () => {
    const watch = watchCards({ baseUrl: base, retryMs: 5, WebSocket: NodeWebSocket });
    const seen = follow(watch);
    const errors = [];
    watch.addEventListener('connection', (e) => e.error && errors.push(e.error.message));
    await until(() => seen.length === 2);
    sockets[0].send(JSON.stringify({ event: 'removed', data: {} }));
    await until(() => seen.length === 3);
    sockets[0].close(1001, 'Server stopped');
    await until(() => seen.length === 7);
    assert.deepEqual(seen, [
      'connection open',
      'card 04A10BFF 8 NTAG213',
      'removed',
      'unknown Server stopped',
      'connection retrying retry VykUnreachableError',
      'connection open',
      'card 04A10BFF 8 NTAG213',
    ]);
    assert.deepEqual(errors, ['The card event stream ended: Server stopped']);
    refuse = true;
    sockets[1].terminate(); // no close frame: the connection is just gone
    await until(() => seen.at(-1).startsWith('connection refused'));
    assert.deepEqual(seen.slice(7), [
      'unknown the connection was lost',
      'connection retrying retry VykUnreachableError',
      'connection refused VykOriginRefusedError',
    ]);
    assert.equal(errors[1], 'The card event stream ended: the connection was lost');
    assert.equal(sockets.length, 2);
    watch.close();
  });
});
