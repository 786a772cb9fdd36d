// Pellmoor end to end: the real module in the real handset fetching from the
// scripted server on 127.0.0.1, checked by the log it draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "aee_web.h"
#include "e2e_support.h"
#include "test_httpd.h"

namespace {

using testhttpd::Response;
using testhttpd::Server;

// The path is looked up each time a command line is built, so only a test that runs the handset
// needs the variable set.
std::string module() { return e2e::requiredEnv("PELLMOOR_MODULE"); }

// Tall enough that a whole fetch's log stays on screen.
const char kTall[] = "480x3000";

std::vector<std::string> handsetArgs(int port, const std::string& screen) {
  return {"run",  module(),        "--script",
          "-",    "--heap-report", "--screen",
          screen, "--connect-to",  "www.example.com:80:127.0.0.1:" + std::to_string(port)};
}

// A script's `print frame` gives what is on the screen, so the tall default suits tests that
// compare the whole log; the scrolling test passes a small screen instead.
e2e::RunResult runPellmoor(int port, const std::string& script, const std::string& screen = kTall) {
  return e2e::runHandset(handsetArgs(port, screen), script);
}

// The texts of `print frame`'s lines ("x,y: text"), in drawing order.
std::vector<std::string> drawn(const std::string& out) {
  std::vector<std::string> all;
  for (const std::string& line : e2e::lines(out)) {
    // Only the first ": " parts the position from the text, so a text with its own colon stays
    // whole: "0,40: ** info code: 200" gives "** info code: 200".
    size_t colon = line.find(": ");
    if (line.empty() || colon == std::string::npos) continue;
    // A row drawn with no text is kept as an empty string, because blank rows are part of the
    // expected logs; callers drop the trailing ones themselves.
    all.push_back(line.substr(colon + 2));
  }
  return all;
}

// Up to n lines of log from the first one equal to first; empty when there is none.
std::vector<std::string> linesFrom(const std::vector<std::string>& log, const std::string& first,
                                   size_t n) {
  // When first is missing, start is the end of the log, the distance to the end is 0 and the
  // result is an empty range. When fewer than n rows remain, the smaller number is taken, so
  // asking for 60 with 5 left gives 5.
  auto start = std::find(log.begin(), log.end(), first);
  return {start, start + std::min<long>(static_cast<long>(n), log.end() - start)};
}

// One string with a line break after each entry lets a failed comparison print a line by line
// difference, and keeps {"ab"} apart from {"a", "b"}.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& t : v) s += t + "\n";
  return s;
}

// The note goes between quotes as it stands, so it must hold no quote or line break. The script
// waits for the note first and for idleness after it, so that the frame is printed once the fetch
// has ended and drawing has settled.
std::string fetchScript(const std::string& note) {
  return "expect drawn \"Push Select Key\"\n"
         "key select\n"
         "wait drawn \"" +
         note +
         "\" 30\n"
         "wait idle 10\n"
         "print frame\n"
         "stop\n";
}

// The order is that of a first request. The redirect test repeats the list without its first
// entry, since the second request to the same host logs no new lookup.
const std::vector<std::string> kStatuses = {"** finding host...", "** connecting...",
                                            "** sending...", "** receiving..."};

// The left side is taken by value, so adding to kStatuses leaves the constant as it was. A braced
// list cannot be an operand, which is why the callers spell out std::vector<std::string>{...}.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The code is an HTTP status or one of the negative WEBCODE values: got(200) ends in "** info
// code: 200", got(WEBCODE_REFUSED) in "** info code: -2".
std::vector<std::string> got(int code) {
  return {"** got response...", "** info code: " + std::to_string(code)};
}

// ---- one fetch per case, the whole log compared ----

struct FetchCase {
  const char* name;
  std::optional<Response> response;  // nullopt: nothing listens (refused)
  std::vector<std::string> log;      // every drawn string after the prompt
};

