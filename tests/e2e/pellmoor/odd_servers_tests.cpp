// Pellmoor end to end against odd servers, a real web server and hosts that
// never answer: the log must show exactly the bytes sent, with the right code.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "aee_web.h"
#include "e2e_support.h"
#include "test_httpd.h"

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawn so that
// nginx starts with the environment of the test.
extern char** environ;

namespace {

using testhttpd::Response;
using testhttpd::Server;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Wide and tall: no line of these pages wraps, and a whole fetch stays on screen.
const char kScreen[] = "2000x3000";
const size_t kLineBuffer = 1100;  // the applet's line reader buffer

// The target is a whole "host:port", not just a port, so that a test can also aim the connection
// at a name whose lookup stalls.
std::vector<std::string> handsetArgs(const std::string& to, const std::string& screen = kScreen) {
  return {"run",
          e2e::requiredEnv("PELLMOOR_MODULE"),
          "--script",
          "-",
          "--heap-report",
          "--screen",
          screen,
          "--connect-to",
          "www.example.com:80:" + to};
}

std::string local(int port) { return "127.0.0.1:" + std::to_string(port); }

// The texts of `print frame`'s lines, trailing empty ones dropped.
Lines drawn(const std::string& out) {
  Lines all;
  for (const std::string& line : e2e::lines(out)) {
    // The first ": " ends the position, so the texts keep any colon of their own.
    size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    all.push_back(line.substr(colon + 2));
  }
  while (!all.empty() && all.back().empty()) all.pop_back();
  return all;
}

// The line break after each row keeps the row borders in the comparison and gives a readable
// difference on failure.
std::string joined(const Lines& v) {
  std::string s;
  for (const std::string& t : v) s += t + "\n";
  return s;
}

// The left side is a copy, so kStatuses can start any number of sums unchanged.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Lines kStatuses = {"** finding host...", "** connecting...", "** sending...",
                         "** receiving..."};

Lines got(int code) { return {"** got response...", "** info code: " + std::to_string(code)}; }

// Bytes as the log shows them: each widened to the character of that code (Latin-1).
std::string widened(const std::string& bytes) {
  std::string out;
  // The bytes are read as unsigned, because as a signed char everything from 0x80 up would be
  // negative and pass for ASCII below.
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // The two bytes are the UTF-8 form of a code from 0x80 to 0xFF. For 0xE9 the top two bits
      // give 0xC0 | 3 = 0xC3, and the low six give 0x80 | 0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// What the applet makes of a body, independently of the client: lines cut at
// LF (a CR before it dropped), pieces of bufSize - 1 bytes, each logged up to
// its first NUL with a line break after it, then the end note; the log shows
// a line for every LF, CR LF or lone CR.
Lines bodyLog(const std::string& body, bool failed = false) {
  // The work is done in two passes: first the text the applet would write, then the rows the log
  // makes of it. For "one\r\ntwo\r\n" the text is "one\ntwo\n\n\n** end\n", which gives one, two,
  // two blank rows and the note.
  std::string text;
  size_t pos = 0;
  for (;;) {
    size_t lf = body.find('\n', pos);
    std::string line = body.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
    // A CR is dropped only when an LF ended the line. One at the very end of the body stays in the
    // text and meets the line break added after it, so the pair still counts as one break.
    if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    // The loop has its test at the end, so an empty line still adds its line break and shows up as
    // a blank row.
    for (size_t at = 0;;) {
      // One byte of the buffer is left for the closing NUL, so a piece has at most 1099 bytes. A
      // line of 5000 would come in five pieces, four of 1099 and one of 604.
      std::string piece = line.substr(at, kLineBuffer - 1);
      // With no NUL in the piece, find gives npos and substr takes all of it.
      text += piece.substr(0, piece.find('\0')) + "\n";
      // The position moves by the whole piece, not by the part shown, so what follows a NUL is
      // skipped but the next piece still starts in the right place.
      at += piece.size();
      if (at >= line.size()) break;
    }
    // The loop ends only after the rest behind the last LF has been written, even when that rest
    // is empty; this is where the first of the two blank rows comes from.
    if (lf == std::string::npos) break;
    pos = lf + 1;
  }
  text += failed ? "\n** error\n" : "\n** end\n";
  Lines shown;
  // Nothing is left in it after the loop, since the text ends with the line break of the note.
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      // The bytes are widened after the split, so the search for CR and LF works on the bytes as
      // they were sent.
      shown.push_back(widened(cur));
      cur.clear();
      // The LF of a pair is stepped over, or each CR LF would add a blank row. A lone CR is a
      // break by itself: "two\r\rthree" gives two, a blank row and three.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur += text[i];
    }
  }
  while (!shown.empty() && shown.back().empty()) shown.pop_back();
  return shown;
}

