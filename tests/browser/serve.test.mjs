// The page's server (tools/web-serve.mjs) over real HTTP on a free port:
// the page's folder at /, the site under /site/, their content types, and
// nothing from outside the two folders, however the path is spelt; a
// download broken off closes its file.
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {mkdirSync, mkdtempSync, readdirSync, readlinkSync, rmSync, symlinkSync, writeFileSync} from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {fileURLToPath} from 'node:url';

import {startServer} from '../../tools/web-serve.mjs';

const serveScript = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../tools/web-serve.mjs');

let top, served;

before(async () => {
  top = mkdtempSync(path.join(os.tmpdir(), 'web-serve-'));
  const page = path.join(top, 'page'), site = path.join(top, 'site');
  mkdirSync(page);
  mkdirSync(site);
  mkdirSync(path.join(site, 'sub'));
  writeFileSync(path.join(page, 'index.html'), '<p>page</p>');
  writeFileSync(path.join(page, 'handset-page.wasm'), Buffer.from([0, 0x61, 0x73, 0x6d]));
  writeFileSync(path.join(page, 'quillet.so'), Buffer.from([0, 0x61, 0x73, 0x6d]));
  writeFileSync(path.join(page, 'page.js'), '1;');
  writeFileSync(path.join(page, 'apps.json'), '[]');
  writeFileSync(path.join(page, 'a b.txt'), 'spaced');
  writeFileSync(path.join(site, 'index.html'), '<p>site</p>');
  writeFileSync(path.join(site, 'sub', 'index.html'), '<p>sub</p>');
  writeFileSync(path.join(top, 'secret.txt'), 'the secret within');
  symlinkSync(path.join(top, 'secret.txt'), path.join(page, 'out.txt'));
  // A folder whose index.html is a link leading out of the page's folder.
  mkdirSync(path.join(page, 'sub'));
  symlinkSync('../../secret.txt', path.join(page, 'sub', 'index.html'));
  // A folder whose index.html links to a file inside: served.
  mkdirSync(path.join(page, 'alias'));
  symlinkSync('../index.html', path.join(page, 'alias', 'index.html'));
  writeFileSync(path.join(page, 'big.bin'), Buffer.alloc(20 << 20));
  served = await startServer({page, site, port: 0});
});

after(() => {
  served?.server.close();
  if (top) rmSync(top, {recursive: true, force: true});
});

// A request as sent, the path not normalized by a URL parser on the way.
function get(rawPath, method = 'GET') {
  return new Promise((resolve, reject) => {
    const req = http.request({host: '127.0.0.1', port: served.port, path: rawPath, method}, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({status: res.statusCode, headers: res.headers,
                                   body: Buffer.concat(chunks).toString()}));
    });
    req.on('error', reject);
    req.end();
  });
}

test('files of both folders with their content types', async () => {
  const cases = [
    ['/', 200, 'text/html; charset=utf-8', '<p>page</p>'],
    ['/index.html?app=quillet', 200, 'text/html; charset=utf-8', '<p>page</p>'],
    ['/handset-page.wasm', 200, 'application/wasm', null],
    ['/quillet.so', 200, 'application/wasm', null],
    ['/page.js', 200, 'text/javascript; charset=utf-8', '1;'],
    ['/apps.json', 200, 'application/json; charset=utf-8', '[]'],
    ['/a%20b.txt', 200, 'text/plain; charset=utf-8', 'spaced'],
    ['/site/', 200, 'text/html; charset=utf-8', '<p>site</p>'],
    ['/site/sub/', 200, 'text/html; charset=utf-8', '<p>sub</p>'],
    ['/alias/', 200, 'text/html; charset=utf-8', '<p>page</p>'],
  ];
  for (const [p, status, type, body] of cases) {
    const r = await get(p);
    assert.equal(r.status, status, p);
    assert.equal(r.headers['content-type'], type, p);
    if (body !== null) assert.equal(r.body, body, p);
  }
});

test('a folder goes to its name with a slash; only GET and HEAD', async () => {
  for (const [p, location] of [['/site', '/site/'], ['/site/sub', '/site/sub/'], ['/alias', '/alias/'],
                               ['/alias?app=x', '/alias/?app=x'], ['//alias', '/alias/']]) {
    const r = await get(p);
    assert.equal(r.status, 301, p);
    assert.equal(r.headers.location, location, p);
  }
  const head = await get('/page.js', 'HEAD');
  assert.equal(head.status, 200);
  assert.equal(head.headers['content-length'], '2');
  assert.equal(head.body, '');
  const post = await get('/page.js', 'POST');
  assert.equal(post.status, 405);
  assert.equal(post.headers.allow, 'GET, HEAD');
});

