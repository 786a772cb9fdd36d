// The web client, responses, body sources and line readers over real HTTP to
// the scripted server on 127.0.0.1.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "core/faults.h"
#include "core/heap.h"
#include "stall_resolver.h"
#include "web/curl_transport.h"
#include "web/request.h"
#include "web_fixture.h"

namespace webtest {
namespace {

using testhttpd::Response;
using testhttpd::Server;
using namespace std::chrono_literals;

// Takes the vector by value, so the caller's copy keeps its waits and can still be passed to
// sawWait. How many waits a read meets depends on network timing, so exact comparisons drop them
// first.
std::vector<Got> withoutWaits(std::vector<Got> got) {
  std::erase_if(got, [](const Got& g) { return g.result == IGETLINE_WAIT; });
  return got;
}

// Shows that the reader really ran dry at least once. Without this check a slow-body test could
// pass on a body that arrived whole, having exercised no waiting at all.
bool sawWait(const std::vector<Got>& got) {
  return std::any_of(got.begin(), got.end(),
                     [](const Got& g) { return g.result == IGETLINE_WAIT; });
}

// ---- response codes, headers, statuses ----

struct CodeCase {
  const char* name;
  Response response;
  int code;
  // Whether pisMessage is to be non-null. An empty 200 still has a source, which ends at once; 204
  // and 304 have none.
  bool body;
};

// Each case gets its own server and client, and checks the code, the reported headers, the order
// of the statuses, the body and what the server received.
TEST_F(WebTest, ResponseCodeBodyAndHeadersByStatus) {
  const CodeCase cases[] = {
      {"ok", Response::http(200, "hello\r\n", "Content-Type: text/plain\r\n"), 200, true},
      {"not found", Response::http(404, "missing\r\n"), 404, true},
      {"no content", Response::http(204, ""), 204, false},
      {"not modified", Response::http(304, ""), 304, false},
      {"empty ok", Response::http(200, ""), 200, true},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler form answers whatever path is asked for. It captures c by reference, which holds
    // because the server is destroyed at the end of the same iteration.
    Server server(Server::Handler([&](const testhttpd::Request&) { return c.response; }));
    // The recorder only appends, so without a fresh one the exact comparison of statuses below
    // would also see the previous case's entries.
    rec_ = Recorder{};
    IWeb* web = newWeb();
    ASSERT_TRUE(fetch(web, server.url()));
    ASSERT_NE(resp_, nullptr);
    WebRespInfo* info = IWEBRESP_GetInfo(resp_);
    EXPECT_EQ(info->nCode, c.code);
    EXPECT_EQ(info->pisMessage != nullptr, c.body);
    ASSERT_FALSE(rec_.headers.empty());
    EXPECT_EQ(rec_.headers[0].first, std::nullopt);  // the status line, with no name
    // rfind with position 0 can match only at the start, so 0 means "begins with"; any other text
    // gives npos. For the second case the prefix is "HTTP/1.1 404".
    EXPECT_EQ(rec_.headers[0].second.rfind("HTTP/1.1 " + std::to_string(c.code), 0), 0u);
    EXPECT_EQ(rec_.header("Connection"), "close");
    // The whole vector is compared, so a missing, repeated or reordered status fails, not just a
    // wrong one.
    EXPECT_EQ(
        (std::vector<int>{WEBS_GETHOSTBYNAME, WEBS_CONNECT, WEBS_SENDREQUEST, WEBS_READRESPONSE}),
        rec_.statuses);
    if (c.body) {
      std::string body;
      int32_t last = 0;
      ASSERT_TRUE(readAll(info->pisMessage, &body, &last));
      EXPECT_EQ(last, ISOURCE_END);
      // The first chunk holds the complete answer as sent, so the expected body is whatever
      // follows the first blank line; the 4 skips CR LF CR LF. For the empty 200 that position is
      // the end of the string and the result is "".
      const std::string& raw = c.response.chunks[0];
      EXPECT_EQ(body, raw.substr(raw.find("\r\n\r\n") + 4));
    }
    // This has to be an ASSERT: the next two checks index element 0.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0].has("X-Method", "GET"));
    EXPECT_EQ(server.requests()[0].line, "GET / HTTP/1.1");
    // The next iteration's fetch stores into the same resp_, so this response has to be given up
    // first.
    releaseResponse();
    IWEB_Release(web);
  }
}

// The three bytes of "abc" must show up as a length of 3, and the type must come through without
// the header's name or line end.
TEST_F(WebTest, InfoGivesLengthAndType) {
  Server server({{"/", Response::http(200, "abc", "Content-Type: text/plain\r\n")}});
  IWeb* web = newWeb();
  ASSERT_TRUE(fetch(web, server.url()));
  WebRespInfo* info = IWEBRESP_GetInfo(resp_);
  EXPECT_EQ(info->lContentLength, 3);
  ASSERT_NE(info->cpszContentType, nullptr);
  EXPECT_STREQ(info->cpszContentType, "text/plain");
  IWEB_Release(web);
}

// Blanks, spaces or tabs, are removed only in front of the value: "   spaced out " becomes "spaced
// out " with its last space kept. An empty value is still reported, as "", and a line ended by a
// bare LF counts as a line.
TEST_F(WebTest, HeaderValuesLoseLeadingBlanksAndLineEnd) {
  Server server({{"/", Response::raw("HTTP/1.1 200 OK\r\nX-A:   spaced out \r\nX-B:\tt\r\n"
                                     "X-C:\r\nX-D: lf only\nContent-Length: 0\r\n\r\n")}});
  IWeb* web = newWeb();
  ASSERT_TRUE(fetch(web, server.url()));
  EXPECT_EQ(rec_.header("X-A"), "spaced out ");
  EXPECT_EQ(rec_.header("X-B"), "t");
  EXPECT_EQ(rec_.header("X-C"), "");
  EXPECT_EQ(rec_.header("X-D"), "lf only");
  IWEB_Release(web);
}

// Follows / to /two to /three. The X-Hop value differs at each hop, so the recorder shows whose
// headers were passed on.
TEST_F(WebTest, RedirectIsFollowedAndOnlyTheFinalHeadersReported) {
  Server server({
      {"/", Response::http(302, "", "Location: /two\r\nX-Hop: first\r\n")},
      {"/two", Response::http(301, "", "Location: /three\r\nX-Hop: second\r\n")},
      {"/three", Response::http(200, "landed\n", "X-Hop: final\r\n")},
  });
  IWeb* web = newWeb();
  ASSERT_TRUE(fetch(web, server.url()));
  EXPECT_EQ(IWEBRESP_GetInfo(resp_)->nCode, 200);
  EXPECT_EQ(rec_.header("X-Hop"), "final");
  // The header without a name is the status line, so a count of 1 means the two redirect answers
  // reported none of theirs.
  EXPECT_EQ(std::count_if(rec_.headers.begin(), rec_.headers.end(),
                          [](const auto& h) { return !h.first; }),
            1);
  const int hop[] = {WEBS_CONNECT, WEBS_SENDREQUEST, WEBS_READRESPONSE};
  std::vector<int> expected{WEBS_GETHOSTBYNAME};
  // Builds one lookup, then connect, send and read for each of three hops with a redirect status
  // between them: 1 + 3 x 3 + 2 = 12 entries. The lookup is expected once although three requests
  // are made.
  for (int i = 0; i < 3; ++i) {
    if (i > 0) expected.push_back(WEBS_GOTREDIR);
    expected.insert(expected.end(), std::begin(hop), std::end(hop));
  }
  EXPECT_EQ(rec_.statuses, expected);
  EXPECT_EQ(withoutWaits(readLines(IWEBRESP_GetInfo(resp_)->pisMessage, 1100)),
            (std::vector<Got>{{1, "landed"}, {0, ""}}));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The caller's own header must go out with every hop, not just with the first request.
  for (const auto& r : reqs) EXPECT_TRUE(r.has("X-Method", "GET")) << r.line;
  IWEB_Release(web);
}

// The server redirects to itself without end. Five redirects are followed and the sixth answer
// ends the request, hence five redirect statuses but 1 + 5 = 6 requests. The failure still arrives
// as a response, so fetch succeeds.
TEST_F(WebTest, TooManyRedirectsFail) {
  Server server(Server::Handler(
      [](const testhttpd::Request&) { return Response::http(302, "", "Location: /\r\n"); }));
  IWeb* web = newWeb();
  ASSERT_TRUE(fetch(web, server.url()));
  EXPECT_EQ(IWEBRESP_GetInfo(resp_)->nCode, WEBCODE_FAILED);
  EXPECT_EQ(IWEBRESP_GetInfo(resp_)->pisMessage, nullptr);
  EXPECT_EQ(std::count(rec_.statuses.begin(), rec_.statuses.end(), WEBS_GOTREDIR), 5);
  EXPECT_EQ(server.requests().size(), 6u);
  IWEB_Release(web);
}

// ---- failed requests ----

struct FailCase {
  const char* name;
  std::optional<Response> response;  // nullopt: nothing listens on the port
  // The header limit test reuses this type with 200 as well; there the sign of the code decides
  // whether a body and headers are expected.
  int code;
};

// Each way of failing must still deliver a response object, with a negative code and no source.
// The answers are sent raw, so that they can break off or be ill-formed where a normal answer
// would not.
TEST_F(WebTest, FailedRequestsGiveNegativeCodesAndNoBody) {
  const FailCase cases[] = {
      {"refused", std::nullopt, WEBCODE_REFUSED},
      {"no status line", Response::raw("garbage\r\n\r\n"), WEBCODE_MALFORMED},
      {"bad status line", Response::raw("HTTP/1.1 abc\r\n\r\n"), WEBCODE_MALFORMED},
      {"closed at once", Response::raw(""), WEBCODE_RESET},
      {"reset in the headers", Response{{"HTTP/1.1 200 OK\r\nContent-"}, 0, true}, WEBCODE_RESET},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    rec_ = Recorder{};
    std::string url;
    // Both holders are declared outside the branch so that whichever one is filled lives until the
    // end of the iteration. A local inside the branch would be gone before the fetch.
    std::optional<Server> server;
    std::optional<testhttpd::RefusedPort> refused;
    if (c.response) {
      server.emplace(Server::Handler([&](const testhttpd::Request&) { return *c.response; }));
      url = server->url();
    } else {
      refused.emplace();
      url = "http://127.0.0.1:" + std::to_string(refused->port()) + "/";
    }
    IWeb* web = newWeb();
    ASSERT_TRUE(fetch(web, url));
    ASSERT_NE(resp_, nullptr);
    EXPECT_EQ(IWEBRESP_GetInfo(resp_)->nCode, c.code);
    EXPECT_EQ(IWEBRESP_GetInfo(resp_)->pisMessage, nullptr);
    // In the reset case a whole status line did arrive, yet nothing is reported: headers are held
    // back until the block is complete.
    EXPECT_TRUE(rec_.headers.empty());
    // Only the first two statuses are compared, since how far a request gets after connecting
    // differs between the cases.
    ASSERT_GE(rec_.statuses.size(), 2u);
    EXPECT_EQ(rec_.statuses[0], WEBS_GETHOSTBYNAME);
    EXPECT_EQ(rec_.statuses[1], WEBS_CONNECT);
    releaseResponse();
    IWEB_Release(web);
  }
}

// A server that closes its connection anywhere inside the header block ends
// the request the same way, wherever the close falls: closed early.
TEST_F(WebTest, AServerClosingInsideTheHeaderBlockGivesOneCode) {
  // The block is 17 + 26 + 19 + 2 = 64 bytes long.
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n";
  // Collects every deviating cut position instead of stopping at the first, so one failure shows
  // the whole pattern, with entries such as "17 bytes: 200".
  std::vector<std::string> wrong;
  // Runs from 1 to 63 bytes: the complete block is left out because it is a valid start of an
  // answer, and zero bytes is the "closed at once" case above.
  for (size_t at = 1; at < head.size(); ++at) {
    rec_ = Recorder{};
    Server server(Server::Handler(
        [&](const testhttpd::Request&) { return Response::raw(head.substr(0, at)); }));
    IWeb* web = newWeb();
    ASSERT_TRUE(fetch(web, server.url()));
    ASSERT_NE(resp_, nullptr);
    const int code = IWEBRESP_GetInfo(resp_)->nCode;
    // The code is compared by hand so that the position is noted with it; the check itself comes
    // after the loop.
    if (code != WEBCODE_RESET)
      wrong.push_back(std::to_string(at) + " bytes: " + std::to_string(code));
    releaseResponse();
    IWEB_Release(web);
  }
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

// Builds an answer that is well formed to its end, so that its size is the only ground for
// refusing it.
Response endlessHeaders() {
  Response r = Response::raw("HTTP/1.1 200 OK\r\n");
  std::string many;
  // The 1000 lines come to 25,890 bytes; repeated 400 times below, that makes 400,000 lines and
  // about 10 MB.
  for (int i = 0; i < 1000; ++i) many += "X-Filler-" + std::to_string(i) + ": some value\r\n";
  // resize keeps element 0, the status line, and fills the 400 new elements with copies of the
  // filler text.
  r.chunks.resize(1 + 400, many);  // far beyond any header limit
  r.chunks.push_back("Content-Length: 2\r\n\r\nok");
  return r;
}

// An answer of n header lines "X-N: v" and a two-byte body.
Response manyHeaders(int n) {
  std::string h = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < n; ++i) h += "X-" + std::to_string(i) + ": v\r\n";
  // With the status line and Content-Length the recorder sees n + 2 lines, for example 902 for n =
  // 900.
  return Response::raw(h + "Content-Length: 2\r\n\r\nok");
}

// The line measures valueBytes + 10: eight bytes of "X-Huge: " in front and CR LF behind. A value
// of limit - 4 therefore gives limit + 6, and limit - 20 gives limit - 10.
Response oneHeaderOf(size_t valueBytes) {
  return Response::raw("HTTP/1.1 200 OK\r\nX-Huge: " + std::string(valueBytes, 'h') +
                       "\r\nContent-Length: 2\r\n\r\nok");
}

// Separate cases press on total size, number of lines and length of one line. The last two cases
// stay within the limits and must still succeed, which guards against limits that are too strict.
TEST_F(WebTest, HeadersBeyondALimitMakeTheAnswerMalformed) {
  const size_t line = sim::kWebHeaderLineLimit;
  const FailCase cases[] = {
      {"endless headers", endlessHeaders(), WEBCODE_MALFORMED},
      {"a flood of tiny header lines", manyHeaders(60000), WEBCODE_MALFORMED},
      {"more lines than the count allows, well within the bytes",
       manyHeaders(static_cast<int>(sim::kWebHeaderCountLimit) + 10), WEBCODE_MALFORMED},
      {"one huge header line", oneHeaderOf(1 << 20), WEBCODE_MALFORMED},
      // "X-Huge: " and CR LF make the line a few bytes over the limit.
      {"one line just over the line limit", oneHeaderOf(line - 4), WEBCODE_MALFORMED},
      {"a long line within the limit", oneHeaderOf(line - 20), 200},
      {"many lines within the count", manyHeaders(900), 200},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    rec_ = Recorder{};
    // The optional can be dereferenced without a test here, because every case in this table has a
    // response.
    Server server(Server::Handler([&](const testhttpd::Request&) { return *c.response; }));
    IWeb* web = newWeb();
    ASSERT_TRUE(fetch(web, server.url()));
    EXPECT_EQ(IWEBRESP_GetInfo(resp_)->nCode, c.code);
    if (c.code < 0) {
      EXPECT_EQ(IWEBRESP_GetInfo(resp_)->pisMessage, nullptr);
      EXPECT_TRUE(rec_.headers.empty());
    } else {
      const std::string& raw = c.response->chunks[0];
      // The body "ok" has no line feed, so each one counted ends a header line. For 900 headers
      // that is 903: the status line, 900, Content-Length and the blank line.
      const size_t lines = static_cast<size_t>(std::count(raw.begin(), raw.end(), '\n'));
      EXPECT_EQ(rec_.headers.size(), lines - 1);  // every line but the blank one
      std::string body;
      int32_t last = 0;
      ASSERT_TRUE(readAll(IWEBRESP_GetInfo(resp_)->pisMessage, &body, &last));
      EXPECT_EQ(body, "ok");
    }
    releaseResponse();
    IWEB_Release(web);
  }
}

// Folded lines join the header before them, as HTTP/1.1 reads them.
TEST_F(WebTest, AFoldedHeaderLineContinuesThePreviousValue) {
  Server server({{"/", Response::raw("HTTP/1.1 200 OK\r\n"
                                     "X-Fold: first\r\n  second \r\n\tthird\r\n"
                                     "X-Next: n\r\n \r\nContent-Length: 0\r\n\r\n")}});
  IWeb* web = newWeb();
  ASSERT_TRUE(fetch(web, server.url()));
  EXPECT_EQ(IWEBRESP_GetInfo(resp_)->nCode, 200);
  using H = std::pair<std::optional<std::string>, std::string>;
  // A fold's own leading blanks shrink to one space while trailing blanks stay. "first", "second "
  // and "third" therefore join as "first second  third", with two spaces before "third", and the
  // fold made of a single blank turns "n" into "n ".
  EXPECT_EQ(rec_.headers, (std::vector<H>{{std::nullopt, "HTTP/1.1 200 OK"},
                                          {"X-Fold", "first second  third"},
                                          {"X-Next", "n "},
                                          {"Content-Length", "0"}}));
  releaseResponse();
  // A fold with no header before it continues nothing: the answer is malformed.
  Server bad({{"/", Response::raw("HTTP/1.1 200 OK\r\n folded\r\nContent-Length: 0\r\n\r\n")}});
  // The same client is used for the second answer, so the earlier headers have to be cleared for
  // the emptiness check to mean anything.
  rec_ = Recorder{};
  ASSERT_TRUE(fetch(web, bad.url()));
  EXPECT_EQ(IWEBRESP_GetInfo(resp_)->nCode, WEBCODE_MALFORMED);
  EXPECT_TRUE(rec_.headers.empty());
  IWEB_Release(web);
}

// The refusal happens before the redirect counts as followed: no redirect status is reported, and
// the headers of the 302 itself stay unreported too.
TEST_F(WebTest, ARedirectToAnotherSchemeIsRefusedAsAFailure) {
  for (const char* target : {"ftp://127.0.0.1/file", "file:///etc/passwd", "gopher://x/"}) {
    SCOPED_TRACE(target);
    rec_ = Recorder{};
    Server server({{"/", Response::http(302, "", std::string("Location: ") + target + "\r\n")}});
    IWeb* web = newWeb();
    ASSERT_TRUE(fetch(web, server.url()));
    EXPECT_EQ(IWEBRESP_GetInfo(resp_)->nCode, WEBCODE_FAILED);
    EXPECT_EQ(IWEBRESP_GetInfo(resp_)->pisMessage, nullptr);
    EXPECT_TRUE(rec_.headers.empty());
    EXPECT_EQ(std::count(rec_.statuses.begin(), rec_.statuses.end(), WEBS_GOTREDIR), 0);
    EXPECT_EQ(server.requests().size(), 1u);
    releaseResponse();
    IWEB_Release(web);
  }
}

// The first chunk is valid: size 6 covers "first" and its line feed. The next size line is not a
// hexadecimal number. By then the response is out with code 200, so the error can show only in the
// body, as -1 after the complete line.
TEST_F(WebTest, BadChunkedEncodingIsAnErrorAfterWhatArrived) {
  Server server({{"/", Response::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                     "6\r\nfirst\n\r\nzz-not-a-size\r\n")}});
  IWeb* web = newWeb();
  ASSERT_TRUE(fetch(web, server.url()));
  ASSERT_EQ(IWEBRESP_GetInfo(resp_)->nCode, 200);
  EXPECT_EQ(withoutWaits(readLines(IWEBRESP_GetInfo(resp_)->pisMessage, 1100)),
            (std::vector<Got>{{1, "first"}, {-1, ""}}));
  IWEB_Release(web);
}

// Covers other schemes, text without a scheme and an empty URL. They fail before the lookup is
// even reported, hence the empty statuses, but the callback still runs with a response.
TEST_F(WebTest, OnlyHttpUrlsAreFetched) {
  for (const char* url : {"ftp://127.0.0.1/", "file:///etc/passwd", "nonsense", ""}) {
    SCOPED_TRACE(url);
    rec_ = Recorder{};
    IWeb* web = newWeb();
    ASSERT_TRUE(fetch(web, url));
    EXPECT_EQ(IWEBRESP_GetInfo(resp_)->nCode, WEBCODE_FAILED);
    EXPECT_TRUE(rec_.statuses.empty());
    releaseResponse();
    IWEB_Release(web);
  }
}

// A plain TEST, since the mapping needs neither loop nor shell. A redirect to another scheme gives
// WEBCODE_FAILED in the fixture test above, so that refusal does not pass through the
// CURLE_UNSUPPORTED_PROTOCOL row here.
TEST(WebCodes, CurlResultsMapToWebCodes) {
  const std::pair<CURLcode, int> cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, WEBCODE_HOSTNOTFOUND},
      {CURLE_COULDNT_CONNECT, WEBCODE_REFUSED},
      {CURLE_OPERATION_TIMEDOUT, WEBCODE_TIMEOUT},
      {CURLE_RECV_ERROR, WEBCODE_RESET},
      {CURLE_GOT_NOTHING, WEBCODE_RESET},
      {CURLE_PARTIAL_FILE, WEBCODE_RESET},
      {CURLE_WEIRD_SERVER_REPLY, WEBCODE_MALFORMED},
      {CURLE_UNSUPPORTED_PROTOCOL, WEBCODE_MALFORMED},
      {CURLE_TOO_MANY_REDIRECTS, WEBCODE_FAILED},
      {CURLE_OUT_OF_MEMORY, WEBCODE_FAILED},
  };
  for (auto [rc, code] : cases) EXPECT_EQ(sim::webCodeFor(rc), code) << "CURLcode " << rc;
}

