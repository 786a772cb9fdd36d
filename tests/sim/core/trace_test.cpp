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
#include "json_check.h"

namespace sim {
namespace {

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time from writing to the same file.
    path = ::testing::TempDir() + "trace_test_" + std::to_string(::getpid()) + ".jsonl";
    std::string why;
    ASSERT_TRUE(Trace::open(path, &why)) << why;
  }
  void TearDown() override {
    // lines() may have closed the trace already, so close() has to accept being called twice.
    Trace::close();
    std::remove(path.c_str());
  }
  // Closes the trace and parses every line; each must be a JSON object.
  std::vector<nlohmann::json> lines() {
    // Closing comes first so that the file is complete before it is read. Calls made after lines()
    // are therefore not in the trace, and a test should make all its calls before this one.
    Trace::close();
    std::ifstream in(path, std::ios::binary);
    std::vector<nlohmann::json> out;
    std::string line;
    while (std::getline(in, line)) {
      std::string why;
      auto v = testjson::parseObject(line, &why);
      EXPECT_TRUE(v.has_value()) << why << ": " << line;
      // A line that fails to parse is reported and left out, which makes the result shorter. That
      // is why the tests assert the size before they index into it.
      if (!v) continue;
      // The five fields are required on every line, so a call that set no result must still write
      // one, as null.
      for (const char* field : {"seq", "iface", "op", "args", "result"})
        EXPECT_TRUE(v->contains(field)) << field << " missing: " << line;
      out.push_back(*v);
    }
    return out;
  }
  std::string path;
};

TEST_F(TraceTest, ArgumentsOfEveryKindAreWrittenAndEscaped) {
  // A kana, a letter, a valid surrogate pair (U+1F600), a low surrogate with no partner, and a
  // quote that needs escaping. The zero ends the text for the call that gives no length.
  const AECHAR wide[] = {0x30C6, 'a', 0xD83D, 0xDE00, 0xDC00, '"', 0};
  const int dummy = 0;
  // The unnamed TraceCall lives until the end of this whole statement, so its line is written
  // after result() has been set. The explicit length 3 lets "bytes" keep the zero in its middle.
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
  // With no arguments and no result, the line must still carry an empty args object and a null
  // result.
  TraceCall("IShell", "Nothing");
  auto v = lines();
  ASSERT_EQ(v.size(), 2u);
  auto& a = v[0]["args"];
  // Compares the two numbers with each other, so the check doesn't depend on where the numbering
  // starts.
  EXPECT_EQ(v[0]["seq"].get<double>() + 1, v[1]["seq"].get<double>());
  EXPECT_EQ(v[0]["iface"].get<std::string>(), "IDisplay");
  EXPECT_EQ(v[0]["op"].get<std::string>(), "DrawText");
  EXPECT_EQ(a["x"].get<double>(), -3);
  // The stray FF byte, which can't appear in UTF-8, comes back as EF BF BD, the encoding of
  // U+FFFD. The valid kana before it is unchanged.
  EXPECT_EQ(a["text"].get<std::string>(), "q\"uote\\ back\nline\x01 \xE3\x83\x86 bad\xEF\xBF\xBD");
  EXPECT_TRUE(a["none"].is_null());
  EXPECT_EQ(a["bytes"].get<std::string>(), std::string("a\0b", 3));
  // The literal is split because a hex escape takes every hex digit that follows: written
  // together, the "a" would become part of \x86. The lone DC00 turns into U+FFFD, while the pair
  // before it becomes one four-byte character.
  EXPECT_EQ(a["wide"].get<std::string>(),
            "\xE3\x83\x86"
            "a\xF0\x9F\x98\x80\xEF\xBF\xBD\"");
  EXPECT_EQ(a["firstTwo"].get<std::string>(),
            "\xE3\x83\x86"
            "a");
  // A length of 3 stops between the halves of the surrogate pair, so the remaining high half is
  // written as U+FFFD.
  EXPECT_EQ(a["cutPair"].get<std::string>(),
            "\xE3\x83\x86"
            "a\xEF\xBF\xBD");
  // Searching backwards from position 0 can match only at the start, so this tests for the prefix.
  // The address itself varies between runs.
  EXPECT_EQ(a["p"].get<std::string>().rfind("0x", 0), 0u);
  EXPECT_TRUE(a["q"].is_null());
  EXPECT_EQ(v[0]["result"].get<double>(), 42);
  EXPECT_TRUE(v[1]["result"].is_null());
  EXPECT_TRUE(v[1]["args"].empty());
}

