// Types of vyk-client.js, written by hand: every export, reply, event and error class.

import type { MessageOptions, NDEFReader, NDEFReaderOptions, VykErrorCode } from './ndef.js';
export * from './ndef.js';

export declare const VERSION: string;
export declare const DEFAULT_URL: string;
export declare const DEFAULT_TIMEOUT_MS: number;
export declare const KEY_A: 96;
export declare const KEY_B: 97;
export declare const FACTORY_KEY: string;
export declare const FACTORY_PASSWORD: string;
export declare const FACTORY_PACK: string;

/** GET_QUORIN_CARD_TYPE codes of the cards the service and the simulator know, with their names. */
export declare const CARD_TYPES: Readonly<Record<number, string>>;
/** First and last page of a tag's user memory, by card type. */
export declare const TAG_USER_PAGES: Readonly<Record<number, readonly [number, number]>>;
/** The command each client method sends, by method name. */
export declare const COMMAND_NAMES: Readonly<Record<CommandMethod, CommandName>>;
/** Every command the service knows: what call() sends. */
export declare const SERVICE_COMMANDS: readonly CommandName[];
export declare const CONNECTION_STATES: readonly ConnectionState[];

/** Bytes: an array or typed array of 0-255, or hex digits with optional blanks, ':' or '-'. */
export type Bytes = string | ArrayLike<number>;
/** 'A' / 'B', KEY_A / KEY_B, or any integer passed through. */
export type AuthMode = 'A' | 'a' | 'B' | 'b' | number;
/** An integer, or its decimal text. */
export type Integer = number | string;
/** What WRITE_CARD_ACCESS protects from its first page on: nothing, writes, or reads and writes. */
export type Protection = 'none' | 'write' | 'read-write' | 'readwrite' | 'read+write' | 0 | 1 | 2;
export type Encoding = 'urlencoded' | 'multipart';

export interface TransportOptions {
  encoding?: Encoding;
  headers?: Record<string, string>;
  /** Milliseconds; 0 for none. Default DEFAULT_TIMEOUT_MS. */
  timeout?: number;
  signal?: AbortSignal;
  fetch?: typeof fetch;
}

export interface CallOptions extends TransportOptions {
  /** The service address for the standalone functions (default DEFAULT_URL). */
  baseUrl?: string;
}

/** What every command resolves to, whatever the reader's status. */
export interface VykReply {
  /** The reader status: 0 is ZQ_OK. */
  readonly status: number;
  /** Its name: 'ZQ_OK', 'NO_CARD', 'AUTH_ERROR', … */
  readonly name: string;
  /** The command the service ran. */
  readonly command: string;
  /** The reply's data when `ok`; null when the reader answered anything else. */
  readonly data: string | null;
  /** The data text as the service sent it, whatever the status. */
  readonly dataText: string;
  readonly ok: boolean;
  /** The reply body as received. */
  readonly raw: string;
}

export interface CardIdReply extends VykReply {
  /** The UID in upper-case hex; null unless `ok`. */
  readonly uid: string | null;
}

export interface CardTypeReply extends VykReply {
  /** The card type code; null unless `ok`. */
  readonly cardType: number | null;
  /** Its name from CARD_TYPES; null for a code not listed there. */
  readonly cardTypeName: string | null;
}

/** blockWrite on a tag: how many of the four pages were written. */
export interface BlockWriteReply extends VykReply {
  readonly pagesWritten?: number;
}

export interface BlockParams {
  address: Integer;
  key?: Bytes;
  authMode?: AuthMode;
}

export interface BlockWriteParams extends BlockParams {
  /** Up to 16 bytes, or up to 32 hex digits; missing bytes are zero. */
  data: Bytes;
}

/** A tag's password (default FFFFFFFF) and PACK (default 0000), or both as the 6-byte `key`. */
export interface TagKeyParams {
  password?: Bytes;
  pack?: Bytes;
  key?: Bytes;
  authMode?: AuthMode;
}

export interface PageParams extends TagKeyParams {
  page: Integer;
}

export interface PageWriteParams extends PageParams {
  /** Up to 4 bytes, or up to 8 hex digits; missing bytes are zero. */
  data: Bytes;
}

