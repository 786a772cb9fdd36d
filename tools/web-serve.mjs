#!/usr/bin/env node
// tools/web-serve.mjs [--port N] PAGE_DIR [SITE_DIR]: serves the web form's
// page folder at / and a site (the demo's, demo/site) under /site/, from one
// server on 127.0.0.1, and prints the page's address. --port 0 (or none
// given: 8080) picks a free port; the address printed says which.
//
// Only node's own modules: the page tests start it the same way, in process
// (startServer). Files are read only from inside the two folders: a path
// that would leave them (.., an encoded slash, a link pointing out) is not found.
import {createReadStream, promises as fs} from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {pipeline} from 'node:stream';
import {fileURLToPath} from 'node:url';

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.wasm': 'application/wasm',
  '.so': 'application/wasm',  // the web form's modules are WebAssembly side modules
  '.app': 'text/plain; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
};

export function contentType(file) {
  return kTypes[path.extname(file).toLowerCase()] || 'application/octet-stream';
}

// The file under root that the URL path rest names, or null when it names
// none there: a bad escape, a NUL, a backslash or an encoded slash, a step
// out of root (.. or a link leading out), or no such file. A folder gives
// its index.html.
export async function resolveInside(root, rest) {
  let decoded;
  try {
    decoded = decodeURIComponent(rest);
  } catch {
    return null;
  }
  if (decoded.includes('\0') || decoded.includes('\\') || /%2f/i.test(rest)) return null;
  const parts = decoded.split('/').filter((p) => p !== '' && p !== '.');
  if (parts.includes('..')) return null;
  let realRoot;
  try {
    realRoot = await fs.realpath(root);
  } catch {
    return null;
  }
  const inside = (f) => f === realRoot || f.startsWith(realRoot + path.sep);
  try {
    let file = await fs.realpath(path.join(realRoot, ...parts));
    if (!inside(file)) return null;
    let st = await fs.stat(file);
    const folder = st.isDirectory();
    if (folder) {
      // The folder's index.html may itself be a link: it is followed and
      // held to root as well.
      file = await fs.realpath(path.join(file, 'index.html'));
      if (!inside(file)) return null;
      st = await fs.stat(file);
    }
    return st.isFile() ? {file, size: st.size, folder} : null;
  } catch {
    return null;
  }
}

function answer(res, status, text, headers = {}) {
  res.writeHead(status, {'Content-Type': 'text/plain; charset=utf-8', ...headers});
  res.end(text + '\n');
}

// Starts the server; resolves with it, its port and the page's address.
export function startServer({page, site = null, port = 8080, host = '127.0.0.1'}) {
  const server = http.createServer(async (req, res) => {
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      answer(res, 405, 'only GET and HEAD', {Allow: 'GET, HEAD'});
      return;
    }
    const pathname = (req.url || '/').split('?')[0].split('#')[0];
    let root = page, rest = pathname;
    if (site !== null && (pathname === '/site' || pathname.startsWith('/site/'))) {
      if (pathname === '/site') {
        res.writeHead(301, {Location: '/site/'});
        res.end();
        return;
      }
      root = site;
      rest = pathname.slice('/site'.length);
    }
    const found = await resolveInside(root, rest);
    if (found === null) {
      answer(res, 404, 'not found: ' + pathname);
      return;
    }
    // A folder named without its closing slash goes to the name with it, as
    // /site does: its page's relative links are then the folder's.
    if (found.folder && !pathname.endsWith('/')) {
      // One leading slash: '//host' would send the browser to another host.
      const query = (req.url || '').slice(pathname.length);
      res.writeHead(301, {Location: '/' + pathname.replace(/^\/+/, '') + '/' + query});
      res.end();
      return;
    }
    res.writeHead(200, {
      'Content-Type': contentType(found.file),
      'Content-Length': found.size,
      // What is served is a build: the page always takes the newest.
      'Cache-Control': 'no-store',
    });
    if (req.method === 'HEAD') {
      res.end();
      return;
    }
    // pipeline closes the file when the client goes before the end, and
    // drops the connection when the file cannot be read.
    pipeline(createReadStream(found.file), res, () => {});
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      const bound = server.address().port;
      resolve({server, port: bound, url: `http://${host}:${bound}/`});
    });
  });
}

// Pellmoor's fixed host and port, as its build has them by default.
const kPellmoorHost = 'www.example.com:80';

function usage(why) {
  if (why) console.error('web-serve: ' + why);
  console.error('usage: tools/web-serve.mjs [--port N] PAGE_DIR [SITE_DIR]');
  process.exit(2);
}

async function main(argv) {
  let port = 8080;
  const dirs = [];
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--port') {
      const v = argv[++i];
      if (v === undefined || !/^[0-9]+$/.test(v) || +v > 65535)
        usage(`--port: '${v ?? ''}' is not a port number (0 to 65535)`);
      port = +v;
    } else if (argv[i].startsWith('-')) {
      usage(`unknown option '${argv[i]}'`);
    } else {
      dirs.push(argv[i]);
    }
  }
  if (dirs.length < 1 || dirs.length > 2) usage();
  for (const d of dirs) {
    const st = await fs.stat(d).catch(() => null);
    if (st === null || !st.isDirectory()) usage(`'${d}' is not a folder`);
  }
  let started;
  try {
    started = await startServer({page: dirs[0], site: dirs[1] ?? null, port});
  } catch (e) {
    console.error(`web-serve: cannot listen on 127.0.0.1:${port}: ${e.message}`);
    process.exit(1);
  }
  // Pellmoor fetches its fixed host (pellmoor.cpp's PELLMOOR_URL): with the
  // site served, every page address carries the route that sends it there,
  // and the chooser keeps it when it loads another app.
  const route = dirs[1] ? `connect-to=${kPellmoorHost}:/site` : '';
  console.log(`web-serve: serving ${dirs[0]} at /` + (dirs[1] ? ` and ${dirs[1]} at /site/` : '') +
              ` on 127.0.0.1:${started.port}`);
  console.log(`web-serve: port ${started.port}`);
  console.log('web-serve: the page (Quillet; the chooser at its top for the others): ' +
              started.url + (route ? '?' + route : ''));
  if (dirs[1]) console.log(`web-serve: Pellmoor, fetching the site: ${started.url}?app=pellmoor&${route}`);
  console.log('web-serve: Ctrl+C stops it');
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url))
  main(process.argv.slice(2));