std::vector<FetchCase> fetchCases() {
  // The applet logs a header without the blank after its colon. The reset case leaves this row
  // out, because its raw head carries no Connection header.
  const std::vector<std::string> close = {"Connection:close"};
  // The length has to be given, or the string would end at the NUL: a, NUL, b, CR and LF make 5
  // bytes. With the 7 bytes of the second line the body has the 12 that its case expects as
  // Content-Length.
  std::string nul("a\0b\r\n", 5);
  std::vector<std::string> slow;
  std::vector<std::string> slowLog;
  // Each line is kept in two forms, with CR LF for the server to send and bare for the log to
  // show.
  for (int i = 0; i < 10; ++i) {
    slow.push_back("line " + std::to_string(i) + "\r\n");
    slowLog.push_back("line " + std::to_string(i));
  }
  // The head promises 100 bytes but only 14 are sent, 11 here and 3 in the next chunk, so the
  // client can tell that the body was cut.
  Response reset = Response::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst\r\npart");
  // The word is split over two chunks, yet the case expects the single row "partial": a pause in
  // the middle of a line must not break it.
  reset.chunks.push_back("ial");
  reset.delayMs = 50;
  reset.reset = true;
  // Blank rows before the end note follow from the body. What is left after the last line end is
  // logged as a row of its own, and the note starts with a line break. So "one\r\ntwo\r\n" gives
  // one, two, two blank rows and the note, while "one\r\ntwo" gives only one blank row.
  return {
      {"crlf", Response::http(200, "one\r\ntwo\r\n"),
       kStatuses + std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Length:10"} + close +
           got(200) + std::vector<std::string>{"one", "two", "", "", "** end"}},
      {"lf only", Response::http(200, "one\ntwo\n"),
       kStatuses + std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Length:8"} + close +
           got(200) + std::vector<std::string>{"one", "two", "", "", "** end"}},
      {"no final line end", Response::http(200, "one\r\ntwo"),
       kStatuses + std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Length:8"} + close +
           got(200) + std::vector<std::string>{"one", "two", "", "** end"}},
      {"empty body", Response::http(200, ""),
       kStatuses + std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Length:0"} + close +
           got(200) + std::vector<std::string>{"", "", "** end"}},
      {"no content", Response::http(204, ""),
       kStatuses + std::vector<std::string>{"HTTP/1.1 204 No Content"} + close + got(204) +
           std::vector<std::string>{"** no response"}},
      {"chunked", Response::chunked({"fir", "st\r\nsec", "ond\r\n"}),
       kStatuses + std::vector<std::string>{"HTTP/1.1 200 OK", "Transfer-Encoding:chunked"} +
           close + got(200) + std::vector<std::string>{"first", "second", "", "", "** end"}},
      {"not found", Response::http(404, "missing\n"),
       kStatuses + std::vector<std::string>{"HTTP/1.1 404 Not Found", "Content-Length:8"} + close +
           got(404) + std::vector<std::string>{"missing", "", "", "** end"}},
      {"nul and non-ascii", Response::http(200, nul + "caf\xc3\xa9\r\n"),
       // The applet logs psz, which ends at the NUL; it widens byte by byte.
       kStatuses + std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Length:12"} + close +
           got(200) + std::vector<std::string>{"a", "caf\xc3\x83\xc2\xa9", "", "", "** end"}},
      {"slow server", Response::slowLines(slow, 50),
       kStatuses + std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Type:text/plain"} + close +
           got(200) + slowLog + std::vector<std::string>{"", "", "** end"}},
      {"reset in the body", reset,
       kStatuses + std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Length:100"} + got(200) +
           std::vector<std::string>{"first", "partial", "", "** error"}},
      {"refused", std::nullopt,
       std::vector<std::string>{"** finding host...", "** connecting..."} + got(WEBCODE_REFUSED) +
           std::vector<std::string>{"** no response"}},
  };
}

// The note that ends a case's log.
std::string lastNote(const FetchCase& c) {
  // The script waits for this note, so a new case whose log ends in some other string would wait
  // for "** no response" and run out its 30 seconds.
  return c.log.back() == "** end" || c.log.back() == "** error" ? c.log.back() : "** no response";
}

