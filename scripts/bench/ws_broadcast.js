// Broadcast peer for remoting/websocket/bench/websocket_events_bench.cpp: a `ws` server on
// 127.0.0.1 (any free port, printed as "port <n>" on stdout) that accepts the "wamp"
// subprotocol. A connection to "/control" drives it: the text "go" sends the frame K times to
// every other client (the usual `ws` broadcast loop over server.clients), then answers "sent";
// "exit" ends the process. The process also ends on its own after a safety time-out.
//
//   node ws_broadcast.js <K> <frame text>     (needs `ws` on NODE_PATH)
'use strict';

const { WebSocketServer, WebSocket } = require('ws');

const count = Number.parseInt(process.argv[2], 10);
const frame = Buffer.from(process.argv[3] || '', 'utf8');
if (!(count > 0) || frame.length === 0) {
  console.error('usage: node ws_broadcast.js <count> <frame text>');
  process.exit(2);
}

const safety = setTimeout(() => process.exit(3), 300_000);
safety.unref();

const server = new WebSocketServer({
  host: '127.0.0.1',
  port: 0,
  perMessageDeflate: false,
  handleProtocols: (protocols) => (protocols.has('wamp') ? 'wamp' : false),
});
const subscribers = new Set();

server.on('connection', (socket, request) => {
  if (request.url !== '/control') {
    subscribers.add(socket);
    socket.on('close', () => subscribers.delete(socket));
    return;
  }
  socket.on('message', (data) => {
    const command = data.toString();
    if (command === 'go') {
      for (let i = 0; i < count; ++i) {
        for (const client of subscribers) {
          if (client.readyState === WebSocket.OPEN) {
            client.send(frame, { binary: false });
          }
        }
      }
      socket.send('sent');
    } else if (command === 'exit') {
      server.close();
      for (const client of server.clients) {
        client.terminate();
      }
      process.exit(0);
    }
  });
});

server.on('listening', () => {
  process.stdout.write(`port ${server.address().port}\n`);
});