// The header lines of a raw answer as the applet logs them: the status line,
// then "Name:value" with the value's leading blanks gone.
Lines headLog(const std::string& head) {
  Lines out;
  size_t pos = 0;
  while (pos < head.size()) {
    // Every line of the head must end in CR LF. Without one, end would be npos and end + 2 would
    // wrap round to 1, so the loop would go over the same text again.
    size_t end = head.find("\r\n", pos);
    std::string line = head.substr(pos, end - pos);
    pos = end + 2;
    // The blank line closes the head, so a caller can pass the exact bytes it sends, closing line
    // included.
    if (line.empty()) break;
    size_t colon = line.find(':');
    // The first line is the status line and is taken whole, whether or not it has a colon.
    if (out.empty() || colon == std::string::npos) {
      out.push_back(line);
      continue;
    }
    // "Content-Length: 22" becomes "Content-Length:22". When nothing but blanks follows the colon,
    // v is npos and the name is logged with an empty value.
    size_t v = line.find_first_not_of(" \t", colon + 1);
    out.push_back(line.substr(0, colon + 1) + (v == std::string::npos ? "" : line.substr(v)));
  }
  return out;
}

// The wait has to be longer than whatever the fetch is expected to sit through; the tests that run
// into the applet's 10 s time-out ask for 40.
std::string script(const std::string& note, int seconds = 30) {
  return "key select\n"
         "wait drawn \"" +
         note + "\" " + std::to_string(seconds) +
         "\n"
         "wait idle 10\n"
         "print frame\n"
         "stop\n";
}

// The log after the prompt.
Lines fetchLog(const e2e::RunResult& r) {
  Lines log = drawn(r.out);
  EXPECT_FALSE(log.empty()) << r.describe();
  // The check above is not fatal, as this function returns a value, so the empty log has to be
  // turned back here before front() and erase().
  if (log.empty()) return log;
  EXPECT_EQ(log.front(), "Push Select Key...");
  log.erase(log.begin());
  return log;
}

// ---- odd servers ----

struct OddCase {
  const char* name;
  Response response;
  Lines log;  // after the prompt
  // It must be the last row of the expected log, because the script waits for it before it prints
  // the frame.
  const char* note;
};

// It is an array so that sizeof gives its length. The data has NULs in it, at which a plain C
// string would end, and the user subtracts 1 for the one that closes the literal.
const char kGzip[] =
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x57\x48\xaf\xca\x2c\xe0\x2a\x4e"
    "\x4d\xce\xcf\x4b\x51\xc8\xc9\xcc\x4b\xe5\x02\x00\x63\x78\x66\xeb\x17\x00\x00\x00";

