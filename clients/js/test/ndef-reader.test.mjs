// Unit tests of the Web NFC reader over a fake service: a fetch that answers the NDEF commands
// as the service does for one tag, and a WebSocket the test drives. Run: node --test clients/js/test/
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { setImmediate as tick } from 'node:timers/promises';

import { NDEFError, NDEFReader, bytesToHex, toNdefBytes } from '../ndef.js';
import { createClient } from '../vyk-client.js';

const STATUS = {
  ZQ_OK: 0,
  READING_ERROR: 3,
  WRITING_ERROR: 4,
  NO_CARD: 8,
  AUTH_ERROR: 14,
  PARAMETERS_ERROR: 15,
  MAX_SIZE_EXCEEDED: 16,
  UNSUPPORTED_CARD_TYPE: 17,
  READER_PORT_NOT_OPENED: 85,
};

const URL_MESSAGE = bytesToHex(
  toNdefBytes({ records: [{ recordType: 'url', data: 'https://example.com/' }] }),
);

// One reader with at most one tag: { uid, data (hex), readOnly }. `answers` overrides a
// command's status, once each, in order: { NDEF_WRITE: ['MAX_SIZE_EXCEEDED'] }.
class FakeService {
  constructor({
    tag = { uid: '04A10BFF112233', data: '' },
    portOpen = true,
    answers = {},
    delays = {},
  } = {}) {
    this.tag = tag;
    this.portOpen = portOpen;
    this.answers = answers;
    this.calls = [];
    this.ran = []; // the commands in the order the fake reader ran them
    this.sources = [];
    // GET /events, as the client asks it when its WebSocket would not open: `streamStatus`.
    this.streamStatus = 503;
    this.fetch = async (url, init) => {
      if (init.method !== 'POST') return new Response('', { status: this.streamStatus });
      const fields = Object.fromEntries(init.body);
      this.calls.push(fields);
      // A command that takes the reader a while: later ones may overtake it here.
      const delay = delays[fields.vYkFunct];
      if (delay) await new Promise((resolve) => setTimeout(resolve, delay));
      const [status, data] = this.run(fields);
      this.afterCall?.(fields);
      return new Response(
        JSON.stringify({
          zqStatus: String(STATUS[status]),
          zqMsg: status,
          zqCommand: fields.vYkFunct,
          data,
        }),
      );
    };
    const service = this;
    // The service's WebSocket at GET /events, as the test drives it: `emit` an event, 'open', or
    // 'error' (the socket closes without opening, as a refused upgrade or a closed port does).
    this.WebSocket = class {
      constructor(url) {
        this.url = url;
        this.readyState = 0;
        this.listeners = {};
        service.sources.push(this);
      }
      addEventListener(kind, listener) {
        (this.listeners[kind] ??= []).push(listener);
      }
      dispatch(kind, event) {
        for (const listener of this.listeners[kind] ?? []) listener(event);
      }
      emit(kind, data) {
        if (kind === 'open') {
          this.readyState = 1;
          this.dispatch('open', {});
        } else if (kind === 'error') {
          this.readyState = 3;
          this.dispatch('error', {});
          this.dispatch('close', { code: 1006, reason: '' });
        } else {
          this.dispatch('message', { data: JSON.stringify({ event: kind, data }) });
        }
      }
      close() {
        this.readyState = 3;
      }
    };
  }

  run({ vYkFunct: command, data, blockAddress }) {
    this.ran.push(command);
    if (command === 'OPEN_PORT') {
      this.portOpen = true;
      return ['ZQ_OK', ''];
    }
    const forced = this.answers[command]?.shift();
    if (forced) return [forced, ''];
    if (!this.portOpen) return ['READER_PORT_NOT_OPENED', ''];
    if (this.tag === null) return ['NO_CARD', ''];
    if (command === 'GET_CARD_ID_EX') return ['ZQ_OK', this.tag.uid];
    if (command === 'NDEF_READ') return ['ZQ_OK', this.tag.data];
    // Pages 2-5 of an NTAG213: lock bytes, capability container (access 0F once read-only).
    if (command === 'BLOCK_READ_PK' && blockAddress === '2') {
      return ['ZQ_OK', `48000000e11012${this.tag.readOnly ? '0f' : '00'}0300fe0000000000`];
    }
    if (this.tag.readOnly) return ['WRITING_ERROR', ''];
    if (command === 'NDEF_WRITE') this.tag.data = data.toUpperCase();
    if (command === 'NDEF_LOCK') this.tag.readOnly = true;
    return ['ZQ_OK', ''];
  }

