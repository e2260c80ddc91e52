// Unit tests of the client: reply parsing, the form each command sends, and how a missing or
// odd reply turns into an error. No service: fetch is faked. Run: node --test clients/js/test/
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import vm from 'node:vm';

import * as ndef from '../ndef.js';
import * as vyk from '../vyk-client.js';
import {
  CLASSIC_PATH,
  MODULE_PATH,
  NDEF_TYPES_PATH,
  TYPES_PATH,
  checkedInBuilds,
  commonJsBuild,
} from '../build-classic.mjs';

const {
  createClient,
  expectOk,
  parseReply,
  VykCommandFailedError,
  VykError,
  VykParameterError,
  VykReplyError,
  VykStatusError,
  VykTimeoutError,
  VykUnreachableError,
} = vyk;

describe('parseReply', () => {
  const cases = [
    {
      body: '{"zqStatus":"0","zqMsg":"ZQ_OK","zqCommand":"OPEN_PORT","data":""}',
      want: { status: 0, name: 'ZQ_OK', command: 'OPEN_PORT', data: '', ok: true },
    },
    {
      body: '{"zqStatus":"14","zqMsg":"AUTH_ERROR","zqCommand":"BLOCK_READ_PK","data":"00112233445566778899aabbccddeeff"}',
      want: { status: 14, name: 'AUTH_ERROR', command: 'BLOCK_READ_PK', ok: false },
    },
    {
      body: 'ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=GET_CARD_ID_EX,DATA=04A1B2C3D4E5F6',
      want: { status: 0, name: 'ZQ_OK', command: 'GET_CARD_ID_EX', data: '04A1B2C3D4E5F6', ok: true },
    },
    {
      body: 'ZQ_STATUS=8,ZQ_MSG=NO_CARD,ZQ_COMMAND=GET_CARD_ID_EX,DATA=',
      want: { status: 8, name: 'NO_CARD', command: 'GET_CARD_ID_EX', data: null, ok: false },
    },
    {
      // DATA is the rest of the body, whatever it holds.
      body: 'ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=X,DATA=a,b=c\n',
      want: { status: 0, name: 'ZQ_OK', command: 'X', data: 'a,b=c', ok: true },
    },
    {
      body: '{"zqStatus":-1,"zqMsg":"M","zqCommand":"X","data":"1"}',
      want: { status: -1, name: 'M', command: 'X', data: null, ok: false },
    },
  ];
  for (const { body, want } of cases) {
    it(`reads ${body.slice(0, 40)}`, () => {
      const result = parseReply(body);
      const { status, name, command, ok } = result;
      const { data, ...rest } = want;
      assert.deepEqual({ status, name, command, ok }, rest);
      if (data !== undefined) assert.equal(result.data, data);
      assert.equal(result.raw, body.trim());
    });
  }

  it('turns an empty body into VykCommandFailedError naming the command', () => {
    for (const body of ['', '  \r\n', undefined]) {
      assert.throws(
        () => parseReply(body, 'BLOCK_WRITE_PK'),
        (error) =>
          error instanceof VykCommandFailedError &&
          error instanceof VykError &&
          error.command === 'BLOCK_WRITE_PK' &&
          /BLOCK_WRITE_PK/.test(error.message),
      );
    }
  });

  const malformed = [
    ['<html>404</html>', /neither JSON/],
    ['{"zqStatus":"0","zqMsg":"ZQ_OK"', /not valid JSON/],
    ['{"zqStatus":"0","zqMsg":"ZQ_OK","data":""}', /lacks zqCommand/],
    ['{"zqStatus":"ok","zqMsg":"ZQ_OK","zqCommand":"OPEN_PORT","data":""}', /not an integer/],
    ['ZQ_STATUS=0,ZQ_MSG=ZQ_OK,DATA=', /neither JSON/],
    ['ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=CLOSE_PORT,DATA=', /reply is for CLOSE_PORT/],
  ];
  for (const [body, message] of malformed) {
    it(`refuses ${body.slice(0, 40)}`, () => {
      assert.throws(
        () => parseReply(body, 'OPEN_PORT'),
        (error) => error instanceof VykReplyError && message.test(error.message),
      );
    });
  }

  // What a page reads from a reply: the data only when the reader answered ZQ_OK, the card's
  // UID and type under the names and types the card events use.
  const fieldCases = [
    ['{"zqStatus":"0","zqMsg":"ZQ_OK","zqCommand":"BLOCK_READ_PK","data":"00112233445566778899aabbccddeeff"}',
      { data: '00112233445566778899aabbccddeeff', dataText: '00112233445566778899aabbccddeeff' }],
    ['{"zqStatus":"14","zqMsg":"AUTH_ERROR","zqCommand":"BLOCK_READ_PK","data":"00000000000000000000000000000000"}',
      { data: null, dataText: '00000000000000000000000000000000' }],
    ['ZQ_STATUS=8,ZQ_MSG=NO_CARD,ZQ_COMMAND=GET_BLOCK_READ,DATA=00000000000000000000000000000000',
      { data: null, dataText: '00000000000000000000000000000000' }],
    ['ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=GET_CARD_ID_EX,DATA=04a1b2c3d4e5f6',
      { data: '04a1b2c3d4e5f6', dataText: '04a1b2c3d4e5f6', uid: '04A1B2C3D4E5F6' }],
    ['ZQ_STATUS=8,ZQ_MSG=NO_CARD,ZQ_COMMAND=GET_CARD_ID_EX,DATA=',
      { data: null, dataText: '', uid: null }],
    ['{"zqStatus":"0","zqMsg":"ZQ_OK","zqCommand":"GET_CARD_ID_LAST_EX","data":"B5614E90"}',
      { data: 'B5614E90', dataText: 'B5614E90', uid: 'B5614E90' }],
    ['{"zqStatus":"0","zqMsg":"ZQ_OK","zqCommand":"GET_QUORIN_CARD_TYPE","data":"32"}',
      { data: '32', dataText: '32', cardType: 32, cardTypeName: 'MIFARE Classic 1K' }],
    ['{"zqStatus":"0","zqMsg":"ZQ_OK","zqCommand":"GET_QUORIN_CARD_TYPE","data":"77"}',
      { data: '77', dataText: '77', cardType: 77, cardTypeName: null }],
    ['{"zqStatus":"1","zqMsg":"FAILURE","zqCommand":"GET_QUORIN_CARD_TYPE","data":"0"}',
      { data: null, dataText: '0', cardType: null, cardTypeName: null }],
  ];
  for (const [body, want] of fieldCases) {
    it(`fields of ${body.slice(0, 60)}`, () => {
      const result = parseReply(body);
      const got = Object.fromEntries(Object.keys(want).map((field) => [field, result[field]]));
      assert.deepEqual(got, want);
      assert.equal(result.data === null, !result.ok);
    });
  }

  it('a card has the same uid and cardType in replies and in events', () => {
    const id = parseReply('ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=GET_CARD_ID_EX,DATA=04a10bff112233');
    const type = parseReply('ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=GET_QUORIN_CARD_TYPE,DATA=8');
    const event = vyk.parseCardEvent('card', '{"uid":"04a10bff112233","type":8}');
    assert.deepEqual(
      { uid: id.uid, cardType: type.cardType, cardTypeName: type.cardTypeName },
      { uid: event.uid, cardType: event.cardType, cardTypeName: event.cardTypeName },
    );
  });

  it('expectOk passes ZQ_OK and throws VykStatusError otherwise', () => {
    const good = parseReply('ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=X,DATA=1');
    assert.equal(expectOk(good), good);
    const bad = parseReply('ZQ_STATUS=14,ZQ_MSG=AUTH_ERROR,ZQ_COMMAND=X,DATA=');
    assert.throws(
      () => expectOk(bad),
      (error) => error instanceof VykStatusError && error.status === 14 && error.reply === bad,
    );
  });
});