TEST(Pellmoor, FetchLogsStatusesHeadersCodeAndEveryLine) {
  for (const FetchCase& c : fetchCases()) {
    SCOPED_TRACE(c.name);
    int port;
    std::optional<Server> server;
    std::optional<testhttpd::RefusedPort> refused;
    if (c.response) {
      server.emplace(std::map<std::string, Response>{{"/", *c.response}});
      port = server->port();
    } else {
      refused.emplace();
      port = refused->port();
    }
    e2e::RunResult r = runPellmoor(port, fetchScript(lastNote(c)));
    e2e::expectCleanExit(r);
    std::vector<std::string> log = drawn(r.out);
    while (!log.empty() && log.back().empty()) log.pop_back();
    ASSERT_FALSE(log.empty()) << r.describe();
    EXPECT_EQ(log.front(), "Push Select Key...");
    log.erase(log.begin());
    EXPECT_EQ(joined(log), joined(c.log)) << r.describe();
    if (server) {
      auto reqs = server->requests();
      ASSERT_EQ(reqs.size(), 1u);
      EXPECT_TRUE(reqs[0].has("X-Method", "GET"));
      EXPECT_TRUE(reqs[0].has("Host", "www.example.com"));
      EXPECT_EQ(reqs[0].line, "GET / HTTP/1.1");
    }
  }
}

