// Unit tests of the NDEF codec and the Web NFC records: fixed bytes, refusals, and every record
// kind checked both ways against the npm package `ndef`, an implementation nobody here wrote.
// Run: (cd clients/js/test && npm ci) once, then node --test clients/js/test/
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, it } from 'node:test';
import vm from 'node:vm';

import * as ndefModule from '../ndef.js';
import * as vyk from '../vyk-client.js';
import { CLASSIC_PATH } from '../build-classic.mjs';

const {
  NDEFMessage,
  NDEFRecord,
  TNF,
  bytesToHex,
  decodeNdefMessage,
  encodeNdefMessage,
  hexToBytes,
  parseNdefMessage,
  serialNumber,
  toNdefBytes,
} = ndefModule;

let oracle;
try {
  oracle = createRequire(import.meta.url)('ndef');
} catch (error) {
  throw new Error('The oracle is missing: run npm ci in clients/js/test', { cause: error });
}

const ascii = (text) => Array.from(Buffer.from(text, 'utf8'));
const hex = (text) => text.replace(/\s/g, '').toUpperCase();
const bytesOf = (view) =>
  view === null ? null : Array.from(new Uint8Array(view.buffer, view.byteOffset, view.byteLength));
const textOf = (view) => new TextDecoder().decode(view);
// The W3C fields of a record, its data as a byte array.
const fields = (record) => ({
  recordType: record.recordType,
  mediaType: record.mediaType,
  id: record.id,
  data: bytesOf(record.data),
  encoding: record.encoding,
  lang: record.lang,
});
const none = { mediaType: null, id: null, encoding: null, lang: null };

const BIG = Array.from({ length: 70000 }, (_, i) => (i * 7) & 255);

