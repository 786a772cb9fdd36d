// The fetch transport under node against fetch_test_server.js on 127.0.0.1:
// the order of what a transfer tells, its header block, the body as it
// streams, pause and resume, a refused piece, abort on destroy (the server
// sees the client go), routes, the failures, requests the fetch refuses as
// they are made and URLs other than http and https; then the same through the
// web client, as an applet sees it: statuses, header handler, code, lines. Run by the server
// script, which gives the ports: fetch_transport_test.js PORT REFUSED_PORT.
#include "web/fetch_transport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aee_web.h"
#include "core/config.h"
#include "core/loop.h"
#include "core/object.h"
#include "core/sleep.h"
#include "web/client.h"
#include "web/fetch_route.h"
#include "web/lines.h"

namespace {

using sim::WebTransferEvents;
using Take = WebTransferEvents::Take;

int failures = 0;

#define CHECK(cond)                                                        \
  do {                                                                     \
    if (!(cond)) {                                                         \
      ++failures;                                                          \
      std::printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                                      \
  } while (0)
#define CHECK_EQ(a, b)                                                            \
  do {                                                                            \
    auto va = (a);                                                                \
    auto vb = (b);                                                                \
    if (!(va == vb)) {                                                            \
      ++failures;                                                                 \
      std::printf("%s:%d: check failed: %s == %s\n", __FILE__, __LINE__, #a, #b); \
      std::printf("  got: %s\n  and: %s\n", show(va).c_str(), show(vb).c_str());  \
    }                                                                             \
  } while (0)

std::string show(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out + "\"";
}
std::string show(int v) { return std::to_string(v); }
std::string show(int64_t v) { return std::to_string(v); }
std::string show(size_t v) { return std::to_string(v); }
std::string show(bool v) { return v ? "true" : "false"; }
std::string show(const std::vector<int>& v) {
  std::string out = "[";
  for (int i : v) out += std::to_string(i) + " ";
  return out + "]";
}
std::string show(const std::vector<std::string>& v) {
  std::string out = "[";
  for (const std::string& s : v) out += show(s) + " ";
  return out + "]";
}

// What a transfer told, in order: "sent", "connecting", "code N", "heard",
// the header lines as they came, "body N" for each piece, "done N".
struct Recorder : WebTransferEvents {
  std::vector<std::string> log;
  std::vector<std::string> headers;
  std::string received;  // the body taken
  int pieces = 0;
  bool finished = false;
  int doneCode = 1;
  // What a piece gets back; taken when not set.
  std::function<Take(const char*, size_t)> take;
  std::function<void()> onDone;

  void phase(Phase p) override { log.push_back(p == Phase::kRequestSent ? "sent" : "connecting"); }
  void code(long c) override { log.push_back("code " + std::to_string(c)); }
  bool header(std::string_view line) override {
    log.push_back(std::string(line));
    headers.push_back(std::string(line));
    return true;
  }
  Take body(const char* data, size_t len) override {
    Take t = take ? take(data, len) : Take::kTaken;
    if (t == Take::kTaken) {
      received.append(data, len);
      ++pieces;
      log.push_back("body");
    }
    return t;
  }
  void heard() override {}
  void done(int code) override {
    finished = true;
    doneCode = code;
    log.push_back("done " + std::to_string(code));
    if (onDone) onDone();
  }
};

sim::Loop* g_loop = nullptr;
std::string g_base;  // http://127.0.0.1:PORT
int g_refused = 0;

// Runs the loop until done holds; false when it has not after a minute (the
// server or the transport is stuck: a failure, not a time the test counts on).
bool runUntil(const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    g_loop->runOnce(std::chrono::milliseconds(1000));
  }
  return true;
}

struct Fetch {
  std::shared_ptr<sim::WebTransport> transport = sim::defaultTransport(*g_loop);
  Recorder rec;
  std::unique_ptr<sim::WebTransfer> transfer;

  explicit Fetch(const std::string& url, sim::WebTransferParams params = {}) {
    params.url = url;
    rec.onDone = [this] { transfer.reset(); };  // as a request does
    std::string why;
    transfer = transport->open(params, rec, &why);
    if (!transfer) {
      std::printf("open %s: %s\n", url.c_str(), why.c_str());
      ++failures;
      return;
    }
    CHECK(transfer->start());
  }
  bool finish() {
    return runUntil([this] { return rec.finished; });
  }
};

// The body of url, fetched whole; "" with a failure counted when it fails.
std::string fetchBody(const std::string& url) {
  Fetch f(url);
  CHECK(f.finish());
  CHECK_EQ(f.rec.doneCode, 0);
  return f.rec.received;
}

void statusHeadersAndCodeInOrder() {
  Fetch f(g_base + "/status");
  CHECK(f.finish());
  // The status line made of the status and its text; the fields as the fetch
  // gives them (names lowercased, in order of name, a repeated field one
  // line), before the code; the code before the blank line; then the body.
  const std::vector<std::string> want = {
      "sent",
      "HTTP/1.1 201 Created\r\n",
      "connection: close\r\n",
      "content-length: 6\r\n",
      "content-type: text/plain\r\n",
      "x-one: a\r\n",
      "x-two: b1, b2\r\n",
      "code 201",
      "\r\n",
      "body",
      "done 0",
  };
  CHECK_EQ(f.rec.log, want);
  CHECK_EQ(f.rec.received, std::string("hello\n"));
}

void contentLengthAndArrived() {
  Recorder* rec = nullptr;
  int64_t atCode = -2;
  Fetch f(g_base + "/status");
  rec = &f.rec;
  // Paused at the first piece: what the answer said is known by then, and
  // the piece counts as arrived.
  rec->take = [&](const char*, size_t) {
    atCode = f.transfer->contentLength();
    return Take::kPause;
  };
  CHECK(runUntil([&] { return atCode != -2; }));
  CHECK_EQ(atCode, static_cast<int64_t>(6));
  CHECK(f.transfer && f.transfer->arrived());
  rec->take = nullptr;
  f.transfer->resume();
  CHECK(f.finish());
  CHECK_EQ(rec->doneCode, 0);
  CHECK_EQ(rec->received, std::string("hello\n"));
}

// The fetch decodes a compressed body: the length the answer gives is not the
// body's, so none is said.
void compressedBodyHasNoLength() {
  Fetch f(g_base + "/gzip");
  int64_t length = -2;
  f.rec.take = [&](const char*, size_t) {
    if (length == -2) length = f.transfer->contentLength();
    return Take::kTaken;
  };
  CHECK(f.finish());
  CHECK_EQ(f.rec.doneCode, 0);
  CHECK_EQ(length, static_cast<int64_t>(-1));
  CHECK_EQ(f.rec.received, std::string("unzipped\n"));
}

void methodBodyFieldsAndRoute() {
  sim::WebTransferParams p;
  p.method = "PUT";
  p.body = std::string("a=1&b=\xe9");
  p.headerLines = {"X-Method: GET", "X-Empty;", "X-Latin: caf\xe9"};
  p.connectTo = {"pages.test:80:127.0.0.1:" + g_base.substr(g_base.rfind(':') + 1)};
  Fetch f("http://pages.test/echo", p);
  CHECK(f.finish());
  CHECK_EQ(f.rec.doneCode, 0);
  CHECK_EQ(f.rec.received, "PUT a=1&b=\xe9 host=127.0.0.1:" + g_base.substr(g_base.rfind(':') + 1) +
                               " x-method=GET x-empty=(empty) x-latin=caf\xe9");
}

void linesStreamAcrossPieces() {
  Fetch f(g_base + "/lines");
  // The first piece comes while the server holds the rest back.
  CHECK(runUntil([&] { return f.rec.received.size() >= 9 || f.rec.finished; }));
  CHECK_EQ(f.rec.received, std::string("alpha\r\nbe"));
  CHECK(!f.rec.finished);
  CHECK_EQ(fetchBody(g_base + "/release/lines"), std::string(""));
  CHECK(f.finish());
  CHECK_EQ(f.rec.doneCode, 0);
  CHECK_EQ(f.rec.received, std::string("alpha\r\nbeta\r\ngamma\r\n"));
  CHECK(f.rec.pieces >= 2);
}

void pauseHoldsTheBodyUntilResumed() {
  const size_t n = 256 * 1024;
  sim::WebTransferParams p;
  p.rate = 4000;  // pieces of 1024 bytes: a read of the body brings several
  Fetch f(g_base + "/big?n=" + std::to_string(n), p);
  bool pause = true;
  size_t offered = 0, largest = 0;
  f.rec.take = [&](const char*, size_t len) {
    ++offered;
    largest = std::max(largest, len);
    return pause ? Take::kPause : Take::kTaken;
  };
  CHECK(runUntil([&] { return offered > 0 || f.rec.finished; }));
  CHECK_EQ(offered, static_cast<size_t>(1));
  // The kept piece counts as arrived, and more comes in behind it (the rest
  // of the read, or the read that taking it started); passes of the loop
  // offer nothing (neither it nor the pieces behind it) while paused.
  CHECK(f.transfer && f.transfer->arrived());
  auto* fetch = static_cast<sim::FetchTransfer*>(f.transfer.get());
  CHECK(runUntil([&] { return fetch->queued() || f.rec.finished; }));
  CHECK(fetch->queued());
  for (int i = 0; i < 20; ++i) g_loop->runOnce(std::chrono::milliseconds(0));
  CHECK_EQ(offered, static_cast<size_t>(1));
  CHECK(f.rec.received.empty());
  CHECK(fetch->queued());
  pause = false;
  f.transfer->resume();
  CHECK(f.finish());
  CHECK_EQ(f.rec.doneCode, 0);
  CHECK_EQ(f.rec.received.size(), n);
  bool same = f.rec.received.size() == n;
  for (size_t i = 0; same && i < n; ++i)
    same = static_cast<unsigned char>(f.rec.received[i]) == i % 251;
  CHECK(same);
  CHECK(largest <= 1024);
}

void destroyAbortsAndTellsNothing() {
  Fetch f(g_base + "/hold/transfer");
  CHECK(runUntil([&] { return !f.rec.received.empty() || f.rec.finished; }));
  CHECK_EQ(f.rec.received, std::string("first\n"));
  const size_t told = f.rec.log.size();
  f.transfer.reset();
  // Answered only once the server has seen the client of /hold go.
  CHECK_EQ(fetchBody(g_base + "/gone/transfer"), std::string("gone"));
  for (int i = 0; i < 5; ++i) g_loop->runOnce(std::chrono::milliseconds(0));
  CHECK_EQ(f.rec.log.size(), told);
  CHECK(!f.rec.finished);
}

void refusedPieceAbortsWithAFailure() {
  Fetch f(g_base + "/lines");
  f.rec.take = [](const char*, size_t) { return Take::kRefuse; };
  CHECK(f.finish());
  CHECK_EQ(f.rec.doneCode, WEBCODE_FAILED);
  CHECK(f.rec.received.empty());
  fetchBody(g_base + "/release/lines");
}

void failuresAreCodes() {
  struct Case {
    std::string url;
    int code;
    bool answered;  // the header block came first
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(g_refused) + "/", WEBCODE_REFUSED, false},
      {g_base + "/cut", WEBCODE_RESET, true},  // a body cut short is not a success
      {"http://no-such-host.invalid/", WEBCODE_HOSTNOTFOUND, false},
      {g_base + "/nonsense", WEBCODE_MALFORMED, false},
  };
  for (const Case& c : cases) {
    Fetch f(c.url);
    CHECK(f.finish());
    CHECK_EQ(f.rec.doneCode, c.code);
    CHECK_EQ(f.rec.log.front(), std::string("sent"));
    bool headed = false;
    for (const std::string& l : f.rec.log) headed |= l == "\r\n";
    CHECK_EQ(headed, c.answered);
    // What came before the cut, as far as it was read before the stream
    // broke (a broken stream drops what it had not handed over yet).
    if (c.code == WEBCODE_RESET)
      CHECK_EQ(std::string("0123456789").rfind(f.rec.received, 0), size_t{0});
  }
}

// What the fetch refuses as it makes the request (a header value or a URL it
// will not take) fails at once: nothing was sent, so no "sent" before it.
void refusedRequestsSendNothing() {
  struct Case {
    std::string url;
    std::vector<std::string> headerLines;
  };
  const std::vector<Case> cases = {
      {g_base + "/status", {"X-Bad: a\nb"}},
      {g_base + "/status", {"X Bad: v"}},
      {"http://exa mple.com/", {}},
  };
  for (const Case& c : cases) {
    sim::WebTransferParams p;
    p.headerLines = c.headerLines;
    Fetch f(c.url, p);
    CHECK(f.finish());
    CHECK_EQ(f.rec.log, std::vector<std::string>{"done " + std::to_string(WEBCODE_FAILED)});
  }
}

// Only an absolute http:// or https:// URL goes to the fetch, as on the
// desktop: any other is refused at the start, before anything goes out.
void onlyHttpAndHttpsAreFetched() {
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1/", true},
      {"HTTPS://www.example.com", true},
      {"Http://h?q", true},
      {"data:text/plain,hi", false},
      {"index.html", false},
      {"/index.html", false},
      {"//evil.example/x", false},
      {"file:///etc/hostname", false},
      {"ftp://127.0.0.1/", false},
      {"blob:http://127.0.0.1/x", false},
      {"javascript:1", false},
      {"http:/127.0.0.1/", false},
      {"http:///x", false},
      {"http://", false},
      {"", false},
  };
  for (const Case& c : cases) {
    CHECK_EQ(sim::fetchUrlAllowed(c.url), c.allowed);
    if (c.allowed) continue;
    sim::WebTransferParams p;
    p.url = c.url;
    Recorder rec;
    std::string why;
    auto t = sim::defaultTransport(*g_loop)->open(p, rec, &why);
    CHECK(t != nullptr);
    if (t == nullptr) continue;
    CHECK(!t->start());
    for (int i = 0; i < 5; ++i) g_loop->runOnce(std::chrono::milliseconds(0));
    CHECK_EQ(rec.log, std::vector<std::string>{});
  }
}

