// One request's transfer: the transport's events turned into statuses,
// headers and the response delivery (all posted to the loop), and the bounded
// body buffer.
#include "web/request.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/faults.h"
#include "core/guard.h"
#include "core/heap.h"
#include "core/names.h"
#include "core/trace.h"
#include "web/client.h"
#include "web/observer.h"
#include "web/response.h"

namespace sim {

namespace {

bool hasPrefixNoCase(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

bool isTokenChar(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

std::vector<std::string> webHeaderLines(const char* text) {
  std::vector<std::string> out;
  if (text == nullptr) return out;
  std::string all(text);
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t end = all.find("\r\n", pos);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty()) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::string name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(c); })) continue;
    std::string value = line.substr(colon + 1);
    // Any CR or LF left would end the line early: a second header, or the
    // end of the request's header block.
    bool clean = std::all_of(value.begin(), value.end(), [](char c) {
      auto u = static_cast<unsigned char>(c);
      return u == '\t' || (u >= 0x20 && u != 0x7F);
    });
    if (!clean) continue;
    size_t first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? "" : value.substr(first);
    // curl reads "Name:" as "drop this header"; "Name;" sends it empty.
    out.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  return out;
}

void webApplyOption(WebRequestOptions& opts, int32_t id, void* value) {
  switch (id) {
    case WEBOPT_HANDLERDATA:
      opts.handlerData = value;
      break;
    case WEBOPT_STATUSHANDLER:
      opts.statusHandler = reinterpret_cast<PFNWEBSTATUS>(value);
      break;
    case WEBOPT_HEADERHANDLER:
      opts.headerHandler = reinterpret_cast<PFNWEBHEADER>(value);
      break;
    case WEBOPT_HEADER:
      for (std::string& l : webHeaderLines(static_cast<const char*>(value)))
        opts.headerLines.push_back(std::move(l));
      break;
    case WEBOPT_CONNECTTIMEOUT: {
      auto ms = reinterpret_cast<intptr_t>(value);
      opts.connectTimeoutMs = ms > 0 ? static_cast<long>(ms) : 0;
      break;
    }
    default:
      break;
  }
}

WebRequest::WebRequest(Loop& loop, std::shared_ptr<WebTransport> transport, WebClient* client,
                       IWebResp** ppResp, AEECallback* cb, WebRequestOptions opts)
    : loop_(loop),
      transport_(std::move(transport)),
      client_(client),
      ppResp_(ppResp),
      cb_(cb),
      fetch_([] {
        static uint64_t fetches = 0;
        return ++fetches;
      }()),
      opts_(std::move(opts)),
      readers_(loop_) {}

WebRequest::~WebRequest() {
  cutOff();
  bodyDrop();
}

void WebRequest::cutOff(bool withdrawCallback) {
  if (WebObserver* o = webObserver()) o->fetchEnded(this, false);
  const bool due = responseDue();
  state_ = State::kAborted;
  stopTransfer();
  if (due && withdrawCallback) loop_.cancel(cb_);
}

void WebRequest::start(const std::string& url) {
  if (WebObserver* o = webObserver()) o->fetchStarted(this, url);
  std::weak_ptr<WebRequest> w = weak_from_this();
  loop_.wait(cb_, [w] {
    auto r = w.lock();
    if (!r || !r->responseDue()) return;
    r->abort(false);  // the loop is withdrawing the record itself
  });

  if (!hasPrefixNoCase(url, "http://") && !hasPrefixNoCase(url, "https://")) {
    fail(WEBCODE_FAILED);
    return;
  }
  // Made to fail (net fail-next): the code comes at once, without a body, and
  // nothing goes out.
  if (opts_.failWith != 0) {
    fail(opts_.failWith);
    return;
  }
  WebTransferParams params;
  params.url = url;
  params.headerLines = opts_.headerLines;
  params.connectTimeoutMs = opts_.connectTimeoutMs;
  params.connectTo = opts_.connectTo;
  params.rate = opts_.netRate;
  std::string why;
  transfer_ = transport_->open(params, *this, &why);
  if (!transfer_) {
    static bool said = false;
    if (!said) std::fprintf(stderr, "handset: web: %s; every request fails\n", why.c_str());
    said = true;
    fail(WEBCODE_FAILED);
    return;
  }

  postStatus(WEBS_GETHOSTBYNAME);
  if (opts_.latencyMs > 0) {
    latencyTimer_ = loop_.addTimer(opts_.latencyMs, whileAlive(&WebRequest::goOut));
    return;
  }
  goOut();
}