// One record each: what a page writes, the bytes on the tag, and what a reading shows.
const RECORDS = [
  {
    name: 'empty',
    init: { recordType: 'empty' },
    bytes: 'D0 00 00',
    read: { ...none, recordType: 'empty', data: null },
  },
  {
    name: 'text, utf-8, default lang',
    init: { recordType: 'text', data: 'hello' },
    bytes: 'D1 01 08 54 02 656E 68656C6C6F',
    read: { ...none, recordType: 'text', data: ascii('hello'), encoding: 'utf-8', lang: 'en' },
  },
  {
    name: 'text with lang and id, non-ASCII',
    init: { recordType: 'text', data: 'grüß', lang: 'de-AT', id: 'r1' },
    bytes: 'D9 01 0C 02 54 7231 05 64652D4154 6772C3BCC39F',
    read: {
      ...none,
      recordType: 'text',
      id: 'r1',
      data: ascii('grüß'),
      encoding: 'utf-8',
      lang: 'de-AT',
    },
  },
  {
    name: 'text as utf-16 bytes',
    init: {
      recordType: 'text',
      data: new Uint8Array([0xfe, 0xff, 0, 0x68]),
      encoding: 'utf-16be',
      lang: 'en',
    },
    bytes: 'D1 01 07 54 82 656E FEFF0068',
    read: {
      ...none,
      recordType: 'text',
      data: [0xfe, 0xff, 0, 0x68],
      encoding: 'utf-16',
      lang: 'en',
    },
  },
  {
    name: 'url with a prefix code',
    init: { recordType: 'url', data: 'https://example.com/' },
    bytes: 'D1 01 0D 55 04 6578616D706C652E636F6D2F',
    read: { ...none, recordType: 'url', data: ascii('https://example.com/') },
  },
  {
    name: 'url, longest prefix wins (urn:epc:id: over urn:)',
    init: { recordType: 'url', data: 'urn:epc:id:sgtin:1' },
    bytes: `D1 01 08 55 1E ${Buffer.from('sgtin:1').toString('hex')}`,
    read: { ...none, recordType: 'url', data: ascii('urn:epc:id:sgtin:1') },
  },
  {
    name: 'url without a known prefix',
    init: { recordType: 'url', data: 'geo:48.2,16.4' },
    bytes: `D1 01 0E 55 00 ${Buffer.from('geo:48.2,16.4').toString('hex')}`,
    read: { ...none, recordType: 'url', data: ascii('geo:48.2,16.4') },
  },
  {
    name: 'absolute-url: the URL is the type, no payload',
    init: { recordType: 'absolute-url', data: 'https://example.com/x' },
    bytes: `D3 15 00 ${Buffer.from('https://example.com/x').toString('hex')}`,
    read: { ...none, recordType: 'absolute-url', data: ascii('https://example.com/x') },
  },
  {
    name: 'mime',
    init: { recordType: 'mime', mediaType: 'text/plain', data: new TextEncoder().encode('hi') },
    bytes: `D2 0A 02 ${Buffer.from('text/plain').toString('hex')} 6869`,
    read: { ...none, recordType: 'mime', mediaType: 'text/plain', data: ascii('hi') },
  },
  {
    name: 'mime without mediaType',
    init: { recordType: 'mime', data: new Uint8Array([1, 2]).buffer },
    bytes: `D2 18 02 ${Buffer.from('application/octet-stream').toString('hex')} 0102`,
    read: { ...none, recordType: 'mime', mediaType: 'application/octet-stream', data: [1, 2] },
  },
  {
    name: 'unknown',
    init: { recordType: 'unknown', data: new DataView(new Uint8Array([9, 8, 7]).buffer) },
    bytes: 'D5 00 03 090807',
    read: { ...none, recordType: 'unknown', data: [9, 8, 7] },
  },
  {
    name: 'external type',
    init: { recordType: 'example.com:thing', data: new Uint8Array([0xab]) },
    bytes: `D4 11 01 ${Buffer.from('example.com:thing').toString('hex')} AB`,
    read: { ...none, recordType: 'example.com:thing', data: [0xab] },
  },
  {
    name: 'long record: 256-byte payload takes a 4-byte length',
    init: { recordType: 'unknown', data: new Uint8Array(256).fill(0x55) },
    bytes: `C5 00 00000100 ${'55'.repeat(256)}`,
    read: { ...none, recordType: 'unknown', data: new Array(256).fill(0x55) },
  },
  {
    name: 'short record up to 255 bytes',
    init: { recordType: 'unknown', data: new Uint8Array(255).fill(0x11) },
    bytes: `D5 00 FF ${'11'.repeat(255)}`,
    read: { ...none, recordType: 'unknown', data: new Array(255).fill(0x11) },
  },
  {
    name: 'long record: 70000 bytes',
    init: { recordType: 'mime', mediaType: 'a/b', data: Uint8Array.from(BIG) },
    bytes: `C2 03 00011170 612F62 ${Buffer.from(BIG).toString('hex')}`,
    read: { ...none, recordType: 'mime', mediaType: 'a/b', data: BIG },
  },
];

