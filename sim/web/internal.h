// Pieces of the web stack shared by its files: the curl multi engine on the
// loop, one request's transfer, and the set of callback records waiting on it.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aee_web.h"
#include "core/loop.h"
#include "core/object.h"
#include "core/trace.h"

namespace sim {

class WebClient;
class WebRequest;
class WebResp;

// CURL and CURLM are the same type to the compiler, hence one deleter each.
struct WebEasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct WebMultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct WebListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using WebEasyPtr = std::unique_ptr<CURL, WebEasyDeleter>;
using WebMultiPtr = std::unique_ptr<CURLM, WebMultiDeleter>;
using WebListPtr = std::unique_ptr<curl_slist, WebListDeleter>;

// Callback records an applet handed to one of our objects. Each waits in the
// loop (so its pfnCancel withdraws it) until wake() makes it run from a posted
// task; the record is cancelled just before its notify function is called, so
// nothing else can run between the two. Destroying the set cancels every
// record still waiting.
class WebWaiters {
 public:
  explicit WebWaiters(Loop& loop);
  ~WebWaiters();
  WebWaiters(const WebWaiters&) = delete;
  WebWaiters& operator=(const WebWaiters&) = delete;

  // Hands cb over; with now it alone runs from the loop at once, else it runs
  // at the next wake().
  void add(AEECallback* cb, bool now);
  // Every record waiting runs from the loop.
  void wake();
  void cancelAll();
  bool empty() const { return waiting_.empty(); }

 private:
  struct Entry {
    AEECallback* cb;
    uint64_t gen;
    bool posted;
  };
  void post(Entry& e);
  void runFromLoop(uint64_t gen);
  void forget(uint64_t gen);

  Loop& loop_;
  std::vector<Entry> waiting_;
  uint64_t nextGen_ = 1;
  // Tasks and cancel hooks name the set by this number, looked up among the
  // live sets when they run, so they outlive it safely; two numbers fit
  // std::function's own storage, so handing a record over allocates nothing.
  static WebWaiters* find(uint64_t id);
  const uint64_t id_;
};

// One curl multi handle driven from the loop: its sockets become loop watches
// and its timer a loop timer. Shared by a client and every transfer it
// started, so a delivered response keeps streaming after its client is gone.
class WebEngine : public std::enable_shared_from_this<WebEngine> {
 public:
  explicit WebEngine(Loop& loop);
  ~WebEngine();
  WebEngine(const WebEngine&) = delete;
  WebEngine& operator=(const WebEngine&) = delete;

  Loop& loop() { return loop_; }
  CURLM* multi() { return multi_.get(); }
  // The request of a transfer in the multi handle, told when its socket has
  // something to read; from attach until detach.
  void attach(CURL* easy, WebRequest* request) { requests_[easy] = request; }
  void detach(CURL* easy) { requests_.erase(easy); }
  // Something waits to be read on a socket of that transfer that curl watches.
  bool readable(CURL* easy) const;

 private:
  struct Watch {
    uint64_t id;
    CURL* easy;
  };
  static int onSocket(CURL* easy, curl_socket_t fd, int what, void* self, void* socketp);
  static int onTimer(CURLM* multi, long ms, void* self);
  void heard(curl_socket_t fd);
  void act(curl_socket_t fd, int flags);
  void collectDone();

