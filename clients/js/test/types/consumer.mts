// A page's code against the installed package, checked by `tsc --noEmit --strict` (see
// package.test.mjs): every export of vyk-client used once, as a page would.
import {
  blockRead,
  blockWrite,
  CARD_TYPES,
  cardKeyWrite,
  closePort,
  COMMAND_NAMES,
  CONNECTION_STATES,
  createClient,
  DEFAULT_TIMEOUT_MS,
  DEFAULT_URL,
  encodeForm,
  eventsUrl,
  expectOk,
  FACTORY_KEY,
  FACTORY_PACK,
  FACTORY_PASSWORD,
  getCardId,
  getCardType,
  getLastCardId,
  KEY_A,
  KEY_B,
  localNetworkPermission,
  NDEFError,
  openPort,
  parseCardEvent,
  parseReply,
  readConfiguredBlock,
  readerKeyWrite,
  readPage,
  SERVICE_COMMANDS,
  TAG_USER_PAGES,
  toBytes,
  uiSignal,
  VERSION,
  VykBlockedError,
  VykCommandFailedError,
  VykError,
  VykOriginRefusedError,
  VykParameterError,
  VykReplyError,
  VykStatusError,
  VykTimeoutError,
  VykUnreachableError,
  watchCards,
  writeCardAccess,
  writePage,
  type CardWatch,
  type CommandName,
  type ConnectionState,
  type VykPermissionState,
  type VykPermissionStatus,
  type NDEFErrorName,
  type VykReply,
} from 'vyk-client';

export async function page(log: (...text: unknown[]) => void): Promise<void> {
  const reader = createClient(DEFAULT_URL, { timeout: DEFAULT_TIMEOUT_MS, encoding: 'urlencoded' });
  log(VERSION, reader.url, COMMAND_NAMES.blockWrite, CONNECTION_STATES.length, TAG_USER_PAGES[8]);
  try {
    await reader.openPort();
    const card = await reader.getCardId();
    const uid: string | null = card.uid;
    if (uid !== null) log(uid.toLowerCase());
    const type = expectOk(await reader.getCardType());
    const code: number | null = type.cardType;
    log(code, type.cardTypeName ?? (code === null ? '?' : CARD_TYPES[code]));

    const block: VykReply = await reader.blockRead({ address: 4, key: FACTORY_KEY, authMode: 'A' });
    // @ts-expect-error a failed read has no data: the page must look first
    log(block.data.length);
    if (block.data !== null) log(block.data.length, block.dataText, block.raw, block.status);

    const written = await reader.blockWrite({ address: 4, data: [0, 1, 2], key: 'FF FF FF FF FF FF', authMode: KEY_B });
    if ('pagesWritten' in written) log(written.pagesWritten);
    await reader.readPage({ page: 4, password: FACTORY_PASSWORD, pack: FACTORY_PACK });
    await reader.writePage({ page: 4, data: 'DEADBEEF' });
    // @ts-expect-error a page is addressed by `page`
    await reader.writePage({ address: 4, data: 'DEADBEEF' });
    await reader.readConfiguredBlock();
    await reader.uiSignal({ light: 1, sound: '2' });
    await reader.readerKeyWrite({ key: new Uint8Array(6), index: 0 });
    await reader.cardKeyWrite({ newPassword: '01020304', authMode: KEY_A });
    await reader.writeCardAccess({ password: '01020304', protection: 'write', firstPage: 4 });
    await reader.getLastCardId();
    await reader.closePort();
    await reader.call('GET_CARD_ID_EX', { extra: 1 });
    for (const command of SERVICE_COMMANDS) log(await reader.call(command));
    const named: CommandName = COMMAND_NAMES.getCardId;
    await reader.call(named);
  } catch (error) {
    if (error instanceof VykOriginRefusedError) log(error.consoleUrl.length, error.message);
    else if (error instanceof VykBlockedError) log('allow local network access', error.url);
    else if (error instanceof VykUnreachableError) log('is the service running?');
    else if (error instanceof VykTimeoutError) log('timeout');
    else if (error instanceof VykCommandFailedError) log(error.command);
    else if (error instanceof VykParameterError) log(error.message);
    else if (error instanceof VykReplyError) log(error.httpStatus, error.body);
    else if (error instanceof VykStatusError) log(error.reply.name, error.status, error.statusName);
    else if (error instanceof VykError) log(error.command);
  }

  const base = { baseUrl: 'http://127.0.0.1:8080/', timeout: 1000 };
  await Promise.all([
    openPort(base),
    closePort(base),
    getCardId(base),
    getLastCardId(base),
    getCardType(base),
    uiSignal({ ...base, light: 0, sound: 0 }),
    readConfiguredBlock(base),
    blockRead({ ...base, address: 4 }),
    blockWrite({ ...base, address: 4, data: '00' }),
    readPage({ ...base, page: 4 }),
    writePage({ ...base, page: 4, data: [1, 2, 3, 4] }),
    readerKeyWrite({ ...base, key: FACTORY_KEY, index: 1 }),
    cardKeyWrite({ ...base, newPassword: [1, 2, 3, 4] }),
    writeCardAccess({ ...base, protection: 0 }),
  ]);

  const parsed = parseReply('ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=X,DATA=', 'X');
  log(parsed.ok, toBytes('FFFFFFFFFFFF', 6, 'key'), encodeForm('OPEN_PORT', {}), eventsUrl());
  const permission: PermissionState | 'unsupported' = await localNetworkPermission();
  log(permission, parseCardEvent('card', '{"uid":"04"}').cardType, parseCardEvent('status', '{}').status);

  const stop = new AbortController();
  const watch: CardWatch = reader.watchCards({ signal: stop.signal, reopenPort: true, WebSocket });
  watch.addEventListener('card', (event) => log(event.uid, event.cardType, event.cardTypeName));
  watch.addEventListener('removed', (event) => log(event.type));
  watch.addEventListener('status', (event) => log(event.status ?? 'no code', event.name));
  watch.addEventListener('connection', (event) => {
    const state: ConnectionState = event.state;
    if (state === 'refused' && event.error instanceof VykOriginRefusedError) log(event.error.consoleUrl);
    if (event.retryIn === null && state !== 'open') log('gave up:', event.error?.message);
  });
  // @ts-expect-error card events name the type cardType: `type` is the event's name
  watch.addEventListener('card', (event) => log(event.type.toFixed()));
  watch.addEventListener('connection', (event) => {
    // The console's address is always there on a refusal.
    if (event.error instanceof VykOriginRefusedError) log(event.error.consoleUrl.toUpperCase());
  });
  watch.addEventListener('unknown', (event) => log('the card is no longer known:', event.reason ?? ''));
  watch.addEventListener('connection', (event) => {
    if (event.state === 'denied') log(event.reason, event.error?.userMessage);
  });
  const site: VykPermissionStatus = await reader.permission();
  const granted: VykPermissionState = site.state;
  site.onchange = () => log(granted, site.state, site.scope ?? 'no scope');
  site.addEventListener('change', () => reader.reconnect());
  const other = watchCards({ baseUrl: DEFAULT_URL, retries: 3, retryMs: 500, maxRetryMs: 5000, WebSocket: null });
  log(watch.state, other.url);
  other.close();
  stop.abort();
}

