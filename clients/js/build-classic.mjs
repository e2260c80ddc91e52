// Writes the builds made from the ES module: vyk-client.classic.js, the client for plain <script>
// tags (global `Vyk`; pages opened from file:// need it, Chromium loads no module script from
// there), vyk-client.cjs for require() in node, and vyk-client.d.cts, the types for the latter.
//   node clients/js/build-classic.mjs          writes the files
//   node clients/js/build-classic.mjs --check  exits 1 when one is out of date
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const MODULE_PATH = join(here, 'vyk-client.js');
export const CLASSIC_PATH = join(here, 'vyk-client.classic.js');
export const CJS_PATH = join(here, 'vyk-client.cjs');
export const TYPES_PATH = join(here, 'vyk-client.d.ts');
export const CJS_TYPES_PATH = join(here, 'vyk-client.d.cts');

// The module may only export declarations (`export function|class|const NAME`) and import
// nothing; anything else would need a real bundler, so it is refused.
export function classicBuild(source) {
  const [body, names] = withoutExports(source);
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

// The same for require(): a CommonJS module of the package's own.
export function commonJsBuild(source) {
  const [body, names] = withoutExports(source);
  return (
    '// Generated from vyk-client.js by build-classic.mjs: do not edit. The same API as the\n' +
    "// module, for require('vyk-client').\n" +
    "'use strict';\n\n" +
    `${body.trimEnd()}\n\n` +
    `module.exports = Object.freeze({\n${names.map((name) => `  ${name},`).join('\n')}\n});\n`
  );
}

// The types are the module's; TypeScript wants them under a name of their own for require().
export function commonJsTypes(types) {
  return `// Generated from vyk-client.d.ts by build-classic.mjs: do not edit.\n${types}`;
}

function withoutExports(source) {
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
  return [body, names];
}

// Each generated file and what it should hold now.
export function builds() {
  const source = readFileSync(MODULE_PATH, 'utf8');
  return [
    [CLASSIC_PATH, classicBuild(source)],
    [CJS_PATH, commonJsBuild(source)],
    [CJS_TYPES_PATH, commonJsTypes(readFileSync(TYPES_PATH, 'utf8'))],
  ];
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  let stale = false;
  for (const [path, wanted] of builds()) {
    if (process.argv.includes('--check')) {
      let current = '';
      try {
        current = readFileSync(path, 'utf8');
      } catch {
        // A missing file is out of date too.
      }
      if (current !== wanted) {
        console.error(`${path} is out of date: run node clients/js/build-classic.mjs`);
        stale = true;
      }
    } else {
      writeFileSync(path, wanted);
      console.log(`wrote ${path}`);
    }
  }
  if (stale) process.exit(1);
}
