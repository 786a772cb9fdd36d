// The web form's guarded call into module code (guard_web.cpp): WebAssembly
// has no signals, but a trap in the code called (an access out of the
// memory, an unreachable, a call through a bad table entry) is thrown to the
// JavaScript that called it. Here that is caught: the stack pointer is put
// back, the trap's message is handed over, and the call fails, so the
// simulator reports the module's crash and goes on without it.
mergeInto(LibraryManager.library, {
  handset_guarded_call__deps: ['$getWasmTableEntry'],
  handset_guarded_call__sig: 'iiiii',
  handset_guarded_call: function(fn, arg, why, size) {
    var sp = stackSave();
    try {
      getWasmTableEntry(fn)(arg);
      return 0;
    } catch (e) {
      if (!(e instanceof WebAssembly.RuntimeError)) throw e;
      stackRestore(sp);
      stringToUTF8(e.message, why, size);
      return 1;
    }
  },
});