// The web part is loaded when the first request is made: handset needs no
// libcurl to start (ldd lists none), Pellmoor's run that makes its web client
// at start but never fetches maps none, and the first fetch loads it.
TEST(Pellmoor, FetchAloneLoadsTheWebLibrary) {
  if (!e2e::programEmulator().empty()) GTEST_SKIP() << "ldd and LD_DEBUG of this machine only";
  e2e::RunResult ldd = e2e::runProgram({"/usr/bin/ldd", e2e::handsetPath()});
  EXPECT_EQ(ldd.exitStatus, 0) << ldd.describe();
  // This is the control for the next check: a listing without libc would mean that ldd told
  // nothing, and the absence of libcurl would then prove nothing.
  EXPECT_NE(ldd.out.find("libc.so"), std::string::npos) << ldd.describe();
  EXPECT_EQ(ldd.out.find("libcurl"), std::string::npos) << ldd.out;

  Server server({{"/", Response::http(200, "one line\n")}});
  struct Case {
    const char* what;
    std::string script;
    // It is the expected answer to two questions, whether libcurl was mapped and whether the
    // page's line was printed.
    bool loads;
  };
  const Case cases[] = {
      {"no fetch", "wait drawn \"Push Select Key\"\nstop\n", false},
      {"a fetch", fetchScript("** end"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // runProgram takes the whole command line, so the handset's path is put in front of the
    // arguments that runHandset is given without it.
    std::vector<std::string> argv = handsetArgs(server.port(), kTall);
    argv.insert(argv.begin(), e2e::handsetPath());
    e2e::RunResult r =
        e2e::runProgram(argv, c.script, std::chrono::seconds(120), {"LD_DEBUG=files"});
    EXPECT_EQ(r.exitStatus, 0) << r.describe();
    // The loader writes its LD_DEBUG report to the error output. Finding libfreetype there in both
    // cases shows that the report works, so a missing libcurl means that it was not loaded.
    EXPECT_NE(r.err.find("libfreetype"), std::string::npos) << "LD_DEBUG shows what is loaded";
    // Comparing two truth values covers both directions: libcurl must be absent without a fetch
    // and present with one.
    EXPECT_EQ(r.err.find("libcurl") != std::string::npos, c.loads) << r.err;
    EXPECT_EQ(r.out.find("one line") != std::string::npos, c.loads) << r.out;
  }
}

TEST(Pellmoor, FetchFollowsARedirect) {
  Server server({{"/", Response::http(302, "", "Location: /page\r\n")},
                 {"/page", Response::http(200, "moved here\r\n")}});
  e2e::RunResult r = runPellmoor(server.port(), fetchScript("** end"));
  e2e::expectCleanExit(r);
  std::vector<std::string> log = drawn(r.out);
  while (!log.empty() && log.back().empty()) log.pop_back();
  // The redirect answer's own headers are not in the log; after "** redirect..." the statuses
  // start again at connecting, and only the last page's head follows. "moved here\r\n" is 12
  // bytes, hence the Content-Length.
  std::vector<std::string> expected =
      std::vector<std::string>{"Push Select Key..."} + kStatuses +
      std::vector<std::string>{"** redirect..."} +
      std::vector<std::string>{kStatuses.begin() + 1, kStatuses.end()} +
      std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Length:12", "Connection:close"} +
      got(200) + std::vector<std::string>{"moved here", "", "", "** end"};
  EXPECT_EQ(joined(log), joined(expected)) << r.describe();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The applet's own header has to go out again with the redirected request, not just with the
  // first.
  for (const auto& q : reqs) EXPECT_TRUE(q.has("X-Method", "GET")) << q.line;
  EXPECT_EQ(reqs[1].line, "GET /page HTTP/1.1");
}

// The summary of a trace: handset trace FILE, which must succeed.
std::string traceSummary(const std::string& trace) {
  // The checks here are EXPECT because a fatal ASSERT can only be used in a function that returns
  // void. The output is returned even after a failure, so the caller's messages can show it.
  e2e::RunResult r = e2e::runHandset({"trace", trace, "--summary"});
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
  EXPECT_EQ(r.err, "");
  return r.out;
}

TEST(Pellmoor, TraceNamesNumbersAndItsSummaryTellsEachFetch) {
  Server server({{"/", Response::http(302, "", "Location: /page\r\n")},
                 {"/page", Response::http(200, "moved here\r\n")}});
  e2e::TempDir dir;
  std::vector<std::string> args = handsetArgs(server.port(), kTall);
  args.insert(args.end(), {"--trace", dir.file("t.jsonl"), "--console"});
  e2e::RunResult r = e2e::runHandset(args, fetchScript("** end"));
  e2e::expectCleanExit(r);
  const std::string trace = e2e::readFile(dir.file("t.jsonl"));
  for (const char* named :
       {R"("op":"AddOpt","args":{"list":)",
        R"("opts":[{"id":"WEBOPT_CONNECTTIMEOUT","value":10000}]})",
        R"("evt":256,"evtName":"EVT_KEY","wParam":57397,"wParamName":"AVK_SELECT")",
        R"("evt":0,"evtName":"EVT_APP_START")", R"("cls":16797696,"clsName":"AEECLSID_WEB")",
        R"({"id":"WEBOPT_HEADER","value":"X-Method: GET\r\n"})",
        R"("status":6,"statusName":"WEBS_GOTREDIR")", R"("result":0,"resultName":"SUCCESS")",
        R"("resultName":"IGETLINE_LINE")"})
    EXPECT_NE(trace.find(named), std::string::npos) << named;

  const std::string summary = traceSummary(dir.file("t.jsonl"));
  EXPECT_NE(summary.find("fetches: 1\n"
                         "  1 http://www.example.com\n"
                         "    statuses: WEBS_GETHOSTBYNAME WEBS_CONNECT WEBS_SENDREQUEST "
                         "WEBS_READRESPONSE WEBS_GOTREDIR WEBS_CONNECT WEBS_SENDREQUEST "
                         "WEBS_READRESPONSE\n"
                         "    code: 200\n"),
            std::string::npos)
      << summary;
  // The heap as the trace tells it is the heap the unload report and the
  // console saw, said in the one summary line all three use.
  std::optional<e2e::HeapLine> heap = e2e::parseHeapLine(r.err);
  ASSERT_TRUE(heap) << r.describe();
  const std::string line = "heap: allocations " + std::to_string(heap->allocations) +
                           ", failed 0, peak " + std::to_string(heap->peakBytes) +
                           " bytes, live 0 blocks (0 bytes)";
  EXPECT_NE(summary.find("\n" + line + "\n"), std::string::npos) << summary << r.err;
  EXPECT_NE(r.err.find("\n" + line + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("s] " + line + "\n"), std::string::npos) << "the console's\n" << r.err;
  EXPECT_NE(summary.find("  IWeb         GetResponse                   1\n"), std::string::npos)
      << summary;

  testhttpd::RefusedPort refused;
  args = handsetArgs(refused.port(), kTall);
  args.insert(args.end(), {"--trace", dir.file("refused.jsonl")});
  r = e2e::runHandset(args, fetchScript("** no response"));
  e2e::expectCleanExit(r);
  EXPECT_NE(traceSummary(dir.file("refused.jsonl"))
                .find("    statuses: WEBS_GETHOSTBYNAME WEBS_CONNECT\n"
                      "    code: -2 WEBCODE_REFUSED\n"),
            std::string::npos);
}

TEST(Pellmoor, FetchDeliversALongLineInPiecesWithNothingLost) {
  std::string line;
  // The letters run through the alphabet over and over, so a piece that was lost, doubled or out
  // of place would change the joined text.
  for (int i = 0; i < 5000; ++i) line += static_cast<char>('a' + i % 26);
  Server server({{"/", Response::http(200, line + "\r\nafter\r\n")}});
  e2e::RunResult r = runPellmoor(server.port(), fetchScript("** end"));
  e2e::expectCleanExit(r);
  std::vector<std::string> log = drawn(r.out);
  auto first = std::find(log.begin(), log.end(), "** info code: 200");
  auto after = std::find(log.begin(), log.end(), "after");
  ASSERT_NE(first, log.end()) << r.describe();
  ASSERT_NE(after, log.end()) << r.describe();
  // The log wraps the pieces at the screen's edge; together they are the line.
  std::string text;
  // The rows between the code note and "after" are joined with nothing in between, so the
  // comparison does not depend on where the line was cut or wrapped.
  for (auto it = first + 1; it != after; ++it) text += *it;
  EXPECT_EQ(text, line);
  EXPECT_TRUE(server.requests().at(0).has("X-Method", "GET"));
}

// ---- scrolling, suspend and stop ----

TEST(Pellmoor, ScrollingDownShowsTheEndOfALongPage) {
  std::string page;
  for (int i = 0; i < 40; ++i) page += "row " + std::to_string(i) + "\r\n";
  Server server({{"/", Response::http(200, page)}});
  // The end note is off this small screen when the fetch finishes, so the script waits for
  // idleness and not for the note.
  std::string script =
      "key select\n"
      "wait idle 30\n"
      "expect not drawn \"** end\"\n"
      "expect drawn \"Push Select Key\"\n";
  // The log has 53 rows before any wrapping: the prompt, 4 statuses, 3 head lines, 2 for the code,
  // 40 of the page, 2 blank ones and the note. Both loops press 80 times, so presses past either
  // end must do no harm.
  for (int i = 0; i < 80; ++i) script += "key down\n";
  script +=
      "expect drawn \"** end\"\n"
      "expect drawn \"row 39\"\n"
      "expect not drawn \"Push Select Key\"\n";
  for (int i = 0; i < 80; ++i) script += "key up\n";
  script +=
      "expect drawn \"Push Select Key\"\n"
      "expect not drawn \"** end\"\n"
      "stop\n";
  e2e::RunResult r = runPellmoor(server.port(), script, "176x220");
  e2e::expectCleanExit(r);
  EXPECT_TRUE(server.requests().at(0).has("X-Method", "GET"));
}

// The return value is what the server sends, with CR LF. The bare texts are appended to log
// without clearing it, and a null log is allowed when no one compares them.
std::vector<std::string> slowPage(int n, std::vector<std::string>* log) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    lines.push_back("slow " + std::to_string(i) + "\r\n");
    if (log) log->push_back("slow " + std::to_string(i));
  }
  return lines;
}

TEST(Pellmoor, SuspendCutsASlowFetchAndResumeFetchesAgain) {
  std::vector<std::string> page;
  Server server({{"/", Response::slowLines(slowPage(60, &page), 50)}});
  // The page takes about 3 s to send, 60 lines at 50 ms, so a suspend 300 ms after the code falls
  // well inside it.
  const std::string script =
      "key select\n"
      "wait drawn \"** info code: 200\" 30\n"
      "sleep 300\n"
      "suspend\n"
      "sleep 500\n"
      "resume\n"
      "expect drawn \"*** resumed!\"\n"
      "key select\n"
      "wait drawn \"** end\" 60\n"
      "wait idle 10\n"
      "print frame\n"
      "stop\n";
  e2e::RunResult r = runPellmoor(server.port(), script);
  e2e::expectCleanExit(r);
  std::vector<std::string> log = drawn(r.out);
  auto suspended = std::find(log.begin(), log.end(), "*** suspended!");
  ASSERT_NE(suspended, log.end()) << r.describe();
  // Nothing of the cut fetch after the note: the resume note comes next.
  ASSERT_NE(suspended + 1, log.end());
  EXPECT_EQ(*(suspended + 1), "*** resumed!") << r.describe();
  EXPECT_EQ(std::count(log.begin(), log.end(), "** end"), 1) << r.describe();
  // The page's last line must not come before the suspend note; otherwise the fetch would have
  // finished by itself and the test would have cut nothing.
  EXPECT_EQ(std::count(log.begin(), suspended, "slow 59"), 0) << r.describe();
  // The second fetch has the whole page, in order.
  std::vector<std::string> second(suspended + 2, log.end());
  // The search starts after the resume note, because the cut fetch logged a "slow 0" of its own.
  std::vector<std::string> body = linesFrom(second, "slow 0", 60);
  ASSERT_FALSE(body.empty()) << r.describe();
  EXPECT_EQ(joined(body), joined(page));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& q : reqs) EXPECT_TRUE(q.has("X-Method", "GET"));
}

