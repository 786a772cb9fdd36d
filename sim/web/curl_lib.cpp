// libcurl opened with dlopen at the first request, its functions looked up
// once, and curl_global_init run then (it sets up the TLS library).
#include "web/curl_lib.h"

#include <dlfcn.h>

#include <cstdlib>

namespace sim {

namespace {

struct Loaded {
  CurlLib lib{};
  bool ok = false;
  std::string why;
};

bool loadedFlag = false;

template <class F>
bool bind(void* handle, const char* name, F* out, std::string* why) {
  void* p = ::dlsym(handle, name);
  if (p == nullptr) {
    *why = std::string("libcurl has no ") + name;
    return false;
  }
  *out = reinterpret_cast<F>(p);
  return true;
}

Loaded load() {
  Loaded l;
  void* h = nullptr;
  std::string tried;
  // The soname of the libcurl built against, then the other flavour's.
  for (const char* name : {HANDSET_CURL_SONAME, "libcurl.so.4", "libcurl-gnutls.so.4"}) {
    // Lazily: of the functions libcurl and its thirty-odd libraries import,
    // only those a transfer calls are bound, as for a program that links it.
    h = ::dlopen(name, RTLD_LAZY | RTLD_LOCAL);
    if (h != nullptr) break;
    if (tried.empty()) tried = ::dlerror();
  }
  if (h == nullptr) {
    l.why = "cannot load libcurl (" + tried + ")";
    return l;
  }
  CurlLib& c = l.lib;
  CURLcode (*globalInit)(long) = nullptr;
  curl_version_info_data* (*versionInfo)(CURLversion) = nullptr;
  const bool all = bind(h, "curl_global_init", &globalInit, &l.why) &&
                   bind(h, "curl_version_info", &versionInfo, &l.why) &&
                   bind(h, "curl_easy_init", &c.easy_init, &l.why) &&
                   bind(h, "curl_easy_cleanup", &c.easy_cleanup, &l.why) &&
                   bind(h, "curl_easy_setopt", &c.easy_setopt, &l.why) &&
                   bind(h, "curl_easy_getinfo", &c.easy_getinfo, &l.why) &&
                   bind(h, "curl_easy_pause", &c.easy_pause, &l.why) &&
                   bind(h, "curl_multi_init", &c.multi_init, &l.why) &&
                   bind(h, "curl_multi_cleanup", &c.multi_cleanup, &l.why) &&
                   bind(h, "curl_multi_setopt", &c.multi_setopt, &l.why) &&
                   bind(h, "curl_multi_add_handle", &c.multi_add_handle, &l.why) &&
                   bind(h, "curl_multi_remove_handle", &c.multi_remove_handle, &l.why) &&
                   bind(h, "curl_multi_socket_action", &c.multi_socket_action, &l.why) &&
                   bind(h, "curl_multi_info_read", &c.multi_info_read, &l.why) &&
                   bind(h, "curl_slist_append", &c.slist_append, &l.why) &&
                   bind(h, "curl_slist_free_all", &c.slist_free_all, &l.why);
  if (!all) return l;
  // CURLOPT_QUICK_EXIT and the protocol lists by name need 7.87.
  const curl_version_info_data* v = versionInfo(CURLVERSION_NOW);
  if (v == nullptr || v->version_num < 0x075700) {
    l.why = std::string("libcurl ") + (v != nullptr ? v->version : "?") +
            " is too old (7.87 or later is needed)";
    return l;
  }
  if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    l.why = "libcurl could not be set up";
    return l;
  }
  l.ok = true;
  return l;
}

}  // namespace

const CurlLib* loadCurl(std::string* why) {
  // Kept for the whole run: handles may be released until the end.
  static const Loaded loaded = [] {
    Loaded l = load();
    loadedFlag = l.ok;
    return l;
  }();
  if (!loaded.ok) {
    if (why != nullptr) *why = loaded.why;
    return nullptr;
  }
  return &loaded.lib;
}

bool curlLoaded() { return loadedFlag; }

const CurlLib& curl() {
  const CurlLib* lib = loadCurl();
  if (lib == nullptr) std::abort();  // a handle without the library that made it
  return *lib;
}

}  // namespace sim