export interface CardKeyWriteParams extends TagKeyParams {
  newPassword: Bytes;
  newPack?: Bytes;
}

export interface WriteCardAccessParams extends TagKeyParams {
  protection: Protection;
  firstPage?: Integer;
}

export interface UiSignalParams {
  light: Integer;
  sound: Integer;
}

export interface ReaderKeyWriteParams {
  key: Bytes;
  index: Integer;
}

/** The service's commands (docs/protocol.md). */
export type CommandName =
  | 'OPEN_PORT'
  | 'CLOSE_PORT'
  | 'GET_CARD_ID_EX'
  | 'GET_CARD_ID_LAST_EX'
  | 'GET_QUORIN_CARD_TYPE'
  | 'READER_UI_SIGNAL'
  | 'GET_BLOCK_READ'
  | 'BLOCK_READ_PK'
  | 'BLOCK_WRITE_PK'
  | 'READER_KEY_WRITE'
  | 'CARD_KEY_WRITE'
  | 'WRITE_CARD_ACCESS'
  | 'NDEF_READ'
  | 'NDEF_WRITE'
  | 'NDEF_LOCK';

export type CommandMethod =
  | 'openPort'
  | 'closePort'
  | 'getCardId'
  | 'getLastCardId'
  | 'getCardType'
  | 'uiSignal'
  | 'readConfiguredBlock'
  | 'blockRead'
  | 'blockWrite'
  | 'readPage'
  | 'writePage'
  | 'readerKeyWrite'
  | 'cardKeyWrite'
  | 'writeCardAccess';

/** The command methods, each taking its named parameters and any transport option. */
export interface Commands<Extra = TransportOptions> {
  openPort(options?: Extra): Promise<VykReply>;
  closePort(options?: Extra): Promise<VykReply>;
  getCardId(options?: Extra): Promise<CardIdReply>;
  getLastCardId(options?: Extra): Promise<CardIdReply>;
  getCardType(options?: Extra): Promise<CardTypeReply>;
  uiSignal(params: UiSignalParams & Extra): Promise<VykReply>;
  readConfiguredBlock(options?: Extra): Promise<VykReply>;
  /** On a tag: 16 bytes, the four pages from `address`. */
  blockRead(params: BlockParams & Extra): Promise<VykReply>;
  /**
   * On a tag: the 16 bytes as the four pages from `address` (all in the tag's user memory, else
   * VykParameterError naming writePage). Resolves with the card id or type reply when that
   * question failed (no card, say).
   */
  blockWrite(params: BlockWriteParams & Extra): Promise<BlockWriteReply | CardIdReply | CardTypeReply>;
  /** One tag page: `data` holds its 4 bytes (`dataText` the 16 the reader read). */
  readPage(params: PageParams & Extra): Promise<VykReply>;
  writePage(params: PageWriteParams & Extra): Promise<VykReply>;
  readerKeyWrite(params: ReaderKeyWriteParams & Extra): Promise<VykReply>;
  cardKeyWrite(params: CardKeyWriteParams & Extra): Promise<VykReply>;
  writeCardAccess(params: WriteCardAccessParams & Extra): Promise<VykReply>;
}

export interface VykClient extends Commands {
  /** The service address. */
  readonly url: string;
  /** The language of the errors' userMessage ('en', 'de', …), from the `locale` option. */
  readonly locale: string;
  /** The page's own sentences by error code, as given. */
  readonly messages: Partial<Record<VykErrorCode, string>> | undefined;
  /** Sends a command with raw form fields; a name not in SERVICE_COMMANDS rejects with
   * VykParameterError and nothing is sent. */
  call(command: CommandName, fields?: Record<string, string | number>, options?: TransportOptions): Promise<VykReply>;
  /** watchCards on this client's service; its card events also tell blockWrite the card types. */
  watchCards(options?: Omit<WatchOptions, 'baseUrl'>): CardWatch;
  /** Web NFC's NDEFReader over this service: the one-line switch from `new NDEFReader()`. */
  ndef(options?: NDEFReaderOptions): NDEFReader;
  /** requestAccess on this client's service. */
  requestAccess(options?: Omit<RequestAccessOptions, 'baseUrl'>): Promise<AccessGranted>;
  /** Where this page's site stands (GET /access): asks nothing of the person. */
  accessState(options?: { fetch?: typeof fetch }): Promise<AccessStanding>;
  /** This page's site at the service, shaped like the Permissions API's PermissionStatus: one
   * object per service, its `change` event fired by the open stream's access events at once, by
   * GET /access every few seconds otherwise. Rejects like a command when the service does not
   * answer. */
  permission(options?: { fetch?: typeof fetch }): Promise<VykPermissionStatus>;
  /** Every watcher of this service waiting to try again (retrying, down, refused, denied) tries
   * now. */
  reconnect(): void;
  /** The service's version ("1.2.0"), from GET /version; the client's own is VERSION. */
  serviceVersion(options?: { fetch?: typeof fetch }): Promise<string>;
}

