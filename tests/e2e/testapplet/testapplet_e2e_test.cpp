// The handset program end to end with the test applet: frames, screenshots,
// the trace, the unload report, load and argument errors, and fault sweeps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include "e2e_support.h"
#include "test_httpd.h"

namespace {

using e2e::RunResult;

// The module's path comes from the TESTAPPLET environment variable. Three layers build on it:
// appArgs makes the argument list, play adds a script on standard input and runs the handset, and
// the tests check the status, standard output and standard error in the RunResult. Tests that need
// a script file, another program path or extra environment stop at appArgs and start the run
// themselves.
std::string testApplet() { return e2e::requiredEnv("TESTAPPLET"); }

// A module given by path needs its class as well, so --class 0x7001 is built in. A test that
// passes another --class through more would give the option twice; the load tests that need a
// different class, or none, write their arguments out in full.
std::vector<std::string> appArgs(std::vector<std::string> more = {}) {
  std::vector<std::string> args{"run", testApplet(), "--class", "0x7001"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The test applet run with script on standard input and the extra options.
RunResult play(const std::string& script, std::vector<std::string> more = {}) {
  std::vector<std::string> args = appArgs(std::move(more));
  // The script option goes last, after the caller's own. Because it is added on every call, a test
  // with a script file cannot use play and calls runHandset with appArgs.
  args.insert(args.end(), {"--script", "-"});
  return e2e::runHandset(args, script);
}

// Uses EXPECT, not ASSERT, so a report marks the test failed but the caller's later checks still
// run and print their own output.
void expectNoSanitizerReport(const RunResult& r) {
  EXPECT_FALSE(e2e::hasSanitizerReport(r.err)) << r.describe();
}

// Only the three print frame commands write to standard output, so r.out holds exactly one line
// for each, in script order. The later steps are checked inside the script by expect, with the
// text both bare and in quotes. The last line shows that a new frame replaces the old text: after
// Key 0xE021 is drawn, Resumed is gone.
TEST(TestAppletFrames, PrintFrameShowsEachStepsStrings) {
  RunResult r = play(
      "# start: the ready line\n"
      "print frame\n"
      "key select   # named key\n"
      "print frame\n"
      "type \"A\"\n"
      "print frame\n"
      "suspend\n"
      "expect drawn Suspended\n"
      "resume\n"
      "expect drawn \"Resumed\"\n"
      "event 0x0100 0xE021\n"
      "expect drawn Key 0xE021\n"
      "expect not drawn Resumed\n");
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
  EXPECT_EQ(r.out, "0,0: Test applet ready\n0,0: Key 0xE035\n0,0: Char 0x0041\n");
  EXPECT_EQ(r.err, "");
}

// One digit is a key name and a longer number is a key code. So 0 gives 0xE021 and 5 gives 0xE021
// + 5 = 0xE026, while 12 is taken as decimal and gives 0x000C. Hexadecimal 0x1234 and decimal 4660
// are the same code.
TEST(TestAppletFrames, KeyNamesAndCodesGiveTheirKeyCodes) {
  struct Case {
    const char* key;
    const char* shown;
  };
  const Case cases[] = {
      {"select", "0xE035"}, {"up", "0xE031"},     {"down", "0xE032"},  {"left", "0xE033"},
      {"right", "0xE034"},  {"clr", "0xE030"},    {"0", "0xE021"},     {"5", "0xE026"},
      {"9", "0xE02A"},      {"star", "0xE02B"},   {"pound", "0xE02C"}, {"soft1", "0xE036"},
      {"soft2", "0xE037"},  {"0x1234", "0x1234"}, {"4660", "0x1234"},  {"12", "0x000C"},
  };
  std::string script;
  for (const Case& c : cases)
    script += std::string("key ") + c.key + "\nexpect drawn \"Key " + c.shown + "\"\n";
  RunResult r = play(script);
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
  EXPECT_EQ(r.err, "");
}

// The applet draws only the last character event it got, so each expect sees the final unit typed.
// For a character outside the basic plane that is the low surrogate; the high one has already been
// drawn over, which is why this run also sends its trace to standard output.
TEST(TestAppletFrames, TypeSendsOneCharacterEventPerUtf16Unit) {
  RunResult r = play(
      "type \" \"\n"
      "expect drawn Char 0x0020\n"
      "type é\n"
      "expect drawn Char 0x00E9\n"
      "type 漢\n"
      "expect drawn Char 0x6F22\n"
      "type \"q\\\"\"\n"  // the last unit typed is the escaped quote
      "expect drawn Char 0x0022\n"
      "type \xF0\x9F\x98\x80\n"  // U+1F600: D83D, then DE00
      "expect drawn Char 0xDE00\n",
      {"--trace", "/dev/stdout"});
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
  EXPECT_EQ(r.err, "");
  // U+1F600 less 0x10000 is 0xF600. Its top ten bits, 0x3D, give 0xD800 + 0x3D = 0xD83D, or 55357;
  // its low ten, 0x200, give 0xDC00 + 0x200 = 0xDE00, or 56832. The second search starts at the
  // first match, so the low half must come after the high half.
  const size_t high = r.out.find(R"("evtName":"EVT_CHAR","wParam":55357,)");
  ASSERT_NE(high, std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("evtName":"EVT_CHAR","wParam":56832,)", high), std::string::npos);
}

TEST(TestAppletScreenshot, ARelativePathIsRelativeToTheScenarioFilesFolder) {
  e2e::TempDir dir;
  // The pictures folder is made beforehand, so the only thing left to go wrong is which folder the
  // relative path is resolved against.
  std::filesystem::create_directories(dir.file("scenarios/pictures"));
  e2e::writeFile(dir.file("scenarios/s.scenario"), "screenshot pictures/shot.png\n");
  // Goes through runHandset with a script file, since play would add a second --script for
  // standard input.
  RunResult fromFile = e2e::runHandset(appArgs({"--script", dir.file("scenarios/s.scenario")}));
  EXPECT_EQ(fromFile.exitStatus, 0) << fromFile.describe();
  EXPECT_TRUE(std::filesystem::exists(dir.file("scenarios/pictures/shot.png")));

  // Standard input has no folder: the current one is taken.
  const std::string here = "relative_path_test_" + std::to_string(::getpid()) + ".png";
  RunResult fromStdin = play("screenshot " + here + "\n");
  EXPECT_EQ(fromStdin.exitStatus, 0) << fromStdin.describe();
  EXPECT_TRUE(std::filesystem::exists(here));
  // This picture lies outside the TempDir, so it has to be removed by hand. The checks above are
  // EXPECTs, which let the test reach this line even when they fail; remove does not mind a file
  // that is not there.
  std::filesystem::remove(here);
}

// Two pictures come from one run: the script's is taken before the key and shows the ready line,
// the one from --screenshot is written at the end and shows the key's text. Both must have the
// size given by --screen.
TEST(TestAppletScreenshot, DecodesWithTheScreenSizeAndDarkTextPixels) {
  e2e::TempDir dir;
  const std::string atExit = dir.file("exit.png");
  const std::string inScript = dir.file("script.png");
  RunResult r = play("screenshot \"" + inScript + "\"\nkey select\n",
                     {"--screen", "120x160", "--screenshot", atExit});
  ASSERT_EQ(r.exitStatus, 0) << r.describe();
  for (const std::string& path : {atExit, inScript}) {
    SCOPED_TRACE(path);
    e2e::Image image;
    std::string why;
    ASSERT_TRUE(e2e::decodePng(path, &image, &why)) << why;
    EXPECT_EQ(image.width, 120);
    EXPECT_EQ(image.height, 160);
    // Counts pixels in the top 20 rows whose bits 16 to 23, one colour channel, are below 128. The
    // text is drawn at 0,0, so it falls in this band; a threshold of more than 10 asks only that
    // something was drawn and does not depend on the exact shapes of the font.
    int dark = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < image.width; ++x)
        if ((image.at(x, y) >> 16 & 0xFF) < 128) ++dark;
    EXPECT_GT(dark, 10) << "the text line left no dark pixels";
    // The bottom right corner is far from the text, so it shows the background: all bits set,
    // opaque white.
    EXPECT_EQ(image.at(image.width - 1, image.height - 1), 0xFFFFFFu)
        << "the screen is filled white";
  }
}

TEST(TestAppletTrace, EveryLineIsAJsonObjectAndCallsComeInOrder) {
  e2e::TempDir dir;
  const std::string trace = dir.file("trace.jsonl");
  RunResult r = play("key select\n", {"--trace", trace});
  ASSERT_EQ(r.exitStatus, 0) << r.describe();
  std::vector<std::string> lines = e2e::lines(e2e::readFile(trace));
  // Must stop here on an empty trace: the checks below take the first and last element of the set
  // of seq numbers, which would not exist.
  ASSERT_FALSE(lines.empty());

  // Gives the index of the first line at or after from that holds both strings, or lines.size()
  // when there is none. The searches below are chained, each starting where the last one ended, so
  // they check order as well as presence. Once one fails, the rest start past the end and fail
  // too; the first message is the one to read.
  auto find = [&](const std::string& a, const std::string& b, size_t from) {
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i].find(a) != std::string::npos && lines[i].find(b) != std::string::npos) return i;
    return lines.size();
  };
  // A line is written when its call ends: an event's after the calls it
  // made. seq numbers the calls in call order, each once.
  std::set<long long> seqs;
  static const std::regex seq(R"("seq":(\d+))");
  for (const std::string& line : lines) {
    std::string why;
    EXPECT_TRUE(e2e::isJsonObject(line, &why)) << why << ": " << line;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, seq)) << line;
    // insert reports false for a number already in the set, so a repeated seq fails on the very
    // line that repeats it.
    EXPECT_TRUE(seqs.insert(std::stoll(m[1])).second) << line;
  }
  // The numbers are distinct, the smallest is 1 and the largest equals the number of lines.
  // Together that leaves no gap: five lines must carry exactly 1 to 5, in whatever order they were
  // written.
  EXPECT_EQ(*seqs.begin(), 1);
  EXPECT_EQ(*seqs.rbegin(), static_cast<long long>(lines.size()));
  size_t fill = find("\"op\":\"DrawRect\"", "IDisplay", 0);
  size_t ready = find("\"op\":\"DrawText\"", "\"Test applet ready\"", fill);
  size_t update = find("\"op\":\"UpdateEx\"", "IDisplay", ready);
  size_t key = find("\"op\":\"DrawText\"", "\"Key 0xE035\"", update);
  EXPECT_LT(fill, lines.size()) << "no DrawRect";
  EXPECT_LT(ready, lines.size()) << "no DrawText of the ready line after the fill";
  EXPECT_LT(update, lines.size()) << "no UpdateEx after the ready line";
  EXPECT_LT(key, lines.size()) << "no DrawText of the key after the first update";
}

