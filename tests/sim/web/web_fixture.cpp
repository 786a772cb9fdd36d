// The web tests' fixture: loop driving, requests and body readers.
#include "web_fixture.h"

#include <strings.h>

#include <ostream>

namespace webtest {

// Walks the headers in arrival order, so a repeated name gives its earliest value. onHeader stores
// the status line without a name, hence the test of n before it is dereferenced; the compare
// ignores case, as HTTP names do.
std::optional<std::string> Recorder::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (n && strcasecmp(n->c_str(), name.c_str()) == 0) return v;
  return std::nullopt;
}

// Makes a failed comparison readable: NUL and CR are spelled out, other bytes go through as they
// are.
std::ostream& operator<<(std::ostream& os, const Got& g) {
  std::string shown;
  for (char c : g.text) {
    if (c == '\0')
      shown += "\\0";
    else if (c == '\r')
      shown += "\\r";
    else
      shown += c;
  }
  // The cut is made on the escaped text, but the number is the raw length: 5000 x's print as
  // twenty x's and "...(5000)".
  if (shown.size() > 40) shown = shown.substr(0, 20) + "...(" + std::to_string(g.text.size()) + ")";
  return os << "{" << g.result << ", \"" << shown << "\"}";
}

// The classes must be registered before newWeb() or newSourceUtil() asks the shell for one.
WebTest::WebTest() {
  shell_.emplace(config_, loop_);
  sim::registerWebClasses(*shell_);
  cb_.pfnNotify = &Recorder::onResponse;
  cb_.pNotifyData = &rec_;
}

// Only resp_ is released here. Clients, readers and utilities a test made must be released by the
// test, or they are listed as live below.
WebTest::~WebTest() {
  releaseResponse();
  // Whatever the client still had posted drains; nothing may stay alive.
  runFor(20);
  auto live = sim::Object::live();
  std::string names;
  for (const auto& l : live) names += l.iface + " ";
  EXPECT_TRUE(live.empty()) << "objects still alive: " << names;
}

IWeb* WebTest::newWeb() {
  IWeb* web = nullptr;
  ISHELL_CreateInstance(shell_->iface(), AEECLSID_WEB, &web);
  EXPECT_NE(web, nullptr);
  return web;
}

ISourceUtil* WebTest::newSourceUtil() {
  ISourceUtil* su = nullptr;
  ISHELL_CreateInstance(shell_->iface(), AEECLSID_SOURCEUTIL, &su);
  EXPECT_NE(su, nullptr);
  return su;
}

// done() is asked before each pass, so a condition that already holds runs no pass, and once more
// at the end, so one met in the last pass counts.
bool WebTest::runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (!done() && std::chrono::steady_clock::now() < end)
    loop_.runOnce(std::chrono::milliseconds(20));
  return done();
}

void WebTest::runFor(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) loop_.runOnce(std::chrono::milliseconds(5));
}

// The url is copied into a member, and the response pointer and callback are members too, so what
// the request points at outlives this call.
void WebTest::request(IWeb* web, const std::string& url, const char* header) {
  url_ = url;
  IWEB_GetResponse(web, (web, &resp_, &cb_, url_.c_str(), WEBOPT_HANDLERDATA, &rec_, WEBOPT_HEADER,
                         header, WEBOPT_HEADERHANDLER, &Recorder::onHeader, WEBOPT_STATUSHANDLER,
                         &Recorder::onStatus, WEBOPT_END));
}

// responses is not reset here: a test that fetches again must clear rec_ first, or this returns
// before the new answer is in.
bool WebTest::fetch(IWeb* web, const std::string& url, const char* header) {
  request(web, url, header);
  return runUntil([&] { return rec_.responses > 0; });
}

// Appends to body, so bytes the caller already took may stand in it. last gets the code that ended
// the reading, and is left alone when the wait times out.
bool WebTest::readAll(ISource* src, std::string* body, int32_t* last) {
  char buf[3000];
  bool ready = true;
  AEECallback cb{};
  cb.pfnNotify = [](void* d) { *static_cast<bool*>(d) = true; };
  cb.pNotifyData = &ready;
  for (;;) {
    if (!runUntil([&] { return ready; })) return false;
    int32_t n = ISOURCE_Read(src, buf, sizeof buf);
    if (n > 0) {
      body->append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n != ISOURCE_WAIT) {
      *last = n;
      return true;
    }
    // Cleared before the callback is handed over, so a wake-up cannot be overwritten.
    ready = false;
    ISOURCE_Readable(src, &cb);
  }
}

std::vector<Got> WebTest::readLines(ISource* src, int bufSize) {
  ISourceUtil* su = newSourceUtil();
  IGetLine* reader = nullptr;
  EXPECT_EQ(ISOURCEUTIL_GetLineFromSource(su, src, bufSize, &reader), SUCCESS);
  // The reader must outlive the utilities that made it.
  ISOURCEUTIL_Release(su);
  // EXPECT does not stop the helper, so a refused reader has to be caught here.
  if (reader == nullptr) return {};
  std::vector<Got> got = readLines(reader);
  IGETLINE_Release(reader);
  return got;
}

// Waits are kept in the result as entries without text; a test that does not care drops them with
// withoutWaits().
std::vector<Got> WebTest::readLines(IGetLine* reader) {
  std::vector<Got> got;
  bool ready = true;
  AEECallback cb{};
  cb.pfnNotify = [](void* d) { *static_cast<bool*>(d) = true; };
  cb.pNotifyData = &ready;
  for (;;) {
    if (!runUntil([&] { return ready; })) {
      ADD_FAILURE() << "line reader stalled after " << got.size() << " results";
      // The record lives on this stack frame and must be withdrawn before the frame goes.
      CALLBACK_Cancel(&cb);
      return got;
    }
    GetLine line{};
    int32_t r = IGETLINE_GetLine(reader, &line, IGETLINE_CRLF);
    ready = false;
    if (r == IGETLINE_WAIT) {
      got.push_back({r, ""});
      IGETLINE_Peekable(reader, &cb);
      continue;
    }
    EXPECT_EQ(line.psz[line.nLen], '\0');
    // Built from the length, because a line may hold NUL bytes of its own.
    got.push_back({r, std::string(line.psz, static_cast<size_t>(line.nLen))});
    if (r == IGETLINE_END || r == IGETLINE_ERROR) return got;
    IGETLINE_Readable(reader, &cb);
  }
}

void WebTest::releaseResponse() {
  if (resp_ != nullptr) IWEBRESP_Release(resp_);
  resp_ = nullptr;
}

}  // namespace webtest