// The lookup begins: without a network it fails there, as a handset's does.
void WebRequest::goOut() {
  latencyTimer_ = 0;
  if (state_ == State::kAborted || !transfer_) return;
  if (opts_.offline) {
    transfer_.reset();
    fail(WEBCODE_HOSTNOTFOUND);
    return;
  }
  if (!transfer_->start()) {
    transfer_.reset();
    fail(WEBCODE_FAILED);
    return;
  }
  outside_ = true;
  // Until it ends, the server's pace is real time, also while no socket is
  // watched (paused to a rate, resolving).
  loop_.awaitOutside(+1);
}

void WebRequest::stopTransfer() {
  if (latencyTimer_ != 0) {
    loop_.cancelTimer(latencyTimer_);
    latencyTimer_ = 0;
  }
  if (receiveTimer_ != 0) {
    loop_.cancelTimer(receiveTimer_);
    receiveTimer_ = 0;
  }
  if (rateTimer_ != 0) {
    loop_.cancelTimer(rateTimer_);
    rateTimer_ = 0;
  }
  transfer_.reset();
  if (outside_) {
    outside_ = false;
    loop_.awaitOutside(-1);
  }
}

void WebRequest::abort() { abort(true); }

void WebRequest::abort(bool withdrawCallback) {
  if (state_ == State::kAborted) return;
  auto keep = shared_from_this();
  cutOff(withdrawCallback);
  readers_.cancelAll();
  bodyDrop();
  if (client_ != nullptr) {
    WebClient* c = client_;
    client_ = nullptr;
    c->forget(this);
  }
}

void WebRequest::clientGone() {
  client_ = nullptr;
  if (state_ != State::kDelivered) abort();
}

// ---- the transport's events: they come from inside it, so they only record and post ----

bool WebRequest::header(std::string_view line) {
  heard();
  if (!committed()) {
    headerBytes_ += line.size();
    headerCount_ += 1;
    if (line.size() > kWebHeaderLineLimit || headerBytes_ > kWebHeaderLimit ||
        headerCount_ > kWebHeaderCountLimit) {
      state_ = State::kOversized;
      return false;  // the transport ends the transfer
    }
  }
  headerLine(std::string(line));
  return true;
}

void WebRequest::phase(Phase phase) {
  followed();
  if (phase == Phase::kConnecting) {
    postStatus(WEBS_CONNECT);
    return;
  }
  state_ = State::kSent;
  postStatus(WEBS_SENDREQUEST);
  listen();
}

void WebRequest::followed() {
  // A new connection or request after a redirect's headers: the transport
  // follows it.
  if (state_ != State::kRedirected) return;
  state_ = State::kSent;  // the redirect's request goes out next
  ++redirects_;
  lines_.clear();
  postStatus(WEBS_GOTREDIR);
}

// ---- the receive time-out ----

// Connected, or a paused body taken up again: from now on the server's
// silence is measured. One timer per request, moved on only when it runs, so
// a byte heard costs no timer work.
void WebRequest::listen() {
  lastHeard_ = Loop::Clock::now();
  if (opts_.connectTimeoutMs <= 0 || receiveTimer_ != 0) return;
  receiveTimer_ = loop_.addTimer(static_cast<int>(opts_.connectTimeoutMs),
                                 whileAlive(&WebRequest::onReceiveTimer));
}

void WebRequest::onReceiveTimer() {
  receiveTimer_ = 0;
  // A paused body waits for the applet (or the rate), not for the server;
  // resuming listens again.
  if (!outside_ || flow_ == Flow::kHeld || rateTimer_ != 0) return;
  // The loop may have been busy past the time-out with the answer already in:
  // timers run before sockets are looked at, so what waits to be read counts.
  if (transfer_->arrived()) heard();
  const auto silent = Loop::Clock::now() - lastHeard_;
  const auto limit = std::chrono::milliseconds(opts_.connectTimeoutMs);
  if (silent < limit) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - silent);
    receiveTimer_ =
        loop_.addTimer(static_cast<int>(left.count()) + 1, whileAlive(&WebRequest::onReceiveTimer));
    return;
  }
  done(WEBCODE_TIMEOUT);
}

