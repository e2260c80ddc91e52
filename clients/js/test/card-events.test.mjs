// Unit tests of the client's card events: the stream's address, the data of each event, and
// which callbacks watchCards wires to a (fake) EventSource. Run: node --test clients/js/test/
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { eventsUrl, parseCardEvent, watchCards, VykParameterError, VykReplyError } from '../vyk-client.js';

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
  const cases = [
    ['card', '{"uid":"04A10BFF112233","type":8}', { uid: '04A10BFF112233', type: 8, typeName: 'NTAG213' }],
    ['card', '{"uid":"B5614E90"}', { uid: 'B5614E90', type: undefined, typeName: undefined }],
    ['card', '{"uid":"B5614E90","type":77}', { uid: 'B5614E90', type: 77, typeName: undefined }],
    ['removed', '{}', {}],
    ['status', '{"zqStatus":"85","zqMsg":"READER_PORT_NOT_OPENED"}', { status: 85, name: 'READER_PORT_NOT_OPENED' }],
  ];
  for (const [kind, data, want] of cases) {
    it(`${kind} ${data}`, () => {
      const got = parseCardEvent(kind, data);
      assert.deepEqual({ ...got }, want);
      assert.ok(Object.isFrozen(got));
    });
  }
  it('refuses data that is not JSON', () => {
    assert.throws(() => parseCardEvent('card', 'uid=04'), VykReplyError);
  });
});

// Records listeners; `emit` plays the service's side.
class FakeEventSource {
  static last = null;
  constructor(url) {
    this.url = url;
    this.listeners = {};
    this.closed = false;
    FakeEventSource.last = this;
  }
  addEventListener(kind, listener) {
    (this.listeners[kind] ??= []).push(listener);
  }
  emit(kind, data) {
    for (const listener of this.listeners[kind] ?? []) listener({ data });
  }
  close() {
    this.closed = true;
  }
}

describe('watchCards', () => {
  it('hands each event to its callback, parsed, in order', () => {
    const seen = [];
    const watch = watchCards({
      baseUrl: 'http://127.0.0.1:8123/',
      EventSource: FakeEventSource,
      onCard: (card) => seen.push(['card', card.uid, card.typeName]),
      onRemoved: () => seen.push(['removed']),
      onStatus: (status) => seen.push(['status', status.status, status.name]),
      onConnection: (open) => seen.push(['connection', open]),
    });
    const source = FakeEventSource.last;
    assert.equal(source.url, 'http://127.0.0.1:8123/events');
    source.emit('open');
    source.emit('card', '{"uid":"04A10BFF112233","type":8}');
    source.emit('removed', '{}');
    source.emit('status', '{"zqStatus":"85","zqMsg":"READER_PORT_NOT_OPENED"}');
    source.emit('error');
    assert.deepEqual(seen, [
      ['connection', true],
      ['card', '04A10BFF112233', 'NTAG213'],
      ['removed'],
      ['status', 85, 'READER_PORT_NOT_OPENED'],
      ['connection', false],
    ]);
    watch.close();
    assert.ok(source.closed);
  });

  it('listens only for the events it has callbacks for', () => {
    watchCards({ EventSource: FakeEventSource, onRemoved: () => {} });
    assert.deepEqual(Object.keys(FakeEventSource.last.listeners), ['removed']);
    assert.equal(FakeEventSource.last.url, 'http://127.0.0.1:8080/events');
  });

  it('needs an EventSource', () => {
    assert.throws(() => watchCards({ EventSource: null }), VykParameterError);
  });
});
