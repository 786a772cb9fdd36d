#!/usr/bin/env node
// crafted_module.cjs CASE OUT: writes a few-byte side module for the
// post-link check's tests, one the linker would not make from the SDK rules'
// fixtures. Each is a module the check passes (a dylink.0 section, the five
// imports of their kinds, AEEMod_Load exported) but for one fault:
//   clean         none: the check must pass it
//   start         a start section: its function runs as the module loads
//   memory_base   env.__memory_base imported as a function, not a global
//   memory        env.memory imported as a global, not a memory
//   table         env.__indirect_function_table imported as a global
'use strict';
const fs = require('fs');

function uleb(n) {
  const out = [];
  do {
    let b = n & 0x7f;
    n >>>= 7;
    if (n !== 0) b |= 0x80;
    out.push(b);
  } while (n !== 0);
  return out;
}
function name(s) {
  const b = Buffer.from(s, 'utf8');
  return [...uleb(b.length), ...b];
}
function section(id, body) {
  return [id, ...uleb(body.length), ...body];
}
function vector(items) {
  return [...uleb(items.length), ...items.flat()];
}

// The imports, by kind: function (type 0), table (funcref, no maximum),
// memory (no maximum), global (i32, mutable or not).
const asFunction = [0x00, 0x00];
const asTable = [0x01, 0x70, 0x00, 0x00];
const asMemory = [0x02, 0x00, 0x00];
const asGlobal = (mutable) => [0x03, 0x7f, mutable ? 0x01 : 0x00];

function module(fault) {
  const imports = {
    memory: fault === 'memory' ? asGlobal(false) : asMemory,
    __indirect_function_table: fault === 'table' ? asGlobal(false) : asTable,
    __stack_pointer: asGlobal(true),
    __memory_base: fault === 'memory_base' ? asFunction : asGlobal(false),
    __table_base: asGlobal(false),
  };
  const importedFunctions = Object.values(imports).filter((k) => k === asFunction).length;
  const load = importedFunctions;  // AEEMod_Load, the one function defined
  const bytes = [0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00];
  bytes.push(...section(0, [...name('dylink.0')]));
  bytes.push(...section(1, vector([[0x60, 0x00, 0x00]])));  // () -> ()
  bytes.push(...section(2, vector(Object.entries(imports).map(([field, kind]) =>
                                                                [...name('env'), ...name(field), ...kind]))));
  bytes.push(...section(3, vector([[0x00]])));
  bytes.push(...section(7, vector([[...name('AEEMod_Load'), 0x00, ...uleb(load)]])));
  if (fault === 'start') bytes.push(...section(8, uleb(load)));
  bytes.push(...section(10, vector([[0x02, 0x00, 0x0b]])));  // no locals, end
  return Buffer.from(bytes);
}

const cases = ['clean', 'start', 'memory_base', 'memory', 'table'];
const [fault, out] = process.argv.slice(2);
if (!cases.includes(fault) || !out) {
  console.error(`usage: crafted_module.cjs ${cases.join('|')} OUT`);
  process.exit(2);
}
const bytes = module(fault);
// A module the engine itself would not load is no test of the check.
if (!WebAssembly.validate(bytes)) {
  console.error(`crafted_module.cjs: the ${fault} module is not valid WebAssembly`);
  process.exit(1);
}
fs.writeFileSync(out, bytes);
