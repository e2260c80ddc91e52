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

// The module may only export declarations (`export function|class|const NAME`) and import
// nothing; anything else would need a real bundler, so it is refused.
export function classicBuild(source) {
  const names = [];
  const body = source.replace(
    /^export (async function|function|class|const|let) ([A-Za-z_$][\w$]*)/gm,
    (match, kind, name) => {
      names.push(name);
      return `${kind} ${name}`;
    },
  );
  const leftover = /^\s*(export|import)\b/m.exec(body);
  if (leftover !== null) {
    throw new Error(`vyk-client.js: cannot convert "${body.slice(leftover.index).split('\n')[0]}"`);
  }
  // Not indented: that would change any template literal spanning lines.
  return (
    '// Generated from vyk-client.js by build-classic.mjs: do not edit. The same API as the\n' +
    '// module, as the global `Vyk`, for <script src="vyk-client.classic.js"></script>.\n' +
    '(function (global) {\n' +
    "  'use strict';\n\n" +
    `${body.trimEnd()}\n\n` +
    `  global.Vyk = Object.freeze({\n${names.map((name) => `    ${name},`).join('\n')}\n  });\n` +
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