// ---- request headers ----

TEST(WebHeaderLines, OnlyWellFormedLinesAreKept) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"X-Method: GET\r\n", {"X-Method: GET"}},
      {"A: 1\r\nB:2\r\n", {"A: 1", "B: 2"}},
      {"A: 1", {"A: 1"}},
      {"X-Empty:\r\n", {"X-Empty;"}},
      {"A: 1\nX-Injected: 1\r\n", {}},
      {"A: 1\rX-Injected: 1\r\n", {}},
      {"Bad Name: x\r\n", {}},
      {": x\r\nno colon\r\n", {}},
      {"A: x\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: elsewhere\r\n", {"A: x", "Host: elsewhere"}},
      {"A: bell\a\r\n", {}},
      {"", {}},
  };
  // Kept lines come back normalised: "B:2" gains a space, and "X-Empty:" becomes "X-Empty;", which
  // is how libcurl is told to send a header with an empty value. After a blank line, text is still
  // judged line by line, so the request line goes and "Host: elsewhere" stays.
  for (const auto& [text, lines] : cases) EXPECT_EQ(sim::webHeaderLines(text), lines) << text;
  EXPECT_TRUE(sim::webHeaderLines(nullptr).empty());
}

// Repeats the line rules end to end, judged by what the server received.
TEST_F(WebTest, InjectedHeaderLinesNeverReachTheServer) {
  Server server({{"/", Response::http(200, "ok\n")}});
  IWeb* web = newWeb();
  ASSERT_TRUE(fetch(web, server.url(),
                    "X-Method: GET\r\nX-A: 1\nX-Injected: lf\r\nX-B: 2\rX-Injected: cr\r\n"
                    "X-C: 3\r\n\r\nGET /smuggled HTTP/1.1\r\n"));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].has("X-Method", "GET"));
  // X-C comes after two dropped lines, so its arrival shows that a bad line does not end the scan.
  EXPECT_TRUE(reqs[0].has("X-C", "3"));
  EXPECT_EQ(reqs[0].count("X-Injected"), 0u);
  // The start of a broken line must be missing as well: X-A and X-B were followed by a bare LF and
  // CR, and sending "X-A: 1" alone would be a partial repair of the line.
  EXPECT_EQ(reqs[0].count("X-A"), 0u);
  EXPECT_EQ(reqs[0].count("X-B"), 0u);
  for (const auto& h : reqs[0].headers) EXPECT_EQ(h.first.find("GET"), std::string::npos);
  IWEB_Release(web);
}

