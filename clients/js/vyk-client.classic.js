// Generated from vyk-client.js and ndef.js by build-classic.mjs: do not edit. The same API
// as the modules, as the global `Vyk`, for <script src="vyk-client.classic.js"></script>.
(function (global) {
  'use strict';

const {
  TNF,
  ERROR_MESSAGES,
  messageLanguage,
  userMessageFor,
  localizeError,
  statusCode,
  NDEFError,
  bytesToHex,
  hexToBytes,
  encodeNdefMessage,
  decodeNdefMessage,
  NDEFRecord,
  toNdefBytes,
  NDEFMessage,
  parseNdefMessage,
  NDEFReadingEvent,
  serialNumber,
  NDEFReader,
  ndefReader,
} = (function () {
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
const TNF = Object.freeze({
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

// ---- Error codes and the sentences for them ----------------------------------------------
// Every error of the client and of the reader has a `code` that stays the same across versions
// and builds (a minifier renames classes, never strings), and a `userMessage` for the person
// using the page from the catalogue of their language, by that code. A page may pass its own
// text for any code (`messages`), and a language of its own as a whole catalogue.

// prettier-ignore
const ERROR_MESSAGES = Object.freeze({
  en: Object.freeze({
    'not-allowed-yet': 'This site may not use the card reader yet; the person at this computer can allow it.',
    'denied': 'This site is not allowed to use the card reader at this computer.',
    'read-only-site': 'This site may read cards but not change them; the person at this computer can allow changes.',
    'browser-blocked': 'Your browser keeps this site from reaching the card reader; allow local network access for this site, then try again.',
    'ask-closed': 'The question about using the card reader was closed without an answer.',
    'popup-blocked': 'Your browser blocked the window that asks about the card reader; allow pop-ups for this site, then try again.',
    'service-unreachable': 'The card reader service on this computer does not answer; check that it is running.',
    'timeout': 'The card reader took too long to answer; please try again.',
    'command-failed': 'The card reader could not do that; check the reader and the card, then try again.',
    'not-the-service': 'Something other than the card reader service answered; check its address.',
    'page-error': 'This page asked the card reader for something it cannot do; please tell the site.',
    'no-card': 'Put the card on the reader.',
    'wrong-key': 'This card is protected with another key or password.',
    'card-failed': 'The card reader could not finish with this card; hold it still on the reader and try again.',
    'tag-read-only': 'This tag is locked and cannot be changed; use another tag.',
    'tag-too-small': 'This does not fit on the tag; use a tag with more memory.',
    'tag-not-empty': 'This tag already holds data; use an empty tag.',
    'not-ndef': 'This card is not prepared for NFC data; use an NFC tag or another card.',
    'unsupported-card': 'The card reader cannot do that with this kind of card.',
    'bad-tag-data': 'The data on this tag cannot be read; it may be damaged or in another format.',
    'reader-unavailable': 'The card reader cannot be used just now; check that it is connected.',
    'reader-failed': 'The card reader could not be used just now; please try again.',
    'aborted': 'Reading or writing the tag was stopped.',
    'busy': 'The card reader is already busy with this page.',
  }),
  de: Object.freeze({
    'not-allowed-yet': 'Diese Website darf den Kartenleser noch nicht verwenden; die Person an diesem Computer kann es erlauben.',
    'denied': 'Diese Website darf den Kartenleser an diesem Computer nicht verwenden.',
    'read-only-site': 'Diese Website darf Karten lesen, aber nicht ändern; die Person an diesem Computer kann Änderungen erlauben.',
    'browser-blocked': 'Ihr Browser lässt diese Website nicht zum Kartenleser; erlauben Sie ihr den Zugriff auf das lokale Netzwerk und versuchen Sie es erneut.',
    'ask-closed': 'Die Frage zum Kartenleser wurde ohne Antwort geschlossen.',
    'popup-blocked': 'Ihr Browser hat das Fenster mit der Frage zum Kartenleser blockiert; erlauben Sie Pop-ups für diese Website und versuchen Sie es erneut.',
    'service-unreachable': 'Der Kartenleser-Dienst auf diesem Computer antwortet nicht; prüfen Sie, ob er läuft.',
    'timeout': 'Der Kartenleser hat zu lange gebraucht; bitte versuchen Sie es erneut.',
    'command-failed': 'Der Kartenleser konnte das nicht ausführen; prüfen Sie Leser und Karte und versuchen Sie es erneut.',
    'not-the-service': 'Statt des Kartenleser-Dienstes hat etwas anderes geantwortet; prüfen Sie seine Adresse.',
    'page-error': 'Diese Seite hat den Kartenleser um etwas gebeten, das er nicht kann; bitte melden Sie es der Website.',
    'no-card': 'Legen Sie die Karte auf den Leser.',
    'wrong-key': 'Diese Karte ist mit einem anderen Schlüssel oder Passwort geschützt.',
    'card-failed': 'Der Kartenleser ist mit dieser Karte nicht fertig geworden; halten Sie sie ruhig auf den Leser und versuchen Sie es erneut.',
    'tag-read-only': 'Dieser Tag ist gesperrt und kann nicht geändert werden; verwenden Sie einen anderen Tag.',
    'tag-too-small': 'Das passt nicht auf den Tag; verwenden Sie einen Tag mit mehr Speicher.',
    'tag-not-empty': 'Auf diesem Tag sind schon Daten; verwenden Sie einen leeren Tag.',
    'not-ndef': 'Diese Karte ist nicht für NFC-Daten eingerichtet; verwenden Sie einen NFC-Tag oder eine andere Karte.',
    'unsupported-card': 'Mit dieser Art von Karte kann der Kartenleser das nicht.',
    'bad-tag-data': 'Die Daten auf diesem Tag lassen sich nicht lesen; sie sind vielleicht beschädigt oder in einem anderen Format.',
    'reader-unavailable': 'Der Kartenleser lässt sich gerade nicht verwenden; prüfen Sie, ob er angeschlossen ist.',
    'reader-failed': 'Der Kartenleser lässt sich gerade nicht verwenden; bitte versuchen Sie es erneut.',
    'aborted': 'Das Lesen oder Schreiben des Tags wurde abgebrochen.',
    'busy': 'Der Kartenleser ist für diese Seite schon beschäftigt.',
  }),
  fr: Object.freeze({
    'not-allowed-yet': "Ce site n'a pas encore le droit d'utiliser le lecteur de cartes ; la personne devant cet ordinateur peut l'autoriser.",
    'denied': "Ce site n'a pas le droit d'utiliser le lecteur de cartes de cet ordinateur.",
    'read-only-site': 'Ce site peut lire les cartes mais pas les modifier ; la personne devant cet ordinateur peut autoriser les modifications.',
    'browser-blocked': "Votre navigateur empêche ce site d'atteindre le lecteur de cartes ; autorisez l'accès au réseau local pour ce site, puis réessayez.",
    'ask-closed': "La question sur le lecteur de cartes a été fermée sans réponse.",
    'popup-blocked': 'Votre navigateur a bloqué la fenêtre qui pose la question du lecteur de cartes ; autorisez les fenêtres pop-up pour ce site, puis réessayez.',
    'service-unreachable': "Le service du lecteur de cartes de cet ordinateur ne répond pas ; vérifiez qu'il est lancé.",
    'timeout': 'Le lecteur de cartes a mis trop de temps à répondre ; veuillez réessayer.',
    'command-failed': "Le lecteur de cartes n'a pas pu le faire ; vérifiez le lecteur et la carte, puis réessayez.",
    'not-the-service': "Ce n'est pas le service du lecteur de cartes qui a répondu ; vérifiez son adresse.",
    'page-error': "Cette page a demandé au lecteur de cartes une chose qu'il ne sait pas faire ; merci de le signaler au site.",
    'no-card': 'Posez la carte sur le lecteur.',
    'wrong-key': 'Cette carte est protégée par une autre clé ou un autre mot de passe.',
    'card-failed': "Le lecteur de cartes n'a pas pu terminer avec cette carte ; tenez-la immobile sur le lecteur et réessayez.",
    'tag-read-only': 'Ce tag est verrouillé et ne peut pas être modifié ; utilisez un autre tag.',
    'tag-too-small': 'Cela ne tient pas sur le tag ; utilisez un tag avec plus de mémoire.',
    'tag-not-empty': 'Ce tag contient déjà des données ; utilisez un tag vide.',
    'not-ndef': "Cette carte n'est pas préparée pour les données NFC ; utilisez un tag NFC ou une autre carte.",
    'unsupported-card': 'Le lecteur de cartes ne peut pas faire cela avec ce type de carte.',
    'bad-tag-data': 'Les données de ce tag ne peuvent pas être lues ; elles sont peut-être abîmées ou dans un autre format.',
    'reader-unavailable': "Le lecteur de cartes n'est pas utilisable pour le moment ; vérifiez qu'il est branché.",
    'reader-failed': "Le lecteur de cartes n'est pas utilisable pour le moment ; veuillez réessayer.",
    'aborted': "La lecture ou l'écriture du tag a été arrêtée.",
    'busy': 'Le lecteur de cartes est déjà occupé avec cette page.',
  }),
  es: Object.freeze({
    'not-allowed-yet': 'Este sitio aún no puede usar el lector de tarjetas; la persona que está en este ordenador puede permitirlo.',
    'denied': 'Este sitio no puede usar el lector de tarjetas de este ordenador.',
    'read-only-site': 'Este sitio puede leer tarjetas, pero no modificarlas; la persona que está en este ordenador puede permitir cambios.',
    'browser-blocked': 'Su navegador impide que este sitio llegue al lector de tarjetas; permita el acceso a la red local para este sitio y vuelva a intentarlo.',
    'ask-closed': 'La pregunta sobre el lector de tarjetas se cerró sin respuesta.',
    'popup-blocked': 'Su navegador bloqueó la ventana que pregunta por el lector de tarjetas; permita las ventanas emergentes para este sitio y vuelva a intentarlo.',
    'service-unreachable': 'El servicio del lector de tarjetas de este ordenador no responde; compruebe que está en marcha.',
    'timeout': 'El lector de tarjetas tardó demasiado en responder; vuelva a intentarlo.',
    'command-failed': 'El lector de tarjetas no pudo hacerlo; compruebe el lector y la tarjeta y vuelva a intentarlo.',
    'not-the-service': 'Respondió algo que no es el servicio del lector de tarjetas; compruebe su dirección.',
    'page-error': 'Esta página pidió al lector de tarjetas algo que no puede hacer; avise al sitio, por favor.',
    'no-card': 'Ponga la tarjeta en el lector.',
    'wrong-key': 'Esta tarjeta está protegida con otra clave o contraseña.',
    'card-failed': 'El lector de tarjetas no pudo terminar con esta tarjeta; manténgala quieta sobre el lector y vuelva a intentarlo.',
    'tag-read-only': 'Esta etiqueta está bloqueada y no se puede modificar; use otra etiqueta.',
    'tag-too-small': 'Esto no cabe en la etiqueta; use una etiqueta con más memoria.',
    'tag-not-empty': 'Esta etiqueta ya tiene datos; use una etiqueta vacía.',
    'not-ndef': 'Esta tarjeta no está preparada para datos NFC; use una etiqueta NFC u otra tarjeta.',
    'unsupported-card': 'El lector de tarjetas no puede hacer eso con este tipo de tarjeta.',
    'bad-tag-data': 'Los datos de esta etiqueta no se pueden leer; puede que estén dañados o en otro formato.',
    'reader-unavailable': 'El lector de tarjetas no se puede usar ahora; compruebe que está conectado.',
    'reader-failed': 'El lector de tarjetas no se puede usar ahora; vuelva a intentarlo.',
    'aborted': 'Se detuvo la lectura o escritura de la etiqueta.',
    'busy': 'El lector de tarjetas ya está ocupado con esta página.',
  }),
  sv: Object.freeze({
    'not-allowed-yet': 'Den här webbplatsen får inte använda kortläsaren än; personen vid den här datorn kan tillåta det.',
    'denied': 'Den här webbplatsen får inte använda kortläsaren på den här datorn.',
    'read-only-site': 'Den här webbplatsen får läsa kort men inte ändra dem; personen vid den här datorn kan tillåta ändringar.',
    'browser-blocked': 'Webbläsaren hindrar den här webbplatsen från att nå kortläsaren; tillåt åtkomst till det lokala nätverket för webbplatsen och försök igen.',
    'ask-closed': 'Frågan om kortläsaren stängdes utan svar.',
    'popup-blocked': 'Webbläsaren blockerade fönstret som frågar om kortläsaren; tillåt popup-fönster för den här webbplatsen och försök igen.',
    'service-unreachable': 'Kortläsartjänsten på den här datorn svarar inte; kontrollera att den är igång.',
    'timeout': 'Kortläsaren tog för lång tid på sig att svara; försök igen.',
    'command-failed': 'Kortläsaren kunde inte göra det; kontrollera läsaren och kortet och försök igen.',
    'not-the-service': 'Något annat än kortläsartjänsten svarade; kontrollera adressen.',
    'page-error': 'Den här sidan bad kortläsaren om något den inte kan göra; säg till webbplatsen.',
    'no-card': 'Lägg kortet på läsaren.',
    'wrong-key': 'Det här kortet är skyddat med en annan nyckel eller ett annat lösenord.',
    'card-failed': 'Kortläsaren blev inte klar med kortet; håll det stilla på läsaren och försök igen.',
    'tag-read-only': 'Den här taggen är låst och kan inte ändras; använd en annan tagg.',
    'tag-too-small': 'Det får inte plats på taggen; använd en tagg med mer minne.',
    'tag-not-empty': 'Den här taggen innehåller redan data; använd en tom tagg.',
    'not-ndef': 'Det här kortet är inte förberett för NFC-data; använd en NFC-tagg eller ett annat kort.',
    'unsupported-card': 'Kortläsaren kan inte göra det med den här sortens kort.',
    'bad-tag-data': 'Datan på taggen kan inte läsas; den kan vara skadad eller i ett annat format.',
    'reader-unavailable': 'Kortläsaren kan inte användas just nu; kontrollera att den är ansluten.',
    'reader-failed': 'Kortläsaren kan inte användas just nu; försök igen.',
    'aborted': 'Läsningen eller skrivningen av taggen avbröts.',
    'busy': 'Kortläsaren är redan upptagen med den här sidan.',
  }),
});

// The catalogue's language for `locale` (a language tag or a list of them, best first; by
// default the browser's languages): the first with a catalogue, by its full tag or its language
// alone ("de-CH" takes "de"), else English.
function messageLanguage(locale) {
  const nav = globalThis.navigator;
  const wanted = locale === undefined ? (nav?.languages ?? [nav?.language]) : [locale].flat();
  for (const tag of wanted) {
    const lower = String(tag ?? '').toLowerCase();
    for (const candidate of [lower, lower.split('-')[0]]) {
      if (Object.hasOwn(ERROR_MESSAGES, candidate)) return candidate;
    }
  }
  return 'en';
}

// The sentence for `code`: the page's own (`messages[code]`), else its language's, else English.
function userMessageFor(code, { locale, messages } = {}) {
  if (typeof messages?.[code] === 'string') return messages[code];
  return ERROR_MESSAGES[messageLanguage(locale)][code] ?? ERROR_MESSAGES.en[code] ?? ERROR_MESSAGES.en['reader-failed'];
}

// Errors whose userMessage came from the catalogue (not given by whoever made them), and so may
// be told again in another language. A symbol of the registry: both modules see the same one.
const CATALOGUED = Symbol.for('vyk-client.catalogued');

function setUserMessage(error, texts, given) {
  error.userMessage = given ?? userMessageFor(error.code, texts);
  Object.defineProperty(error, CATALOGUED, { value: given === undefined, configurable: true });
}

// Gives an error of the client or the reader the userMessage of `locale` (or the page's own
// `messages`), when its sentence came from the catalogue; returns the error.
function localizeError(error, { locale, messages } = {}) {
  if (error?.[CATALOGUED] === true && (locale !== undefined || messages !== undefined)) {
    error.userMessage = userMessageFor(error.code, { locale, messages });
  }
  return error;
}

// The code of a reader status; `command` tells an NDEF command (where UNSUPPORTED_CARD_TYPE
// means no NDEF on the card) from the others.
const STATUS_CODES = new Map(
  Object.entries({
    'no-card': ['NO_CARD'],
    'wrong-key': ['AUTH_ERROR', 'WRONG_PASSWORD'],
    'card-failed': [
      'COMMUNICATION_ERROR', 'CHKSUM_ERROR', 'READING_ERROR', 'WRITING_ERROR',
      'WRITE_VERIFICATION_ERROR', 'NO_CARDS_ENUMERRATED', 'CARD_ALREADY_SELECTED',
    ],
    'tag-too-small': ['MAX_SIZE_EXCEEDED'],
    'unsupported-card': ['UNSUPPORTED_CARD_TYPE'],
    'page-error': [
      'PARAMETERS_ERROR', 'BUFFER_OVERFLOW', 'MAX_ADDRESS_EXCEEDED', 'MAX_KEY_INDEX_EXCEEDED',
      'COMMAND_NOT_SUPPORTED', 'FORBIDEN_DIRECT_WRITE_IN_SECTOR_TRAILER',
      'ADDRESSED_BLOCK_IS_NOT_SECTOR_TRAILER', 'WRONG_ACCESS_BITS_VALUES', 'BUFFER_SIZE_EXCEEDED',
      'VALUE_BLOCK_INVALID', 'VALUE_BLOCK_ADDR_INVALID', 'VALUE_BLOCK_MANIPULATION_ERROR',
      'WRONG_UI_MODE',
    ],
    'reader-unavailable': [
      'COMMUNICATION_BREAK', 'NO_MEMORY_ERROR', 'CAN_NOT_OPEN_READER', 'READER_NOT_SUPPORTED',
      'READER_OPENING_ERROR', 'READER_PORT_NOT_OPENED', 'CANT_CLOSE_READER_PORT',
      'READER_UNAVAILABLE', 'FT_STATUS_ERROR_1', 'FT_STATUS_ERROR_2', 'FT_STATUS_ERROR_3',
      'FT_STATUS_ERROR_4', 'FT_STATUS_ERROR_5', 'FT_STATUS_ERROR_6', 'FT_STATUS_ERROR_7',
      'FT_STATUS_ERROR_8', 'FT_STATUS_ERROR_9',
    ],
    'reader-failed': [
      'KEYS_LOCKED', 'KEYS_UNLOCKED', 'CAN_NOT_LOCK_DEVICE', 'CAN_NOT_UNLOCK_DEVICE',
      'DEVICE_EEPROM_BUSY', 'RTC_SET_ERROR', 'ANTICOLLISION_DISABLED',
    ],
  }).flatMap(([code, names]) => names.map((name) => [name, code])),
);

function statusCode(statusName, command = '') {
  if (statusName === 'UNSUPPORTED_CARD_TYPE' && command.startsWith('NDEF_')) return 'not-ndef';
  return STATUS_CODES.get(statusName) ?? 'reader-failed';
}

// The Web NFC name of an NDEFError by its code: NetworkError for the others.
const CODE_NAMES = {
  'aborted': 'AbortError',
  'busy': 'InvalidStateError',
  'not-allowed-yet': 'NotAllowedError',
  'denied': 'NotAllowedError',
  'read-only-site': 'NotAllowedError',
  'browser-blocked': 'NotAllowedError',
  'tag-not-empty': 'NotAllowedError',
  'not-ndef': 'NotSupportedError',
  'unsupported-card': 'NotSupportedError',
  'reader-unavailable': 'NotReadableError',
  'page-error': 'SyntaxError',
  'bad-tag-data': 'SyntaxError',
};

// The code of an NDEFError made with a Web NFC name alone.
const NAME_CODES = {
  AbortError: 'aborted',
  InvalidStateError: 'busy',
  NotAllowedError: 'not-allowed-yet',
  NotSupportedError: 'page-error',
  NotReadableError: 'reader-unavailable',
  SyntaxError: 'page-error',
};

// What the reader rejects with or reports: a DOMException named as Web NFC names it, its
// `code`, and, when the service gave one, the reader status behind it (`status`, `statusName`)
// or the client's error when no reply came (`cause`); `userMessage` is for the person using the
// page. A class of its own, so that `instanceof` tells it apart.
class NDEFError extends DOMException {
  constructor(message, name, { status, statusName, cause, code, userMessage, locale, messages } = {}) {
    super(message, name);
    if (status !== undefined) this.status = status;
    if (statusName !== undefined) this.statusName = statusName;
    if (cause !== undefined) this.cause = cause;
    // Shadows DOMException's legacy number, which Web NFC code does not read.
    Object.defineProperty(this, 'code', {
      value: code ?? NAME_CODES[name] ?? 'reader-failed',
      enumerable: true,
      configurable: true,
    });
    setUserMessage(this, { locale, messages }, userMessage);
  }
}

function ndefError(name, message, extra = {}) {
  return new NDEFError(message, name, extra);
}

// An NDEFError for `code`, named by it.
function codedError(code, message, extra = {}) {
  return new NDEFError(message, CODE_NAMES[code] ?? 'NetworkError', { ...extra, code });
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

function bytesToHex(bytes) {
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0'))
    .join('')
    .toUpperCase();
}

function hexToBytes(hex) {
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

function encodeNdefMessage(records) {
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
function decodeNdefMessage(input) {
  const bytes = bufferBytes(input) ?? Uint8Array.from(input);
  const records = [];
  const bad = (why) => codedError('bad-tag-data', `Not a well-formed NDEF message: ${why}`);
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
class NDEFRecord {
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
function toNdefBytes(source) {
  return encodeNdefMessage(rawsFromSource(source));
}

class NDEFMessage {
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
function parseNdefMessage(bytes) {
  return new NDEFMessage(bufferBytes(bytes) ?? Uint8Array.from(bytes));
}

class NDEFReadingEvent extends Event {
  constructor(type, init = {}) {
    super(type, init);
    this.serialNumber = init.serialNumber ?? '';
    this.message =
      init.message instanceof NDEFMessage ? init.message : new NDEFMessage(init.message);
  }
}

// "04A10BFF112233" (a UID as the service gives it) -> "04:a1:0b:ff:11:22:33".
function serialNumber(uid) {
  return (String(uid).toLowerCase().match(/../g) ?? []).join(':');
}

// ---- The reader --------------------------------------------------------------------------

// Why each status failed, for the developer's message.
const STATUS_REASONS = {
  'not-ndef': 'the card holds no NDEF (not formatted for it, or a kind without a mapping)',
  'tag-too-small': 'the message does not fit on the tag',
  'tag-read-only': 'the tag is read-only',
  'wrong-key': 'wrong password or key',
  'page-error': 'the service refused the request as not well-formed',
  'reader-unavailable': 'the reader cannot be used',
};

// The error for a reply other than ZQ_OK, with `status` and `statusName` for finer handling.
// `code` replaces the status's own where the reader knows more (a tag read-only for good).
function statusError(reply, code = statusCode(reply.name, reply.command)) {
  const why = STATUS_REASONS[code] ?? (reply.name === 'WRITING_ERROR' ? 'the tag refused the write (taken away?)' : 'the reader failed');
  return codedError(code, `${reply.command} answered ${reply.name}: ${why}`, {
    status: reply.status,
    statusName: reply.name,
  });
}

// The error for a call that got no reply: the client's error is its cause, and its code (not
// allowed yet, denied, reading only, …) the NDEFError's.
function noReplyError(error, command) {
  const code = typeof error?.code === 'string' ? error.code : 'service-unreachable';
  return codedError(code, `${command}: ${error?.message ?? error}`, { cause: error });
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
class NDEFReader extends EventTarget {
  #client;
  #options;
  #auth;
  #texts;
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
    // The language of the errors' userMessage, and the page's own texts by code.
    this.#texts = {
      locale: options.locale ?? client.locale,
      messages: options.messages ?? client.messages,
    };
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
  scan(options = {}) {
    return this.#told(this.#scanning(options));
  }

  async #scanning({ signal, ...auth }) {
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
  write(message, options = {}) {
    return this.#told(this.#writing(message, options));
  }

  async #writing(message, { overwrite = true, signal, ...auth }) {
    if (signal?.aborted) throw abortReason(signal);
    const data = bytesToHex(toNdefBytes(message));
    const fields = { ...this.#auth, ...authFields(auth) };
    await this.#onTag('write', signal, async (inner) => {
      if (!overwrite) {
        const present = await this.#command('NDEF_READ', fields, inner);
        // A tag not formatted for NDEF holds no records; NDEF_WRITE formats it where it can.
        if (!present.ok && present.name !== 'UNSUPPORTED_CARD_TYPE') return present;
        if (present.ok && decodeNdefMessage(hexToBytes(present.data ?? '')).length > 0) {
          throw codedError('tag-not-empty', 'The tag holds an NDEF message and overwrite is false');
        }
      }
      const reply = await this.#command('NDEF_WRITE', { ...fields, data }, inner);
      // A tag read-only for good refuses every write: no use holding it still and trying again.
      if (reply.name === 'WRITING_ERROR' && (await this.#readOnlyAlready(fields, inner))) {
        throw statusError(reply, 'tag-read-only');
      }
      return reply;
    });
  }

  // Makes the tag in the field (or the next one) read-only for good. A tag that is read-only
  // already resolves too: the page has the read-only tag it asked for. One that refused the lock
  // otherwise (taken away midway, say) rejects with NetworkError.
  makeReadOnly(options = {}) {
    return this.#told(this.#locking(options));
  }

  async #locking({ signal, ...auth }) {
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

  // What a call rejects with, in the page's language.
  async #told(running) {
    try {
      return await running;
    } catch (error) {
      throw localizeError(error, this.#texts);
    }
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
        codedError('page-error', 'The client has no watchCards to follow the tags'),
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
        if (!stream.isOpen && state === 'refused' && error?.code === 'not-allowed-yet') return;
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
    if (['refused', 'denied', 'blocked'].includes(state) || (state === 'down' && !wasOpen)) {
      return noReplyError(error, 'events');
    }
    const why = wasOpen ? 'stopped' : 'would not open (too many pages watching?)';
    return codedError('reader-failed', `The card events from ${this.#client.url} ${why}`, {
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
    event.error = localizeError(error, this.#texts);
    this.dispatchEvent(event);
  }
}

// What createClient(...).ndef(options) returns.
function ndefReader(client, options = {}) {
  return new NDEFReader(client, options);
}

return {
  TNF,
  ERROR_MESSAGES,
  messageLanguage,
  userMessageFor,
  localizeError,
  statusCode,
  NDEFError,
  bytesToHex,
  hexToBytes,
  encodeNdefMessage,
  decodeNdefMessage,
  NDEFRecord,
  toNdefBytes,
  NDEFMessage,
  parseNdefMessage,
  NDEFReadingEvent,
  serialNumber,
  NDEFReader,
  ndefReader,
};
})();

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


// The NDEF classes are the package's too, whichever entry loads it.

const DEFAULT_URL = 'http://127.0.0.1:8080/';
const DEFAULT_TIMEOUT_MS = 15000;

// The package's version: that of the service it was released with.
const VERSION = '1.2.0';

// Authentication modes: key A or key B of a Classic sector. Tags ignore the mode.
const KEY_A = 96;
const KEY_B = 97;

// Factory keys: the Classic transport key, and a tag's password and password acknowledge.
const FACTORY_KEY = 'FFFFFFFFFFFF';
const FACTORY_PASSWORD = 'FFFFFFFF';
const FACTORY_PACK = '0000';

// GET_QUORIN_CARD_TYPE codes of the cards the service and the simulator know.
const CARD_TYPES = Object.freeze({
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
const TAG_USER_PAGES = Object.freeze({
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

class VykError extends Error {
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
class VykParameterError extends VykError {
  static {
    nameClass(this, 'VykParameterError', 'page-error');
  }
}

// No bytes came back: the service does not run at that address, or it dropped the request,
// or the browser refused the request (cross-origin rules).
class VykUnreachableError extends VykError {
  static {
    nameClass(this, 'VykUnreachableError', 'service-unreachable');
  }
}

// The service did not answer within the time limit.
class VykTimeoutError extends VykError {
  static {
    nameClass(this, 'VykTimeoutError', 'timeout');
  }
}

// The service knew the command but it failed before the reader could answer: 200, empty body.
class VykCommandFailedError extends VykError {
  static {
    nameClass(this, 'VykCommandFailedError', 'command-failed');
  }
}

// The browser blocked the request before it reached the service: a page on a public origin
// that calls this machine needs the user's permission for local network access (Chromium 142
// and later ask for it); until it is granted, requests fail as if the service were not running.
class VykBlockedError extends VykUnreachableError {
  static {
    nameClass(this, 'VykBlockedError', 'browser-blocked');
  }
}

// The service answered, but refused this page's origin (403): the site is not allowed yet (the
// person at the machine allows it on the service's console page, `consoleUrl`), or not in its
// ALLOWED_ORIGINS, or the page reached the service under a name that is not this machine's.
class VykOriginRefusedError extends VykUnreachableError {
  static {
    nameClass(this, 'VykOriginRefusedError', 'not-allowed-yet');
  }

  constructor(message, details = {}) {
    super(message, details);
    this.consoleUrl = details.consoleUrl ?? new URL('/console', details.url ?? DEFAULT_URL).href;
  }
}

// Something answered, but not with a vyk-server reply.
class VykReplyError extends VykError {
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
class VykStatusError extends VykError {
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
function parseReply(body, command) {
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
function expectOk(result) {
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
function toBytes(value, count, what) {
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
const COMMAND_NAMES = Object.freeze(
  Object.fromEntries(Object.entries(COMMANDS).map(([method, [command]]) => [method, command])),
);

// Every command the service knows (docs/protocol.md), for call(): the service drops a request
// naming any other without a word, which a page could not tell from a service that is not there.
const SERVICE_COMMANDS = Object.freeze([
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
function encodeForm(command, fields, encoding = 'urlencoded') {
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
async function localNetworkPermission() {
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
function createClient(baseUrl = DEFAULT_URL, defaults = {}) {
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

const openPort = standalone('openPort');
const closePort = standalone('closePort');
const getCardId = standalone('getCardId');
const getLastCardId = standalone('getLastCardId');
const getCardType = standalone('getCardType');
const uiSignal = standalone('uiSignal');
const readConfiguredBlock = standalone('readConfiguredBlock');
const blockRead = standalone('blockRead');
const blockWrite = standalone('blockWrite');
const readerKeyWrite = standalone('readerKeyWrite');
const cardKeyWrite = standalone('cardKeyWrite');
const writeCardAccess = standalone('writeCardAccess');
const readPage = standalone('readPage');
const writePage = standalone('writePage');

// ---- Card events -------------------------------------------------------------------------
// The service's own watcher tells every open stream when a card arrives or leaves: no polling.

// The event stream's address for a service address: its /events.
function eventsUrl(baseUrl = DEFAULT_URL) {
  return new URL('/events', normalizeUrl(baseUrl)).href;
}


// The data of one event, as a frozen object: `card` {uid, cardType, cardTypeName} (null type
// and name when the service could not read the type), `removed` {}, `status` {status, name} as
// in command replies (status null for READER_UNAVAILABLE, which has no code). Card data also
// has `type` and `typeName`, its names in 1.1.0: deprecated, undefined for an unknown type.
function parseCardEvent(kind, data) {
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
const CONNECTION_STATES = Object.freeze(['open', 'retrying', 'blocked', 'refused', 'denied', 'down']);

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
function watchCards({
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
class VykScopeError extends VykOriginRefusedError {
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
class VykOriginDeniedError extends VykOriginRefusedError {
  static {
    nameClass(this, 'VykOriginDeniedError', 'denied');
  }
}

// requestAccess could not put the question to the person: the window was closed without an
// answer, or the browser would not open it (`reason`: 'closed' or 'blocked').
class VykAccessWindowError extends VykError {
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
async function requestAccess(options = {}) {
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

  global.Vyk = Object.freeze({
    DEFAULT_URL,
    DEFAULT_TIMEOUT_MS,
    VERSION,
    KEY_A,
    KEY_B,
    FACTORY_KEY,
    FACTORY_PASSWORD,
    FACTORY_PACK,
    CARD_TYPES,
    TAG_USER_PAGES,
    VykError,
    VykParameterError,
    VykUnreachableError,
    VykTimeoutError,
    VykCommandFailedError,
    VykBlockedError,
    VykOriginRefusedError,
    VykReplyError,
    VykStatusError,
    parseReply,
    expectOk,
    toBytes,
    COMMAND_NAMES,
    SERVICE_COMMANDS,
    encodeForm,
    localNetworkPermission,
    createClient,
    openPort,
    closePort,
    getCardId,
    getLastCardId,
    getCardType,
    uiSignal,
    readConfiguredBlock,
    blockRead,
    blockWrite,
    readerKeyWrite,
    cardKeyWrite,
    writeCardAccess,
    readPage,
    writePage,
    eventsUrl,
    parseCardEvent,
    CONNECTION_STATES,
    watchCards,
    VykScopeError,
    VykOriginDeniedError,
    VykAccessWindowError,
    requestAccess,
    TNF,
    ERROR_MESSAGES,
    messageLanguage,
    userMessageFor,
    localizeError,
    statusCode,
    NDEFError,
    bytesToHex,
    hexToBytes,
    encodeNdefMessage,
    decodeNdefMessage,
    NDEFRecord,
    toNdefBytes,
    NDEFMessage,
    parseNdefMessage,
    NDEFReadingEvent,
    serialNumber,
    NDEFReader,
    ndefReader,
  });
})(globalThis);
