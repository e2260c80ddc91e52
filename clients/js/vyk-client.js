// vyk-client.js: drives a local vyk-server from a web page (or from node 18+). No dependencies.
//
//   import { createClient } from './vyk-client.js';
//   const reader = createClient('http://127.0.0.1:8080/');
//   await reader.openPort();
//   const { ok, name, data } = await reader.getCardId();   // ok: name === 'ZQ_OK'
//
// Every command resolves to { status, name, command, data, ok, raw } for any reply the service
// gives, a reader status other than ZQ_OK included, and rejects with a VykError subclass when
// there is no reply to give. vyk-client.classic.js is this file for plain <script> tags, made by
// build-classic.mjs: edit this file, then run `node clients/js/build-classic.mjs`.

export const DEFAULT_URL = 'http://127.0.0.1:8080/';
export const DEFAULT_TIMEOUT_MS = 15000;

// Authentication modes: key A or key B of a Classic sector. Tags ignore the mode.
export const KEY_A = 96;
export const KEY_B = 97;

// Factory keys: the Classic transport key, and a tag's password and password acknowledge.
export const FACTORY_KEY = 'FFFFFFFFFFFF';
export const FACTORY_PASSWORD = 'FFFFFFFF';
export const FACTORY_PACK = '0000';

// GET_QUORIN_CARD_TYPE codes of the cards the service and the simulator know.
export const CARD_TYPES = Object.freeze({
  2: 'Ultralight EV1 MF0UL11',
  3: 'Ultralight EV1 MF0UL21',
  8: 'NTAG213',
  9: 'NTAG215',
  10: 'NTAG216',
  32: 'MIFARE Classic 1K',
  33: 'MIFARE Classic 4K',
});

export class VykError extends Error {
  constructor(message, details = {}) {
    super(message, details.cause === undefined ? undefined : { cause: details.cause });
    this.name = new.target.name;
    this.command = details.command;
    this.url = details.url;
  }
}

// A parameter the service would refuse or misread; nothing was sent.
export class VykParameterError extends VykError {}

// No bytes came back: the service does not run at that address, or it dropped the request,
// or the browser refused the request (cross-origin rules).
export class VykUnreachableError extends VykError {}

// The service did not answer within the time limit.
export class VykTimeoutError extends VykError {}

// The service knew the command but it failed before the reader could answer: 200, empty body.
export class VykCommandFailedError extends VykError {}

// Something answered, but not with a vyk-server reply.
export class VykReplyError extends VykError {
  constructor(message, details = {}) {
    super(message, details);
    this.httpStatus = details.httpStatus;
    this.body = details.body;
  }
}

// Thrown only by expectOk: the reader answered with a status other than ZQ_OK.
export class VykStatusError extends VykError {
  constructor(reply) {
    super(`${reply.command} answered ${reply.status} ${reply.name}`, { command: reply.command });
    this.reply = reply;
    this.status = reply.status;
    this.statusName = reply.name;
  }
}

const RAW_REPLY = /^ZQ_STATUS=(-?\d+),ZQ_MSG=([^,]*),ZQ_COMMAND=([^,]*),DATA=(.*)$/s;

function reply(status, name, command, data, raw) {
  return Object.freeze({ status, name, command, data, ok: status === 0, raw });
}

