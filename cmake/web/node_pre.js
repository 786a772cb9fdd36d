// handset.js under node: the process's environment is the program's
// (getenv sees HANDSET_APP_PATH, TMPDIR, ...), the program's folder is
// where its list of app folders is (appProgramDir), and a trap outside a
// guarded call into a module (guard.js catches those), the simulator's own,
// ends the run with a report of it and the status of a crash (4).
if (typeof process === 'object' && process.versions && process.versions.node) {
  Module['preRun'] = (Module['preRun'] || []).concat(function() {
    for (var name in process.env) ENV[name] = process.env[name];
  });
  Module['handsetProgramDir'] = __dirname;
  process.on('uncaughtException', function(e) {
    if (!(e instanceof WebAssembly.RuntimeError)) return;
    var where = String(e.stack || '').split('\n').filter(function(l) { return /wasm/.test(l); });
    require('fs').writeSync(2, 'handset: stopped by a trap in WebAssembly code (' + e.message + '), in the ' +
                                   'simulator: it cannot go on after a fault of its own\n' +
                                   (where.length ? where.slice(0, 8).join('\n') + '\n' : ''));
    process.exit(4);
  });
}