// A fetch that records the request and answers with the given body, or runs `answer`.
function fakeFetch(answer = (command) => `ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=${command},DATA=`) {
  const calls = [];
  const fetch = async (url, init) => {
    const fields =
      init.body instanceof URLSearchParams
        ? Object.fromEntries(init.body)
        : Object.fromEntries(init.body.entries());
    calls.push({ url, init, fields });
    const result = await answer(fields.vYkFunct, init);
    return result instanceof Response ? result : new Response(result);
  };
  return { fetch, calls };
}

const FF = { key1: '255', key2: '255', key3: '255', key4: '255', key5: '255', key6: '255' };

describe('command forms', () => {
  const cases = [
    ['openPort', {}, { vYkFunct: 'OPEN_PORT' }],
    ['closePort', {}, { vYkFunct: 'CLOSE_PORT' }],
    ['getCardId', {}, { vYkFunct: 'GET_CARD_ID_EX' }],
    ['getLastCardId', {}, { vYkFunct: 'GET_CARD_ID_LAST_EX' }],
    ['getCardType', {}, { vYkFunct: 'GET_QUORIN_CARD_TYPE' }],
    ['readConfiguredBlock', {}, { vYkFunct: 'GET_BLOCK_READ' }],
    [
      'uiSignal',
      { light: 1, sound: '2' },
      { vYkFunct: 'READER_UI_SIGNAL', iLightMode: '1', iSoundMode: '2' },
    ],
    [
      'blockRead',
      { address: 4 },
      { vYkFunct: 'BLOCK_READ_PK', authMode: '96', blockAddress: '4', ...FF },
    ],
    [
      'blockRead',
      { address: '8', key: 'a0 a1 a2 a3 a4 a5', authMode: 'B' },
      {
        vYkFunct: 'BLOCK_READ_PK',
        authMode: '97',
        blockAddress: '8',
        key1: '160',
        key2: '161',
        key3: '162',
        key4: '163',
        key5: '164',
        key6: '165',
      },
    ],
    [
      'blockWrite',
      { address: 5, data: '00 11 22\t33', key: [1, 2, 3, 4, 5, 6], authMode: 97 },
      {
        vYkFunct: 'BLOCK_WRITE_PK',
        authMode: '97',
        blockAddress: '5',
        data: '00112233',
        key1: '1',
        key2: '2',
        key3: '3',
        key4: '4',
        key5: '5',
        key6: '6',
      },
    ],
    [
      'blockWrite',
      { address: 4, data: new Uint8Array([0, 0xab, 255]) },
      { vYkFunct: 'BLOCK_WRITE_PK', authMode: '96', blockAddress: '4', data: '00abff', ...FF },
    ],
    [
      'readPage',
      { page: 6 },
      { vYkFunct: 'BLOCK_READ_PK', authMode: '96', blockAddress: '6', ...FF, key5: '0', key6: '0' },
    ],
    [
      'writePage',
      { page: '7', data: 'de ad be ef', password: '01020304' },
      {
        vYkFunct: 'BLOCK_WRITE_PK',
        authMode: '96',
        blockAddress: '7',
        data: 'deadbeef',
        key1: '1',
        key2: '2',
        key3: '3',
        key4: '4',
        key5: '0',
        key6: '0',
      },
    ],
    [
      'readerKeyWrite',
      { key: 'FF:FF:FF:FF:FF:FF', index: 3 },
      { vYkFunct: 'READER_KEY_WRITE', ...FF, key_index: '3' },
    ],
    [
      'cardKeyWrite',
      { newPassword: '01020304', newPack: 'AABB' },
      {
        vYkFunct: 'CARD_KEY_WRITE',
        ...FF,
        key5: '0',
        key6: '0',
        new_key1: '1',
        new_key2: '2',
        new_key3: '3',
        new_key4: '4',
        new_key5: '170',
        new_key6: '187',
        authMode: '96',
      },
    ],
    [
      'writeCardAccess',
      { password: [1, 2, 3, 4], pack: 'aabb', protection: 'read-write', firstPage: 4 },
      {
        vYkFunct: 'WRITE_CARD_ACCESS',
        key1: '1',
        key2: '2',
        key3: '3',
        key4: '4',
        key5: '170',
        key6: '187',
        authMode: '96',
        protection: '2',
        protection_address: '4',
      },
    ],
    [
      'writeCardAccess',
      { key: '010203040000', protection: 'none' },
      {
        vYkFunct: 'WRITE_CARD_ACCESS',
        key1: '1',
        key2: '2',
        key3: '3',
        key4: '4',
        key5: '0',
        key6: '0',
        authMode: '96',
        protection: '0',
        protection_address: '0',
      },
    ],
  ];
  for (const [method, params, fields] of cases) {
    it(`${method}(${JSON.stringify(params)})`, async () => {
      const { fetch, calls } = fakeFetch();
      const result = await createClient('http://127.0.0.1:9/', { fetch })[method](params);
      // blockWrite first asks which card is there (a Classic card here: no type the client
      // knows as a tag).
      const asked = method === 'blockWrite' ? ['GET_CARD_ID_EX', 'GET_QUORIN_CARD_TYPE'] : [];
      assert.deepEqual(calls.slice(0, -1).map((call) => call.fields.vYkFunct), asked);
      assert.deepEqual(calls.at(-1).fields, fields);
      assert.equal(calls.at(-1).init.method, 'POST');
      assert.equal(result.command, fields.vYkFunct);
    });
  }

  const refused = [
    ['blockRead', {}, /address must be an integer/],
    ['blockRead', { address: -1 }, /address must be an integer/],
    ['blockRead', { address: 1.5 }, /address must be an integer/],
    ['blockRead', { address: 4, key: 'FFFFFFFFFF' }, /key must be 6 bytes/],
    ['blockRead', { address: 4, key: 'GGFFFFFFFFFF' }, /key is not hexadecimal: "G"/],
    ['blockRead', { address: 4, key: [1, 2, 3, 4, 5, 256] }, /key byte 6/],
    ['blockRead', { address: 4, authMode: 'C' }, /authMode/],
    ['blockWrite', { address: 4 }, /data is missing/],
    ['blockWrite', { address: 4, data: '0'.repeat(33) }, /at most 32 hex digits \(a block holds 16 bytes\), not 33/],
    ['blockWrite', { address: 4, data: '0x12' }, /data is not hexadecimal: "x"/],
    ['blockWrite', { address: 4, data: 'hello' }, /data is not hexadecimal: "h"/],
    ['blockWrite', { address: 4, data: '00:11' }, /data is not hexadecimal: ":"/],
    ['writePage', { page: 4, data: '001122334' }, /at most 8 hex digits \(a tag page holds 4 bytes\)/],
    ['writePage', { page: 4, data: [1, 2, 3, 4, 5] }, /at most 4 bytes \(a tag page holds 4 bytes\)/],
    ['writePage', { data: '00' }, /page must be an integer/],
    ['readPage', { page: 4, password: 'pass' }, /password is not hexadecimal/],
    ['readerKeyWrite', { index: 0 }, /key is missing/],
    ['readerKeyWrite', { key: FF, index: 0 }, /key is missing/],
    ['readerKeyWrite', { key: 'FFFFFFFFFFFF', index: 256 }, /index/],
    ['cardKeyWrite', {}, /newPassword is missing/],
    ['cardKeyWrite', { newPassword: '010203' }, /newPassword must be 4 bytes/],
    ['writeCardAccess', { protection: 3 }, /protection/],
    ['writeCardAccess', { protection: 'everything' }, /protection/],
    ['writeCardAccess', { protection: 1, firstPage: 300 }, /firstPage/],
    ['uiSignal', { light: 1 }, /sound must be an integer/],
  ];
  for (const [method, params, message] of refused) {
    it(`refuses ${method}(${JSON.stringify(params)}) without sending`, async () => {
      const { fetch, calls } = fakeFetch();
      await assert.rejects(
        createClient('http://127.0.0.1:9/', { fetch })[method](params),
        (error) => error instanceof VykParameterError && message.test(error.message),
      );
      assert.equal(calls.length, 0);
    });
  }

  it('call() sends every command the service knows, and no other', async () => {
    const { fetch, calls } = fakeFetch();
    const client = createClient('http://127.0.0.1:9/', { fetch });
    // The commands of the protocol reference's table, in its order.
    const protocol = readFileSync(new URL('../../../docs/protocol.md', import.meta.url), 'utf8');
    const start = protocol.indexOf('| `vYkFunct` |');
    const table = protocol.slice(start, protocol.indexOf('\n\n', start));
    const documented = [...table.matchAll(/^\| `([A-Z_]+)` \|/gm)].map((match) => match[1]);
    assert.deepEqual(vyk.SERVICE_COMMANDS, [...new Set(documented)]);
    for (const command of vyk.SERVICE_COMMANDS) await client.call(command);
    assert.deepEqual(
      calls.map((call) => call.fields.vYkFunct),
      vyk.SERVICE_COMMANDS,
    );
    for (const typo of ['NDEF_RAED', 'open_port', '', 'OPEN_PORT ']) {
      await assert.rejects(
        client.call(typo),
        (error) =>
          error instanceof VykParameterError &&
          error.message.startsWith(`${JSON.stringify(typo)} is no vyk-server command`) &&
          error.message.includes('NDEF_READ'),
      );
    }
    assert.equal(calls.length, vyk.SERVICE_COMMANDS.length);
  });

  it('sends multipart when asked, and extra headers', async () => {
    const { fetch, calls } = fakeFetch();
    const client = createClient('http://127.0.0.1:9/', { fetch, encoding: 'multipart' });
    await client.getCardId({ headers: { 'X-Trace': '1' } });
    assert.ok(calls[0].init.body instanceof FormData);
    assert.deepEqual(calls[0].fields, { vYkFunct: 'GET_CARD_ID_EX' });
    assert.deepEqual(calls[0].init.headers, { 'X-Trace': '1' });
  });

  it('takes a service address with or without scheme', () => {
    assert.equal(createClient('127.0.0.1:8080').url, 'http://127.0.0.1:8080/');
    assert.equal(createClient(' http://localhost:9000/x ').url, 'http://localhost:9000/x');
    for (const bad of ['', 'ftp://host/', 'http://']) {
      assert.throws(() => createClient(bad), VykParameterError);
    }
  });

  it('plain functions send to baseUrl', async () => {
    const { fetch, calls } = fakeFetch();
    await vyk.getCardType({ baseUrl: 'http://127.0.0.1:7/', fetch });
    assert.equal(calls[0].url, 'http://127.0.0.1:7/');
    await vyk.openPort({ fetch });
    assert.equal(calls[1].url, vyk.DEFAULT_URL);
  });
});