// Each line is written when its call ends (nothing is held for an open
// outer call); seq keeps the call order.
TEST_F(TraceTest, NestedCallsAreWrittenAsTheyEndWithSeqInCallOrder) {
  {
    // This call is named and so stays open until the block closes, while the unnamed one below
    // ends at its own semicolon. The outer call takes seq 1 on entry yet is written last, after 2
    // and 3.
    TraceCall outer("IApplet", "HandleEvent");
    TraceCall("IDisplay", "DrawRect");
    { TraceCall("IDisplay", "UpdateEx"); }
    outer.result(1);
  }
  auto v = lines();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0]["op"].get<std::string>(), "DrawRect");
  EXPECT_EQ(v[1]["op"].get<std::string>(), "UpdateEx");
  EXPECT_EQ(v[2]["op"].get<std::string>(), "HandleEvent");
  EXPECT_EQ(v[2]["seq"].get<double>(), 1);
  EXPECT_EQ(v[0]["seq"].get<double>(), 2);
  EXPECT_EQ(v[1]["seq"].get<double>(), 3);
}

// Calls a fault cut short (their frames never unwound) are written as
// unfinished, innermost first, and the file is flushed.
TEST_F(TraceTest, CallsCutShortAreWrittenAsUnfinished) {
  // Raw, suitably aligned storage. An ordinary local would be destroyed at the end of the test and
  // would close its call a second time.
  alignas(TraceCall) unsigned char outerRoom[sizeof(TraceCall)];
  alignas(TraceCall) unsigned char innerRoom[sizeof(TraceCall)];
  // The depth to return to. cutOpen() ends only the calls opened above this mark, so a caller can
  // keep outer calls that are still running.
  const size_t before = Trace::depth();
  // Made in place and never destroyed, as a longjmp leaves them.
  auto* outer = new (outerRoom) TraceCall("IApplet", "HandleEvent");
  outer->arg("evt", 256);
  new (innerRoom) TraceCall("helpers", "STRLEN");
  EXPECT_EQ(Trace::depth(), before + 2);
  Trace::cutOpen(before);
  EXPECT_EQ(Trace::depth(), before);
  auto v = lines();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0]["op"].get<std::string>(), "STRLEN");
  EXPECT_EQ(v[1]["op"].get<std::string>(), "HandleEvent");
  // The default of false makes a line without the field fail, so both calls must be marked.
  for (auto& l : v) EXPECT_TRUE(l.value("unfinished", false)) << l["op"].get<std::string>();
}

TEST_F(TraceTest, HelperAndShellCallsAreTraced) {
  const AEEHelperFuncs* h = Heap::instance().helpers();
  // malloc runs first because its result is an argument of heapTag, so MALLOC is the first line
  // and heapTag the second. The pointer passes through heapTag unchanged, as the address checks
  // below confirm.
  void* p = h->heapTag(h->malloc(24), "pellmoor/fetch.c", 77);
  h->free(p);
  h->strlen("abcd");
  const uint8_t sjis[] = {0x83, 0x65, 0x41};
  AECHAR out[8];
  // The size is in bytes, 16 for the 8 cells, and leaves ample room for the two characters and the
  // terminator.
  h->strexpand(sjis, 3, out, sizeof out);
  Loop loop;
  Config config;
  Shell shell(config, loop);
  void* obj = nullptr;
  ISHELL_CreateInstance(shell.iface(), 0x7777, &obj);
  AEEDeviceInfo di;
  ISHELL_GetDeviceInfo(shell.iface(), &di);
  ISHELL_AddRef(shell.iface());
  ISHELL_Release(shell.iface());

  auto v = lines();
  // Nine calls were made, so creating the loop and the shell must add no lines of their own.
  ASSERT_EQ(v.size(), 9u);
  std::vector<std::string> ops;
  for (auto& l : v) ops.push_back(l["iface"].get<std::string>() + "." + l["op"].get<std::string>());
  EXPECT_EQ(
      ops, (std::vector<std::string>{"helpers.MALLOC", "helpers.heapTag", "helpers.FREE",
                                     "helpers.STRLEN", "helpers.STREXPAND", "IShell.CreateInstance",
                                     "IShell.GetDeviceInfo", "IShell.AddRef", "IShell.Release"}));
  EXPECT_EQ(v[0]["args"]["size"].get<double>(), 24);
  // Addresses are written as strings, so the block can be followed by comparing text from its
  // allocation through its tag to its release.
  const std::string address = v[0]["result"].get<std::string>();
  EXPECT_EQ(v[1]["args"]["address"].get<std::string>(), address);
  EXPECT_EQ(v[1]["args"]["file"].get<std::string>(), "pellmoor/fetch.c");
  EXPECT_EQ(v[1]["args"]["line"].get<double>(), 77);
  EXPECT_EQ(v[2]["args"]["address"].get<std::string>(), address);
  EXPECT_EQ(v[3]["result"].get<double>(), 4);
  // The source is shown twice: as raw bytes in hex and as the decoded text. The bytes stay
  // readable even where decoding would have replaced them.
  EXPECT_EQ(v[4]["args"]["src"].get<std::string>(), "83 65 41");
  EXPECT_EQ(v[4]["args"]["text"].get<std::string>(),
            "\xE3\x83\x86"
            "A");
  EXPECT_EQ(v[5]["args"]["cls"].get<double>(), 0x7777);
  EXPECT_EQ(v[5]["result"].get<double>(), ECLASSNOTSUPPORT);
  // AddRef and Release trace the count after the change, going from 1 to 2 and back.
  EXPECT_EQ(v[7]["result"].get<double>(), 2);
  EXPECT_EQ(v[8]["result"].get<double>(), 1);
}

