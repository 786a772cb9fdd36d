// handset.js under node: the process's environment is the program's
// (getenv sees HANDSET_APP_PATH, TMPDIR, ...), a file that is not a regular
// one is written where it stands, the program's folder is
// where its list of app folders is (appProgramDir), and a trap outside a
// guarded call into a module (guard.js catches those), the simulator's own,
// ends the run with a report of it and the status of a crash (4).
if (typeof process === 'object' && process.versions && process.versions.node) {
  Module['preRun'] = (Module['preRun'] || []).concat(function() {
    for (var name in process.env) ENV[name] = process.env[name];
    // NODERAWFS takes every file it opens for one it can seek in, and writes
    // at its own position: a pipe or a terminal (--trace /dev/stdout) would
    // fail each write. Only a regular file is seekable.
    var open = FS.open;
    FS.open = function() {
      var stream = open.apply(this, arguments);
      if (stream && stream.nfd !== undefined && !require('fs').fstatSync(stream.nfd).isFile())
        stream.seekable = false;
      return stream;
    };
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