describe('missing replies', () => {
  const client = (answer, options = {}) =>
    createClient('http://127.0.0.1:9/', { fetch: fakeFetch(answer).fetch, ...options });

  it('a network failure (service down or request dropped) is VykUnreachableError', async () => {
    const cause = new TypeError('Failed to fetch');
    await assert.rejects(
      client(() => {
        throw cause;
      }).openPort(),
      (error) =>
        error instanceof VykUnreachableError &&
        error.cause === cause &&
        error.url === 'http://127.0.0.1:9/' &&
        /OPEN_PORT/.test(error.message) &&
        /dropped/.test(error.message),
    );
  });

  it('an empty 200 is VykCommandFailedError', async () => {
    await assert.rejects(client(() => '').uiSignal({ light: 0, sound: 0 }), VykCommandFailedError);
  });

  it('an HTTP error page is VykReplyError with the status', async () => {
    await assert.rejects(
      client(() => new Response('<h1>501</h1>', { status: 501 })).openPort(),
      (error) => error instanceof VykReplyError && error.httpStatus === 501,
    );
  });

  it('no answer in time is VykTimeoutError', async () => {
    const never = (command, init) =>
      new Promise((resolve, reject) => {
        init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      });
    await assert.rejects(client(never, { timeout: 20 }).openPort(), VykTimeoutError);
  });

  it("the caller's own abort comes back as it is", async () => {
    const controller = new AbortController();
    const never = (command, init) =>
      new Promise((resolve, reject) => {
        init.signal.addEventListener('abort', () => reject(init.signal.reason));
      });
    const pending = client(never).openPort({ signal: controller.signal });
    controller.abort(new Error('user left'));
    await assert.rejects(pending, /user left/);
  });
});

