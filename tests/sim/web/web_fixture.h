// The web tests' fixture: a real loop and shell with the web classes, handlers
// that record what the client reports, and helpers to drive the loop.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "aee_shell.h"
#include "aee_web.h"
#include "core/config.h"
#include "core/loop.h"
#include "core/object.h"
#include "core/shell.h"
#include "test_httpd.h"
#include "web/web.h"

namespace webtest {

// Handler data of one request: every status, header and callback run, in order.
struct Recorder {
  std::vector<int> statuses;
  std::vector<std::pair<std::optional<std::string>, std::string>> headers;
  int responses = 0;
  int callsAfterCut = 0;  // handler or callback runs after cut was set
  bool cut = false;

  static void onStatus(void* d, int status, void*) {
    auto* r = static_cast<Recorder*>(d);
    if (r->cut) ++r->callsAfterCut;
    r->statuses.push_back(status);
  }
  static void onHeader(void* d, const char* name, GetLine* value) {
    auto* r = static_cast<Recorder*>(d);
    if (r->cut) ++r->callsAfterCut;
    r->headers.emplace_back(name ? std::optional<std::string>(name) : std::nullopt,
                            std::string(value->psz, static_cast<size_t>(value->nLen)));
  }
  static void onResponse(void* d) {
    auto* r = static_cast<Recorder*>(d);
    if (r->cut) ++r->callsAfterCut;
    ++r->responses;
  }
  // The value of the first header of that name, or nullopt.
  std::optional<std::string> header(const std::string& name) const;
};

// One line-reader result: the code and the text it came with.
struct Got {
  int32_t result;
  std::string text;
  bool operator==(const Got&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Got& g);

class WebTest : public ::testing::Test {
 protected:
  WebTest();
  ~WebTest() override;

  IWeb* newWeb();
  ISourceUtil* newSourceUtil();

  // Runs the loop until done() or the (generous) bound; returns done().
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds bound = std::chrono::seconds(20));
  // Runs the loop for about ms, whatever happens.
  void runFor(int ms);

  // GetResponse for url with the recorder's handlers and extra header text.
  void request(IWeb* web, const std::string& url, const char* header = "X-Method: GET\r\n");
  // request() and then run until the response arrives.
  bool fetch(IWeb* web, const std::string& url, const char* header = "X-Method: GET\r\n");

  // Reads a whole body through the source (Readable between reads).
  bool readAll(ISource* src, std::string* body, int32_t* last);
  // Reads every line through a reader of bufSize, as the applet does: Peekable
  // after a wait, Readable after a line; stops at the end or an error.
  std::vector<Got> readLines(ISource* src, int bufSize);
  std::vector<Got> readLines(IGetLine* reader);

  void releaseResponse();

  sim::Config config_;
  sim::Loop loop_;
  std::optional<sim::Shell> shell_;
  Recorder rec_;
  AEECallback cb_{};
  IWebResp* resp_ = nullptr;
  std::string url_;
};

}  // namespace webtest
