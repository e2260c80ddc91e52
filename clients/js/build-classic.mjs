// Writes the builds made from the ES modules vyk-client.js and ndef.js: vyk-client.classic.js,
// the client for plain <script> tags (global `Vyk`; pages opened from file:// need it, Chromium
// loads no module script from there), checked in so that a page can take it straight from the
// repository; and, for the package only (npm pack runs this as its prepack script, git ignores
// them), vyk-client.cjs for require() in node with the .d.cts types for it.
//   node clients/js/build-classic.mjs          writes the files
//   node clients/js/build-classic.mjs --check  exits 1 when the checked-in one is out of date
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const MODULE_PATH = join(here, 'vyk-client.js');
export const NDEF_PATH = join(here, 'ndef.js');
export const CLASSIC_PATH = join(here, 'vyk-client.classic.js');
export const CJS_PATH = join(here, 'vyk-client.cjs');
export const TYPES_PATH = join(here, 'vyk-client.d.ts');
export const NDEF_TYPES_PATH = join(here, 'ndef.d.ts');
export const CJS_TYPES_PATH = join(here, 'vyk-client.d.cts');
export const NDEF_CJS_TYPES_PATH = join(here, 'ndef.d.cts');

// A module may only export declarations (`export function|class|const NAME`) and import or
// re-export nothing but ndef.js; anything else would need a real bundler, so it is refused.
function withoutExports(source, file) {
  const names = [];
  const body = source
    .replace(/^import\s*\{[^}]*\}\s*from\s*'\.\/ndef\.js';?[ \t]*\n/gm, '')
    .replace(/^export \* from '\.\/ndef\.js';?[ \t]*\n/gm, '')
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
// so that the client may use what it exports. Not indented: that would change any template
// literal spanning lines.
function bothModules(source, ndefSource) {
  const client = withoutExports(source, 'vyk-client.js');
  const ndef = withoutExports(ndefSource, 'ndef.js');
  const list = (names, indent) => names.map((name) => `${indent}${name},`).join('\n');
  const body =
    `const {\n${list(ndef.names, '  ')}\n} = (function () {\n${ndef.body}\n\n` +
    `return {\n${list(ndef.names, '  ')}\n};\n})();\n\n` +
    `${client.body}\n\n`;
  return { body, names: [...client.names, ...ndef.names], list };
}

export function classicBuild(source, ndefSource = readFileSync(NDEF_PATH, 'utf8')) {
  const { body, names, list } = bothModules(source, ndefSource);
  return (
    '// Generated from vyk-client.js and ndef.js by build-classic.mjs: do not edit. The same API\n' +
    '// as the modules, as the global `Vyk`, for <script src="vyk-client.classic.js"></script>.\n' +
    '(function (global) {\n' +
    "  'use strict';\n\n" +
    body +
    `  global.Vyk = Object.freeze({\n${list(names, '    ')}\n  });\n` +
    '})(globalThis);\n'
  );
}

// The same for require(): a CommonJS module of the package's own.
export function commonJsBuild(source, ndefSource = readFileSync(NDEF_PATH, 'utf8')) {
  const { body, names, list } = bothModules(source, ndefSource);
  return (
    '// Generated from vyk-client.js and ndef.js by build-classic.mjs: do not edit. The same API\n' +
    "// as the modules, for require('vyk-client').\n" +
    "'use strict';\n\n" +
    body +
    `module.exports = Object.freeze({\n${list(names, '  ')}\n});\n`
  );
}

// The types are the modules'; TypeScript wants them under names of their own for require().
export function commonJsTypes(types, from) {
  const body = types.replace(/from '\.\/ndef\.js'/g, "from './ndef.cjs'");
  return `// Generated from ${from} by build-classic.mjs: do not edit.\n${body}`;
}

// The checked-in build and what it should hold now.
export function checkedInBuilds() {
  return [[CLASSIC_PATH, classicBuild(readFileSync(MODULE_PATH, 'utf8'))]];
}

// Each generated file and what it should hold now.
export function builds() {
  const source = readFileSync(MODULE_PATH, 'utf8');
  const ndefSource = readFileSync(NDEF_PATH, 'utf8');
  return [
    [CLASSIC_PATH, classicBuild(source, ndefSource)],
    [CJS_PATH, commonJsBuild(source, ndefSource)],
    [CJS_TYPES_PATH, commonJsTypes(readFileSync(TYPES_PATH, 'utf8'), 'vyk-client.d.ts')],
    [NDEF_CJS_TYPES_PATH, commonJsTypes(readFileSync(NDEF_TYPES_PATH, 'utf8'), 'ndef.d.ts')],
  ];
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  let stale = false;
  const check = process.argv.includes('--check');
  for (const [path, wanted] of check ? checkedInBuilds() : builds()) {
    if (check) {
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
      console.error(`wrote ${path}`); // stderr: npm pack --json owns stdout
    }
  }
  if (stale) process.exit(1);
}