  commands() {
    return this.calls.map((fields) => fields.vYkFunct);
  }

  get source() {
    return this.sources.at(-1);
  }

  // The socket the reader opens (its watcher opens it after a timer), once it is there.
  async socket() {
    while (this.source === undefined || this.source.readyState === 3) await settle();
    return this.source;
  }

  reader(options = {}) {
    return new NDEFReader(createClient('http://127.0.0.1:9/', { fetch: this.fetch }), {
      WebSocket: this.WebSocket,
      ...options,
    });
  }

  // A tag comes into the field, as the event stream tells it.
  async arrive(tag) {
    this.tag = tag;
    (await this.socket()).emit('card', { uid: tag.uid, type: 8 });
    await settle();
  }
}

// Lets the reader's replies and timers run.
async function settle() {
  for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setTimeout(resolve, 1));
}

// Starts a scan and opens its stream; the events it dispatches are collected.
async function scanning(service, options = {}) {
  const reader = service.reader();
  const events = [];
  reader.addEventListener('reading', (event) =>
    events.push(['reading', event.serialNumber, event.message.records]),
  );
  reader.onreadingerror = (event) =>
    events.push(['readingerror', event.error.name, event.error.statusName]);
  const started = reader.scan(options);
  (await service.socket()).emit('open');
  await started;
  return { reader, events };
}

