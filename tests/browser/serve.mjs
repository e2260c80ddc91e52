// A tiny static file server for the reader console: serves examples/web/ and clients/js/ of this
// repository (nothing else) on 127.0.0.1, so the page and its client load over HTTP.
//   node tests/browser/serve.mjs [port]     then open http://127.0.0.1:PORT/examples/web/
// With VYK_CLIENT_BUILD=minified the client's modules are served as a production build makes
// them: bundled and minified by esbuild without keepNames, so class and function names are gone.
import { execFileSync } from 'node:child_process';
import { createReadStream, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { stat } from 'node:fs/promises';
import http from 'node:http';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

const SERVED = ['/examples/web/', '/clients/js/'];
const MINIFIED = process.env.VYK_CLIENT_BUILD === 'minified';
const MODULES = ['/clients/js/vyk-client.js', '/clients/js/ndef.js'];
const minifiedModules = new Map();

// The module at `path` (one of MODULES) as one minified file, made once per process.
async function minifiedModule(root, path) {
  if (!minifiedModules.has(path)) {
    const { build } = await import('esbuild');
    const result = await build({
      entryPoints: [join(root, path)],
      bundle: true,
      minify: true,
      format: 'esm',
      write: false,
      logLevel: 'silent',
    });
    const text = result.outputFiles[0].text;
    // Else this run would prove nothing: the names a minifier takes away must be gone.
    if (/\bclass (VykError|NDEFError)\b/.test(text)) throw new Error(`${path}: class names survived minification`);
    minifiedModules.set(path, Buffer.from(text));
  }
  return minifiedModules.get(path);
}
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.md': 'text/plain; charset=utf-8',
};

function answer(response, status, text, headers = {}) {
  response.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', ...headers });
  response.end(text);
}

async function handle(root, request, response) {
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    return answer(response, 405, 'GET only\n', { Allow: 'GET, HEAD' });
  }
  let path;
  try {
    path = decodeURIComponent(new URL(request.url, 'http://host').pathname);
  } catch {
    return answer(response, 400, 'bad path\n');
  }
  if (path === '/') return answer(response, 302, '', { Location: '/examples/web/' });
  if (path.endsWith('/')) path += 'index.html';
  if (MINIFIED && MODULES.includes(path)) {
    const body = await minifiedModule(root, path);
    response.writeHead(200, {
      'Content-Type': TYPES['.js'],
      'Content-Length': body.length,
      'Cache-Control': 'no-store',
    });
    return response.end(request.method === 'HEAD' ? undefined : body);
  }
  const file = normalize(join(root, path));
  // join() keeps the prefixes' closing slash, so /examples/webx is not inside.
  const inside = SERVED.some((prefix) => file.startsWith(join(root, prefix)));
  if (!inside || path.includes('\0')) return answer(response, 404, 'not served\n');
  let info;
  try {
    info = await stat(file);
  } catch {
    return answer(response, 404, 'not found\n');
  }
  if (info.isDirectory()) return answer(response, 302, '', { Location: `${path}/` });
  response.writeHead(200, {
    'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
    'Content-Length': info.size,
    'Cache-Control': 'no-store',
  });
  if (request.method === 'HEAD') return response.end();
  createReadStream(file).pipe(response);
}

// A key and a self-signed certificate for 127.0.0.1, made with openssl in a temporary folder for
// this run only: the `tls` of startStaticServer.
export function selfSignedCertificate() {
  const folder = mkdtempSync(join(tmpdir(), 'vyk-tls-'));
  try {
    const key = join(folder, 'key.pem');
    const cert = join(folder, 'cert.pem');
    execFileSync('openssl', [
      'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
      '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key, '-out', cert,
    ], { stdio: 'ignore' });
    return { key: readFileSync(key), cert: readFileSync(cert) };
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// Resolves to { url, close() } once listening; port 0 picks a free one. With `tls` ({ key, cert }
// in PEM) it serves HTTPS, as a page on the internet is served.
export function startStaticServer({ root = REPO_ROOT, port = 0, host = '127.0.0.1', tls } = {}) {
  const serve = (request, response) => {
    handle(root, request, response).catch((error) => answer(response, 500, `${error.message}\n`));
  };
  const server = tls ? https.createServer(tls, serve) : http.createServer(serve);
  return new Promise((resolvePromise, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      const { port: bound } = server.address();
      resolvePromise({
        url: `${tls ? 'https' : 'http'}://${host}:${bound}`,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const port = Number(process.argv[2] ?? 8000);
  const { url } = await startStaticServer({ port });
  console.log(`Reader console: ${url}/examples/web/   (Ctrl-C stops)`);
}
