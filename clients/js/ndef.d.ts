// Types of ndef.js: NDEF messages, and Web NFC's reader, records and events over vyk-server.
// The reader's members, records and error names are those of the W3C Web NFC API.

// ---- Error codes and their sentences --------------------------------------------------------

/** What went wrong, the same in every version and build (the client README's table). */
export type VykErrorCode =
  | 'not-allowed-yet'
  | 'denied'
  | 'read-only-site'
  | 'browser-blocked'
  | 'ask-closed'
  | 'popup-blocked'
  | 'service-unreachable'
  | 'timeout'
  | 'command-failed'
  | 'not-the-service'
  | 'page-error'
  | 'no-card'
  | 'wrong-key'
  | 'card-failed'
  | 'tag-read-only'
  | 'tag-too-small'
  | 'tag-not-empty'
  | 'not-ndef'
  | 'unsupported-card'
  | 'bad-tag-data'
  | 'reader-unavailable'
  | 'reader-failed'
  | 'aborted'
  | 'busy';

/** The sentences for the person using the page, by language ('en', 'de', 'fr', 'es', 'sv') and
 * code. */
export declare const ERROR_MESSAGES: Readonly<Record<string, Readonly<Record<VykErrorCode, string>>>>;

export interface MessageOptions {
  /** A language tag or a list of them, best first; default the browser's languages. */
  locale?: string | readonly string[];
  /** The page's own sentences, by code: they win over the catalogue's. */
  messages?: Partial<Record<VykErrorCode, string>>;
}

/** The catalogue's language for `locale` ('de' for 'de-CH'); 'en' when none has one. */
export declare function messageLanguage(locale?: string | readonly string[]): string;
/** The sentence for `code` in that language, or the page's own. */
export declare function userMessageFor(code: VykErrorCode, options?: MessageOptions): string;
/** Gives a client's or reader's error the userMessage of another language; returns it. */
export declare function localizeError<E>(error: E, options?: MessageOptions): E;
/** The code of a reader status; `command` tells NDEF commands from the others. */
export declare function statusCode(statusName: string, command?: string): VykErrorCode;

// ---- Message codec -----------------------------------------------------------------------

/** Type name formats a record may have (6, unchanged, and 7, reserved, are refused). */
export declare const TNF: Readonly<{
  EMPTY: 0;
  WELL_KNOWN: 1;
  MIME: 2;
  ABSOLUTE_URI: 3;
  EXTERNAL: 4;
  UNKNOWN: 5;
}>;

export type Bytes = BufferSource | ArrayLike<number>;

/** One record as it is on the tag. */
export interface RawNdefRecord {
  tnf: 0 | 1 | 2 | 3 | 4 | 5;
  type: Uint8Array;
  /** null: the record has no ID field. */
  id: Uint8Array | null;
  payload: Uint8Array;
}

export interface RawNdefRecordInit {
  tnf: number;
  /** A string is written as UTF-8. */
  type?: string | Bytes | null;
  id?: string | Bytes | null;
  payload?: Bytes | null;
}

/** Short records up to 255 bytes of payload, long ones beyond; TypeError for what NDEF cannot hold. */
export declare function encodeNdefMessage(records: readonly RawNdefRecordInit[]): Uint8Array;
/** No bytes is the empty message ([]); anything but one well-formed message throws a SyntaxError
 * DOMException (chunked records included). */
export declare function decodeNdefMessage(bytes: Bytes): RawNdefRecord[];

/** Upper-case hex, as NDEF_WRITE takes it. */
export declare function bytesToHex(bytes: ArrayLike<number>): string;
/** Either case; SyntaxError for an odd count or a non-hex digit. */
export declare function hexToBytes(hex: string): Uint8Array;
/** "04A10BFF112233" -> "04:a1:0b:ff:11:22:33". */
export declare function serialNumber(uid: string): string;

// ---- Web NFC records ---------------------------------------------------------------------

/** 'empty', 'text', 'url', 'absolute-url', 'mime', 'smart-poster', 'unknown', an external type
 * ('example.com:thing') or, inside a smart poster or external record, a local one (':act'). */