// Parses a reply body in either form the service writes (RESPONSE_TYPE JSON or RAW). The
// command, when given, names the request in error messages and must match the reply's.
export function parseReply(body, command) {
  const text = String(body ?? '').trim();
  const details = { command, body: text };
  if (text === '') {
    throw new VykCommandFailedError(
      `vyk-server knew ${command ?? 'the command'} but could not run it (empty reply): a ` +
        'parameter was missing or malformed, or the reader library is missing or gave a status ' +
        'the service has no name for. The service console has one line saying which.',
      details,
    );
  }
  let parsed;
  if (text.startsWith('{')) {
    let json;
    try {
      json = JSON.parse(text);
    } catch (error) {
      throw new VykReplyError(`The reply is not valid JSON: ${error.message}`, details);
    }
    const fields = ['zqStatus', 'zqMsg', 'zqCommand', 'data'];
    const missing = fields.filter((field) => json === null || !(field in json));
    if (missing.length > 0) {
      throw new VykReplyError(`The JSON reply lacks ${missing.join(', ')}`, details);
    }
    parsed = [json.zqStatus, json.zqMsg, json.zqCommand, json.data].map(String);
  } else {
    const match = RAW_REPLY.exec(text);
    if (match === null) {
      throw new VykReplyError(
        'The reply is neither JSON nor ZQ_STATUS=…,ZQ_MSG=…,ZQ_COMMAND=…,DATA=… text; is ' +
          'something other than vyk-server listening there?',
        details,
      );
    }
    parsed = match.slice(1);
  }
  const [statusText, name, replyCommand, data] = parsed;
  if (!/^-?\d+$/.test(statusText.trim())) {
    throw new VykReplyError(`The reply's status "${statusText}" is not an integer`, details);
  }
  if (command !== undefined && replyCommand !== command) {
    throw new VykReplyError(`Sent ${command} but the reply is for ${replyCommand}`, details);
  }
  return reply(Number.parseInt(statusText, 10), name, replyCommand, data, text);
}

// Returns the reply when its status is ZQ_OK, else throws VykStatusError.
export function expectOk(result) {
  if (!result.ok) throw new VykStatusError(result);
  return result;
}

// ---- Parameters --------------------------------------------------------------------------

function integer(value, what, min, max) {
  const number = typeof value === 'string' && /^\s*-?\d+\s*$/.test(value) ? Number(value) : value;
  if (!Number.isSafeInteger(number) || number < min || number > max) {
    const shown = typeof value === 'string' ? JSON.stringify(value) : String(value);
    throw new VykParameterError(`${what} must be an integer from ${min} to ${max}, not ${shown}`);
  }
  return number;
}

const INT32_MIN = -2147483648;
const INT32_MAX = 2147483647;

// Bytes given as an array (or typed array) of 0-255, or as hex digits with optional blanks,
// ':' or '-' between them ("FF FF FF FF FF FF", "ff:ff:…", "ffffffffffff").
export function toBytes(value, count, what) {
  let bytes;
  if (typeof value === 'string') {
    const digits = value.replace(/[\s:-]/g, '');
    if (!/^[0-9a-fA-F]*$/.test(digits) || digits.length !== count * 2) {
      throw new VykParameterError(`${what} must be ${count} bytes: ${count * 2} hex digits`);
    }
    bytes = [];
    for (let i = 0; i < digits.length; i += 2) bytes.push(Number.parseInt(digits.slice(i, i + 2), 16));
  } else if (value != null && typeof value.length === 'number' && typeof value !== 'function') {
    bytes = Array.from(value);
    if (bytes.length !== count) {
      throw new VykParameterError(`${what} must be ${count} bytes, not ${bytes.length}`);
    }
    bytes.forEach((byte, i) => integer(byte, `${what} byte ${i + 1}`, 0, 255));
  } else {
    throw new VykParameterError(`${what} is missing: give ${count} bytes or ${count * 2} hex digits`);
  }
  return bytes;
}

function keyFields(key, prefix = 'key') {
  const fields = {};
  toBytes(key, 6, 'key').forEach((byte, i) => {
    fields[`${prefix}${i + 1}`] = String(byte);
  });
  return fields;
}

// A tag's 6-byte key: its password (4 bytes) then its password acknowledge (2 bytes), given as
// `key` or as `password` and `pack`.
function tagKey({ key, password, pack }) {
  if (key !== undefined) return toBytes(key, 6, 'key');
  return [
    ...toBytes(password ?? FACTORY_PASSWORD, 4, 'password'),
    ...toBytes(pack ?? FACTORY_PACK, 2, 'pack'),
  ];
}

function authModeField(mode = KEY_A) {
  if (mode === 'A' || mode === 'a') return String(KEY_A);
  if (mode === 'B' || mode === 'b') return String(KEY_B);
  return String(integer(mode, 'authMode', INT32_MIN, INT32_MAX));
}

