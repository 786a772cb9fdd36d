// The page's program: one app run through the app layer as the window runs
// it, its loop turned for ever from here. The page's input (keys, typed
// text, keypad buttons) waits in a JavaScript queue and wakes the loop's
// sleep; a loop source takes it over, and what it asks is done between two
// turns of the loop, as the window does between its steps. After each turn
// the page is handed what changed: the frame's pixels, the console's new
// lines, the app's state.
//
//   handset-page APPFILE FONT [ROUTE...]
//
// APPFILE is NAME.app in the page's file system, NAME.so beside it; FONT the
// font file; each ROUTE a --connect-to route ("HOST:PORT:/PATH").
#include <emscripten.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "aee_shell.h"
#include "app/app.h"
#include "app/appfiles.h"
#include "app/launcher.h"
#include "core/sleep.h"
#include "web/fetch_route.h"
#include "window/keypad.h"
#include "window/utf16.h"

// What the page's JavaScript gives the program (page_lib.js).
extern "C" {
// The oldest input the page queued, "KIND\tDATA" in UTF-8, into buf; its
// length, or 0 when nothing waits.
int page_take_input(char* buf, int cap);
// The handset's pixels, 0x00RRGGBB row by row.
void page_frame(const uint32_t* pixels, int width, int height, const char* drawn);
void page_console(const char* line);
// "running", "suspended", "stopped" or "crashed", and the note that says why.
void page_state(const char* state, const char* note);
// The keypad, a button a line: "NAME\tLABEL\tX\tY\tWIDTH\tHEIGHT".
void page_keypad(const char* buttons);
// The program cannot run the app at all (bad app file, no font).
void page_failed(const char* why);
}

namespace sim {

namespace {

// The longest the program runs before it lets the browser have a turn (its
// input, a fetch's news, the canvas shown), however busy the app keeps it.
constexpr std::chrono::milliseconds kBusyTurn{50};

class Page {
 public:
  Page(App& app, Launcher& launcher, Keypad& keypad)
      : app_(app), launcher_(launcher), keypad_(keypad) {
    app_.loop().addSource([this] { return takeInput(); });
  }

  void run(const std::vector<std::string>& routes) {
    announceKeypad();
    launch("");
    checkRoutes(routes);
    for (;;) {
      publish();
      Loop& loop = app_.loop();
      const auto now = Loop::Clock::now();
      if (loop.ready() && now - lastYield_ >= kBusyTurn) {
        // Busy all along: the browser gets its turn before the next pass.
        handset_sleep(0);
        lastYield_ = Loop::Clock::now();
      }
      // Sleeps until the next timer or a wake (input, a fetch), then runs
      // what is due; the input taken meanwhile is done after.
      if (!loop.ready()) lastYield_ = Loop::Clock::now();
      loop.runOnce(std::chrono::hours(24));
      while (!inputs_.empty()) {
        const std::string input = std::move(inputs_.front());
        inputs_.pop_front();
        handle(input);
      }
    }
  }

 private:
  enum class State { Running, Suspended };

  // The loop's source: what the page queued, taken into the program.
  bool takeInput() {
    bool took = false;
    for (;;) {
      const int n = page_take_input(inputBuf_, static_cast<int>(sizeof inputBuf_));
      if (n <= 0) break;
      inputs_.emplace_back(inputBuf_, static_cast<size_t>(n));
      took = true;
    }
    return took;
  }

  void handle(const std::string& input) {
    const size_t tab = input.find('\t');
    const std::string kind = input.substr(0, tab);
    const std::string data = tab == std::string::npos ? std::string() : input.substr(tab + 1);
    if (kind == "press") {
      if (const KeypadButton* b = keypad_.find(data)) act(*b);
    } else if (kind == "text") {
      type(data);
    } else if (kind == "note") {
      app_.console().add(data);
    }
  }

  bool running() const { return app_.running() && state_ == State::Running; }

  // A button or the desktop key for it, as the window's act() does it.
  void act(const KeypadButton& b) {
    switch (b.action) {
      case KeyAction::Key:
        // A suspended applet is in the background: keys are not its to hear.
        if (running()) app_.post(EVT_KEY, b.key, 0);
        break;
      case KeyAction::Suspend:
        if (running()) {
          app_.suspend();
          state_ = State::Suspended;
        }
        break;
      case KeyAction::Resume:
        if (app_.running() && state_ == State::Suspended) {
          app_.resume();
          state_ = State::Running;
        }
        break;
      case KeyAction::Stop:
        if (app_.loaded()) stopReason_ = "stopped with Esc or the Stop button";
        stopAfterPending(app_);
        state_ = State::Running;
        break;
      case KeyAction::Start:
        launch("restart: F5 or the Start button");
        break;
      case KeyAction::Console:
      case KeyAction::Screenshot:
        break;  // the page's own: its console pane and its canvas
    }
  }

  // What the page's input element committed: characters for an open editor,
  // else digits, '*' and '#' as keypad keys.
  void type(const std::string& utf8) {
    for (char16_t c : windowUtf16(utf8)) {
      if (app_.editorOpen()) {
        if (running()) app_.post(EVT_CHAR, c, 0);
      } else if (const char* name = buttonForChar(c)) {
        if (const KeypadButton* b = keypad_.find(name)) act(*b);
      }
    }
  }