describe('records: what is written, what is read', () => {
  for (const { name, init, bytes, read } of RECORDS) {
    it(name, () => {
      assert.equal(bytesToHex(toNdefBytes({ records: [init] })), hex(bytes));
      const [record] = parseNdefMessage(hexToBytes(hex(bytes))).records;
      assert.deepEqual(fields(record), read);
      assert.ok(record instanceof NDEFRecord && Object.isFrozen(record));
      // A record read from a tag writes back as the same bytes.
      assert.equal(bytesToHex(toNdefBytes({ records: [record] })), hex(bytes));
    });
  }

  it('a string is one utf-8 text record, a buffer one mime record', () => {
    assert.equal(bytesToHex(toNdefBytes('hi')), hex('D1 01 05 54 02 656E 6869'));
    assert.equal(
      bytesToHex(toNdefBytes(new Uint8Array([7]))),
      hex(`D2 18 01 ${Buffer.from('application/octet-stream').toString('hex')} 07`),
    );
    assert.equal(bytesToHex(toNdefBytes([{ recordType: 'empty' }])), 'D00000');
    // No records is no message, as Web NFC has it, nested ones included.
    for (const empty of [{ records: [] }, []]) assert.throws(() => toNdefBytes(empty), TypeError);
    assert.throws(() => new NDEFMessage({ records: [] }), TypeError);
    assert.throws(
      () => toNdefBytes([{ recordType: 'smart-poster', data: { records: [] } }]),
      TypeError,
    );
  });

  it('sets message-begin on the first record and message-end on the last only', () => {
    const three = toNdefBytes({
      records: [{ recordType: 'empty' }, { recordType: 'empty' }, { recordType: 'empty' }],
    });
    assert.equal(bytesToHex(three), '900000100000500000');
    assert.deepEqual(
      parseNdefMessage(three).records.map((r) => r.recordType),
      ['empty', 'empty', 'empty'],
    );
  });

  it('NDEFMessage takes records, records read from a tag included', () => {
    const read = parseNdefMessage(hexToBytes('D1010D55046578616D706C652E636F6D2F'));
    const copy = new NDEFMessage({
      records: [...read.records, { recordType: 'text', data: 'x', lang: 'en' }],
    });
    assert.deepEqual(
      copy.records.map((r) => r.recordType),
      ['url', 'text'],
    );
    assert.ok(Object.isFrozen(copy.records));
    assert.throws(() => new NDEFMessage('text'), TypeError);
  });
});

describe('embedded records (toRecords)', () => {
  const poster = {
    recordType: 'smart-poster',
    data: {
      records: [
        { recordType: 'url', data: 'https://example.com/' },
        { recordType: 'text', data: 'Example', lang: 'en' },
        { recordType: ':act', data: new Uint8Array([0]) },
        { recordType: ':s', data: new Uint8Array([0, 0, 1, 0]) },
      ],
    },
  };

  it('a smart poster holds url, title and local action and size records', () => {
    const bytes = toNdefBytes({ records: [poster] });
    assert.equal(
      bytesToHex(bytes).slice(0, 12),
      hex('D1 02 2E 5370 91'), // Sp, 46 bytes of payload; the inner message begins
    );
    const [record] = parseNdefMessage(bytes).records;
    assert.equal(record.recordType, 'smart-poster');
    const inner = record.toRecords();
    assert.deepEqual(
      inner.map((r) => r.recordType),
      ['url', 'text', ':act', ':s'],
    );
    assert.equal(textOf(inner[0].data), 'https://example.com/');
    assert.deepEqual(bytesOf(inner[3].data), [0, 0, 1, 0]);
    assert.throws(() => inner[2].toRecords(), { name: 'NotSupportedError' }); // one byte, no message
  });

  it('an external record may hold a message; toRecords refuses one that does not', () => {
    const nested = toNdefBytes({
      records: [
        {
          recordType: 'example.com:box',
          data: { records: [{ recordType: 'text', data: 'in', lang: 'en' }] },
        },
      ],
    });
    const [outer] = parseNdefMessage(nested).records;
    assert.deepEqual(
      outer.toRecords().map((r) => [r.recordType, textOf(r.data)]),
      [['text', 'in']],
    );
    const [opaque] = parseNdefMessage(
      toNdefBytes({ records: [{ recordType: 'example.com:x', data: new Uint8Array([0x20]) }] }),
    ).records;
    assert.throws(() => opaque.toRecords(), { name: 'NotSupportedError' });
  });

  it('records that embed nothing give null', () => {
    for (const init of [
      { recordType: 'text', data: 'a' },
      { recordType: 'empty' },
      { recordType: 'unknown', data: new Uint8Array(0) },
    ]) {
      assert.equal(new NDEFRecord(init).toRecords(), null, init.recordType);
    }
  });
});

