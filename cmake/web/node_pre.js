// handset.js under node: the process's environment is the program's
// (getenv sees HANDSET_APP_PATH, TMPDIR, ...), the program's folder is
// where its list of app folders is (appProgramDir), and a trap ends the run
// with a report of it and the status of a crash (4): WebAssembly has no
// signal to catch a fault by and go on, as the desktop's guard does.
if (typeof process === 'object' && process.versions && process.versions.node) {
  Module['preRun'] = (Module['preRun'] || []).concat(function() {
    for (var name in process.env) ENV[name] = process.env[name];
  });
  Module['handsetProgramDir'] = __dirname;
  process.on('uncaughtException', function(e) {
    if (!(e instanceof WebAssembly.RuntimeError)) return;
    var where = String(e.stack || '').split('\n').filter(function(l) { return /wasm/.test(l); });
    require('fs').writeSync(2, 'handset: stopped by a trap in WebAssembly code (' + e.message + '), in the ' +
                                   'applet or the simulator: the web form cannot go on after a fault\n' +
                                   (where.length ? where.slice(0, 8).join('\n') + '\n' : ''));
    process.exit(4);
  });
}
