// Unit tests of the client's card events: the stream's address, the data of each event, and what
// watchCards dispatches for what a (fake) service does. Run: node --test clients/js/test/
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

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
  return { fetch, requests };
}

const CARD = 'event: card\ndata: {"uid":"04A10BFF112233","type":8}\n\n';
const CLOSED = 'event: status\ndata: {"zqStatus":"85","zqMsg":"READER_PORT_NOT_OPENED"}\n\n';

// Everything a watch dispatches, as short texts, until `until` is seen or the time is up.
async function record(watch, until, limit = 2000) {
  const seen = [];
  await new Promise((resolve) => {
    const timer = setTimeout(resolve, limit);
    const note = (text) => {
      seen.push(text);
      if (text === until) {
        clearTimeout(timer);
        resolve();
      }
    };
    watch.addEventListener('card', (e) => note(`card ${e.uid} ${e.cardType} ${e.cardTypeName}`));
    watch.addEventListener('removed', () => note('removed'));
    watch.addEventListener('status', (e) => note(`status ${e.status} ${e.name}`));
    watch.addEventListener('connection', (e) =>
      note(`connection ${e.state}${e.retryIn === null ? '' : ' retry'}${e.error ? ` ${e.error.name}` : ''}`),
    );
  });
  watch.close();
  return seen;
}

describe('watchCards', () => {
  const options = { baseUrl: 'http://127.0.0.1:8123/', retryMs: 5, maxRetryMs: 20, accessPollMs: 5 };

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
      what: 'a denied site: refused with the denial',
      streams: Object.assign([403], { access: ['denied'] }),
      until: 'connection refused VykOriginDeniedError',
      want: ['connection refused VykOriginDeniedError'],
      requests: ['GET /events', 'GET /access'],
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
  for (const { what, streams, until, want, requests } of stories) {
    it(what, async () => {
      const service = fakeService(streams);
      const seen = await record(watchCards({ ...options, fetch: service.fetch }), until);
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
  });

  it('reopenPort sends OPEN_PORT when the port is reported closed, and only then', async () => {
    const plain = fakeService([[CLOSED, 'hold']]);
    await record(watchCards({ ...options, fetch: plain.fetch }), '', 100);
    assert.deepEqual(plain.requests, ['GET /events']);
    const reopening = fakeService([[CARD, CLOSED, 'hold']]);
    const client = createClient(options.baseUrl, { fetch: reopening.fetch });
    await record(client.watchCards({ reopenPort: true }), '', 100);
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
