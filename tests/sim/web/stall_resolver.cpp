// A host lookup that never answers, for the tests of a request cut while its
// host is being resolved: names under "stall.test" wait, every other goes on.
#include "stall_resolver.h"

#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Never destroyed: a lookup may still wait while the process exits, and a
// condition variable with a waiter cannot be destroyed without waiting.
struct State {
  std::mutex mu;
  std::condition_variable cv;
  int entered = 0;
  bool released = false;
};
State& state() {
  static State* s = new State;
  return *s;
}

bool stalls(const char* node) {
  if (node == nullptr) return false;
  const char suffix[] = "stall.test";
  size_t n = std::strlen(node), s = sizeof suffix - 1;
  return n >= s && std::strcmp(node + n - s, suffix) == 0 && (n == s || node[n - s - 1] == '.');
}

// How long a stalled lookup waits before it gives up, as a resolver with no
// answering server would: STALL_RESOLVER_SECONDS, else 30.
std::chrono::seconds stallTime() {
  const char* s = std::getenv("STALL_RESOLVER_SECONDS");
  long v = s != nullptr ? std::strtol(s, nullptr, 10) : 0;
  return std::chrono::seconds(v > 0 ? v : 30);
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** res) {
  if (stalls(node)) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mu);
    ++s.entered;
    s.cv.notify_all();
    s.cv.wait_for(lock, stallTime(), [&s] { return s.released; });
    return EAI_AGAIN;
  }
  using Fn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return next != nullptr ? next(node, service, hints, res) : EAI_FAIL;
}

int stallResolverEntered() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.entered;
}

void stallResolverRelease() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.released = true;
  s.cv.notify_all();
}
