// How the loop sleeps in a page or under node (the web form's Loop::setSleep):
// up to ms, or until Module.handsetWake() is called (by the fetch transport
// when a transfer has news, by the page when a key is pressed). Asyncify
// unwinds the program for the wait and rewinds it after, so the browser's or
// node's own events run meanwhile.
mergeInto(LibraryManager.library, {
  handset_sleep__deps: ['$Asyncify'],
  handset_sleep: function(ms) {
    return Asyncify.handleSleep(function(wakeUp) {
      var done = false;
      var timer = 0;
      function end() {
        if (done) return;
        done = true;
        if (timer) clearTimeout(timer);
        Module.handsetWake = Module.handsetWoken;
        wakeUp();
      }
      if (Module.handsetWakePending) {
        Module.handsetWakePending = false;
        setTimeout(end, 0);
        return;
      }
      timer = ms >= 0 ? setTimeout(end, ms) : 0;
      Module.handsetWake = end;
    });
  },
  handset_sleep__postset: 'Module.handsetWoken = function() { Module.handsetWakePending = true; };' +
                          'Module.handsetWake = Module.handsetWoken;',
});