std::vector<OddCase> oddCases() {
  std::vector<OddCase> cases;
  // The expected head is worked out from the same string that the server sends, so the two cannot
  // drift apart. The code 200 and the "** end" note are fixed here; cases that end otherwise are
  // pushed by hand.
  auto add = [&](const char* name, const std::string& head, const std::string& body, Response r) {
    cases.push_back(
        {name, std::move(r), kStatuses + headLog(head) + got(200) + bodyLog(body), "** end"});
  };
  // Whatever is passed as extra must be whole header lines, each with its CR LF, because
  // Content-Length is written straight after it.
  auto plain = [&](const char* name, const std::string& extra, const std::string& body) {
    std::string head = "HTTP/1.1 200 OK\r\n" + extra +
                       "Content-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n";
    add(name, head, body, Response::raw(head + body));
  };

  {
    // With neither a length nor chunks the body lasts until the connection closes, and that close
    // must count as a normal end and not as an error.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    std::string body = "no length\r\nthe close ends it\r\nlast";
    add("no Content-Length", head, body, Response::raw(head + body));
  }
  // The rows expected here are one, two, a blank one, three, four, a blank one and the end note.
  // The last CR has no LF after it and merges with the break that the applet adds.
  plain("lone CR lines", "", "one\rtwo\r\rthree\r\nfour\r");
  // The length is given because of the NULs inside, and 33 counts the one that closes the literal
  // too. Each line shows only what comes before its first NUL: a, an empty row, trail, mid, and an
  // empty row for the last byte.
  plain("NUL bytes", "", std::string("a\0b\r\n\0lead\r\ntrail\0\r\nmid\0dle\0end\n", 33));
  {
    std::string body;
    // Each byte value appears once, with an extra LF after every 32, so the body has 264 bytes.
    // The values 10 and 13 are among them, so the first group breaks into several rows.
    for (int i = 0; i < 256; ++i) {
      body += static_cast<char>(i);
      if (i % 32 == 31) body += '\n';
    }
    plain("binary body", "Content-Type: application/octet-stream\r\n", body);
  }
  // Never asked for, so never decoded: the log shows the compressed bytes.
  plain("gzip-encoded body", "Content-Encoding: gzip\r\n", std::string(kGzip, sizeof kGzip - 1));
  {
    std::string head =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\nConnection: "
        "close\r\n\r\n";
    // The chunk borders fall inside "first" and just before a CR LF, so the client has to join the
    // pieces before it looks for lines. The trailer after the last chunk is not in the expected
    // log, while the Trailer header of the head is.
    std::string wire =
        head + "4\r\nfirs\r\n9\r\nt\r\nsecond\r\n3\r\n\r\nx\r\n0\r\nX-Sum: 42\r\n\r\n";
    add("chunked with trailers", head, "first\r\nsecond\r\nx", Response::raw(wire));
  }
  {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 22\r\nConnection: close\r\n\r\n";
    std::string body = "drip\r\nby\r\none byte\r\n!!";
    Response r;
    // Each byte becomes a chunk of its own, so every CR LF, in the head as well as in the body, is
    // split between two arrivals.
    for (char c : head + body) r.chunks.emplace_back(1, c);
    // Head and body are 80 bytes, so the pauses add up to about 0.4 s.
    r.delayMs = 5;
    add("one byte at a time", head, body, r);
  }
  {
    // This case is pushed by hand because add expects the code 200. An error status changes only
    // the code: the body is logged like any other.
    std::string head = "HTTP/1.1 404 Not Found\r\nContent-Length: 15\r\nConnection: close\r\n\r\n";
    cases.push_back({"404 with a body", Response::raw(head + "no such\r\npage\r\n"),
                     kStatuses + headLog(head) + got(404) + bodyLog("no such\r\npage\r\n"),
                     "** end"});
  }
  {
    // Cut after 13 of the 100 bytes promised: what came is shown, then the error.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
    Response r = Response::raw(head + "first\r\npart");
    r.chunks.push_back("ial");
    r.delayMs = 50;
    r.reset = true;
    // Passing true to bodyLog puts "** error" in place of the end note, still after the rows that
    // did arrive, with "partial" joined from both chunks.
    cases.push_back({"reset mid-body", r,
                     kStatuses + headLog(head) + got(200) + bodyLog("first\r\npartial", true),
                     "** error"});
  }
  return cases;
}

void expectRequests(const Server& server, size_t n) {
  auto reqs = server.requests();
  // A fatal failure leaves only this helper; the test that called it goes on.
  ASSERT_EQ(reqs.size(), n);
  for (const auto& q : reqs) {
    EXPECT_TRUE(q.has("X-Method", "GET")) << q.line;
    EXPECT_TRUE(q.has("Host", "www.example.com")) << q.line;
  }
}

TEST(PellmoorOdd, EachOddServerIsLoggedByteForByte) {
  for (const OddCase& c : oddCases()) {
    SCOPED_TRACE(c.name);
    // Each case has a server of its own, so the count of one request below belongs to that case
    // alone.
    Server server({{"/", c.response}});
    e2e::RunResult r = e2e::runHandset(handsetArgs(local(server.port())), script(c.note));
    e2e::expectCleanExit(r);
    EXPECT_EQ(joined(fetchLog(r)), joined(c.log)) << r.describe();
    expectRequests(server, 1);
  }
}

