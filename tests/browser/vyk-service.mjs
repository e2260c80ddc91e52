// Starts the real vyk-server on the reader simulator in a temp folder of its own: its
// constants.xml, the simulator under lib/, a scenario and a field file to swap cards with.
// VYK_SERVER and VYK_SIM name the binary and the simulator (default: build/ of this repository).
import { execFileSync, spawn } from 'node:child_process';
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  renameSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';

import { REPO_ROOT } from './serve.mjs';

export const SERVER_BINARY = process.env.VYK_SERVER || join(REPO_ROOT, 'build', 'vyk-server');
// Where the service looks for the reader library on this platform, as the service itself says.
const LIBRARY_PATH = existsSync(SERVER_BINARY)
  ? execFileSync(SERVER_BINARY, ['--library-path'], { encoding: 'utf8' }).trim()
  : '';
export const SIMULATOR =
  process.env.VYK_SIM || join(REPO_ROOT, 'build', 'sim', basename(LIBRARY_PATH));
const START_TIMEOUT_MS = 10000;

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function constantsXml(port, responseType, blockAddress, entries = {}) {
  const more = Object.entries(entries)
    .map(([key, value]) => `  <entry key="${key}">${value}</entry>\n`)
    .join('');
  return `<?xml version="1.0" encoding="UTF-8"?>
<constants>
  <entry key="SERVER_PORT">${port}</entry>
  <entry key="RESPONSE_TYPE">${responseType}</entry>
  <entry key="BLOCK_ADDRESS">${blockAddress}</entry>
${more}</constants>
`;
}

class VykService {
  constructor(folder, port, child) {
    this.folder = folder;
    this.port = port;
    this.url = `http://127.0.0.1:${port}/`;
    this.child = child;
    this.stdout = '';
    this.stderr = '';
    this.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    child.stdout.setEncoding('utf8').on('data', (text) => (this.stdout += text));
    child.stderr.setEncoding('utf8').on('data', (text) => (this.stderr += text));
  }

  // What the service printed, standard output then standard error: the log a test leaves behind.
  get log() {
    return `${this.stdout}\n--- stderr ---\n${this.stderr}`;
  }

  // Puts the scenario's card NAME in the field ('none': no card), as scripts/sim-card.sh does:
  // a new file renamed into place, so the simulator never reads half a name.
  putCard(name) {
    const field = join(this.folder, 'sim-field');
    writeFileSync(`${field}.tmp`, `${name}\n`);
    renameSync(`${field}.tmp`, field);
  }

  // The reader library's calls so far, one line each, as the simulator logs them.
  libraryCalls() {
    const log = join(this.folder, 'sim.log');
    return existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter((line) => line !== '') : [];
  }

  // Access-log lines of the given method, e.g. `"OPTIONS / HTTP/1.1" 204`.
  accessLines(method) {
    return this.stderr.split('\n').filter((line) => line.includes(`"${method} `));
  }

  // Standard error once it matches PATTERN, or as it stands after LIMIT ms: the service holds its
  // standard error lines back for up to a tenth of a second.
  async stderrMatching(pattern, limit = 3000) {
    const giveUp = Date.now() + limit;
    while (!pattern.test(this.stderr) && Date.now() < giveUp) {
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    return this.stderr;
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGINT');
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
      await this.exited;
      clearTimeout(timer);
    }
    rmSync(this.folder, { recursive: true, force: true });
  }
}

// Resolves to a running service once it prints SERVER START (it listens by then).
// `entries`: more constants.xml entries, key to value (LISTEN_ADDRESS, ALLOWED_ORIGINS...).
// `port`: the port to listen on (a restart at the same address); default a free one.
// `origins`: the origins file's text in ask mode (the decisions a restart keeps).
export async function startService({
  scenario,
  responseType = 'JSON',
  blockAddress = 4,
  entries = {},
  port: wantedPort,
  origins,
} = {}) {
  for (const [what, path] of [['vyk-server', SERVER_BINARY], ['the simulator', SIMULATOR]]) {
    if (!existsSync(path)) throw new Error(`${what} is not built: no ${path} (run ./test.sh)`);
  }
  for (let attempt = 1; ; ++attempt) {
    const folder = mkdtempSync(join(tmpdir(), 'vyk-browser-'));
    mkdirSync(join(folder, dirname(LIBRARY_PATH)), { recursive: true });
    copyFileSync(SIMULATOR, join(folder, LIBRARY_PATH));
    writeFileSync(join(folder, 'scenario.txt'), scenario);
    if (origins !== undefined) writeFileSync(join(folder, 'origins.txt'), origins);
    const port = wantedPort ?? (await freePort());
    writeFileSync(join(folder, 'constants.xml'), constantsXml(port, responseType, blockAddress, entries));

    const child = spawn(SERVER_BINARY, [], {
      cwd: folder,
      stdio: ['ignore', 'pipe', 'pipe'],
      env: {
        ...process.env,
        VYK_SIM_SCENARIO: join(folder, 'scenario.txt'),
        VYK_SIM_FIELD: join(folder, 'sim-field'),
        VYK_SIM_LOG: join(folder, 'sim.log'),
      },
    });
    const service = new VykService(folder, port, child);
    const started = await new Promise((resolve) => {
      const timer = setTimeout(() => resolve(false), START_TIMEOUT_MS);
      const check = () => {
        if (service.stdout.includes('SERVER START')) {
          clearTimeout(timer);
          resolve(true);
        }
      };
      child.stdout.on('data', check);
      service.exited.then(() => {
        clearTimeout(timer);
        resolve(false);
      });
      check();
    });
    if (started) return service;
    await service.stop();
    // Another program may have taken the free port between the probe and the start.
    if (attempt < 3 && /in use/i.test(service.stderr)) continue;
    throw new Error(`vyk-server did not start:\n${service.stderr}${service.stdout}`);
  }
}
