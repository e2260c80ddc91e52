// Writes the NDEF messages of tests/unit/ndef_oracle_test.cpp as an NDEF library that nobody here
// wrote encodes them (the npm package `ndef`), one "name hex" line each.
// Usage: npm install --no-save ndef@0.2.0 && node tests/oracle/ndef_vectors.js
'use strict';
const ndef = require('ndef');

const long = 'x'.repeat(300);
const messages = {
  url: [ndef.uriRecord('https://example.com/ndef')],
  text: [ndef.textRecord('hello, world', 'en')],
  long_text: [ndef.textRecord(long, 'en')],
  mime: [ndef.mimeMediaRecord('text/plain', ndef.util.stringToBytes('plain text'))],
  url_and_text: [ndef.uriRecord('https://example.org/'), ndef.textRecord('two records', 'en')],
  smart_poster: [ndef.smartPoster([ndef.uriRecord('https://example.net/'),
                                   ndef.textRecord('a poster', 'en')])],
  empty: [ndef.emptyRecord()],
  external: [ndef.record(ndef.TNF_EXTERNAL_TYPE, 'example.com:thing', [], [1, 2, 3])],
};
for (const [name, records] of Object.entries(messages)) {
  const bytes = ndef.encodeMessage(records);
  console.log(name + ' ' + Buffer.from(bytes).toString('hex').toUpperCase());
}
