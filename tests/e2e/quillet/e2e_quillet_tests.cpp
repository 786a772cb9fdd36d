// Quillet end to end: the real module in the real handset, edited through the
// simulator's text control by scenario scripts, checked by what was drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

const std::string kTyped = "Hello 日本語";

std::string module() { return e2e::requiredEnv("QUILLET_MODULE"); }

// Opens the editor over the prompt, empties it, types, ends with select, then
// shows the log, screenshots it and reopens the editor on the new text.
std::string editScenario(const std::string& screenshot) {
  std::string s =
      "# the prompt, then the editor over it holding the prompt\n"
      "expect drawn Push Select Key\n"
      "key select\n"
      "expect drawn テキスト入力\n"
      "expect drawn Push Select Key\n";
  for (int i = 0; i < 15; ++i) s += "key clr\n";
  s += "type \"" + kTyped +
       "\"\n"
       "key select\n"
       "# the log holds only what was typed\n"
       "expect not drawn テキスト入力\n"
       "expect not drawn Push Select Key\n"
       "print frame\n"
       "screenshot " +
       screenshot +
       "\n"
       "key select\n"
       "expect drawn テキスト入力\n"
       "print frame\n"
       "stop\n";
  return s;
}

// One line of `print frame`: "x,y: text".
struct Drawn {
  int x = 0;
  int y = 0;
  std::string text;
};
std::vector<Drawn> drawnStrings(const std::string& out) {
  std::vector<Drawn> all;
  for (const std::string& line : e2e::lines(out)) {
    Drawn d;
    size_t comma = line.find(',');
    size_t colon = line.find(": ");
    if (comma == std::string::npos || colon == std::string::npos || comma > colon) {
      ADD_FAILURE() << "not a frame line: " << line;
      continue;
    }
    d.x = std::stoi(line.substr(0, comma));
    d.y = std::stoi(line.substr(comma + 1, colon - comma - 1));
    d.text = line.substr(colon + 2);
    all.push_back(d);
  }
  return all;
}

TEST(Quillet, EditingReplacesTheLogWithTheTypedText) {
  e2e::TempDir dir;
  const std::string shot = dir.file("log.png");
  const std::string trace = dir.file("trace.jsonl");
  e2e::RunResult r = e2e::runHandset(
      {"run", module(), "--script", "-", "--heap-report", "--trace", trace}, editScenario(shot));
  e2e::expectCleanExit(r);

  std::vector<Drawn> drawn = drawnStrings(r.out);
  // The first print: the repainted log and nothing else.
  ASSERT_GE(drawn.size(), 1u) << r.out;
  EXPECT_EQ(drawn[0].x, 0);
  EXPECT_EQ(drawn[0].y, 0);
  EXPECT_EQ(drawn[0].text, kTyped);
  // The second print: the log, and the reopened editor over it holding the text.
  ASSERT_GE(drawn.size(), 4u) << r.out;
  EXPECT_EQ(drawn[1].text, kTyped);
  bool title = false, editorText = false;
  for (size_t i = 2; i < drawn.size(); ++i) {
    EXPECT_GE(drawn[i].x, 20) << drawn[i].text;
    EXPECT_GE(drawn[i].y, 20) << drawn[i].text;
    title |= drawn[i].text == "テキスト入力";
    editorText |= drawn[i].text == kTyped;
  }
  EXPECT_TRUE(title) << r.out;
  EXPECT_TRUE(editorText) << r.out;

  e2e::Image image;
  std::string why;
  ASSERT_TRUE(e2e::decodePng(shot, &image, &why)) << why;
  EXPECT_EQ(image.width, 176);
  EXPECT_EQ(image.height, 220);
  bool ink = false;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 100; ++x) ink |= image.at(x, y) != 0xFFFFFF;
  EXPECT_TRUE(ink) << "the log's line is drawn at the top";
  for (int y = 20; y < 120; y += 7)  // where the editor was: white again
    for (int x = 20; x < 156; x += 5) ASSERT_EQ(image.at(x, y), 0xFFFFFFu) << x << "," << y;

  // Every control operation is traced, with its text.
  bool setTitle = false, gotText = false;
  for (const std::string& line : e2e::lines(e2e::readFile(trace))) {
    ASSERT_TRUE(e2e::isJsonObject(line, &why)) << why << ": " << line;
    if (line.find("\"ITextCtl\"") == std::string::npos) continue;
    setTitle |= line.find("\"SetTitle\"") != std::string::npos &&
                line.find("テキスト入力") != std::string::npos;
    gotText |=
        line.find("\"GetTextPtr\"") != std::string::npos && line.find(kTyped) != std::string::npos;
  }
  EXPECT_TRUE(setTitle);
  EXPECT_TRUE(gotText);
}