/** createClient's options: those of every call, and the errors' language. */
export interface ClientOptions extends TransportOptions, MessageOptions {}

export declare function createClient(baseUrl?: string, defaults?: ClientOptions): VykClient;

export declare const openPort: Commands<CallOptions>['openPort'];
export declare const closePort: Commands<CallOptions>['closePort'];
export declare const getCardId: Commands<CallOptions>['getCardId'];
export declare const getLastCardId: Commands<CallOptions>['getLastCardId'];
export declare const getCardType: Commands<CallOptions>['getCardType'];
export declare const uiSignal: Commands<CallOptions>['uiSignal'];
export declare const readConfiguredBlock: Commands<CallOptions>['readConfiguredBlock'];
export declare const blockRead: Commands<CallOptions>['blockRead'];
export declare const blockWrite: Commands<CallOptions>['blockWrite'];
export declare const readPage: Commands<CallOptions>['readPage'];
export declare const writePage: Commands<CallOptions>['writePage'];
export declare const readerKeyWrite: Commands<CallOptions>['readerKeyWrite'];
export declare const cardKeyWrite: Commands<CallOptions>['cardKeyWrite'];
export declare const writeCardAccess: Commands<CallOptions>['writeCardAccess'];

export declare function parseReply(body: string | null | undefined, command?: string): VykReply;
/** Returns the reply when it is ZQ_OK, else throws VykStatusError. */
export declare function expectOk<T extends VykReply>(result: T): T;
export declare function toBytes(value: Bytes, count: number, what: string): number[];
export declare function encodeForm(
  command: string,
  fields: Record<string, string | number>,
  encoding?: Encoding,
): URLSearchParams | FormData;
export declare function localNetworkPermission(): Promise<PermissionState | 'unsupported'>;
export declare function eventsUrl(baseUrl?: string): string;

// ---- Card events -----------------------------------------------------------------------------

export type ConnectionState = 'open' | 'retrying' | 'blocked' | 'refused' | 'denied' | 'down';

/** The Permissions API's states: granted (allowed, or listed), denied (denied, or a service that
 * does not ask refuses the site), prompt (requestAccess can ask). */
export type VykPermissionState = 'granted' | 'denied' | 'prompt';

export interface VykPermissionStatus extends EventTarget {
  readonly name: 'vyk-reader';
  readonly state: VykPermissionState;
  /** What a granted site may do; null otherwise. */
  readonly scope: AccessScope | null;
  onchange: ((this: VykPermissionStatus, event: Event) => void) | null;
}

export interface CardDetail {
  /** The UID in upper-case hex. */
  readonly uid: string;
  readonly cardType: number | null;
  readonly cardTypeName: string | null;
  /** @deprecated Use cardType (null, not undefined, when unknown). */
  readonly type?: number;
  /** @deprecated Use cardTypeName. */
  readonly typeName?: string;
}

export interface StatusDetail {
  /** The reader status; null for READER_UNAVAILABLE (no library), which has no code. */
  readonly status: number | null;
  readonly name: string;
}

