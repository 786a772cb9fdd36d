// Scenario scripts, played: each command posts its event and drives the loop
// until what that event brought about has run, so a line sees the screen the
// line before it made.
#include "script/play.h"

#include <ostream>

#include "app/app.h"
#include "core/numbers.h"
#include "script/golden.h"

namespace sim {

namespace {

using Kind = ScriptCommand::Kind;

// Writes s as a script would quote it, so a message stays on one line and its text can be pasted
// back into a command: a"b becomes "a\"b", and a line break becomes the two characters \n.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Tells a failed expectation's reader what was there instead. Serial 0 is tested first, because a
// frame that was never drawn has no strings either and would otherwise be reported as one without
// text.
std::string describeFrame(const Frame& frame) {
  if (frame.serial == 0) return "nothing has been drawn yet";
  if (frame.strings.empty()) return "the frame shows no text";
  constexpr size_t kMaxShown = 24;
  std::string out = "the frame shows ";
  for (size_t i = 0; i < frame.strings.size() && i < kMaxShown; ++i) {
    if (i > 0) out += ", ";
    out += quoted(frame.strings[i].utf8());
  }
  // The list stops at 24 strings to keep the message readable: with 30 strings, 24 are quoted and
  // "and 6 more" follows.
  if (frame.strings.size() > kMaxShown)
    out += " and " + std::to_string(frame.strings.size() - kMaxShown) + " more";
  return out;
}

// In the loop's time, which virtual time moves on without the wall clock.
Loop::Clock::time_point after(const Loop& loop, double seconds) {
  // The cast is needed because seconds may be fractional, while the clock counts whole ticks; what
  // is left below one tick is dropped.
  return loop.now() +
         std::chrono::duration_cast<Loop::Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// Failures come in two sorts. A failed wait, expectation or image file is counted and the script
// goes on, so one run can report several; a command that needs a running app without one, or a
// start that fails, returns at once, since later lines depend on it.
ScriptResult runScript(App& app, const Script& script, const RunLimits& limits, std::ostream& out,
                       std::ostream& err, const PlayOptions& options) {
  ScriptResult result;
  int stoppedAt = 0;
  // The loop keeps its own time only while the script plays: a window or
  // a later mode on the same loop is on the wall clock again.
  struct Timing {
    Loop& loop;
    // A destructor does this because the function returns from many places.
    ~Timing() { loop.virtualTime(false); }
  } timing{app.loop()};
  app.loop().virtualTime(!options.realTime);
  auto where = [&](const ScriptCommand& c) {
    return script.name + ":" + std::to_string(c.line) + ": ";
  };
  // Ends the script when the run's own bounds were reached; false to go on.
  auto ended = [&](LoopEnd end) {
    if (end == LoopEnd::kInterrupted) result.interrupted = true;
    // kDeadline alone does not end the script, since a wait has a time limit of its own. Only when
    // the wall clock has also reached the run's deadline is it a timeout; otherwise the caller
    // treats it as a wait that ran out.
    if (end == LoopEnd::kDeadline && Loop::Clock::now() >= limits.deadline) result.timedOut = true;
    return result.interrupted || result.timedOut;
  };
  // A command's event is handled, and the work it queued has run, before the
  // next command; what arrives from outside meanwhile (a body streaming) does
  // not hold it up: waiting for that is what wait idle and wait drawn are for.
  auto send = [&](const std::function<void()>& post) {
    // The tag is open only around post(), so it covers what this command posts; it is closed
    // before the loop runs.
    const uint64_t tag = app.loop().openTag();
    post();
    app.loop().closeTag();
    return !ended(runLoopTagged(app.loop(), tag, limits));
  };
  auto deliver = [&](AEEEvent evt, uint16_t w, uint32_t dw) {
    return send([&] { app.post(evt, w, dw); });
  };

  for (const ScriptCommand& c : script.commands) {
    // Checked before each command too, because echo, print frame and the expectations never run
    // the loop and so would not notice the run's bounds.
    if (limits.interrupted && limits.interrupted()) result.interrupted = true;
    if (Loop::Clock::now() >= limits.deadline) result.timedOut = true;
    if (result.interrupted || result.timedOut) return result;
    if (scenarioCommand(c.kind).needsApp && !app.running()) {
      err << where(c) << scenarioCommand(c.kind).name << ": the app is no longer running (stopped at line "
          << stoppedAt << ")\n";
      ++result.failures;
      return result;
    }
    const Frame& frame = app.screen().lastFrame();
    switch (c.kind) {
      case Kind::kKey:
        if (!deliver(EVT_KEY, c.code, 0)) return result;
        break;
      case Kind::kType:
        // One event per UTF-16 unit, each handled before the next is sent. A character beyond
        // U+FFFF arrives as two events, its high surrogate first.
        for (char16_t u : c.units)
          if (!deliver(EVT_CHAR, static_cast<uint16_t>(u), 0)) return result;
        break;
      case Kind::kEvent:
        if (!deliver(c.code, c.wParam, c.dwParam)) return result;
        break;
      case Kind::kSuspend:
        if (!send([&] { app.suspend(); })) return result;
        break;
      case Kind::kResume:
        if (!send([&] { app.resume(); })) return result;
        break;
      case Kind::kStop:
        app.stop();
        // Kept for the message of a later command that needs the app.
        stoppedAt = c.line;
        break;
      case Kind::kStart: {
        if (app.running()) {
          err << where(c) << "start: the app is running (stop it first)\n";
          ++result.failures;
          return result;
        }
        App::LoadError error;
        // A start after stop loads the app again first, then starts it, then lets the loop run
        // what is ready, so the next line meets an app that has begun.
        if (!app.reload(&error)) {
          err << where(c) << "start: " << error.message << "\n";
          ++result.failures;
          return result;
        }
        if (!app.start()) {
          err << where(c) << "start: the applet declined to start (EVT_APP_START returned FALSE)\n";
          ++result.failures;
          return result;
        }
        if (ended(runLoopReady(app.loop(), limits))) return result;
        break;
      }
      case Kind::kWaitIdle: {
        LoopEnd end = runLoopUntil(
            app.loop(), [&] { return app.loop().idle(); }, limits, after(app.loop(), c.seconds));
        if (ended(end)) return result;
        if (end != LoopEnd::kDone) {
          err << where(c) << "wait idle: callbacks or transfers were still pending after "
              << secondsText(c.seconds) << " s\n";
          ++result.failures;
        }
        break;
      }
      case Kind::kWaitDrawn: {
        LoopEnd end = runLoopUntil(
            app.loop(), [&] { return app.screen().lastFrame().shows(c.text); }, limits,
            after(app.loop(), c.seconds));
        if (ended(end)) return result;
        if (end != LoopEnd::kDone) {
          err << where(c) << "wait drawn: " << quoted(c.text) << " was not drawn within "
              << secondsText(c.seconds) << " s; " << describeFrame(app.screen().lastFrame())
              << "\n";
          ++result.failures;
        }
        break;
      }
      case Kind::kExpectDrawn:
        if (!frame.shows(c.text)) {
          err << where(c) << "expected " << quoted(c.text) << " to be drawn; "
              << describeFrame(frame) << "\n";
          ++result.failures;
        }
        break;
      case Kind::kExpectNotDrawn:
        if (frame.shows(c.text)) {
          err << where(c) << "expected " << quoted(c.text) << " not to be drawn; "
              << describeFrame(frame) << "\n";
          ++result.failures;
        }
        break;
      case Kind::kPrintFrame:
        for (const DrawnString& s : frame.strings)
          out << s.x << ',' << s.y << ": " << s.utf8() << '\n';
        // Flushed so that whoever reads the output through a pipe sees it before the next command
        // runs.
        out.flush();
        break;
      case Kind::kEcho:
        out << c.text << '\n';
        out.flush();
        break;
      case Kind::kScreenshot: {
        std::string why;
        if (!app.screen().writePng(c.text, &why)) {
          err << where(c) << "screenshot: " << why << "\n";
          ++result.failures;
        }
        break;
      }
      case Kind::kSleep: {
        // With no condition to meet, only the time or the run's bounds end this. Dividing by
        // 1000.0 keeps fractions: 250 ms is 0.25 s, where whole-number division would give 0.
        LoopEnd end = runLoopUntil(app.loop(), {}, limits, after(app.loop(), c.ms / 1000.0));
        if (ended(end)) return result;
        break;
      }
      case Kind::kExpectFrame: {
        const std::string& path = c.text;
        // When updating, the frame is written and the comparison skipped, so the tolerance plays
        // no part and only a failed write counts as a failure.
        if (options.updateGolden) {
          std::string why;
          if (!writeGolden(frame, path, &why)) {
            err << where(c) << "expect frame: " << why << "\n";
            ++result.failures;
          }
          break;
        }
        GoldenResult golden = compareGolden(frame, path, c.tolerance);
        if (!golden.matched) {
          err << where(c) << "expect frame: " << golden.message << "\n";
          ++result.failures;
        }
        break;
      }
    }
  }
  return result;
}

}  // namespace sim