// Typos a page could make, each of which must fail to compile: the values are known sets.
export async function typos(): Promise<void> {
  const reader = createClient();
  // @ts-expect-error a protection is none, write or read-write (or 0-2)
  await reader.writeCardAccess({ protection: 'readonly' });
  // @ts-expect-error protection 3 does not exist
  await reader.writeCardAccess({ protection: 3 });
  // @ts-expect-error an authMode is A, B or an integer
  await reader.blockRead({ address: 4, authMode: 'C' });
  // @ts-expect-error an authMode is A, B or an integer
  await reader.blockRead({ address: 4, authMode: '96' });
  // @ts-expect-error a command name the service does not know
  await reader.call('NDEF_RAED');
  // @ts-expect-error command names are upper case
  await reader.call('open_port');
  const ndef = reader.ndef();
  // @ts-expect-error a record type Web NFC does not have
  await ndef.write({ records: [{ recordType: 'urll', data: 'https://example.com/' }] });
  // External types (domain:type) and the known ones compile.
  await ndef.write({
    records: [
      { recordType: 'url', data: 'https://example.com/' },
      { recordType: 'example.com:thing', data: new Uint8Array(1) },
    ],
  });
}

// NDEFError is a class: instanceof narrows to it, with its status and Web NFC name.
export async function lock(log: (...text: unknown[]) => void): Promise<void> {
  try {
    await createClient().ndef().makeReadOnly();
  } catch (error) {
    if (error instanceof NDEFError) {
      const name: NDEFErrorName = error.name;
      const status: number | undefined = error.status;
      log(name, status, error.statusName, error.message);
      // @ts-expect-error no Web NFC error has this name
      if (error.name === 'ReadOnlyError') log('never');
    }
  }
}