// A resume with no suspend before it keeps the client and lets its fetch run on.
TEST(Pellmoor, ResumeWithoutASuspendKeepsTheRunningFetch) {
  std::vector<std::string> page;
  Server server({{"/", Response::slowLines(slowPage(20, &page), 50)}});
  const std::string script =
      "key select\n"
      "wait drawn \"** info code: 200\" 30\n"
      "resume\n"
      "expect drawn \"*** resumed!\"\n"
      "wait drawn \"** end\" 60\n"
      "wait idle 10\n"
      "print frame\n"
      "stop\n";
  e2e::RunResult r = runPellmoor(server.port(), script);
  e2e::expectCleanExit(r);
  std::vector<std::string> log = drawn(r.out);
  EXPECT_EQ(std::count(log.begin(), log.end(), "*** resumed!"), 1) << r.describe();
  // The note can land between two lines of the page, so it is counted first and then taken out;
  // the page's lines must be consecutive without it.
  log.erase(std::remove(log.begin(), log.end(), "*** resumed!"), log.end());
  std::vector<std::string> body = linesFrom(log, "slow 0", 20);
  ASSERT_FALSE(body.empty()) << r.describe();
  EXPECT_EQ(joined(body), joined(page)) << r.describe();
  EXPECT_EQ(std::count(log.begin(), log.end(), "** end"), 1) << r.describe();
  // A single request shows that the resume did not start the fetch again.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(Pellmoor, StopInTheMiddleOfASlowBodyIsClean) {
  Server server({{"/", Response::slowLines(slowPage(60, nullptr), 50)}});
  const std::string script =
      "key select\n"
      "wait drawn \"** info code: 200\" 30\n"
      "sleep 300\n"
      "stop\n";
  e2e::RunResult r = runPellmoor(server.port(), script);
  e2e::expectCleanExit(r);
  // The server sees the connection go long before its 3 s page is over.
  EXPECT_TRUE(server.waitFinished(1, std::chrono::seconds(10)));
  EXPECT_TRUE(server.requests().at(0).has("X-Method", "GET"));
}

