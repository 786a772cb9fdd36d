// One request from GetResponse to the end of its body: its options, how its
// header lines are read, and the limits it holds the answer to.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aee_web.h"
#include "core/loop.h"
#include "web/transport.h"
#include "web/waiters.h"

namespace sim {

class WebClient;
class WebResp;

// What one request asks for: handlers, extra header lines, time-out.
struct WebRequestOptions {
  void* handlerData = nullptr;
  PFNWEBSTATUS statusHandler = nullptr;
  PFNWEBHEADER headerHandler = nullptr;
  std::vector<std::string> headerLines;  // already checked "Name: value" lines
  // Also the receive time-out: the longest silence of the server once
  // connected, while the body is not held back by a full buffer.
  long connectTimeoutMs = 0;  // 0: the transport's default, and no receive time-out
  std::vector<std::string> connectTo;
  // The network's conditions when the request was made (NetConditions).
  long netRate = 0;
  int latencyMs = 0;     // waited before the lookup begins
  bool offline = false;  // fails at the lookup, as without a network
  int failWith = 0;      // fails with this code without going out; 0: goes out
};

// Applies one option pair; unknown identifiers are ignored. Header text is
// copied and cut into lines here.
void webApplyOption(WebRequestOptions& opts, int32_t id, void* value);
// The header lines of text that are well formed ("Name: value", the name a
// token, no CR or LF inside); the others are dropped.
std::vector<std::string> webHeaderLines(const char* text);

// One header line as the transport hands it over (its line end included), as the
// client reads it: the blank line that ends a header block, a folded line
// that continues the header before it (value: its text without the leading
// blanks), a status line (value: the whole line), a field "Name:value"
// (value without its leading blanks), or anything else, which is dropped.
struct WebHeaderLine {
  enum Kind { kEnd, kFold, kStatus, kField, kOther } kind;
  std::string name;
  std::string value;
};
WebHeaderLine webParseHeaderLine(std::string line);

// One request from GetResponse to the end of its body. Pending until the
// response is delivered to the applet; afterwards its response and body
// source own it. abort() stops the transfer for good. What comes back from
// the network comes as the transport's events.
class WebRequest : public std::enable_shared_from_this<WebRequest>, private WebTransferEvents {
 public:
  WebRequest(Loop& loop, std::shared_ptr<WebTransport> transport, WebClient* client,
             IWebResp** ppResp, AEECallback* cb, WebRequestOptions opts);
  ~WebRequest();
  WebRequest(const WebRequest&) = delete;
  WebRequest& operator=(const WebRequest&) = delete;

  // Starts the transfer; a URL the transport cannot take becomes a failed
  // response.
  void start(const std::string& url);
  // No handler or callback of the applet runs for this request afterwards.
  void abort();
  // The client is going away: abort unless already delivered.
  void clientGone();
  // The request's number in this process, from 1: the trace's "fetch".
  uint64_t fetch() const { return fetch_; }

  // Body, for the source.
  int32_t read(char* buf, int32_t len);
  bool readWouldWait() const { return body_.empty() && !bodyOver() && state_ != State::kAborted; }
  void readable(AEECallback* cb);
  void cancelReaders() { readers_.cancelAll(); }

 private:
  struct HeaderLine {
    bool isStatus;
    std::string name;
    std::string value;
  };

  // Where the request stands. A hop goes kAsking (lookup, connection) ->
  // kSent (a request went out: what fails now fails in its answer) ->
  // kAnswering (its answer's header lines come; status 5 given). A redirect's
  // answer waits in kRedirected until the transport follows it (kSent again:
  // a new request goes out) or keeps it as the answer. kOversized: a header
  // limit was passed and the transport is ending the transfer. The final headers, or a
  // failure with its code, make it kAnswered: the response is due; handing it
  // over makes it kDelivered. kAborted, from any state, is the end: no handler
  // or callback of the applet runs for the request again.
  enum class State {
    kAsking,
    kSent,
    kAnswering,
    kRedirected,
    kOversized,
    kAnswered,
    kDelivered,
    kAborted
  };
  // The body's flow, apart from the state because it runs on while the
  // response is still being handed over: kFlowing, kHeld while the buffer is
  // full (the transfer paused) and kFlowing again once it is read down; kEnded,
  // or kBroken (an error after the code came), once the transfer is over.
  enum class Flow { kFlowing, kHeld, kEnded, kBroken };