export type NDEFRecordType =
  | 'empty'
  | 'text'
  | 'url'
  | 'absolute-url'
  | 'mime'
  | 'smart-poster'
  | 'unknown'
  | `${string}:${string}`;

export interface NDEFRecordInit {
  recordType: NDEFRecordType;
  /** mime records only (default 'application/octet-stream'). */
  mediaType?: string;
  id?: string;
  /** text records only: 'utf-8' (the only one for a string), 'utf-16', 'utf-16be', 'utf-16le'. */
  encoding?: string;
  /** text records only: default the page's lang, else 'en'. */
  lang?: string;
  /** text: string or bytes; url, absolute-url: string; mime, unknown: bytes; smart-poster:
   * { records }; external and local types: bytes or { records }; empty: none. */
  data?: string | BufferSource | NDEFMessageInit;
}

export interface NDEFMessageInit {
  records: ReadonlyArray<NDEFRecordInit | NDEFRecord>;
}

/** What write() takes: a string (one text record), bytes (one mime record), { records }, or
 * (beyond Web NFC) an array of records. */
export type NDEFMessageSource =
  | string
  | BufferSource
  | NDEFMessageInit
  | ReadonlyArray<NDEFRecordInit | NDEFRecord>;

export declare class NDEFRecord {
  /** TypeError (or a SyntaxError DOMException for a bad URL or lang) when the init cannot be written. */
  constructor(recordInit: NDEFRecordInit);
  readonly recordType: string;
  readonly mediaType: string | null;
  readonly id: string | null;
  /** null for an empty record; a url record's data is the whole URL, UTF-8. */
  readonly data: DataView | null;
  readonly encoding: string | null;
  readonly lang: string | null;
  /** The records inside a smart-poster, external or local record (NotSupportedError DOMException
   * when its payload is no NDEF message); null for the other types. */
  toRecords(): NDEFRecord[] | null;
}

export declare class NDEFMessage {
  constructor(messageInit: NDEFMessageInit);
  readonly records: readonly NDEFRecord[];
}

/** The bytes write() sends for a message. */
export declare function toNdefBytes(message: NDEFMessageSource): Uint8Array;
/** The message in a tag's bytes (NDEF_READ's data through hexToBytes). */
export declare function parseNdefMessage(bytes: Bytes): NDEFMessage;

// ---- The reader --------------------------------------------------------------------------

export interface NDEFReadingEventInit extends EventInit {
  serialNumber?: string | null;
  message: NDEFMessageInit | NDEFMessage;
}

export declare class NDEFReadingEvent extends Event {
  constructor(type: string, readingEventInit: NDEFReadingEventInit);
  /** The tag's UID as lower-case bytes with colons: "04:a1:0b:ff:11:22:33". */
  readonly serialNumber: string;
  readonly message: NDEFMessage;
}

/** The errors the reader rejects with or reports: DOMExceptions named as in Web NFC
 * (AbortError, InvalidStateError, NotAllowedError, NotSupportedError, NotReadableError,
 * NetworkError, SyntaxError), with a stable `code` and, when the service gave one, the reader
 * status. (An abort rejects with the signal's reason, whatever that is.) Declared as an
 * interface because its `code` is a string where DOMException's legacy one is a number. */
export interface NDEFError extends Omit<DOMException, 'name' | 'code'> {
  readonly name: NDEFErrorName;
  /** What went wrong, the same in every version and build: switch on it (client README). */
  readonly code: VykErrorCode;
  /** The reader status (16) and its name ('MAX_SIZE_EXCEEDED') behind the error, if any. */
  readonly status?: number;
  readonly statusName?: string;
  /** The client's error (VykUnreachableError, VykOriginRefusedError, VykScopeError, …) when no
   * reply came; its `code` is this error's. */
  readonly cause?: unknown;
  /** One plain sentence for the person using the page, in the reader's language (`locale`). */
  readonly userMessage: string;
}
export declare const NDEFError: {
  prototype: NDEFError;
  new (
    message: string,
    name: NDEFErrorName,
    details?: MessageOptions & {
      status?: number;
      statusName?: string;
      cause?: unknown;
      code?: VykErrorCode;
      userMessage?: string;
    },
  ): NDEFError;
};

