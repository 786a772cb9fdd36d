// The curl multi handle on the loop (sockets as watches, curl's timer as a loop
// timer) and the waiting callback records of the web objects.
#include <poll.h>

#include <algorithm>
#include <unordered_map>

#include "core/guard.h"
#include "web/internal.h"

namespace sim {

// ---- WebWaiters ----

namespace {

struct LiveSets {
  std::unordered_map<uint64_t, WebWaiters*> byId;
  uint64_t lastId = 0;
};

LiveSets& liveSets() {
  static LiveSets* sets = new LiveSets;  // never destroyed: sets may die during exit
  return *sets;
}

}  // namespace

WebWaiters::WebWaiters(Loop& loop) : loop_(loop), id_(++liveSets().lastId) {
  liveSets().byId.emplace(id_, this);
}

WebWaiters::~WebWaiters() {
  cancelAll();
  liveSets().byId.erase(id_);
}

WebWaiters* WebWaiters::find(uint64_t id) {
  const auto& byId = liveSets().byId;
  auto it = byId.find(id);
  return it != byId.end() ? it->second : nullptr;
}

void WebWaiters::add(AEECallback* cb, bool now) {
  if (cb == nullptr) return;
  uint64_t gen = nextGen_++;
  // Waiting in the loop gives the record its pfnCancel; a record that waited
  // here already is withdrawn first, and its hook forgets the old entry.
  loop_.wait(cb, [id = id_, gen] {
    if (WebWaiters* s = find(id)) s->forget(gen);
  });
  waiting_.push_back({cb, gen, false});
  // Only this record: another one waiting here waits for something new.
  if (now) post(waiting_.back());
}

void WebWaiters::wake() {
  for (Entry& e : waiting_) post(e);
}

void WebWaiters::post(Entry& e) {
  if (e.posted) return;
  e.posted = true;
  loop_.post([id = id_, gen = e.gen] {
    if (WebWaiters* s = find(id)) s->runFromLoop(gen);
  });
}

void WebWaiters::forget(uint64_t gen) {
  std::erase_if(waiting_, [gen](const Entry& e) { return e.gen == gen; });
}

void WebWaiters::runFromLoop(uint64_t gen) {
  auto it = std::find_if(waiting_.begin(), waiting_.end(),
                         [gen](const Entry& e) { return e.gen == gen; });
  if (it == waiting_.end()) return;
  AEECallback* cb = it->cb;
  waiting_.erase(it);
  // Withdrawing clears pfnCancel; the notify function may hand the record
  // over again or release the object that owns this set.
  loop_.cancel(cb);
  if (cb->pfnNotify != nullptr)
    Guard::run({"a readable callback", reinterpret_cast<const void*>(cb->pfnNotify)},
               [cb] { cb->pfnNotify(cb->pNotifyData); });
}

void WebWaiters::cancelAll() {
  std::vector<Entry> list;
  list.swap(waiting_);
  for (const Entry& e : list) loop_.cancel(e.cb);
}

// ---- WebEngine ----

WebEngine::WebEngine(Loop& loop) : loop_(loop), multi_(curl_multi_init()) {
  if (!multi_) return;
  curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, &WebEngine::onSocket);
  curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, &WebEngine::onTimer);
  curl_multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, this);
}

WebEngine::~WebEngine() {
  // Cleanup may still report sockets and timers; the maps must be alive for it.
  multi_.reset();
  for (auto& [fd, watch] : watches_) loop_.unwatch(watch.id);
  watches_.clear();
  if (timer_ != 0) loop_.cancelTimer(timer_);
}

int WebEngine::onSocket(CURL* easy, curl_socket_t fd, int what, void* self, void*) {
  auto* e = static_cast<WebEngine*>(self);
  auto it = e->watches_.find(fd);
  if (what == CURL_POLL_REMOVE) {
    if (it != e->watches_.end()) {
      e->loop_.unwatch(it->second.id);
      e->watches_.erase(it);
    }
    return 0;
  }
  int events =
      ((what & CURL_POLL_IN) ? Loop::kRead : 0) | ((what & CURL_POLL_OUT) ? Loop::kWrite : 0);
  if (it != e->watches_.end()) {
    e->loop_.modify(it->second.id, events);
    it->second.easy = easy;
    return 0;
  }
  std::weak_ptr<WebEngine> w = e->weak_from_this();
  uint64_t id = e->loop_.watch(fd, events, [w, fd](int ready) {
    auto s = w.lock();
    if (!s) return;
    if (ready & Loop::kRead) s->heard(fd);
    int flags = ((ready & Loop::kRead) ? CURL_CSELECT_IN : 0) |
                ((ready & Loop::kWrite) ? CURL_CSELECT_OUT : 0);
    s->act(fd, flags);
  });
  e->watches_[fd] = Watch{id, easy};
  return 0;
}

void WebEngine::heard(curl_socket_t fd) {
  auto w = watches_.find(fd);
  if (w == watches_.end()) return;
  auto r = requests_.find(w->second.easy);
  if (r != requests_.end()) r->second->heard();
}

int WebEngine::onTimer(CURLM*, long ms, void* self) {
  auto* e = static_cast<WebEngine*>(self);
  if (e->timer_ != 0) {
    e->loop_.cancelTimer(e->timer_);
    e->timer_ = 0;
  }
  if (ms < 0) return 0;
  std::weak_ptr<WebEngine> w = e->weak_from_this();
  e->timer_ = e->loop_.addTimer(static_cast<int>(std::min<long>(ms, 1 << 30)), [w] {
    auto s = w.lock();
    if (!s) return;
    s->timer_ = 0;
    s->act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

bool WebEngine::readable(CURL* easy) const {
  for (const auto& [fd, watch] : watches_) {
    if (watch.easy != easy) continue;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) return true;
  }
  return false;
}

void WebEngine::act(curl_socket_t fd, int flags) {
  if (!multi_) return;
  auto keep = shared_from_this();
  int running = 0;
  curl_multi_socket_action(multi_.get(), fd, flags, &running);
  collectDone();
}

void WebEngine::collectDone() {
  std::vector<std::pair<CURL*, CURLcode>> done;
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(multi_.get(), &left)) {
    if (m->msg == CURLMSG_DONE) done.emplace_back(m->easy_handle, m->data.result);
  }
  for (auto [easy, rc] : done) {
    WebRequest* r = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &r);
    if (r != nullptr) r->onDone(rc);
  }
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
    // another scheme is told apart by the request, so an unsupported protocol
    // here is an answer without a status line (HTTP/0.9).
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

}  // namespace sim