test('nothing outside the two folders, however the path is spelt', async () => {
  for (const p of ['/../secret.txt', '/site/../../secret.txt', '/%2e%2e/secret.txt',
                   '/site/%2e%2e/%2e%2e/secret.txt', '/..%2fsecret.txt', '/site/..%2F..%2Fsecret.txt',
                   '/..%5csecret.txt', '/out.txt', '/%00', '/%E0%A4%A', '/nosuch', '/site/nosuch',
                   '/site/../index.html', '/sub/', '/sub', '/sub/index.html']) {
    const r = await get(p);
    assert.equal(r.status, 404, p);
    assert.ok(!r.body.includes('the secret within'), p);
  }
});

// The descriptors of this process (the server's) open on file.
function openOn(file) {
  const dir = '/proc/self/fd';
  let n = 0;
  for (const fd of readdirSync(dir)) {
    try {
      if (readlinkSync(path.join(dir, fd)) === file) ++n;
    } catch {
      // Closed since the listing.
    }
  }
  return n;
}

// Polls cond until it holds, for at most bound ms.
async function until(cond, bound, what) {
  const end = Date.now() + bound;
  while (!cond()) {
    if (Date.now() > end) assert.fail('still not so after ' + bound + ' ms: ' + what());
    await new Promise((r) => setTimeout(r, 20));
  }
}

test('clients that go after the headers of a large file leave no file open', async () => {
  const big = path.join(top, 'page', 'big.bin');
  const kClients = 40;
  await Promise.all(Array.from({length: kClients}, () => new Promise((resolve, reject) => {
    const req = http.get({host: '127.0.0.1', port: served.port, path: '/big.bin'}, (res) => {
      assert.equal(res.statusCode, 200);
      assert.equal(res.headers['content-length'], String(20 << 20));
      res.destroy();
      resolve();
    });
    req.on('error', reject);
  })));
  await until(() => openOn(big) === 0, 30000, () => `${openOn(big)} descriptors on ${big}`);
  // And the server still serves.
  assert.equal((await get('/page.js')).body, '1;');
});

test('the command prints the port it took, and refuses bad arguments', async () => {
  const page = path.join(top, 'page');
  const child = spawn(process.execPath, [serveScript, '--port', '0', page, path.join(top, 'site')]);
  let output = '';
  try {
    // The port, once the last line is out.
    const port = await new Promise((resolve, reject) => {
      child.stdout.on('data', (d) => {
        output += d;
        const m = output.match(/^web-serve: port (\d+)$/m);
        if (m && /^web-serve: Ctrl\+C stops it$/m.test(output)) resolve(+m[1]);
      });
      child.on('close', (code) => reject(new Error('exited with ' + code + ': ' + output)));
    });
    const r = await new Promise((resolve, reject) => {
      http.get({host: '127.0.0.1', port, path: '/site/'}, (res) => {
        let body = '';
        res.on('data', (c) => (body += c));
        res.on('end', () => resolve(body));
      }).on('error', reject);
    });
    assert.equal(r, '<p>site</p>');
    // Every page address printed carries the route to the site.
    const pages = [...output.matchAll(/http:\/\/127\.0\.0\.1:\d+\/\S*/g)].map((m) => m[0]);
    assert.deepEqual(pages, [`http://127.0.0.1:${port}/?connect-to=www.example.com:80:/site`,
                             `http://127.0.0.1:${port}/?app=pellmoor&connect-to=www.example.com:80:/site`]);
  } finally {
    child.kill();
  }
  for (const [args, why] of [
           [['--port', 'x', page], "--port: 'x' is not a port number"],
           [['--port', '70000', page], "--port: '70000' is not a port number"],
           [[path.join(top, 'nosuch')], `'${path.join(top, 'nosuch')}' is not a folder`],
           [['--bogus', page], "unknown option '--bogus'"],
           [[], 'usage: tools/web-serve.mjs'],
  ]) {
    const result = await new Promise((resolve) => {
      const c = spawn(process.execPath, [serveScript, ...args]);
      let err = '';
      c.stderr.on('data', (d) => (err += d));
      c.on('close', (code) => resolve({code, err}));
    });
    assert.equal(result.code, 2, args.join(' '));
    assert.ok(result.err.includes(why), `${args.join(' ')}: ${result.err}`);
  }
});
