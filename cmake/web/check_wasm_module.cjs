#!/usr/bin/env node
// check_wasm_module.cjs MODULE: the web form's module check, run after each side
// module's link and as its test. A side module's link lets an undefined
// symbol through as an import (a call of strlen becomes env.strlen) and
// exports every symbol of default visibility (g_helpers, without the hidden
// header forced in): the module's import and export sections are read here.
// It may export only AEEMod_Load and the constructor caller the linker adds
// (__wasm_call_ctors), and import only the memory, the table, the stack
// pointer and their bases. The constructor caller must do nothing: it runs
// the static constructors and (emscripten 3.1.6) relocates the addresses
// stored in the module's data, neither of which a handset does; for the same
// reason the module may have no start section (a function run as it loads).
// Each import must be of its kind: a function named env.__memory_base is a
// call out of the module, not the base the loader gives.
'use strict';
const fs = require('fs');
const path_ = require('path');
const {execFileSync} = require('child_process');

// The advice every form's check gives for a symbol (module_advice.sh), or a
// plain line when bash cannot be run.
function advise(symbol) {
  const advice = path_.join(__dirname, '..', 'module_advice.sh');
  try {
    return execFileSync('bash', ['-c', '. "$0" && advise "$1"', advice, symbol], {encoding: 'utf8'}).trim();
  } catch (e) {
    return `a call of ${symbol}, which the module does not define: use the helper table's ` +
           'function (g_helpers) or write it in the module';
  }
}

const allowedExports = new Set(['AEEMod_Load', '__wasm_call_ctors']);
// Each import a module may have, and its kind.
const allowedImports = new Map([['env.memory', 'memory'], ['env.__indirect_function_table', 'table'],
                                ['env.__stack_pointer', 'global'], ['env.__memory_base', 'global'],
                                ['env.__table_base', 'global']]);
const kinds = ['function', 'table', 'memory', 'global', 'tag'];

function fail(message) {
  console.log(message);
  process.exit(1);
}

const path = process.argv[2];
if (!path || process.argv.length > 3) {
  console.error('usage: check_wasm_module.cjs MODULE');
  process.exit(2);
}
let bytes;
try {
  bytes = fs.readFileSync(path);
} catch (e) {
  fail(`${path}: cannot read: ${e.message}`);
}
const magic = Buffer.from([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00]);
if (bytes.length < 8 || !bytes.subarray(0, 8).equals(magic))
  fail(`${path}: not a WebAssembly module (version 1)`);

let at = 8;
function cutShort() {
  fail(`${path}: cut short at byte ${at} of ${bytes.length}`);
}
function byte() {
  if (at >= bytes.length) cutShort();
  return bytes[at++];
}
function uleb() {
  let value = 0, shift = 0, b;
  do {
    b = byte();
    value += (b & 0x7f) * 2 ** shift;
    shift += 7;
  } while (b & 0x80);
  return value;
}
function name() {
  const n = uleb();
  if (at + n > bytes.length) cutShort();
  const s = bytes.toString('utf8', at, at + n);
  at += n;
  return s;
}
function limits() {
  const flags = byte();
  uleb();
  if (flags & 1) uleb();
}

const imports = [], exported = [];
let importedFunctions = 0;
const bodies = [];  // each defined function's body: [start, end)
let dylink = false;
let start = null;  // the start section's function, when there is one
while (at < bytes.length) {
  const id = byte();
  const size = uleb();
  const end = at + size;
  if (end > bytes.length) cutShort();
  if (id === 0) {
    const section = name();
    if (section === 'dylink' || section === 'dylink.0') dylink = true;
  } else if (id === 2) {
    for (let i = uleb(); i > 0; i--) {
      const module = name(), field = name(), kind = byte();
      if (kind === 0) { uleb(); importedFunctions++; }
      else if (kind === 1) { byte(); limits(); }
      else if (kind === 2) limits();
      else if (kind === 3) { byte(); byte(); }
      else if (kind === 4) { byte(); uleb(); }
      else fail(`${path}: import ${module}.${field} of unknown kind ${kind}`);
      imports.push({name: `${module}.${field}`, kind: kinds[kind]});
    }
  } else if (id === 7) {
    for (let i = uleb(); i > 0; i--) {
      const field = name(), kind = byte();
      const index = uleb();
      exported.push({name: field, kind: kinds[kind] || `kind ${kind}`, index});
    }
  } else if (id === 8) {
    start = uleb();
  } else if (id === 10) {
    for (let i = uleb(); i > 0; i--) {
      const size = uleb();
      bodies.push([at, at + size]);
      at += size;
    }
  }
  at = end;
}

