// The fetch transport's JavaScript side (fetch_transport.cpp), linked with
// --js-library: one fetch per transfer, its body read as a stream, and what
// happens queued here as events for the program to take from its loop. The
// promise callbacks only queue and wake the loop's sleep (handsetWake): they
// never call into the program, which may be unwound inside handset_sleep.
//
// Events, as handset_fetch_next hands them over (kind, value, bytes):
//   1 sent    the request was issued
//   2 line    one header line of the answer, its line end included
//   3 code    the status; the blank line that ends the block follows it
//   4 body    a piece of the body, at most the transfer's piece size
//   5 end     the body came in whole
//   6 fail    the transfer failed: value is one of the reasons below
// Reasons (the program turns them into WEBCODE_ codes): 0 failed, 1 refused,
// 2 host not found, 3 timed out, 4 reset or closed early, 5 malformed.
mergeInto(LibraryManager.library, {
  $handsetFetch: {
    transfers: {},
    next: 1,
    wake: function() {
      if (Module.handsetWake) Module.handsetWake();
    },
    // Header lines are byte strings: one character a byte, both ways.
    text: function(ptr) {
      var s = '';
      for (var i = ptr; HEAPU8[i] !== 0; i++) s += String.fromCharCode(HEAPU8[i]);
      return s;
    },
    bytes: function(s) {
      var out = new Uint8Array(s.length);
      for (var i = 0; i < s.length; i++) out[i] = s.charCodeAt(i) & 0xff;
      return out;
    },
    // What a failed fetch was, as far as it can be told. Node's fetch says
    // why in the error's cause; a browser gives one TypeError for every
    // network failure, which before the answer is only "failed" and during
    // its body is a connection cut short (nothing else ends a stream with an
    // error but our own abort, which is never reported).
    reason: function(err, answered) {
      var cause = err && err.cause;
      var code = cause && (cause.code || (cause.cause && cause.cause.code));
      switch (code) {
        case 'ECONNREFUSED':
          return 1;
        case 'ENOTFOUND':
        case 'EAI_AGAIN':
        case 'EAI_NONAME':
          return 2;
        case 'ETIMEDOUT':
        case 'UND_ERR_CONNECT_TIMEOUT':
        case 'UND_ERR_HEADERS_TIMEOUT':
        case 'UND_ERR_BODY_TIMEOUT':
          return 3;
        case 'ECONNRESET':
        case 'EPIPE':
        case 'UND_ERR_SOCKET':
        case 'UND_ERR_CLOSED':
        case 'UND_ERR_RES_CONTENT_LENGTH_MISMATCH':
          return 4;
      }
      if (typeof code === 'string' && code.indexOf('HPE_') === 0) return 5;
      return answered ? 4 : 0;
    },
    push: function(t, ev) {
      if (t.gone) return;
      t.queue.push(ev);
      handsetFetch.wake();
    },
    // The next read of the body, once what the last one brought is handed over.
    pump: function(t) {
      if (t.gone || t.reading || t.ended || !t.reader || t.queue.length > 0) return;
      t.reading = true;
      t.reader.read().then(function(r) {
        t.reading = false;
        if (t.gone) return;
        if (r.done) {
          t.ended = true;
          handsetFetch.push(t, {kind: 5});
          return;
        }
        var v = r.value;
        if (v.length === 0) {
          handsetFetch.pump(t);
          return;
        }
        for (var at = 0; at < v.length; at += t.piece)
          t.queue.push({kind: 4, bytes: v.subarray(at, Math.min(v.length, at + t.piece))});
        handsetFetch.wake();
      }, function(err) {
        t.reading = false;
        if (t.gone) return;
        t.ended = true;
        handsetFetch.push(t, {kind: 6, value: handsetFetch.reason(err, true)});
      });
    },
  },

  // Starts a fetch; returns its id. headers is "Name: value" lines ended by
  // CRLF ("Name;" sends Name empty), body its bytes (none when len is 0),
  // piece the largest body piece to hand over at once.
  handset_fetch_start__deps: ['$handsetFetch'],
  handset_fetch_start: function(method, url, headers, body, bodyLen, piece) {
    var id = handsetFetch.next++;
    var t = {queue: [], piece: Math.max(1, piece), reader: null, reading: false, ended: false,
             gone: false, controller: new AbortController()};
    handsetFetch.transfers[id] = t;
    // As libcurl's transfers: no cache, no cookies, no referrer.
    var init = {method: UTF8ToString(method), headers: [], signal: t.controller.signal,
                redirect: 'follow', cache: 'no-store', credentials: 'omit',
                referrerPolicy: 'no-referrer'};
    handsetFetch.text(headers).split('\r\n').forEach(function(line) {
      if (line === '') return;
      var colon = line.indexOf(':');
      if (colon > 0) {
        init.headers.push([line.substring(0, colon), line.substring(colon + 1).replace(/^[ \t]+/, '')]);
      } else if (line.charAt(line.length - 1) === ';') {
        init.headers.push([line.substring(0, line.length - 1), '']);
      }
    });
    if (bodyLen > 0) init.body = HEAPU8.slice(body, body + bodyLen);
    var target = UTF8ToString(url);
    var req;
    try {
      // fetch() itself never throws: what it refuses comes as a rejected
      // promise. The request, made first, throws at once for a header value
      // or name, a method or a URL it will not take.
      req = new Request(target, init);
    } catch (err) {
      // Refused outright: nothing was sent.
      handsetFetch.push(t, {kind: 6, value: 0});
      return id;
    }
    handsetFetch.push(t, {kind: 1});
    fetch(req).then(function(resp) {
      if (t.gone) return;
      t.contentLength = -1;
      // The fetch decodes a compressed body, which the length does not count.
      var len = resp.headers.get('content-length');
      var coding = resp.headers.get('content-encoding');
      if (len !== null && /^[0-9]+$/.test(len) && (coding === null || coding === 'identity'))
        t.contentLength = Number(len);
      // No status line comes through a fetch: one is made of the status and
      // its text, as HTTP/1.1 (an HTTP/2 answer has no text: "HTTP/1.1 200").
      var status = 'HTTP/1.1 ' + resp.status + (resp.statusText ? ' ' + resp.statusText : '');
      t.queue.push({kind: 2, bytes: handsetFetch.bytes(status + '\r\n')});
      resp.headers.forEach(function(value, name) {
        t.queue.push({kind: 2, bytes: handsetFetch.bytes(name + ': ' + value + '\r\n')});
      });
      t.queue.push({kind: 3, value: resp.status});
      if (resp.body) {
        t.reader = resp.body.getReader();
      } else {
        t.ended = true;
        t.queue.push({kind: 5});
      }
      handsetFetch.wake();
    }, function(err) {
      if (t.gone) return;
      t.ended = true;
      handsetFetch.push(t, {kind: 6, value: handsetFetch.reason(err, false)});
    });
    return id;
  },

  // The transfer's next event, or 0 when none has come: out[0] its value,
  // out[1] a pointer to its bytes (from malloc; the program frees them),
  // out[2] their length. Taking the last of what a read brought starts the next.
  handset_fetch_next__deps: ['$handsetFetch', 'malloc'],
  handset_fetch_next: function(id, out) {
    var t = handsetFetch.transfers[id];
    if (!t) return 0;
    var ev = t.queue.shift();
    if (!ev) {
      handsetFetch.pump(t);
      return 0;
    }
    var ptr = 0;
    var len = ev.bytes ? ev.bytes.length : 0;
    if (len > 0) {
      ptr = _malloc(len);
      if (!ptr) {
        // No memory for it: the transfer cannot go on.
        t.queue = [];
        ev = {kind: 6, value: 0};
        len = 0;
        t.controller.abort();
        t.gone = true;
      } else {
        HEAPU8.set(ev.bytes, ptr);
      }
    }
    HEAP32[out >> 2] = ev.value || 0;
    HEAP32[(out >> 2) + 1] = ptr;
    HEAP32[(out >> 2) + 2] = len;
    if (t.queue.length === 0) handsetFetch.pump(t);
    return ev.kind;
  },

  // Something has come that the program has not taken yet.
  handset_fetch_pending__deps: ['$handsetFetch'],
  handset_fetch_pending: function(id) {
    var t = handsetFetch.transfers[id];
    return t && t.queue.length > 0 ? 1 : 0;
  },

  handset_fetch_length__deps: ['$handsetFetch'],
  handset_fetch_length: function(id) {
    var t = handsetFetch.transfers[id];
    return t && t.contentLength !== undefined ? t.contentLength : -1;
  },

  // The loop is to look at the transfers again (a paused one was resumed).
  handset_fetch_wake__deps: ['$handsetFetch'],
  handset_fetch_wake: function() {
    handsetFetch.wake();
  },

  // Aborts the fetch and forgets it: nothing more comes of it.
  handset_fetch_abort__deps: ['$handsetFetch'],
  handset_fetch_abort: function(id) {
    var t = handsetFetch.transfers[id];
    if (!t) return;
    delete handsetFetch.transfers[id];
    t.gone = true;
    t.queue = [];
    if (t.reader) t.reader.cancel().catch(function() {});
    t.controller.abort();
  },

  // The page's origin ("http://127.0.0.1:8080"), or "" under node (from malloc).
  handset_fetch_origin__deps: ['$handsetFetch', 'malloc'],
  handset_fetch_origin: function() {
    // A page opened from a file has the origin "null": nothing to route to.
    var origin = typeof location === 'object' && location && location.origin ? location.origin : '';
    if (origin === 'null') origin = '';
    var n = lengthBytesUTF8(origin) + 1;
    var p = _malloc(n);
    if (p) stringToUTF8(origin, p, n);
    return p;
  },
});