describe('scan', () => {
  it('reads each tag that arrives and dispatches its records with the serial number', async () => {
    const service = new FakeService({ tag: null });
    const { events } = await scanning(service);
    assert.equal(service.source.url, 'ws://127.0.0.1:9/events');
    await service.arrive({ uid: '04A10BFF112233', data: URL_MESSAGE });
    await service.arrive({ uid: 'B5614E90', data: '' });
    assert.deepEqual(service.commands(), ['NDEF_READ', 'NDEF_READ']);
    assert.equal(events.length, 2);
    const [[kind, serial, records], [, emptySerial, none]] = events;
    assert.equal(kind, 'reading');
    assert.equal(serial, '04:a1:0b:ff:11:22:33');
    assert.deepEqual(
      records.map((r) => [r.recordType, new TextDecoder().decode(r.data)]),
      [['url', 'https://example.com/']],
    );
    assert.equal(emptySerial, 'b5:61:4e:90');
    assert.deepEqual(none, []);
  });

  it('a write waiting for the tag goes first: the reading shows what it wrote', async () => {
    const service = new FakeService({ tag: null, delays: { NDEF_WRITE: 20 } });
    const { reader, events } = await scanning(service);
    const written = reader.write({
      records: [{ recordType: 'url', data: 'https://example.com/' }],
    });
    while (service.ran.length === 0) await settle(); // its first try found no tag
    await service.arrive({ uid: '04', data: '' });
    await written;
    await settle();
    assert.deepEqual(service.ran, ['NDEF_WRITE', 'NDEF_WRITE', 'NDEF_READ']);
    assert.deepEqual(
      events.map(([, , records]) => records.map((r) => r.recordType)),
      [['url']],
    );
  });

  const failures = [
    [
      'a card without NDEF',
      { answers: { NDEF_READ: ['UNSUPPORTED_CARD_TYPE'] } },
      ['readingerror', 'NotSupportedError', 'UNSUPPORTED_CARD_TYPE'],
    ],
    [
      'an unreadable TLV area',
      { answers: { NDEF_READ: ['READING_ERROR'] } },
      ['readingerror', 'NetworkError', 'READING_ERROR'],
    ],
    [
      'a tag taken away before the read',
      { answers: { NDEF_READ: ['NO_CARD'] } },
      ['readingerror', 'NetworkError', 'NO_CARD'],
    ],
    [
      'a message that is not well-formed',
      { tag: { uid: '04', data: 'D1010155' } },
      ['readingerror', 'SyntaxError', undefined],
    ],
  ];
  for (const [name, setup, want] of failures) {
    it(`${name}: readingerror`, async () => {
      const service = new FakeService({ tag: null, answers: setup.answers });
      const { events } = await scanning(service);
      await service.arrive(setup.tag ?? { uid: '04', data: URL_MESSAGE });
      assert.deepEqual(events, [want]);
    });
  }

  it('opens a closed port, as a Web NFC page never does', async () => {
    const service = new FakeService({ tag: null, portOpen: false });
    await scanning(service);
    service.source.emit('status', { zqStatus: '85', zqMsg: 'READER_PORT_NOT_OPENED' });
    await settle();
    assert.deepEqual(service.commands(), ['OPEN_PORT']);
    const lazy = new FakeService({ tag: null, portOpen: false });
    const reader = lazy.reader({ openPort: false });
    const started = reader.scan();
    (await lazy.socket()).emit('open');
    await started;
    lazy.source.emit('status', { zqStatus: '85', zqMsg: 'READER_PORT_NOT_OPENED' });
    await settle();
    assert.deepEqual(lazy.commands(), []);
  });

  it('stops on abort: the stream closes and later tags are not read', async () => {
    const service = new FakeService({ tag: null });
    const controller = new AbortController();
    const { events } = await scanning(service, { signal: controller.signal });
    controller.abort();
    assert.equal(service.source.readyState, 3);
    service.source.emit('card', { uid: '04' });
    await settle();
    assert.deepEqual([service.commands(), events], [[], []]);
  });

  it('refuses a second scan while one runs, and an aborted signal at once', async () => {
    const service = new FakeService();
    const { reader } = await scanning(service);
    await assert.rejects(reader.scan(), { name: 'InvalidStateError' });
    await assert.rejects(service.reader().scan({ signal: AbortSignal.abort() }), {
      name: 'AbortError',
    });
    assert.equal(service.sources.length, 1);
  });

  // Not allowed yet: scan() waits, as for a browser's permission prompt, and goes on by itself
  // once the person allows the site; nothing is read before.
  it('waits while the site is not allowed yet, and goes on once it is', async () => {
    const service = new FakeService();
    let state = 'pending';
    const commands = service.fetch;
    service.fetch = async (url, init = {}) => {
      if (new URL(url).pathname === '/access') {
        return Response.json({ origin: 'https://a.example', state, scope: state === 'allowed' ? 'change' : '' });
      }
      if (init.method !== 'POST') return new Response('', { status: 403 });
      return commands(url, init);
    };
    const reader = service.reader({ accessPollMs: 5 });
    let settled = null;
    const started = reader.scan().then(
      () => (settled = 'resolved'),
      (error) => (settled = error.name),
    );
    (await service.socket()).emit('error');
    for (let i = 0; i < 5; i += 1) await settle();
    assert.equal(settled, null);
    assert.deepEqual(service.commands(), []);
    state = 'allowed';
    (await service.socket()).emit('open');
    await started;
    assert.equal(settled, 'resolved');
    assert.equal(service.sources.length, 2);
  });

  const noStream = [
    ['service down', () => Promise.reject(new TypeError('Failed to fetch')), 'NetworkError'],
    [
      'origin denied',
      async (url) =>
        new URL(url).pathname === '/access'
          ? Response.json({ origin: 'https://a.example', state: 'denied', scope: '' })
          : new Response('', { status: 403 }),
      'NotAllowedError',
      /is not allowed to use the card reader at this computer/,
    ],
    ['stream refused, commands answered (too many streams)', null, 'NetworkError'],
  ];
  for (const [name, fetch, want, userMessage = /\.$/] of noStream) {
    it(`rejects when the stream will not open: ${name} -> ${want}`, async () => {
      const service = new FakeService();
      if (fetch) service.fetch = fetch;
      const reader = service.reader();
      const started = reader.scan();
      (await service.socket()).emit('error');
      // The page sent no command: the reason names none where the service says why.
      await assert.rejects(
        started,
        (error) =>
          error.name === want &&
          userMessage.test(error.userMessage) &&
          (name !== 'origin denied' || !/GET_CARD_ID_EX/.test(error.message)),
      );
      assert.equal(service.sources.length, 1);
    });
  }

  it('a stream lost for good ends the scan with readingerror', async () => {
    const service = new FakeService({ tag: null });
    const { events, reader } = await scanning(service);
    // The socket closes (the watcher tries again, a second later) and the service now refuses
    // the site: that ends it.
    service.streamStatus = 403;
    service.source.emit('error');
    (await service.socket()).emit('error');
    await settle();
    assert.deepEqual(events, [['readingerror', 'NotAllowedError', undefined]]);
    await assert.doesNotReject(Promise.race([reader.scan(), tick()])); // may scan again
  });
});

