// vyk-client.js: drives a local vyk-server from a web page (or from node 18+). No dependencies.
//
//   import { createClient } from './vyk-client.js';
//   const reader = createClient('http://127.0.0.1:8080/');
//   await reader.openPort();
//   const { ok, name, uid } = await reader.getCardId();   // ok: name === 'ZQ_OK'
//
// Every command resolves to { status, name, command, data, dataText, ok, raw } for any reply the
// service gives, a reader status other than ZQ_OK included (`data` is null then), and rejects
// with a VykError subclass when there is no reply to give. vyk-client.d.ts declares the types.
// vyk-client.classic.js is this file for plain <script> tags, made by
// build-classic.mjs: edit this file, then run `node clients/js/build-classic.mjs`.

import { NDEFReader, localizeError, messageLanguage, statusCode, userMessageFor } from './ndef.js';

// The NDEF classes are the package's too, whichever entry loads it.
export * from './ndef.js';

export const DEFAULT_URL = 'http://127.0.0.1:8080/';
export const DEFAULT_TIMEOUT_MS = 15000;

// The package's version: that of the service it was released with.
export const VERSION = '1.2.0';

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

// The pages of a tag's user memory, first and last, by card type: what blockWrite may write as
// four pages. The pages before hold the UID, lock bits and capability container; those after,
// the configuration and password.
export const TAG_USER_PAGES = Object.freeze({
  2: Object.freeze([4, 15]),
  3: Object.freeze([4, 35]),
  8: Object.freeze([4, 39]),
  9: Object.freeze([4, 129]),
  10: Object.freeze([4, 225]),
});

// Every class says its own `name` and `code` as strings: a minifier renames classes (Vite's
// production build does), so a name taken from the class would differ between builds.
function nameClass(type, name, code) {
  Object.defineProperty(type.prototype, 'name', { value: name, writable: true, configurable: true });
  Object.defineProperty(type, 'code', { value: code, configurable: true });
}

// Errors whose userMessage came from the catalogue, which localizeError may tell again in
// another language (ndef.js holds the same symbol).
const CATALOGUED = Symbol.for('vyk-client.catalogued');

export class VykError extends Error {
  static {
    nameClass(this, 'VykError', 'reader-failed');
  }

  constructor(message, details = {}) {
    super(message, details.cause === undefined ? undefined : { cause: details.cause });
    this.command = details.command;
    this.url = details.url;
    // Stays the same across versions and builds: what a page switches on.
    this.code = details.code ?? new.target.code;
    // One plain sentence for the person using the page: no command names, no settings.
    this.userMessage = details.userMessage ?? userMessageFor(this.code, details);
    Object.defineProperty(this, CATALOGUED, { value: details.userMessage === undefined, configurable: true });
  }
}

// A parameter the service would refuse or misread; nothing was sent.
export class VykParameterError extends VykError {
  static {
    nameClass(this, 'VykParameterError', 'page-error');
  }
}

// No bytes came back: the service does not run at that address, or it dropped the request,
// or the browser refused the request (cross-origin rules).
export class VykUnreachableError extends VykError {
  static {
    nameClass(this, 'VykUnreachableError', 'service-unreachable');
  }
}

// The service did not answer within the time limit.
export class VykTimeoutError extends VykError {
  static {
    nameClass(this, 'VykTimeoutError', 'timeout');
  }
}

// The service knew the command but it failed before the reader could answer: 200, empty body.
export class VykCommandFailedError extends VykError {
  static {
    nameClass(this, 'VykCommandFailedError', 'command-failed');
  }
}

// The browser blocked the request before it reached the service: a page on a public origin
// that calls this machine needs the user's permission for local network access (Chromium 142
// and later ask for it); until it is granted, requests fail as if the service were not running.
export class VykBlockedError extends VykUnreachableError {
  static {
    nameClass(this, 'VykBlockedError', 'browser-blocked');
  }
}

// The service answered, but refused this page's origin (403): the site is not allowed yet (the
// person at the machine allows it on the service's console page, `consoleUrl`), or not in its
// ALLOWED_ORIGINS, or the page reached the service under a name that is not this machine's.
export class VykOriginRefusedError extends VykUnreachableError {
  static {
    nameClass(this, 'VykOriginRefusedError', 'not-allowed-yet');
  }

  constructor(message, details = {}) {
    super(message, details);
    this.consoleUrl = details.consoleUrl ?? new URL('/console', details.url ?? DEFAULT_URL).href;
  }
}

// Something answered, but not with a vyk-server reply.
export class VykReplyError extends VykError {
  static {
    nameClass(this, 'VykReplyError', 'not-the-service');
  }

  constructor(message, details = {}) {
    super(message, details);
    this.httpStatus = details.httpStatus;
    this.body = details.body;
  }
}

// Thrown only by expectOk: the reader answered with a status other than ZQ_OK. Its code is the
// status's (the client README's table).
export class VykStatusError extends VykError {
  static {
    nameClass(this, 'VykStatusError', 'reader-failed');
  }

  constructor(reply, details = {}) {
    super(`${reply.command} answered ${reply.status} ${reply.name}`, {
      ...details,
      command: reply.command,
      code: statusCode(reply.name, reply.command),
    });
    this.reply = reply;
    this.status = reply.status;
    this.statusName = reply.name;
  }
}

const RAW_REPLY = /^ZQ_STATUS=(-?\d+),ZQ_MSG=([^,]*),ZQ_COMMAND=([^,]*),DATA=(.*)$/s;

// The card type code in a reply's or an event's text, undefined when there is none.
function typeCode(text) {
  return /^\d+$/.test(String(text ?? '')) ? Number(text) : undefined;
}

// A reply as the client hands it out. `data` is the reply's data only when the reader answered
// ZQ_OK: a failed read carries whatever the library left in its buffer (zeros, say), which is no
// block. `dataText` is the data text as the service sent it, whatever the status. The card
// commands add the UID (`uid`) or the type (`cardType`, `cardTypeName`), named and typed as card
// events have them. (`type` is taken on an event: its name.)
function reply(status, name, command, dataText, raw) {
  const ok = status === 0;
  const fields = { status, name, command, data: ok ? dataText : null, dataText, ok, raw };
  if (command === 'GET_CARD_ID_EX' || command === 'GET_CARD_ID_LAST_EX') {
    fields.uid = ok ? dataText.toUpperCase() : null;
  } else if (command === 'GET_QUORIN_CARD_TYPE') {
    Object.assign(fields, cardTypeFields(ok ? typeCode(dataText) : undefined));
  }
  return Object.freeze(fields);
}