describe('the builds and the types', () => {
  for (const [path, wanted] of checkedInBuilds()) {
    it(`${path.split('/').at(-1)} is up to date with its source`, () => {
      assert.equal(readFileSync(path, 'utf8'), wanted, 'run: node clients/js/build-classic.mjs');
    });
  }

  it('the CommonJS build exports what the module does', () => {
    // Run as node runs a CommonJS file, without writing it out.
    const required = { exports: {} };
    new Function('module', 'exports', commonJsBuild(readFileSync(MODULE_PATH, 'utf8')))(
      required,
      required.exports,
    );
    assert.deepEqual(Object.keys(required.exports).sort(), Object.keys(vyk).sort());
    assert.equal(required.exports.parseReply('ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=X,DATA=7').data, '7');
  });

  it('vyk-client.d.ts and ndef.d.ts declare every export, and nothing that is not one', () => {
    const types = readFileSync(TYPES_PATH, 'utf8') + readFileSync(NDEF_TYPES_PATH, 'utf8');
    const declared = [...types.matchAll(/^export declare (?:const|function|class) (\w+)/gm)].map(
      (match) => match[1],
    );
    assert.deepEqual([...new Set(declared)].sort(), Object.keys(vyk).sort());
  });

  it('defines the global Vyk with every export of the module', () => {
    const web = {
      URL,
      URLSearchParams,
      FormData,
      AbortController,
      TextEncoder,
      TextDecoder,
      Event,
      EventTarget,
      DOMException,
    };
    const context = vm.createContext(web);
    vm.runInContext(readFileSync(CLASSIC_PATH, 'utf8'), context);
    assert.deepEqual(Object.keys(context.Vyk).sort(), Object.keys({ ...vyk, ...ndef }).sort());
    assert.equal(context.Vyk.parseReply('ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=X,DATA=7').data, '7');
  });
});