describe('refused records', () => {
  const cases = [
    [{ recordType: 'url', data: 'not a url' }, 'SyntaxError'],
    [{ recordType: 'url', data: new Uint8Array(3) }, 'TypeError'],
    [{ recordType: 'absolute-url', data: '//relative' }, 'SyntaxError'],
    [{ recordType: 'text', data: 'x', encoding: 'utf-16' }, 'TypeError'],
    [{ recordType: 'text', data: new Uint8Array(1), encoding: 'latin1' }, 'TypeError'],
    [{ recordType: 'text', data: 'x', lang: 'x'.repeat(64) }, 'SyntaxError'],
    [{ recordType: 'text', data: 'x', lang: 'dé' }, 'SyntaxError'],
    [{ recordType: 'text', data: 42 }, 'TypeError'],
    [{ recordType: 'mime', data: 'a string' }, 'TypeError'],
    [{ recordType: 'text', data: 'x', mediaType: 'text/plain' }, 'TypeError'],
    [{ recordType: 'empty', id: 'a' }, 'TypeError'],
    [{ recordType: 'smart-poster', data: new Uint8Array(1) }, 'TypeError'],
    [{ recordType: ':act', data: new Uint8Array(1) }, 'TypeError'], // local type at the top
    [{ recordType: 'example.com thing', data: new Uint8Array(1) }, 'TypeError'],
    [{ recordType: 'T', data: new Uint8Array(1) }, 'TypeError'],
    [{ recordType: 'unknown', data: new Uint8Array(1), id: 'x'.repeat(256) }, 'TypeError'],
    [{ data: 'no type' }, 'TypeError'],
  ];
  for (const [init, name] of cases) {
    it(`${JSON.stringify(init).slice(0, 70)}: ${name}`, () => {
      assert.throws(() => toNdefBytes({ records: [init] }), { name });
    });
  }
  it('a message is a string, a buffer or { records }', () => {
    for (const source of [42, null, { record: [] }])
      assert.throws(() => toNdefBytes(source), TypeError);
  });
  it('raw records: TNF 6 and 7, and an empty record with content, cannot be written', () => {
    for (const record of [
      { tnf: 6, type: [], payload: [] },
      { tnf: 7, type: [], payload: [] },
      { tnf: TNF.EMPTY, type: [], payload: [1] },
      { tnf: TNF.UNKNOWN, type: [1], payload: [] },
      { tnf: TNF.MIME, type: new Uint8Array(256), payload: [] },
    ]) {
      assert.throws(
        () => encodeNdefMessage([record]),
        TypeError,
        JSON.stringify(record).slice(0, 40),
      );
    }
  });
});

describe('refused messages', () => {
  const cases = [
    ['no message-begin on the first record', '51 01 01 55 00', /lacks the message-begin/],
    ['message-begin on a second record', '90 00 00 D0 00 00', /repeats the message-begin/],
    ['a chunked record', 'B5 00 01 00 56 00 01 00', /chunked/],
    ['TNF 6 (unchanged) alone', 'D6 00 00', /type name format 6/],
    ['TNF 7 (reserved)', 'D7 00 00', /type name format 7/],
    ['a header cut short', 'C1 01 00 00', /cut short/],
    ['a payload longer than the message', 'D1 01 05 54 02 65 6E', /longer than the message/],
    ['an id longer than the message', 'D9 01 00 09 54', /longer than the message/],
    ['a 4 GiB long record in a few bytes', 'C5 00 FFFFFFFF 00', /longer than the message/],
    ['bytes after message-end', 'D0 00 00 00', /1 bytes after/],
    ['no message-end', '90 00 00', /lacks the message-end/],
    ['an empty record with a payload', 'D0 00 01 00', /empty record/],
    ['an unknown record with a type', 'D5 01 00 41', /unknown-type record/],
    ['a text record shorter than its lang', 'D1 01 02 54 05 65', /text record too short/],
    ['a url record without its prefix byte', 'D1 01 00 55', /url record without/],
    ['an odd number of hex digits', 'D00', /even number/],
  ];
  for (const [name, bytes, message] of cases) {
    it(name, () => {
      assert.throws(
        () => parseNdefMessage(hexToBytes(hex(bytes))),
        (error) => {
          assert.equal(error.name, 'SyntaxError');
          assert.match(error.message, message);
          return true;
        },
      );
    });
  }
  it('no bytes is the empty message', () => {
    assert.deepEqual(decodeNdefMessage(new Uint8Array(0)), []);
    assert.deepEqual(parseNdefMessage(hexToBytes('')).records, []);
  });
});

