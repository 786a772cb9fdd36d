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

std::mutex gMu;
std::condition_variable gCv;
int gEntered = 0;
bool gReleased = false;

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
    std::unique_lock<std::mutex> lock(gMu);
    ++gEntered;
    gCv.notify_all();
    gCv.wait_for(lock, stallTime(), [] { return gReleased; });
    return EAI_AGAIN;
  }
  using Fn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return next != nullptr ? next(node, service, hints, res) : EAI_FAIL;
}

int stallResolverEntered() {
  std::lock_guard<std::mutex> lock(gMu);
  return gEntered;
}

bool stallResolverWaitEntered(int n, int ms) {
  std::unique_lock<std::mutex> lock(gMu);
  return gCv.wait_for(lock, std::chrono::milliseconds(ms), [n] { return gEntered >= n; });
}

void stallResolverRelease() {
  std::lock_guard<std::mutex> lock(gMu);
  gReleased = true;
  gCv.notify_all();
}
