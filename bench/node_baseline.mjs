// Node.js's own http server in vyk-server's place, for bench/run.sh: reads each request to its
// end, then answers with the status, header fields and body of a reply captured from vyk-server,
// through writeHead and end as a Node program serving pages would. Node writes its status line as
// HTTP/1.1 and adds "Connection: close" to an HTTP/1.0 exchange; every other byte is the
// captured reply's.
//
// Usage: node bench/node_baseline.mjs PORT REPLY_FILE
// Prints "SERVER START" once listening on 127.0.0.1; SIGINT ends it.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';

const [port, replyFile] = process.argv.slice(2);
if (!port || !replyFile) {
  console.error('usage: node node_baseline.mjs PORT REPLY_FILE');
  process.exit(2);
}

const reply = readFileSync(replyFile);
const headerEnd = reply.indexOf('\r\n\r\n');
if (headerEnd < 0) throw new Error(`${replyFile}: no end of header`);
const [statusLine, ...fieldLines] = reply.subarray(0, headerEnd).toString('latin1').split('\r\n');
const status = /^HTTP\/1\.[01] (\d{3}) (.*)$/.exec(statusLine);
if (!status) throw new Error(`${replyFile}: bad status line ${statusLine}`);
// Name, value, name, value: Node keeps their order and the names' case as given.
const fields = fieldLines.flatMap((line) => {
  const colon = line.indexOf(':');
  return [line.slice(0, colon), line.slice(colon + 1).trim()];
});
const body = reply.subarray(headerEnd + 4);

const server = createServer((request, response) => {
  request.resume();
  request.on('end', () => {
    response.writeHead(Number(status[1]), status[2], fields);
    response.end(body);
  });
});
server.listen(Number(port), '127.0.0.1', () => console.log('SERVER START'));
process.on('SIGINT', () => process.exit(0));