// ---- Against the oracle ------------------------------------------------------------------
// The oracle's own quirks, kept out of the comparison: it writes a short record only below 255
// bytes of payload (we do up to 255, as the format allows: compared as records, not bytes), and
// its decoder keeps the previous record's id length for a record without an id (so no message
// below has a record with an id before one without).

const asOracleRecord = (raw) => ({
  tnf: raw.tnf,
  type: Buffer.from(raw.type).toString(),
  id: raw.id === null ? [] : Array.from(raw.id),
  payload: Array.from(raw.payload),
});

// The same messages made by the oracle's helpers and from Web NFC's records.
const MESSAGES = [
  ['empty', () => [oracle.emptyRecord()], [{ recordType: 'empty' }]],
  [
    'text',
    () => [oracle.textRecord('hello world', 'en')],
    [{ recordType: 'text', data: 'hello world', lang: 'en' }],
  ],
  [
    'text, fr-CA, non-ASCII',
    () => [oracle.textRecord('ça va? ✓', 'fr-CA')],
    [{ recordType: 'text', data: 'ça va? ✓', lang: 'fr-CA' }],
  ],
  ...[
    'https://www.example.com/a',
    'http://example.com',
    'tel:+43123',
    'mailto:a@b.c',
    'urn:nfc:wkt:U',
    'ftp://ftp.example.org/',
    'ftp://anonymous:anonymous@h/',
    'sips:x@y',
    'file:///tmp/x',
    'custom:thing',
  ].map((url) => [`url ${url}`, () => [oracle.uriRecord(url)], [{ recordType: 'url', data: url }]]),
  [
    'absolute-url',
    () => [oracle.absoluteUriRecord('https://example.com/schema')],
    [{ recordType: 'absolute-url', data: 'https://example.com/schema' }],
  ],
  [
    'mime',
    () => [oracle.mimeMediaRecord('application/json', ascii('{"a":1}'))],
    [{ recordType: 'mime', mediaType: 'application/json', data: Buffer.from('{"a":1}') }],
  ],
  [
    'external',
    () => [oracle.record(oracle.TNF_EXTERNAL_TYPE, 'example.com:thing', [], [1, 2, 3])],
    [{ recordType: 'example.com:thing', data: new Uint8Array([1, 2, 3]) }],
  ],
  [
    'unknown',
    () => [oracle.record(oracle.TNF_UNKNOWN, [], [], [0, 255])],
    [{ recordType: 'unknown', data: new Uint8Array([0, 255]) }],
  ],
  [
    'long unknown, 300 bytes',
    () => [oracle.record(oracle.TNF_UNKNOWN, [], [], new Array(300).fill(3))],
    [{ recordType: 'unknown', data: new Uint8Array(300).fill(3) }],
  ],
  [
    'long mime, 70000 bytes',
    () => [oracle.mimeMediaRecord('a/b', BIG)],
    [{ recordType: 'mime', mediaType: 'a/b', data: Uint8Array.from(BIG) }],
  ],
  [
    '254 bytes, the last short one for both',
    () => [oracle.record(oracle.TNF_UNKNOWN, [], [], new Array(254).fill(1))],
    [{ recordType: 'unknown', data: new Uint8Array(254).fill(1) }],
  ],
  [
    '255 bytes (long for the oracle, short for us)',
    () => [oracle.record(oracle.TNF_UNKNOWN, [], [], new Array(255).fill(2))],
    [{ recordType: 'unknown', data: new Uint8Array(255).fill(2) }],
  ],
  [
    'with ids, last',
    () => [
      oracle.uriRecord('https://a.example/'),
      oracle.textRecord('x', 'en', ascii('id-1')),
      oracle.record(oracle.TNF_MIME_MEDIA, 'x/y', ascii('id-2'), [5]),
    ],
    [
      { recordType: 'url', data: 'https://a.example/' },
      { recordType: 'text', data: 'x', lang: 'en', id: 'id-1' },
      { recordType: 'mime', mediaType: 'x/y', data: new Uint8Array([5]), id: 'id-2' },
    ],
  ],
  [
    'smart poster',
    () => [
      oracle.smartPoster([
        oracle.uriRecord('https://example.com/'),
        oracle.textRecord('Example', 'en'),
      ]),
    ],
    [
      {
        recordType: 'smart-poster',
        data: {
          records: [
            { recordType: 'url', data: 'https://example.com/' },
            { recordType: 'text', data: 'Example', lang: 'en' },
          ],
        },
      },
    ],
  ],
  [
    'four records of four kinds',
    () => [
      oracle.textRecord('a', 'en'),
      oracle.uriRecord('https://b.example/'),
      oracle.emptyRecord(),
      oracle.mimeMediaRecord('c/d', [1]),
    ],
    [
      { recordType: 'text', data: 'a', lang: 'en' },
      { recordType: 'url', data: 'https://b.example/' },
      { recordType: 'empty' },
      { recordType: 'mime', mediaType: 'c/d', data: new Uint8Array([1]) },
    ],
  ],
];

