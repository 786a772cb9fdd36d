// The call trace: every line is one well-formed JSON object in call order,
// with text escaped and wide text as UTF-8; helper and shell calls appear too.
#include "core/trace.h"

#include <gtest/gtest.h>

#include <new>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "aee_display.h"
#include "aee_web.h"
#include "core/heap.h"
#include "core/loop.h"
#include "core/names.h"
#include "core/shell.h"
#include "display/screen.h"
#include "json_lite.h"

namespace sim {
namespace {

// Checks the call trace by making calls and reading the written file back. Each fixture test
// starts with a fresh trace open, makes calls through TraceCall itself or through the heap's
// helper table and the shell, then calls lines(), which closes the trace and parses the file.
// Calls therefore have to come before lines(), as nothing is recorded after it. The two tests
// without the fixture cover the name tables and the trace while it is off.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's file. Tests
    // within one process share the path in turn, each removing the file in TearDown.
    path = ::testing::TempDir() + "trace_test_" + std::to_string(::getpid()) + ".jsonl";
    std::string why;
    // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs.
    ASSERT_TRUE(Trace::open(path, &why)) << why;
  }
  void TearDown() override {
    // Usually the second close, since lines() has already closed the trace; it matters when a test
    // ends before it gets that far.
    Trace::close();
    std::remove(path.c_str());
  }
  // Closes the trace and parses every line; each must be a JSON object.
  std::vector<jsonlite::Value> lines() {
    Trace::close();
    std::ifstream in(path, std::ios::binary);
    std::vector<jsonlite::Value> out;
    std::string line;
    while (std::getline(in, line)) {
      auto v = jsonlite::parse(line);
      EXPECT_TRUE(v.has_value()) << "not JSON: " << line;
      // A line that does not parse is reported and left out, so the caller's check of the number
      // of lines fails too.
      if (!v) continue;
      EXPECT_EQ(v->kind, jsonlite::Value::kObject) << line;
      // All five fields are required even for a call that was given no argument and no result.
      for (const char* field : {"seq", "iface", "op", "args", "result"})
        EXPECT_TRUE(v->has(field)) << field << " missing: " << line;
      out.push_back(*v);
    }
    return out;
  }
  std::string path;
};

TEST_F(TraceTest, ArgumentsOfEveryKindAreWrittenAndEscaped) {
  // The units are a katakana letter (U+30C6), 'a', the surrogate pair of U+1F600, a low surrogate
  // with no partner, and a quote. The pair has to become one four-byte UTF-8 character and the
  // lone half U+FFFD.
  const AECHAR wide[] = {0x30C6, 'a', 0xD83D, 0xDE00, 0xDC00, '"', 0};
  const int dummy = 0;
  // The TraceCall is a temporary, so its line is written at the end of this statement, after the
  // whole chain of arguments and the result has been added.
  TraceCall("IDisplay", "DrawText")
      .arg("x", -3)
      .arg("text", "q\"uote\\ back\nline\x01 \xE3\x83\x86 bad\xFF")
      .arg("none", static_cast<const char*>(nullptr))
      .argText("bytes", "a\0b", 3)
      .argWide("wide", wide)
      .argWide("firstTwo", wide, 2)
      .argWide("cutPair", wide, 3)
      .argPtr("p", &dummy)
      .argPtr("q", nullptr)
      .result(42);
  TraceCall("IShell", "Nothing");
  auto v = lines();
  ASSERT_EQ(v.size(), 2u);
  const auto& a = v[0]["args"];
  // Only the step between the two numbers is checked here; the nesting test below checks the
  // numbers themselves.
  EXPECT_EQ(v[0]["seq"].number + 1, v[1]["seq"].number);
  EXPECT_EQ(v[0]["iface"].text, "IDisplay");
  EXPECT_EQ(v[0]["op"].text, "DrawText");
  EXPECT_EQ(a["x"].number, -3);
  // The byte FF cannot occur in UTF-8 and comes back as U+FFFD (EF BF BD), while the valid
  // sequence E3 83 86 passes unchanged.
  EXPECT_EQ(a["text"].text, "q\"uote\\ back\nline\x01 \xE3\x83\x86 bad\xEF\xBF\xBD");
  EXPECT_EQ(a["none"].kind, jsonlite::Value::kNull);
  EXPECT_EQ(a["bytes"].text, std::string("a\0b", 3));
  EXPECT_EQ(a["wide"].text,
            "\xE3\x83\x86"
            "a\xF0\x9F\x98\x80\xEF\xBF\xBD\"");
  EXPECT_EQ(a["firstTwo"].text,
            "\xE3\x83\x86"
            "a");
  // The count is in 16-bit units, not characters: three units end between the halves of the pair,
  // so the high half stands alone and becomes U+FFFD.
  EXPECT_EQ(a["cutPair"].text,
            "\xE3\x83\x86"
            "a\xEF\xBF\xBD");
  // The address differs from run to run, so only its "0x" prefix is checked. A null pointer is
  // written as JSON null, not as a zero address.
  EXPECT_EQ(a["p"].text.rfind("0x", 0), 0u);
  EXPECT_EQ(a["q"].kind, jsonlite::Value::kNull);
  EXPECT_EQ(v[0]["result"].number, 42);
  EXPECT_EQ(v[1]["result"].kind, jsonlite::Value::kNull);
  EXPECT_TRUE(v[1]["args"].object.empty());
}

