// ndef.js: NDEF messages, and the Web NFC reader shape over a local vyk-server. No dependencies.
//
//   import { createClient } from './vyk-client.js';
//   import { NDEFReader } from './ndef.js';
//   const reader = new NDEFReader(createClient('http://127.0.0.1:8080/'));   // was: new NDEFReader()
//   reader.onreading = ({ serialNumber, message }) => console.log(serialNumber, message.records);
//   await reader.scan();
//   await reader.write({ records: [{ recordType: 'url', data: 'https://example.com/' }] });
//
// The reader, its records and its errors follow the W3C Web NFC API; what the service adds is
// in the README ("NDEF: the one-line switch from Web NFC"). The message codec works on its own:
// encodeNdefMessage / decodeNdefMessage turn records {tnf, type, id, payload} into bytes and back.

// Type name formats. 6 (unchanged) only continues a chunked record, 7 is reserved.
export const TNF = Object.freeze({
  EMPTY: 0,
  WELL_KNOWN: 1,
  MIME: 2,
  ABSOLUTE_URI: 3,
  EXTERNAL: 4,
  UNKNOWN: 5,
});

const MB = 0x80;
const ME = 0x40;
const CF = 0x20;
const SR = 0x10;
const IL = 0x08;

// One plain sentence for the person using the page, by the error's name: no command names.
const USER_MESSAGES = {
  AbortError: 'Reading or writing the tag was stopped.',
  InvalidStateError: 'The card reader is already busy with this page.',
  NotAllowedError: 'This site may not use the card reader yet; the person at this computer can allow it.',
  NotSupportedError: 'This browser cannot follow the card reader; please try another browser.',
  NotReadableError: 'The card reader cannot be used just now; check that it is connected.',
  NetworkError: 'The card reader could not finish with this tag; hold it still on the reader and try again.',
  SyntaxError: 'This page tried to write something a tag cannot hold; please tell the site.',
};

// What the reader rejects with or reports: a DOMException named as Web NFC names it, and, when
// the service gave one, the reader status behind it (`status`, `statusName`) or the client's
// error when no reply came (`cause`); `userMessage` is for the person using the page. A class of
// its own, so that `instanceof` tells it apart.
export class NDEFError extends DOMException {
  constructor(message, name, { status, statusName, cause, userMessage } = {}) {
    super(message, name);
    if (status !== undefined) this.status = status;
    if (statusName !== undefined) this.statusName = statusName;
    if (cause !== undefined) this.cause = cause;
    this.userMessage =
      userMessage ?? USER_MESSAGES[name] ?? 'The card reader could not be used just now; please try again.';
  }
}

function ndefError(name, message, extra = {}) {
  return new NDEFError(message, name, extra);
}

function abortReason(signal) {
  return signal.reason ?? ndefError('AbortError', 'The operation was aborted');
}

// ---- Bytes -------------------------------------------------------------------------------

const utf8Encoder = new TextEncoder();

function utf8(text) {
  return utf8Encoder.encode(text);
}

function fromUtf8(bytes) {
  return new TextDecoder('utf-8').decode(bytes);
}

// A BufferSource (ArrayBuffer or a view of one, Buffer included) as its bytes, or null.
function bufferBytes(value) {
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) {
    return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  }
  return null;
}