export interface ConnectionDetail {
  readonly state: ConnectionState;
  /** Milliseconds until the next try; null when open or when it gave up. */
  readonly retryIn: number | null;
  /** Why it is not open: a VykOriginRefusedError for 'refused', VykOriginDeniedError for
   * 'denied', VykBlockedError for 'blocked'. */
  readonly error: VykError | null;
  /** Why the stream ended: the service's reason ('denied', 'forgotten', 'Server stopped') or what
   * the page saw ('the connection was lost'); null when open or when it never opened. */
  readonly reason: string | null;
}

export interface UnknownDetail {
  /** Why the stream that told the card ended, as on the connection event that follows. */
  readonly reason: string | null;
}

export type RemovedDetail = Readonly<Record<string, never>>;

export interface CardEvent extends Event {
  readonly uid: string;
  readonly cardType: number | null;
  readonly cardTypeName: string | null;
  readonly detail: CardDetail;
}

export interface RemovedEvent extends Event {
  readonly detail: RemovedDetail;
}

export interface StatusEvent extends Event {
  readonly status: number | null;
  readonly name: string;
  readonly detail: StatusDetail;
}

export interface ConnectionEvent extends Event {
  readonly state: ConnectionState;
  readonly retryIn: number | null;
  readonly error: VykError | null;
  readonly reason: string | null;
  readonly detail: ConnectionDetail;
}

/** The stream ended: the card it told of is no longer known (clear it). */
export interface UnknownEvent extends Event {
  readonly reason: string | null;
  readonly detail: UnknownDetail;
}

export interface CardWatchEventMap {
  card: CardEvent;
  removed: RemovedEvent;
  status: StatusEvent;
  unknown: UnknownEvent;
  connection: ConnectionEvent;
}

export interface CardWatch extends EventTarget {
  /** The last connection state; null before the first connection event. */
  readonly state: ConnectionState | null;
  /** The event stream's address. */
  readonly url: string;
  /** Stops watching, as the signal does. */
  close(): void;
  addEventListener<K extends keyof CardWatchEventMap>(
    type: K,
    listener: (this: CardWatch, event: CardWatchEventMap[K]) => void,
    options?: boolean | AddEventListenerOptions,
  ): void;
  addEventListener(
    type: string,
    listener: EventListenerOrEventListenerObject | null,
    options?: boolean | AddEventListenerOptions,
  ): void;
  removeEventListener<K extends keyof CardWatchEventMap>(
    type: K,
    listener: (this: CardWatch, event: CardWatchEventMap[K]) => void,
    options?: boolean | EventListenerOptions,
  ): void;
  removeEventListener(
    type: string,
    listener: EventListenerOrEventListenerObject | null,
    options?: boolean | EventListenerOptions,
  ): void;
}

export interface WatchOptions extends MessageOptions {
  baseUrl?: string;
  signal?: AbortSignal;
  /** Sends OPEN_PORT whenever the service says the port is not open (after its restart). */
  reopenPort?: boolean;
  /** First wait before trying again, doubled after each failure (default 1000); each wait is
   * between half of it and all of it, at random. */
  retryMs?: number;
  /** The longest wait (default 2000 for a service on this machine, else 10000). */
  maxRetryMs?: number;
  /** Tries before giving up with state 'down' (default Infinity). */
  retries?: number;
  /** Between the questions a refused watch asks of /access (default 3000). */
  accessPollMs?: number;
  fetch?: typeof fetch;
  /** The WebSocket class (default the global one); null: the server-sent event stream. */
  WebSocket?: (new (url: string) => WebSocket) | null;
  /** @deprecated Listen for 'card'. */
  onCard?: (card: CardDetail) => void;
  /** @deprecated Listen for 'removed'. */
  onRemoved?: (removed: RemovedDetail) => void;
  /** @deprecated Listen for 'status'. */
  onStatus?: (status: StatusDetail) => void;
  /** @deprecated Listen for 'connection' and read its `state`. */
  onConnection?: (open: boolean) => void;
}

export declare function watchCards(options?: WatchOptions): CardWatch;
export declare function parseCardEvent(kind: 'card', data: string): CardDetail;
export declare function parseCardEvent(kind: 'status', data: string): StatusDetail;
export declare function parseCardEvent(kind: 'removed', data: string): RemovedDetail;
export declare function parseCardEvent(kind: string, data: string): CardDetail | StatusDetail | RemovedDetail;