// Event 0x7002 makes the applet print two lines, and each gets its own prefix with the app's name
// and the seconds to three places. The 2 counts the two key commands before it and the 7 is the
// event's own argument. The echo goes to standard output, so it must not show up among the debug
// lines.
TEST(TestAppletDebugPrint, EachLineOnStandardErrorWithTheAppAndItsTime) {
  RunResult r = play("key select\nkey up\nevent 0x7002 7\necho after\n");
  ASSERT_EQ(r.exitStatus, 0) << r.describe();
  std::vector<std::string> lines = e2e::lines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.describe();
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(R"(\[testapplet \+\d+\.\d{3}s\] keys 2, word 7)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[testapplet \+\d+\.\d{3}s\] second line)")))
      << lines[1];
  EXPECT_EQ(r.out, "after\n");
}

TEST(TestAppletHeapReport, CleanRunReportsNothingLive) {
  RunResult r = play("key select\ntype x\n", {"--heap-report"});
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
  // The heap line is parsed into an optional, so it has to be asserted before any of its numbers
  // are read.
  std::optional<e2e::HeapLine> heap = e2e::parseHeapLine(r.err);
  ASSERT_TRUE(heap) << r.describe();
  EXPECT_GT(heap->allocations, 3u);  // module, applet, scratch, and the wide copies
  EXPECT_EQ(heap->failed, 0u);
  EXPECT_GT(heap->peakBytes, 0u);
  EXPECT_EQ(heap->liveBlocks, 0u);
  EXPECT_EQ(heap->liveBytes, 0u);
  // Leaks and faults are named on lines of their own after the heap line. One line in all
  // therefore means that nothing was named, objects included, which the heap's counts alone would
  // not show.
  EXPECT_EQ(e2e::lines(r.err).size(), 1u) << r.describe();
  expectNoSanitizerReport(r);
}

// Event 0x7000 leaves a 24 byte block allocated and event 0x7001 leaves a reference on the
// display. The event codes have nothing to do with the class 0x7001 that the applet is started by.
TEST(TestAppletHeapReport, LeaksAreNamedAndExitWithThree) {
  struct Case {
    const char* event;
    const char* pattern;
  };
  const Case cases[] = {
      {"event 0x7000",
       R"(heap: live 24 bytes at tests/fixtures/testapplet/testapplet\.cpp:\d+ \(allocation \d+\))"},
      {"event 0x7001", R"(objects: live IDisplay \(1 references\))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    RunResult r = play(std::string(c.event) + "\n", {"--heap-report"});
    EXPECT_EQ(r.exitStatus, 3) << r.describe();
    std::optional<e2e::HeapLine> heap = e2e::parseHeapLine(r.err);
    ASSERT_TRUE(heap) << r.describe();
    std::vector<std::string> lines = e2e::lines(r.err);
    // Exactly two lines: the heap totals first, then the one leak. A single mistake by the module
    // must not be reported under several names.
    ASSERT_EQ(lines.size(), 2u) << r.describe();
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(c.pattern))) << lines[1];

    // The same leak without the option ends with 0: the status 3 belongs to the report, so a plain
    // run is not failed for what the module left behind.
    RunResult quiet = play(std::string(c.event) + "\n");
    EXPECT_EQ(quiet.exitStatus, 0) << "without --heap-report: " << quiet.describe();
  }
}

// Faults of the module itself: each is said when it happens, named in the
// report with the call site, shown in the trace, and makes the status 3.
TEST(TestAppletHeapReport, BadFreesAndShellReleasesAreNamedAndExitWithThree) {
  // Each case gives the wording twice because the two differ: the line said at once speaks of the
  // free itself, while the report's line calls it a bad free and puts the reason in brackets.
  struct Case {
    const char* event;
    const char* said;    // on stderr when it happens
    const char* report;  // the report's line
    const char* traced;  // in the trace, or nullptr
  };
  const Case cases[] = {
      {"event 0x7003",
       R"(heap: free of 0x[0-9a-f]+ at tests/fixtures/testapplet/testapplet\.cpp:\d+, a block this heap did not give)",
       R"(heap: bad free of 0x[0-9a-f]+ at tests/fixtures/testapplet/testapplet\.cpp:\d+ \(not a block of this heap\))",
       R"("op":"badFree".*"file":"tests/fixtures/testapplet/testapplet\.cpp".*"reason":"not a block of this heap")"},
      {"event 0x7004",
       R"(heap: free of 0x[0-9a-f]+ at tests/fixtures/testapplet/testapplet\.cpp:(\d+), a block freed already at tests/fixtures/testapplet/testapplet\.cpp:\d+)",
       R"(heap: bad free of 0x[0-9a-f]+ at tests/fixtures/testapplet/testapplet\.cpp:\d+ \(freed already at tests/fixtures/testapplet/testapplet\.cpp:\d+\))",
       R"("op":"badFree".*"reason":"freed already")"},
      {"event 0x7005", R"(shell: Release beyond the references taken; refused)",
       R"(shell: 1 releases beyond the references taken)", nullptr},
  };
  e2e::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    const std::string trace = dir.file("trace.jsonl");
    // The key and the expect after the fault show that the applet still handles events and draws.
    // Were the run broken off by the fault, the expect would not hold and would add a line of its
    // own.
    RunResult r = play(std::string(c.event) + "\nkey select\nexpect drawn Key 0xE035\n",
                       {"--heap-report", "--trace", trace});
    EXPECT_EQ(r.exitStatus, 3) << r.describe();
    std::vector<std::string> lines = e2e::lines(r.err);
    // Three lines in a fixed order: the fault when it happens, the heap totals at the end, then
    // the report's line for the fault. The indices below rely on this order.
    ASSERT_EQ(lines.size(), 3u) << r.describe();
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(c.said))) << lines[0];
    EXPECT_EQ(lines[1].rfind("heap: allocations", 0), 0u) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(c.report))) << lines[2];
    // The release fault has no trace pattern, so it is skipped here. In the patterns the dot does
    // not match a line break, so the operation, the file and the reason must all stand in the same
    // trace record.
    if (c.traced != nullptr) {
      EXPECT_TRUE(std::regex_search(e2e::readFile(trace), std::regex(c.traced)));
    }
    expectNoSanitizerReport(r);

    RunResult quiet = play(std::string(c.event) + "\n");
    EXPECT_EQ(quiet.exitStatus, 0) << "without --heap-report: " << quiet.describe();
  }
}