  Loop& loop_;
  WebMultiPtr multi_;
  std::map<curl_socket_t, Watch> watches_;
  std::map<CURL*, WebRequest*> requests_;
  uint64_t timer_ = 0;
};

// What one request asks for: handlers, extra header lines, time-out.
struct WebRequestOptions {
  void* handlerData = nullptr;
  PFNWEBSTATUS statusHandler = nullptr;
  PFNWEBHEADER headerHandler = nullptr;
  std::vector<std::string> headerLines;  // already checked "Name: value" lines
  // Also the receive time-out: the longest silence of the server once
  // connected, while the body is not held back by a full buffer.
  long connectTimeoutMs = 0;  // 0: curl's default, and no receive time-out
  std::vector<std::string> connectTo;
  long netRate = 0;
};

// Applies one option pair; unknown identifiers are ignored. Header text is
// copied and cut into lines here.
void webApplyOption(WebRequestOptions& opts, int32_t id, void* value);
// The header lines of text that are well formed ("Name: value", the name a
// token, no CR or LF inside); the others are dropped.
std::vector<std::string> webHeaderLines(const char* text);

// One header line as curl hands it over (its line end included), as the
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
// source own it. abort() stops the transfer for good.
class WebRequest : public std::enable_shared_from_this<WebRequest> {
 public:
  WebRequest(std::shared_ptr<WebEngine> engine, WebClient* client, IWebResp** ppResp,
             AEECallback* cb, WebRequestOptions opts);
  ~WebRequest();
  WebRequest(const WebRequest&) = delete;
  WebRequest& operator=(const WebRequest&) = delete;

  // Starts the transfer; a URL curl cannot take becomes a failed response.
  void start(const std::string& url);
  // No handler or callback of the applet runs for this request afterwards.
  void abort();
  // The client is going away: abort unless already delivered.
  void clientGone();
  bool delivered() const { return delivered_; }
  // The request's number in this process, from 1: the trace's "fetch".
  uint64_t fetch() const { return fetch_; }

  // Body, for the source.
  int32_t read(char* buf, int32_t len);
  bool readWouldWait() const { return body_.empty() && !finished_ && !aborted_; }
  void readable(AEECallback* cb);
  void cancelReaders() { readers_.cancelAll(); }

  // From the engine when curl has finished the transfer.
  void onDone(CURLcode rc);
  // From the engine: the server sent something (or closed).
  void heard() { lastHeard_ = Loop::Clock::now(); }

 private:
  struct HeaderLine {
    bool isStatus;
    std::string name;
    std::string value;
  };

  static size_t onHeader(char* data, size_t size, size_t n, void* self);
  static size_t onBody(char* data, size_t size, size_t n, void* self);
  static curl_socket_t onOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* addr);
  static int onPrereq(void* self, char* connIp, char* localIp, int connPort, int localPort);

  void headerLine(std::string line);
  void prereq();
  void followed();
  void commit();
  void fail(int code);
  void postStatus(int status);
  std::function<void()> whileAlive(void (WebRequest::*step)());
  void deliverHeaders();
  void deliver();
  void stopTransfer();
  // Ends the request where it stands: the observer told, the transfer
  // stopped, the applet's callback withdrawn if it was still due.
  void cutOff();
  void resumeIfDrained();
  void listen();
  void onReceiveTimer();
  bool overRate(size_t len);

  std::shared_ptr<WebEngine> engine_;
  Loop& loop_;
  WebClient* client_;
  IWebResp** ppResp_;
  AEECallback* cb_;
  uint64_t fetch_;
  WebRequestOptions opts_;
  WebEasyPtr easy_;
  WebListPtr headers_;
  WebListPtr connectTo_;
  bool inMulti_ = false;

  bool pending_ = true;  // the applet waits for the response
  bool delivered_ = false;
  bool aborted_ = false;
  bool committed_ = false;   // the final response's headers are in
  bool tentative_ = false;   // a redirect's headers are in; curl may follow it
  bool hopStarted_ = false;  // status 5 given for the current hop
  bool sent_ = false;        // a request went out: what fails now fails in its answer
  int redirects_ = 0;
  std::vector<HeaderLine> lines_;  // headers of the response being received
  size_t headerBytes_ = 0;         // before the final response's headers are in
  size_t headerCount_ = 0;         // lines of them
  bool oversized_ = false;         // beyond a header limit: cut off
  std::string contentType_;
  long code_ = 0;
  curl_off_t contentLength_ = -1;

  // The final answer's headers, handed to the header handler a slice per loop
  // task, and then the response.
  std::vector<HeaderLine> toDeliver_;
  size_t headersGiven_ = 0;
  int deliverCode_ = 0;
  bool deliverBody_ = false;