// ---- the receive rate, and allocation failures ----

// --net-rate holds the body back to about the given speed. Checked against a
// lower bound only, which a slow machine cannot break; the transfer may burst
// at first, so the body is several times the rate.
TEST(Pellmoor, NetRateCapsTheReceiveSpeed) {
  // A line is 102 to 104 bytes, depending on its number: 5 for "line ", 1 to 3 digits, 94 letters
  // and CR LF. The page comes to 103890 bytes, a little over two seconds at 50000 a second.
  std::string page;
  for (int i = 0; i < 1000; ++i)
    page += "line " + std::to_string(i) + std::string(94, 'x') + "\r\n";
  Server server({{"/", Response::http(200, page)}});
  std::vector<std::string> args = handsetArgs(server.port(), kTall);
  args.insert(args.end(), {"--net-rate", "50000"});
  const auto started = std::chrono::steady_clock::now();
  e2e::RunResult r = e2e::runHandset(args,
                                     "key select\n"
                                     "wait drawn \"** info code: 200\" 30\n"
                                     "wait idle 60\n"
                                     "print frame\n"
                                     "stop\n");
  const auto took = std::chrono::steady_clock::now() - started;
  e2e::expectCleanExit(r);
  std::vector<std::string> log = drawn(r.out);
  // Only the beginning of the first line is compared, since the rest of it may be wrapped onto
  // further rows.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& t) {
    return t.starts_with("line 0xxx");
  })) << r.describe();
  // About 100 KB at 50 KB a second: two seconds, well over one even with a burst.
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  EXPECT_EQ(server.finishedConnections(), 1u);
}

