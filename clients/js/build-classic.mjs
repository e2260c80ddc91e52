// Writes vyk-client.classic.js, the client for plain <script> tags (global `Vyk`), from the ES
// module. Pages opened from file:// need it: Chromium loads no module script from there.
//   node clients/js/build-classic.mjs          writes the file
//   node clients/js/build-classic.mjs --check  exits 1 when the file is out of date
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const MODULE_PATH = join(here, 'vyk-client.js');
export const CLASSIC_PATH = join(here, 'vyk-client.classic.js');
export const NDEF_PATH = join(here, 'ndef.js');

// A module may only export declarations (`export function|class|const NAME`) and import nothing
// but ndef.js; anything else would need a real bundler, so it is refused.
function withoutExports(source, file) {
  const names = [];
  const body = source
    .replace(/^import\s*\{[^}]*\}\s*from\s*'\.\/ndef\.js';?[ \t]*\n/gm, '')
    .replace(/^export (async function|function|class|const|let) ([A-Za-z_$][\w$]*)/gm, (match, kind, name) => {
      names.push(name);
      return `${kind} ${name}`;
    });
  const leftover = /^\s*(export|import)\b/m.exec(body);
  if (leftover !== null) {
    throw new Error(`${file}: cannot convert "${body.slice(leftover.index).split('\n')[0]}"`);
  }
  return { body: body.trimEnd(), names };
}

// ndef.js goes first, in a scope of its own (its private names cannot clash with the client's),
// so that the client may use what it exports.
export function classicBuild(source, ndefSource = readFileSync(NDEF_PATH, 'utf8')) {
  const client = withoutExports(source, 'vyk-client.js');
  const ndef = withoutExports(ndefSource, 'ndef.js');
  const list = (names, indent) => names.map((name) => `${indent}${name},`).join('\n');
  // Not indented: that would change any template literal spanning lines.
  return (
    '// Generated from vyk-client.js and ndef.js by build-classic.mjs: do not edit. The same API\n' +
    '// as the modules, as the global `Vyk`, for <script src="vyk-client.classic.js"></script>.\n' +
    '(function (global) {\n' +
    "  'use strict';\n\n" +
    `const {\n${list(ndef.names, '  ')}\n} = (function () {\n${ndef.body}\n\n` +
    `return {\n${list(ndef.names, '  ')}\n};\n})();\n\n` +
    `${client.body}\n\n` +
    `  global.Vyk = Object.freeze({\n${list([...client.names, ...ndef.names], '    ')}\n  });\n` +
    '})(globalThis);\n'
  );
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const wanted = classicBuild(readFileSync(MODULE_PATH, 'utf8'));
  if (process.argv.includes('--check')) {
    let current = '';
    try {
      current = readFileSync(CLASSIC_PATH, 'utf8');
    } catch {
      // A missing file is out of date too.
    }
    if (current !== wanted) {
      console.error('vyk-client.classic.js is out of date: run node clients/js/build-classic.mjs');
      process.exit(1);
    }
  } else {
    writeFileSync(CLASSIC_PATH, wanted);
    console.log(`wrote ${CLASSIC_PATH}`);
  }
}