WebHeaderLine webParseHeaderLine(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty()) return {WebHeaderLine::kEnd, "", ""};
  if (line.front() == ' ' || line.front() == '\t') {
    size_t first = line.find_first_not_of(" \t");
    return {WebHeaderLine::kFold, "", first == std::string::npos ? "" : line.substr(first)};
  }
  if (line.rfind("HTTP/", 0) == 0) return {WebHeaderLine::kStatus, "", std::move(line)};
  size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return {WebHeaderLine::kOther, "", ""};
  std::string value = line.substr(colon + 1);
  size_t first = value.find_first_not_of(" \t");
  value = first == std::string::npos ? "" : value.substr(first);
  return {WebHeaderLine::kField, line.substr(0, colon), std::move(value)};
}

void WebRequest::headerLine(std::string raw) {
  // Trailers of a chunked body come once the answer is in; nothing comes
  // once the transfer has been stopped.
  if (committed() || state_ == State::kAborted) return;
  WebHeaderLine line = webParseHeaderLine(std::move(raw));
  if (line.kind == WebHeaderLine::kEnd) {
    const long code = code_;          // the transport's code() came before the blank line
    if (code >= 100 && code < 200) {  // an interim answer; the real one follows
      lines_.clear();
      return;
    }
    bool located = std::any_of(lines_.begin(), lines_.end(), [](const HeaderLine& h) {
      return !h.isStatus && strcasecmp(h.name.c_str(), "location") == 0 && !h.value.empty();
    });
    // Whether the transport follows is known only when it sends the next
    // request (or hands over a body, or finishes): until then the headers are
    // kept.
    if (code >= 300 && code < 400 && located) {
      state_ = State::kRedirected;
      return;
    }
    commit();
    return;
  }
  if (state_ == State::kAsking || state_ == State::kSent) {
    state_ = State::kAnswering;
    postStatus(WEBS_READRESPONSE);
  }
  if (line.kind == WebHeaderLine::kFold) {
    // A folded line goes on the value of the header before it, joined by one
    // space. libcurl refuses one right after the status line; should one come
    // with no header before it, it continues nothing and is dropped.
    if (lines_.empty() || lines_.back().isStatus) return;
    lines_.back().value += ' ';
    lines_.back().value += line.value;
  } else if (line.kind == WebHeaderLine::kStatus) {
    lines_.push_back({true, "", std::move(line.value)});
  } else if (line.kind == WebHeaderLine::kField) {
    lines_.push_back({false, std::move(line.name), std::move(line.value)});
  }
}

WebTransferEvents::Take WebRequest::body(const char* data, size_t len) {
  heard();
  // The transport kept this redirect: it is the answer.
  if (state_ == State::kRedirected) commit();
  if (!committed()) return Take::kTaken;
  if (overRate(len)) return Take::kPause;
  size_t held = body_.size() - bodyRead_;
  if (held > 0 && held + len > kWebBodyLimit) {
    // The transport keeps this piece and offers it again once resumed.
    flow_ = Flow::kHeld;
    return Take::kPause;
  }
  if (bodyRead_ > 0) {
    body_.erase(0, bodyRead_);
    bodyRead_ = 0;
  }
  if (!bodyRoom(body_.size() + len)) {
    // Past --heap-limit: the body breaks (its reader gets ISOURCE_ERROR) as
    // a block past the limit is refused.
    return Take::kRefuse;
  }
  body_.append(data, len);
  if (WebObserver* o = webObserver()) o->fetchBytes(this, len);
  rateBytes_ += len;
  readers_.wake();
  return Take::kTaken;
}

// True, with the transfer to be paused and a timer set to resume it, when len
// more bytes would take the body past the rate since its first byte. The
// first piece always passes, so a piece larger than a second's worth cannot
// hold the transfer for ever.
bool WebRequest::overRate(size_t len) {
  if (opts_.netRate <= 0 || rateTimer_ != 0) return rateTimer_ != 0;
  const auto now = Loop::Clock::now();
  if (rateBytes_ == 0) {
    rateStart_ = now;
    return false;
  }
  const double rate = static_cast<double>(opts_.netRate);
  const double due = static_cast<double>(rateBytes_ + len) / rate;  // seconds after the start
  const double elapsed = std::chrono::duration<double>(now - rateStart_).count();
  if (due <= elapsed) return false;
  const int ms = std::max(1, static_cast<int>((due - elapsed) * 1000.0 + 0.999));
  std::weak_ptr<WebRequest> w = weak_from_this();
  rateTimer_ = loop_.addTimer(ms, [w] {
    auto r = w.lock();
    if (!r) return;
    r->rateTimer_ = 0;
    // A full body buffer keeps the transfer paused until the reader drains it.
    if (r->flow_ == Flow::kHeld || !r->transfer_) return;
    r->transfer_->resume();
    if (r->transfer_) r->listen();
  });
  return true;
}