// ---- Errors ----------------------------------------------------------------------------------

export interface VykErrorDetails extends MessageOptions {
  command?: string;
  url?: string;
  cause?: unknown;
  /** Replaces the class's own code. */
  code?: VykErrorCode;
  /** Replaces the sentence of the code. */
  userMessage?: string;
}

export declare class VykError extends Error {
  constructor(message: string, details?: VykErrorDetails);
  readonly command: string | undefined;
  readonly url: string | undefined;
  /** What went wrong, the same in every version and build: switch on it (client README). */
  readonly code: VykErrorCode;
  /** One plain sentence for the person using the page (no command names, no settings), in the
   * client's language. */
  readonly userMessage: string;
}
/** A parameter the service would refuse or misread; nothing was sent. */
export declare class VykParameterError extends VykError {}
/** No bytes came back: the service is not running there, or dropped the request. */
export declare class VykUnreachableError extends VykError {}
export declare class VykTimeoutError extends VykError {}
/** 200 with an empty body: the command failed before the reader could answer. */
export declare class VykCommandFailedError extends VykError {}
/** The browser held the request back: the page lacks local network permission. */
export declare class VykBlockedError extends VykUnreachableError {}
/** The service refused this site: not allowed yet (the person allows it at `consoleUrl`). */
export declare class VykOriginRefusedError extends VykUnreachableError {
  /** `consoleUrl` defaults to the console of `url` (else of DEFAULT_URL). */
  constructor(message: string, details?: VykErrorDetails & { consoleUrl?: string });
  /** The service's console page: `<service>/console`. */
  readonly consoleUrl: string;
}
export declare class VykReplyError extends VykError {
  constructor(message: string, details?: VykErrorDetails & { httpStatus?: number; body?: string });
  readonly httpStatus: number | undefined;
  readonly body: string | undefined;
}
/** Thrown by expectOk only. */
export declare class VykStatusError extends VykError {
  constructor(reply: VykReply, details?: MessageOptions);
  readonly reply: VykReply;
  readonly status: number;
  readonly statusName: string;
}

/** What a site may do: read cards only, or read and change them. */
export type AccessScope = 'read' | 'change';
export type AccessState = 'pending' | 'allowed' | 'denied' | 'listed' | 'refused';

/** The service's answer to /access. */
export interface AccessStanding {
  readonly origin: string;
  readonly state: AccessState;
  /** Of an allowed or listed site; empty otherwise. */
  readonly scope: AccessScope | '';
  /** A pending site's question page (POST only). */
  readonly ask?: string;
}

export interface AccessGranted {
  readonly state: 'allowed' | 'listed';
  readonly scope: AccessScope;
}

export interface RequestAccessOptions extends MessageOptions {
  /** Default DEFAULT_URL. */
  baseUrl?: string;
  /** Default 'change'. */
  scope?: AccessScope;
  signal?: AbortSignal;
  fetch?: typeof fetch;
  /** Opens the question's window; default `window.open`. */
  open?: (url: string, target: string, features: string) => { readonly closed: boolean; close(): void } | null;
}

/**
 * Asks the person at this computer whether this site may use the reader; call it from a click.
 * Resolves once they decided; rejects with VykOriginDeniedError, VykOriginRefusedError (the
 * service does not ask), VykAccessWindowError, or the abort reason.
 */
export declare function requestAccess(options?: RequestAccessOptions): Promise<AccessGranted>;

/** The site may read cards only: a changing command was refused, and the library not called. */
export declare class VykScopeError extends VykOriginRefusedError {
  constructor(message: string, details?: VykErrorDetails & { consoleUrl?: string; scope?: AccessScope });
  readonly scope: AccessScope;
}
/** The person denied this site the reader; only they can change that, at `consoleUrl`. */
export declare class VykOriginDeniedError extends VykOriginRefusedError {}
/** The question's window was closed unanswered, or the browser would not open it. */
export declare class VykAccessWindowError extends VykError {
  constructor(message: string, details?: VykErrorDetails & { reason?: 'closed' | 'blocked' });
  readonly reason: 'closed' | 'blocked' | undefined;
}