// ---- network conditions: the net commands and their options ----

// The log after the prompt in each part of a run's output; parts are cut by
// "--" lines (echo --).
std::vector<std::vector<std::string>> parts(const std::string& out) {
  std::vector<std::vector<std::string>> all(1);
  for (const std::string& line : e2e::lines(out)) {
    if (line == "--") {
      all.emplace_back();
      continue;
    }
    size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string text = line.substr(colon + 2);
    if (text.empty() || text == "Push Select Key...") continue;
    all.back().push_back(text);
  }
  return all;
}

// Offline, a fetch reports its lookup and fails as without a network (host
// not found); nothing reaches the server. Online again, the next fetch is
// answered. Set by the scenario, or by --net-offline for the run's start.
TEST(PellmoorNet, OfflineFailsAtTheLookupAndOnlineFetchesAgain) {
  const std::vector<std::string> offline = std::vector<std::string>{"** finding host..."} +
                                           got(WEBCODE_HOSTNOTFOUND) +
                                           std::vector<std::string>{"** no response"};
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string first;  // what the scenario says before the first fetch
  };
  const Case cases[] = {{"net offline", {}, "net offline\n"},
                        {"--net-offline", {"--net-offline"}, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server({{"/", Response::http(200, "up\r\n")}});
    std::vector<std::string> args = handsetArgs(server.port(), kTall);
    args.insert(args.end(), c.options.begin(), c.options.end());
    e2e::RunResult r = e2e::runHandset(args, c.first +
                                                 "key select\n"
                                                 "wait drawn \"** no response\" 30\n"
                                                 "print frame\n"
                                                 "echo --\n"
                                                 "net online\n"
                                                 "key select\n"
                                                 "wait drawn \"** end\" 30\n"
                                                 "print frame\n"
                                                 "stop\n");
    e2e::expectCleanExit(r);
    auto logs = parts(r.out);
    ASSERT_EQ(logs.size(), 2u) << r.describe();
    EXPECT_EQ(joined(logs[0]), joined(offline)) << r.describe();
    EXPECT_EQ(joined(linesFrom(logs[1], "** no response", 3)),
              joined({"** no response", "** finding host...", "** connecting..."}))
        << r.describe();
    EXPECT_EQ(logs[1].back(), "** end") << r.describe();
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// fail-next fails only the next fetch, at once and without a status or a
// request: a failure code, or an HTTP status without a body. The fetch after
// it is answered. --net-fail-next does the same for the first fetch.
TEST(PellmoorNet, FailNextFailsOneFetchWithItsCode) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string first;
    int code;
  };
  const Case cases[] = {
      {"a name", {}, "net fail-next REFUSED\n", WEBCODE_REFUSED},
      {"an HTTP status", {}, "net fail-next 503\n", 503},
      {"the option", {"--net-fail-next", "-4"}, "", WEBCODE_RESET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server({{"/", Response::http(200, "up\r\n")}});
    std::vector<std::string> args = handsetArgs(server.port(), kTall);
    args.insert(args.end(), c.options.begin(), c.options.end());
    e2e::RunResult r = e2e::runHandset(args, c.first +
                                                 "key select\n"
                                                 "wait drawn \"** no response\" 30\n"
                                                 "print frame\n"
                                                 "echo --\n"
                                                 "key select\n"
                                                 "wait drawn \"** end\" 30\n"
                                                 "print frame\n"
                                                 "stop\n");
    e2e::expectCleanExit(r);
    auto logs = parts(r.out);
    ASSERT_EQ(logs.size(), 2u) << r.describe();
    EXPECT_EQ(joined(logs[0]), joined(got(c.code) + std::vector<std::string>{"** no response"}))
        << r.describe();
    EXPECT_EQ(logs[1].back(), "** end") << r.describe();
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// Latency holds a fetch after its lookup status: with a minute of it, nothing
// connects while the scenario runs on, and a stop meanwhile is clean (no
// request, nothing left). A short one (--net-latency) delays the fetch by at
// least that long (a lower bound, which a slow machine cannot break), and the
// log is the one without latency.
TEST(PellmoorNet, LatencyHoldsAFetchBeforeItGoesOut) {
  {
    Server server({{"/", Response::http(200, "up\r\n")}});
    e2e::RunResult r = runPellmoor(server.port(),
                                   "net latency 60000\n"
                                   "key select\n"
                                   "wait drawn \"** finding host...\"\n"
                                   "sleep 200\n"
                                   "expect not drawn \"** connecting...\"\n"
                                   "stop\n");
    e2e::expectCleanExit(r);
    EXPECT_TRUE(server.requests().empty());
  }
  Server server({{"/", Response::http(200, "up\r\n")}});
  std::vector<std::string> args = handsetArgs(server.port(), kTall);
  args.insert(args.end(), {"--net-latency", "700"});
  const auto started = std::chrono::steady_clock::now();
  e2e::RunResult r = e2e::runHandset(args, fetchScript("** end"));
  const auto took = std::chrono::steady_clock::now() - started;
  e2e::expectCleanExit(r);
  auto logs = parts(r.out);
  ASSERT_EQ(logs.size(), 1u) << r.describe();
  EXPECT_EQ(joined(linesFrom(logs[0], "** finding host...", 4)), joined(kStatuses)) << r.describe();
  EXPECT_EQ(logs[0].back(), "** end") << r.describe();
  EXPECT_GE(took, std::chrono::milliseconds(700));
  EXPECT_EQ(server.requests().size(), 1u);
}

// net rate caps the fetches made after it, as --net-rate does (a lower bound
// on the time only); net rate 0 lifts the cap again.
TEST(PellmoorNet, RateSetByTheScenarioCapsTheNextFetch) {
  std::string page;
  for (int i = 0; i < 1000; ++i)
    page += "line " + std::to_string(i) + std::string(94, 'x') + "\r\n";
  Server server({{"/", Response::http(200, page)}});
  const auto started = std::chrono::steady_clock::now();
  e2e::RunResult r = runPellmoor(server.port(),
                                 "net rate 50000\n"
                                 "key select\n"
                                 "wait drawn \"** info code: 200\" 30\n"
                                 "wait idle 60\n"
                                 "net rate 0\n"
                                 "key select\n"
                                 "wait idle 60\n"
                                 "stop\n");
  const auto took = std::chrono::steady_clock::now() - started;
  e2e::expectCleanExit(r);
  // About 100 KB at 50 KB a second: two seconds, well over one even with a burst.
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.finishedConnections(), 2u);
}

TEST(Pellmoor, AllocationFailuresDuringAFetch) {
  Server server({{"/", Response::http(200, "one\r\ntwo\r\n")}});
  // The second select gives the applet another fetch after one that an allocation failure may have
  // spoiled, and the key press makes it handle scrolling in that state too.
  const std::string script =
      "key select\n"
      "wait idle 30\n"
      "key select\n"
      "wait idle 30\n"
      "key down\n"
      "stop\n";
  // One server stays up for the whole sweep, so its list of requests adds up over the runs and can
  // be compared with the returned count.
  uint64_t n = e2e::sweepAllocationFailures(handsetArgs(server.port(), "176x220"), script);
  EXPECT_GT(n, 2u);
  EXPECT_GE(server.requests().size(), n);
}

}  // namespace
