// The transport over libcurl: a transfer's options, libcurl's callbacks as
// the transfer's events, and the web codes of libcurl's results.
#include "web/curl_transport.h"

#include <sys/socket.h>

#include <algorithm>

#include "aee_web.h"

namespace sim {

namespace {

// Every item appended to list; one curl has no memory for is left out.
void appendAll(WebListPtr& list, const std::vector<std::string>& items) {
  for (const std::string& item : items) {
    curl_slist* longer = curl().slist_append(list.get(), item.c_str());
    if (longer != nullptr) {
      (void)list.release();  // curl_slist_append returned the same list, grown
      list.reset(longer);
    }
  }
}

}  // namespace

std::unique_ptr<WebTransfer> CurlTransport::open(const WebTransferParams& params,
                                                 WebTransferEvents& events, std::string* why) {
  // libcurl is loaded here, at the first request, not when the client is made.
  if (!engine_->ready(why)) return nullptr;
  auto t = std::make_unique<CurlTransfer>(engine_, events);
  if (!t->setUp(params)) {
    *why = "libcurl could not make a handle";
    return nullptr;
  }
  return t;
}

CurlTransfer::CurlTransfer(std::shared_ptr<WebEngine> engine, WebTransferEvents& events)
    : engine_(std::move(engine)), events_(events) {}

CurlTransfer::~CurlTransfer() {
  if (inMulti_) {
    engine_->detach(easy_.get());
    curl().multi_remove_handle(engine_->multi(), easy_.get());
  }
}

bool CurlTransfer::setUp(const WebTransferParams& params) {
  easy_.reset(curl().easy_init());
  if (!easy_) return false;
  CURL* e = easy_.get();
  curl().easy_setopt(e, CURLOPT_URL, params.url.c_str());
  curl().easy_setopt(e, CURLOPT_PRIVATE, this);
  if (!params.body.empty()) {
    curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(params.body.size()));
    curl().easy_setopt(e, CURLOPT_COPYPOSTFIELDS, params.body.c_str());
  } else {
    curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  // GET without a body, POST with one, as they are; any other by name.
  if (params.method != (params.body.empty() ? "GET" : "POST"))
    curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, params.method.c_str());
  curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl().easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // An empty proxy keeps the environment's proxy settings out of the run.
  curl().easy_setopt(e, CURLOPT_PROXY, "");
  curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A transfer cut during its host lookup leaves the lookup's thread to end
  // by itself; without this, removing the handle waits for the resolver to
  // give up (seconds, with one that never answers) and the loop stands still.
  curl().easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  // One connection per request, as on the handset: statuses are the same
  // for every fetch, and a dead kept-alive connection is never picked up.
  curl().easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
  curl().easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
  curl().easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl().easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &CurlTransfer::onOpenSocket);
  curl().easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
  curl().easy_setopt(e, CURLOPT_PREREQFUNCTION, &CurlTransfer::onPrereq);
  curl().easy_setopt(e, CURLOPT_PREREQDATA, this);
  appendAll(headers_, params.headerLines);
  if (headers_) curl().easy_setopt(e, CURLOPT_HTTPHEADER, headers_.get());
  appendAll(connectTo_, params.connectTo);
  if (connectTo_) curl().easy_setopt(e, CURLOPT_CONNECT_TO, connectTo_.get());
  if (params.connectTimeoutMs > 0)
    curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, params.connectTimeoutMs);
  if (params.rate > 0) {
    curl().easy_setopt(e, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(params.rate));
    // curl takes all a socket holds in one go before its cap applies (80 KB
    // and more on a local connection); the request holds the body to the
    // rate as well, in pieces of about a quarter second.
    curl().easy_setopt(e, CURLOPT_BUFFERSIZE, std::clamp(params.rate / 4, 1024L, 16384L));
  }
  return true;
}

bool CurlTransfer::start() {
  if (curl().multi_add_handle(engine_->multi(), easy_.get()) != CURLM_OK) return false;
  inMulti_ = true;
  engine_->attach(easy_.get(), this);
  return true;
}

// May hand the kept chunk to onBody at once; that only records and posts.
void CurlTransfer::resume() { curl().easy_pause(easy_.get(), CURLPAUSE_CONT); }

int64_t CurlTransfer::contentLength() const {
  curl_off_t len = -1;
  if (curl().easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) != CURLE_OK)
    return -1;
  return len;
}

bool CurlTransfer::arrived() const { return engine_->readable(easy_.get()); }

void CurlTransfer::finished(CURLcode rc) {
  int code = rc == CURLE_OK ? 0 : webCodeFor(rc);
  // curl refuses a header line beyond its own limit as out of memory; in an
  // answer that is the same over-large header as the request's own limit.
  if (rc == CURLE_OUT_OF_MEMORY && sent_ && !bodyBegun_) code = WEBCODE_MALFORMED;
  // A redirect curl would not follow to another scheme: refused by policy,
  // as a URL of that scheme given directly is; the answer itself was valid.
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && blockEnded_) code = WEBCODE_FAILED;
  events_.done(code);  // last: this may be gone after it
}

// ---- curl's callbacks: they run inside curl ----

size_t CurlTransfer::onHeader(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<CurlTransfer*>(self);
  const size_t len = size * n;
  const bool blank = std::all_of(data, data + len, [](char c) { return c == '\r' || c == '\n'; });
  if (blank) {
    long code = 0;
    curl().easy_getinfo(t->easy_.get(), CURLINFO_RESPONSE_CODE, &code);
    t->events_.code(code);
  }
  t->blockEnded_ = blank;
  return t->events_.header(std::string_view(data, len)) ? len : 0;  // 0: curl ends the transfer
}

size_t CurlTransfer::onBody(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<CurlTransfer*>(self);
  const size_t len = size * n;
  switch (t->events_.body(data, len)) {
    case WebTransferEvents::Take::kTaken:
      t->bodyBegun_ = true;
      return len;
    case WebTransferEvents::Take::kPause:
      return CURL_WRITEFUNC_PAUSE;  // curl keeps this chunk and offers it again once resumed
    case WebTransferEvents::Take::kRefuse:
      break;
  }
  return 0;  // anything but len ends the transfer
}

curl_socket_t CurlTransfer::onOpenSocket(void* self, curlsocktype, curl_sockaddr* addr) {
  static_cast<CurlTransfer*>(self)->events_.phase(WebTransferEvents::Phase::kConnecting);
  return socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

int CurlTransfer::onPrereq(void* self, char*, char*, int, int) {
  auto* t = static_cast<CurlTransfer*>(self);
  t->sent_ = true;
  t->blockEnded_ = false;
  t->events_.phase(WebTransferEvents::Phase::kRequestSent);
  return CURL_PREREQFUNC_OK;
}

int webCodeFor(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return WEBCODE_HOSTNOTFOUND;
    case CURLE_COULDNT_CONNECT:
      return WEBCODE_REFUSED;
    case CURLE_OPERATION_TIMEDOUT:
      return WEBCODE_TIMEOUT;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return WEBCODE_RESET;
    // The scheme is checked before curl sees the URL, and a redirect to
    // another scheme is told apart by the transfer, so an unsupported
    // protocol here is an answer without a status line (HTTP/0.9).
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return WEBCODE_MALFORMED;
    default:
      return WEBCODE_FAILED;
  }
}

std::shared_ptr<WebTransport> defaultTransport(Loop& loop) {
  return std::make_shared<CurlTransport>(loop);
}

}  // namespace sim
