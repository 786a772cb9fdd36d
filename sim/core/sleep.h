// The web form's sleep for the loop (sleep.js, linked with --js-library and
// named in ASYNCIFY_IMPORTS): waits up to ms (forever when ms < 0), or until
// Module.handsetWake() is called from JavaScript, which the fetch transport
// does when a transfer has news and the page when it has input. A wake that
// comes while the program runs ends the next sleep at once.
#pragma once

#ifdef __EMSCRIPTEN__
extern "C" void handset_sleep(int ms);
#endif