  bool committed() const { return state_ == State::kAnswered || state_ == State::kDelivered; }
  // The applet still waits for the response.
  bool responseDue() const { return state_ != State::kDelivered && state_ != State::kAborted; }
  bool bodyOver() const { return flow_ == Flow::kEnded || flow_ == Flow::kBroken; }

  // The transport's events; they come from inside it, so they only record
  // and post.
  void phase(Phase phase) override;
  void code(long code) override {
    if (!committed() && state_ != State::kAborted) code_ = code;
  }
  bool header(std::string_view line) override;
  Take body(const char* data, size_t len) override;
  void heard() override { lastHeard_ = Loop::Clock::now(); }
  void done(int code) override;

  void headerLine(std::string line);
  void followed();
  void commit();
  void fail(int code);
  void postStatus(int status);
  std::function<void()> whileAlive(void (WebRequest::*step)());
  void deliverHeaders();
  void deliver();
  void goOut();
  void stopTransfer();
  // Ends the request where it stands: the observer told, the transfer
  // stopped, the applet's callback withdrawn if it was still due (unless the
  // loop is withdrawing it already).
  void cutOff(bool withdrawCallback = true);
  void abort(bool withdrawCallback);
  void resumeIfDrained();
  void listen();
  void onReceiveTimer();
  bool overRate(size_t len);

  Loop& loop_;
  std::shared_ptr<WebTransport> transport_;
  WebClient* client_;
  IWebResp** ppResp_;
  AEECallback* cb_;
  uint64_t fetch_;
  WebRequestOptions opts_;
  std::unique_ptr<WebTransfer> transfer_;
  bool outside_ = false;  // the transfer started and has not ended

  State state_ = State::kAsking;
  Flow flow_ = Flow::kFlowing;
  int redirects_ = 0;
  std::vector<HeaderLine> lines_;  // headers of the response being received
  size_t headerBytes_ = 0;         // before the final response's headers are in
  size_t headerCount_ = 0;         // lines of them
  std::string contentType_;
  long code_ = 0;
  int64_t contentLength_ = -1;

  // The final answer's headers, handed to the header handler a slice per loop
  // task, and then the response.
  std::vector<HeaderLine> toDeliver_;
  size_t headersGiven_ = 0;
  int deliverCode_ = 0;
  bool deliverBody_ = false;

  uint64_t latencyTimer_ = 0;  // runs while the request waits out the added latency
  uint64_t receiveTimer_ = 0;  // runs while an answer is awaited and the body is not paused
  Loop::Clock::time_point lastHeard_{};

  std::string body_;  // arrived, not yet read
  size_t bodyRead_ = 0;
  // The body buffer's room, counted toward --heap-limit with the module's
  // blocks: it is the module's memory in all but address.
  size_t bodyCharged_ = 0;
  bool bodyRoom(size_t bytes);
  void bodyDrop();
  // --net-rate, held from the first body byte: bytes taken so far, since when,
  // and the timer that resumes a transfer paused for getting ahead.
  uint64_t rateBytes_ = 0;
  Loop::Clock::time_point rateStart_{};
  uint64_t rateTimer_ = 0;
  WebWaiters readers_;

  friend class WebResp;
};

// Most bytes of body held before the transfer is paused.
constexpr size_t kWebBodyLimit = 64 * 1024;
// Most bytes of header lines taken for one request, every hop's together, and
// most lines; an answer with more, or with one line longer than
// kWebHeaderLineLimit (libcurl's own limit too), is malformed and its headers
// are not kept.
constexpr size_t kWebHeaderLimit = 256 * 1024;
constexpr size_t kWebHeaderCountLimit = 1000;
constexpr size_t kWebHeaderLineLimit = 100 * 1024;
// Header notifications given to the applet in one loop task: keys, timers and
// a stop wait behind one slice at most, never behind the whole block.
constexpr size_t kWebHeaderSlice = 16;

}  // namespace sim