describe('against the ndef package', () => {
  for (const [name, made, inits] of MESSAGES) {
    it(`${name}: ours decodes theirs, theirs decodes ours`, () => {
      const theirs = made();
      const theirBytes = Uint8Array.from(oracle.encodeMessage(theirs));
      const ourBytes = toNdefBytes({ records: inits });

      // Their bytes, read by us, are the records we would write.
      const read = parseNdefMessage(theirBytes).records;
      assert.deepEqual(read.map(fields), parseNdefMessage(ourBytes).records.map(fields));
      assert.deepEqual(
        decodeNdefMessage(theirBytes).map(asOracleRecord),
        theirs.map(({ value, ...raw }) => raw),
      );

      // Our bytes, read by them, are the records they made; the text and URL they show agree.
      const decoded = oracle.decodeMessage(Array.from(ourBytes));
      assert.deepEqual(
        decoded.map(({ value, ...raw }) => raw),
        theirs.map(({ value, ...raw }) => raw),
      );
      decoded.forEach((record, i) => {
        if (record.value !== undefined) assert.equal(record.value, textOf(read[i].data));
      });

      // Byte for byte wherever both choose the same length form.
      if (!name.startsWith('255')) assert.equal(bytesToHex(ourBytes), bytesToHex(theirBytes));
    });
  }

  it('flags: message begin and end, short record, id length, as the oracle reads them', () => {
    const bytes = toNdefBytes({
      records: [
        { recordType: 'empty' },
        { recordType: 'unknown', data: new Uint8Array(300), id: 'z' },
      ],
    });
    const [first, second] = [bytes[0], bytes[3]].map((byte) => oracle.decodeTnf(byte));
    assert.deepEqual(first, { mb: true, me: false, cf: false, sr: true, il: false, tnf: 0 });
    assert.deepEqual(second, { mb: false, me: true, cf: false, sr: false, il: true, tnf: 5 });
  });
});

describe('helpers', () => {
  it('serialNumber: lower-case bytes with colons', () => {
    assert.equal(serialNumber('04A10BFF112233'), '04:a1:0b:ff:11:22:33');
    assert.equal(serialNumber('B5614E90'), 'b5:61:4e:90');
    assert.equal(serialNumber(''), '');
  });
  it('hex both ways', () => {
    assert.equal(bytesToHex(new Uint8Array([0, 0xab, 0x0f])), '00AB0F');
    assert.deepEqual(Array.from(hexToBytes('00ab0F')), [0, 0xab, 0x0f]);
    assert.throws(() => hexToBytes('0x'), { name: 'SyntaxError' });
  });
});