void routes() {
  struct Case {
    std::string url;
    std::vector<std::string> routes;
    std::string origin;
    std::string want;  // "!" when refused
  };
  const std::vector<Case> cases = {
      {"http://www.example.com/a?b",
       {"www.example.com:80:127.0.0.1:8080"},
       "",
       "http://127.0.0.1:8080/a?b"},
      {"http://WWW.Example.com:80/a",
       {"www.example.com:80:127.0.0.1:8080"},
       "",
       "http://127.0.0.1:8080/a"},
      {"http://www.example.com:81/a",
       {"www.example.com:80:127.0.0.1:8080"},
       "",
       "http://www.example.com:81/a"},
      {"https://www.example.com/a", {"www.example.com:443:[::1]:8443"}, "", "https://[::1]:8443/a"},
      {"http://other/a", {"::127.0.0.1:9"}, "", "http://127.0.0.1:9/a"},
      {"http://www.example.com/a/b?c",
       {"www.example.com:80:/site"},
       "http://127.0.0.1:8080",
       "http://127.0.0.1:8080/site/a/b?c"},
      {"http://www.example.com",
       {"www.example.com:80:/site/"},
       "http://127.0.0.1:8080/",
       "http://127.0.0.1:8080/site"},
      {"http://www.example.com/",
       {"www.example.com:80:/"},
       "http://127.0.0.1:8080",
       "http://127.0.0.1:8080/"},
      {"http://www.example.com/", {"www.example.com:80:/site"}, "", "!"},
      {"http://www.example.com/", {"www.example.com"}, "", "!"},
      {"http://www.example.com/", {"www.example.com:x:1.2.3.4:80"}, "", "!"},
      // ADDR a host name, an IPv4 or a bracketed IPv6 address, a PORT 1 to 65535.
      {"http://www.example.com/a", {"www.example.com:80:evil.example/x?:80"}, "", "!"},
      {"http://www.example.com/a", {"www.example.com:80:evil.example?x:80"}, "", "!"},
      {"http://www.example.com/a", {"www.example.com:80:evil.example#x:80"}, "", "!"},
      {"http://www.example.com/a", {"www.example.com:80:me@evil.example:80"}, "", "!"},
      {"http://www.example.com/a", {"www.example.com:80:evil example:80"}, "", "!"},
      {"http://www.example.com/a", {"www.example.com:80:evil\texample:80"}, "", "!"},
      {"http://www.example.com/a", {"www.example.com:80:evil\x01:80"}, "", "!"},
      {"http://www.example.com/a", {"www.example.com:80:[::1/x]:80"}, "", "!"},
      {"http://www.example.com/a", {"www.example.com:80:127.0.0.1:0"}, "", "!"},
      {"http://www.example.com/a", {"www.example.com:80:127.0.0.1:65536"}, "", "!"},
      {"http://www.example.com/a", {"www.example.com:0:127.0.0.1:80"}, "", "!"},
      {"http://www.example.com/a",
       {"www.example.com:80:my-host.test:65535"},
       "",
       "http://my-host.test:65535/a"},
      {"http://www.example.com/a", {"www.example.com:80::"}, "", "http://www.example.com:80/a"},
      // A route is checked whether it matches or not.
      {"http://other/a", {"www.example.com:80:evil.example/x:80"}, "", "!"},
      // PATH a plain path.
      {"http://www.example.com/a",
       {"www.example.com:80:/site/../admin"},
       "http://127.0.0.1:8080",
       "!"},
      {"http://www.example.com/a", {"www.example.com:80:/site/.."}, "http://127.0.0.1:8080", "!"},
      {"http://www.example.com/a",
       {"www.example.com:80://evil.example"},
       "http://127.0.0.1:8080",
       "!"},
      {"http://www.example.com/a", {"www.example.com:80:/site?x"}, "http://127.0.0.1:8080", "!"},
      {"http://www.example.com/a", {"www.example.com:80:/site#x"}, "http://127.0.0.1:8080", "!"},
      {"http://www.example.com/a", {"www.example.com:80:/si te"}, "http://127.0.0.1:8080", "!"},
      {"http://www.example.com/a", {"www.example.com:80:/site\x7f"}, "http://127.0.0.1:8080", "!"},
      {"http://www.example.com/a", {"www.example.com:80:/%2e%2e/x"}, "http://127.0.0.1:8080", "!"},
      {"http://www.example.com/a",
       {"www.example.com:80:/\\evil.example"},
       "http://127.0.0.1:8080",
       "!"},
      {"http://www.example.com/a",
       {"www.example.com:80:/a..b/.c"},
       "http://127.0.0.1:8080",
       "http://127.0.0.1:8080/a..b/.c/a"},
  };
  for (const Case& c : cases) {
    std::string out, why;
    bool ok = sim::fetchRouteUrl(c.url, c.routes, c.origin, &out, &why);
    CHECK_EQ(ok ? out : std::string("!"), c.want);
    CHECK_EQ(ok, why.empty());
  }
  // Under node there is no page: a route to a path cannot be opened, and says why.
  sim::WebTransferParams p;
  p.url = "http://www.example.com/";
  p.connectTo = {"www.example.com:80:/site"};
  Recorder rec;
  std::string why;
  auto t = sim::defaultTransport(*g_loop)->open(p, rec, &why);
  CHECK(t == nullptr);
  CHECK(why.find("no page") != std::string::npos);
}