TEST_F(WebTest, AddOptCopiesItsOptionsForEveryLaterRequest) {
  Server server({{"/", Response::http(200, "ok\n")}});
  IWeb* web = newWeb();
  char text[] = "X-Client: kept\r\n";
  // The option's value field is a pointer, so the time-out travels as a number cast into it, while
  // the header option really points to text. WEBOPT_END closes the list.
  WebOpt opts[] = {{WEBOPT_CONNECTTIMEOUT, reinterpret_cast<void*>(intptr_t{10000})},
                   {WEBOPT_HEADER, text},
                   {WEBOPT_END, nullptr}};
  EXPECT_EQ(IWEB_AddOpt(web, opts), SUCCESS);
  // Overwrites everything but the terminating NUL, so the buffer remains a valid string. Had the
  // client kept the pointer, the requests would carry a run of z's and the X-Client check would
  // fail.
  std::memset(text, 'z', sizeof text - 1);  // the client kept its own copy
  // Two requests, because the options have to survive the first one; the per-request X-Method
  // header must be sent along with them.
  for (int i = 0; i < 2; ++i) {
    rec_.responses = 0;
    ASSERT_TRUE(fetch(web, server.url()));
    releaseResponse();
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    EXPECT_TRUE(r.has("X-Client", "kept"));
    EXPECT_TRUE(r.has("X-Method", "GET"));
  }
  EXPECT_EQ(IWEB_AddOpt(web, nullptr), EBADPARM);
  IWEB_Release(web);
}

// ---- the body through ISource and IGetLine ----

struct LineCase {
  const char* name;
  Response response;
  // A single result holds at most bufSize - 1 bytes of text: 1099 for 1100, and 9 for 10.
  int bufSize;
  // The codes as these cases use them: 1 is a complete line, 2 a piece of a line too long for the
  // buffer, 0 the end of the body with any unterminated text, and -1 an error with the text left
  // over.
  std::vector<Got> expected;  // waits left out
};

std::string repeat(char c, size_t n) { return std::string(n, c); }

// The table of bodies and the results they must be read as. The chunked case splits its chunks
// inside words and between CR and LF, so line ends must be found regardless of how the data was
// cut.
std::vector<LineCase> lineCases() {
  // The explicit length is needed: built from the literal alone, the string would stop at the NUL
  // and hold just "a".
  std::string nul("a\0b", 3);
  // At 1099 bytes a piece, 5000 bytes make four pieces (4396 bytes) and a last part of 604, which
  // carries code 1 because the line end follows it.
  std::string big = repeat('x', 5000);
  return {
      {"crlf", Response::http(200, "one\r\ntwo\r\n"), 1100, {{1, "one"}, {1, "two"}, {0, ""}}},
      {"lf only", Response::http(200, "one\ntwo\n"), 1100, {{1, "one"}, {1, "two"}, {0, ""}}},
      {"no final line end", Response::http(200, "one\r\ntwo"), 1100, {{1, "one"}, {0, "two"}}},
      {"empty body", Response::http(200, ""), 1100, {{0, ""}}},
      {"blank lines",
       Response::http(200, "\r\n\n\r\n"),
       1100,
       {{1, ""}, {1, ""}, {1, ""}, {0, ""}}},
      {"lone cr stays", Response::http(200, "a\rb\r\nc\r"), 1100, {{1, "a\rb"}, {0, "c\r"}}},
      {"nul and non-ascii",
       Response::http(200, nul + "\r\n\xe3\x81\x82\xff\r\n"),
       1100,
       {{1, nul}, {1, "\xe3\x81\x82\xff"}, {0, ""}}},
      {"chunked",
       Response::chunked({"fir", "st\r\nsec", "ond\r", "\nthird"}),
       1100,
       {{1, "first"}, {1, "second"}, {0, "third"}}},
      {"long line in pieces",
       Response::http(200, big + "\r\nend\r\n"),
       1100,
       {{2, repeat('x', 1099)},
        {2, repeat('x', 1099)},
        {2, repeat('x', 1099)},
        {2, repeat('x', 1099)},
        {1, repeat('x', 5000 - 4 * 1099)},
        {1, "end"},
        {0, ""}}},
      {"line just fits",
       Response::http(200, repeat('y', 9) + "\r\n"),
       10,
       {{1, repeat('y', 9)}, {0, ""}}},
      {"line one too long",
       Response::http(200, repeat('y', 10) + "\r\n"),
       10,
       {{2, repeat('y', 9)}, {1, "y"}, {0, ""}}},
      {"long final line",
       Response::http(200, repeat('z', 25)),
       10,
       {{2, repeat('z', 9)}, {2, repeat('z', 9)}, {0, repeat('z', 7)}}},
  };
}