TEST(PellmoorOdd, ARedirectChainEndsAtTheLastPage) {
  const std::string last = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\n";
  Server server({{"/", Response::http(302, "", "Location: /a\r\n")},
                 {"/a", Response::http(301, "", "Location: http://www.example.com/b\r\n")},
                 {"/b", Response::raw("HTTP/1.1 307 Temporary Redirect\r\nLocation: /c\r\n"
                                      "Content-Length: 4\r\n\r\nskip")},
                 {"/c", Response::raw(last + "there\n")}});
  e2e::RunResult r = e2e::runHandset(handsetArgs(local(server.port())), script("** end"));
  e2e::expectCleanExit(r);
  // A hop starts at connecting, with no new lookup, as all the pages are on one host. Three hops
  // make the four requests counted below.
  const Lines hop = {"** redirect...", "** connecting...", "** sending...", "** receiving..."};
  EXPECT_EQ(joined(fetchLog(r)),
            joined(kStatuses + hop + hop + hop + headLog(last) + got(200) + bodyLog("there\n")))
      << r.describe();
  expectRequests(server, 4);
  EXPECT_EQ(server.requests().at(3).line, "GET /c HTTP/1.1");
}

// A flood of header lines ends as a malformed answer at once, and a stop while
// a long block within the limits is still being handed over is clean. (That
// other work runs between the slices is shown by the web tests.)
TEST(PellmoorOdd, AHeaderFloodIsMalformedAndAStopInALongBlockIsClean) {
  std::string flood = "HTTP/1.1 200 OK\r\n";
  // The head grows by 300000 bytes in lines of 5. The expected log has none of them: the malformed
  // code follows the receiving status directly.
  for (int i = 0; i < 60000; ++i) flood += "a:b\r\n";
  Server floodServer({{"/", Response::raw(flood + "Content-Length: 0\r\n\r\n")}});
  e2e::RunResult r =
      e2e::runHandset(handsetArgs(local(floodServer.port())), script("** no response"));
  e2e::expectCleanExit(r);
  EXPECT_EQ(joined(fetchLog(r)),
            joined(kStatuses + got(WEBCODE_MALFORMED) + Lines{"** no response"}))
      << r.describe();

  std::string many = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 900; ++i) many += "X-" + std::to_string(i) + ":v\r\n";
  Server manyServer({{"/", Response::raw(many + "Content-Length: 0\r\n\r\n")}});
  // The script stops as soon as the first of the 900 headers is drawn, so the rest are likely
  // still on their way to the applet.
  r = e2e::runHandset(handsetArgs(local(manyServer.port()), "176x220"),
                      "key select\n"
                      "wait drawn \"X-0:v\" 30\n"
                      "stop\n");
  e2e::expectCleanExit(r);
}

// ---- servers that go silent, hosts that never answer ----

// Each case waits out the applet's 10 s time-out, as a handset would.
TEST(PellmoorSilent, AServerSilentAfterAcceptingOrAfterTheHeadersTimesOut) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* name;
    std::string sent;
    Lines log;
    const char* note;
  };
  // With nothing sent at all the log stops at "** sending...", since no byte came to be received.
  // After the headers, the unfinished line "sec" is still shown before the error note.
  const Case cases[] = {
      {"after accepting", "",
       Lines{kStatuses.begin(), kStatuses.end() - 1} + got(WEBCODE_TIMEOUT) +
           Lines{"** no response"},
       "** no response"},
      {"after the headers", head + "first\r\nsec",
       kStatuses + headLog(head) + got(200) + bodyLog("first\r\nsec", true), "** error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response r;
    // The first chunk goes out at once and the second is held back by the delay. An empty first
    // chunk makes a server that accepts and then says nothing.
    r.chunks = {c.sent, "never sent"};
    r.delayMs = 120000;  // the server's end cuts the pause short
    Server server({{"/", r}});
    const auto started = std::chrono::steady_clock::now();
    // The script may wait 40 s for the note, which leaves the 10 s time-out enough room to come
    // first.
    e2e::RunResult run = e2e::runHandset(handsetArgs(local(server.port())), script(c.note, 40));
    e2e::expectCleanExit(run);
    EXPECT_EQ(joined(fetchLog(run)), joined(c.log)) << run.describe();
    // The applet's time-out, not anything sooner.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 9s);
  }
}