// ---- through the web client: what an applet sees ----

// One request's handlers, as an applet's: the statuses, the headers and the
// response callback, in order.
struct Applet {
  std::vector<int> statuses;
  std::vector<std::string> headers;  // "name:value", "value" for the status line
  int responses = 0;
  IWebResp* resp = nullptr;
  AEECallback cb{};

  static void onStatus(void* d, int status, void*) {
    static_cast<Applet*>(d)->statuses.push_back(status);
  }
  static void onHeader(void* d, const char* name, GetLine* value) {
    std::string v(value->psz, static_cast<size_t>(value->nLen));
    static_cast<Applet*>(d)->headers.push_back(name ? std::string(name) + ":" + v : v);
  }
  static void onResponse(void* d) { ++static_cast<Applet*>(d)->responses; }

  Applet() {
    cb.pfnNotify = &Applet::onResponse;
    cb.pNotifyData = this;
  }
  ~Applet() {
    if (resp != nullptr) IWEBRESP_Release(resp);
  }
  void request(IWeb* web, const std::string& url) {
    IWEB_GetResponse(web, (web, &resp, &cb, url.c_str(), WEBOPT_HANDLERDATA, this, WEBOPT_HEADER,
                           "X-Method: GET\r\n", WEBOPT_HEADERHANDLER, &Applet::onHeader,
                           WEBOPT_STATUSHANDLER, &Applet::onStatus, WEBOPT_END));
  }
  bool answered() {
    return runUntil([this] { return responses > 0; });
  }
  WebRespInfo* info() { return IWEBRESP_GetInfo(resp); }
};

