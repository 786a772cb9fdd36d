// What a request needs of the network, apart from how it is reached: a
// request hands a transport what it asks for and is told, as events, what
// comes back. The desktop's transport is libcurl (curl_transport.h); a page
// has the browser's fetch behind the same seam.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Loop;

// What one request asks the network for.
struct WebTransferParams {
  std::string method = "GET";
  std::string url;                       // http: or https:, checked by the request
  std::vector<std::string> headerLines;  // "Name: value", or "Name;" sent empty
  std::string body;                      // sent with the request when not empty
  long connectTimeoutMs = 0;             // 0: the transport's own
  std::vector<std::string> connectTo;    // HOST:PORT:ADDR:PORT routes
  // Bytes a second the body is read at, at most; 0: as fast as it comes. The
  // request holds the body to it itself (pausing), the transport reads in
  // pieces small enough for that to be smooth.
  long rate = 0;
};

// What a transfer tells its request, each from inside the transport (so a
// request only records and posts). Once a transfer is destroyed nothing more
// comes.
class WebTransferEvents {
 public:
  // Where a transfer stands, as far as the network lets it be seen.
  enum class Phase {
    kConnecting,   // a connection is being made
    kRequestSent,  // a request went out (again after a redirect is followed)
  };
  // What the request makes of a piece of the body.
  enum class Take {
    kTaken,
    kPause,   // not taken: the transfer pauses and offers it again on resume()
    kRefuse,  // not taken: the transfer ends with done(a failure)
  };

  virtual ~WebTransferEvents() = default;
  virtual void phase(Phase phase) = 0;
  // The status code of the answer whose header lines are coming, given before
  // the blank line that ends its block.
  virtual void code(long code) = 0;
  // One header line as it came (its line end included): a status line, a
  // field, a folded line, or the blank line that ends a block. Every answer's
  // block comes, the interim and redirects' too. False: too much; the
  // transfer ends with done(a failure).
  virtual bool header(std::string_view line) = 0;
  virtual Take body(const char* data, size_t len) = 0;
  // The server was heard from (or closed): it is not silent.
  virtual void heard() = 0;
  // The transfer is over: 0 when it went through (the answer in whole), or
  // the WEBCODE_ of its failure. Never without one of these two.
  virtual void done(int code) = 0;
};

// One request's transfer, started by start(). Destroying it aborts it.
class WebTransfer {
 public:
  virtual ~WebTransfer() = default;
  // Goes out; false when it cannot (nothing is told then).
  virtual bool start() = 0;
  // A body paused by kPause is offered again (maybe at once, from inside).
  virtual void resume() = 0;
  // The length the answer says its body has; -1 when it says none.
  virtual int64_t contentLength() const = 0;
  // Something has arrived that the transport has not taken yet: whether the
  // server is silent cannot be told from the events alone.
  virtual bool arrived() const = 0;
};

class WebTransport {
 public:
  virtual ~WebTransport() = default;
  // A transfer of params telling events (which outlive it), not started;
  // nullptr, with the reason in *why, when the transport cannot make one.
  virtual std::unique_ptr<WebTransfer> open(const WebTransferParams& params,
                                            WebTransferEvents& events, std::string* why) = 0;
};

// The form's own transport, which a client without one given uses: libcurl's
// on the desktop (curl_transport.cpp), the browser's fetch in a page.
std::shared_ptr<WebTransport> defaultTransport(Loop& loop);

}  // namespace sim
