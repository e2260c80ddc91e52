// The client README's table of error codes against the reader library's status table, the
// client's mapping and the catalogues. Run: node --test clients/js/test/
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';

import * as vyk from '../vyk-client.js';

const repo = new URL('../../../', import.meta.url);

// Every status the library has, by name, from its one list (X(name, code)); READER_UNAVAILABLE
// is the service's own, for a reader it cannot reach.
const STATUSES = new Map(
  [...readFileSync(new URL('tolvane/status.h', repo), 'utf8').matchAll(/X\((\w+), (0x[0-9A-F]+)\)/g)].map(
    ([, name, code]) => [name, Number(code)],
  ),
);
STATUSES.set('READER_UNAVAILABLE', -1);

const cells = (line) => line.split('|').slice(1, -1).map((cell) => cell.trim());
const names = (cell) => [...cell.matchAll(/`([A-Z0-9_]+)`/g)].map(([, name]) => name);
const unquoted = (cell) => cell.replace(/^`|`$/g, '');

const readme = readFileSync(new URL('clients/js/README.md', repo), 'utf8');
const table = readme.split('<!-- codes-table -->')[1].split('<!-- /codes-table -->')[0];
const ROWS = table
  .trim()
  .split('\n')
  .slice(2)
  .map((line) => {
    const [statuses, situation, code, ndefName, message] = cells(line);
    return { statuses: names(statuses), situation, code: unquoted(code), ndefName: unquoted(ndefName), message };
  });

// A client whose every command the reader answers with `status`; BLOCK_READ_PK reads a tag's
// capability container, read-only or not.
function clientAnswering(status, { readOnly = false } = {}) {
  return {
    url: 'http://127.0.0.1:1/',
    call: async (command) => {
      const ok = command === 'BLOCK_READ_PK' && readOnly;
      const name = ok ? 'ZQ_OK' : status;
      const data = ok ? `${'00'.repeat(7)}0F${'00'.repeat(8)}` : '';
      return vyk.parseReply(
        JSON.stringify({ zqStatus: String(STATUSES.get(name) ?? 0), zqMsg: name, zqCommand: command, data }),
        command,
      );
    },
  };
}

async function ndefWriteError(client) {
  return new vyk.NDEFReader(client, { locale: 'en' }).write('x').then(
    () => assert.fail('the write resolved'),
    (error) => error,
  );
}

describe('the README table of error codes', () => {
  it('names every status of the library', () => {
    const named = new Set(ROWS.flatMap((row) => row.statuses));
    const missing = [...STATUSES.keys()].filter((name) => name !== 'ZQ_OK' && !named.has(name));
    assert.deepEqual(missing, []);
    assert.deepEqual([...named].filter((name) => !STATUSES.has(name)), []);
  });

  it("gives each row's code the catalogue's English sentence, and every code a row", () => {
    for (const row of ROWS) assert.equal(row.message, vyk.ERROR_MESSAGES.en[row.code], row.code);
    assert.deepEqual(
      Object.keys(vyk.ERROR_MESSAGES.en).filter((code) => !ROWS.some((row) => row.code === code)),
      [],
    );
  });

  for (const row of ROWS.filter((r) => r.statuses.length > 0)) {
    it(`${row.code}: the statuses give it, as VykStatusError and as NDEFError`, async () => {
      const ndef = /NDEF_|write\(\)/.test(row.situation);
      for (const status of row.statuses) {
        const command = ndef ? 'NDEF_WRITE' : 'BLOCK_READ_PK';
        if (row.code !== 'tag-read-only') {
          const reply = await clientAnswering(status).call(command);
          assert.throws(() => vyk.expectOk(reply), { name: 'VykStatusError', code: row.code }, status);
          assert.equal(vyk.statusCode(status, command), row.code, status);
        }
        // NO_CARD is waited for; UNSUPPORTED_CARD_TYPE of other commands never reaches the reader.
        if (status === 'NO_CARD' || row.code === 'unsupported-card') continue;
        const error = await ndefWriteError(clientAnswering(status, { readOnly: row.code === 'tag-read-only' }));
        assert.ok(error instanceof vyk.NDEFError, status);
        assert.equal(error.code, row.code, status);
        assert.equal(error.name, row.ndefName, status);
        assert.equal(error.statusName, status);
        assert.equal(error.userMessage, row.message, status);
      }
    });
  }

  // Rows of failures without a status: the client error the situation names, as the client and
  // the NDEF reader give it.
  for (const row of ROWS.filter((r) => r.statuses.length === 0 && /\(`Vyk\w+Error`\)/.test(r.situation))) {
    it(`${row.code}: ${row.situation}`, async () => {
      const type = vyk[/\(`(Vyk\w+Error)`\)/.exec(row.situation)[1]];
      const error = new type('m', { reason: /blocked the window/.test(row.situation) ? 'blocked' : 'closed' });
      assert.equal(error.code, row.code);
      assert.equal(error.userMessage, row.message);
      if (row.ndefName === '') return;
      const failing = { url: 'http://127.0.0.1:1/', call: async () => Promise.reject(error) };
      const wrapped = await ndefWriteError(failing);
      assert.deepEqual([wrapped.name, wrapped.code, wrapped.cause], [row.ndefName, row.code, error]);
    });
  }
});

describe('the catalogues', () => {
  const english = Object.keys(vyk.ERROR_MESSAGES.en).sort();

  it('hold a plain sentence for every code in every language', () => {
    assert.ok(Object.keys(vyk.ERROR_MESSAGES).length >= 5);
    for (const [language, catalogue] of Object.entries(vyk.ERROR_MESSAGES)) {
      assert.deepEqual(Object.keys(catalogue).sort(), english, language);
      for (const [code, sentence] of Object.entries(catalogue)) {
        assert.match(sentence, /^\p{Lu}.*\.$/u, `${language} ${code}`);
        assert.doesNotMatch(sentence, /[A-Z]{2,}_[A-Z]|ALLOWED_ORIGINS|vYk/, `${language} ${code}`);
      }
    }
  });

  it("pick the language of the locale, the page's own texts first, and tell errors again", async () => {
    const cases = [
      [undefined, 'en'],
      ['sv-SE', 'sv'],
      [['nl', 'de-CH', 'fr'], 'de'],
      ['FR', 'fr'],
      ['nl', 'en'],
    ];
    for (const [locale, language] of cases) assert.equal(vyk.messageLanguage(locale), language, String(locale));

    const client = vyk.createClient('http://127.0.0.1:1/', {
      locale: 'es',
      messages: { timeout: 'Own words.' },
      fetch: async () => Promise.reject(new TypeError('Failed to fetch')),
    });
    const error = await client.getCardId().catch((e) => e);
    assert.equal(error.code, 'service-unreachable');
    assert.equal(error.userMessage, vyk.ERROR_MESSAGES.es['service-unreachable']);
    assert.equal(vyk.localizeError(error, { locale: 'de' }).userMessage, vyk.ERROR_MESSAGES.de['service-unreachable']);
    assert.equal(vyk.userMessageFor('timeout', { locale: 'es', messages: client.messages }), 'Own words.');
    // A sentence its maker gave stays.
    const own = new vyk.VykTimeoutError('m', { userMessage: 'Mine.' });
    assert.equal(vyk.localizeError(own, { locale: 'sv' }).userMessage, 'Mine.');
    // The NDEF reader speaks its client's language.
    const ndefError = await client.ndef().write('x').catch((e) => e);
    assert.equal(ndefError.userMessage, vyk.ERROR_MESSAGES.es['service-unreachable']);
  });
});