describe('write', () => {
  it('writes to the tag in the field without opening the stream', async () => {
    const service = new FakeService();
    await service.reader().write('hello');
    assert.deepEqual(service.commands(), ['NDEF_WRITE']);
    assert.equal(service.tag.data, bytesToHex(toNdefBytes('hello')));
    assert.equal(service.calls[0].data, 'D101085402656E68656C6C6F');
    assert.equal(service.sources.length, 0);
  });

  it('waits for the next tag when none is in the field, then closes the stream', async () => {
    const service = new FakeService({ tag: null });
    let done = false;
    const written = service
      .reader()
      .write({ records: [{ recordType: 'url', data: 'https://example.com/' }] })
      .then(() => {
        done = true;
      });
    await settle();
    assert.equal(done, false);
    (await service.socket()).emit('open');
    service.source.emit('removed', {});
    await service.arrive({ uid: '04', data: '' });
    await written;
    assert.deepEqual(service.commands(), ['NDEF_WRITE', 'NDEF_WRITE']);
    assert.equal(service.tag.data, URL_MESSAGE);
    assert.equal(service.source.readyState, 3);
  });

  it('a tag that arrives while the first try is under way is tried at once', async () => {
    const service = new FakeService({ tag: null });
    const reader = service.reader();
    const scan = reader.scan();
    (await service.socket()).emit('open');
    await scan;
    service.afterCall = ({ vYkFunct }) => {
      if (vYkFunct !== 'NDEF_WRITE' || service.tag !== null) return;
      service.tag = { uid: '04', data: '' }; // the write found no tag, but one comes before its reply
      service.source.emit('card', { uid: '04' });
    };
    const written = reader.write('x');
    await written;
    assert.equal(service.commands().filter((c) => c === 'NDEF_WRITE').length, 2);
    assert.equal(service.tag.data, bytesToHex(toNdefBytes('x')));
  });

  const refusals = [
    ['MAX_SIZE_EXCEEDED', 'NetworkError'],
    ['UNSUPPORTED_CARD_TYPE', 'NotSupportedError'],
    ['WRITING_ERROR', 'NetworkError'],
    ['PARAMETERS_ERROR', 'SyntaxError'],
    ['AUTH_ERROR', 'NetworkError'],
  ];
  for (const [status, name] of refusals) {
    it(`${status}: rejects with ${name}, the status kept`, async () => {
      const service = new FakeService({ answers: { NDEF_WRITE: [status] } });
      await assert.rejects(service.reader().write('x'), (error) => {
        assert.equal(error.name, name);
        assert.equal(error.statusName, status);
        assert.equal(error.status, STATUS[status]);
        return true;
      });
      assert.equal(service.sources.length, 0);
    });
  }

  it('opens a closed port and writes', async () => {
    const service = new FakeService({ portOpen: false });
    await service.reader().write('x');
    assert.deepEqual(service.commands(), ['NDEF_WRITE', 'OPEN_PORT', 'NDEF_WRITE']);
    const closed = new FakeService({ portOpen: false });
    await assert.rejects(closed.reader({ openPort: false }).write('x'), {
      name: 'NotReadableError',
    });
  });

  it('overwrite: false refuses a tag with records, writes an empty or unformatted one', async () => {
    const full = new FakeService({ tag: { uid: '04', data: URL_MESSAGE } });
    await assert.rejects(full.reader().write('x', { overwrite: false }), {
      name: 'NotAllowedError',
    });
    assert.deepEqual(full.commands(), ['NDEF_READ']);
    const empty = new FakeService();
    await empty.reader().write('x', { overwrite: false });
    assert.deepEqual(empty.commands(), ['NDEF_READ', 'NDEF_WRITE']);
    const blank = new FakeService({ answers: { NDEF_READ: ['UNSUPPORTED_CARD_TYPE'] } });
    await blank.reader().write('x', { overwrite: false });
    assert.deepEqual(blank.commands(), ['NDEF_READ', 'NDEF_WRITE']);
  });

  it('sends the key and authMode, from the reader or the call', async () => {
    const service = new FakeService();
    await service.reader({ key: '01 02 03 04 00 00' }).write('x', { authMode: 'B' });
    await service.reader().makeReadOnly({ key: [255, 255, 255, 255, 255, 255], authMode: 96 });
    const auth = ({ vYkFunct, authMode, key1, key4, key6 }) => [
      vYkFunct,
      authMode,
      key1,
      key4,
      key6,
    ];
    assert.deepEqual(service.calls.map(auth), [
      ['NDEF_WRITE', '97', '1', '4', '0'],
      ['NDEF_LOCK', '96', '255', '255', '255'],
    ]);
    assert.throws(() => service.reader({ key: '0102' }), TypeError);
  });

  it('refuses a message it cannot encode before sending anything', async () => {
    const service = new FakeService();
    await assert.rejects(
      service.reader().write({ records: [{ recordType: 'url', data: 'nope' }] }),
      { name: 'SyntaxError' },
    );
    await assert.rejects(service.reader().write(42), TypeError);
    // No records: a TypeError, as in Web NFC, not the service's PARAMETERS_ERROR.
    await assert.rejects(service.reader().write({ records: [] }), TypeError);
    assert.deepEqual(service.calls, []);
  });

  it('abort while waiting rejects with the reason and closes the stream', async () => {
    const service = new FakeService({ tag: null });
    const controller = new AbortController();
    const written = service.reader().write('x', { signal: controller.signal });
    await settle();
    controller.abort();
    await assert.rejects(written, { name: 'AbortError' });
    assert.equal(service.source.readyState, 3);
    await assert.rejects(service.reader().write('x', { signal: AbortSignal.abort() }), {
      name: 'AbortError',
    });
  });

  it('a newer write replaces a waiting one', async () => {
    const service = new FakeService({ tag: null });
    const reader = service.reader();
    const first = reader.write('first');
    await settle();
    const second = reader.write('second');
    await assert.rejects(first, { name: 'AbortError' });
    (await service.socket()).emit('open');
    await service.arrive({ uid: '04', data: '' });
    await second;
    assert.equal(service.tag.data, bytesToHex(toNdefBytes('second')));
  });

  it('a stream that will not open ends a waiting write', async () => {
    const service = new FakeService({ tag: null });
    const written = service.reader().write('x');
    (await service.socket()).emit('error');
    await assert.rejects(written, { name: 'NetworkError' });
  });
});