using testhttpd::StuckListener;

TEST(PellmoorSilent, AConnectThatHangsEndsAfterTheTenSecondTimeOut) {
  StuckListener stuck;
  const auto started = std::chrono::steady_clock::now();
  e2e::RunResult r =
      e2e::runHandset(handsetArgs(local(stuck.port())), script("** no response", 40));
  const auto took = std::chrono::steady_clock::now() - started;
  e2e::expectCleanExit(r);
  EXPECT_EQ(joined(fetchLog(r)), joined(Lines{"** finding host...", "** connecting..."} +
                                        got(WEBCODE_TIMEOUT) + Lines{"** no response"}))
      << r.describe();
  // The bound is a second below the time-out, which is enough to tell it from an early failure
  // without depending on exact timing.
  EXPECT_GE(took, 9s);
}

// The host's lookup never answers (the stalled resolver, preloaded): select
// again, suspend and stop cut it, each long before the 30 s the lookup takes.
TEST(PellmoorSilent, CuttingAFetchDuringTheHostLookupNeverWaitsForIt) {
  // getenv gives null for an unset variable, from which a std::string must not be made. Options
  // already set are kept and the new one is added behind a colon.
  std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
  // The preloaded library comes before the sanitizer's runtime in an asan build.
  asan += (asan.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
  const std::vector<std::string> env = {"LD_PRELOAD=" + e2e::requiredEnv("STALL_RESOLVER"),
                                        "STALL_RESOLVER_SECONDS=30", "ASAN_OPTIONS=" + asan};
  std::vector<std::string> argv = {e2e::handsetPath()};
  for (const std::string& a : handsetArgs("host.stall.test:80")) argv.push_back(a);
  const auto started = std::chrono::steady_clock::now();
  // Each of the three fetches is cut in the middle of its lookup in a different way: the first by
  // the second select, the second by the suspend, the third by the stop.
  e2e::RunResult r = e2e::runProgram(argv,
                                     "key select\n"
                                     "wait drawn \"** finding host...\"\n"
                                     "sleep 300\n"
                                     "key select\n"
                                     "sleep 300\n"
                                     "suspend\n"
                                     "resume\n"
                                     "key select\n"
                                     "sleep 300\n"
                                     "expect not drawn \"** info code\"\n"
                                     "print frame\n"
                                     "stop\n",
                                     std::chrono::seconds(120), env);
  const auto took = std::chrono::steady_clock::now() - started;
  e2e::expectCleanExit(r);
  // Waiting for even one lookup would take 30 s, so a run under 10 shows that none was waited for.
  EXPECT_LT(took, 10s) << r.describe();
  Lines log = fetchLog(r);
  // Three lookup notes show that each select did start a fetch, the third one after the resume.
  EXPECT_EQ(std::count(log.begin(), log.end(), "** finding host..."), 3) << r.describe();
  EXPECT_EQ(std::count(log.begin(), log.end(), "*** suspended!"), 1) << r.describe();
}

// ---- suspend while the response is awaited ----

TEST(PellmoorSilent, SuspendWhileTheResponseIsAwaitedDropsIt) {
  Response late;
  // The empty first chunk puts the delay in front of the whole answer, which would come 1.5 s
  // after the request. The suspend falls some 200 ms after sending, and the 2.5 s pause lets the
  // answer's time pass before the resume.
  late.chunks = {"", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nlate\n"};
  late.delayMs = 1500;
  Server server({{"/", late}});
  e2e::RunResult r = e2e::runHandset(handsetArgs(local(server.port())),
                                     "key select\n"
                                     "wait drawn \"** sending...\"\n"
                                     "sleep 200\n"
                                     "suspend\n"
                                     "sleep 2500\n"
                                     "resume\n"
                                     "wait idle 10\n"
                                     "expect drawn \"*** resumed!\"\n"
                                     "expect not drawn \"** info code\"\n"
                                     "print frame\n"
                                     "stop\n");
  e2e::expectCleanExit(r);
  // The statuses stop at sending and the two notes follow each other, so nothing of the late
  // answer reached the log.
  EXPECT_EQ(joined(fetchLog(r)), joined(Lines{kStatuses.begin(), kStatuses.end() - 1} +
                                        Lines{"*** suspended!", "*** resumed!"}))
      << r.describe();
  // The connection went with the suspend: the server finished before its answer.
  EXPECT_TRUE(server.waitFinished(1, 10s));
  expectRequests(server, 1);
}

// ---- a real web server ----

std::string findNginx() {
  // The first program found that can be executed is used. An empty result makes the test skip and
  // not fail.
  for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  // The port is left at 0, which lets the system choose a free one at bind; getsockname then reads
  // it back.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // From here on the port is free for anyone, so another process may take it before nginx does.
  // That is why the constructor makes more than one attempt.
  close(fd);
  return ntohs(addr.sin_port);
}

// The caller owns the returned descriptor and must close it; -1 means that nothing took the
// connection.
int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  close(fd);
  return -1;
}

// The answer's head to a request like the applet's, read off the wire: what
// the log's header lines must show.
std::string rawHead(int port) {
  int fd = connectLoopback(port);
  if (fd < 0) return "";
  const std::string req =
      "GET / HTTP/1.1\r\nHost: www.example.com\r\nAccept: */*\r\nX-Method: GET\r\n\r\n";
  // MSG_NOSIGNAL turns a connection closed by the other side into an error result instead of a
  // signal that would end the test program.
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string in;
  char buf[4096];
  // The blank line may arrive split over two reads, so the whole text so far is searched each
  // time. Bytes of the body that came along are cut off below, and the added 4 keeps the blank
  // line itself.
  while (in.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return in.substr(0, in.find("\r\n\r\n") + 4);
}

// The date differs from one answer to the next; only its presence is compared.
Lines withoutDates(Lines log) {
  for (std::string& l : log)
    if (l.starts_with("Date:")) l = "Date:";
  return log;
}

// nginx on two free loopback ports, "/" being a large text file on one and a
// Shift-JIS page on the other; its config, pages and logs in the build folder.
class Nginx {
 public:
  Nginx(const std::string& binary, const std::string& dir, const std::string& large,
        const std::string& sjis)
      : dir_(dir) {
    // The results are not checked, as the folders may be there from an earlier run.
    mkdir(dir.c_str(), 0755);
    for (const char* sub : {"/large", "/sjis", "/tmp"}) mkdir((dir + sub).c_str(), 0755);
    e2e::writeFile(dir + "/large/large.txt", large);
    e2e::writeFile(dir + "/sjis/page.html", sjis);
    // Each attempt picks new ports and writes the config again, so a port lost to another process
    // costs only that attempt.
    for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) start(binary);
  }
  ~Nginx() {
    if (pid_ > 0) {
      // Waiting after the signal makes sure that nginx is gone, with its ports released, before
      // the test goes on.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0; }
  int largePort() const { return largePort_; }
  int sjisPort() const { return sjisPort_; }
  std::string errorLog() const { return e2e::readFile(dir_ + "/error.log"); }

 private:
  void start(const std::string& binary) {
    largePort_ = freeLoopbackPort();
    sjisPort_ = freeLoopbackPort();
    const std::string& d = dir_;
    // With daemon and master_process off nginx stays the one process that was spawned, so its pid
    // is the one to watch and to end. The temporary paths are set because the built-in ones may
    // lie in folders the test cannot write to.
    e2e::writeFile(d + "/nginx.conf",
                   "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                   "pid " +
                       d + "/nginx.pid;\nerror_log " + d +
                       "/error.log;\n"
                       "events { worker_connections 64; }\n"
                       "http {\n"
                       "  access_log " +
                       d +
                       "/access.log;\n"
                       "  client_body_temp_path " +
                       d +
                       "/tmp/body;\n"
                       "  proxy_temp_path " +
                       d +
                       "/tmp/proxy;\n"
                       "  fastcgi_temp_path " +
                       d +
                       "/tmp/fastcgi;\n"
                       "  uwsgi_temp_path " +
                       d +
                       "/tmp/uwsgi;\n"
                       "  scgi_temp_path " +
                       d +
                       "/tmp/scgi;\n"
                       "  types { text/plain txt; text/html html; }\n"
                       "  server {\n"
                       "    listen 127.0.0.1:" +
                       std::to_string(largePort_) +
                       ";\n"
                       "    root " +
                       d +
                       "/large;\n"
                       "    location = / { try_files /large.txt =404; }\n"
                       "  }\n"
                       "  server {\n"
                       "    listen 127.0.0.1:" +
                       std::to_string(sjisPort_) +
                       ";\n"
                       "    root " +
                       d +
                       "/sjis;\n"
                       "    charset shift_jis;\n"
                       "    location = / { try_files /page.html =404; }\n"
                       "  }\n"
                       "}\n");
    // These strings have names because argv holds only pointers into them; they have to live until
    // posix_spawn returns. The -e option gives the error log to use before the config has been
    // read.
    const std::string conf = d + "/nginx.conf", prefix = d + "/", early = d + "/error.log";
    std::vector<char*> argv = {const_cast<char*>(binary.c_str()), const_cast<char*>("-p"),
                               const_cast<char*>(prefix.c_str()), const_cast<char*>("-c"),
                               const_cast<char*>(conf.c_str()),   const_cast<char*>("-e"),
                               const_cast<char*>(early.c_str()),  nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return;
    // Up once both ports take a connection; gone if it exited (a port taken meanwhile).
    for (int i = 0; i < 200; ++i) {
      // WNOHANG asks without waiting. A match means that nginx has ended and has been collected,
      // so nothing is left to kill.
      if (waitpid(pid, nullptr, WNOHANG) == pid) return;
      int a = connectLoopback(largePort_), b = connectLoopback(sjisPort_);
      if (a >= 0) close(a);
      if (b >= 0) close(b);
      if (a >= 0 && b >= 0) {
        // The pid is stored only here, so running() is true only once both ports have answered.
        pid_ = pid;
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    // An nginx that never opened both ports is ended and collected before the next attempt, or it
    // would be left running.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

  std::string dir_;
  // Any value above 0 is a process this object must end. The sign is tested before kill, because
  // kill with -1 would signal every process it may reach.
  pid_t pid_ = -1;
  int largePort_ = 0;
  int sjisPort_ = 0;
};

// Every GetLine the trace shows that delivered something: its result and length.
std::vector<std::pair<int, int>> tracedLines(const std::string& trace) {
  // The first group is the length and the second the result, in the order of the trace; the pairs
  // are built the other way round. The [^}]* keeps the match inside the call's own arguments.
  static const std::regex re(
      R"re("iface":"IGetLine","op":"GetLine","args":\{[^}]*"nLen":(\d+)\},"result":(-?\d+))re");
  std::vector<std::pair<int, int>> out;
  for (const std::string& line : e2e::lines(trace)) {
    std::smatch m;
    if (std::regex_search(line, m, re)) out.emplace_back(std::stoi(m[2]), std::stoi(m[1]));
  }
  return out;
}

TEST(PellmoorReal, NginxServesALargeFileAndAShiftJisPage) {
  const std::string binary = findNginx();
  if (binary.empty()) GTEST_SKIP() << "nginx is not installed (./run installs it)";
  std::string large;
  // Each line is 100 characters and an LF: "line ", six digits, a blank and 88 letters, which
  // makes 1010000 bytes in all. The number and the changing letter make a missing or swapped line
  // show.
  for (int i = 0; i < 10000; ++i) {
    std::string n = std::to_string(i);
    large +=
        "line " + std::string(6 - n.size(), '0') + n + " " + std::string(88, "xyz"[i % 3]) + "\n";
  }
  // Some of these characters have 0x5C, the ASCII backslash, as their second byte. The log widens
  // each byte by itself, so that byte shows as a backslash and the one before it as a character of
  // its own.
  const std::string sjis =
      "<html><head><meta charset=\"Shift_JIS\"><title>\x83\x65\x83\x4c\x83\x58\x83\x67</title>"
      "</head>\r\n<body>\r\n<p>\x83\x65\x83\x4c\x83\x58\x83\x67\x93\xfc\x97\xcd</p>\r\n"
      "<p>\x83\x5c\x83\x74\x83\x67 \x95\x5c \x8f\x5c</p>\r\n</body></html>\r\n";
  Nginx nginx(binary, e2e::requiredEnv("E2E_WORK_DIR") + "/nginx", large, sjis);
  ASSERT_TRUE(nginx.running()) << "nginx did not start: " << nginx.errorLog();

  {
    SCOPED_TRACE("Shift-JIS page");
    e2e::RunResult r = e2e::runHandset(handsetArgs(local(nginx.sjisPort())), script("** end"));
    e2e::expectCleanExit(r);
    const std::string head = rawHead(nginx.sjisPort());
    // This makes sure that nginx did announce the character set, so that the test covers a page
    // labelled as Shift-JIS.
    ASSERT_NE(head.find("charset=shift_jis"), std::string::npos) << head;
    // The expected head comes from a second request made by rawHead, so the rows hold whatever
    // this nginx sends; only the date may differ between the two answers.
    EXPECT_EQ(joined(withoutDates(fetchLog(r))),
              joined(withoutDates(kStatuses + headLog(head) + got(200) + bodyLog(sjis))))
        << r.describe();
  }
  {
    SCOPED_TRACE("large file");
    e2e::TempDir tmp;
    std::vector<std::string> args = handsetArgs(local(nginx.largePort()));
    args.insert(args.end(), {"--trace", tmp.file("trace.json")});
    // The script waits for idleness and not for "** end", because the log may be full long before
    // the end note.
    e2e::RunResult r = e2e::runHandset(args,
                                       "key select\n"
                                       "wait drawn \"** info code: 200\" 30\n"
                                       "wait idle 120\n"
                                       "print frame\n"
                                       "stop\n");
    e2e::expectCleanExit(r);
    const std::string head = rawHead(nginx.largePort());
    ASSERT_NE(head.find("Content-Length: " + std::to_string(large.size())), std::string::npos)
        << head;
    Lines log = withoutDates(fetchLog(r));
    Lines before = withoutDates(kStatuses + headLog(head) + got(200));
    // The log has to reach well into the file, and the check also keeps the two slices below
    // within its bounds.
    ASSERT_GT(log.size(), before.size() + 100) << r.describe();
    EXPECT_EQ(joined(Lines(log.begin(), log.begin() + static_cast<long>(before.size()))),
              joined(before));
    // The log holds the start of the file (its capacity ends it, maybe mid-line).
    Lines body(log.begin() + static_cast<long>(before.size()), log.end());
    Lines want = bodyLog(large);
    for (size_t i = 0; i < body.size(); ++i) {
      if (i + 1 == body.size()) {
        // rfind at position 0 asks whether the expected line starts with what was shown, so a last
        // row cut short still passes.
        EXPECT_EQ(want[i].rfind(body[i], 0), 0u) << "last line shown: " << body[i];
      } else {
        // It is fatal so that one shift does not report a failure for each row after it.
        ASSERT_EQ(body[i], want[i]) << "line " << i;
      }
    }
    // Every line of the file went through the line reader, in order, to the end.
    std::vector<std::pair<int, int>> lines = tracedLines(e2e::readFile(tmp.file("trace.json")));
    std::vector<std::pair<int, int>> expected;
    // Each line counts without its LF, so the length is 100. The file ends with an LF, so find
    // succeeds on every round.
    for (size_t pos = 0; pos < large.size();) {
      size_t lf = large.find('\n', pos);
      expected.emplace_back(IGETLINE_LINE, static_cast<int>(lf - pos));
      pos = lf + 1;
    }
    expected.emplace_back(IGETLINE_END, 0);
    // A wait result delivers no line, and how many there are depends on how the data arrives, so
    // they are taken out before the comparison.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const auto& l) { return l.first == IGETLINE_WAIT; }),
                lines.end());
    EXPECT_EQ(lines.size(), expected.size());
    // The lists are compared inside EXPECT_TRUE so that a failure does not print thousands of
    // pairs; the sizes are checked separately to give a first hint.
    EXPECT_TRUE(lines == expected);
  }
}

}  // namespace