function concatBytes(parts) {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

export function bytesToHex(bytes) {
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0'))
    .join('')
    .toUpperCase();
}

export function hexToBytes(hex) {
  const text = String(hex);
  if (!/^(?:[0-9a-fA-F]{2})*$/.test(text)) {
    throw ndefError('SyntaxError', 'The NDEF message is not an even number of hex digits');
  }
  const bytes = new Uint8Array(text.length / 2);
  for (let i = 0; i < bytes.length; i += 1)
    bytes[i] = Number.parseInt(text.slice(2 * i, 2 * i + 2), 16);
  return bytes;
}

// ---- Message codec -----------------------------------------------------------------------
// A raw record is { tnf, type, id, payload }: tnf 0-5, the others Uint8Array (id null when the
// record has none). Chunked records (CF) are refused both ways: no tag message needs them, and
// a half-understood chunk would be shown as a whole record.

function byteField(value, what) {
  if (value == null) return new Uint8Array(0);
  const bytes =
    typeof value === 'string' ? utf8(value) : (bufferBytes(value) ?? Uint8Array.from(value));
  if (bytes.length > 255) throw new TypeError(`An NDEF record's ${what} is at most 255 bytes`);
  return bytes;
}

export function encodeNdefMessage(records) {
  const parts = [];
  records.forEach((record, index) => {
    const { tnf } = record;
    if (!Number.isInteger(tnf) || tnf < 0 || tnf > 5) {
      throw new TypeError(`TNF ${tnf} cannot be written: 0 to 5 (6 and 7 belong to chunks)`);
    }
    const type = byteField(record.type, 'type');
    const id = record.id == null ? null : byteField(record.id, 'id');
    const payload =
      record.payload == null
        ? new Uint8Array(0)
        : (bufferBytes(record.payload) ?? Uint8Array.from(record.payload));
    if (tnf === TNF.EMPTY && (type.length > 0 || id !== null || payload.length > 0)) {
      throw new TypeError('An empty record has no type, id or payload');
    }
    if (tnf === TNF.UNKNOWN && type.length > 0) {
      throw new TypeError('An unknown record has no type');
    }
    if (payload.length > 0xffffffff) throw new TypeError('An NDEF payload is under 4 GiB');
    const short = payload.length <= 255;
    let flags = tnf | (short ? SR : 0) | (id === null ? 0 : IL);
    if (index === 0) flags |= MB;
    if (index === records.length - 1) flags |= ME;
    const header = [flags, type.length];
    if (short) header.push(payload.length);
    else
      header.push(
        payload.length >>> 24,
        (payload.length >>> 16) & 255,
        (payload.length >>> 8) & 255,
        payload.length & 255,
      );
    if (id !== null) header.push(id.length);
    parts.push(Uint8Array.from(header), type, id ?? new Uint8Array(0), payload);
  });
  return concatBytes(parts);
}

// The records of a message; no bytes is the empty message (a formatted tag that holds none).
// Anything but one well-formed message, exactly, throws a SyntaxError.
export function decodeNdefMessage(input) {
  const bytes = bufferBytes(input) ?? Uint8Array.from(input);
  const records = [];
  const bad = (why) => ndefError('SyntaxError', `Not a well-formed NDEF message: ${why}`);
  let at = 0;
  while (at < bytes.length) {
    const start = at;
    const flags = bytes[at];
    const tnf = flags & 7;
    if (((flags & MB) !== 0) !== (records.length === 0)) {
      throw bad(
        `record ${records.length + 1} ${records.length === 0 ? 'lacks' : 'repeats'} the message-begin flag`,
      );
    }
    if (flags & CF) throw bad('chunked records are not supported');
    if (tnf > 5) throw bad(`type name format ${tnf} outside a chunk`);
    const headerLength = 2 + (flags & SR ? 1 : 4) + (flags & IL ? 1 : 0);
    if (at + headerLength > bytes.length) throw bad(`record ${records.length + 1} is cut short`);
    const typeLength = bytes[at + 1];
    at += 2;
    let payloadLength;
    if (flags & SR) {
      payloadLength = bytes[at];
      at += 1;
    } else {
      payloadLength =
        ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;
      at += 4;
    }
    const idLength = flags & IL ? bytes[at++] : null;
    if (at + typeLength + (idLength ?? 0) + payloadLength > bytes.length) {
      throw bad(
        `record ${records.length + 1} is longer than the message (${bytes.length - start} bytes left)`,
      );
    }
    if (tnf === TNF.EMPTY && (typeLength > 0 || idLength > 0 || payloadLength > 0)) {
      throw bad('an empty record with a type, id or payload');
    }
    if (tnf === TNF.UNKNOWN && typeLength > 0) throw bad('an unknown-type record with a type');
    const take = (length) => bytes.slice(at, (at += length));
    const type = take(typeLength);
    const id = idLength === null ? null : take(idLength);
    records.push({ tnf, type, id, payload: take(payloadLength) });
    if (flags & ME) {
      if (at !== bytes.length) throw bad(`${bytes.length - at} bytes after the last record`);
      return records;
    }
  }
  if (records.length > 0) throw bad('the last record lacks the message-end flag');
  return records;
}

// ---- Web NFC records ---------------------------------------------------------------------

// URI identifier codes: the byte that stands for a URL's prefix.
// prettier-ignore
const URI_PREFIXES = [
  '', 'http://www.', 'https://www.', 'http://', 'https://', 'tel:', 'mailto:',
  'ftp://anonymous:anonymous@', 'ftp://ftp.', 'ftps://', 'sftp://', 'smb://', 'nfs://', 'ftp://',
  'dav://', 'news:', 'telnet://', 'imap:', 'rtsp://', 'urn:', 'pop:', 'sip:', 'sips:', 'tftp:',
  'btspp://', 'btl2cap://', 'btgoep://', 'tcpobex://', 'irdaobex://', 'file://', 'urn:epc:id:',
  'urn:epc:tag:', 'urn:epc:pat:', 'urn:epc:raw:', 'urn:epc:', 'urn:nfc:',
];

const TEXT_ENCODINGS = ['utf-8', 'utf-16', 'utf-16be', 'utf-16le'];
const EXTERNAL_TYPE = /^[a-z0-9.-]+:[\x21-\x7e]+$/i;
const LOCAL_TYPE = /^:[a-z0-9][\x21-\x7e]*$/;
const ASCII = /^[\x20-\x7e]*$/;

function defaultLang() {
  return globalThis.document?.documentElement?.lang || 'en';
}

function checkedUrl(data, recordType) {
  if (typeof data !== 'string') {
    throw new TypeError(`A ${recordType} record's data is the URL as a string`);
  }
  try {
    new URL(data); // eslint-disable-line no-new
  } catch {
    throw ndefError('SyntaxError', `"${data}" is not a URL`);
  }
  return data;
}

function messageInitRecords(source) {
  if (Array.isArray(source)) return source;
  if (source != null && typeof source === 'object' && Array.isArray(source.records)) {
    return source.records;
  }
  return null;
}

// The records of a message to write: as in Web NFC, a message without any is a TypeError (the
// service would answer its empty bytes with PARAMETERS_ERROR, a SyntaxError).
function someRecords(records) {
  if (records.length === 0) throw new TypeError('An NDEF message to write has at least one record');
  return records;
}

// A record's payload that is either bytes or an NDEF message of its own (records).
function payloadOrMessage(data, recordType) {
  const bytes = bufferBytes(data);
  if (bytes) return bytes;
  const records = messageInitRecords(data);
  if (records)
    return encodeNdefMessage(someRecords(records).map((init) => rawFromInit(init, true)));
  throw new TypeError(`A ${recordType} record's data is a BufferSource or { records }`);
}

function bufferData(data, recordType) {
  const bytes = bufferBytes(data);
  if (bytes === null) throw new TypeError(`A ${recordType} record's data is a BufferSource`);
  return bytes;
}

// The raw record an NDEFRecordInit stands for. `nested`: inside a smart poster or an external
// record, where local types (':act') may appear.
function rawFromInit(init, nested) {
  if (init instanceof NDEFRecord) return init[RAW];
  if (init == null || typeof init !== 'object') {
    throw new TypeError('An NDEF record is an object with a recordType');
  }
  const { recordType, mediaType, encoding, data } = init;
  if (typeof recordType !== 'string') throw new TypeError('An NDEF record needs a recordType');
  if (mediaType !== undefined && recordType !== 'mime') {
    throw new TypeError(`mediaType belongs to mime records, not ${recordType}`);
  }
  if (encoding !== undefined && recordType !== 'text') {
    throw new TypeError(`encoding belongs to text records, not ${recordType}`);
  }
  const id = init.id == null ? null : utf8(String(init.id));
  if (id !== null && id.length > 255) throw new TypeError('A record id is at most 255 bytes');
  const record = (tnf, type, payload) => ({ tnf, type: utf8(type), id, payload });
  switch (recordType) {
    case 'empty':
      if (id !== null) throw new TypeError('An empty record has no id');
      return record(TNF.EMPTY, '', new Uint8Array(0));
    case 'text': {
      let bytes;
      if (typeof data === 'string') {
        if (encoding !== undefined && encoding !== 'utf-8') {
          throw new TypeError('Text given as a string is written as utf-8');
        }
        bytes = utf8(data);
      } else {
        bytes = bufferData(data, 'text');
        if (encoding !== undefined && !TEXT_ENCODINGS.includes(encoding)) {
          throw new TypeError(`encoding is one of ${TEXT_ENCODINGS.join(', ')}`);
        }
      }
      const lang = init.lang ?? defaultLang();
      if (!ASCII.test(lang) || lang.length > 63) {
        throw ndefError('SyntaxError', 'lang is a language tag of at most 63 ASCII characters');
      }
      const utf16 = encoding !== undefined && encoding !== 'utf-8';
      return record(
        TNF.WELL_KNOWN,
        'T',
        concatBytes([[lang.length | (utf16 ? 0x80 : 0)], utf8(lang), bytes]),
      );
    }
    case 'url': {
      const url = checkedUrl(data, 'url');
      let code = 0;
      URI_PREFIXES.forEach((prefix, i) => {
        if (url.startsWith(prefix) && prefix.length > URI_PREFIXES[code].length) code = i;
      });
      return record(
        TNF.WELL_KNOWN,
        'U',
        concatBytes([[code], utf8(url.slice(URI_PREFIXES[code].length))]),
      );
    }
    case 'absolute-url':
      return record(TNF.ABSOLUTE_URI, checkedUrl(data, 'absolute-url'), new Uint8Array(0));
    case 'mime': {
      const type = mediaType ?? 'application/octet-stream';
      if (!ASCII.test(type) || type === '') throw new TypeError('mediaType is an ASCII media type');
      return record(TNF.MIME, type, bufferData(data, 'mime'));
    }
    case 'smart-poster': {
      const records = messageInitRecords(data);
      if (records === null) throw new TypeError("A smart-poster record's data is { records }");
      return record(TNF.WELL_KNOWN, 'Sp', payloadOrMessage(data, recordType));
    }
    case 'unknown':
      return record(TNF.UNKNOWN, '', bufferData(data, 'unknown'));
    default:
      if (LOCAL_TYPE.test(recordType)) {
        if (!nested) {
          throw new TypeError(
            `Local type ${recordType} only inside a smart poster or external record`,
          );
        }
        return record(TNF.WELL_KNOWN, recordType.slice(1), payloadOrMessage(data, recordType));
      }
      if (EXTERNAL_TYPE.test(recordType)) {
        return record(TNF.EXTERNAL, recordType, payloadOrMessage(data, recordType));
      }
      throw new TypeError(
        `"${recordType}" is no record type: empty, text, url, absolute-url, mime, smart-poster, ` +
          'unknown, an external type (example.com:thing) or, nested, a local one (:act)',
      );
  }
}

// The W3C fields of a raw record; throws a SyntaxError for a payload its type cannot have.
function fieldsFromRaw(raw, nested) {
  const { tnf, payload } = raw;
  const type = fromUtf8(raw.type);
  const fields = {
    recordType: '',
    mediaType: null,
    id: raw.id === null ? null : fromUtf8(raw.id),
    data: payload,
    encoding: null,
    lang: null,
  };
  if (tnf === TNF.EMPTY) return { ...fields, recordType: 'empty', data: null };
  if (tnf === TNF.MIME) return { ...fields, recordType: 'mime', mediaType: type };
  if (tnf === TNF.ABSOLUTE_URI) return { ...fields, recordType: 'absolute-url', data: raw.type };
  if (tnf === TNF.EXTERNAL) return { ...fields, recordType: type };
  if (tnf === TNF.UNKNOWN) return { ...fields, recordType: 'unknown' };
  if (type === 'T') {
    const status = payload[0];
    const langLength = status & 0x3f;
    if (payload.length === 0 || 1 + langLength > payload.length) {
      throw ndefError('SyntaxError', 'A text record too short for its language tag');
    }
    return {
      ...fields,
      recordType: 'text',
      encoding: status & 0x80 ? 'utf-16' : 'utf-8',
      lang: fromUtf8(payload.subarray(1, 1 + langLength)),
      data: payload.slice(1 + langLength),
    };
  }
  if (type === 'U') {
    if (payload.length === 0) {
      throw ndefError('SyntaxError', 'A url record without its prefix byte');
    }
    return {
      ...fields,
      recordType: 'url',
      data: concatBytes([utf8(URI_PREFIXES[payload[0]] ?? ''), payload.subarray(1)]),
    };
  }
  if (type === 'Sp') return { ...fields, recordType: 'smart-poster' };
  // Another well-known type: a local one (lower case or a digit first) as ':act', else its name.
  return { ...fields, recordType: /^[a-z0-9]/.test(type) && nested ? `:${type}` : type };
}

const RAW = Symbol('raw NDEF record');

// One record as Web NFC shows it: recordType, mediaType, id, data (a DataView, null for an
// empty record), encoding and lang (text records), toRecords() for the records inside a
// smart-poster, external or local record.
export class NDEFRecord {
  constructor(init, nested = false) {
    const raw = init instanceof RawRecord ? init.raw : rawFromInit(init, nested);
    const fields = fieldsFromRaw(raw, init instanceof RawRecord ? init.nested : nested);
    this.recordType = fields.recordType;
    this.mediaType = fields.mediaType;
    this.id = fields.id;
    this.data = fields.data === null ? null : new DataView(Uint8Array.from(fields.data).buffer);
    this.encoding = fields.encoding;
    this.lang = fields.lang;
    Object.defineProperty(this, RAW, { value: raw });
    Object.freeze(this);
  }

  toRecords() {
    const embeds = this.recordType === 'smart-poster' || this.recordType.includes(':');
    if (!embeds) return null;
    try {
      return decodeNdefMessage(this[RAW].payload).map(
        (raw) => new NDEFRecord(new RawRecord(raw, true)),
      );
    } catch (error) {
      throw ndefError('NotSupportedError', `The ${this.recordType} record holds no NDEF message`, {
        cause: error,
      });
    }
  }
}

// The private way in: a record read from bytes, not made from an NDEFRecordInit.
class RawRecord {
  constructor(raw, nested) {
    this.raw = raw;
    this.nested = nested;
  }
}

// The records to write for anything write() takes: a string (one text record), a BufferSource
// (one mime record), { records } or, beyond Web NFC, an array of records.
function rawsFromSource(source) {
  if (typeof source === 'string') return [rawFromInit({ recordType: 'text', data: source }, false)];
  if (bufferBytes(source)) return [rawFromInit({ recordType: 'mime', data: source }, false)];
  const records = messageInitRecords(source);
  if (records === null) {
    throw new TypeError('An NDEF message is a string, a BufferSource or { records }');
  }
  return someRecords(records).map((init) => rawFromInit(init, false));
}

// The bytes of a message given as write() takes it.
export function toNdefBytes(source) {
  return encodeNdefMessage(rawsFromSource(source));
}

export class NDEFMessage {
  constructor(init) {
    // Bytes are the private way in, for messages read from a tag.
    const isInit = init instanceof NDEFMessage || messageInitRecords(init) !== null;
    if (!(init instanceof Uint8Array) && !isInit) {
      throw new TypeError('An NDEFMessage is made from { records }');
    }
    const raws = isInit ? rawsFromSource(init) : decodeNdefMessage(init);
    this.records = Object.freeze(raws.map((raw) => new NDEFRecord(new RawRecord(raw, false))));
    Object.freeze(this);
  }
}

// The message in the bytes a tag holds (NDEF_READ's data, decoded).
export function parseNdefMessage(bytes) {
  return new NDEFMessage(bufferBytes(bytes) ?? Uint8Array.from(bytes));
}

export class NDEFReadingEvent extends Event {
  constructor(type, init = {}) {
    super(type, init);
    this.serialNumber = init.serialNumber ?? '';
    this.message =
      init.message instanceof NDEFMessage ? init.message : new NDEFMessage(init.message);
  }
}

// "04A10BFF112233" (a UID as the service gives it) -> "04:a1:0b:ff:11:22:33".
export function serialNumber(uid) {
  return (String(uid).toLowerCase().match(/../g) ?? []).join(':');
}

// ---- The reader --------------------------------------------------------------------------

const READER_STATUSES = new Set([
  'COMMUNICATION_BREAK',
  'CAN_NOT_OPEN_READER',
  'READER_NOT_SUPPORTED',
  'READER_OPENING_ERROR',
  'READER_PORT_NOT_OPENED',
  'READER_UNAVAILABLE',
]);

const STATUS_ERRORS = {
  UNSUPPORTED_CARD_TYPE: [
    'NotSupportedError',
    'the card holds no NDEF (not formatted for it, or a kind without a mapping)',
  ],
  PARAMETERS_ERROR: ['SyntaxError', 'the service refused the message as not well-formed'],
  MAX_SIZE_EXCEEDED: ['NetworkError', 'the message does not fit on the tag'],
  WRITING_ERROR: ['NetworkError', 'the tag refused the write (read-only, or taken away)'],
  READING_ERROR: ['NetworkError', "the tag's NDEF area cannot be read"],
  AUTH_ERROR: ['NetworkError', 'wrong password or key'],
};

// The error for a reply other than ZQ_OK, with `status` and `statusName` for finer handling.
function statusError(reply) {
  const [name, why] =
    STATUS_ERRORS[reply.name] ??
    (READER_STATUSES.has(reply.name)
      ? ['NotReadableError', 'the reader cannot be used']
      : ['NetworkError', 'the reader failed']);
  return ndefError(name, `${reply.command} answered ${reply.name}: ${why}`, {
    status: reply.status,
    statusName: reply.name,
  });
}

// The error for a call that got no reply (the client's VykError classes, told by name).
function noReplyError(error, command) {
  const refused = ['VykBlockedError', 'VykOriginRefusedError', 'VykOriginDeniedError', 'VykScopeError'].includes(
    error?.name,
  );
  // The client's sentence says which refusal it was (not allowed yet, denied, reading only).
  const extra = typeof error?.userMessage === 'string' ? { cause: error, userMessage: error.userMessage } : { cause: error };
  return ndefError(refused ? 'NotAllowedError' : 'NetworkError', `${command}: ${error?.message ?? error}`, extra);
}

// authMode and key1..key6 as BLOCK_READ_PK takes them: a key as 6 bytes or 12 hex digits.
function authFields({ key, authMode } = {}) {
  const fields = {};
  if (authMode !== undefined) {
    const mode = { A: 96, a: 96, B: 97, b: 97 }[authMode] ?? Number(authMode);
    if (!Number.isInteger(mode)) throw new TypeError("authMode is 'A', 'B', 96 or 97");
    fields.authMode = String(mode);
  }
  if (key !== undefined) {
    const digits = typeof key === 'string' ? key.replace(/[\s:-]/g, '') : null;
    const bytes =
      digits === null
        ? Array.from(key)
        : (digits.match(/../g) ?? []).map((pair) => Number.parseInt(pair, 16));
    const wellFormed = digits === null || /^[0-9a-fA-F]{12}$/.test(digits);
    if (
      !wellFormed ||
      bytes.length !== 6 ||
      !bytes.every((byte) => Number.isInteger(byte) && byte >= 0 && byte <= 255)
    ) {
      throw new TypeError('key is 6 bytes or 12 hex digits');
    }
    bytes.forEach((byte, i) => {
      fields[`key${i + 1}`] = String(byte);
    });
  }
  return fields;
}

// Web NFC's NDEFReader for a client made by createClient (it uses the client's `url`, `call`
// and `watchCards`). `options`: `key` and `authMode` for every command (a tag password, a
// Classic key B for writes), `WebSocket` (for the card events; default the global one),
// `openPort` (default true: send OPEN_PORT when the service says the port is closed, as a page
// written for Web NFC never opens one), `accessPollMs` (how often a site not allowed yet asks
// the service whether it is now; scan() and a waiting write go on once it is).
export class NDEFReader extends EventTarget {
  #client;
  #options;
  #auth;
  #stream = null;
  #scan = null;
  #waiters = new Set();
  #attempts = new Set();
  #cardEpoch = 0;
  #pending = { write: null, lock: null };
  #handlers = { reading: null, readingerror: null };

  constructor(client, options = {}) {
    super();
    if (typeof client?.call !== 'function' || typeof client?.url !== 'string') {
      throw new TypeError('NDEFReader needs a client made by createClient');
    }
    this.#client = client;
    this.#options = options;
    this.#auth = authFields(options);
    for (const kind of Object.keys(this.#handlers)) {
      this.addEventListener(kind, (event) => this.#handlers[kind]?.call(this, event));
    }
  }

  get onreading() {
    return this.#handlers.reading;
  }

  set onreading(handler) {
    this.#handlers.reading = typeof handler === 'function' ? handler : null;
  }

  get onreadingerror() {
    return this.#handlers.readingerror;
  }

  set onreadingerror(handler) {
    this.#handlers.readingerror = typeof handler === 'function' ? handler : null;
  }

  // Resolves once the service's card events flow; then each tag that arrives is read and
  // dispatched as `reading` (or `readingerror`) until `signal` aborts.
  async scan({ signal, ...auth } = {}) {
    if (signal?.aborted) throw abortReason(signal);
    if (this.#scan !== null) throw ndefError('InvalidStateError', 'A scan is already running');
    const scan = { signal, fields: { ...this.#auth, ...authFields(auth) } };
    this.#scan = scan;
    const stop = () => {
      if (this.#scan !== scan) return;
      this.#scan = null;
      this.#releaseStream();
    };
    signal?.addEventListener('abort', stop, { once: true });
    try {
      await this.#openStream();
    } catch (error) {
      stop();
      throw error;
    }
    if (signal?.aborted) throw abortReason(signal);
  }

  // Writes the message to the tag in the field, or to the next one that arrives. With
  // `overwrite: false` a tag that holds records is refused (NotAllowedError).
  async write(message, { overwrite = true, signal, ...auth } = {}) {
    if (signal?.aborted) throw abortReason(signal);
    const data = bytesToHex(toNdefBytes(message));
    const fields = { ...this.#auth, ...authFields(auth) };
    await this.#onTag('write', signal, async (inner) => {
      if (!overwrite) {
        const present = await this.#command('NDEF_READ', fields, inner);
        // A tag not formatted for NDEF holds no records; NDEF_WRITE formats it where it can.
        if (!present.ok && present.name !== 'UNSUPPORTED_CARD_TYPE') return present;
        if (present.ok && decodeNdefMessage(hexToBytes(present.data ?? '')).length > 0) {
          throw ndefError(
            'NotAllowedError',
            'The tag holds an NDEF message and overwrite is false',
          );
        }
      }
      return this.#command('NDEF_WRITE', { ...fields, data }, inner);
    });
  }

  // Makes the tag in the field (or the next one) read-only for good. A tag that is read-only
  // already resolves too: the page has the read-only tag it asked for. One that refused the lock
  // otherwise (taken away midway, say) rejects with NetworkError.
  async makeReadOnly({ signal, ...auth } = {}) {
    if (signal?.aborted) throw abortReason(signal);
    const fields = { ...this.#auth, ...authFields(auth) };
    await this.#onTag('lock', signal, async (inner) => {
      const reply = await this.#command('NDEF_LOCK', fields, inner);
      if (reply.name === 'WRITING_ERROR' && (await this.#readOnlyAlready(fields, inner))) {
        return { ...reply, ok: true };
      }
      return reply;
    });
  }

  // Whether the tag's capability container (page 3) denies writes. The service answers
  // WRITING_ERROR both for a tag locked before and for one that left mid-lock; the container,
  // which NDEF_LOCK writes first, tells them apart. Any failure to read it counts as no.
  async #readOnlyAlready(fields, signal) {
    const key = [1, 2, 3, 4, 5, 6].map((i) => [`key${i}`, fields[`key${i}`] ?? '255']);
    let reply;
    try {
      reply = await this.#client.call(
        'BLOCK_READ_PK',
        { authMode: fields.authMode ?? '96', blockAddress: '2', ...Object.fromEntries(key) },
        signal ? { signal } : {},
      );
    } catch {
      return false;
    }
    // Pages 2 to 5: the container's access byte is the 8th byte; its low half is write access.
    if (!reply.ok || !/^[0-9a-f]{32}$/i.test(reply.data)) return false;
    return (Number.parseInt(reply.data.slice(14, 16), 16) & 0x0f) !== 0;
  }

  // Runs `attempt` until it finds a tag; a later call of the same kind aborts this one, as Web
  // NFC has one pending write and one pending makeReadOnly at a time.
  async #onTag(kind, signal, attempt) {
    this.#pending[kind]?.abort(
      ndefError(
        'AbortError',
        `A newer ${kind === 'lock' ? 'makeReadOnly' : 'write'} replaced this one`,
      ),
    );
    const controller = new AbortController();
    this.#pending[kind] = controller;
    const forward = () => controller.abort(abortReason(signal));
    signal?.addEventListener('abort', forward, { once: true });
    const inner = controller.signal;
    try {
      for (;;) {
        const epoch = this.#cardEpoch;
        const trying = attempt(inner);
        this.#attempts.add(trying);
        const reply = await trying.finally(() => this.#attempts.delete(trying));
        if (reply.ok) return;
        if (reply.name !== 'NO_CARD') throw statusError(reply);
        if (this.#cardEpoch === epoch) await this.#nextCard(inner); // else a tag came meanwhile
      }
    } finally {
      signal?.removeEventListener('abort', forward);
      if (this.#pending[kind] === controller) this.#pending[kind] = null;
      this.#releaseStream();
    }
  }

  async #command(command, fields, signal) {
    const call = async (name, form) => {
      if (signal?.aborted) throw abortReason(signal);
      try {
        return await this.#client.call(name, form, signal ? { signal } : {});
      } catch (error) {
        if (signal?.aborted) throw abortReason(signal);
        throw noReplyError(error, name);
      }
    };
    const reply = await call(command, fields);
    if (reply.name !== 'READER_PORT_NOT_OPENED' || this.#options.openPort === false) return reply;
    const opened = await call('OPEN_PORT', {});
    return opened.ok ? call(command, fields) : opened;
  }

  #nextCard(signal) {
    return new Promise((resolve, reject) => {
      const waiter = { resolve, reject };
      const onAbort = () => {
        this.#waiters.delete(waiter);
        reject(abortReason(signal));
      };
      waiter.resolve = () => {
        signal.removeEventListener('abort', onAbort);
        resolve();
      };
      waiter.reject = (error) => {
        signal.removeEventListener('abort', onAbort);
        reject(error);
      };
      signal.addEventListener('abort', onAbort, { once: true });
      this.#waiters.add(waiter);
      this.#openStream().catch((error) => {
        this.#waiters.delete(waiter);
        waiter.reject(error);
      });
    });
  }

  // The service's card events, opened once for the scan and every waiting write: the client's
  // watchCards, so that they share the page's one stream with every other watcher. The first
  // event of a stream tells the present state, so a tag already in the field counts as arriving.
  #openStream() {
    if (this.#stream !== null) return this.#stream.opened;
    if (typeof this.#client.watchCards !== 'function') {
      return Promise.reject(
        ndefError('NotSupportedError', 'The client has no watchCards to follow the tags'),
      );
    }
    const { WebSocket, accessPollMs } = this.#options;
    const watch = this.#client.watchCards({
      ...(WebSocket === undefined ? {} : { WebSocket }),
      ...(accessPollMs === undefined ? {} : { accessPollMs }),
    });
    const stream = { watch, isOpen: false };
    stream.opened = new Promise((resolve, reject) => {
      watch.addEventListener('connection', ({ state, retryIn, error }) => {
        if (this.#stream !== stream) return;
        if (state === 'open') {
          stream.isOpen = true;
          resolve();
          return;
        }
        if (stream.isOpen && retryIn !== null) return; // it reconnects by itself
        // A site not allowed yet waits, as a browser's permission prompt waits for its answer:
        // the watcher asks the service every few seconds and opens once the person allows it.
        if (!stream.isOpen && state === 'refused' && error?.name === 'VykOriginRefusedError') return;
        watch.close();
        this.#stream = null;
        const lost = this.#streamError(state, error, stream.isOpen);
        reject(lost);
        for (const waiter of this.#waiters) waiter.reject(lost);
        this.#waiters.clear();
        if (stream.isOpen && this.#scan !== null) {
          this.#scan = null;
          this.#dispatchError(lost);
        }
      });
    });
    stream.opened.catch(() => {}); // handled by whoever waits on it
    watch.addEventListener('card', (event) => this.#onCard(event.uid));
    watch.addEventListener('status', (event) => this.#onStatus(event.name));
    this.#stream = stream;
    return stream.opened;
  }

  // Why the card events would not open, or stopped for good, from the watcher's connection state.
  #streamError(state, error, wasOpen) {
    if (state === 'refused' || state === 'blocked' || (state === 'down' && !wasOpen)) {
      return noReplyError(error, 'events');
    }
    const why = wasOpen ? 'stopped' : 'would not open (too many pages watching?)';
    return ndefError('NetworkError', `The card events from ${this.#client.url} ${why}`, {
      cause: error,
    });
  }

  #releaseStream() {
    if (this.#stream === null || this.#scan !== null || this.#waiters.size > 0) return;
    if (this.#pending.write !== null || this.#pending.lock !== null) return;
    this.#stream.watch.close();
    this.#stream = null;
  }

  #onCard(uid) {
    this.#cardEpoch += 1;
    for (const waiter of this.#waiters) waiter.resolve();
    this.#waiters.clear();
    if (this.#scan !== null) this.#read(this.#scan, uid);
  }

  // A closed port shows no tag: open it, as a page written for Web NFC does not.
  #onStatus(name) {
    if (name !== 'READER_PORT_NOT_OPENED' || this.#options.openPort === false) return;
    this.#client.call('OPEN_PORT', {}).catch(() => {}); // the stream says whether it worked
  }

  async #read(scan, uid) {
    // A write or makeReadOnly that waited for this tag goes first: the reading shows its result.
    await new Promise((resolve) => setTimeout(resolve, 0));
    await Promise.allSettled([...this.#attempts]);
    if (this.#scan !== scan) return;
    try {
      const reply = await this.#command('NDEF_READ', scan.fields, scan.signal);
      if (!reply.ok) throw statusError(reply);
      const message = parseNdefMessage(hexToBytes(reply.data ?? ''));
      if (this.#scan === scan) {
        this.dispatchEvent(
          new NDEFReadingEvent('reading', { serialNumber: serialNumber(uid), message }),
        );
      }
    } catch (error) {
      if (this.#scan === scan) this.#dispatchError(error);
    }
  }

  // `readingerror` is a plain Event in Web NFC; `error` says what went wrong.
  #dispatchError(error) {
    const event = new Event('readingerror');
    event.error = error;
    this.dispatchEvent(event);
  }
}

// What createClient(...).ndef(options) returns.
export function ndefReader(client, options = {}) {
  return new NDEFReader(client, options);
}