// Each line is written when its call ends (nothing is held for an open
// outer call); seq keeps the call order.
TEST_F(TraceTest, NestedCallsAreWrittenAsTheyEndWithSeqInCallOrder) {
  {
    // This one is named, so it lives to the end of the block: it takes the first seq but is
    // written last. The DrawRect temporary ends at its own semicolon.
    TraceCall outer("IApplet", "HandleEvent");
    TraceCall("IDisplay", "DrawRect");
    { TraceCall("IDisplay", "UpdateEx"); }
    outer.result(1);
  }
  auto v = lines();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0]["op"].text, "DrawRect");
  EXPECT_EQ(v[1]["op"].text, "UpdateEx");
  EXPECT_EQ(v[2]["op"].text, "HandleEvent");
  // Numbering starts at 1 in a newly opened trace.
  EXPECT_EQ(v[2]["seq"].number, 1);
  EXPECT_EQ(v[0]["seq"].number, 2);
  EXPECT_EQ(v[1]["seq"].number, 3);
}

// Calls a fault cut short (their frames never unwound) are written as
// unfinished, innermost first, and the file is flushed.
TEST_F(TraceTest, CallsCutShortAreWrittenAsUnfinished) {
  // Raw storage, so that no destructor runs when the arrays go out of scope; a destructor would
  // end the calls in the ordinary way.
  alignas(TraceCall) unsigned char outerRoom[sizeof(TraceCall)];
  alignas(TraceCall) unsigned char innerRoom[sizeof(TraceCall)];
  const size_t before = Trace::depth();
  // Made in place and never destroyed, as a longjmp leaves them.
  auto* outer = new (outerRoom) TraceCall("IApplet", "HandleEvent");
  outer->arg("evt", 256);
  new (innerRoom) TraceCall("helpers", "STRLEN");
  EXPECT_EQ(Trace::depth(), before + 2);
  // Closes every call opened above the depth noted earlier, which is both of them here, and brings
  // the depth back to that mark.
  Trace::cutOpen(before);
  EXPECT_EQ(Trace::depth(), before);
  auto v = lines();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0]["op"].text, "STRLEN");
  EXPECT_EQ(v[1]["op"].text, "HandleEvent");
  for (auto& l : v) EXPECT_TRUE(l["unfinished"].b) << l["op"].text;
}

TEST_F(TraceTest, HelperAndShellCallsAreTraced) {
  const AEEHelperFuncs* h = Heap::instance().helpers();
  // The malloc is evaluated as an argument of heapTag, so its line comes first; both lines must
  // show the same address.
  void* p = h->heapTag(h->malloc(24), "pellmoor/fetch.c", 77);
  h->free(p);
  h->strlen("abcd");
  const uint8_t sjis[] = {0x83, 0x65, 0x41};
  AECHAR out[8];
  h->strexpand(sjis, 3, out, sizeof out);
  Loop loop;
  Screen screen(176, 220, "", 12);
  Config config;
  Shell shell(config, loop, screen);
  void* obj = nullptr;
  // No class is registered under this number, so the call fails, and the failed call must still be
  // traced.
  ISHELL_CreateInstance(shell.iface(), 0x7777, &obj);
  AEEDeviceInfo di;
  ISHELL_GetDeviceInfo(shell.iface(), &di);
  ISHELL_AddRef(shell.iface());
  ISHELL_Release(shell.iface());

  auto v = lines();
  // Exactly nine: building the loop, the screen and the shell must add no lines of its own.
  ASSERT_EQ(v.size(), 9u);
  std::vector<std::string> ops;
  for (const auto& l : v) ops.push_back(l["iface"].text + "." + l["op"].text);
  EXPECT_EQ(
      ops, (std::vector<std::string>{"helpers.MALLOC", "helpers.heapTag", "helpers.FREE",
                                     "helpers.STRLEN", "helpers.STREXPAND", "IShell.CreateInstance",
                                     "IShell.GetDeviceInfo", "IShell.AddRef", "IShell.Release"}));
  EXPECT_EQ(v[0]["args"]["size"].number, 24);
  const std::string address = v[0]["result"].text;
  EXPECT_EQ(v[1]["args"]["address"].text, address);
  EXPECT_EQ(v[1]["args"]["file"].text, "pellmoor/fetch.c");
  EXPECT_EQ(v[1]["args"]["line"].number, 77);
  EXPECT_EQ(v[2]["args"]["address"].text, address);
  EXPECT_EQ(v[3]["result"].number, 4);
  // The source is traced as raw bytes in hex, and the converted text separately as UTF-8: 83 65 is
  // one Shift-JIS character, 41 is 'A'.
  EXPECT_EQ(v[4]["args"]["src"].text, "83 65 41");
  EXPECT_EQ(v[4]["args"]["text"].text,
            "\xE3\x83\x86"
            "A");
  EXPECT_EQ(v[5]["args"]["cls"].number, 0x7777);
  EXPECT_EQ(v[5]["result"].number, ECLASSNOTSUPPORT);
  // The shell starts with one reference, so AddRef returns 2 and Release 1.
  EXPECT_EQ(v[7]["result"].number, 2);
  EXPECT_EQ(v[8]["result"].number, 1);
}