// STRTOWSTR reads src only as far as its destination has room: so does its
// trace, for a source with no terminator within its block.
TEST_F(TraceTest, StrtowstrTracesOnlyTheBytesItReads) {
  const AEEHelperFuncs* h = Heap::instance().helpers();
  // Exactly four bytes and no terminator. Three cells take two letters and the terminator, so the
  // trace must stop after "ab"; one that searched for the end of the string would run past the
  // block.
  std::unique_ptr<char[]> src(new char[4]{'a', 'b', 'c', 'd'});
  AECHAR out[3];
  h->strtowstr(src.get(), out, sizeof out);
  // The opposite case: two letters fill the room exactly and the source is traced whole.
  h->strtowstr("xy", out, sizeof out);
  auto v = lines();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0]["args"]["src"].get<std::string>(), "ab");
  EXPECT_EQ(v[1]["args"]["src"].get<std::string>(), "xy");
}

TEST_F(TraceTest, NamesStandBesideTheNumbersThePlatformNames) {
  Loop loop;
  Config config;
  Shell shell(config, loop);
  // The shell hands the object over untouched: any pointer stands for one.
  static int made = 0;
  shell.registerClass(AEECLSID_DISPLAY, [](Shell&) -> void* { return &made; });
  void* display = nullptr;
  ISHELL_CreateInstance(shell.iface(), AEECLSID_DISPLAY, &display);
  ASSERT_EQ(display, &made);
  void* none = nullptr;
  ISHELL_CreateInstance(shell.iface(), 0x7777, &none);

  auto v = lines();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0]["args"]["cls"].get<double>(), AEECLSID_DISPLAY);
  EXPECT_EQ(v[0]["args"]["clsName"].get<std::string>(), "AEECLSID_DISPLAY");
  EXPECT_EQ(v[0]["resultName"].get<std::string>(), "SUCCESS");
  nlohmann::json& last = v.back();
  // A class id with no name leaves clsName out altogether instead of writing null. The result is
  // named either way, since ECLASSNOTSUPPORT is a known code.
  EXPECT_FALSE(last["args"].contains("clsName"));
  EXPECT_EQ(last["resultName"].get<std::string>(), "ECLASSNOTSUPPORT");
}

// A value that is in no table gives a null pointer, as with event 0x7000, key 'a' or web code 200.
// Callers must test for that before using the name as a string.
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
  Trace::close();
  EXPECT_FALSE(Trace::on());
  // With tracing off the object must still accept chained calls, so traced code needs no check of
  // its own.
  TraceCall("IShell", "AddRef").arg("x", 1).result(2);
  std::string why;
  EXPECT_FALSE(Trace::open("/nonexistent-dir/trace.jsonl", &why));
  EXPECT_NE(why.find("/nonexistent-dir/trace.jsonl"), std::string::npos) << why;
  // A failed open leaves tracing off, with no half-open state behind it.
  EXPECT_FALSE(Trace::on());
}

// The check the trace tests read each line with: a line passes only as one
// well-formed object, so a broken trace cannot pass for a good one.
TEST(TraceLineCheck, PassesOneObjectAndRefusesEverythingElse) {
  struct Case {
    const char* what;
    std::string line;
    bool passes;
  };
  // The first line is the only one that passes, and it holds a nested object, an array and an
  // escaped surrogate pair to show that strictness doesn't refuse valid JSON. The repeated key
  // sits in the inner object, so duplicates must be caught at depth too. In the broken UTF-8 line,
  // C3 announces a second byte and "(" can't be one.
  const Case cases[] = {
      {"an object", R"({"a":1,"b":{"c":[null,"\u00e9\ud83d\ude00"]}})", true},
      {"text after it", R"({"a":1} x)", false},
      {"two objects", R"({"a":1}{"a":1})", false},
      {"an array", R"([1])", false},
      {"cut short", R"({"a":"b)", false},
      {"a key twice", R"({"a":1,"b":{"c":1,"c":2}})", false},
      {"broken UTF-8", "{\"a\":\"\xC3(\"}", false},
      {"a lone surrogate", R"({"a":"\ud800"})", false},
      {"a raw control character", "{\"a\":\"\x01\"}", false},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(testjson::parseObject(c.line, &why).has_value(), c.passes) << c.what << ": " << why;
    // A refusal has to come with a reason, because lines() prints it when a trace line fails.
    if (!c.passes) {
      EXPECT_FALSE(why.empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace sim