// Room for bytes in the body buffer, counted toward the heap's limit before
// the buffer grows; false, with nothing counted or grown, past the limit. The
// buffer doubles as it grows, so a body costs few reallocations; it is kept to
// about kWebBodyLimit and one piece from the transport, so its room is too.
bool WebRequest::bodyRoom(size_t bytes) {
  if (bytes <= bodyCharged_) return true;
  Heap& heap = Heap::instance();
  size_t want = std::max(bytes, 2 * bodyCharged_);
  if (!heap.chargeObject(want - bodyCharged_)) {
    want = bytes;
    if (!heap.chargeObject(want - bodyCharged_)) return false;
  }
  // A fresh string takes exactly want; reserve on this one may take more.
  std::string grown;
  grown.reserve(want);
  grown.append(body_);
  body_.swap(grown);
  bodyCharged_ = want;
  return true;
}

// The buffer and its room given back: the body is over for good.
void WebRequest::bodyDrop() {
  std::string().swap(body_);
  bodyRead_ = 0;
  Heap::instance().releaseObject(bodyCharged_);
  bodyCharged_ = 0;
}

void WebRequest::done(int code) {
  stopTransfer();  // the transfer telling this is gone now
  if (state_ == State::kAborted) return;
  if (state_ == State::kRedirected && code == 0) commit();
  if (!committed()) {
    if (state_ == State::kOversized) {
      code = WEBCODE_MALFORMED;
    } else if (code == 0) {
      // A connection closed inside the header block: the transport may end
      // that without an error, having no length to hold it to. Closed early,
      // as a close before the status line or a reset anywhere in it is.
      code = WEBCODE_RESET;
    }
    fail(code);
    return;
  }
  const bool failed = code != 0;
  flow_ = failed ? Flow::kBroken : Flow::kEnded;
  if (WebObserver* o = webObserver()) {
    if (failed) o->fetchBodyFailed(this, code);
    o->fetchEnded(this, true);
  }
  readers_.wake();
}

// ---- what the applet sees, each from its own loop task ----

void WebRequest::commit() {
  state_ = State::kAnswered;
  if (transfer_) contentLength_ = transfer_->contentLength();
  for (HeaderLine& h : lines_)
    if (!h.isStatus && strcasecmp(h.name.c_str(), "content-type") == 0) contentType_ = h.value;
  if (opts_.headerHandler != nullptr) toDeliver_ = std::move(lines_);
  lines_.clear();
  if (WebObserver* o = webObserver()) o->fetchCode(this, static_cast<int>(code_));
  deliverCode_ = static_cast<int>(code_);
  deliverBody_ = code_ >= 200 && code_ != 204 && code_ != 304;
  loop_.post(whileAlive(&WebRequest::deliverHeaders));
}

void WebRequest::fail(int code) {
  state_ = State::kAnswered;
  flow_ = Flow::kEnded;
  lines_.clear();
  if (WebObserver* o = webObserver()) {
    o->fetchCode(this, code);
    o->fetchEnded(this, true);
  }
  deliverCode_ = code;
  deliverBody_ = false;
  loop_.post(whileAlive(&WebRequest::deliver));
}

void WebRequest::postStatus(int status) {
  if (WebObserver* o = webObserver()) o->fetchStatus(this, status);
  if (opts_.statusHandler == nullptr) return;
  std::weak_ptr<WebRequest> w = weak_from_this();
  loop_.post([w, status] {
    auto r = w.lock();
    if (!r || !r->responseDue()) return;
    TraceCall t("IWeb", "StatusHandler");
    t.arg("fetch", static_cast<int64_t>(r->fetch_))
        .argNamed("status", status, webStatusName(status));
    PFNWEBSTATUS handler = r->opts_.statusHandler;
    void* data = r->opts_.handlerData;
    Guard::run({"the web status handler", reinterpret_cast<const void*>(handler)},
               [&] { handler(data, status, nullptr); });
  });
}

