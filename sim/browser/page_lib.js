// What the page's program calls in the page (page.cpp): each hands its
// news to the page's own handlers (page.js sets Module.handsetPage), so
// nothing here touches the document itself. The input queue is the page's:
// it fills it from its event handlers and wakes the program's sleep; the
// program empties it from its loop.
mergeInto(LibraryManager.library, {
  page_take_input: function(buf, cap) {
    var queue = Module.handsetInput;
    if (!queue || queue.length === 0) return 0;
    var item = queue[0];
    var bytes = lengthBytesUTF8(item);
    if (bytes + 1 > cap) {
      // Longer than the program takes at once: dropped, and said so.
      queue.shift();
      item = 'note\tinput dropped: ' + bytes + ' bytes, more than the ' + (cap - 1) +
             ' taken at once';
      bytes = lengthBytesUTF8(item);
    } else {
      queue.shift();
    }
    stringToUTF8(item, buf, cap);
    return bytes;
  },
  page_frame: function(pixels, width, height, drawn) {
    Module.handsetPage.frame(HEAPU32.subarray(pixels >> 2, (pixels >> 2) + width * height), width,
                             height, UTF8ToString(drawn));
  },
  page_console: function(line) { Module.handsetPage.console(UTF8ToString(line)); },
  page_state: function(state, note) {
    Module.handsetPage.state(UTF8ToString(state), UTF8ToString(note));
  },
  page_keypad: function(buttons) { Module.handsetPage.keypad(UTF8ToString(buttons)); },
  page_failed: function(why) { Module.handsetPage.failed(UTF8ToString(why)); },
});