// Runs the table over real HTTP, with waits removed, since where the reader has to wait is a
// matter of timing and not part of the expectation.
TEST_F(WebTest, BodyLinesByLineEnd) {
  for (const LineCase& c : lineCases()) {
    SCOPED_TRACE(c.name);
    Server server({{"/", c.response}});
    rec_ = Recorder{};
    IWeb* web = newWeb();
    ASSERT_TRUE(fetch(web, server.url()));
    ISource* src = IWEBRESP_GetInfo(resp_)->pisMessage;
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(withoutWaits(readLines(src, c.bufSize)), c.expected);
    releaseResponse();
    IWEB_Release(web);
  }
}

TEST_F(WebTest, SlowBodyWaitsAndResumes) {
  std::vector<std::string> lines;
  std::vector<Got> expected;
  for (int i = 0; i < 8; ++i) {
    lines.push_back("line " + std::to_string(i) + "\r\n");
    expected.push_back({1, "line " + std::to_string(i)});
  }
  expected.push_back({0, ""});
  Server server({{"/", Response::slowLines(lines, 50)}});
  IWeb* web = newWeb();
  ASSERT_TRUE(fetch(web, server.url()));
  std::vector<Got> got = readLines(IWEBRESP_GetInfo(resp_)->pisMessage, 1100);
  EXPECT_TRUE(sawWait(got));
  EXPECT_EQ(withoutWaits(got), expected);
  IWEB_Release(web);
}

TEST_F(WebTest, LineArrivingInPiecesKeepsEveryByte) {
  // Each line starts in a read of its own, the reader's buffer empty, and
  // ends in a later one: the reader waits in between.
  Server server({{"/", Response::slowLines({"ab", "c\r\n", "de", "f\n", "g", "h"}, 50)}});
  IWeb* web = newWeb();
  ASSERT_TRUE(fetch(web, server.url()));
  std::vector<Got> got = readLines(IWEBRESP_GetInfo(resp_)->pisMessage, 1100);
  EXPECT_TRUE(sawWait(got));
  // "g" and "h" are never followed by a line end, so they come out together with the end code 0.
  EXPECT_EQ(withoutWaits(got), (std::vector<Got>{{1, "abc"}, {1, "def"}, {0, "gh"}}));
  IWEB_Release(web);
}

// Announces 100 bytes but sends 14: "first" with its CR LF, then "part" and "ial". The reset must
// not discard the unfinished line, whose joined text "partial" comes with the error code.
TEST_F(WebTest, ResetInTheBodyIsAnErrorAfterWhatArrived) {
  Response r = Response::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst\r\npart");
  r.chunks.push_back("ial");
  // The pause puts "ial" and the reset well behind the headers, so the response can be delivered
  // with code 200 first.
  r.delayMs = 50;
  r.reset = true;
  Server server({{"/", r}});
  IWeb* web = newWeb();
  ASSERT_TRUE(fetch(web, server.url()));
  ASSERT_EQ(IWEBRESP_GetInfo(resp_)->nCode, 200);
  EXPECT_EQ(withoutWaits(readLines(IWEBRESP_GetInfo(resp_)->pisMessage, 1100)),
            (std::vector<Got>{{1, "first"}, {-1, "partial"}}));
  IWEB_Release(web);
}