// A slice of the headers, then the next slice from a later task, after what
// was posted meanwhile; the response comes in the task after the last one.
void WebRequest::deliverHeaders() {
  if (!responseDue()) return;
  auto keep = shared_from_this();
  for (size_t n = 0; n < kWebHeaderSlice && headersGiven_ < toDeliver_.size(); ++n) {
    const HeaderLine& h = toDeliver_[headersGiven_++];
    std::string value = h.value;
    GetLine gl{value.data(), static_cast<int32_t>(value.size()), FALSE};
    TraceCall t("IWeb", "HeaderHandler");
    t.arg("fetch", static_cast<int64_t>(fetch_))
        .arg("name", h.isStatus ? nullptr : h.name.c_str())
        .argText("value", value.data(), value.size());
    PFNWEBHEADER handler = opts_.headerHandler;
    if (!Guard::run({"the web header handler", reinterpret_cast<const void*>(handler)}, [&] {
          handler(opts_.handlerData, h.isStatus ? nullptr : h.name.c_str(), &gl);
        }))
      return;
    if (!responseDue()) return;
  }
  if (headersGiven_ < toDeliver_.size()) {
    loop_.post(whileAlive(&WebRequest::deliverHeaders));
    return;
  }
  toDeliver_.clear();
  headersGiven_ = 0;
  loop_.post(whileAlive(&WebRequest::deliver));
}

// A task that runs step on this request if it is still alive by then.
std::function<void()> WebRequest::whileAlive(void (WebRequest::*step)()) {
  std::weak_ptr<WebRequest> w = weak_from_this();
  return [w, step] {
    if (auto r = w.lock()) ((*r).*step)();
  };
}

void WebRequest::deliver() {
  if (!responseDue()) return;
  auto keep = shared_from_this();
  state_ = State::kDelivered;
  auto* resp = new WebResp(keep, deliverCode_, deliverBody_);
  if (client_ != nullptr) {
    WebClient* c = client_;
    client_ = nullptr;
    c->forget(this);
  }
  // The record stops waiting and runs in the same task that writes *ppResp,
  // so a cancel can never fall between the two.
  loop_.cancel(cb_);
  *ppResp_ = resp->get();
  TraceCall t("IWeb", "ResponseCallback");
  t.arg("fetch", static_cast<int64_t>(fetch_))
      .argNamed("code", deliverCode_, webCodeName(deliverCode_))
      .arg("body", deliverBody_);
  AEECallback* cb = cb_;
  if (cb->pfnNotify != nullptr)
    Guard::run({"the web response callback", reinterpret_cast<const void*>(cb->pfnNotify)},
               [cb] { cb->pfnNotify(cb->pNotifyData); });
}

// ---- the body ----

int32_t WebRequest::read(char* buf, int32_t len) {
  if (buf == nullptr || len <= 0) return ISOURCE_ERROR;
  len = static_cast<int32_t>(roomForWrite(buf, static_cast<size_t>(len), "objects: ISource Read"));
  size_t held = body_.size() - bodyRead_;
  if (held > 0) {
    size_t n = std::min(held, static_cast<size_t>(len));
    std::memcpy(buf, body_.data() + bodyRead_, n);
    bodyRead_ += n;
    if (bodyRead_ == body_.size()) {
      body_.clear();
      bodyRead_ = 0;
    }
    resumeIfDrained();
    return static_cast<int32_t>(n);
  }
  if (state_ == State::kAborted) return ISOURCE_ERROR;
  if (bodyOver()) return flow_ == Flow::kBroken ? ISOURCE_ERROR : ISOURCE_END;
  return ISOURCE_WAIT;
}

void WebRequest::resumeIfDrained() {
  if (flow_ != Flow::kHeld || !transfer_) return;
  if (body_.size() - bodyRead_ > kWebBodyLimit / 2) return;
  flow_ = Flow::kFlowing;
  if (rateTimer_ != 0) return;  // the rate's timer resumes it
  // May hand the kept piece to body() at once; that only appends and posts.
  transfer_->resume();
  if (transfer_) listen();
}

void WebRequest::readable(AEECallback* cb) { readers_.add(cb, !readWouldWait()); }

}  // namespace sim