struct Client {
  sim::NetConditions net;
  sim::WebClient* client;
  IWeb* web;
  explicit Client(std::vector<std::string> connectTo = {})
      : client(new sim::WebClient(*g_loop, std::move(connectTo), net)), web(client->get()) {}
  ~Client() { IWEB_Release(web); }
};

// The line reader's results over src until it ends, fails or waits (a wait
// the loop cannot end by itself: stop gives up when it holds).
struct Lines {
  ISourceUtil* su = sim::webNewSourceUtil(*g_loop);
  IGetLine* reader = nullptr;
  std::vector<std::string> got;  // "line TEXT", "piece TEXT", "end", "error"
  bool ready = true;
  AEECallback cb{};

  explicit Lines(ISource* src) {
    CHECK_EQ(ISOURCEUTIL_GetLineFromSource(su, src, 64, &reader), SUCCESS);
    cb.pfnNotify = [](void* d) { *static_cast<bool*>(d) = true; };
    cb.pNotifyData = &ready;
  }
  ~Lines() {
    CALLBACK_Cancel(&cb);
    if (reader != nullptr) IGETLINE_Release(reader);
    ISOURCEUTIL_Release(su);
  }
  // Reads until the end, an error, or a wait while until() holds.
  void read(const std::function<bool()>& stop = [] { return false; }) {
    if (reader == nullptr) return;
    for (;;) {
      if (!runUntil([&] { return ready || stop(); })) {
        got.push_back("stalled");
        return;
      }
      if (!ready) return;
      GetLine line{};
      const int32_t r = IGETLINE_GetLine(reader, &line, IGETLINE_CRLF);
      ready = false;
      if (r == IGETLINE_WAIT) {
        IGETLINE_Peekable(reader, &cb);
        continue;
      }
      const std::string text(line.psz, static_cast<size_t>(line.nLen));
      if (r == IGETLINE_LINE) got.push_back("line " + text);
      if (r == IGETLINE_PIECE) got.push_back("piece " + text);
      if (r == IGETLINE_END) got.push_back("end" + (text.empty() ? "" : " " + text));
      if (r == IGETLINE_ERROR) got.push_back("error" + (text.empty() ? "" : " " + text));
      if (r == IGETLINE_END || r == IGETLINE_ERROR) return;
      IGETLINE_Readable(reader, &cb);
    }
  }
};