function addressField(address, what = 'address') {
  return String(integer(address, what, 0, INT32_MAX));
}

// Block data: up to 16 bytes as an array, or up to 32 hex digits with blanks anywhere. As the
// service does, missing bytes are zero and an odd last digit is a byte's low half.
function blockData(data) {
  if (typeof data === 'string') {
    const digits = data.replace(/\s/g, '');
    if (!/^[0-9a-fA-F]*$/.test(digits) || digits.length > 32) {
      throw new VykParameterError('data must be at most 32 hex digits (16 bytes)');
    }
    return digits;
  }
  if (data != null && typeof data.length === 'number') {
    const bytes = Array.from(data);
    if (bytes.length > 16) throw new VykParameterError('data must be at most 16 bytes');
    return bytes
      .map((byte, i) => integer(byte, `data byte ${i + 1}`, 0, 255).toString(16).padStart(2, '0'))
      .join('');
  }
  throw new VykParameterError('data is missing: give up to 16 bytes or 32 hex digits');
}

const PROTECTIONS = { none: 0, write: 1, 'read-write': 2, readwrite: 2, 'read+write': 2 };

function protectionField(protection) {
  if (typeof protection === 'string' && protection.toLowerCase() in PROTECTIONS) {
    return String(PROTECTIONS[protection.toLowerCase()]);
  }
  return String(integer(protection, "protection ('none', 'write', 'read-write' or 0-2)", 0, 2));
}

// ---- Commands ----------------------------------------------------------------------------

// Method name -> the command and its form fields from the method's named parameters.
const COMMANDS = {
  openPort: ['OPEN_PORT', () => ({})],
  closePort: ['CLOSE_PORT', () => ({})],
  getCardId: ['GET_CARD_ID_EX', () => ({})],
  getLastCardId: ['GET_CARD_ID_LAST_EX', () => ({})],
  getCardType: ['GET_QUORIN_CARD_TYPE', () => ({})],
  uiSignal: [
    'READER_UI_SIGNAL',
    ({ light, sound }) => ({
      iLightMode: String(integer(light, 'light', INT32_MIN, INT32_MAX)),
      iSoundMode: String(integer(sound, 'sound', INT32_MIN, INT32_MAX)),
    }),
  ],
  readConfiguredBlock: ['GET_BLOCK_READ', () => ({})],
  blockRead: [
    'BLOCK_READ_PK',
    ({ address, key = FACTORY_KEY, authMode }) => ({
      authMode: authModeField(authMode),
      blockAddress: addressField(address),
      ...keyFields(key),
    }),
  ],
  blockWrite: [
    'BLOCK_WRITE_PK',
    ({ address, data, key = FACTORY_KEY, authMode }) => ({
      authMode: authModeField(authMode),
      blockAddress: addressField(address),
      data: blockData(data),
      ...keyFields(key),
    }),
  ],
  readerKeyWrite: [
    'READER_KEY_WRITE',
    ({ key, index }) => ({
      ...keyFields(key),
      key_index: String(integer(index, 'index', 0, 255)),
    }),
  ],
  cardKeyWrite: [
    'CARD_KEY_WRITE',
    (params) => ({
      ...keyFields(tagKey(params)),
      ...keyFields(
        [
          ...toBytes(params.newPassword, 4, 'newPassword'),
          ...toBytes(params.newPack ?? FACTORY_PACK, 2, 'newPack'),
        ],
        'new_key',
      ),
      authMode: authModeField(params.authMode),
    }),
  ],
  writeCardAccess: [
    'WRITE_CARD_ACCESS',
    (params) => ({
      ...keyFields(tagKey(params)),
      authMode: authModeField(params.authMode),
      protection: protectionField(params.protection),
      protection_address: String(integer(params.firstPage ?? 0, 'firstPage', 0, 255)),
    }),
  ],
};

