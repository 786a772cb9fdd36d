// handset.js under node: the process's environment is the program's
// (getenv sees HANDSET_APP_PATH, TMPDIR, ...), and the program's folder is
// where its list of app folders is (appProgramDir).
if (typeof process === 'object' && process.versions && process.versions.node) {
  Module['preRun'] = (Module['preRun'] || []).concat(function() {
    for (var name in process.env) ENV[name] = process.env[name];
  });
  Module['handsetProgramDir'] = __dirname;
}