describe('failures a page on the internet meets', () => {
  // Chromium's message for every one of them.
  const failed = () => {
    throw new TypeError('Failed to fetch');
  };
  // A browser's navigator and location for the length of one test.
  async function asPage({ permission, pageUrl }, body) {
    const saved = ['navigator', 'location'].map((name) => [
      name,
      Object.getOwnPropertyDescriptor(globalThis, name),
    ]);
    const query = async ({ name }) => {
      if (name !== 'local-network-access') throw new TypeError(`unknown permission ${name}`);
      return { state: permission };
    };
    Object.defineProperty(globalThis, 'navigator', {
      value: { permissions: { query } },
      configurable: true,
    });
    Object.defineProperty(globalThis, 'location', { value: new URL(pageUrl), configurable: true });
    try {
      await body();
    } finally {
      for (const [name, descriptor] of saved) {
        if (descriptor) Object.defineProperty(globalThis, name, descriptor);
        else delete globalThis[name];
      }
    }
  }

  it('a refused origin: the no-cors probe gets an answer, and names no command', async () => {
    const { fetch, calls } = fakeFetch((command, init) => {
      if (init.mode === 'no-cors') return new Response(null, { status: 200 }); // opaque in a browser
      return failed();
    });
    await assert.rejects(
      createClient('http://127.0.0.1:9/', { fetch }).getCardId(),
      (error) =>
        error instanceof vyk.VykOriginRefusedError &&
        error instanceof VykUnreachableError &&
        /not allowed to use the card reader yet/.test(error.message) &&
        error.message.includes('http://127.0.0.1:9/console') &&
        error.consoleUrl === 'http://127.0.0.1:9/console' &&
        /ALLOWED_ORIGINS/.test(error.message),
    );
    assert.equal(calls.length, 2);
    assert.deepEqual(calls[1].fields, { vYkProbe: '1' });
    assert.equal(calls[1].init.method, 'POST');
  });

  it('a readable 403 is the refusal too', async () => {
    await assert.rejects(
      createClient('http://127.0.0.1:9/', {
        fetch: fakeFetch(() => new Response('<h1>403</h1>', { status: 403 })).fetch,
      }).openPort(),
      vyk.VykOriginRefusedError,
    );
  });

  const cases = [
    { permission: 'denied', pageUrl: 'https://app.example/', error: 'VykBlockedError' },
    { permission: 'prompt', pageUrl: 'https://app.example/', error: 'VykBlockedError' },
    { permission: 'prompt', pageUrl: 'http://localhost:3000/', error: 'VykUnreachableError' },
    { permission: 'granted', pageUrl: 'https://app.example/', error: 'VykUnreachableError' },
  ];
  for (const c of cases) {
    it(`no answer at all, permission ${c.permission}, page ${c.pageUrl}: ${c.error}`, async () => {
      await asPage(c, async () => {
        await assert.rejects(
          createClient('http://127.0.0.1:9/', { fetch: fakeFetch(failed).fetch }).getCardId(),
          (error) => {
            assert.equal(error.name, c.error);
            if (c.error === 'VykBlockedError') assert.match(error.message, /local network access/);
            return true;
          },
        );
      });
    });
  }

  it('outside a browser the permission is unsupported', async () => {
    assert.equal(await vyk.localNetworkPermission(), 'unsupported');
  });
});