void appletSeesStatusesHeadersCodeAndLines() {
  Client c({"pages.test:80:127.0.0.1:" + g_base.substr(g_base.rfind(':') + 1)});
  Applet a;
  a.request(c.web, "http://pages.test/status");
  CHECK(a.answered());
  // No connecting: a fetch does not let it be seen.
  CHECK_EQ(a.statuses, (std::vector<int>{WEBS_GETHOSTBYNAME, WEBS_SENDREQUEST, WEBS_READRESPONSE}));
  CHECK_EQ(a.headers,
           (std::vector<std::string>{"HTTP/1.1 201 Created", "connection:close", "content-length:6",
                                     "content-type:text/plain", "x-one:a", "x-two:b1, b2"}));
  CHECK_EQ(a.info()->nCode, 201);
  CHECK_EQ(a.info()->lContentLength, 6);
  CHECK_EQ(std::string(a.info()->cpszContentType ? a.info()->cpszContentType : "(none)"),
           std::string("text/plain"));
  Lines l(a.info()->pisMessage);
  l.read();
  CHECK_EQ(l.got, (std::vector<std::string>{"line hello", "end"}));
}

void appletReadsLinesAsTheyStream() {
  Client c;
  Applet a;
  a.request(c.web, g_base + "/lines");
  CHECK(a.answered());
  CHECK_EQ(a.info()->nCode, 200);
  Lines l(a.info()->pisMessage);
  // The first line comes while the server holds back the rest ("ta\r\n...").
  l.read([&] { return !l.got.empty(); });
  CHECK_EQ(l.got, std::vector<std::string>{"line alpha"});
  CHECK_EQ(fetchBody(g_base + "/release/lines"), std::string(""));
  l.read();
  CHECK_EQ(l.got, (std::vector<std::string>{"line alpha", "line beta", "line gamma", "end"}));
}

