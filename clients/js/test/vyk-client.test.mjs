// Unit tests of the client: reply parsing, the form each command sends, and how a missing or
// odd reply turns into an error. No service: fetch is faked. Run: node --test clients/js/test/
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import vm from 'node:vm';

import * as ndef from '../ndef.js';
import * as vyk from '../vyk-client.js';
import { CLASSIC_PATH, MODULE_PATH, classicBuild } from '../build-classic.mjs';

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
      want: {
        status: 14,
        name: 'AUTH_ERROR',
        command: 'BLOCK_READ_PK',
        data: '00112233445566778899aabbccddeeff',
        ok: false,
      },
    },
    {
      body: 'ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=GET_CARD_ID_EX,DATA=04A1B2C3D4E5F6',
      want: { status: 0, name: 'ZQ_OK', command: 'GET_CARD_ID_EX', data: '04A1B2C3D4E5F6', ok: true },
    },
    {
      body: 'ZQ_STATUS=8,ZQ_MSG=NO_CARD,ZQ_COMMAND=GET_CARD_ID_EX,DATA=',
      want: { status: 8, name: 'NO_CARD', command: 'GET_CARD_ID_EX', data: '', ok: false },
    },
    {
      // DATA is the rest of the body, whatever it holds.
      body: 'ZQ_STATUS=0,ZQ_MSG=ZQ_OK,ZQ_COMMAND=X,DATA=a,b=c\n',
      want: { status: 0, name: 'ZQ_OK', command: 'X', data: 'a,b=c', ok: true },
    },
    {
      body: '{"zqStatus":-1,"zqMsg":"M","zqCommand":"X","data":"1"}',
      want: { status: -1, name: 'M', command: 'X', data: '1', ok: false },
    },
  ];
  for (const { body, want } of cases) {
    it(`reads ${body.slice(0, 40)}`, () => {
      const result = parseReply(body);
      assert.deepEqual({ ...result, raw: undefined }, { ...want, raw: undefined });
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
      assert.equal(calls.length, 1);
      assert.deepEqual(calls[0].fields, fields);
      assert.equal(calls[0].init.method, 'POST');
      assert.equal(result.command, fields.vYkFunct);
    });
  }

  const refused = [
    ['blockRead', {}, /address must be an integer/],
    ['blockRead', { address: -1 }, /address must be an integer/],
    ['blockRead', { address: 1.5 }, /address must be an integer/],
    ['blockRead', { address: 4, key: 'FFFFFFFFFF' }, /key must be 6 bytes/],
    ['blockRead', { address: 4, key: 'GGFFFFFFFFFF' }, /key must be 6 bytes/],
    ['blockRead', { address: 4, key: [1, 2, 3, 4, 5, 256] }, /key byte 6/],
    ['blockRead', { address: 4, authMode: 'C' }, /authMode/],
    ['blockWrite', { address: 4 }, /data is missing/],
    ['blockWrite', { address: 4, data: '0'.repeat(33) }, /at most 32 hex digits/],
    ['blockWrite', { address: 4, data: '0x12' }, /at most 32 hex digits/],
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

describe('classic build', () => {
  it('is up to date with the module', () => {
    assert.equal(
      readFileSync(CLASSIC_PATH, 'utf8'),
      classicBuild(readFileSync(MODULE_PATH, 'utf8')),
      'run: node clients/js/build-classic.mjs',
    );
  });

  it('defines the global Vyk with every export of the module', () => {
    const web = { URL, URLSearchParams, FormData, AbortController, TextEncoder, TextDecoder, Event, EventTarget };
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