// Hostile uses of the platform: each is said when it happens, refused
// without touching freed memory or writing past the block, named in the
// report, and the run goes on to its end with status 3.
TEST(TestAppletHeapReport, HostileCallsAreRefusedNamedAndExitWithThree) {
  // The same strings are expected twice, so a change to one of these messages has to be made alike
  // where it is said and where it is reported.
  struct Case {
    const char* event;
    std::vector<const char*> said;  // each on stderr, in order, and again in the report
  };
  const Case cases[] = {
      {"event 0x7010",
       {"objects: IDisplay Release called on an object already released; refused",
        "objects: IDisplay UpdateEx called on an object already released; refused"}},
      {"event 0x7011", {"objects: ITextCtl SetText called on an object already released; refused"}},
      {"event 0x7012",
       {"helpers: STRTOWSTR told of 4096 bytes at a block with room for 8; held to the block"}},
      {"event 0x7013",
       {"helpers: WSTRLCAT told of 20000 bytes at a block with room for 16; held to the block"}},
      {"event 0x7014",
       {"helpers: STREXPAND told of 4096 bytes at a block with room for 8; held to the block"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    RunResult r =
        play(std::string(c.event) + "\nkey select\nexpect drawn Key 0xE035\n", {"--heap-report"});
    EXPECT_EQ(r.exitStatus, 3) << r.describe();
    std::vector<std::string> lines = e2e::lines(r.err);
    const size_t n = c.said.size();
    ASSERT_EQ(lines.size(), 2 * n + 1) << r.describe();
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(lines[i], c.said[i]);
      EXPECT_EQ(lines[n + 1 + i], c.said[i]);
    }
    EXPECT_EQ(lines[n].rfind("heap: allocations", 0), 0u) << lines[n];
    // A refused call must not upset the bookkeeping either: all blocks are still given back by the
    // end, so the status 3 comes from the named calls and not from a leak.
    EXPECT_NE(lines[n].find("live 0 blocks"), std::string::npos) << lines[n];
    expectNoSanitizerReport(r);
  }
}

// The module's own overruns and writes after free land in its own arena:
// the simulator is untouched, and the report says which block (by where it
// was allocated) was spoiled, with status 3.
TEST(TestAppletHeapReport, WritesPastABlockOrAfterItsFreeAreSaidWithTheBlocksSite) {
  // The last number sent with event 0x7015 is the size of the block, which the message must give
  // back: 16 in the first case and 32 in the second. The first number differs widely, 48 against
  // 4096, so that writes of different reach are both caught.
  struct Case {
    const char* event;
    const char* said;  // a regular expression for the one fault line
  };
  const Case cases[] = {
      {"event 0x7015 48 16",
       R"(heap: written past the end of a block allocated at \S*testapplet\.cpp:[0-9]+ \(16 bytes, allocation [0-9]+\))"},
      {"event 0x7015 4096 32",
       R"(heap: written past the end of a block allocated at \S*testapplet\.cpp:[0-9]+ \(32 bytes, allocation [0-9]+\))"},
      {"event 0x7016",
       R"(heap: written after free: a block of 16 bytes allocated at \S*testapplet\.cpp:[0-9]+, freed at \S*testapplet\.cpp:[0-9]+)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    RunResult r =
        play(std::string(c.event) + "\nkey select\nexpect drawn Key 0xE035\n", {"--heap-report"});
    EXPECT_EQ(r.exitStatus, 3) << r.describe();
    // Matching lines are counted wherever they stand, because the order of the output is not what
    // matters here. Two are required: one would mean the fault was either not said during the run
    // or left out of the report.
    size_t said = 0;
    for (const std::string& line : e2e::lines(r.err))
      if (std::regex_match(line, std::regex(c.said))) ++said;
    EXPECT_EQ(said, 2u) << r.describe();  // when found, and again in the report
    EXPECT_NE(r.err.find("live 0 blocks"), std::string::npos) << r.describe();
    expectNoSanitizerReport(r);
  }
}

// The lifecycle is the simulator's: a raw start, stop, suspend or resume is
// refused before anything runs, naming the line and the command to use.
TEST(TestAppletScript, RawLifecycleEventsAreRefused) {
  // The event codes are written in decimal and in hexadecimal, with and without arguments and with
  // a command after them, so the refusal must go by the value of the code and not by how the line
  // is spelled.
  const std::pair<const char*, const char*> cases[] = {
      {"event 0\n", "start"},
      {"event 1\nkey select\n", "'stop'"},
      {"event 0x2\n", "'suspend'"},
      {"event 3 0 0\n", "'resume'"},
  };
  for (const auto& [script, says] : cases) {
    SCOPED_TRACE(script);
    RunResult r = play(std::string("key select\n") + script, {"--heap-report"});
    EXPECT_EQ(r.exitStatus, 2) << r.describe();
    std::vector<std::string> lines = e2e::lines(r.err);
    // The heap report was asked for, yet the error is the only line. The script is turned down
    // before the module is loaded, so there is no heap to report on.
    ASSERT_EQ(lines.size(), 1u) << r.describe();
    EXPECT_EQ(lines[0].rfind("-:2: event: code ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(says), std::string::npos) << lines[0];
    expectNoSanitizerReport(r);
  }
}

// A module that stops with a fetch waiting on a record it has freed, and
// releases nothing: the record and the transfer are withdrawn before the
// module goes, and the report names what was left.
TEST(TestAppletUnload, WhatAModuleLeavesWaitingIsWithdrawnAndReported) {
  // The answer is held back for 2000 ms. The script stops the applet as soon as Fetching is drawn,
  // so the fetch is still under way when the module goes; an answer that came at once could finish
  // first and leave nothing to withdraw.
  testhttpd::Response late = testhttpd::Response::http(200, "late\n");
  late.chunks.insert(late.chunks.begin(), "");
  late.delayMs = 2000;
  testhttpd::Server server({{"/", late}});
  for (const char* key : {"select", "1"}) {  // the record in a heap block, in the module's data
    SCOPED_TRACE(key);
    // The applet asks for stray.test on port 80, and --connect-to sends that to the local server's
    // port instead, so no name is looked up and the server can listen on whatever port it got.
    RunResult r = e2e::runHandset({"run", e2e::requiredEnv("STRAYAPPLET"), "--class", "0x7002",
                                   "--script", "-", "--heap-report", "--connect-to",
                                   "stray.test:80:127.0.0.1:" + std::to_string(server.port())},
                                  std::string("key ") + key + "\nwait drawn Fetching\nstop\n");
    EXPECT_EQ(r.exitStatus, 3) << r.describe();
    EXPECT_NE(r.err.find("objects: live IWeb (1 references)"), std::string::npos) << r.describe();
    EXPECT_NE(r.err.find("loop: 1 callbacks left waiting, withdrawn"), std::string::npos)
        << r.describe();
    expectNoSanitizerReport(r);
  }
}

TEST(TestAppletLoad, EachLoadErrorIsOneLineAndStatusTwo) {
  e2e::TempDir dir;
  const std::string text = dir.file("text.so");
  e2e::writeFile(text, "not an ELF file\n");
  // The module cut short as an interrupted build or copy leaves it.
  const std::string whole = e2e::readFile(testApplet());
  std::vector<std::pair<std::string, std::string>> cut;
  // Inside the headers, inside the first segment, halfway and one byte short
  // of the last loadable byte: the layout differs from machine to machine.
  const size_t end = e2e::loadableEnd(whole);
  // With end above 1001, the cut at 1000 bytes does lose loadable content, and the cut at end - 1
  // is longer than it and gets its own file name.
  ASSERT_GT(end, 1001u) << "no loadable segment in " << testApplet();
  for (size_t bytes : {size_t{64}, size_t{1000}, end / 2, end - 1}) {
    cut.push_back(
        {dir.file("cut" + std::to_string(bytes) + ".so"), "cut short " + std::to_string(bytes)});
    e2e::writeFile(cut.back().first, whole.substr(0, bytes));
  }
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string says;
  };
  // Each case holds only the part of the message that tells its error from the others. With the
  // display denied, the error names the applet's own class, 0x7001, because it is the applet that
  // could not be created.
  std::vector<Case> cases = {
      {"missing file", {"run", dir.file("none.so"), "--class", "0x7001"}, dir.file("none.so")},
      {"not a module", {"run", text, "--class", "0x7001"}, "not a loadable module"},
      {"no entry",
       {"run", e2e::requiredEnv("NOENTRY_LIB"), "--class", "0x7001"},
       "does not export AEEMod_Load"},
      {"wrong class", {"run", testApplet(), "--class", "0x7002"}, "class 0x7002"},
      {"display denied",
       {"run", testApplet(), "--class", "0x7001", "--deny-class", "0x01001001"},
       "class 0x7001"},
      {"no class for a path", {"run", testApplet()}, "--class"},
      {"unknown app", {"run", "nosuchapp"}, "unknown app 'nosuchapp'"},
  };
  for (const auto& [file, name] : cut)
    cases.push_back({name, {"run", file, "--class", "0x7001"}, "not a loadable module (cut short"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    // Every case gets a script with a key in it and asks for the heap report. The key must have no
    // effect, and the report may add nothing but the heap totals: a leak line after a failed load
    // fails the loop below.
    args.insert(args.end(), {"--script", "-", "--heap-report"});
    RunResult r = e2e::runHandset(args, "key select\n");
    EXPECT_EQ(r.exitStatus, 2) << r.describe();
    std::vector<std::string> lines = e2e::lines(r.err);
    ASSERT_GE(lines.size(), 1u) << r.describe();
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << r.describe();
    // Only the error, and the heap report when the module got as far as loading.
    for (size_t i = 1; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].rfind("heap: allocations", 0), 0u) << r.describe();
    EXPECT_EQ(r.out, "");
    expectNoSanitizerReport(r);
  }
}

// A copy of the handset program in a folder of its own (bin/, with no build's
// list of module folders beside it), so that only HANDSET_APP_PATH and the
// prefix (lib/handset/apps beside bin/) supply apps.
class AppFiles : public ::testing::Test {
 protected:
  // Google Test makes a new fixture for each test, so each gets an empty folder and its own copy.
  // The bin folder has to be made first, since copy_file does not create folders, and the copy
  // must be executable to be started.
  void SetUp() override {
    std::filesystem::create_directories(dir.file("bin"));
    std::filesystem::copy_file(e2e::handsetPath(), handset());
    std::filesystem::permissions(handset(), std::filesystem::perms::owner_all);
  }
  std::string handset() const { return dir.file("bin/handset"); }
  // The test applet as FOLDER/NAME.so with the app file text beside it.
  void app(const std::string& folder, const std::string& name, const std::string& text) {
    // copy_file fails when its target exists, so a test may call app only once for the same folder
    // and name. Tests that loop over several texts remove the folder before each round.
    std::filesystem::create_directories(dir.file(folder));
    std::filesystem::copy_file(testApplet(), dir.file(folder + "/" + name + ".so"));
    e2e::writeFile(dir.file(folder + "/" + name + ".app"), text);
  }
  RunResult handsetWith(std::vector<std::string> args, const std::string& appPath,
                        const std::string& script = {}) {
    // runProgram takes the whole command line, so the program's path goes in front. It must be the
    // copy in bin/: the handset from the build has the build's apps beside it, and these would
    // show up in the lists that the tests compare in full.
    args.insert(args.begin(), handset());
    return e2e::runProgram(args, script, std::chrono::seconds(120),
                           {"HANDSET_APP_PATH=" + appPath});
  }
  e2e::TempDir dir;
};

TEST_F(AppFiles, AppsAreListedAndRunByNameWithTheirClassAndScreen) {
  // Two files are named hello, with different classes, so the listing shows which one won: 0x7001
  // from mine, not 0x7002 from the prefix. The class 28673 is 0x7001 in decimal and is listed in
  // hexadecimal.
  app("mine", "hello", "# the test applet\nclass = 0x7001\ntitle = Hello there\nscreen=100x80\n");
  app("lib/handset/apps", "other", "class = 28673\n");
  app("lib/handset/apps", "hello", "class = 0x7002\n");           // shadowed by mine/hello.app
  e2e::writeFile(dir.file("mine/lost.app"), "class = 0x7001\n");  // no lost.so beside it
  // The path starts with a folder that does not exist and an empty entry between two colons. Both
  // must be passed over without an error and without hiding the folder after them.
  const std::string path = "/nonexistent::" + dir.file("mine");

  RunResult apps = handsetWith({"apps"}, path);
  EXPECT_EQ(apps.exitStatus, 0) << apps.describe();
  // The whole output is compared, columns included: a name is padded to ten characters and
  // followed by a space. An app whose module is missing is still listed and leaves the status at
  // 0; only running it is an error.
  EXPECT_EQ(apps.out, "hello      " + dir.file("mine/hello.so") + " 0x7001 Hello there\n" +
                          "lost       " + dir.file("mine/lost.so") + " 0x7001 (module missing)\n" +
                          "other      " + dir.file("lib/handset/apps/other.so") + " 0x7001\n");

  const std::string shot = dir.file("shot.png");
  // No --class and no --screen are given, so the class that starts the applet and the 100 by 80
  // picture can only come from the app file.
  RunResult run = handsetWith({"run", "hello", "--screenshot", shot, "--script", "-"}, path,
                              "expect drawn Test applet ready\n");
  EXPECT_EQ(run.exitStatus, 0) << run.describe();
  e2e::Image image;
  std::string why;
  ASSERT_TRUE(e2e::decodePng(shot, &image, &why)) << why;
  EXPECT_EQ(image.width, 100);
  EXPECT_EQ(image.height, 80);

  RunResult sized =
      handsetWith({"run", "other", "--screen", "50x60", "--screenshot", shot, "--script", "-"},
                  path, "expect drawn Test applet ready\n");
  EXPECT_EQ(sized.exitStatus, 0) << sized.describe();
  ASSERT_TRUE(e2e::decodePng(shot, &image, &why)) << why;
  EXPECT_EQ(image.width, 50);

  RunResult lost = handsetWith({"run", "lost", "--script", "-"}, path, "");
  EXPECT_EQ(lost.exitStatus, 2) << lost.describe();
  EXPECT_NE(lost.err.find(dir.file("mine/lost.app") + ": its module " + dir.file("mine/lost.so") +
                          " is missing"),
            std::string::npos)
      << lost.describe();

  RunResult missing = handsetWith({"run", "absent", "--script", "-"}, path, "");
  EXPECT_EQ(missing.exitStatus, 2) << missing.describe();
  ASSERT_EQ(e2e::lines(missing.err).size(), 1u) << missing.describe();
  // The error names the folders that were searched, from HANDSET_APP_PATH and from the prefix, so
  // that the user can see where an app file would have to be put.
  for (const std::string& place : {dir.file("mine"), dir.file("lib/handset/apps")})
    EXPECT_NE(missing.err.find(place), std::string::npos) << place << "\n" << missing.describe();
}

TEST_F(AppFiles, AModulePathTakesItsClassFromTheAppFileBesideIt) {
  // HANDSET_APP_PATH is empty and m is not a searched folder, so the app file can only be found by
  // looking beside the module. Without it the run would end with the error for a path given
  // without --class.
  app("m", "t", "class = 0x7001\n");
  RunResult r = handsetWith({"run", dir.file("m/t.so"), "--script", "-"}, "",
                            "expect drawn Test applet ready\n");
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
}

TEST_F(AppFiles, ABadAppFileIsAnErrorNamingFileAndLine) {
  struct Case {
    const char* text;
    int line;
    const char* says;
  } cases[] = {
      {"class = 0x7001\nwidth = 3\n", 2, "unknown key 'width'"},
      {"# c\nclass 0x7001\n", 2, "is not key = value"},
      {"class = 0x7001\nclass = 0x7002\n", 2, "class given again (first on line 1)"},
      {"class = zero\n", 1, "class 'zero' is not a class identifier"},
      {"class = 0\n", 1, "not a class identifier"},
      {"class = 0x7001\nscreen = 100\n", 2, "screen '100' is not WxH"},
      {"class = 0x7001\ntitle =\n", 2, "title is empty"},
      {"class = 0x7001\ntitle = a\x1b]0;owned\x07"
       "b\n",
       2, "title 'a\\x1b]0;owned\\x07b' is not UTF-8 text"},
      {"class = 0x7001\ntitle = caf\xe9\n", 2, "title 'caf\\xe9' is not UTF-8 text"},
      {"title = x\n\n", 2, "no class line"},
      {"", 1, "no class line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Clears away the module and app file of the round before; app could not copy over them.
    std::filesystem::remove_all(dir.file("bad"));
    app("bad", "b", c.text);
    const std::string where = dir.file("bad/b.app") + ":" + std::to_string(c.line) + ": ";
    // The file is reached in three ways: by listing the folder, by name, and by the path of the
    // module beside it. All three must give the same file, line and reason, in a single line.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"apps"},
                                                 {"run", "b", "--script", "-"},
                                                 {"run", dir.file("bad/b.so"), "--script", "-"}}) {
      RunResult r = handsetWith(args, dir.file("bad"));
      EXPECT_EQ(r.exitStatus, 2) << r.describe();
      ASSERT_EQ(e2e::lines(r.err).size(), 1u) << r.describe();
      EXPECT_NE(r.err.find(where), std::string::npos) << r.describe();
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.describe();
    }
  }
}

// Device files are found where app files are: HANDSET_APP_PATH first, then
// the prefix's lib/handset/apps; handset devices lists them, --device runs
// on one, and a bad one is an error naming its file and line.
TEST_F(AppFiles, DevicesAreFoundAsAppsAreAndABadOneNamesFileAndLine) {
  // Both folders hold a pocket.device with different sizes. The listing must show 64x48 once, and
  // the screenshot from --device pocket must be 64 wide; 10 in either place would mean that the
  // prefix was preferred.
  app("mine", "t", "class = 0x7001\n");
  e2e::writeFile(dir.file("mine/pocket.device"), "screen = 64x48\ntitle = Pocket\n");
  std::filesystem::create_directories(dir.file("lib/handset/apps"));
  e2e::writeFile(dir.file("lib/handset/apps/pocket.device"), "screen = 10x10\n");  // shadowed
  e2e::writeFile(dir.file("lib/handset/apps/wide.device"),
                 "screen = 200x50\nfont-size = 9\nsoft1 = A\n");
  const std::string path = dir.file("mine");

  RunResult list = handsetWith({"devices"}, path);
  EXPECT_EQ(list.exitStatus, 0) << list.describe();
  // A device without a font size is listed with 12 px. The soft keys are shown when at least one
  // is set, with a dash for the one that is not: only soft1 is given for wide, hence A / -.
  EXPECT_EQ(list.out,
            "pocket     64x48     font 12 px  Pocket\n"
            "wide       200x50    font 9 px, soft keys A / -\n");

  const std::string shot = dir.file("shot.png");
  for (const auto& [device, width] : {std::pair{"pocket", 64}, std::pair{"wide", 200}}) {
    RunResult run =
        handsetWith({"run", "t", "--device", device, "--screenshot", shot, "--script", "-"}, path,
                    "expect drawn Test applet ready\n");
    EXPECT_EQ(run.exitStatus, 0) << run.describe();
    e2e::Image image;
    std::string why;
    ASSERT_TRUE(e2e::decodePng(shot, &image, &why)) << why;
    EXPECT_EQ(image.width, width) << device;
  }

  // Written only now, because one bad device file turns the status of the whole listing to 2 and
  // the checks above expect 0.
  e2e::writeFile(dir.file("mine/broken.device"), "screen = 64x48\nkeypad = 1 2 / 2\n");
  const std::string where =
      dir.file("mine/broken.device") + ":2: keypad: '2' is on the keypad twice";
  RunResult bad = handsetWith({"devices"}, path);
  EXPECT_EQ(bad.exitStatus, 2) << bad.describe();
  // The good devices are still listed on standard output while the bad one is named on standard
  // error, so one broken file does not hide the rest.
  EXPECT_NE(bad.out.find("pocket"), std::string::npos) << bad.describe();
  EXPECT_EQ(bad.err, "handset: " + where + "\n");
  RunResult run = handsetWith({"run", "t", "--device", "broken", "--script", "-"}, path, "");
  EXPECT_EQ(run.exitStatus, 2) << run.describe();
  ASSERT_EQ(e2e::lines(run.err).size(), 1u) << run.describe();
  EXPECT_NE(run.err.find(where), std::string::npos) << run.describe();
}

// An app file saved with a byte order mark reads as one without; a name that
// comes from a file name is listed with its newline and escapes shown, one
// line an app, never passed to the terminal.
TEST_F(AppFiles, AByteOrderMarkIsSkippedAndNamesAreListedPrintably) {
  // The literal is split after the mark because a hexadecimal escape takes in all hexadecimal
  // digits that follow it, and the c of class is one.
  app("bom", "marked",
      "\xEF\xBB\xBF"
      "class = 0x7001\ntitle = Caf\xC3\xA9\n");
  app("bom", "two\nlines\x1b[2J", "class = 0x7002\n");
  RunResult apps = handsetWith({"apps"}, dir.file("bom"));
  EXPECT_EQ(apps.exitStatus, 0) << apps.describe();
  // The escaped name is longer than the ten character column, so it gets a single space and no
  // padding. The path on the same line holds the same name and must be escaped too, or the line
  // break would come through there.
  EXPECT_EQ(apps.out, "marked     " + dir.file("bom/marked.so") + " 0x7001 Caf\xC3\xA9\n" +
                          "two\\x0alines\\x1b[2J " + dir.file("bom/two\\x0alines\\x1b[2J.so") +
                          " 0x7002\n")
      << apps.describe();
  RunResult run = handsetWith({"run", "marked", "--script", "-"}, dir.file("bom"),
                              "expect drawn Test applet ready\n");
  EXPECT_EQ(run.exitStatus, 0) << run.describe();
}

// An app file is a few settings: one that is a FIFO, an endless device or a
// large file is refused at once, never waited on or read without end.
TEST_F(AppFiles, AnAppFileThatIsNoSmallRegularFileIsRefused) {
  const std::string file = dir.file("odd/o.app");
  // Each case is a function that makes the file, not the file itself, because the folder is
  // emptied before every round. The third file is valid in its first line and then runs on with 70
  // KiB of # characters, so only its size can be the reason for refusing it.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
      {[&] { std::filesystem::create_symlink("/dev/zero", file); }, "not a regular file"},
      {[&] { e2e::writeFile(file, "class = 0x7001\n" + std::string(70 * 1024, '#')); },
       "larger than 64 KiB"},
  };
  for (const auto& [make, says] : cases) {
    SCOPED_TRACE(says);
    std::filesystem::remove_all(dir.file("odd"));
    app("odd", "o", "");
    // app has just written an ordinary file under this name. It must go first: mkfifo and
    // create_symlink both fail when the name is taken.
    std::filesystem::remove(file);
    make();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"apps"},
                                                 {"run", "o", "--script", "-"},
                                                 {"run", dir.file("odd/o.so"), "--script", "-"}}) {
      RunResult r = handsetWith(args, dir.file("odd"));
      // Opening a FIFO for reading normally waits for a writer, and /dev/zero has no end, so a
      // handset that simply opened and read the file would hang here until the run's time limit.
      EXPECT_FALSE(r.timedOut) << r.describe();
      EXPECT_EQ(r.exitStatus, 2) << r.describe();
      EXPECT_NE(r.err.find(file + ": cannot read: " + says), std::string::npos) << r.describe();
    }
  }
}