void appletSeesFailures() {
  Client c;
  {
    // No answer: a failure code and no body.
    Applet a;
    a.request(c.web, "http://127.0.0.1:" + std::to_string(g_refused) + "/");
    CHECK(a.answered());
    CHECK_EQ(a.info()->nCode, WEBCODE_REFUSED);
    CHECK(a.info()->pisMessage == nullptr);
  }
  {
    // A body cut short ends in an error, not at its end.
    Applet a;
    a.request(c.web, g_base + "/cut");
    CHECK(a.answered());
    CHECK_EQ(a.info()->nCode, 200);
    Lines l(a.info()->pisMessage);
    l.read();
    CHECK(!l.got.empty() && l.got.back().rfind("error", 0) == 0);
  }
}

void releasingTheResponseAbortsTheFetch() {
  Client c;
  {
    Applet a;
    a.request(c.web, g_base + "/hold/applet");
    CHECK(a.answered());
    Lines l(a.info()->pisMessage);
    l.read([&] { return !l.got.empty(); });
    CHECK_EQ(l.got, std::vector<std::string>{"line first"});
  }  // the reader and the response released mid-body
  CHECK_EQ(fetchBody(g_base + "/gone/applet"), std::string("gone"));
}

// Nothing an applet was given is left alive.
void nothingLeftAlive() {
  for (int i = 0; i < 5; ++i) g_loop->runOnce(std::chrono::milliseconds(0));
  std::string names;
  for (const auto& l : sim::Object::live()) names += l.iface + " ";
  CHECK_EQ(names, std::string(""));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: fetch_transport_test PORT REFUSED_PORT (run by fetch_test_server.js)\n");
    return 2;
  }
  sim::Loop loop;
  loop.setSleep([](int ms) { handset_sleep(ms); });
  g_loop = &loop;
  g_base = std::string("http://127.0.0.1:") + argv[1];
  g_refused = std::atoi(argv[2]);

  const std::vector<std::pair<const char*, void (*)()>> tests = {
      {"statusHeadersAndCodeInOrder", statusHeadersAndCodeInOrder},
      {"contentLengthAndArrived", contentLengthAndArrived},
      {"compressedBodyHasNoLength", compressedBodyHasNoLength},
      {"methodBodyFieldsAndRoute", methodBodyFieldsAndRoute},
      {"linesStreamAcrossPieces", linesStreamAcrossPieces},
      {"pauseHoldsTheBodyUntilResumed", pauseHoldsTheBodyUntilResumed},
      {"destroyAbortsAndTellsNothing", destroyAbortsAndTellsNothing},
      {"refusedPieceAbortsWithAFailure", refusedPieceAbortsWithAFailure},
      {"failuresAreCodes", failuresAreCodes},
      {"refusedRequestsSendNothing", refusedRequestsSendNothing},
      {"onlyHttpAndHttpsAreFetched", onlyHttpAndHttpsAreFetched},
      {"routes", routes},
      {"appletSeesStatusesHeadersCodeAndLines", appletSeesStatusesHeadersCodeAndLines},
      {"appletReadsLinesAsTheyStream", appletReadsLinesAsTheyStream},
      {"appletSeesFailures", appletSeesFailures},
      {"releasingTheResponseAbortsTheFetch", releasingTheResponseAbortsTheFetch},
      {"nothingLeftAlive", nothingLeftAlive},
  };
  for (const auto& [name, fn] : tests) {
    const int before = failures;
    fn();
    std::printf("%s %s\n", failures == before ? "ok  " : "FAIL", name);
  }
  std::printf("%d failed checks\n", failures);
  // exit, not a return: main has been unwound and rewound by the sleeps, and
  // what it returns then is not the process's status.
  std::fflush(stdout);
  std::exit(failures == 0 ? 0 : 1);
}