describe('classic build', () => {
  it('defines every export of ndef.js on the global Vyk, beside the client', () => {
    const context = vm.createContext({
      URL,
      URLSearchParams,
      FormData,
      AbortController,
      TextEncoder,
      TextDecoder,
      EventTarget,
      Event,
      DOMException,
    });
    vm.runInContext(readFileSync(CLASSIC_PATH, 'utf8'), context);
    for (const name of [...Object.keys(ndefModule), ...Object.keys(vyk)]) {
      assert.ok(name in context.Vyk, `Vyk.${name}`);
    }
    const bytes = context.Vyk.toNdefBytes({
      records: [{ recordType: 'url', data: 'https://example.com/' }],
    });
    assert.equal(context.Vyk.bytesToHex(bytes), 'D1010D55046578616D706C652E636F6D2F');
    assert.equal(context.Vyk.parseNdefMessage(bytes).records[0].recordType, 'url');
  });
});

// ---- Random messages ---------------------------------------------------------------------
// A fixed seed: the same cases every run, many more than a table holds.

function random(seed) {
  let state = seed >>> 0;
  return (n) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % n;
  };
}

const randomBytes = (next, length) => Uint8Array.from({ length }, () => next(256));

// Records any NDEF reader takes; long payloads now and then. `ids`: every record has one, or none
// has (the oracle's decoder needs the latter for a record after one with an id).
function randomRecords(next, ids) {
  return Array.from({ length: 1 + next(4) }, () => {
    const tnf = 1 + next(5);
    const type =
      tnf === TNF.UNKNOWN
        ? new Uint8Array(0)
        : randomBytes(next, 1 + next(12)).map((b) => 0x21 + (b % 94));
    const payload = randomBytes(next, next(4) === 0 ? 256 + next(600) : next(40));
    return {
      tnf,
      type,
      id: ids ? randomBytes(next, next(6)).map((b) => 0x21 + (b % 94)) : null,
      payload,
    };
  });
}

describe('random messages', () => {
  it('whatever bytes come, decoding gives records or a SyntaxError, and what it gives re-encodes', () => {
    const next = random(24);
    let decoded = 0;
    for (let i = 0; i < 3000; i += 1) {
      // Mostly damaged real messages: a valid one with a byte or its tail changed.
      const bytes = encodeNdefMessage(randomRecords(next, next(2) === 0));
      const cut = bytes.slice(0, next(3) === 0 ? next(bytes.length + 1) : bytes.length);
      if (cut.length > 0 && next(2) === 0) cut[next(cut.length)] = next(256);
      let records;
      try {
        records = decodeNdefMessage(cut);
      } catch (error) {
        assert.equal(error.name, 'SyntaxError', error.message);
        continue;
      }
      decoded += 1;
      assert.deepEqual(decodeNdefMessage(encodeNdefMessage(records)), records);
      try {
        parseNdefMessage(cut);
      } catch (error) {
        assert.equal(error.name, 'SyntaxError', error.message); // a text or url record too short
      }
    }
    assert.ok(decoded > 1000, `only ${decoded} of the damaged messages decoded`);
  });

  it('agree with the ndef package both ways', () => {
    const next = random(26);
    for (let i = 0; i < 300; i += 1) {
      const records = randomRecords(next, i % 2 === 0);
      const ours = encodeNdefMessage(records);
      const theirs = records.map((r) =>
        oracle.record(r.tnf, Array.from(r.type), Array.from(r.id ?? []), Array.from(r.payload)),
      );
      const expected = theirs.map(({ value, ...raw }) => raw);
      assert.deepEqual(
        oracle.decodeMessage(Array.from(ours)).map(({ value, ...raw }) => raw),
        expected,
      );
      const back = decodeNdefMessage(Uint8Array.from(oracle.encodeMessage(theirs)));
      assert.deepEqual(back.map(asOracleRecord), expected);
    }
  });
});