// The command names, in the service's own words, by method name.
export const COMMAND_NAMES = Object.freeze(
  Object.fromEntries(Object.entries(COMMANDS).map(([method, [command]]) => [method, command])),
);

function normalizeUrl(baseUrl) {
  const text = String(baseUrl ?? '').trim();
  if (text === '') throw new VykParameterError('The service address is empty');
  // "127.0.0.1:8080" or "localhost:8080" typed without a scheme.
  const withScheme = /^[a-z][a-z0-9+.-]*:\/\//i.test(text) ? text : `http://${text}`;
  let url;
  try {
    url = new URL(withScheme);
  } catch {
    throw new VykParameterError(`"${text}" is not a service address like ${DEFAULT_URL}`);
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    throw new VykParameterError(`The service address must start with http://, not ${url.protocol}`);
  }
  return url.href;
}

// The request body: URLSearchParams makes a "simple" cross-origin request (no preflight);
// FormData a multipart one, also simple.
export function encodeForm(command, fields, encoding = 'urlencoded') {
  const entries = [['vYkFunct', command], ...Object.entries(fields).map(([k, v]) => [k, String(v)])];
  if (encoding === 'urlencoded') return new URLSearchParams(entries);
  if (encoding === 'multipart') {
    const form = new FormData();
    for (const [name, value] of entries) form.append(name, value);
    return form;
  }
  throw new VykParameterError(`encoding must be 'urlencoded' or 'multipart', not ${encoding}`);
}

const TRANSPORT_OPTIONS = ['baseUrl', 'encoding', 'headers', 'signal', 'timeout', 'fetch'];

async function send(url, command, fields, options) {
  const fetchImpl = options.fetch ?? globalThis.fetch;
  if (typeof fetchImpl !== 'function') {
    throw new VykParameterError('No fetch here: pass { fetch } (node 18+ and browsers have one)');
  }
  const body = encodeForm(command, fields, options.encoding ?? 'urlencoded');
  const timeout = options.timeout ?? DEFAULT_TIMEOUT_MS;
  const details = { command, url };

  const controller = new AbortController();
  let timedOut = false;
  const timer =
    timeout > 0
      ? setTimeout(() => {
          timedOut = true;
          controller.abort();
        }, timeout)
      : undefined;
  const outer = options.signal;
  const forward = () => controller.abort(outer.reason);
  if (outer) {
    if (outer.aborted) forward();
    else outer.addEventListener('abort', forward, { once: true });
  }

  try {
    const response = await fetchImpl(url, {
      method: 'POST',
      body,
      headers: options.headers,
      signal: controller.signal,
      mode: 'cors',
      credentials: 'omit',
      cache: 'no-store',
    });
    const text = await response.text();
    if (!response.ok) {
      throw new VykReplyError(`The service answered HTTP ${response.status} to ${command}`, {
        ...details,
        httpStatus: response.status,
        body: text,
      });
    }
    return parseReply(text, command);
  } catch (error) {
    if (error instanceof VykError) throw error;
    if (timedOut) {
      throw new VykTimeoutError(
        `No reply from vyk-server at ${url} to ${command} within ${timeout} ms`,
        { ...details, cause: error },
      );
    }
    if (outer?.aborted) throw error;
    throw new VykUnreachableError(
      `No reply from vyk-server at ${url} to ${command}. Either the service is not running ` +
        'at that address, or it dropped the request (it drops requests it cannot read as a ' +
        'command, and says why on its console), or the browser blocked it (see the developer ' +
        'console).',
      { ...details, cause: error },
    );
  } finally {
    clearTimeout(timer);
    outer?.removeEventListener('abort', forward);
  }
}

function splitOptions(all = {}) {
  const params = {};
  const transport = {};
  for (const [name, value] of Object.entries(all)) {
    if (TRANSPORT_OPTIONS.includes(name)) transport[name] = value;
    else params[name] = value;
  }
  return [params, transport];
}

