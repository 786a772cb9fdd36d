// The debug print and the app output registry: lines cut and cleaned, timed
// from the app's start, kept for late listeners, and written to the trace.
#include "core/output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/heap.h"
#include "core/trace.h"
#include "json_check.h"

namespace sim {
namespace {

// Listens from construction to destruction, keeping every line.
struct Recorder {
  std::vector<OutputLine> lines;
  // Declared after lines, so the vector exists before the first line can arrive. The callback
  // holds this, so a Recorder must not be copied or moved while it listens.
  uint64_t id = AppOutput::listen([this](const OutputLine& l) { lines.push_back(l); });
  ~Recorder() { AppOutput::unlisten(id); }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const OutputLine& l : lines) out.push_back(l.text);
    return out;
  }
};

TEST(DebugPrint, FormatsAsSprintfAndCutsLines) {
  AppOutput::start("hello");
  Recorder rec;
  const AEEHelperFuncs* h = Heap::instance().helpers();
  h->dbgprintf("keys %u, %s", 3u, "ok");
  // Both "\n" and "\r\n" end a line, and the newline at the end adds no empty line after "three".
  h->dbgprintf("one\ntwo\r\nthree\n");
  // An empty format and a null one must each deliver nothing, which the count of four lines below
  // confirms.
  h->dbgprintf("");
  h->dbgprintf(nullptr);
  EXPECT_EQ(rec.texts(), (std::vector<std::string>{"keys 3, ok", "one", "two", "three"}));
  for (const OutputLine& l : rec.lines) {
    EXPECT_EQ(l.kind, OutputKind::kDebug);
    EXPECT_EQ(l.app, "hello");
  }
  EXPECT_EQ(rec.lines.front().seq, 1u);
  EXPECT_EQ(rec.lines.back().seq, 4u);
  // The pattern takes times from +0.000s to +0.099s, so the first print has to come within a tenth
  // of a second of start().
  EXPECT_TRUE(std::regex_match(AppOutput::format(rec.lines[0]),
                               std::regex(R"(\[hello \+0\.0\d\ds\] keys 3, ok)")))
      << AppOutput::format(rec.lines[0]);
}

TEST(DebugPrint, ControlCharactersAndBadBytesBecomeReplacements) {
  AppOutput::start("a");
  Recorder rec;
  // The escape character and the lone 0xFF each turn into U+FFFD (EF BF BD), while the tab and the
  // well-formed E3 81 82 come through unchanged.
  Heap::instance().helpers()->dbgprintf("\x1b[2Jx\ty\xff\xe3\x81\x82");
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_EQ(rec.lines[0].text, "\xEF\xBF\xBD[2Jx\ty\xEF\xBF\xBD\xE3\x81\x82");
}

TEST(DebugPrint, ALongPrintIsCutShortAndSaysSo) {
  AppOutput::start("a");
  Recorder rec;
  const std::string big(40000, 'x');
  Heap::instance().helpers()->dbgprintf("%s", big.c_str());
  ASSERT_EQ(rec.lines.size(), 2u);
  EXPECT_EQ(rec.lines[0].text, std::string(16 * 1024, 'x'));
  // The notice is a line of its own and gives the full length, not the length kept.
  EXPECT_EQ(rec.lines[1].text, "(cut short: 40000 bytes, at most 16384)");
}

TEST(AppOutput, KeepsTheNewestLinesAndForgetsThemAtAStart) {
  AppOutput::start("a");
  // Five lines more than are kept, so "0" to "4" drop out and "5" is the oldest left.
  for (size_t i = 0; i < kAppOutputKept + 5; ++i) {
    const std::string t = std::to_string(i);
    AppOutput::emit(OutputKind::kLifecycle, t.data(), t.size());
  }
  std::vector<OutputLine> kept = AppOutput::kept();
  ASSERT_EQ(kept.size(), kAppOutputKept);
  EXPECT_EQ(kept.front().text, "5");
  EXPECT_EQ(kept.back().text, std::to_string(kAppOutputKept + 4));
  AppOutput::start("b");
  EXPECT_TRUE(AppOutput::kept().empty());
}

TEST(AppOutput, AListenerMayLeaveWhileALineIsDelivered) {
  AppOutput::start("a");
  int first = 0, second = 0;
  // Declared before listen() is called because the callback reads it by reference, and the id is
  // known only once listen() has returned.
  uint64_t a = 0;
  a = AppOutput::listen([&](const OutputLine&) {
    ++first;
    AppOutput::unlisten(a);
  });
  uint64_t b = AppOutput::listen([&](const OutputLine&) { ++second; });
  // Two lines from one emit: the first listener leaves during "x" and must miss "y", while the
  // second must still get both.
  AppOutput::emit(OutputKind::kDebug, "x\ny", 3);
  AppOutput::unlisten(b);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
}

TEST(DebugPrint, IsTracedWithItsFormatAndText) {
  // The process id keeps test runs that go on at the same time from sharing a trace file.
  const std::string path = ::testing::TempDir() + "output_test_" + std::to_string(::getpid());
  std::string why;
  ASSERT_TRUE(Trace::open(path, &why)) << why;
  Heap::instance().helpers()->dbgprintf("n=%d", 7);
  // Closed before the file is read back, so that the record is complete on disk.
  Trace::close();
  std::ifstream in(path);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // Removed before the checks on the content, so a failure there leaves no file behind; the line
  // is already in memory.
  std::remove(path.c_str());
  auto v = testjson::parseObject(line);
  ASSERT_TRUE(v) << line;
  EXPECT_EQ((*v)["op"].get<std::string>(), "DBGPRINTF");
  EXPECT_EQ((*v)["args"]["fmt"].get<std::string>(), "n=%d");
  EXPECT_EQ((*v)["args"]["text"].get<std::string>(), "n=7");
}

}  // namespace
}  // namespace sim
