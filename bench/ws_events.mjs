// WebSocket clients of GET /events for bench/events.py, as pages hold them: Node's built-in
// WebSocket, which answers the service's pings itself.
//
// Usage: node [--experimental-websocket] bench/ws_events.mjs PORT COUNT  (the flag on Node 20)
// Opens COUNT streams on ws://127.0.0.1:PORT/events and prints "READY" once each has had its
// first event; then one line per event of the first stream: the arrival time on the monotonic
// clock in nanoseconds (the clock of Python's time.monotonic and of the simulator's call log)
// and the event's name. Closes the streams and ends when standard input ends; a stream the
// service closes ends it with status 1.
const [port, count] = process.argv.slice(2).map(Number);
if (!port || !count) {
  console.error('usage: node [--experimental-websocket] ws_events.mjs PORT COUNT');
  process.exit(2);
}
if (typeof WebSocket !== 'function') {
  console.error('no WebSocket in this Node.js: run it with --experimental-websocket');
  process.exit(2);
}

let waiting = count;
let closing = false;
const streams = Array.from({ length: count }, (_, index) => {
  const stream = new WebSocket(`ws://127.0.0.1:${port}/events`);
  let first = true;
  stream.onmessage = (message) => {
    const arrival = process.hrtime.bigint();
    if (index === 0) console.log(`${arrival} ${JSON.parse(message.data).event}`);
    if (first) {
      first = false;
      if (--waiting === 0) console.log('READY');
    }
  };
  stream.onclose = (event) => {
    if (closing) return;
    console.error(`stream ${index} closed by the service: ${event.code} ${event.reason}`);
    process.exit(1);
  };
  return stream;
});

process.stdin.resume();
process.stdin.on('end', () => {
  closing = true;
  let open = streams.length;
  for (const stream of streams) {
    stream.onclose = () => {
      if (--open === 0) process.exit(0);
    };
    stream.close();
  }
  setTimeout(() => process.exit(0), 2000).unref();
});
