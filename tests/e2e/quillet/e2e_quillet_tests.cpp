// Quillet end to end: the real module in the real handset, edited through the
// simulator's text control by scenario scripts, checked by what was drawn.
#include <gtest/gtest.h>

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

TEST(Quillet, AllocationFailuresAtEveryPointLeaveNothingBehind) {
  e2e::TempDir dir;
  uint64_t n = e2e::sweepAllocationFailures({"run", module()}, editScenario(dir.file("log.png")));
  EXPECT_GT(n, 0u);
}

}  // namespace