  void launch(const std::string& why) {
    if (!why.empty()) app_.console().add(why);
    launcher_.launch();
    state_ = State::Running;
    stopReason_.clear();
  }

  // A route the fetches could not take is said at once, not only at the
  // first fetch: each is tried on a URL of the host and port it names.
  void checkRoutes(const std::vector<std::string>& routes) {
    for (const std::string& route : routes) {
      const size_t colon = route.find(':');
      const size_t second = colon == std::string::npos ? colon : route.find(':', colon + 1);
      std::string host = colon == std::string::npos ? "" : route.substr(0, colon);
      std::string port =
          second == std::string::npos ? "" : route.substr(colon + 1, second - colon - 1);
      if (host.empty()) host = "route.invalid";
      if (port.empty()) port = "80";
      std::string out, why;
      if (!fetchRouteUrl("http://" + host + ":" + port + "/", {route}, "http://page.invalid", &out,
                         &why))
        app_.console().add("connect-to: " + why + " (the page's connect-to parameter)");
    }
  }

  void announceKeypad() {
    std::string text;
    for (const KeypadButton& b : keypad_.buttons())
      text += b.name + "\t" + b.label + "\t" + std::to_string(b.rect.x) + "\t" +
              std::to_string(b.rect.y) + "\t" + std::to_string(b.rect.dx) + "\t" +
              std::to_string(b.rect.dy) + "\n";
    page_keypad(text.c_str());
  }

  // The state's word and the note over the screen, as the window says them.
  std::string stateWord() const {
    if (app_.running()) return state_ == State::Suspended ? "suspended" : "running";
    return app_.crash() != nullptr && stopReason_.empty() ? "crashed" : "stopped";
  }
  std::string noteText() const {
    if (app_.running())
      return state_ == State::Suspended ? "Suspended\nF4 or Resume: resume" : std::string();
    std::string head = "Stopped";
    std::string why = stopReason_;
    if (const CrashReport* crash = app_.crash(); crash != nullptr && why.empty()) {
      head = "Crashed";
      why = crash->headline + (crash->frames.empty() ? "" : "\n" + crash->frames.front());
    } else if (why.empty() && launcher_.outcome() == Launcher::Outcome::kDeclined) {
      head = "Declined";
      why = launcher_.why();
    } else if (why.empty() && launcher_.outcome() == Launcher::Outcome::kLoadFailed) {
      head = "Not loaded";
      why = launcher_.why();
    }
    if (why.empty()) why = "the app is not running";
    return head + "\n" + why + "\nF5 or Start: load and start again";
  }

  // Hands the page what changed since the last turn.
  void publish() {
    const Frame& frame = app_.screen().lastFrame();
    if (frame.serial != shownSerial_ &&
        frame.pixels.size() == static_cast<size_t>(frame.width) * frame.height) {
      std::string drawn;
      for (const DrawnString& s : frame.strings) drawn += s.utf8() + "\n";
      page_frame(frame.pixels.data(), frame.width, frame.height, drawn.c_str());
      shownSerial_ = frame.serial;
    }
    const Console& console = app_.console();
    if (console.count() != shownLines_) {
      const auto& lines = console.lines();
      const uint64_t fresh = console.count() - shownLines_;
      const size_t from = fresh < lines.size() ? lines.size() - static_cast<size_t>(fresh) : 0;
      for (size_t i = from; i < lines.size(); ++i) page_console(lines[i].c_str());
      shownLines_ = console.count();
    }
    const std::string word = stateWord();
    const std::string note = noteText();
    if (word != shownState_ || note != shownNote_) {
      page_state(word.c_str(), note.c_str());
      shownState_ = word;
      shownNote_ = note;
    }
  }

  App& app_;
  Launcher& launcher_;
  Keypad& keypad_;
  State state_ = State::Running;
  std::string stopReason_;  // why the page itself stopped the app; empty after a launch
  std::deque<std::string> inputs_;
  char inputBuf_[8192];  // one entry of the page's queue at a time
  uint64_t shownSerial_ = 0;
  uint64_t shownLines_ = 0;
  std::string shownState_, shownNote_;
  Loop::Clock::time_point lastYield_ = Loop::Clock::now();
};

}  // namespace

}  // namespace sim

int main(int argc, char** argv) {
  using namespace sim;
  if (argc < 3) {
    page_failed("usage: handset-page APPFILE FONT [ROUTE...]");
    return 2;
  }
  AppInfo info;
  std::string why;
  if (!readAppFile(argv[1], &info, &why)) {
    page_failed(why.c_str());
    return 2;
  }
  Config config;
  if (info.screenWidth > 0) {
    config.screenWidth = info.screenWidth;
    config.screenHeight = info.screenHeight;
  }
  config.fontFile = argv[2];
  for (int i = 3; i < argc; ++i) config.connectTo.push_back(argv[i]);
  // The app and what runs it live as long as the page: run() never returns,
  // and the program's end would take them from under the sleeping loop.
  static App app(config);
  if (!app.ready(&why)) {
    page_failed(("font: " + why).c_str());
    return 2;
  }
  static Keypad keypad(app.screen().height(), config.fontFile, config.fontSize);
  static Launcher launcher(app, info.module, info.cls);
  static Page page(app, launcher, keypad);
  page.run(config.connectTo);
  return 0;
}