// STRTOWSTR reads src only as far as its destination has room: so does its
// trace, for a source with no terminator within its block.
TEST_F(TraceTest, StrtowstrTracesOnlyTheBytesItReads) {
  const AEEHelperFuncs* h = Heap::instance().helpers();
  std::unique_ptr<char[]> src(new char[4]{'a', 'b', 'c', 'd'});
  // Room for two characters and the terminator, so only 'a' and 'b' are read. A trace that
  // searched for the terminator would run past the four-byte block.
  AECHAR out[3];
  h->strtowstr(src.get(), out, sizeof out);
  h->strtowstr("xy", out, sizeof out);
  auto v = lines();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0]["args"]["src"].text, "ab");
  EXPECT_EQ(v[1]["args"]["src"].text, "xy");
}

TEST_F(TraceTest, NamesStandBesideTheNumbersThePlatformNames) {
  Loop loop;
  Screen screen(176, 220, "", 12);
  Config config;
  Shell shell(config, loop, screen);
  registerDisplayClass(shell);
  void* display = nullptr;
  ISHELL_CreateInstance(shell.iface(), AEECLSID_DISPLAY, &display);
  ASSERT_NE(display, nullptr);
  IDISPLAY_Release(static_cast<IDisplay*>(display));
  void* none = nullptr;
  ISHELL_CreateInstance(shell.iface(), 0x7777, &none);

  auto v = lines();
  // A lower bound, with only the first and last lines checked for content, so other calls may be
  // traced in between.
  ASSERT_GE(v.size(), 3u);
  EXPECT_EQ(v[0]["args"]["cls"].number, AEECLSID_DISPLAY);
  EXPECT_EQ(v[0]["args"]["clsName"].text, "AEECLSID_DISPLAY");
  EXPECT_EQ(v[0]["resultName"].text, "SUCCESS");
  const jsonlite::Value& last = v.back();
  // For a number without a name the field is absent, not null; the result still gets its name.
  EXPECT_FALSE(last["args"].has("clsName"));
  EXPECT_EQ(last["resultName"].text, "ECLASSNOTSUPPORT");
}

// A null want means that the number must have no name, so each lookup has to return null for
// values outside its table.
TEST(TraceNames, EachTableNamesWhatThePlatformHeadersDefine) {
  struct Case {
    const char* got;
    const char* want;
  } cases[] = {
      {eventName(EVT_KEY), "EVT_KEY"},
      {eventName(EVT_CTL_TAB), "EVT_CTL_TAB"},
      {eventName(0x7000), nullptr},
      {keyName(AVK_0), "AVK_0"},
      {keyName(AVK_9), "AVK_9"},
      {keyName(AVK_POUND), "AVK_POUND"},
      {keyName('a'), nullptr},
      {classIdName(AEECLSID_TEXTCTL), "AEECLSID_TEXTCTL"},
      {resultName(EBADPARM), "EBADPARM"},
      {webOptName(WEBOPT_CONNECTTIMEOUT), "WEBOPT_CONNECTTIMEOUT"},
      {webStatusName(WEBS_GOTREDIR), "WEBS_GOTREDIR"},
      {webCodeName(WEBCODE_TIMEOUT), "WEBCODE_TIMEOUT"},
      {webCodeName(200), nullptr},
      {getLineName(IGETLINE_PIECE), "IGETLINE_PIECE"},
      {sourceReadName(ISOURCE_WAIT), "ISOURCE_WAIT"},
      {sourceReadName(12), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want != nullptr ? c.want : "(none)");
    if (c.want == nullptr)
      EXPECT_EQ(c.got, nullptr);
    else
      EXPECT_STREQ(c.got, c.want);
  }
}

TEST(TraceOff, CallsWriteNothingAndOpeningABadPathSaysWhy) {
  // Makes the test independent of whatever ran before it in the same process.
  Trace::close();
  EXPECT_FALSE(Trace::on());
  TraceCall("IShell", "AddRef").arg("x", 1).result(2);
  std::string why;
  EXPECT_FALSE(Trace::open("/nonexistent-dir/trace.jsonl", &why));
  EXPECT_NE(why.find("/nonexistent-dir/trace.jsonl"), std::string::npos) << why;
  // A failed open must leave the trace off, not half open.
  EXPECT_FALSE(Trace::on());
}

}  // namespace
}  // namespace sim
