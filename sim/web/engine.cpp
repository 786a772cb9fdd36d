// The curl multi handle on the loop: sockets as watches, curl's timer as a
// loop timer.
#include "web/engine.h"

#include <poll.h>

#include <algorithm>

#include "web/curl_transport.h"

namespace sim {

// Bridges libcurl's event interface to the loop. While curl runs, it asks for sockets through
// onSocket and for a timeout through onTimer; the loop later calls back what those registered, and
// both routes enter act(). That drives curl, which may change the watches and timer again, and
// then tells transfers that ended their result. Until ready() has succeeded there is no multi
// handle and act() does nothing.
WebEngine::WebEngine(Loop& loop) : loop_(loop) {}

bool WebEngine::ready(std::string* why) {
  if (multi_) return true;
  const CurlLib* c = loadCurl(why);
  if (c == nullptr) return false;
  multi_.reset(c->multi_init());
  if (!multi_) {
    *why = "libcurl could not make a multi handle";
    return false;
  }
  c->multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, &WebEngine::onSocket);
  c->multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
  c->multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, &WebEngine::onTimer);
  c->multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, this);
  return true;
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
  // A known descriptor keeps its watch and changes only its events; the easy handle is refreshed
  // because heard() finds the transfer through it.
  if (it != e->watches_.end()) {
    e->loop_.modify(it->second.id, events);
    it->second.easy = easy;
    return 0;
  }
  // Weak, since a strong pointer held by the loop would keep the engine alive through its own
  // watch.
  std::weak_ptr<WebEngine> w = e->weak_from_this();
  uint64_t id = e->loop_.watch(fd, events, [w, fd](int ready) {
    auto s = w.lock();
    if (!s) return;
    // Before act(), which may remove this watch or end the transfer.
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
  auto t = transfers_.find(w->second.easy);
  if (t != transfers_.end()) t->second->heard();
}

int WebEngine::onTimer(CURLM*, long ms, void* self) {
  auto* e = static_cast<WebEngine*>(self);
  if (e->timer_ != 0) {
    e->loop_.cancelTimer(e->timer_);
    e->timer_ = 0;
  }
  // Curl passes -1 to ask for no timer.
  if (ms < 0) return 0;
  std::weak_ptr<WebEngine> w = e->weak_from_this();
  e->timer_ = e->loop_.addTimer(static_cast<int>(std::min<long>(ms, 1 << 30)), [w] {
    auto s = w.lock();
    if (!s) return;
    // Cleared before act(), where curl may set a new timer whose id must not be overwritten.
    s->timer_ = 0;
    s->act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

bool WebEngine::readable(CURL* easy) const {
  for (const auto& [fd, watch] : watches_) {
    if (watch.easy != easy) continue;
    pollfd p{fd, POLLIN, 0};
    // Zero timeout, so this never blocks; a hangup or error counts too.
    if (poll(&p, 1, 0) > 0) return true;
  }
  return false;
}

void WebEngine::act(curl_socket_t fd, int flags) {
  if (!multi_) return;
  // finished() may drop the last other reference to the engine.
  auto keep = shared_from_this();
  int running = 0;
  curl().multi_socket_action(multi_.get(), fd, flags, &running);
  collectDone();
}

void WebEngine::collectDone() {
  // Results are copied out first, because a message's memory may not outlast the handle's removal
  // in finished().
  std::vector<std::pair<CURL*, CURLcode>> done;
  int left = 0;
  while (CURLMsg* m = curl().multi_info_read(multi_.get(), &left)) {
    if (m->msg == CURLMSG_DONE) done.emplace_back(m->easy_handle, m->data.result);
  }
  for (auto [easy, rc] : done) {
    CurlTransfer* t = nullptr;
    curl().easy_getinfo(easy, CURLINFO_PRIVATE, &t);
    if (t != nullptr) t->finished(rc);
  }
}

}  // namespace sim