export type NDEFErrorName =
  | 'AbortError'
  | 'InvalidStateError'
  | 'NotAllowedError'
  | 'NotSupportedError'
  | 'NotReadableError'
  | 'NetworkError'
  | 'SyntaxError';

/** A plain Event in Web NFC; `error` says what went wrong. */
export interface NDEFReadingErrorEvent extends Event {
  readonly error: NDEFError | TypeError;
}

/** The optional authMode and key1..key6 of the NDEF commands, as BLOCK_READ_PK has them. */
export interface NDEFAuthOptions {
  /** A tag's password (first four bytes count) or a MIFARE Classic key: 6 bytes or 12 hex digits. */
  key?: string | ArrayLike<number>;
  /** 'A' / 96 or 'B' / 97 (key B for Classic writes). */
  authMode?: 'A' | 'B' | 'a' | 'b' | number;
}

export interface NDEFScanOptions extends NDEFAuthOptions {
  signal?: AbortSignal;
}

export interface NDEFWriteOptions extends NDEFAuthOptions {
  /** Default true; false refuses a tag that holds records (NotAllowedError). */
  overwrite?: boolean;
  signal?: AbortSignal;
}

export interface NDEFMakeReadOnlyOptions extends NDEFAuthOptions {
  signal?: AbortSignal;
}

export interface NDEFReaderOptions extends NDEFAuthOptions, MessageOptions {
  /** The card events' WebSocket class (default the global one; null: the server-sent event stream). */
  WebSocket?: (new (url: string) => WebSocket) | null;
  /** Default true: send OPEN_PORT when the service says the port is closed. */
  openPort?: boolean;
}

/** What the reader uses of a client made by createClient. */
export interface NDEFClient {
  readonly url: string;
  /** The errors' language and the page's own sentences, unless the reader's options say. */
  readonly locale?: string;
  readonly messages?: Partial<Record<VykErrorCode, string>>;
  call(
    command: string,
    fields?: Record<string, string>,
    options?: { signal?: AbortSignal },
  ): Promise<{ status: number; name: string; command: string; data: string | null; ok: boolean }>;
  /** The card events (the client's watchCards): scan and a waiting write follow them. */
  watchCards?(options?: { WebSocket?: (new (url: string) => WebSocket) | null }): EventTarget & {
    close(): void;
  };
}

export interface NDEFReaderEventMap {
  reading: NDEFReadingEvent;
  readingerror: NDEFReadingErrorEvent;
}

export declare class NDEFReader extends EventTarget {
  constructor(client: NDEFClient, options?: NDEFReaderOptions);
  onreading: ((this: NDEFReader, event: NDEFReadingEvent) => unknown) | null;
  onreadingerror: ((this: NDEFReader, event: NDEFReadingErrorEvent) => unknown) | null;
  /** Resolves once tags are followed; each that arrives is read and dispatched. */
  scan(options?: NDEFScanOptions): Promise<void>;
  /** Writes to the tag in the field, or to the next one that arrives. */
  write(message: NDEFMessageSource, options?: NDEFWriteOptions): Promise<void>;
  /** Makes the tag in the field (or the next one) read-only for good. */
  makeReadOnly(options?: NDEFMakeReadOnlyOptions): Promise<void>;
  addEventListener<K extends keyof NDEFReaderEventMap>(
    type: K,
    listener: (this: NDEFReader, event: NDEFReaderEventMap[K]) => unknown,
    options?: boolean | AddEventListenerOptions,
  ): void;
  addEventListener(
    type: string,
    listener: EventListenerOrEventListenerObject | null,
    options?: boolean | AddEventListenerOptions,
  ): void;
  removeEventListener<K extends keyof NDEFReaderEventMap>(
    type: K,
    listener: (this: NDEFReader, event: NDEFReaderEventMap[K]) => unknown,
    options?: boolean | EventListenerOptions,
  ): void;
  removeEventListener(
    type: string,
    listener: EventListenerOrEventListenerObject | null,
    options?: boolean | EventListenerOptions,
  ): void;
}

/** What createClient(...).ndef(options) returns. */
export declare function ndefReader(client: NDEFClient, options?: NDEFReaderOptions): NDEFReader;