  uint64_t receiveTimer_ = 0;  // runs while an answer is awaited and the body is not paused
  Loop::Clock::time_point lastHeard_{};

  std::string body_;  // arrived, not yet read
  size_t bodyRead_ = 0;
  bool paused_ = false;  // the body buffer is full
  // --net-rate, held from the first body byte: bytes taken so far, since when,
  // and the timer that resumes a transfer paused for getting ahead.
  uint64_t rateBytes_ = 0;
  Loop::Clock::time_point rateStart_{};
  uint64_t rateTimer_ = 0;
  bool finished_ = false;
  bool failed_ = false;
  WebWaiters readers_;

  friend class WebResp;
};

// IWeb: the options from AddOpt, and the requests not yet delivered.
class WebClient : public Object {
 public:
  using Rec = Record<IWeb, WebClient>;
  WebClient(Loop& loop, std::vector<std::string> connectTo, long netRate);
  ~WebClient() override;

  IWeb* get() { return rec_.get(); }
  bool usable() const { return engine_->multi() != nullptr; }
  int addOpt(WebOpt* opts);
  void getResponse(IWebResp** ppResp, AEECallback* cb, const char* url,
                   const std::vector<std::pair<int32_t, void*>>& pairs);
  // A request's response was delivered: it no longer needs the client.
  void forget(WebRequest* request);
  // Its module is unloading: every request not yet delivered is aborted.
  void withdraw() override;

 private:
  static void getResponseThunk(IWeb* p, IWebResp** ppResp, AEECallback* cb, const char* url, ...);
  static const IWebVtbl kVtbl;

  Loop& loop_;
  std::shared_ptr<WebEngine> engine_;
  WebRequestOptions base_;
  std::vector<std::shared_ptr<WebRequest>> pending_;
  Rec rec_;
};

// ISource over a delivered response's body.
class WebSource : public Object {
 public:
  using Rec = Record<ISource, WebSource>;
  explicit WebSource(std::shared_ptr<WebRequest> request);
  ~WebSource() override;

  ISource* get() { return rec_.get(); }
  int32_t read(char* buf, int32_t len);
  void readable(AEECallback* cb);
  void withdraw() override { request_->abort(); }

 private:
  static const ISourceVtbl kVtbl;
  std::shared_ptr<WebRequest> request_;
  Rec rec_;
};

// IWebResp: the response's information and its body source (one reference).
class WebResp : public Object {
 public:
  using Rec = Record<IWebResp, WebResp>;
  WebResp(std::shared_ptr<WebRequest> request, int code, bool hasBody);
  ~WebResp() override;

  IWebResp* get() { return rec_.get(); }
  WebRespInfo* getInfo();
  void withdraw() override { request_->abort(); }

 private:
  static const IWebRespVtbl kVtbl;
  std::shared_ptr<WebRequest> request_;
  WebSource* source_ = nullptr;
  std::string contentType_;
  WebRespInfo info_{};
  Rec rec_;
};

// A new ISourceUtil (one reference).
ISourceUtil* webNewSourceUtil(Loop& loop);

// Maps a curl result for a request that got no response to a WEBCODE_ value.
int webCodeFor(CURLcode rc);

// Most bytes of body held before the transfer is paused.
constexpr size_t kWebBodyLimit = 64 * 1024;
// Most bytes of header lines taken for one request, every hop's together, and
// most lines; an answer with more, or with one line longer than
// kWebHeaderLineLimit (curl's own limit too), is malformed and its headers
// are not kept.
constexpr size_t kWebHeaderLimit = 256 * 1024;
constexpr size_t kWebHeaderCountLimit = 1000;
constexpr size_t kWebHeaderLineLimit = 100 * 1024;
// Header notifications given to the applet in one loop task: keys, timers and
// a stop wait behind one slice at most, never behind the whole block.
constexpr size_t kWebHeaderSlice = 16;

}  // namespace sim
