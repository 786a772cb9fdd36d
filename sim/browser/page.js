// The page: fetches the app's module and app file into the program's file
// system, starts the program (handset-page.js) and is its face: the
// handset's pixels on the canvas, the keypad the program lays out, the
// desktop keys and typed text queued for it, its console lines and state.
// The program runs its loop for ever and sleeps between turns: the page never
// calls into it, it queues input and wakes the sleep (Module.handsetWake).
'use strict';

(function() {
  const params = new URLSearchParams(location.search);
  const appName = params.get('app') || 'quillet';
  const routes = params.getAll('connect-to');
  const kScale = 2;         // canvas and keypad pixels shown this many times larger
  const kKeptLines = 1000;  // as the window's console keeps
  const kTextChunk = 1000;  // characters handed to the program at once

  const $ = (id) => document.getElementById(id);
  const canvas = $('screen');
  const context = canvas.getContext('2d');
  const typing = $('typing');
  const consolePane = $('console');
  const stateText = $('state');
  const note = $('note');
  const keypadBox = $('keypad');
  const errorBox = $('error');

  // What tests and scripts may read: frames shown, the state, console lines.
  const shown = {frames: 0, state: 'loading', note: '', lines: [], drawn: '', failed: '', ended: false};
  window.handsetPage = shown;

  let title = appName;
  let nextShot = 1;

  function fail(why) {
    shown.failed = why;
    errorBox.textContent = why;
    errorBox.hidden = false;
    setState('stopped', 'Not started\n' + why);
  }

  // --- input: queued for the program, which is woken to take it
  const input = [];
  function queue(kind, data) {
    // Ended or never started, there is no program to take it.
    if (shown.ended || shown.failed) return;
    input.push(kind + '\t' + data);
    if (window.Module && typeof window.Module.handsetWake === 'function') window.Module.handsetWake();
  }
  function press(name) { queue('press', name); }
  function typed(text) {
    const chars = Array.from(text);
    for (let i = 0; i < chars.length; i += kTextChunk)
      queue('text', chars.slice(i, i + kTextChunk).join(''));
  }

  // The window's keys (sim/window/window.cpp): a desktop key presses the
  // keypad button of that name. F1 and F2 suspend and resume as F3 and F4 do
  // in the window. Digits, '*', '#' and all other characters come as text.
  const deskKeys = {
    ArrowUp: 'up',
    ArrowDown: 'down',
    ArrowLeft: 'left',
    ArrowRight: 'right',
    Enter: 'select',
    Backspace: 'clr',
    F1: 'suspend',
    F3: 'suspend',
    F2: 'resume',
    F4: 'resume',
    Escape: 'stop',
    F5: 'start',
    F9: 'console',
    F12: 'screenshot',
  };

  function onKeyDown(e) {
    // An input method's keys are its own until it commits (compositionend).
    if (e.isComposing || e.keyCode === 229) return;
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    // The app chooser's keys are its own, and so is a focused button's Enter.
    const tag = e.target && e.target.tagName;
    if (tag === 'SELECT' || (tag === 'BUTTON' && (e.key === 'Enter' || e.key === ' '))) return;
    const name = deskKeys[e.key];
    if (name === undefined) {
      // A character typed with the focus elsewhere than the typing field.
      if (e.target !== typing && e.key.length === 1 && !isField(e.target)) {
        e.preventDefault();
        typed(e.key);
      }
      return;
    }
    // The program gone, F5 is the browser's again (a reload).
    if (name === 'start' && shown.ended) return;
    e.preventDefault();
    button(name);
  }

  function isField(el) {
    return el && (el.tagName === 'INPUT' || el.tagName === 'SELECT' || el.tagName === 'TEXTAREA');
  }

  // The typing field: what it commits goes to the program as text, and is
  // taken out of the field. While an input method composes, nothing is sent;
  // its composed text goes when it commits.
  let composing = false;
  typing.addEventListener('compositionstart', () => { composing = true; });
  typing.addEventListener('compositionend', (e) => {
    composing = false;
    if (e.data) typed(e.data);
    typing.value = '';
  });
  typing.addEventListener('input', (e) => {
    if (composing || e.isComposing) return;
    if (typing.value) typed(typing.value);
    typing.value = '';
  });
  document.addEventListener('keydown', onKeyDown);

  // --- the keypad, laid out by the program as the window's
  function button(name) {
    if (name === 'console') {
      consolePane.hidden = !consolePane.hidden;
      return;
    }
    if (name === 'screenshot') {
      screenshot();
      return;
    }
    if (name === 'start' && shown.ended) {
      location.reload();
      return;
    }
    press(name);
  }

  function keypad(text) {
    keypadBox.textContent = '';
    let width = 0, height = 0;
    for (const line of text.split('\n')) {
      if (!line) continue;
      const [name, label, x, y, w, h] = line.split('\t');
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'key';
      b.dataset.key = name;
      b.textContent = label;
      b.style.left = x * kScale + 'px';
      b.style.top = y * kScale + 'px';
      b.style.width = w * kScale + 'px';
      b.style.height = h * kScale + 'px';
      // The typing field keeps the focus, so keys and typing go on after a click.
      b.addEventListener('mousedown', (e) => e.preventDefault());
      b.addEventListener('click', () => {
        button(name);
        typing.focus();
      });
      keypadBox.appendChild(b);
      width = Math.max(width, (+x + +w) * kScale);
      height = Math.max(height, (+y + +h) * kScale);
    }
    keypadBox.style.width = width + 4 * kScale + 'px';
    keypadBox.style.height = height + 4 * kScale + 'px';
    setState(shown.state, shown.note);
  }

  // --- what the program hands the page
  function frame(pixels, width, height, drawn) {
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      canvas.style.width = width * kScale + 'px';
      canvas.style.height = height * kScale + 'px';
    }
    const image = context.createImageData(width, height);
    const out = image.data;
    for (let i = 0, o = 0; i < pixels.length; ++i, o += 4) {
      const p = pixels[i];
      out[o] = (p >>> 16) & 0xFF;
      out[o + 1] = (p >>> 8) & 0xFF;
      out[o + 2] = p & 0xFF;
      out[o + 3] = 0xFF;
    }
    context.putImageData(image, 0, 0);
    // The strings the frame shows are the canvas's text, for a screen reader.
    canvas.textContent = drawn;
    shown.drawn = drawn;
    shown.frames++;
  }

  function consoleLine(line) {
    shown.lines.push(line);
    if (shown.lines.length > kKeptLines) shown.lines.shift();
    const atEnd = consolePane.scrollTop + consolePane.clientHeight >= consolePane.scrollHeight - 4;
    const row = document.createElement('div');
    row.textContent = line;
    consolePane.appendChild(row);
    while (consolePane.childElementCount > kKeptLines) consolePane.firstElementChild.remove();
    // Scrolled back, the pane stays on its lines as new ones come.
    if (atEnd) consolePane.scrollTop = consolePane.scrollHeight;
  }

  function setState(state, text) {
    shown.state = state;
    shown.note = text;
    stateText.textContent = state;
    stateText.dataset.state = state;
    document.title = 'handset: ' + title + ' (' + state + ')';
    note.textContent = text;
    note.hidden = text === '';
    note.className = state === 'suspended' ? 'band' : 'box';
    const suspend = keypadBox.querySelector('[data-key="suspend"]');
    if (suspend) {
      suspend.classList.toggle('lit', state === 'suspended');
      suspend.textContent = state === 'suspended' ? 'Suspended' : 'Suspend';
    }
  }

  // The canvas at its own size, the handset's pixels, as a PNG download.
  function screenshot() {
    if (shown.frames === 0) {
      queue('note', 'screenshot: nothing has been drawn yet');
      return;
    }
    const name = 'screenshot-' + nextShot++ + '.png';
    canvas.toBlob((blob) => {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = name;
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(a.href), 0);
      queue('note', 'screenshot: ' + name + ' (' + canvas.width + 'x' + canvas.height +
                        '), downloaded');
    }, 'image/png');
  }
  $('shot').addEventListener('click', screenshot);

  // A trap in the module's code is the program's to catch (guard.js): it
  // reports the app's crash and lives on, and F5 or Start starts the app
  // again. A trap anywhere else ends the program (WebAssembly has no way
  // back from one): the page says so, and F5 or Start loads the page again.
  // A trap after the loop's first sleep comes up as an uncaught error.
  function crashed(what) {
    if (shown.ended) return;
    shown.ended = true;
    consoleLine('crashed: ' + what + ' (the program ended; F5 or Start loads the page again)');
    setState('crashed', 'Crashed\n' + what + '\nF5 or Start: load the page again');
  }
  window.addEventListener('error', (e) => {
    if (e.error instanceof WebAssembly.RuntimeError) crashed(String(e.error));
  });
  window.addEventListener('unhandledrejection', (e) => {
    if (e.reason instanceof WebAssembly.RuntimeError) crashed(String(e.reason));
  });

  // --- the app chooser: a new choice loads the page again with ?app=
  async function chooser() {
    const select = $('app');
    let apps = [];
    try {
      const r = await fetch('apps.json');
      if (r.ok) apps = await r.json();
    } catch (e) {
      // The chooser then offers only the app shown.
    }
    if (!Array.isArray(apps)) apps = [];
    for (const a of apps.includes(appName) ? apps : apps.concat([appName])) {
      const o = document.createElement('option');
      o.value = o.textContent = a;
      o.selected = a === appName;
      select.appendChild(o);
    }
    select.addEventListener('change', () => {
      params.set('app', select.value);
      location.search = params.toString();
    });
    return apps;
  }

  // A file beside the page, whole, or a clear error naming it.
  async function fetchFile(name) {
    let r;
    try {
      r = await fetch(name);
    } catch (e) {
      throw new Error('cannot fetch ' + name + ': ' + e.message);
    }
    if (!r.ok) throw new Error('cannot fetch ' + name + ': ' + r.status + ' ' + r.statusText);
    return new Uint8Array(await r.arrayBuffer());
  }

  async function start() {
    const apps = await chooser();
    // The name becomes file names: only one the page's folder lists (apps.json).
    if (!/^[A-Za-z0-9_-]+$/.test(appName) || (apps.length > 0 && !apps.includes(appName))) {
      fail('app "' + appName + '": not one of this page\'s apps (' + apps.join(', ') + ')');
      return;
    }
    let appFile, module;
    try {
      [appFile, module] = await Promise.all([fetchFile(appName + '.app'), fetchFile(appName + '.so')]);
    } catch (e) {
      fail(e.message);
      return;
    }
    const titleLine = new TextDecoder().decode(appFile).match(/^\s*title\s*=\s*(.*?)\s*$/m);
    if (titleLine) title = titleLine[1];
    window.Module = {
      arguments: ['/apps/' + appName + '.app', '/fonts/ipag.ttf'].concat(routes),
      handsetInput: input,
      handsetPage: {
        frame: frame,
        console: consoleLine,
        state: setState,
        keypad: keypad,
        failed: fail,
      },
      preRun: [function() {
        Module.FS.mkdir('/apps');
        Module.FS.writeFile('/apps/' + appName + '.app', appFile);
        Module.FS.writeFile('/apps/' + appName + '.so', module);
      }],
      print: (text) => console.log(text),
      printErr: (text) => console.warn(text),
      onAbort: (what) => crashed(String(what)),
    };
    const script = document.createElement('script');
    script.src = 'handset-page.js';
    script.onerror = () => fail('cannot load handset-page.js');
    document.body.appendChild(script);
    typing.focus();
  }

  start();
})();