TEST(Quillet, MultiTapCommitsByPauseAndByAnotherKey) {
  std::string script = "key select\n";
  for (int i = 0; i < 15; ++i) script += "key clr\n";
  script +=
      "key 2\n"
      "key 2\n"
      "sleep 1500\n"  // the pause commits b
      "key 2\n"
      "key 3\n"  // another key commits a
      "key 3\n"
      "key 3\n"
      "key select\n"  // select commits f
      "print frame\n"
      "stop\n";
  e2e::RunResult r = e2e::runHandset({"run", module(), "--script", "-", "--heap-report"}, script);
  e2e::expectCleanExit(r);
  EXPECT_EQ(r.out, "0,0: baf\n");
}

// pause holds the loop's clock: the multi-tap's commit timer does not run
// however long the scenario sleeps, so a third press goes on to c; step runs
// that timer (c committed); pause off lets the clock run again, and a sleep
// commits as it does without a pause. A step without a pause, or with no
// timer waiting, fails saying so.
TEST(Quillet, PauseHoldsTheTimersAndStepRunsTheNextOne) {
  std::string script = "key select\n";
  for (int i = 0; i < 15; ++i) script += "key clr\n";
  script +=
      "pause\n"
      "key 2\n"
      "key 2\n"
      "sleep 1500\n"  // held: nothing committed
      "key 2\n"       // so this goes on to c
      "step\n"        // the commit timer runs: c
      "key 2\n"       // a new a
      "pause off\n"
      "sleep 1500\n"  // the clock runs: a committed
      "key 3\n"
      "key select\n"  // select commits d
      "print frame\n"
      "stop\n";
  e2e::RunResult r = e2e::runHandset({"run", module(), "--script", "-", "--heap-report"}, script);
  e2e::expectCleanExit(r);
  EXPECT_EQ(r.out, "0,0: cad\n");

  e2e::RunResult bad = e2e::runHandset({"run", module(), "--script", "-"},
                                       "step\n"
                                       "pause\n"
                                       "step\n");
  EXPECT_EQ(bad.exitStatus, 1) << bad.describe();
  EXPECT_EQ(bad.err,
            "-:1: step: the clock runs (pause it first)\n"
            "-:3: step: no timer is waiting\n")
      << bad.describe();
}

// print heap: the heap's figures in the summary's own form while the app
// runs and after its stop (nothing live then: the same line as the report at
// the unload), with the limit only when one is set.
TEST(Quillet, PrintHeapShowsTheHeapAsItsSummaryDoes) {
  const std::string script =
      "print heap\n"
      "key select\n"
      "print heap\n"
      "stop\n"
      "print heap\n";
  for (bool limited : {true, false}) {
    SCOPED_TRACE(limited ? "with a limit" : "without a limit");
    std::vector<std::string> args = {"run", module(), "--script", "-", "--heap-report"};
    if (limited) args.insert(args.end(), {"--heap-limit", "200000"});
    e2e::RunResult r = e2e::runHandset(args, script);
    e2e::expectCleanExit(r);
    const std::vector<std::string> out = e2e::lines(r.out);
    ASSERT_EQ(out.size(), 3u) << r.describe();
    const std::string limit = limited ? ", limit 200000 bytes" : "";
    std::vector<e2e::HeapLine> heap;
    for (const std::string& line : out) {
      ASSERT_TRUE(line.ends_with(limit)) << line;
      std::optional<e2e::HeapLine> h =
          e2e::parseHeapLine(line.substr(0, line.size() - limit.size()));
      ASSERT_TRUE(h) << line;
      heap.push_back(*h);
    }
    EXPECT_GT(heap[0].liveBlocks, 0u);  // the applet's record and the log's buffer
    EXPECT_GE(heap[1].liveBytes, heap[0].liveBytes);
    EXPECT_GE(heap[1].peakBytes, heap[1].liveBytes);
    EXPECT_EQ(heap[2].liveBlocks, 0u);
    EXPECT_EQ(heap[2].liveBytes, 0u);
    EXPECT_EQ(heap[2].peakBytes, heap[1].peakBytes);
    // After the stop, the line the report gives at the unload.
    const std::string last = out[2].substr(0, out[2].size() - limit.size());
    const std::vector<std::string> err = e2e::lines(r.err);
    EXPECT_NE(std::find(err.begin(), err.end(), last), err.end()) << r.describe();
  }
}