function cardTypeFields(code) {
  const cardType = code ?? null;
  return { cardType, cardTypeName: cardType === null ? null : CARD_TYPES[cardType] ?? null };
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

// `digits`: the text without the separators it may have.
function notHex(what, digits) {
  const bad = digits.match(/[^0-9a-fA-F]/)?.[0];
  return new VykParameterError(
    `${what} is not hexadecimal: ${JSON.stringify(bad)} is no hex digit (0-9, a-f, A-F)`,
  );
}

// Bytes given as an array (or typed array) of 0-255, or as hex digits with optional blanks,
// ':' or '-' between them ("FF FF FF FF FF FF", "ff:ff:…", "ffffffffffff").
export function toBytes(value, count, what) {
  let bytes;
  if (typeof value === 'string') {
    const digits = value.replace(/[\s:-]/g, '');
    if (!/^[0-9a-fA-F]*$/.test(digits)) throw notHex(what, digits);
    if (digits.length !== count * 2) {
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

// Block or page data: up to `size` bytes as an array, or up to 2 * size hex digits with blanks
// anywhere. As the service does, missing bytes are zero and an odd last digit is a byte's low
// half. `what` names the unit in errors.
function blockData(data, size = 16, what = 'a block') {
  const limit = `${what} holds ${size} bytes`;
  if (typeof data === 'string') {
    const digits = data.replace(/\s/g, '');
    if (!/^[0-9a-fA-F]*$/.test(digits)) throw notHex('data', digits);
    if (digits.length > size * 2) {
      throw new VykParameterError(
        `data must be at most ${size * 2} hex digits (${limit}), not ${digits.length}`,
      );
    }
    return digits;
  }
  if (data != null && typeof data.length === 'number') {
    const bytes = Array.from(data);
    if (bytes.length > size) {
      throw new VykParameterError(`data must be at most ${size} bytes (${limit}), not ${bytes.length}`);
    }
    return bytes
      .map((byte, i) => integer(byte, `data byte ${i + 1}`, 0, 255).toString(16).padStart(2, '0'))
      .join('');
  }
  throw new VykParameterError(`data is missing: give up to ${size} bytes or ${size * 2} hex digits`);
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
  // A tag's page: the library reads four pages from there (16 bytes) and writes one (4 bytes).
  readPage: [
    'BLOCK_READ_PK',
    (params) => ({
      authMode: authModeField(params.authMode),
      blockAddress: addressField(params.page, 'page'),
      ...keyFields(tagKey(params)),
    }),
  ],
  writePage: [
    'BLOCK_WRITE_PK',
    (params) => ({
      authMode: authModeField(params.authMode),
      blockAddress: addressField(params.page, 'page'),
      data: blockData(params.data, 4, 'a tag page'),
      ...keyFields(tagKey(params)),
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

// Every command the service knows (docs/protocol.md), for call(): the service drops a request
// naming any other without a word, which a page could not tell from a service that is not there.
export const SERVICE_COMMANDS = Object.freeze([
  ...new Set(Object.values(COMMAND_NAMES)),
  'NDEF_READ',
  'NDEF_WRITE',
  'NDEF_LOCK',
]);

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
    if (response.status === 403) throw await refusedError(url, command, details, text, fetchImpl);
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
    throw await noReplyError(url, command, { ...details, cause: error }, fetchImpl);
  } finally {
    clearTimeout(timer);
    outer?.removeEventListener('abort', forward);
  }
}

// ---- Telling failures apart --------------------------------------------------------------
// A browser shows a page the same "Failed to fetch" whether the service is not running, the
// service refused the page's origin (its 403 carries no Access-Control header, so the page may
// not read it), or the browser itself held the request back for want of the user's permission.

// The page's permission to reach this machine: 'granted', 'prompt', 'denied', or 'unsupported'
// where the browser has no such permission (Firefox, Safari, Chromium before 142).
export async function localNetworkPermission() {
  const permissions = globalThis.navigator?.permissions;
  if (typeof permissions?.query !== 'function') return 'unsupported';
  for (const name of ['local-network-access', 'loopback-network', 'local-network']) {
    try {
      return (await permissions.query({ name })).state;
    } catch {
      // Not a permission this browser knows: try the next name.
    }
  }
  return 'unsupported';
}

// Whether this runs in a page, whose requests carry its origin; a program's carry none.
function onPage() {
  return globalThis.location !== undefined;
}

// Whether the page itself comes from this machine: the browser then asks no permission.
function pageIsLocal() {
  const host = globalThis.location?.hostname;
  if (host === undefined) return true; // not a page: node
  return host === 'localhost' || host === '[::1]' || /^127\./.test(host) || host.endsWith('.localhost');
}

function originRefused(url, command, details) {
  const origin = globalThis.location?.origin ?? 'this page';
  const consoleUrl = new URL('/console', url).href;
  return new VykOriginRefusedError(
    `vyk-server at ${url} refused ${command}: this site (${origin}) is not allowed to use the ` +
      `card reader yet. The person at this computer can allow it at ${consoleUrl} (then try ` +
      "again); an administrator can add it to the service's ALLOWED_ORIGINS. (The service " +
      'also refuses a page that reached it under a name other than localhost or its address.)',
    { ...details, consoleUrl },
  );
}

// The service at `url` refused `command` because the person denied the site `origin` (by default
// this page's own).
function originDenied(url, command, details, origin = globalThis.location?.origin ?? 'this page') {
  const consoleUrl = new URL('/console', url).href;
  return new VykOriginDeniedError(
    `vyk-server at ${url} refused ${command}: the person at this computer denied this site ` +
      `(${origin}) the card reader; only they can change that, at ${consoleUrl}.`,
    { ...details, consoleUrl },
  );
}

// After a request that got no readable reply: which failure it was. The probe is a form without
// a command, sent so that the page needs no permission to read the answer (no-cors): a service
// that refuses this origin answers it 403, which the probe sees as an (opaque) answer; one that
// lets the origin through drops it without a byte, as it drops any form without a command. The
// reader library is called in neither case. (Chromium holds back a no-cors GET to this machine
// from a public page, but not this POST.)
async function noReplyError(url, command, details, fetchImpl) {
  let answered = false;
  try {
    await fetchImpl(url, {
      method: 'POST',
      body: new URLSearchParams({ vYkProbe: '1' }),
      mode: 'no-cors',
      credentials: 'omit',
      cache: 'no-store',
    });
    answered = true;
  } catch {
    // No answer to this one either.
  }
  if (answered) return refusedError(url, command, details, '', fetchImpl);
  const permission = await localNetworkPermission();
  if (permission === 'denied' || (permission === 'prompt' && !pageIsLocal())) {
    return new VykBlockedError(
      `The browser blocked ${command} to ${url}: this page may not reach the local network ` +
        `(permission "${permission}"). Allow "local network access" for this site (the prompt, ` +
        'or the site settings by the address bar), then try again.',
      details,
    );
  }
  return new VykUnreachableError(
    `No reply from vyk-server at ${url} to ${command}. Either the service is not running ` +
      'at that address, or it dropped the request (it drops requests it cannot read as a ' +
      'command, and says why on its console), or the browser blocked it (see the developer ' +
      'console).',
    details,
  );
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
//   locale:   the language of the errors' userMessage (default the browser's), `messages` the
//             page's own sentences by error code
// Each method takes one object with its named parameters and, per call, the same options and
// an AbortSignal `signal`.
export function createClient(baseUrl = DEFAULT_URL, defaults = {}) {
  const url = normalizeUrl(baseUrl);
  const locale = messageLanguage(defaults.locale);
  const texts = { locale, messages: defaults.messages };
  const told = async (running) => {
    try {
      return await running;
    } catch (error) {
      throw localizeError(error, texts);
    }
  };
  // Card types by UID, as blockWrite asked them or this client's card events told them: only
  // where the UID and the type are known to belong together.
  const types = new Map();
  // Whether this page's site may call: asked of /access until it may (standingBefore).
  let decided = !onPage();
  const call = async (command, fields = {}, options = {}) => {
    const name = String(command);
    if (!SERVICE_COMMANDS.includes(name)) {
      throw new VykParameterError(
        `${JSON.stringify(name)} is no vyk-server command (nothing was sent): it knows ` +
          SERVICE_COMMANDS.join(', '),
        { command: name, url },
      );
    }
    const all = { ...defaults, ...options };
    if (!decided) {
      const standing = await standingBefore(url, name, all.fetch ?? globalThis.fetch);
      if (standing instanceof VykError) throw localizeError(standing, texts);
      decided = standing === true;
    }
    return told(send(url, name, fields, all));
  };
  const client = { url, call, locale, messages: defaults.messages };
  for (const [method, [command, build]] of Object.entries(COMMANDS)) {
    client[method] = async (all = {}) => {
      const [params, transport] = splitOptions(all);
      return call(command, build(params), transport);
    };
  }
  client.readPage = async (all = {}) => {
    const [params, transport] = splitOptions(all);
    const result = await call('BLOCK_READ_PK', COMMANDS.readPage[1](params), transport);
    return pageReply(result);
  };
  // On a tag the library writes one 4-byte page where a Classic card takes a 16-byte block: the
  // block is written as four pages, never as its first four bytes alone.
  client.blockWrite = async (all = {}) => {
    const [params, transport] = splitOptions(all);
    const fields = COMMANDS.blockWrite[1](params);
    const card = await call('GET_CARD_ID_EX', {}, transport);
    if (!card.ok) return card;
    if (!types.has(card.uid)) {
      const type = await call('GET_QUORIN_CARD_TYPE', {}, transport);
      if (!type.ok) return type;
      types.set(card.uid, type.cardType);
    }
    const pages = TAG_USER_PAGES[types.get(card.uid)];
    if (pages === undefined) return call('BLOCK_WRITE_PK', fields, transport);
    return writeFourPages(call, fields, pages, CARD_TYPES[types.get(card.uid)], transport);
  };
  client.watchCards = (options = {}) => {
    const watch = watchCards({ baseUrl: url, fetch: defaults.fetch, ...texts, ...options, client });
    watch.addEventListener('card', (event) => {
      if (event.cardType !== null) types.set(event.uid, event.cardType);
    });
    return watch;
  };
  client.requestAccess = (options = {}) =>
    requestAccess({ baseUrl: url, fetch: defaults.fetch, ...texts, ...options });
  client.accessState = (options = {}) => told(accessStanding(url, options.fetch ?? defaults.fetch));
  client.permission = (options = {}) => told(sitePermission(url, options.fetch ?? defaults.fetch));
  client.reconnect = () => wakeWatchers(url);
  client.serviceVersion = (options = {}) =>
    told(serviceVersion(url, options.fetch ?? defaults.fetch));
  // Web NFC's NDEFReader over this service (ndef.js): the one-line switch from `new NDEFReader()`.
  client.ndef = (options = {}) => new NDEFReader(client, options);
  return Object.freeze(client);
}

// A reply to BLOCK_READ_PK as the page's own: its first four bytes.
function pageReply(result) {
  const data = result.data === null ? null : result.data.slice(0, 8);
  return Object.freeze({ ...result, data });
}

async function writeFourPages(call, fields, [first, last], tag, transport) {
  const page = Number(fields.blockAddress);
  if (page < first || page + 3 > last) {
    throw new VykParameterError(
      `blockWrite on a tag (${tag}) writes 16 bytes as the four pages ${page}-${page + 3}, but ` +
        `its user memory is pages ${first}-${last}: use writePage({page, data}) for a page ` +
        'outside it, 4 bytes at a time',
    );
  }
  // As the service reads hex: an odd last digit is a byte's low half, missing bytes are zero.
  const even = fields.data.length % 2 === 0 ? fields.data : fields.data.replace(/.$/, '0$&');
  const digits = even.padEnd(32, '0');
  let result;
  for (let i = 0; i < 4; ++i) {
    result = await call(
      'BLOCK_WRITE_PK',
      { ...fields, blockAddress: String(page + i), data: digits.slice(8 * i, 8 * i + 8) },
      transport,
    );
    // The pages before stay written; the reply says which one failed.
    if (!result.ok) return Object.freeze({ ...result, pagesWritten: i });
  }
  return Object.freeze({ ...result, pagesWritten: 4 });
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
export const readPage = standalone('readPage');
export const writePage = standalone('writePage');

// ---- Card events -------------------------------------------------------------------------
// The service's own watcher tells every open stream when a card arrives or leaves: no polling.

// The event stream's address for a service address: its /events.
export function eventsUrl(baseUrl = DEFAULT_URL) {
  return new URL('/events', normalizeUrl(baseUrl)).href;
}


// The data of one event, as a frozen object: `card` {uid, cardType, cardTypeName} (null type
// and name when the service could not read the type), `removed` {}, `status` {status, name} as
// in command replies (status null for READER_UNAVAILABLE, which has no code). Card data also
// has `type` and `typeName`, its names in 1.1.0: deprecated, undefined for an unknown type.
export function parseCardEvent(kind, data) {
  let fields;
  try {
    fields = JSON.parse(data);
  } catch {
    fields = undefined;
  }
  return cardEventDetail(kind, fields, data);
}

// The same from the event's data as an object, as a WebSocket message holds it; `shown` is what
// an error quotes.
function cardEventDetail(kind, fields, shown) {
  if (fields === null || typeof fields !== 'object') {
    throw new VykReplyError(`The card event stream sent unreadable ${kind} data`, {
      command: 'events',
      body: shown,
    });
  }
  if (kind === 'card') {
    const typed = cardTypeFields(typeof fields.type === 'number' ? fields.type : undefined);
    return Object.freeze({
      uid: String(fields.uid ?? '').toUpperCase(),
      ...typed,
      type: typed.cardType ?? undefined,
      typeName: typed.cardTypeName ?? undefined,
    });
  }
  if (kind === 'status') {
    const code = String(fields.zqStatus ?? '');
    return Object.freeze({
      status: /^-?\d+$/.test(code) ? Number(code) : null,
      name: String(fields.zqMsg ?? ''),
    });
  }
  return Object.freeze({});
}

// The `state` of a `connection` event.
export const CONNECTION_STATES = Object.freeze(['open', 'retrying', 'blocked', 'refused', 'denied', 'down']);

const PORT_NOT_OPENED = 'READER_PORT_NOT_OPENED';

// Splits a server-sent event stream into (name, data) pairs; comments are left out.
async function readEvents(body, handle) {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let pending = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    pending = (pending + decoder.decode(value, { stream: true })).replace(/\r\n?/g, '\n');
    let end;
    while ((end = pending.indexOf('\n\n')) >= 0) {
      const block = pending.slice(0, end);
      pending = pending.slice(end + 2);
      let name = 'message';
      const data = [];
      for (const line of block.split('\n')) {
        if (line.startsWith(':')) continue;
        const colon = line.indexOf(':');
        const field = colon < 0 ? line : line.slice(0, colon);
        const text = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
        if (field === 'event') name = text;
        else if (field === 'data') data.push(text);
      }
      if (data.length > 0) handle(name, data.join('\n'));
    }
  }
}

// An event whose fields are its own read-only properties, and `detail` all of them.
function cardWatchEvent(kind, detail) {
  const event = new Event(kind);
  for (const [name, value] of Object.entries(detail)) {
    if (name === 'type' || name === 'typeName') continue; // the deprecated names: detail only
    Object.defineProperty(event, name, { value, enumerable: true });
  }
  Object.defineProperty(event, 'detail', { value: detail, enumerable: true });
  return event;
}

// ---- Where this page's site stands ---------------------------------------------------------
// What the page last heard of its site at each service, from GET /access or from an open stream's
// access events (the service tells a site's streams at once when the person changes their mind),
// and who follows it: watchers waiting to be allowed, and the permission object.

const SITES = new Map(); // service URL -> { standing, followers, permission }

function siteAt(base) {
  let site = SITES.get(base);
  if (site === undefined) {
    site = { standing: null, followers: new Set(), permission: null };
    SITES.set(base, site);
  }
  return site;
}

// A standing heard of ({state, scope}, as /access and the access events give it): everyone who
// follows the site hears it.
function noteStanding(base, standing) {
  if (typeof standing?.state !== 'string') return;
  const site = siteAt(base);
  site.standing = Object.freeze({ state: standing.state, scope: standing.scope || null });
  for (const follower of [...site.followers]) follower(site.standing);
}

// Calls `follower(standing)` with every standing heard of; returns the function that stops it.
function followSite(base, follower) {
  const site = siteAt(base);
  site.followers.add(follower);
  return () => site.followers.delete(follower);
}

// A site standing as the Permissions API says it.
const PERMISSION_STATES = Object.freeze({
  allowed: 'granted',
  listed: 'granted',
  pending: 'prompt',
  denied: 'denied',
  refused: 'denied', // a service that does not ask: nothing to prompt for
});

// Shaped like the Permissions API's PermissionStatus: `state` ('granted', 'denied', 'prompt'),
// `scope` ('read' or 'change' while granted, else null), a `change` event and `onchange`. Fed by
// the site's open stream while there is one, and by GET /access every `pollMs` otherwise.
class VykPermissionStatus extends EventTarget {
  #state = 'prompt';
  #scope = null;
  onchange = null;

  constructor(base, fetchImpl, pollMs) {
    super();
    this.addEventListener('change', (event) => {
      if (typeof this.onchange === 'function') this.onchange(event);
    });
    const heard = (standing, quietly = false) => {
      const state = PERMISSION_STATES[standing.state] ?? 'prompt';
      const scope = state === 'granted' ? standing.scope : null;
      if (state === this.#state && scope === this.#scope) return;
      this.#state = state;
      this.#scope = scope;
      if (!quietly) this.dispatchEvent(new Event('change'));
    };
    const known = SITES.get(base)?.standing;
    if (known) heard(known, true);
    followSite(base, heard);
    const ask = () => {
      const timer = setTimeout(async () => {
        if (!streamFlowing(base)) await accessStanding(base, fetchImpl).catch(() => null);
        ask();
      }, pollMs);
      timer?.unref?.(); // node: the question alone keeps no process running
    };
    ask();
  }

  get name() {
    return 'vyk-reader';
  }

  get state() {
    return this.#state;
  }

  get scope() {
    return this.#scope;
  }
}

// The one permission object of this page's site at `base`, once the service said where it stands.
async function sitePermission(base, fetchImpl = globalThis.fetch) {
  const site = siteAt(base);
  site.permission ??= new VykPermissionStatus(base, fetchImpl, ACCESS_POLL_MS);
  try {
    await accessStanding(base, fetchImpl);
  } catch (error) {
    if (error instanceof VykError) throw error;
    throw await noReplyError(base, 'GET /access', { url: accessUrl(base), cause: error }, fetchImpl);
  }
  return site.permission;
}

// The watchers of each service, for reconnect(): each one's function that tries at once.
const WAKERS = new Map(); // service URL -> Set<function>

function wakeWatchers(base) {
  for (const wake of [...(WAKERS.get(base) ?? [])]) wake();
}

// Whether a stream of this page to `base` is open (and so hears of the site's standing itself).
function streamFlowing(base) {
  return (SHARED_STREAMS.get(eventsUrl(base)) ?? []).some((stream) => stream.flowing);
}

// The state of a watcher the service refused with `error`.
function refusedState(error) {
  return error instanceof VykOriginDeniedError ? 'denied' : 'refused';
}

// ---- One card event stream per page --------------------------------------------------------
// Every watcher of a page that follows the same service shares one stream: a WebSocket (it does
// not take one of the browser's six HTTP connections to the service, which every tab and site
// share and which a few event streams would use up), or where the browser or the service has no
// WebSocket, the server-sent event stream read with fetch. The stream opens when the first
// watcher joins and closes when the last one leaves.

const EVENT_KINDS = ['card', 'removed', 'status'];

// The streams this page has open, by events URL; one per WebSocket class and fetch in use (a
// test's fakes, say), as the watchers that give other ones cannot share.
const SHARED_STREAMS = new Map();

// A watcher joins with { open(), event(kind, detail), end(state, error, reason) }: `open` once the
// stream flows (then, for a watcher that joins later, the last event again: the present state),
// `end` once when it stopped or would not open, with the `connection` state that says why (and
// the service's reason, or what the page saw). The access events go to the site's followers.
class SharedCardStream {
  #base;
  #url;
  #Socket;
  #fetch;
  #members = new Set();
  #attempt = null; // { isOpen, close } of the stream opening or open
  #last = null; // [kind, detail] of the stream's last event

  constructor(base, url, Socket, fetchImpl) {
    this.#base = base;
    this.#url = url;
    this.#Socket = Socket;
    this.#fetch = fetchImpl;
  }

  get flowing() {
    return this.#attempt?.isOpen === true;
  }

  static for(base, Socket, fetchImpl) {
    const url = eventsUrl(base);
    const streams = SHARED_STREAMS.get(url) ?? [];
    let stream = streams.find((s) => s.#Socket === Socket && s.#fetch === fetchImpl);
    if (stream === undefined) {
      stream = new SharedCardStream(base, url, Socket, fetchImpl);
      SHARED_STREAMS.set(url, [...streams, stream]);
    }
    return stream;
  }

  join(member) {
    this.#members.add(member);
    if (this.#attempt === null) {
      this.#open();
    } else if (this.#attempt.isOpen) {
      member.open();
      if (this.#last !== null && this.#members.has(member)) member.event(...this.#last);
    }
  }

  leave(member) {
    if (!this.#members.delete(member) || this.#members.size > 0) return;
    this.#attempt?.close();
    this.#stop();
  }

  #stop() {
    this.#attempt = null;
    this.#last = null;
    const rest = SHARED_STREAMS.get(this.#url)?.filter((stream) => stream !== this) ?? [];
    if (rest.length > 0) SHARED_STREAMS.set(this.#url, rest);
    else SHARED_STREAMS.delete(this.#url);
  }

  #open() {
    const attempt = { isOpen: false, close: () => {} };
    this.#attempt = attempt;
    // Each member in turn, as long as it stays: a listener may close its watcher, or the last one.
    const each = (tell) => {
      for (const member of [...this.#members]) {
        if (this.#attempt === attempt && this.#members.has(member)) tell(member);
      }
    };
    const handlers = {
      open: () => {
        if (this.#attempt !== attempt) return;
        attempt.isOpen = true;
        each((member) => member.open());
      },
      event: (kind, detail) => {
        if (this.#attempt !== attempt) return;
        this.#last = [kind, detail];
        each((member) => member.event(kind, detail));
      },
      access: (standing) => {
        if (this.#attempt === attempt) noteStanding(this.#base, standing);
      },
      end: (state, error, reason = null) => {
        if (this.#attempt !== attempt) return;
        const members = [...this.#members];
        this.#members.clear();
        this.#stop();
        for (const member of members) member.end(state, error, reason);
      },
    };
    let closeStream = () => {};
    const readStream = () => {
      if (this.#attempt === attempt) closeStream = readEventStream(this.#base, this.#fetch, handlers);
    };
    // The event stream asks where the WebSocket cannot tell: a WebSocket the service refused
    // (403, 503) fails as one to a port where nothing listens, and a browser's Local Network
    // Access block looks the same too. That request's answer (or the probe after it) says which
    // it was, and where the service has no WebSocket, its stream is the page's.
    let closeSocket = () => {};
    attempt.close = () => {
      closeSocket();
      closeStream();
    };
    if (typeof this.#Socket === 'function') {
      closeSocket = readSocket(this.#base, this.#Socket, { ...handlers, failed: readStream });
    } else {
      readStream();
    }
  }
}

function streamBroke(details, cause) {
  return new VykUnreachableError('The card event stream broke', { ...details, cause });
}

// A stream's access event: {state: 'allowed'|'denied'|'pending', scope}.
function accessDetail(fields) {
  return Object.freeze({ state: String(fields?.state ?? ''), scope: String(fields?.scope ?? '') });
}

// How a stream that was open ended, by the site's last access event: Deny and Forget end it.
function endedBy(base, details, access, said, lost) {
  if (access?.state === 'denied') {
    return ['denied', originDenied(base, 'the card event stream', details), 'denied'];
  }
  if (access?.state === 'pending') {
    return ['refused', originRefused(base, 'the card event stream', details), 'forgotten'];
  }
  return ['retrying', lost, said];
}

// One WebSocket to the events URL: one JSON message per event, {"event": kind, "data": {...}}.
// `failed()` when it closed before it opened; returns the function that closes it.
function readSocket(base, Socket, { open, event, access, end, failed }) {
  const url = eventsUrl(base);
  const details = { command: 'GET /events', url };
  let lastAccess = null;
  let socket;
  try {
    socket = new Socket(url.replace(/^http/, 'ws'));
  } catch {
    // Not allowed from this page (mixed content, a policy): the event stream says more.
    failed();
    return () => {};
  }
  let isOpen = false;
  let done = false;
  const finish = (then) => {
    if (done) return;
    done = true;
    then();
  };
  socket.addEventListener('open', () => {
    if (done) return;
    isOpen = true;
    open();
  });
  socket.addEventListener('message', (message) => {
    if (done || typeof message.data !== 'string') return;
    let kind;
    let detail;
    try {
      const fields = JSON.parse(message.data);
      kind = fields?.event;
      if (kind === 'access') {
        lastAccess = accessDetail(fields.data);
        access(lastAccess);
        return;
      }
      if (!EVENT_KINDS.includes(kind)) return; // a kind of a later service: not for this client
      detail = cardEventDetail(kind, fields.data, message.data);
    } catch (error) {
      finish(() => {
        socket.close();
        end('retrying', streamBroke(details, error), 'an unreadable event');
      });
      return;
    }
    event(kind, detail);
  });
  // The close that follows says more (and an EventEmitter socket throws an error nobody hears).
  socket.addEventListener('error', () => {});
  socket.addEventListener('close', ({ code, reason }) =>
    finish(() => {
      if (!isOpen) return failed();
      const said = reason || (code === 1006 ? 'the connection was lost' : 'the stream ended');
      const lost = new VykUnreachableError(`The card event stream ended: ${said}`, details);
      // Policy (1008): the person denied or forgot the site.
      end(...endedBy(base, details, code === 1008 ? lastAccess : null, said, lost));
    }),
  );
  return () => finish(() => socket.close());
}

// The server-sent event stream (GET /events) read with fetch, so that its failure can be told
// apart: refused site, blocked page, no service. Returns the function that ends it.
function readEventStream(base, fetchImpl, { open, event, access, end }) {
  const url = eventsUrl(base);
  const details = { command: 'GET /events', url };
  let lastAccess = null;
  const controller = new AbortController();
  const stopped = () => controller.signal.aborted;
  (async () => {
    let response;
    try {
      response = await fetchImpl(url, {
        headers: { Accept: 'text/event-stream' },
        signal: controller.signal,
        mode: 'cors',
        credentials: 'omit',
        cache: 'no-store',
      });
    } catch (error) {
      if (stopped()) return;
      const what = 'the card event stream';
      const why = await noReplyError(base, what, { ...details, cause: error }, fetchImpl);
      if (stopped()) return;
      if (why instanceof VykOriginRefusedError) return end(refusedState(why), why);
      if (why instanceof VykBlockedError) return end('blocked', why);
      return end('down', why);
    }
    if (response.status === 403) {
      response.body?.cancel().catch(() => {});
      const why = await refusedError(base, 'the card event stream', details, '', fetchImpl);
      if (stopped()) return;
      return end(refusedState(why), why);
    }
    if (response.status !== 200 || response.body == null) {
      response.body?.cancel().catch(() => {});
      return end(
        'retrying',
        new VykReplyError(
          `vyk-server answered HTTP ${response.status} to the card event stream` +
            (response.status === 503 ? ': all its streams are taken' : ''),
          { ...details, httpStatus: response.status },
        ),
      );
    }
    open();
    try {
      await readEvents(response.body, (kind, data) => {
        if (kind === 'access') {
          let fields = null;
          try {
            fields = JSON.parse(data);
          } catch {
            // Unreadable: as if it had not come.
          }
          if (fields === null) return;
          lastAccess = accessDetail(fields);
          access(lastAccess);
        } else if (EVENT_KINDS.includes(kind)) {
          event(kind, parseCardEvent(kind, data));
        }
      });
    } catch (error) {
      if (stopped()) return;
      return end('retrying', streamBroke(details, error), 'the connection broke');
    }
    if (stopped()) return;
    const lost = new VykUnreachableError('The card event stream ended', details);
    end(...endedBy(base, details, lastAccess, 'the stream ended', lost));
  })();
  return () => controller.abort();
}

// Follows the card in the reader's field over the service's card events (GET /events). Returns
// an EventTarget with `close()` and `state`, dispatching
//   card {uid, cardType, cardTypeName}, removed, status {status, name}: the first of them tells
//     the present state, then one per change;
//   unknown {reason}: the stream that told them ended, so the card is no longer known (a page
//     clears what it shows); the next card, removed or status event tells it again;
//   connection {state, retryIn, error, reason}: `open`; `retrying` (the stream ended or the
//     service answered that it has no room: tries again in `retryIn` ms); `down` (no answer: the
//     service is not running, tries again in `retryIn` ms, or gave up after `retries` tries:
//     retryIn null); `refused` (the service refused this site, or the person forgot it:
//     `error.consoleUrl` is where the person allows it; it goes on by itself once allowed);
//     `denied` (the person denied this site: a VykOriginDeniedError; it goes on by itself should
//     they allow it after all); `blocked` (the browser held the request back: local network
//     permission). After `blocked` it does not try again: that cannot help until the person
//     acts; call watchCards again then. `reason` is the service's reason for ending the stream
//     ('denied', 'forgotten', 'Server stopped') or what the page saw ('the connection was lost').
// A refused or denied watcher hears of its site from GET /access every `accessPollMs`, and at
// once from anything else that asks (requestAccess, permission()).
// All the watchers of a page that follow one service share one WebSocket (see above).
// Options: `signal` ends it; `reopenPort: true` sends OPEN_PORT whenever the service says the
// port is not open (after a service restart, say); `retryMs` (1000) doubles after each failure
// up to `maxRetryMs` (2000 for a service on this machine, else 10000), each wait between half of
// it and all of it, at random; `retries` (Infinity); `accessPollMs` (3000) between the questions
// of a refused site; `fetch`; `WebSocket` (default the global one; null: the server-sent event
// stream); `locale` and `messages` for the errors' userMessage, as createClient takes them. The
// client's reconnect() makes a waiting watcher try at once. The callbacks `onCard`, `onRemoved`,
// `onStatus` and `onConnection(open)` of 1.1.0
// still work, deprecated.
export function watchCards({
  baseUrl = DEFAULT_URL,
  signal,
  reopenPort = false,
  retryMs = 1000,
  maxRetryMs,
  retries = Infinity,
  accessPollMs = ACCESS_POLL_MS,
  fetch: fetchImpl = globalThis.fetch,
  WebSocket: Socket = globalThis.WebSocket,
  locale,
  messages,
  client,
  onCard,
  onRemoved,
  onStatus,
  onConnection,
} = {}) {
  if (typeof fetchImpl !== 'function') {
    throw new VykParameterError('No fetch here: pass { fetch } (node 18+ and browsers have one)');
  }
  const base = normalizeUrl(baseUrl);
  const url = eventsUrl(base);
  const longestWait = maxRetryMs ?? (isLoopback(base) ? LOOPBACK_MAX_RETRY_MS : MAX_RETRY_MS);
  const details = { command: 'GET /events', url };
  const watch = new EventTarget();
  let state = null;
  let stopped = false;
  let failures = 0;
  let timer;
  let stream = null;
  let vouched = false; // a card, removed or status event since the stream opened
  let unfollow = null; // while refused or denied: stops following the site's standing

  const stopWaiting = () => {
    unfollow?.();
    unfollow = null;
  };
  const close = () => {
    stopped = true;
    clearTimeout(timer);
    stopWaiting();
    WAKERS.get(base)?.delete(wake);
    stream?.leave(member);
    stream = null;
    signal?.removeEventListener('abort', close);
    globalThis.removeEventListener?.('pagehide', close);
  };
  Object.defineProperties(watch, {
    close: { value: close },
    state: { get: () => state, enumerable: true },
    url: { value: url, enumerable: true },
  });

  const tell = (kind, detail) => {
    if (!stopped) watch.dispatchEvent(cardWatchEvent(kind, Object.freeze(detail)));
  };
  const connection = (next, error, retryIn = null, reason = null) => {
    state = next;
    tell('connection', {
      state: next,
      retryIn,
      error: error ? localizeError(error, { locale, messages }) : null,
      reason,
    });
  };
  // Refused or denied: follows where the site stands (every standing the page hears of, and
  // GET /access every few seconds), and goes on by itself once the person allowed it.
  const heard = (standing) => {
    if (stopped || unfollow === null) return;
    if (standing.state === 'allowed' || standing.state === 'listed') {
      stopWaiting();
      clearTimeout(timer);
      connect();
    } else if (standing.state === 'denied' && state !== 'denied') {
      connection('denied', originDenied(base, 'the card event stream', details));
    } else if (standing.state === 'pending' && state === 'denied') {
      connection('refused', originRefused(base, 'the card event stream', details));
    }
  };
  const askAccess = () => {
    clearTimeout(timer);
    timer = setTimeout(async () => {
      await accessStanding(base, fetchImpl).catch(() => null);
      if (!stopped && unfollow !== null) askAccess();
    }, accessPollMs);
  };
  const awaitAccess = () => {
    unfollow ??= followSite(base, heard);
    askAccess();
  };
  const giveUp = (next, error, reason) => {
    connection(next, error, null, reason);
    if ((next === 'refused' || next === 'denied') && !stopped) return awaitAccess();
    close();
  };
  const again = (next, error, reason) => {
    failures += 1;
    if (failures > retries) return giveUp('down', error, reason);
    // At random between half the wait and all of it: the pages of a restarted service do not
    // all come back in the same instant.
    const ceiling = Math.min(retryMs * 2 ** (failures - 1), longestWait);
    const delay = Math.round(ceiling * (0.5 + Math.random() / 2));
    connection(next, error, delay, reason);
    timer = setTimeout(connect, delay);
  };
  // reconnect(): a watcher waiting to try again tries now; a refused one asks now.
  function wake() {
    if (stopped || stream !== null) return;
    clearTimeout(timer);
    if (unfollow !== null) {
      accessStanding(base, fetchImpl).catch(() => null);
      askAccess();
    } else {
      connect();
    }
  }
  const openPort = () => {
    const sending = client
      ? client.openPort()
      : send(base, 'OPEN_PORT', {}, { fetch: fetchImpl, timeout: DEFAULT_TIMEOUT_MS });
    // What came of it, the stream tells: a card, or the same status again.
    sending.catch(() => {});
  };
  const member = {
    open: () => {
      failures = 0;
      connection('open');
    },
    event: (kind, detail) => {
      if (reopenPort && kind === 'status' && detail.name === PORT_NOT_OPENED) openPort();
      vouched = true;
      tell(kind, detail);
    },
    end: (next, error, reason = null) => {
      stream = null;
      if (stopped) return;
      // What the stream told no longer holds: nobody vouches for the card now.
      if (vouched) tell('unknown', { reason });
      vouched = false;
      // Denied or forgotten: /access tells first again before the next stream.
      if (next === 'refused' || next === 'denied') decided = !onPage();
      if (next === 'refused' || next === 'denied' || next === 'blocked') giveUp(next, error, reason);
      else again(next, error, reason);
    },
  };

  // Whether this page's site may open the stream: asked of /access until it may (standingBefore).
  let decided = !onPage();
  async function connect() {
    if (stopped) return;
    if (!decided) {
      const standing = await standingBefore(base, 'the card event stream', fetchImpl);
      if (stopped) return;
      if (standing instanceof VykError) return giveUp(refusedState(standing), standing);
      decided = standing === true;
    }
    stream = SharedCardStream.for(base, Socket, fetchImpl);
    stream.join(member);
  }

  const callbacks = { card: onCard, removed: onRemoved, status: onStatus };
  for (const [kind, callback] of Object.entries(callbacks)) {
    if (typeof callback === 'function') watch.addEventListener(kind, (event) => callback(event.detail));
  }
  if (typeof onConnection === 'function') {
    watch.addEventListener('connection', (event) => onConnection(event.state === 'open'));
  }
  if (signal?.aborted) {
    stopped = true;
  } else {
    signal?.addEventListener('abort', close, { once: true });
    // A page that goes away lets go of its stream at once, as EventSource does: the service
    // stops looking at the reader as soon as no page watches.
    globalThis.addEventListener?.('pagehide', close, { once: true });
    if (!WAKERS.has(base)) WAKERS.set(base, new Set());
    WAKERS.get(base).add(wake);
    // Listeners added right after the call hear the first events.
    timer = setTimeout(connect, 0);
  }
  return watch;
}

// ---- Asking for the reader ----------------------------------------------------------------
// A site allowed to read cards only may not change them: the service answers a changing
// command 403 with a body the page may read.
export class VykScopeError extends VykOriginRefusedError {
  static {
    nameClass(this, 'VykScopeError', 'read-only-site');
  }

  constructor(message, details = {}) {
    super(message, details);
    this.scope = details.scope ?? 'read';
  }
}

// The person at this computer denied this site the reader; only they can change that, on the
// service's console page (`consoleUrl`). No window asks again.
export class VykOriginDeniedError extends VykOriginRefusedError {
  static {
    nameClass(this, 'VykOriginDeniedError', 'denied');
  }
}

// requestAccess could not put the question to the person: the window was closed without an
// answer, or the browser would not open it (`reason`: 'closed' or 'blocked').
export class VykAccessWindowError extends VykError {
  static {
    nameClass(this, 'VykAccessWindowError', 'ask-closed');
  }

  constructor(message, details = {}) {
    super(message, { code: details.reason === 'blocked' ? 'popup-blocked' : undefined, ...details });
    this.reason = details.reason;
  }
}

// How often watchCards and requestAccess ask where the site stands.
const ACCESS_POLL_MS = 3000;
// The longest wait of watchCards between two tries: a service on this machine comes back fast.
const LOOPBACK_MAX_RETRY_MS = 2000;
const MAX_RETRY_MS = 10000;

// Whether the service at `base` runs on this machine (a loopback address, or localhost).
function isLoopback(base) {
  const host = new URL(base).hostname;
  return host === 'localhost' || host === '[::1]' || /^127(\.\d{1,3}){3}$/.test(host);
}
// While the question window is open: the page goes on within a quarter of a second of the
// person's answer.
const ACCESS_WINDOW_POLL_MS = 250;

function accessUrl(baseUrl) {
  return new URL('/access', normalizeUrl(baseUrl)).href;
}

// The version of the service at `baseUrl` ("1.2.0"), from GET /version, which any page the
// service lets call may read; compare it with VERSION, the client's own.
async function serviceVersion(baseUrl, fetchImpl = globalThis.fetch) {
  const url = new URL('/version', normalizeUrl(baseUrl)).href;
  let response;
  try {
    response = await fetchImpl(url, { mode: 'cors', credentials: 'omit', cache: 'no-store' });
  } catch (error) {
    throw await noReplyError(normalizeUrl(baseUrl), 'GET /version', { url, cause: error }, fetchImpl);
  }
  if (response.status === 403) {
    throw await refusedError(normalizeUrl(baseUrl), 'GET /version', { url }, '', fetchImpl);
  }
  const body = response.ok ? await response.json().catch(() => null) : null;
  if (typeof body?.version !== 'string') {
    throw new VykReplyError(`vyk-server answered HTTP ${response.status} to GET /version`, {
      url,
      httpStatus: response.status,
    });
  }
  return body.version;
}

// Where this page's site stands: {origin, state, scope[, ask]} (GET /access makes nothing).
async function accessStanding(baseUrl, fetchImpl = globalThis.fetch, init = {}) {
  const response = await fetchImpl(accessUrl(baseUrl), {
    mode: 'cors',
    credentials: 'omit',
    cache: 'no-store',
    ...init,
  });
  if (!response.ok) {
    throw new VykReplyError(`vyk-server answered HTTP ${response.status} to /access`, {
      url: accessUrl(baseUrl),
      httpStatus: response.status,
    });
  }
  const standing = await response.json();
  noteStanding(normalizeUrl(baseUrl), standing);
  return standing;
}

// A refused call, told apart: read-only (the 403's readable body), denied or not allowed yet
// (asked of /access).
async function refusedError(url, command, details, text, fetchImpl) {
  let body = null;
  try {
    body = JSON.parse(text);
  } catch {
    // An unreadable 403: a refused origin.
  }
  const consoleUrl = new URL('/console', url).href;
  if (body?.error === 'read-only') {
    return new VykScopeError(
      `vyk-server at ${url} refused ${command}: this site may read cards only, and ${command} ` +
        `changes one. The person at this computer can allow changes at ${consoleUrl}.`,
      { ...details, consoleUrl, scope: 'read' },
    );
  }
  return refusal(url, command, details, await accessStanding(url, fetchImpl).catch(() => null));
}

// The refusal of a site that stands where `standing` says (null: unknown), denied or not allowed.
function refusal(url, command, details, standing) {
  if (standing?.state === 'denied') return originDenied(url, command, details, standing.origin);
  return originRefused(url, command, details);
}

// Before this page's site has a decision a command or a stream would be refused, and the browser
// would log each refusal in red (the 403, the CORS error, the failed load). GET /access, which
// any site may read, tells first; a site the service has not heard of asks with POST /access,
// which makes it wait for the person's decision as a refused call did (and opens no window).
// Resolves to true when the site may call, to its refusal when not, and to false when /access
// cannot tell (no service, an older one): the call itself then says why.
async function standingBefore(url, command, fetchImpl) {
  let standing = await accessStanding(url, fetchImpl).catch(() => null);
  if (standing?.state === 'refused') {
    const ask = { method: 'POST', body: new URLSearchParams({ scope: 'read' }) };
    standing = await accessStanding(url, fetchImpl, ask).catch(() => null);
  }
  if (standing === null) return false;
  if (standing.state === 'allowed' || standing.state === 'listed') return true;
  return refusal(url, command, { command, url }, standing);
}

// Asks the person at this computer whether this site may use the reader: to read cards
// (`scope: 'read'`) or to read and change them ('change', the default). Call it from a click: a
// pending site's question opens in a small window the service serves, and the promise resolves
// {state: 'allowed'|'listed', scope: 'read'|'change'} once the person decided (the service is
// asked every quarter of a second while the window is open). Rejects with VykOriginDeniedError (denied,
// now or before), VykOriginRefusedError (the service does not ask: an administrator lists
// sites), VykAccessWindowError (the window was closed unanswered, or could not open), or the
// reason of `signal`'s abort.
export async function requestAccess(options = {}) {
  try {
    return await askForAccess(options);
  } catch (error) {
    throw localizeError(error, options);
  }
}

async function askForAccess({
  baseUrl = DEFAULT_URL,
  scope = 'change',
  signal,
  fetch: fetchImpl = globalThis.fetch,
  open = globalThis.open,
} = {}) {
  if (scope !== 'read' && scope !== 'change') {
    throw new VykParameterError(`scope must be 'read' or 'change', not ${scope}`);
  }
  if (typeof fetchImpl !== 'function') {
    throw new VykParameterError('No fetch here: pass { fetch } (node 18+ and browsers have one)');
  }
  const url = normalizeUrl(baseUrl);
  const details = { command: 'requestAccess', url, consoleUrl: new URL('/console', url).href };
  signal?.throwIfAborted();
  let asked;
  try {
    asked = await accessStanding(url, fetchImpl, {
      method: 'POST',
      body: new URLSearchParams({ scope }),
      signal,
    });
  } catch (error) {
    if (signal?.aborted || error instanceof VykError) throw error;
    throw await noReplyError(url, 'requestAccess', { ...details, cause: error }, fetchImpl);
  }
  const settled = (standing) => {
    if (standing.state === 'allowed' || standing.state === 'listed') {
      return Object.freeze({ state: standing.state, scope: standing.scope });
    }
    if (standing.state === 'denied') {
      throw new VykOriginDeniedError(
        `The person at this computer denied this site (${standing.origin}) the card reader; ` +
          `only they can change that, at ${details.consoleUrl}.`,
        details,
      );
    }
    return null;
  };
  const now = settled(asked);
  if (now) return now;
  if (asked.state !== 'pending' || !asked.ask) {
    throw new VykOriginRefusedError(
      `vyk-server at ${url} does not ask about new sites: this site (${asked.origin}) can use ` +
        "the card reader once an administrator adds it to the service's ALLOWED_ORIGINS.",
      details,
    );
  }
  const popup = typeof open === 'function' ? open(asked.ask, 'vyk-access', 'popup,width=520,height=360') : null;
  if (!popup) {
    throw new VykAccessWindowError(
      `The browser did not open the question at ${asked.ask}: call requestAccess from a click, ` +
        'or allow pop-ups for this site.',
      {
        ...details,
        reason: 'blocked',
      },
    );
  }
  return new Promise((resolve, reject) => {
    let timer;
    const finish = (outcome, value) => {
      clearTimeout(timer);
      signal?.removeEventListener('abort', aborted);
      outcome(value);
    };
    const aborted = () => {
      popup.close();
      finish(reject, signal.reason);
    };
    signal?.addEventListener('abort', aborted, { once: true });
    const look = async () => {
      // Seen closed before the service is asked: a decision and the window's own close in
      // between still count.
      const closed = popup.closed;
      let standing = null;
      try {
        standing = await accessStanding(url, fetchImpl, { signal });
      } catch {
        // Asked again at the next look.
      }
      if (signal?.aborted) return;
      try {
        const done = standing && settled(standing);
        if (done) return finish(resolve, done);
      } catch (error) {
        return finish(reject, error);
      }
      if (closed) {
        return finish(
          reject,
          new VykAccessWindowError('The question was closed without an answer', { ...details, reason: 'closed' }),
        );
      }
      timer = setTimeout(look, ACCESS_WINDOW_POLL_MS);
    };
    timer = setTimeout(look, ACCESS_WINDOW_POLL_MS);
  });
}