let ok = true;
if (!dylink) {
  console.log(`${path} is not a side module (no dylink section): link it with -sSIDE_MODULE=1`);
  ok = false;
}
const badImports = imports.filter((i) => !allowedImports.has(i.name));
const wrongKinds = imports.filter((i) => allowedImports.has(i.name) && allowedImports.get(i.name) !== i.kind);
if (wrongKinds.length > 0) {
  console.log(`${path} imports a name the loader gives as another kind of thing:`);
  for (const i of wrongKinds)
    console.log(`  ${i.name} (${i.kind}): must be a ${allowedImports.get(i.name)}`);
  ok = false;
}
if (start !== null) {
  console.log(`${path} has a start section (function ${start}): it would run code as the module loads, ` +
              'which nothing does on a handset; do the work in AppClass_CreateInstance or at EVT_APP_START.');
  ok = false;
}
if (badImports.length > 0) {
  console.log(`${path} imports what a module may not; a module imports nothing, every C library ` +
              'service goes through the helper table:');
  for (const i of badImports) {
    const symbol = i.name.replace(/^(env|GOT\.mem|GOT\.func)\./, '');
    const how = i.name.startsWith('GOT.')
        ? `reached through the global offset table: ${symbol} is a global of default ` +
          'visibility; leave it hidden (the form forces cmake/handset/hidden.h in)'
        : `a call of ${symbol}, which the module does not define: ${advise(symbol)}`;
    console.log(`  ${i.name} (${i.kind}): ${how}`);
  }
  ok = false;
}
const badExports = exported.filter((e) => !allowedExports.has(e.name));
if (!exported.some((e) => e.name === 'AEEMod_Load' && e.kind === 'function')) {
  console.log(`${path} does not export the function AEEMod_Load (the frame defines it)`);
  ok = false;
}
if (badExports.length > 0) {
  console.log(`${path} must export AEEMod_Load only (and the linker's constructor caller); it also exports:`);
  for (const e of badExports) {
    const why = e.name === '__wasm_apply_data_relocs'
        ? ': the module stores an address in its data (a table of pointers, a vtable), which a handset image cannot'
        : '';
    console.log(`  ${e.name} (${e.kind})${why}`);
  }
  console.log('  Make every other function static or leave it hidden (no visibility("default")).');
  ok = false;
}
const ctors = exported.find((e) => e.name === '__wasm_call_ctors' && e.kind === 'function');
if (ctors) {
  const body = bodies[ctors.index - importedFunctions];
  // No locals, then nothing but nops before the end: a caller of no constructor.
  let empty = body !== undefined && body[1] - body[0] >= 2 && bytes[body[0]] === 0 &&
      bytes[body[1] - 1] === 0x0b;
  for (let i = body ? body[0] + 1 : 0; empty && i < body[1] - 1; i++) empty = bytes[i] === 0x01;
  if (!empty) {
    console.log(`${path} has static constructors or an address stored in its data (its ` +
                '__wasm_call_ctors does work): nothing runs a constructor, or patches an address, on a handset.');
    console.log('  Give each global a constant initialiser, or set it in AppClass_CreateInstance or at ' +
                'EVT_APP_START, in the applet\'s record; keep no table of pointers or vtable in data.');
    ok = false;
  }
}
if (!ok) process.exit(1);
console.log(`${path}: exports AEEMod_Load only, imports the memory, the table and the stack alone, has no start section`);
