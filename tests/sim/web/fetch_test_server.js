// The fetch transport test's server and driver: serves the cases below on
// 127.0.0.1 (port 0), then runs the test program (argv[2], under node) with
// the port and a port that refuses connections, and ends with its status.
//
//   /status        201 Created, two fields (one repeated), a short body
//   /echo          the method, the body and the fields that came with it
//   /lines         two body lines split across pieces: the second piece
//                  comes once /release/lines is asked for
//   /big?n=N       N bytes, i % 251 for the byte at i
//   /hold/NAME     a head and a first line, then nothing until the client goes
//   /gone/NAME     answers once the client of /hold/NAME has gone
//   /cut           says 100 bytes, sends 10, closes
//   /gzip          a body of 9 bytes, compressed
//   /nonsense      an answer that is not HTTP
'use strict';
const http = require('http');
const net = require('net');
const zlib = require('zlib');
const {spawn} = require('child_process');

const holds = {};  // name: what releases it, once asked for
const gone = {};   // name: true once its client went
const goneWaiters = {};

function release(name) {
  if (holds[name]) holds[name]();
  else holds[name] = 'early';
}

function onRelease(name, fn) {
  if (holds[name] === 'early') fn();
  else holds[name] = fn;
}

function clientGone(name) {
  gone[name] = true;
  (goneWaiters[name] || []).forEach((fn) => fn());
  delete goneWaiters[name];
}

function whenGone(name, fn) {
  if (gone[name]) fn();
  else (goneWaiters[name] = goneWaiters[name] || []).push(fn);
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  const parts = url.pathname.split('/');
  if (url.pathname === '/status') {
    res.sendDate = false;
    res.writeHead(201, 'Created', [['X-Two', 'b1'], ['Content-Type', 'text/plain'], ['X-One', 'a'],
                                   ['X-Two', 'b2'], ['Content-Length', '6'], ['Connection', 'close']]);
    res.end('hello\n');
  } else if (url.pathname === '/echo') {
    let body = '';
    req.setEncoding('latin1');
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const empty = req.headers['x-empty'];
      const text = req.method + ' ' + body + ' host=' + req.headers.host +
                   ' x-method=' + req.headers['x-method'] +
                   ' x-empty=' + (empty === '' ? '(empty)' : String(empty)) +
                   ' x-latin=' + req.headers['x-latin'];
      const bytes = Buffer.from(text, 'latin1');
      res.writeHead(200, {'Content-Length': bytes.length});
      res.end(bytes);
    });
  } else if (url.pathname === '/lines') {
    res.writeHead(200, {'Content-Type': 'text/plain'});  // chunked
    res.write('alpha\r\nbe');
    onRelease('lines', () => res.end('ta\r\ngamma\r\n'));
  } else if (parts[1] === 'release') {
    release(parts[2]);
    res.writeHead(204);
    res.end();
  } else if (url.pathname === '/big') {
    const n = Number(url.searchParams.get('n'));
    res.writeHead(200, {'Content-Length': n});
    let at = 0;
    const more = () => {
      while (at < n) {
        const len = Math.min(16384, n - at);
        const b = Buffer.alloc(len);
        for (let i = 0; i < len; i++) b[i] = (at + i) % 251;
        at += len;
        if (!res.write(b)) {
          res.once('drain', more);
          return;
        }
      }
      res.end();
    };
    more();
  } else if (parts[1] === 'hold') {
    res.writeHead(200, {'Content-Length': 1000});
    res.write('first\n');
    res.on('close', () => {
      if (!res.writableFinished) clientGone(parts[2]);
    });
  } else if (parts[1] === 'gone') {
    whenGone(parts[2], () => {
      res.writeHead(200, {'Content-Length': 4});
      res.end('gone');
    });
  } else if (url.pathname === '/gzip') {
    const zipped = zlib.gzipSync('unzipped\n');
    res.writeHead(200, {'Content-Encoding': 'gzip', 'Content-Length': zipped.length});
    res.end(zipped);
  } else if (url.pathname === '/nonsense') {
    req.socket.end('NONSENSE\r\n\r\n');
  } else if (url.pathname === '/cut') {
    res.writeHead(200, {'Content-Length': 100});
    res.write('0123456789', () => res.socket.end());
  } else {
    res.writeHead(404, {'Content-Length': 0});
    res.end();
  }
});

server.listen(0, '127.0.0.1', () => {
  const port = server.address().port;
  // A port nothing listens on: bound, then let go.
  const probe = net.createServer();
  probe.listen(0, '127.0.0.1', () => {
    const refused = probe.address().port;
    probe.close(() => {
      console.log('fetch test server on 127.0.0.1:' + port);
      const child = spawn(process.execPath, [process.argv[2], String(port), String(refused)],
                          {stdio: 'inherit'});
      child.on('exit', (code, signal) => {
        server.closeAllConnections();
        server.close();
        process.exit(signal ? 1 : code);
      });
    });
  });
});