TEST_F(WebTest, LargeBodyIsHeldInABoundedBuffer) {
  // Far more than the socket buffers hold: the sender can only finish if we read.
  const size_t size = 48u << 20;
  std::string body(size, '\0');
  // The letters shift from one 4096-byte block to the next: byte 0 is 'a' while byte 4096 is 'v'.
  // A neighbouring block delivered twice or out of order therefore changes the content, which a
  // uniform filler would hide.
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  Server server({{"/", Response::http(200, body)}});
  IWeb* web = newWeb();
  ASSERT_TRUE(fetch(web, server.url()));
  ISource* src = IWEBRESP_GetInfo(resp_)->pisMessage;
  runFor(300);
  // The server must still be stuck sending after 300 ms without a read; had it finished, the
  // client would be storing the body without a bound.
  EXPECT_EQ(server.finishedConnections(), 0u);
  // Without running the loop, Read gives only what is buffered.
  std::string got;
  char buf[4096];
  int32_t n;
  while ((n = ISOURCE_Read(src, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  // Ending on a wait and not on the end code shows that the body is not complete, just that the
  // buffer is empty.
  EXPECT_EQ(n, ISOURCE_WAIT);
  EXPECT_GT(got.size(), 0u);
  // libcurl hands over up to CURL_MAX_WRITE_SIZE bytes in one go, so the buffer may pass its limit
  // by one such delivery.
  EXPECT_LE(got.size(), sim::kWebBodyLimit + CURL_MAX_WRITE_SIZE);
  int32_t last = 0;
  // Continues in the same string: draining the buffer must restart the paused transfer, and the
  // rest must follow on without a gap.
  ASSERT_TRUE(readAll(src, &got, &last));
  EXPECT_EQ(last, ISOURCE_END);
  EXPECT_EQ(got.size(), body.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 48 MiB.
  EXPECT_TRUE(got == body);
  IWEB_Release(web);
}

// A refused read must leave the source as it was: the whole "abc" is still there afterwards.
TEST_F(WebTest, SourceReadRefusesBadArguments) {
  Server server({{"/", Response::http(200, "abc")}});
  IWeb* web = newWeb();
  ASSERT_TRUE(fetch(web, server.url()));
  ISource* src = IWEBRESP_GetInfo(resp_)->pisMessage;
  char buf[4];
  EXPECT_EQ(ISOURCE_Read(src, nullptr, 4), ISOURCE_ERROR);
  EXPECT_EQ(ISOURCE_Read(src, buf, 0), ISOURCE_ERROR);
  std::string body;
  int32_t last = 0;
  ASSERT_TRUE(readAll(src, &body, &last));
  EXPECT_EQ(body, "abc");
  IWEB_Release(web);
}

// A module's heap block holds only what fits, however much the module asks
// for; the overstated size is its fault.
TEST_F(WebTest, SourceReadIsHeldToTheHeapBlockItReadsInto) {
  Server server({{"/", Response::http(200, "abcdefgh")}});
  IWeb* web = newWeb();
  ASSERT_TRUE(fetch(web, server.url()));
  ISource* src = IWEBRESP_GetInfo(resp_)->pisMessage;
  // The fault list is shared by the whole process. Leftovers from an earlier test would otherwise
  // sit at index 0, which is checked below.
  sim::ModuleFaults::clear();
  auto* block = static_cast<char*>(sim::Heap::instance().alloc(4));
  // Starts as true so that the first read is tried at once. Each wait sets it back to false before
  // Readable is armed, and the callback sets it again.
  bool ready = true;
  AEECallback cb{};
  cb.pfnNotify = [](void* d) { *static_cast<bool*>(d) = true; };
  cb.pNotifyData = &ready;
  int32_t n = ISOURCE_WAIT;
  ::testing::internal::CaptureStderr();
  while (n == ISOURCE_WAIT) {
    ASSERT_TRUE(runUntil([&] { return ready; }));
    // The size claims 65536 bytes for a block of 4. The read must give 4 bytes and leave "efgh" in
    // the source, where the last part of the test collects it.
    n = ISOURCE_Read(src, block, 65536);
    if (n == ISOURCE_WAIT) {
      ready = false;
      ISOURCE_Readable(src, &cb);
    }
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::string(block, 4), "abcd");
  const std::vector<std::string> faults = sim::ModuleFaults::all();
  ASSERT_FALSE(faults.empty());
  EXPECT_EQ(faults[0],
            "objects: ISource Read told of 65536 bytes at a block with room for 4; held to the "
            "block");
  sim::Heap::instance().free(block);
  std::string rest;
  int32_t last = 0;
  ASSERT_TRUE(readAll(src, &rest, &last));
  EXPECT_EQ(rest, "efgh");
  // Leaves no recorded fault behind for whatever test runs next.
  sim::ModuleFaults::clear();
  IWEB_Release(web);
}

TEST_F(WebTest, LineReaderRefusesBadArguments) {
  Server server({{"/", Response::http(200, "abc\n")}});
  IWeb* web = newWeb();
  ASSERT_TRUE(fetch(web, server.url()));
  ISource* src = IWEBRESP_GetInfo(resp_)->pisMessage;
  ISourceUtil* su = newSourceUtil();
  // A recognisable non-null value that is never dereferenced. If a refused call wrote to its
  // output, even a null, the comparison below would notice.
  IGetLine* reader = reinterpret_cast<IGetLine*>(&rec_);  // must stay as it was
  IGetLine* const before = reader;
  EXPECT_EQ(ISOURCEUTIL_GetLineFromSource(su, nullptr, 1100, &reader), EBADPARM);
  // A size of 1 leaves no room for text, given that one byte of the buffer is not available to it.
  EXPECT_EQ(ISOURCEUTIL_GetLineFromSource(su, src, 1, &reader), EBADPARM);
  EXPECT_EQ(ISOURCEUTIL_GetLineFromSource(su, src, 1100, nullptr), EBADPARM);
  EXPECT_EQ(reader, before);
  ASSERT_EQ(ISOURCEUTIL_GetLineFromSource(su, src, 1100, &reader), SUCCESS);
  // The utility object is needed just to create the reader; everything after this line relies on
  // the reader working without it.
  ISOURCEUTIL_Release(su);
  EXPECT_EQ(IGETLINE_GetLine(reader, nullptr, IGETLINE_CRLF), IGETLINE_ERROR);
  GetLine line{};
  EXPECT_EQ(IGETLINE_GetLine(reader, &line, 1), IGETLINE_ERROR);  // unknown mode: nothing taken
  EXPECT_EQ(withoutWaits(readLines(reader)), (std::vector<Got>{{1, "abc"}, {0, ""}}));
  IGETLINE_Release(reader);
  IWEB_Release(web);
}

// A line reader's buffer is the module's memory in all but address: it counts
// toward the heap's limit, a reader past it is refused as a block is, and the
// room comes back when the reader goes.
TEST_F(WebTest, LineReadersCountTowardTheHeapLimit) {
  Server server({{"/", Response::http(200, "abc\n")}});
  IWeb* web = newWeb();
  ASSERT_TRUE(fetch(web, server.url()));
  ISource* src = IWEBRESP_GetInfo(resp_)->pisMessage;
  ISourceUtil* su = newSourceUtil();
  sim::Heap& heap = sim::Heap::instance();
  const size_t before = heap.objectBytes();
  // Sets the limit relative to what is already held, so that exactly 300000 bytes are free
  // whatever ran before.
  heap.limit(heap.stats().liveBytes + before + 3 * 100000);
  std::vector<IGetLine*> readers;
  // The bound of 10 keeps the loop finite if no reader is ever refused.
  for (int i = 0; i < 10; ++i) {
    IGetLine* reader = nullptr;
    const int rc = ISOURCEUTIL_GetLineFromSource(su, src, 100000, &reader);
    if (rc != SUCCESS) {
      EXPECT_EQ(rc, ENOMEMORY);
      EXPECT_EQ(reader, nullptr);
      break;
    }
    readers.push_back(reader);
  }
  // A reader costs a little more than its 100000 bytes, so two fit into 300000 and the third does
  // not.
  EXPECT_EQ(readers.size(), 2u) << "readers of 100000 bytes under a limit of 3 x 100000";
  // Slightly less than 100000 bytes remain, so an ordinary block of that size must be refused too:
  // blocks and readers draw on one limit.
  void* block = heap.alloc(100000);
  EXPECT_EQ(block, nullptr) << "a block past the limit the readers filled";
  for (IGetLine* r : readers) IGETLINE_Release(r);
  EXPECT_EQ(heap.objectBytes(), before);
  block = heap.alloc(100000);
  EXPECT_NE(block, nullptr) << "the readers' room given back";
  heap.free(block);
  // The heap is a single shared instance; a limit left in place would carry over to later tests.
  // Zero lifts it.
  heap.limit(0);
  ISOURCEUTIL_Release(su);
  IWEB_Release(web);
}

// The body buffer counts toward the heap's limit as a line reader's does: with
// no room left the body breaks at its first byte (ISOURCE_ERROR, as a block
// past the limit is refused); with room it is read whole and counted while
// held; either way its room comes back with the response.
TEST_F(WebTest, BodyBufferCountsTowardTheHeapLimit) {
  const std::string big(300000, 'x');
  struct Case {
    const char* name;
    // Either nothing at all or 4 MiB, which is ample for the 300000-byte body.
    size_t room;  // past what is held when the fetch starts
    int32_t last;
  };
  const Case cases[] = {{"no room", 0, ISOURCE_ERROR}, {"room", 4 << 20, ISOURCE_END}};
  sim::Heap& heap = sim::Heap::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server({{"/", Response::http(200, big)}});
    rec_ = Recorder{};
    IWeb* web = newWeb();
    void* held = heap.alloc(64);  // so that a limit of what is held is not 0 (no limit)
    ASSERT_NE(held, nullptr);
    const size_t before = heap.objectBytes();
    heap.limit(heap.stats().liveBytes + before + c.room);
    ASSERT_TRUE(fetch(web, server.url()));
    // Even with no room the request itself succeeds. The shortage concerns the body alone, so it
    // surfaces when the source is read.
    ASSERT_EQ(IWEBRESP_GetInfo(resp_)->nCode, 200);
    std::string body;
    int32_t last = 0;
    ASSERT_TRUE(readAll(IWEBRESP_GetInfo(resp_)->pisMessage, &body, &last));
    EXPECT_EQ(last, c.last);
    if (c.last == ISOURCE_END) {
      EXPECT_EQ(body, big);
      // The body has been read to its end here, yet its buffer stays counted until the response is
      // released below.
      EXPECT_GT(heap.objectBytes(), before) << "the body buffer counted while held";
    } else {
      EXPECT_EQ(body, "");
    }
    releaseResponse();
    EXPECT_EQ(heap.objectBytes(), before) << "the body buffer's room given back";
    heap.limit(0);
    heap.free(held);
    IWEB_Release(web);
  }
}

// ---- cancel and release ----

// Headers only after a pause, so the request is still pending when cut.
Response lateAnswer() {
  Response r;
  // The pause falls between chunks, so an empty first chunk puts the 400 ms in front of the first
  // byte of the answer.
  r.chunks = {"", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"};
  r.delayMs = 400;
  return r;
}

// Cuts a pending request in two ways, by its callback and by releasing the client, and expects the
// same silence from both.
TEST_F(WebTest, CancelledRequestRunsNothingAndWritesNothing) {
  for (bool releaseClient : {false, true}) {
    SCOPED_TRACE(releaseClient ? "client released" : "callback cancelled");
    rec_ = Recorder{};
    Server server({{"/", lateAnswer()}});
    IWeb* web = newWeb();
    // Any distinctive address would do; it is not used as an object. GetResponse and the cut must
    // both leave the output pointer untouched, so this value has to be found again at the end.
    IWebResp* const sentinel = reinterpret_cast<IWebResp*>(&server);
    resp_ = sentinel;
    request(web, server.url());
    EXPECT_TRUE(rec_.statuses.empty());  // nothing from inside GetResponse
    ASSERT_NE(cb_.pfnCancel, nullptr);
    // Three statuses mean lookup, connect and send have been reported: the request is out and the
    // client is waiting for the answer when the cut comes.
    ASSERT_TRUE(
        runUntil([&] { return server.requests().size() == 1 && rec_.statuses.size() >= 3; }));
    rec_.cut = true;
    if (releaseClient) {
      IWEB_Release(web);
    } else {
      CALLBACK_Cancel(&cb_);
    }
    EXPECT_EQ(cb_.pfnCancel, nullptr);
    // The server gives up once it sees the connection gone.
    ASSERT_TRUE(runUntil([&] { return server.finishedConnections() == 1; }));
    // Gives a notification that was still queued the chance to run and be counted.
    runFor(100);
    EXPECT_EQ(rec_.callsAfterCut, 0);
    EXPECT_EQ(rec_.responses, 0);
    EXPECT_EQ(resp_, sentinel);
    // Must be cleared before anything tries to release it, since it does not point to a response.
    resp_ = nullptr;
    if (!releaseClient) IWEB_Release(web);
  }
}

// The lines arrive 50 ms apart, so most of the body is still to come when the client is released;
// the response must keep the transfer going alone.
TEST_F(WebTest, DeliveredResponseOutlivesItsClient) {
  Server server({{"/", Response::slowLines({"a\n", "b\n", "c\n"}, 50)}});
  IWeb* web = newWeb();
  ASSERT_TRUE(fetch(web, server.url()));
  IWEB_Release(web);
  EXPECT_EQ(withoutWaits(readLines(IWEBRESP_GetInfo(resp_)->pisMessage, 1100)),
            (std::vector<Got>{{1, "a"}, {1, "b"}, {1, "c"}, {0, ""}}));
}

// 200 lines at 50 ms take about ten seconds, so the release falls early in the body.
TEST_F(WebTest, ReleasingAResponseMidBodyStopsTheTransfer) {
  std::vector<std::string> lines(200, "slow line\r\n");
  Server server({{"/", Response::slowLines(lines, 50)}});
  IWeb* web = newWeb();
  ASSERT_TRUE(fetch(web, server.url()));
  releaseResponse();
  ASSERT_TRUE(runUntil([&] { return server.finishedConnections() == 1; }));
  IWEB_Release(web);
}

// Arms a wait on an empty buffer, releases the object that holds it, and checks that the callback
// record is detached and does not run.
TEST_F(WebTest, ReleasingAReaderOrSourceCancelsItsWait) {
  for (bool viaReader : {true, false}) {
    SCOPED_TRACE(viaReader ? "reader" : "source");
    Server server({{"/", Response::slowLines({"a\n", "b\n"}, 300)}});
    IWeb* web = newWeb();
    rec_ = Recorder{};
    ASSERT_TRUE(fetch(web, server.url()));
    ISource* src = IWEBRESP_GetInfo(resp_)->pisMessage;
    int runs = 0;
    AEECallback cb{};
    cb.pfnNotify = [](void* d) { ++*static_cast<int*>(d); };
    cb.pNotifyData = &runs;
    if (viaReader) {
      ISourceUtil* su = newSourceUtil();
      IGetLine* reader = nullptr;
      ASSERT_EQ(ISOURCEUTIL_GetLineFromSource(su, src, 1100, &reader), SUCCESS);
      ISOURCEUTIL_Release(su);
      GetLine line{};
      // The wait result is a precondition: with data already buffered, the callback would be due
      // immediately and there would be no pending wait to cancel.
      ASSERT_EQ(IGETLINE_GetLine(reader, &line, IGETLINE_CRLF), IGETLINE_WAIT);
      IGETLINE_Peekable(reader, &cb);
      ASSERT_NE(cb.pfnCancel, nullptr);
      IGETLINE_Release(reader);
    } else {
      char buf[8];
      ASSERT_EQ(ISOURCE_Read(src, buf, sizeof buf), ISOURCE_WAIT);
      ISOURCE_Readable(src, &cb);
      ASSERT_NE(cb.pfnCancel, nullptr);
      releaseResponse();  // the source goes with its response
    }
    EXPECT_EQ(cb.pfnCancel, nullptr);
    // Long enough for more data to arrive after the 300 ms pauses, which is what would have
    // triggered the callback.
    runFor(700);
    EXPECT_EQ(runs, 0);
    // On the source path the response has already been released above, so this call has nothing
    // left to do there.
    releaseResponse();
    IWEB_Release(web);
  }
}

// What a handler releases from inside its own call, and what must not run after.
struct ReleaseInside {
  IWeb* web = nullptr;
  // Points at the test's response variable and not at a response, because the object does not
  // exist yet when the request is started.
  IWebResp** resp = nullptr;
  IGetLine* reader = nullptr;
  int runs = 0;
  // Counts calls that arrive after the release; the test requires it to stay 0.
  int runsAfter = 0;
  bool released = false;

  // Releases everything from within a notification, from the innermost object outwards: reader,
  // response, client.
  void releaseAll() {
    if (released) {
      ++runsAfter;
      return;
    }
    ++runs;
    // Set before the first release. Should a release call back into this handler, that call is
    // counted as a late run and does not release the objects a second time.
    released = true;
    if (reader != nullptr) IGETLINE_Release(reader);
    reader = nullptr;
    // Empty when the release happens in the status handler, since no response has been delivered
    // at that point.
    if (*resp != nullptr) IWEBRESP_Release(*resp);
    *resp = nullptr;
    IWEB_Release(web);
  }
  static void onStatus(void* d, int, void*) { static_cast<ReleaseInside*>(d)->releaseAll(); }
  static void onNotify(void* d) { static_cast<ReleaseInside*>(d)->releaseAll(); }
};

// Whichever notification performs the release, the code that called it must return without
// touching the released objects and without running any further notification.
TEST_F(WebTest, AnObjectReleasedInsideItsOwnHandlerRunsNothingMore) {
  enum class Where { kStatus, kResponse, kReaderReadable, kSourceReadable };
  const std::pair<const char*, Where> cases[] = {
      {"client, in its status handler", Where::kStatus},
      {"client and response, in the response callback", Where::kResponse},
      {"reader, response and client, in the reader's Readable", Where::kReaderReadable},
      {"response and client, in the source's Readable", Where::kSourceReadable},
  };
  for (const auto& [name, where] : cases) {
    SCOPED_TRACE(name);
    Server server({{"/", Response::slowLines({"a\n", "b\n", "c\n"}, 100)}});
    ReleaseInside ri;
    ri.web = newWeb();
    ri.resp = &resp_;
    resp_ = nullptr;
    rec_ = Recorder{};
    AEECallback cb{};
    if (where == Where::kResponse) {
      cb.pfnNotify = &ReleaseInside::onNotify;
      cb.pNotifyData = &ri;
    } else {
      // In the other cases the recorder counts the response, which is how the reader and source
      // cases know when they can start.
      cb.pfnNotify = &Recorder::onResponse;
      cb.pNotifyData = &rec_;
    }
    url_ = server.url();
    if (where == Where::kStatus) {
      // The macro takes the whole argument list in parentheses, with the client repeated as its
      // first element. The handler data option supplies the pointer that the status handler
      // receives.
      IWEB_GetResponse(ri.web, (ri.web, &resp_, &cb, url_.c_str(), WEBOPT_HANDLERDATA, &ri,
                                WEBOPT_STATUSHANDLER, &ReleaseInside::onStatus, WEBOPT_END));
    } else {
      IWEB_GetResponse(ri.web, (ri.web, &resp_, &cb, url_.c_str(), WEBOPT_END));
    }
    // Armed just in the two Readable cases. In the others it stays zeroed, so the final check of
    // its pfnCancel holds trivially.
    AEECallback wait{};
    wait.pfnNotify = &ReleaseInside::onNotify;
    wait.pNotifyData = &ri;
    if (where == Where::kReaderReadable || where == Where::kSourceReadable) {
      ASSERT_TRUE(runUntil([&] { return rec_.responses == 1; }));
      ISource* src = IWEBRESP_GetInfo(resp_)->pisMessage;
      ASSERT_NE(src, nullptr);
      if (where == Where::kReaderReadable) {
        ISourceUtil* su = newSourceUtil();
        ASSERT_EQ(ISOURCEUTIL_GetLineFromSource(su, src, 1100, &ri.reader), SUCCESS);
        ISOURCEUTIL_Release(su);
        GetLine line{};
        ASSERT_EQ(IGETLINE_GetLine(ri.reader, &line, IGETLINE_CRLF), IGETLINE_WAIT);
        IGETLINE_Readable(ri.reader, &wait);
      } else {
        char buf[8];
        ASSERT_EQ(ISOURCE_Read(src, buf, sizeof buf), ISOURCE_WAIT);
        ISOURCE_Readable(src, &wait);
      }
    }
    ASSERT_TRUE(runUntil([&] { return ri.released; }));
    // Outlasts the remaining lines, which come 100 ms apart, so a transfer that was still alive
    // would have had data to report.
    runFor(400);
    EXPECT_EQ(ri.runs, 1);
    EXPECT_EQ(ri.runsAfter, 0);
    EXPECT_EQ(cb.pfnCancel, nullptr);
    EXPECT_EQ(wait.pfnCancel, nullptr);
    if (where == Where::kStatus) {
      EXPECT_EQ(rec_.responses, 0);
    }
    // Nothing may be left alive: a reference kept by an interrupted call would show up here as a
    // leaked object.
    EXPECT_TRUE(sim::Object::live().empty());
    resp_ = nullptr;
  }
}

TEST_F(WebTest, ReadableRunsAtOnceWhenDataIsBuffered) {
  Server server({{"/", Response::http(200, "one\ntwo\n")}});
  IWeb* web = newWeb();
  ASSERT_TRUE(fetch(web, server.url()));
  ISourceUtil* su = newSourceUtil();
  IGetLine* reader = nullptr;
  ISOURCEUTIL_GetLineFromSource(su, IWEBRESP_GetInfo(resp_)->pisMessage, 1100, &reader);
  ISOURCEUTIL_Release(su);
  GetLine line{};
  // The condition itself reads, so the loop runs until the first line is out. "two" should then be
  // waiting in the reader's buffer.
  ASSERT_TRUE(runUntil([&] { return IGETLINE_GetLine(reader, &line, IGETLINE_CRLF) == 1; }));
  int runs = 0;
  AEECallback cb{};
  cb.pfnNotify = [](void* d) { ++*static_cast<int*>(d); };
  cb.pNotifyData = &runs;
  IGETLINE_Readable(reader, &cb);
  EXPECT_EQ(runs, 0);  // never from inside the call
  // Runs what is already due without waiting for the network, so the callback can have come from
  // nothing but the buffered data.
  loop_.runReady();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(cb.pfnCancel, nullptr);
  IGETLINE_Release(reader);
  IWEB_Release(web);
}

}  // namespace
}  // namespace webtest

namespace webtest {
namespace {

using testhttpd::StuckListener;

// The connection attempt gets no answer, neither accepted nor refused, so the 300 ms option is
// what ends it. The result must be the time-out code and not the one for a refused connection.
TEST_F(WebTest, ConnectTimeOutFromAddOptEndsAHangingConnect) {
  StuckListener stuck;
  IWeb* web = newWeb();
  WebOpt opts[] = {{WEBOPT_CONNECTTIMEOUT, reinterpret_cast<void*>(intptr_t{300})},
                   {WEBOPT_END, nullptr}};
  ASSERT_EQ(IWEB_AddOpt(web, opts), SUCCESS);
  ASSERT_TRUE(fetch(web, "http://127.0.0.1:" + std::to_string(stuck.port()) + "/"));
  EXPECT_EQ(IWEBRESP_GetInfo(resp_)->nCode, WEBCODE_TIMEOUT);
  EXPECT_EQ(IWEBRESP_GetInfo(resp_)->pisMessage, nullptr);
  IWEB_Release(web);
}

}  // namespace
}  // namespace webtest

namespace webtest {
namespace {

// ---- a request cut while its host is being resolved ----

// The lookup of a "stall.test" name never answers (see stall_resolver.h): the
// cut must not wait for it. The bound is far below the lookup's 30 s.
TEST_F(WebTest, CuttingARequestDuringTheHostLookupReturnsAtOnce) {
  enum class Cut { kCancel, kReleaseClient, kNewRequest };
  const std::pair<const char*, Cut> cases[] = {
      {"callback cancelled", Cut::kCancel},
      {"client released", Cut::kReleaseClient},
      {"a new request on the same record", Cut::kNewRequest},
  };
  // The counter keeps growing across cases, so each wait compares it with the last value read
  // instead of with a fixed number.
  int entered = stallResolverEntered();
  for (const auto& [name, cut] : cases) {
    SCOPED_TRACE(name);
    rec_ = Recorder{};
    IWeb* web = newWeb();
    request(web, "http://host.stall.test/");
    // Cutting before the lookup is under way would prove nothing, so the test first waits until
    // the resolver has been entered.
    ASSERT_TRUE(runUntil([&] { return stallResolverEntered() > entered; }, 10s));
    entered = stallResolverEntered();
    rec_.cut = true;
    const auto before = std::chrono::steady_clock::now();
    if (cut == Cut::kCancel) CALLBACK_Cancel(&cb_);
    if (cut == Cut::kReleaseClient) IWEB_Release(web);
    // Passes the same callback record again, which has to cut the first request just as an
    // explicit cancel would.
    if (cut == Cut::kNewRequest) request(web, "http://host.stall.test/again");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    if (cut == Cut::kNewRequest) {
      // The second lookup stalls too; it is cut by releasing the client.
      ASSERT_TRUE(runUntil([&] { return stallResolverEntered() > entered; }, 10s));
      entered = stallResolverEntered();
      const auto again = std::chrono::steady_clock::now();
      IWEB_Release(web);
      EXPECT_LT(std::chrono::steady_clock::now() - again, 2s);
    }
    runFor(100);
    EXPECT_EQ(rec_.responses, 0);
    // The other two cases have already released the client, one as its cut and one after its
    // second lookup.
    if (cut == Cut::kCancel) IWEB_Release(web);
  }
  // The lookups left behind end now, not at the process's exit.
  stallResolverRelease();
}

}  // namespace
}  // namespace webtest

namespace webtest {
namespace {

// ---- the receive time-out (the connect time-out, once connected) ----

class ReceiveTimeOutTest : public WebTest {
 protected:
  IWeb* webWithTimeOut(intptr_t ms) {
    IWeb* web = newWeb();
    WebOpt opts[] = {{WEBOPT_CONNECTTIMEOUT, reinterpret_cast<void*>(ms)}, {WEBOPT_END, nullptr}};
    // EXPECT and not ASSERT, because googletest's ASSERT macros need a function that returns void.
    EXPECT_EQ(IWEB_AddOpt(web, opts), SUCCESS);
    return web;
  }
  // The answer's body, read to a clean end.
  void readToEnd(std::string* body) {
    int32_t last = 0;
    // A fatal failure leaves just this helper, so the callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    ASSERT_TRUE(readAll(IWEBRESP_GetInfo(resp_)->pisMessage, body, &last));
    EXPECT_EQ(last, ISOURCE_END);
  }
};

Response silentAfter(const std::string& sent) {
  Response r;
  // The second chunk exists to keep the connection open: the server sits in the pause before it,
  // neither sending nor closing.
  r.chunks = {sent, "never sent"};
  r.delayMs = 60000;  // the server's destructor ends the pause
  return r;
}

Response drip(const std::string& bytes, int delayMs) {
  Response r;
  // One chunk per byte makes the server pause after every byte.
  for (char c : bytes) r.chunks.emplace_back(1, c);
  r.delayMs = delayMs;
  return r;
}

TEST_F(ReceiveTimeOutTest, ASilentServerTimesOutOnceConnected) {
  Server server(
      {{"/accepted", silentAfter("")},
       {"/headers", silentAfter("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst\r\n")}});
  IWeb* web = webWithTimeOut(300);
  ASSERT_TRUE(fetch(web, server.url("/accepted")));
  EXPECT_EQ(IWEBRESP_GetInfo(resp_)->nCode, WEBCODE_TIMEOUT);
  EXPECT_EQ(IWEBRESP_GetInfo(resp_)->pisMessage, nullptr);
  // No read status may appear, since not one byte of an answer came; the list ends with the
  // request being sent.
  EXPECT_EQ(rec_.statuses, (std::vector<int>{WEBS_GETHOSTBYNAME, WEBS_CONNECT, WEBS_SENDREQUEST}));
  releaseResponse();
  // After the headers the response is out already: its body ends in an error.
  rec_ = Recorder{};
  ASSERT_TRUE(fetch(web, server.url("/headers")));
  ASSERT_EQ(IWEBRESP_GetInfo(resp_)->nCode, 200);
  // Just 7 of the announced 100 bytes were sent. The complete line is still handed out, and the
  // time-out follows as an error with no text.
  EXPECT_EQ(withoutWaits(readLines(IWEBRESP_GetInfo(resp_)->pisMessage, 1100)),
            (std::vector<Got>{{1, "first"}, {-1, ""}}));
  IWEB_Release(web);
}

TEST_F(ReceiveTimeOutTest, AServerThatKeepsSendingNeverTimesOut) {
  // Every byte on its own, headers too, 40 ms apart: nearly 2 s in all, each
  // silence far shorter than the time-out.
  Server server({{"/", drip("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabcdef", 40)}});
  // The answer is 44 bytes long. A limit on the total time would strike after about eight of them
  // (300 / 40), so success shows that the time-out restarts with each arrival.
  IWeb* web = webWithTimeOut(300);
  ASSERT_TRUE(fetch(web, server.url()));
  ASSERT_EQ(IWEBRESP_GetInfo(resp_)->nCode, 200);
  std::string body;
  ASSERT_NO_FATAL_FAILURE(readToEnd(&body));
  EXPECT_EQ(body, "abcdef");
  IWEB_Release(web);
}

// A task holding the loop longer than the time-out while the answer comes in
// is the loop's delay, not the server's silence.
TEST_F(ReceiveTimeOutTest, ALoopBusyPastTheTimeOutIsNotASilence) {
  Response r;
  r.chunks = {"", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd"};
  r.delayMs = 100;
  Server server({{"/", r}});
  IWeb* web = webWithTimeOut(300);
  request(web, server.url());
  // Waits until the request is sent, so that the blocking task below falls into the phase where
  // the receive time-out applies.
  ASSERT_TRUE(runUntil([&] {
    return std::count(rec_.statuses.begin(), rec_.statuses.end(), WEBS_SENDREQUEST) == 1;
  }));
  // The answer is due after 100 ms and the time-out after 300, but the loop returns only after
  // 800. Both are then pending, and the data already received must win.
  loop_.post([] { std::this_thread::sleep_for(800ms); });
  ASSERT_TRUE(runUntil([&] { return rec_.responses > 0; }));
  ASSERT_EQ(IWEBRESP_GetInfo(resp_)->nCode, 200);
  std::string body;
  ASSERT_NO_FATAL_FAILURE(readToEnd(&body));
  EXPECT_EQ(body, "abcd");
  IWEB_Release(web);
}

TEST_F(ReceiveTimeOutTest, ABodyHeldBackByTheApplicationIsNotASilence) {
  const std::string body(8u << 20, 'b');
  Server server({{"/", Response::http(200, body)}});
  IWeb* web = webWithTimeOut(300);
  ASSERT_TRUE(fetch(web, server.url()));
  // Nothing read for twice the time-out: the body buffer fills and the
  // transfer waits for the reader, not for the server.
  runFor(700);
  std::string got;
  ASSERT_NO_FATAL_FAILURE(readToEnd(&got));
  // All bytes are the same letter, so the size is what tells whether something was lost.
  EXPECT_EQ(got.size(), body.size());
  IWEB_Release(web);
}

// ---- header notifications in slices ----

struct SliceWatch {
  sim::Loop* loop;
  webtest::Recorder* rec;
  // How many headers had been reported when the posted task got its turn. If all notifications ran
  // in one go, this would be the full 902.
  size_t headersWhenRun = 0;
  bool posted = false;
  size_t cutAt = 0;  // 0: no cut
  AEECallback* cb = nullptr;

  // Records the header first, then on the first call posts the probe task, and finally cancels if
  // the chosen count has been reached, so the header at which the cut happens is itself counted.
  static void onHeader(void* d, const char* name, GetLine* value) {
    auto* w = static_cast<SliceWatch*>(d);
    Recorder::onHeader(w->rec, name, value);
    if (!w->posted) {
      w->posted = true;
      // What a key pressed now would be: posted behind the notifications due.
      w->loop->post([w] { w->headersWhenRun = w->rec->headers.size(); });
    }
    if (w->cutAt != 0 && w->rec->headers.size() == w->cutAt) CALLBACK_Cancel(w->cb);
  }
};

TEST_F(WebTest, HeaderNotificationsLetOtherWorkRunBetweenSlices) {
  // Zero runs through all headers; 40 cancels the request from inside its own header handler.
  for (size_t cutAt : {size_t{0}, size_t{40}}) {
    SCOPED_TRACE(cutAt ? "cut inside a slice" : "all headers");
    Server server({{"/", manyHeaders(900)}});
    rec_ = Recorder{};
    SliceWatch watch{&loop_, &rec_};
    watch.cutAt = cutAt;
    watch.cb = &cb_;
    IWeb* web = newWeb();
    url_ = server.url();
    IWEB_GetResponse(web, (web, &resp_, &cb_, url_.c_str(), WEBOPT_HANDLERDATA, &watch,
                           WEBOPT_HEADERHANDLER, &SliceWatch::onHeader, WEBOPT_END));
    if (cutAt == 0) {
      ASSERT_TRUE(runUntil([&] { return rec_.responses > 0; }));
      EXPECT_EQ(rec_.headers.size(), 902u);  // the status line, 900, Content-Length
      // More than 0 shows that the probe ran after notifications had begun; the slice size as
      // upper bound shows that it did not have to wait for the rest.
      EXPECT_GT(watch.headersWhenRun, 0u);
      EXPECT_LE(watch.headersWhenRun, sim::kWebHeaderSlice);
    } else {
      ASSERT_TRUE(runUntil([&] { return rec_.headers.size() >= cutAt; }));
      runFor(100);
      // Must be exactly the cut count: notifications that were due right behind the cancelled one
      // may not run either.
      EXPECT_EQ(rec_.headers.size(), cutAt);
      EXPECT_EQ(rec_.responses, 0);
      EXPECT_EQ(resp_, nullptr);
    }
    releaseResponse();
    IWEB_Release(web);
  }
}

// ---- waiters ----

// Readable with a line's start buffered runs at once; a Peekable already
// waiting for more data stays waiting until the data comes.
TEST_F(WebTest, AWakeUpRunsOnlyTheRecordItIsFor) {
  // There is no Content-Length, so the body lasts until the server closes. It starts with "ab",
  // and the rest of the line follows 400 ms later.
  Response r = Response::raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nab");
  r.chunks.push_back("c\n");
  r.delayMs = 400;
  Server server({{"/", r}});
  IWeb* web = newWeb();
  ASSERT_TRUE(fetch(web, server.url()));
  ISourceUtil* su = newSourceUtil();
  IGetLine* reader = nullptr;
  ASSERT_EQ(ISOURCEUTIL_GetLineFromSource(su, IWEBRESP_GetInfo(resp_)->pisMessage, 1100, &reader),
            SUCCESS);
  ISOURCEUTIL_Release(su);
  GetLine line{};
  // The wait means no complete line is there yet; the text read so far has to stay in the reader.
  ASSERT_EQ(IGETLINE_GetLine(reader, &line, IGETLINE_CRLF), IGETLINE_WAIT);
  int peeks = 0, reads = 0;
  AEECallback peek{}, read{};
  peek.pfnNotify = [](void* d) { ++*static_cast<int*>(d); };
  peek.pNotifyData = &peeks;
  read.pfnNotify = [](void* d) { ++*static_cast<int*>(d); };
  read.pNotifyData = &reads;
  // "ab" is in by now (the first chunk came with the headers).
  IGETLINE_Peekable(reader, &peek);
  IGETLINE_Readable(reader, &read);
  loop_.runReady();
  // The two records share one reader but not one condition: buffered text satisfies Readable,
  // while Peekable here needs data beyond what is already held.
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(peeks, 0);
  EXPECT_NE(peek.pfnCancel, nullptr);
  ASSERT_TRUE(runUntil([&] { return peeks == 1; }));
  ASSERT_EQ(IGETLINE_GetLine(reader, &line, IGETLINE_CRLF), IGETLINE_LINE);
  // "ab" from before the wait and "c" from after it must form one line, with the reader's
  // terminating NUL behind it.
  EXPECT_EQ(std::string(line.psz), "abc");
  IGETLINE_Release(reader);
  IWEB_Release(web);
}

// The cap holds from the first byte of the body: 40 KB at 20 KB a second take
// about two seconds, where curl's own limit alone let the first 80 KB through
// at once. Only a lower bound on the time is checked, which slowness cannot break.
TEST_F(WebTest, NetRateHoldsFromTheFirstByte) {
  // The shell is built anew after the rate is set. The replacement knows no web classes, so they
  // have to be registered again before a client is created.
  config_.net.rate = 20000;
  shell_.emplace(config_, loop_);
  sim::registerWebClasses(*shell_);
  Server server({{"/", Response::http(200, std::string(200000, 'x'))}});
  IWeb* web = newWeb();
  ASSERT_TRUE(fetch(web, server.url()));
  ISource* src = IWEBRESP_GetInfo(resp_)->pisMessage;
  ASSERT_NE(src, nullptr);
  char buf[3000];
  bool ready = true;
  AEECallback cb{};
  cb.pfnNotify = [](void* d) { *static_cast<bool*>(d) = true; };
  cb.pNotifyData = &ready;
  size_t total = 0;
  std::optional<std::chrono::steady_clock::time_point> first;
  // Stops after 40000 of the 200000 bytes, so the end of the body does not come into play.
  while (total < 40000) {
    ASSERT_TRUE(runUntil([&] { return ready; }));
    int32_t n = ISOURCE_Read(src, buf, sizeof buf);
    if (n > 0) {
      // The clock starts with the first data, which keeps the connection set-up out of the
      // measurement.
      if (!first) first = std::chrono::steady_clock::now();
      total += static_cast<size_t>(n);
      // Reads again without waiting until the source reports a wait; Readable is armed at that
      // point alone.
      continue;
    }
    ASSERT_EQ(n, ISOURCE_WAIT);
    ready = false;
    ISOURCE_Readable(src, &cb);
  }
  // 40000 bytes at 20000 a second take 2 s. Requiring 1.2 s leaves room for what was buffered
  // before the first read, and still fails if the first 40 KB come at once.
  EXPECT_GE(std::chrono::steady_clock::now() - *first, 1200ms)
      << "40 KB came faster than 20 KB a second allows";
  IWEB_Release(web);
}

}  // namespace
}  // namespace webtest

namespace webtest {
namespace {

// ---- the network's conditions, read at each request ----

// Offline: the lookup is reported and then fails, as on a handset without a
// network; nothing reaches the server. Online again, the next request goes out.
TEST_F(WebTest, OfflineFailsAtTheLookupAndOnlineGoesOutAgain) {
  Server server({{"/", Response::http(200, "up\r\n")}});
  shell_->net().offline = true;
  IWeb* web = newWeb();
  ASSERT_TRUE(fetch(web, server.url()));
  EXPECT_EQ(IWEBRESP_GetInfo(resp_)->nCode, WEBCODE_HOSTNOTFOUND);
  EXPECT_EQ(IWEBRESP_GetInfo(resp_)->pisMessage, nullptr);
  EXPECT_EQ(rec_.statuses, std::vector<int>{WEBS_GETHOSTBYNAME});
  EXPECT_TRUE(server.requests().empty());
  releaseResponse();
  // The same client is used again, so the conditions must be read per request and not fixed when
  // the client is created.
  shell_->net().offline = false;
  rec_ = Recorder{};
  ASSERT_TRUE(fetch(web, server.url()));
  EXPECT_EQ(IWEBRESP_GetInfo(resp_)->nCode, 200);
  // One request in total: the offline attempt left no trace at the server.
  EXPECT_EQ(server.requests().size(), 1u);
  IWEB_Release(web);
}

// fail-next is taken by one request only: it fails with the code, without a
// body and without going out, and the request after it is answered.
TEST_F(WebTest, FailNextFailsOneRequestWithItsCode) {
  Server server({{"/", Response::http(200, "up\r\n")}});
  IWeb* web = newWeb();
  // One negative client code and one HTTP status, both reported as given. The 503 has no source,
  // unlike a 404 that really came from a server.
  for (int code : {WEBCODE_RESET, 503}) {
    SCOPED_TRACE(code);
    shell_->net().failNext = code;
    rec_ = Recorder{};
    ASSERT_TRUE(fetch(web, server.url()));
    EXPECT_EQ(IWEBRESP_GetInfo(resp_)->nCode, code);
    EXPECT_EQ(IWEBRESP_GetInfo(resp_)->pisMessage, nullptr);
    // Not even the lookup is reported, which sets this apart from being offline, where that one
    // status does appear.
    EXPECT_TRUE(rec_.statuses.empty());
    // Back to 0, the value for no failure ordered, which is why the last request below goes
    // through.
    EXPECT_EQ(shell_->net().failNext, 0);
    releaseResponse();
  }
  EXPECT_TRUE(server.requests().empty());
  rec_ = Recorder{};
  ASSERT_TRUE(fetch(web, server.url()));
  EXPECT_EQ(IWEBRESP_GetInfo(resp_)->nCode, 200);
  IWEB_Release(web);
}

// Latency holds the request before its lookup: the lookup's status comes at
// once, the connection only after the latency (a lower bound, which slowness
// cannot break); a client released meanwhile leaves no timer behind.
TEST_F(WebTest, LatencyHoldsTheRequestBeforeItGoesOut) {
  Server server({{"/", Response::http(200, "up\r\n")}});
  shell_->net().latencyMs = 300;
  IWeb* web = newWeb();
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(fetch(web, server.url()));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);
  EXPECT_EQ(IWEBRESP_GetInfo(resp_)->nCode, 200);
  EXPECT_EQ(rec_.statuses.front(), WEBS_GETHOSTBYNAME);
  releaseResponse();

  // A full minute, far beyond the bound of runUntil, so the request is certain to be still held
  // when the client is released.
  shell_->net().latencyMs = 60000;
  rec_ = Recorder{};
  request(web, server.url());
  ASSERT_TRUE(runUntil([&] { return !rec_.statuses.empty(); }));
  EXPECT_EQ(rec_.statuses, std::vector<int>{WEBS_GETHOSTBYNAME});
  IWEB_Release(web);
  // An idle loop shows that the latency timer went with the client; left behind, it would still be
  // pending for most of that minute.
  EXPECT_TRUE(loop_.idle());
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace webtest
