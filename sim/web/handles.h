// The curl handles the web stack owns, each with its deleter.
#pragma once

#include <curl/curl.h>

#include <memory>

#include "web/curl_lib.h"

namespace sim {

// CURL and CURLM are the same type to the compiler, hence one deleter each.
struct WebEasyDeleter {
  void operator()(CURL* c) const { curl().easy_cleanup(c); }
};
struct WebMultiDeleter {
  void operator()(CURLM* m) const { curl().multi_cleanup(m); }
};
struct WebListDeleter {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};
using WebEasyPtr = std::unique_ptr<CURL, WebEasyDeleter>;
using WebMultiPtr = std::unique_ptr<CURLM, WebMultiDeleter>;
using WebListPtr = std::unique_ptr<curl_slist, WebListDeleter>;

}  // namespace sim