// A tag takes a write of 4 bytes at a page: blockWrite must write all 16 bytes or nothing.
describe('blockWrite on a tag', () => {
  // The service with one card in the field; `failAt` makes that write's page answer WRITING_ERROR.
  function tagService({ uid = '04A10BFF112233', type = '8', idStatus = 0, failAt } = {}) {
    return fakeFetch((command, init) => {
      const fields = Object.fromEntries(init.body);
      const answer = (status, name, data = '') =>
        `ZQ_STATUS=${status},ZQ_MSG=${name},ZQ_COMMAND=${command},DATA=${data}`;
      if (command === 'GET_CARD_ID_EX') {
        return idStatus === 0 ? answer(0, 'ZQ_OK', uid) : answer(idStatus, 'NO_CARD');
      }
      if (command === 'GET_QUORIN_CARD_TYPE') return answer(0, 'ZQ_OK', type);
      if (fields.blockAddress === String(failAt)) return answer(5, 'WRITING_ERROR');
      return answer(0, 'ZQ_OK');
    });
  }
  const writes = (calls) =>
    calls
      .filter((call) => call.fields.vYkFunct === 'BLOCK_WRITE_PK')
      .map((call) => [call.fields.blockAddress, call.fields.data]);
  const HELLO = '48656c6c6f2c20776562210000000000'; // "Hello, web!" and zeros

  it('writes the 16 bytes as four pages', async () => {
    const { fetch, calls } = tagService();
    const result = await createClient('http://127.0.0.1:9/', { fetch }).blockWrite({
      address: 4,
      data: '48656c6c6f2c2077656221',
    });
    assert.equal(result.ok, true);
    assert.equal(result.pagesWritten, 4);
    assert.deepEqual(writes(calls), [
      ['4', HELLO.slice(0, 8)],
      ['5', HELLO.slice(8, 16)],
      ['6', HELLO.slice(16, 24)],
      ['7', HELLO.slice(24, 32)],
    ]);
  });

  it('an odd number of digits is read as the service reads it', async () => {
    const { fetch, calls } = tagService();
    await createClient('http://127.0.0.1:9/', { fetch }).blockWrite({ address: 4, data: 'abc' });
    assert.deepEqual(writes(calls)[0], ['4', 'ab0c0000']);
  });

  it('stops at the first page that fails and says how many were written', async () => {
    const { fetch, calls } = tagService({ failAt: 6 });
    const result = await createClient('http://127.0.0.1:9/', { fetch }).blockWrite({
      address: 4,
      data: HELLO,
    });
    assert.equal(result.ok, false);
    assert.equal(result.name, 'WRITING_ERROR');
    assert.equal(result.pagesWritten, 2);
    assert.deepEqual(writes(calls).map(([page]) => page), ['4', '5', '6']);
  });

  const refusals = [
    { type: '8', address: 37, pages: '37-40', memory: '4-39' },
    { type: '8', address: 2, pages: '2-5', memory: '4-39' },
    { type: '2', address: 13, pages: '13-16', memory: '4-15' },
  ];
  for (const { type, address, pages, memory } of refusals) {
    it(`refuses pages ${pages} of a type ${type} tag, naming writePage, writing nothing`, async () => {
      const { fetch, calls } = tagService({ type });
      await assert.rejects(
        createClient('http://127.0.0.1:9/', { fetch }).blockWrite({ address, data: HELLO }),
        (error) =>
          error instanceof VykParameterError &&
          error.message.includes(`pages ${pages}`) &&
          error.message.includes(`user memory is pages ${memory}`) &&
          /writePage/.test(error.message),
      );
      assert.deepEqual(writes(calls), []);
    });
  }

  it('asks the type once per card', async () => {
    const { fetch, calls } = tagService();
    const client = createClient('http://127.0.0.1:9/', { fetch });
    await client.blockWrite({ address: 4, data: HELLO });
    await client.blockWrite({ address: 8, data: HELLO });
    const asked = calls.map((call) => call.fields.vYkFunct).filter((c) => c !== 'BLOCK_WRITE_PK');
    assert.deepEqual(asked, ['GET_CARD_ID_EX', 'GET_QUORIN_CARD_TYPE', 'GET_CARD_ID_EX']);
  });

  it('with no card, answers NO_CARD and writes nothing', async () => {
    const { fetch, calls } = tagService({ idStatus: 8 });
    const result = await createClient('http://127.0.0.1:9/', { fetch }).blockWrite({
      address: 4,
      data: HELLO,
    });
    assert.equal(result.name, 'NO_CARD');
    assert.equal(result.data, null);
    assert.deepEqual(writes(calls), []);
  });

  it('readPage hands out the page, the four pages stay in dataText', async () => {
    const { fetch } = fakeFetch((command) => `ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=${command},DATA=${HELLO}`);
    const page = await createClient('http://127.0.0.1:9/', { fetch }).readPage({ page: 4 });
    assert.deepEqual([page.data, page.dataText], [HELLO.slice(0, 8), HELLO]);
  });
});

describe('serviceVersion', () => {
  const base = 'http://127.0.0.1:8123/';
  const answering = (response) => async (url) => {
    assert.equal(url, 'http://127.0.0.1:8123/version');
    return response();
  };
  it('reads GET /version; a refused site and a stranger answering are told apart', async () => {
    const cases = [
      [() => Response.json({ version: '1.2.0' }), '1.2.0'],
      [() => new Response('', { status: 403 }), vyk.VykOriginRefusedError],
      [() => new Response('<html>', { status: 200 }), vyk.VykReplyError],
    ];
    for (const [response, want] of cases) {
      const client = vyk.createClient(base, { fetch: answering(response) });
      if (typeof want === 'string') assert.equal(await client.serviceVersion(), want);
      else await assert.rejects(client.serviceVersion(), want);
    }
  });
});