describe('makeReadOnly', () => {
  it('locks the tag in the field, or the next one; a locked tag refuses writes', async () => {
    const service = new FakeService({ tag: null });
    const reader = service.reader();
    const locked = reader.makeReadOnly();
    (await service.socket()).emit('open');
    await service.arrive({ uid: '04', data: URL_MESSAGE });
    await locked;
    assert.deepEqual(service.commands(), ['NDEF_LOCK', 'NDEF_LOCK']);
    assert.equal(service.tag.readOnly, true);
    await assert.rejects(reader.write('x'), { name: 'NetworkError', statusName: 'WRITING_ERROR' });
  });

  // The service answers WRITING_ERROR to both; what the tag's capability container says, or
  // that the tag is gone, tells them apart.
  for (const [what, tag, answers, name] of [
    ['a tag locked before', { uid: '04', data: '', readOnly: true }, {}, null],
    ['a tag that left mid-lock', { uid: '04', data: '' }, { NDEF_LOCK: ['WRITING_ERROR'] }, 'NetworkError'],
    [
      'a tag that left and is not back',
      { uid: '04', data: '' },
      { NDEF_LOCK: ['WRITING_ERROR'], BLOCK_READ_PK: ['NO_CARD'] },
      'NetworkError',
    ],
  ]) {
    it(`${name ? `rejects with ${name}` : 'resolves'} for ${what}`, async () => {
      const service = new FakeService({ tag, answers });
      const error = await service.reader().makeReadOnly().catch((e) => e);
      if (name === null) {
        // The page asked for a read-only tag and has one.
        assert.equal(error, undefined);
      } else {
        assert.ok(error instanceof NDEFError, String(error));
        assert.equal(error.name, name);
        assert.equal(error.statusName, 'WRITING_ERROR');
      }
      assert.deepEqual(service.commands(), ['NDEF_LOCK', 'BLOCK_READ_PK']);
      assert.deepEqual(service.calls[1], {
        vYkFunct: 'BLOCK_READ_PK',
        authMode: '96',
        blockAddress: '2',
        key1: '255',
        key2: '255',
        key3: '255',
        key4: '255',
        key5: '255',
        key6: '255',
      });
    });
  }
});