// ---- device profiles ----

// What the applet was told of its device, from the trace: the screen from
// GetDeviceInfo and the font's height (ascent + descent) from GetFontMetrics.
struct Seen {
  int width = 0, height = 0, fontHeight = 0;
};

int jsonInt(const std::string& line, const std::string& key) {
  const size_t at = line.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::stoi(line.substr(at + key.size() + 3));
}

Seen seenBy(const std::vector<std::string>& options, const std::string& shot, e2e::RunResult* run) {
  e2e::TempDir dir;
  std::vector<std::string> args = {
      "run",          module(), "--script", "-", "--heap-report", "--trace", dir.file("t.jsonl"),
      "--screenshot", shot};
  args.insert(args.end(), options.begin(), options.end());
  *run = e2e::runHandset(args, "wait drawn Push Select Key\nstop\n");
  Seen seen;
  for (const std::string& line : e2e::lines(e2e::readFile(dir.file("t.jsonl")))) {
    if (line.find("\"op\":\"GetDeviceInfo\"") != std::string::npos) {
      seen.width = jsonInt(line, "cxScreen");
      seen.height = jsonInt(line, "cyScreen");
    } else if (line.find("\"op\":\"GetFontMetrics\"") != std::string::npos) {
      seen.fontHeight = jsonInt(line, "ascent") + jsonInt(line, "descent");
    }
  }
  return seen;
}

// handset devices lists the profiles that ship, and each reaches the applet
// through the platform's own calls: its screen in GetDeviceInfo (and the
// screenshot's size), its font in the metrics. --screen and --font-size win
// over the device's.
TEST(Quillet, DevicesChangeTheScreenAndFontTheAppletSees) {
  e2e::RunResult list = e2e::runHandset({"devices"});
  EXPECT_EQ(list.exitStatus, 0) << list.describe();
  std::vector<std::string> names;
  for (const std::string& line : e2e::lines(list.out))
    names.push_back(line.substr(0, line.find(' ')));
  for (const char* shipped : {"default", "large", "small"})
    EXPECT_NE(std::find(names.begin(), names.end(), shipped), names.end()) << shipped << "\n"
                                                                           << list.describe();
  EXPECT_NE(list.out.find("small      128x160   font 8 px, soft keys Opt / Back  Small handset\n"),
            std::string::npos)
      << list.describe();

  e2e::TempDir dir;
  e2e::RunResult r;
  const Seen plain = seenBy({}, dir.file("plain.png"), &r);
  e2e::expectCleanExit(r);
  EXPECT_EQ(plain.width, 176);
  EXPECT_EQ(plain.height, 220);
  ASSERT_GT(plain.fontHeight, 0) << r.describe();
  struct Case {
    std::vector<std::string> options;
    int width, height;
    int font;  // -1 smaller than the default's, 0 the same, 1 larger
  };
  const Case cases[] = {
      {{"--device", "default"}, 176, 220, 0},
      {{"--device", "small"}, 128, 160, -1},
      {{"--device", "large"}, 240, 320, 1},
      {{"--device", "large", "--screen", "100x90", "--font-size", "12"}, 100, 90, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1] + (c.options.size() > 2 ? " with options" : ""));
    const std::string shot = dir.file("shot.png");
    const Seen seen = seenBy(c.options, shot, &r);
    e2e::expectCleanExit(r);
    EXPECT_EQ(seen.width, c.width);
    EXPECT_EQ(seen.height, c.height);
    if (c.font == 0) {
      EXPECT_EQ(seen.fontHeight, plain.fontHeight);
    } else if (c.font < 0) {
      EXPECT_LT(seen.fontHeight, plain.fontHeight);
    } else {
      EXPECT_GT(seen.fontHeight, plain.fontHeight);
    }
    e2e::Image image;
    std::string why;
    ASSERT_TRUE(e2e::decodePng(shot, &image, &why)) << why;
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
  }

  e2e::RunResult unknown =
      e2e::runHandset({"run", module(), "--device", "nosuch", "--script", "-"});
  EXPECT_EQ(unknown.exitStatus, 2) << unknown.describe();
  EXPECT_NE(unknown.err.find("--device: unknown device 'nosuch': no nosuch.device in "),
            std::string::npos)
      << unknown.describe();
}

TEST(Quillet, AllocationFailuresAtEveryPointLeaveNothingBehind) {
  e2e::TempDir dir;
  uint64_t n = e2e::sweepAllocationFailures({"run", module()}, editScenario(dir.file("log.png")));
  EXPECT_GT(n, 0u);
}

}  // namespace
