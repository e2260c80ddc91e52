// The package as a web developer gets it: `npm pack` of clients/js installed into a fresh
// `npm init` project (CommonJS by default), then required, imported and type-checked there with
// `tsc --noEmit --strict` (TypeScript from tests/browser: `npm ci` there first).
// Run: node --test clients/js/test/package.test.mjs   (or scripts/ci-browser.sh)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { CHROMIUM, CHROMIUM_ARGS } from '../../../tests/browser/chromium.mjs';
import { VERSION } from '../vyk-client.js';

const PACKAGE = dirname(dirname(fileURLToPath(import.meta.url)));
const REPO = dirname(dirname(PACKAGE));
const TSC = join(REPO, 'tests', 'browser', 'node_modules', 'typescript', 'bin', 'tsc');
const BROWSER_TESTS = join(REPO, 'tests', 'browser', 'package.json');

// The import map of the README's "Using the package in a page", as a developer copies it.
function readmeImportMap() {
  const readme = readFileSync(join(PACKAGE, 'README.md'), 'utf8');
  const map = /<script type="importmap">[\s\S]*?<\/script>/.exec(readme);
  assert.ok(map, 'the README shows no import map');
  return map[0];
}

// Serves `root` on 127.0.0.1, as a developer's static server serves the project's folder.
function serveFolder(root) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.json': 'application/json' };
  const server = http.createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    try {
      const body = readFileSync(join(root, path));
      response.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const run = (command, args, cwd) =>
  execFileSync(command, args, { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });

describe('the vyk-client package', () => {
  let folder;
  let project;
  let packed;

  before(() => {
    folder = mkdtempSync(join(tmpdir(), 'vyk-package-'));
    [packed] = JSON.parse(run('npm', ['pack', '--json', '--pack-destination', folder], PACKAGE));
    project = join(folder, 'project');
    mkdirSync(project);
    run('npm', ['init', '-y'], project);
    run('npm', ['install', '--no-audit', '--no-fund', '--offline', join(folder, packed.filename)], project);
  });

  after(() => {
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  it("carries the service's version", () => {
    const project = readFileSync(join(REPO, 'CMakeLists.txt'), 'utf8').match(/project\(vyk-server VERSION ([\d.]+)/);
    assert.equal(packed.version, project[1]);
    assert.equal(VERSION, project[1]);
  });

  it('holds the builds, the types and the README, and no tests', () => {
    assert.deepEqual(packed.files.map((file) => file.path).sort(), [
      'README.md',
      'ndef.d.cts',
      'ndef.d.ts',
      'ndef.js',
      'package.json',
      'vyk-client.cjs',
      'vyk-client.classic.js',
      'vyk-client.d.cts',
      'vyk-client.d.ts',
      'vyk-client.js',
    ]);
  });

  it('the project is CommonJS, as npm init makes it', () => {
    const manifest = JSON.parse(readFileSync(join(project, 'package.json'), 'utf8'));
    assert.notEqual(manifest.type, 'module');
  });

  // Each consumer prints what it got; run by node in the project.
  const consumers = [
    [
      'consumer.cjs',
      `const vyk = require('vyk-client');
       import('vyk-client').then((esm) => console.log(JSON.stringify({
         version: vyk.VERSION, client: vyk.createClient('127.0.0.1:8080').url,
         same: Object.keys(esm).sort().join() === Object.keys(vyk).sort().join(),
         data: vyk.parseReply('ZQ_STATUS=14,ZQ_MSG=AUTH_ERROR,ZQ_COMMAND=X,DATA=00').data })));`,
    ],
    [
      'consumer.mjs',
      `import { VERSION, createClient, parseReply } from 'vyk-client';
       import * as all from 'vyk-client';
       import { createRequire } from 'node:module';
       const vyk = createRequire(import.meta.url)('vyk-client');
       console.log(JSON.stringify({ version: VERSION, client: createClient('127.0.0.1:8080').url,
         same: Object.keys(all).sort().join() === Object.keys(vyk).sort().join(),
         data: parseReply('ZQ_STATUS=14,ZQ_MSG=AUTH_ERROR,ZQ_COMMAND=X,DATA=00').data }));`,
    ],
  ];
  for (const [file, source] of consumers) {
    it(`${file} loads it without copying files`, () => {
      writeFileSync(join(project, file), source);
      assert.deepEqual(JSON.parse(run('node', [file], project)), {
        version: VERSION,
        client: 'http://127.0.0.1:8080/',
        same: true,
        data: null,
      });
    });
  }

  it("loads in Chromium through the README's import map, with no bundler", async () => {
    assert.ok(existsSync(CHROMIUM), `no Chromium at ${CHROMIUM}: apt-get install chromium`);
    const puppeteer = createRequire(BROWSER_TESTS)('puppeteer-core');
    writeFileSync(
      join(project, 'index.html'),
      `<!DOCTYPE html><html><head><link rel="icon" href="data:,">${readmeImportMap()}
       <script type="module">
         import { VERSION, createClient, NDEFError } from 'vyk-client';
         import { NDEFReader, NDEFRecord } from 'vyk-client/ndef';
         const reader = createClient('http://127.0.0.1:8080/').ndef();
         window.loaded = { version: VERSION, same: reader instanceof NDEFReader,
           record: new NDEFRecord({ recordType: 'url', data: 'https://example.com/' }).recordType,
           error: new NDEFError('x', 'NetworkError') instanceof DOMException };
       </script></head><body></body></html>`,
    );
    const server = await serveFolder(project);
    const browser = await puppeteer.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
    try {
      const page = await browser.newPage();
      const failures = [];
      page.on('pageerror', (error) => failures.push(error.message));
      page.on('requestfailed', (request) => failures.push(request.url()));
      page.on('response', (response) => {
        if (response.status() >= 400) failures.push(`${response.status()} ${response.url()}`);
      });
      await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
      await page.waitForFunction(() => window.loaded !== undefined || null, { timeout: 10000 });
      assert.deepEqual(await page.evaluate(() => window.loaded), {
        version: VERSION,
        same: true,
        record: 'url',
        error: true,
      });
      assert.deepEqual(failures, []);
    } finally {
      await browser.close();
      server.close();
    }
  });

  it('the classic build is there for <script> tags', () => {
    const classic = join(project, 'node_modules', 'vyk-client', 'vyk-client.classic.js');
    assert.match(readFileSync(classic, 'utf8'), /global\.Vyk = Object\.freeze/);
  });

  it('type-checks a consumer of the whole API with tsc --strict, ESM and CommonJS', () => {
    assert.ok(existsSync(TSC), `no TypeScript at ${TSC}: run npm ci in tests/browser`);
    for (const file of ['consumer.mts', 'consumer.cts']) {
      copyFileSync(join(PACKAGE, 'test', 'types', file), join(project, file));
    }
    writeFileSync(
      join(project, 'tsconfig.json'),
      JSON.stringify({
        compilerOptions: {
          strict: true,
          noEmit: true,
          module: 'nodenext',
          moduleResolution: 'nodenext',
          target: 'es2022',
          lib: ['es2022', 'dom'],
          types: [],
          skipLibCheck: false,
        },
        files: ['consumer.mts', 'consumer.cts'],
      }),
    );
    try {
      run('node', [TSC, '--noEmit', '--strict', '-p', 'tsconfig.json'], project);
    } catch (error) {
      assert.fail(`tsc found faults:\n${error.stdout}${error.stderr}`);
    }
  });
});
