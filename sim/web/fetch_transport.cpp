// The transport over the browser's (or node's) fetch: fetch_transport.js
// runs each fetch and queues what it brings; the loop's source takes it from
// there and tells it to the transfers' requests. Only the web form builds
// this; the desktop has curl_transport.cpp.
#include "web/fetch_transport.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "aee_web.h"
#include "web/fetch_route.h"

extern "C" {
int handset_fetch_start(const char* method, const char* url, const char* headers, const char* body,
                        int bodyLen, int piece);
int handset_fetch_next(int id, int32_t* out);
int handset_fetch_pending(int id);
double handset_fetch_length(int id);
void handset_fetch_wake();
void handset_fetch_abort(int id);
char* handset_fetch_origin();
}

namespace sim {

namespace {

// fetch_transport.js's events and its reasons for a failure.
enum Event { kNone = 0, kSent = 1, kLine = 2, kCode = 3, kBody = 4, kEnd = 5, kFail = 6 };

int webCodeForReason(int reason) {
  switch (reason) {
    case 1:
      return WEBCODE_REFUSED;
    case 2:
      return WEBCODE_HOSTNOTFOUND;
    case 3:
      return WEBCODE_TIMEOUT;
    case 4:
      return WEBCODE_RESET;
    case 5:
      return WEBCODE_MALFORMED;
    default:
      return WEBCODE_FAILED;
  }
}

struct FreeBytes {
  void operator()(char* p) const { std::free(p); }
};

// The largest body piece handed over at once: with a rate, about a quarter
// second's worth, so the request's pacing (it pauses the body itself) is smooth.
int pieceFor(long rate) {
  if (rate <= 0) return 64 * 1024;
  return static_cast<int>(std::clamp(rate / 4, 1024L, 16384L));
}

}  // namespace

FetchTransport::FetchTransport(Loop& loop) : loop_(loop) {}

FetchTransport::~FetchTransport() {
  if (source_ != 0) loop_.removeSource(source_);
}

std::unique_ptr<WebTransfer> FetchTransport::open(const WebTransferParams& params,
                                                  WebTransferEvents& events, std::string* why) {
  std::string origin;
  if (char* o = handset_fetch_origin()) {
    origin = o;
    std::free(o);
  }
  std::string url;
  if (!fetchRouteUrl(params.url, params.connectTo, origin, &url, why)) return nullptr;
  return std::make_unique<FetchTransfer>(shared_from_this(), params, std::move(url), events);
}

void FetchTransport::attach(int id, FetchTransfer* t) {
  live_[id] = t;
  if (source_ == 0) source_ = loop_.addSource([this] { return drain(); });
}

void FetchTransport::detach(int id) {
  live_.erase(id);
  if (live_.empty() && source_ != 0) {
    loop_.removeSource(source_);
    source_ = 0;
  }
}

bool FetchTransport::drain() {
  // A transfer may end (and go) while it is told, and take others with it.
  std::vector<int> ids;
  ids.reserve(live_.size());
  for (const auto& [id, t] : live_) ids.push_back(id);
  bool told = false;
  for (int id : ids) {
    auto it = live_.find(id);
    if (it != live_.end()) told |= it->second->drain();
  }
  return told;
}

FetchTransfer::FetchTransfer(std::shared_ptr<FetchTransport> transport,
                             const WebTransferParams& params, std::string url,
                             WebTransferEvents& events)
    : transport_(std::move(transport)), params_(params), url_(std::move(url)), events_(events) {}

FetchTransfer::~FetchTransfer() {
  if (id_ == 0) return;
  handset_fetch_abort(id_);
  transport_->detach(id_);
  transport_->loop().awaitOutside(-1);
}

bool FetchTransfer::start() {
  // As the desktop's transfers: http and https only. Refused before anything
  // goes out, as the request refuses a URL of another scheme (WEBCODE_FAILED,
  // no status before it).
  if (!fetchUrlAllowed(url_)) return false;
  std::string headers;
  for (const std::string& line : params_.headerLines) headers += line + "\r\n";
  id_ = handset_fetch_start(params_.method.c_str(), url_.c_str(), headers.c_str(),
                            params_.body.data(), static_cast<int>(params_.body.size()),
                            pieceFor(params_.rate));
  if (id_ <= 0) {
    id_ = 0;
    return false;
  }
  transport_->attach(id_, this);
  // Under way until it ends: the server's pace is real time.
  transport_->loop().awaitOutside(+1);
  return true;
}

// The kept piece is offered from the loop's next pass, not from inside this.
void FetchTransfer::resume() {
  if (!paused_) return;
  paused_ = false;
  handset_fetch_wake();
}

int64_t FetchTransfer::contentLength() const { return contentLength_; }

bool FetchTransfer::arrived() const { return id_ != 0 && (!kept_.empty() || queued()); }

bool FetchTransfer::queued() const { return id_ != 0 && handset_fetch_pending(id_) != 0; }

void FetchTransfer::finish(int code) {
  handset_fetch_abort(id_);
  transport_->detach(id_);
  transport_->loop().awaitOutside(-1);
  id_ = 0;
  events_.done(code);  // last: this may be gone after it
}

bool FetchTransfer::offerKept() {
  switch (events_.body(kept_.data(), kept_.size())) {
    case WebTransferEvents::Take::kTaken:
      kept_.clear();
      return true;
    case WebTransferEvents::Take::kPause:
      paused_ = true;
      return false;
    case WebTransferEvents::Take::kRefuse:
      break;
  }
  finish(WEBCODE_FAILED);
  return false;
}

bool FetchTransfer::drain() {
  if (paused_ || id_ == 0) return false;
  bool told = false;
  if (!kept_.empty()) {
    told = true;
    if (!offerKept()) return true;
  }
  for (;;) {
    int32_t out[3] = {0, 0, 0};
    const int kind = handset_fetch_next(id_, out);
    if (kind == kNone) return told;
    told = true;
    std::unique_ptr<char, FreeBytes> bytes(reinterpret_cast<char*>(static_cast<intptr_t>(out[1])));
    const size_t len = static_cast<size_t>(std::max(out[2], 0));
    switch (kind) {
      case kSent:
        events_.phase(WebTransferEvents::Phase::kRequestSent);
        break;
      case kLine:
        if (!events_.header(std::string_view(bytes.get(), len))) {
          finish(WEBCODE_FAILED);
          return true;
        }
        break;
      case kCode:
        events_.heard();
        contentLength_ = static_cast<int64_t>(handset_fetch_length(id_));
        events_.code(out[0]);
        if (!events_.header("\r\n")) {
          finish(WEBCODE_FAILED);
          return true;
        }
        break;
      case kBody:
        switch (events_.body(bytes.get(), len)) {
          case WebTransferEvents::Take::kTaken:
            break;
          case WebTransferEvents::Take::kPause:
            kept_.assign(bytes.get(), len);
            paused_ = true;
            return true;
          case WebTransferEvents::Take::kRefuse:
            finish(WEBCODE_FAILED);
            return true;
        }
        break;
      case kEnd:
        finish(0);
        return true;
      default:  // kFail
        finish(webCodeForReason(out[0]));
        return true;
    }
  }
}

std::shared_ptr<WebTransport> defaultTransport(Loop& loop) {
  return std::make_shared<FetchTransport>(loop);
}

}  // namespace sim
