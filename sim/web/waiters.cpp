// The waiting callback records of the web objects: each runs from a loop task
// of its own, and a task or cancel hook that outlives its set does nothing.
#include "web/waiters.h"

#include <unordered_map>

#include "core/guard.h"

namespace sim {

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
  if (!now) return;
  // Only this record: another one waiting here waits for something new.
  if (bursting_ && burstNext_ == 0) {
    burstNext_ = gen;
    return;
  }
  post(waiting_.back());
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
  const uint64_t id = id_;
  WebWaiters* s = this;
  for (int run = 1;; ++run) {
    auto it = std::find_if(s->waiting_.begin(), s->waiting_.end(),
                           [gen](const Entry& e) { return e.gen == gen; });
    if (it == s->waiting_.end()) return;
    AEECallback* cb = it->cb;
    s->waiting_.erase(it);
    // Withdrawing clears pfnCancel; the notify function may hand the record
    // over again or release the object that owns this set.
    s->loop_.cancel(cb);
    if (cb->pfnNotify == nullptr) return;
    s->bursting_ = run < kBurst;
    s->burstNext_ = 0;
    const bool ran =
        Guard::run({"a readable callback", reinterpret_cast<const void*>(cb->pfnNotify)},
                   [cb] { cb->pfnNotify(cb->pNotifyData); });
    s = find(id);
    if (s == nullptr) return;
    s->bursting_ = false;
    gen = s->burstNext_;
    s->burstNext_ = 0;
    if (gen == 0) return;
    if (!ran) {
      // The notify faulted: what it handed over waits for the loop, which
      // the app's stop empties.
      for (Entry& e : s->waiting_)
        if (e.gen == gen) s->post(e);
      return;
    }
  }
}

void WebWaiters::cancelAll() {
  std::vector<Entry> list;
  list.swap(waiting_);
  for (const Entry& e : list) loop_.cancel(e.cb);
}

}  // namespace sim