TEST(TestAppletArguments, BadOptionsNameTheOptionWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // Several values sit just outside what is allowed: a width of 0, a timeout of 0, and port 65536,
  // one more than the largest port. The option --heap-report=yes is refused because that option
  // takes no value.
  const std::vector<Case> cases = {
      {{"--screen", "10"}, "--screen"},
      {{"--screen", "0x10"}, "--screen"},
      {{"--screen", "10x0x10"}, "--screen"},
      {{"--bogus"}, "--bogus"},
      {{"--timeout", "0"}, "--timeout"},
      {{"--timeout", "soon"}, "--timeout"},
      {{"--fail-alloc", "x"}, "--fail-alloc"},
      {{"--fail-alloc", "0"}, "--fail-alloc"},
      {{"--heap-limit", "-5"}, "--heap-limit"},
      {{"--font-size", "0"}, "--font-size"},
      {{"--font", "/nonexistent/font.ttf"}, "--font"},
      {{"--deny-class", "zz"}, "--deny-class"},
      {{"--connect-to", "a:80:b"}, "--connect-to"},
      {{"--connect-to", "a:0:127.0.0.1:80"}, "--connect-to"},
      {{"--connect-to", "a:80:127.0.0.1:65536"}, "--connect-to"},
      {{"--net-rate", "fast"}, "--net-rate"},
      {{"--heap-report=yes"}, "--heap-report"},
      {{"--class"}, "--class"},
      {{"--script", "/nonexistent/script"}, "--script"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    std::vector<std::string> args = appArgs(c.args);
    // A script on standard input keeps the other cases from depending on how a run without a
    // script behaves. The --script case is left alone, as a second --script could take the place
    // of the bad one.
    if (c.says != "--script") args.insert(args.end(), {"--script", "-"});
    RunResult r = e2e::runHandset(args, "key select\n");
    EXPECT_EQ(r.exitStatus, 2) << r.describe();
    EXPECT_EQ(e2e::lines(r.err).size(), 1u) << r.describe();
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.describe();
  }
}

// Inputs that are there but wrong, each run through the shell (for pipes,
// redirections and a working folder): a clear message and a defined status,
// within the run's bound where there is one.
TEST(TestAppletArguments, BadInputsAreRefusedWithAReason) {
  e2e::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  e2e::writeFile(dir.file("text.ttf"), "not a font\n");
  e2e::writeFile(dir.file("bom.scenario"),
                 "\xEF\xBB\xBF"
                 "expect drawn Test applet ready\n");
  // Named as a system library: only the file in the folder is the module.
  std::filesystem::copy_file(testApplet(), dir.file("libc.so.6"));
  struct Case {
    const char* what;
    std::string command;  // after: cd DIR; exec HANDSET run MODULE --class 0x7001
    int status;
    const char* says;  // on stderr, or on stdout for a run that passes
  };
  // Status 2 stands for an input that is refused, status 1 for a run that got going and then
  // failed, by running out of time or by losing its standard output. /dev/full opens normally and
  // fails on writing, so the trace's error can only come from a checked write.
  const std::vector<Case> cases = {
      {"an endless script file", "--script /dev/zero", 2, "larger than 1 MiB"},
      {"a folder as script", "--script .", 2, "'.': it is a directory"},
      {"a FIFO nobody writes as script", "--script fifo --timeout 0.5", 1,
       "timed out after 0.5 s (--timeout) reading the script"},
      {"a standard input that never ends",
       "--script - --timeout 0.5 < <(exec sleep 20 2>/dev/null)", 1,
       "timed out after 0.5 s (--timeout) reading the script"},
      {"a FIFO as font", "--font fifo --script - --timeout 5 < /dev/null", 2,
       "fifo: not a regular file"},
      {"a file that is not a font", "--font text.ttf --script - < /dev/null", 2,
       "text.ttf: not a font file"},
      {"a trace that cannot be written", "--trace /dev/full --script - <<< 'key select'", 2,
       "cannot write the trace to /dev/full"},
      {"a FIFO no one reads as trace", "--trace fifo --script - < /dev/null", 2,
       "cannot write the trace to fifo: a FIFO that no one reads"},
      {"a FIFO no one reads as screenshot", "--screenshot fifo --script - < /dev/null", 2,
       "--screenshot: cannot open fifo for writing: a FIFO that no one reads"},
      {"a FIFO no one reads as the exerciser's scenario", "--exercise 3 --exercise-out fifo", 2,
       "--exercise-out: cannot write 'fifo': a FIFO that no one reads"},
      {"a standard output that cannot be written", "--script - <<< 'print frame' > /dev/full", 1,
       "cannot write to standard output"},
      {"the display class denied", "--deny-class 0x01001001 --script - < /dev/null", 2,
       "it asked for class 0x1001001, which was denied"},
      {"a script with a byte-order mark", "--script bom.scenario", 0, ""},
  };
  for (const Case& c : cases) {
    // The empty string stands for the test applet's full path. Each case is run both ways, so a
    // bare module name must lead to the same messages as a path.
    for (const char* module : {"", "libc.so.6"}) {
      SCOPED_TRACE(std::string(c.what) + (*module ? " (module by bare name)" : ""));
      std::string emulator;  // the shell starts the handset: the form's emulator goes first
      for (const std::string& word : e2e::programEmulator()) emulator += "'" + word + "' ";
      // The shell changes to the test's folder first, which is what makes fifo, text.ttf and the
      // other short names work. exec puts the handset in the shell's place, so the status seen is
      // its own.
      const std::string line = "cd '" + dir.path() + "' && exec " + emulator + "'" +
                               e2e::handsetPath() + "' run '" + (*module ? module : testApplet()) +
                               "' --class 0x7001 " + c.command;
      // It has to be bash and not plain sh: the commands use <<< and < <(...), which sh need not
      // know.
      RunResult r = e2e::runProgram({"/bin/bash", "-c", line}, {}, std::chrono::seconds(60));
      EXPECT_FALSE(r.timedOut) << r.describe();
      EXPECT_EQ(r.exitStatus, c.status) << r.describe();
      if (c.status == 0) {
        EXPECT_EQ(r.err, "") << r.describe();
      } else {
        ASSERT_EQ(e2e::lines(r.err).size(), 1u) << r.describe();
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.describe();
      }
      expectNoSanitizerReport(r);
    }
  }
}

TEST(TestAppletArguments, ConnectToAndNetRateAreAccepted) {
  // The applet makes no request here, so this shows only that the forms are read without error: a
  // host name, and IPv6 addresses in brackets, whose own colons must not be taken for the ones
  // between the fields. The option may be given more than once.
  RunResult r = play("key select\n", {"--connect-to", "www.example.com:80:127.0.0.1:8080",
                                      "--connect-to", "[::1]:80:[::1]:81", "--net-rate", "1000"});
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
}

TEST(TestAppletArguments, HelpAppsAndTheMissingWindow) {
  RunResult help = e2e::runHandset({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  for (const char* option :
       {"--class", "--screen", "--font", "--font-size", "--script", "--headless", "--screenshot",
        "--trace", "--heap-report", "--fail-alloc", "--heap-limit", "--deny-class", "--connect-to",
        "--net-rate", "--timeout"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;

  RunResult apps = e2e::runHandset({"apps"});
  EXPECT_EQ(apps.exitStatus, 0);
  std::vector<std::string> lines = e2e::lines(apps.out);
  // The listing of the built handset must hold these two apps and no others, in this order. Adding
  // an app to the build means changing this count and the patterns below.
  ASSERT_EQ(lines.size(), 2u) << apps.describe();
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(pellmoor +/\S*/pellmoor/pellmoor\.so 0x5017 Pellmoor)")))
      << lines[0];
  EXPECT_TRUE(
      std::regex_match(lines[1], std::regex(R"(quillet +/\S*/quillet/quillet\.so 0x5005 Quillet)")))
      << lines[1];

  // As on a machine without a desktop, whatever the machine running the test has.
  std::vector<std::string> argv = appArgs();
  argv.insert(argv.begin(), e2e::handsetPath());
  RunResult windowed = e2e::runProgram(argv, {}, std::chrono::seconds(300),
                                       {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="});
  EXPECT_EQ(windowed.exitStatus, 2) << windowed.describe();
  EXPECT_EQ(e2e::lines(windowed.err).size(), 1u) << windowed.describe();
  EXPECT_NE(windowed.err.find("--headless"), std::string::npos) << windowed.describe();
  if (e2e::requiredEnv("HANDSET_WINDOW_BUILT") == "0") {
    EXPECT_NE(windowed.err.find("the window is not part of this build"), std::string::npos)
        << windowed.describe();
  }

  // Without a script the headless run has nothing to play and must end by itself with status 0,
  // which also means that the heap report found nothing left.
  RunResult headless = e2e::runHandset(appArgs({"--headless", "--heap-report"}));
  EXPECT_EQ(headless.exitStatus, 0) << headless.describe();
}

// The window's libraries are opened only to show a window: a headless run
// loads no SDL library at all.
TEST(TestAppletArguments, VersionNamesTheReleaseAndTheCommit) {
  RunResult r = e2e::runHandset({"--version"});
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
  // The whole output must match: a version of three numbers, then either twelve hexadecimal
  // digits, with or without -dirty, or the word unknown. Anything more on standard output, even a
  // second line, fails.
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex(R"(handset \d+\.\d+\.\d+ \(commit ([0-9a-f]{12}(-dirty)?|unknown)\)\n)")))
      << r.out;
}

TEST(TestAppletTrace, ASummaryOfABadTraceNamesTheFileAndLine) {
  e2e::TempDir dir;
  const std::string good = R"({"seq":1,"iface":"IShell","op":"AddRef","args":{},"result":2})";
  struct Case {
    std::string text;
    std::string says;
  } cases[] = {
      {good + "\n{\"seq\":2,\n", "t.jsonl:2: not JSON"},
      {"[1,2]\n", "t.jsonl:1: not a trace record"},
      {good + "\n" + R"({"iface":"helpers","op":"MALLOC","args":{"size":"big"},"result":"0x1"})",
       "t.jsonl:2: a field of the wrong type"},
      {good + "\n" + R"({"iface":"helpers","op":"MALLOC","args":{"size":-5},"result":"0x1"})",
       "t.jsonl:2: MALLOC size -5 is not a byte count"},
      {good + "\n" + std::string(17 * 1024 * 1024, '\0'), "t.jsonl:2: a line longer than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    e2e::writeFile(dir.file("t.jsonl"), c.text);
    RunResult r = e2e::runHandset({"trace", dir.file("t.jsonl"), "--summary"});
    EXPECT_EQ(r.exitStatus, 2) << r.describe();
    // No part of a summary may be printed before the bad line is reached, or a reader could take
    // the figures for the whole trace.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.describe();
  }
  // A device need not end: refused before a byte of it is read.
  RunResult device = e2e::runHandset({"trace", "/dev/zero", "--summary"});
  EXPECT_EQ(device.exitStatus, 2) << device.describe();
  EXPECT_EQ(device.err, "handset: trace: /dev/zero: not a regular file\n");
  RunResult missing = e2e::runHandset({"trace", dir.file("none.jsonl"), "--summary"});
  EXPECT_EQ(missing.exitStatus, 2);
  EXPECT_NE(missing.err.find("none.jsonl"), std::string::npos) << missing.describe();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"trace", "a", "b", "--summary"},
        {"trace", "a", "--summary", "--x"}}) {
    RunResult extra = e2e::runHandset(args);
    EXPECT_EQ(extra.exitStatus, 2) << extra.describe();
    EXPECT_EQ(e2e::lines(extra.err).size(), 1u) << extra.describe();
    // The third argument tells the two cases apart: it is b, a second file, in the first and
    // --summary in the second, where the fault is the unknown --x.
    EXPECT_NE(extra.err.find(args[2] == "b" ? "'b' (one FILE only)" : "unknown option '--x'"),
              std::string::npos)
        << extra.describe();
  }
  RunResult noFile = e2e::runHandset({"trace", "--summary"});
  EXPECT_EQ(noFile.exitStatus, 2);
  EXPECT_EQ(noFile.err, "handset: trace: missing FILE (handset trace FILE)\n");
  // The summary is the default: a bad trace is refused the same without --summary.
  e2e::writeFile(dir.file("t.jsonl"), cases[2].text);
  RunResult plain = e2e::runHandset({"trace", dir.file("t.jsonl")});
  EXPECT_EQ(plain.exitStatus, 2);
  EXPECT_NE(plain.err.find("t.jsonl:2: a field of the wrong type"), std::string::npos)
      << plain.describe();
}

TEST(TestAppletArguments, AHeadlessRunLoadsNoWindowLibrary) {
  std::vector<std::string> argv = appArgs({"--headless"});
  argv.insert(argv.begin(), e2e::handsetPath());
  // LD_DEBUG=files makes the glibc loader write every library it opens to standard error, which is
  // what the searches below look through.
  RunResult r = e2e::runProgram(argv, {}, std::chrono::seconds(120), {"LD_DEBUG=files"});
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
  // Checks the method before relying on it: if LD_DEBUG had no effect, the searches for libcurl
  // and SDL would find nothing either and would pass for the wrong reason.
  EXPECT_NE(r.err.find("libfreetype"), std::string::npos) << "LD_DEBUG shows what is loaded";
  EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << "loaded at the first request only";
  EXPECT_EQ(r.err.find("SDL"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("handset-window"), std::string::npos) << r.err;
}

TEST(TestAppletScript, BadLinesAreNamedByFileAndLineBeforeAnythingRuns) {
  struct Case {
    std::string script;
    int line;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"print frame\nfrobnicate\n", 2, "unknown command 'frobnicate'"},
      {"key nosuch\n", 1, "key"},
      {"key\n", 1, "missing"},
      {"print frame\n\n# note\nsleep abc\n", 4, "sleep"},
      {"sleep 0X10\n", 1, "milliseconds"},
      {"event 0x10000\n", 1, "CODE"},
      {"event 1 2 0x100000000\n", 1, "DW"},
      {"type \"unterminated\n", 1, "closing quote"},
      {"type \"bad \\t escape\"\n", 1, "escape"},
      {"type \xff\xfe\n", 1, "UTF-8"},
      {"expect drawn\n", 1, "missing TEXT"},
      {"expect maybe x\n", 1, "expect"},
      {"wait drawn \"x\" soon\n", 1, "soon"},
      {"wait idle forever\n", 1, "wait idle"},
      {"stop now\n", 1, "stop"},
      {"wait drawn Key 99999999\n", 1, "99999999"},
      {"wait drawn \"Key\" 99999999\n", 1, "99999999"},
  };
  e2e::TempDir dir;
  const std::string file = dir.file("scenario.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    e2e::writeFile(file, c.script);
    RunResult r = e2e::runHandset(appArgs({"--script", file}));
    EXPECT_EQ(r.exitStatus, 2) << r.describe();
    // Some scripts begin with a valid print frame. If lines were run as they are read, its text
    // would stand here.
    EXPECT_EQ(r.out, "") << "nothing may run before the whole script is read";
    std::vector<std::string> lines = e2e::lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.describe();
    EXPECT_EQ(lines[0].rfind(file + ":" + std::to_string(c.line) + ": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
  }
}

TEST(TestAppletScript, FailedExpectationsAreReportedAndTheRunGoesOn) {
  // The first four lines fail and the next two hold. Each failure is reported with its own line
  // number, and the print frame at the end still gives its output, so a failed check sets the
  // status to 1 without ending the script.
  RunResult r = play(
      "expect drawn Nothing like this\n"
      "expect not drawn ready\n"
      "wait drawn never 0.2\n"
      "wait drawn \"ready 0.1\" 0.1\n"  // quoted: the number inside is text
      "wait drawn Test applet 0.1\n"    // unquoted: the last number is the seconds
      "wait idle 0.1\n"
      "print frame\n",
      {"--heap-report"});
  EXPECT_EQ(r.exitStatus, 1) << r.describe();
  EXPECT_EQ(r.out, "0,0: Test applet ready\n");
  std::vector<std::string> lines = e2e::lines(r.err);
  ASSERT_EQ(lines.size(), 5u) << r.describe();
  EXPECT_EQ(lines[0].rfind("-:1: expected \"Nothing like this\" to be drawn;", 0), 0u) << lines[0];
  // The message also quotes what was on the screen, so a wrong expectation can be put right
  // without running again.
  EXPECT_NE(lines[0].find("\"Test applet ready\""), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("-:2: expected \"ready\" not to be drawn;", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("-:3: wait drawn: \"never\" was not drawn within 0.2 s;", 0), 0u)
      << lines[2];
  EXPECT_EQ(lines[3].rfind("-:4: wait drawn: \"ready 0.1\" was not drawn within 0.1 s;", 0), 0u)
      << lines[3];
  EXPECT_EQ(lines[4].rfind("heap: allocations", 0), 0u) << r.describe();
}

TEST(TestAppletScript, CommandsAfterStopThatNeedTheAppFail) {
  RunResult r =
      play("stop\nexpect not drawn Key\nprint frame\nkey select\nkey up\n", {"--heap-report"});
  EXPECT_EQ(r.exitStatus, 1) << r.describe();
  EXPECT_EQ(r.out, "0,0: Test applet ready\n");
  std::vector<std::string> lines = e2e::lines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.describe();
  EXPECT_EQ(lines[0], "-:4: key: the app is no longer running (stopped at line 1)");
  EXPECT_TRUE(e2e::parseHeapLine(r.err)) << r.describe();
}

TEST(TestAppletScript, TimeoutStopsTheAppCleanly) {
  // Three kinds of waiting are cut off: for text that is not drawn, for a fixed time, and a sleep
  // that follows a wait for idle. Each would last about a minute, far beyond the half second
  // allowed.
  for (const char* script :
       {"wait drawn never 60\n", "sleep 60000\n", "wait idle 60\nsleep 60000\n"}) {
    SCOPED_TRACE(script);
    // On the wall clock: in virtual time these pauses end at once (below).
    RunResult r = play(script, {"--timeout", "0.5", "--heap-report", "--real-time"});
    EXPECT_EQ(r.exitStatus, 1) << r.describe();
    std::vector<std::string> lines = e2e::lines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.describe();
    EXPECT_NE(lines[0].find("timed out"), std::string::npos) << lines[0];
    std::optional<e2e::HeapLine> heap = e2e::parseHeapLine(r.err);
    ASSERT_TRUE(heap) << r.describe();
    // Running out of time still takes the applet down in the ordinary way, so its blocks are freed
    // and none is listed as live.
    EXPECT_EQ(heap->liveBlocks, 0u);
  }
}

// In virtual time a pause with nothing outside awaited costs no wall time:
// an hour's sleep and an hour's wait for what is never drawn end well inside
// a bound of two minutes, the wait failing as it would on the wall clock.
TEST(TestAppletScript, PausesEndAtOnceInVirtualTime) {
  // The sleep is 3600000 ms and the wait 3600 s, an hour each, against a timeout of 120 s. Had
  // either been timed by the wall clock, the only error would be the timeout's. The last line must
  // still find the ready text, so the script goes on after the failed wait.
  RunResult r = play("sleep 3600000\nwait drawn never 3600\nexpect drawn ready\n",
                     {"--timeout", "120", "--heap-report"});
  EXPECT_EQ(r.exitStatus, 1) << r.describe();
  std::vector<std::string> lines = e2e::lines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.describe();
  EXPECT_EQ(lines[0].rfind("-:2: wait drawn: \"never\" was not drawn within 3600 s", 0), 0u)
      << lines[0];
  EXPECT_TRUE(e2e::parseHeapLine(r.err)) << r.describe();
}

TEST(TestAppletFaults, StartThatCannotAllocateDeclines) {
  // Allocation 3 is the applet's scratch block: 1 is the module, 2 the applet record.
  RunResult r = play("key select\n", {"--fail-alloc", "3", "--heap-report"});
  EXPECT_EQ(r.exitStatus, 1) << r.describe();
  std::vector<std::string> lines = e2e::lines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.describe();
  EXPECT_NE(lines[0].find("declined to start"), std::string::npos) << lines[0];
  std::optional<e2e::HeapLine> heap = e2e::parseHeapLine(r.err);
  ASSERT_TRUE(heap) << r.describe();
  EXPECT_EQ(heap->failed, 1u);
  // Exactly one request failed and nothing is live, so the module and the applet record, allocated
  // before the failure, were both given back.
  EXPECT_EQ(heap->liveBlocks, 0u);
}

TEST(TestAppletFaults, HeapLimitFailsWithoutLeaks) {
  // Unlike --fail-alloc, which picks one allocation by number, the limit refuses whatever does not
  // fit. How many requests that hits is left open, hence at least one failure, and still no block
  // may be left.
  RunResult r = play("key select\nexpect drawn Key\n", {"--heap-limit", "1", "--heap-report"});
  EXPECT_EQ(r.exitStatus, 1) << r.describe();
  std::optional<e2e::HeapLine> heap = e2e::parseHeapLine(r.err);
  ASSERT_TRUE(heap) << r.describe();
  EXPECT_GE(heap->failed, 1u);
  EXPECT_EQ(heap->liveBlocks, 0u);
  expectNoSanitizerReport(r);
}

TEST(TestAppletFaults, EveryAllocationFailureIsSurvivedWithoutLeaks) {
  // The script goes through a key, a character, suspend, resume and stop, so the sweep also
  // reaches allocations made after the start, not just those of loading.
  uint64_t n = e2e::sweepAllocationFailures(
      appArgs(), "key select\nexpect drawn Key 0xE035\ntype A\nsuspend\nresume\nstop\n");
  // A lower bound on the sweep's count, so that it cannot pass by having covered next to nothing.
  // It is not an exact number, which would change with any new allocation in the applet.
  EXPECT_GE(n, 6u);
}

}  // namespace
