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

// ---- Error codes and the sentences for them ----------------------------------------------
// Every error of the client and of the reader has a `code` that stays the same across versions
// and builds (a minifier renames classes, never strings), and a `userMessage` for the person
// using the page from the catalogue of their language, by that code. A page may pass its own
// text for any code (`messages`), and a language of its own as a whole catalogue.

// prettier-ignore
export const ERROR_MESSAGES = Object.freeze({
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
export function messageLanguage(locale) {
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
export function userMessageFor(code, { locale, messages } = {}) {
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
export function localizeError(error, { locale, messages } = {}) {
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

export function statusCode(statusName, command = '') {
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
export class NDEFError extends DOMException {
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
export class NDEFReader extends EventTarget {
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
export function ndefReader(client, options = {}) {
  return new NDEFReader(client, options);
}