// A client bound to one service address. `defaults` holds transport options for every call:
//   encoding: 'urlencoded' (default) or 'multipart'
//   headers:  extra request headers; any non-simple header makes the browser send a preflight
//   timeout:  milliseconds, 0 for none (default 15000)
//   fetch:    a fetch function (default globalThis.fetch)
// Each method takes one object with its named parameters and, per call, the same options and
// an AbortSignal `signal`.
export function createClient(baseUrl = DEFAULT_URL, defaults = {}) {
  const url = normalizeUrl(baseUrl);
  const call = (command, fields = {}, options = {}) =>
    send(url, String(command), fields, { ...defaults, ...options });
  const client = { url, call };
  for (const [method, [command, build]] of Object.entries(COMMANDS)) {
    client[method] = async (all = {}) => {
      const [params, transport] = splitOptions(all);
      return call(command, build(params), transport);
    };
  }
  return Object.freeze(client);
}

// The same commands as plain functions; `baseUrl` (default DEFAULT_URL) names the service.
function standalone(method) {
  return (all = {}) => createClient(all.baseUrl ?? DEFAULT_URL)[method](all);
}

export const openPort = standalone('openPort');
export const closePort = standalone('closePort');
export const getCardId = standalone('getCardId');
export const getLastCardId = standalone('getLastCardId');
export const getCardType = standalone('getCardType');
export const uiSignal = standalone('uiSignal');
export const readConfiguredBlock = standalone('readConfiguredBlock');
export const blockRead = standalone('blockRead');
export const blockWrite = standalone('blockWrite');
export const readerKeyWrite = standalone('readerKeyWrite');
export const cardKeyWrite = standalone('cardKeyWrite');
export const writeCardAccess = standalone('writeCardAccess');

// ---- Card events -------------------------------------------------------------------------
// The service's own watcher tells every open stream when a card arrives or leaves: no polling.

// The event stream's address for a service address: its /events.
export function eventsUrl(baseUrl = DEFAULT_URL) {
  return new URL('/events', normalizeUrl(baseUrl)).href;
}

// The data of one event, as a frozen object: `card` {uid, type, typeName} (type and typeName
// undefined when the service could not read the type), `removed` {}, `status` {status, name}
// as in command replies.
export function parseCardEvent(kind, data) {
  let fields;
  try {
    fields = JSON.parse(data);
  } catch {
    throw new VykReplyError(`The card event stream sent unreadable ${kind} data`, {
      command: 'events',
      body: data,
    });
  }
  if (kind === 'card') {
    const type = typeof fields.type === 'number' ? fields.type : undefined;
    return Object.freeze({
      uid: String(fields.uid ?? ''),
      type,
      typeName: type === undefined ? undefined : CARD_TYPES[type],
    });
  }
  if (kind === 'status') {
    return Object.freeze({ status: Number(fields.zqStatus), name: String(fields.zqMsg ?? '') });
  }
  return Object.freeze({});
}

// Watches the card in the reader's field over EventSource: `onCard`, `onRemoved` and `onStatus`
// are called for each event, the first of them telling the present state; `onConnection(true)`
// when the stream is open, `onConnection(false)` when it broke (EventSource then tries again by
// itself, every few seconds). Returns { close(), source }. `EventSource` may be given (node, tests).
export function watchCards({
  baseUrl = DEFAULT_URL,
  onCard,
  onRemoved,
  onStatus,
  onConnection,
  EventSource: Source = globalThis.EventSource,
} = {}) {
  if (typeof Source !== 'function') {
    throw new VykParameterError('No EventSource here: watchCards needs a browser (or one given)');
  }
  const source = new Source(eventsUrl(baseUrl));
  const handlers = { card: onCard, removed: onRemoved, status: onStatus };
  for (const [kind, handler] of Object.entries(handlers)) {
    if (typeof handler !== 'function') continue;
    source.addEventListener(kind, (event) => handler(parseCardEvent(kind, event.data)));
  }
  if (typeof onConnection === 'function') {
    source.addEventListener('open', () => onConnection(true));
    source.addEventListener('error', () => onConnection(false));
  }
  return Object.freeze({ close: () => source.close(), source });
}
