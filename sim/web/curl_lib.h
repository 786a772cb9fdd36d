// libcurl, loaded when the first request is made: handset links none of it,
// so a run that never fetches maps neither it nor the 30-odd libraries it
// pulls in (TLS, LDAP, Kerberos...). The web stack calls it through curl().
#pragma once

#include <curl/curl.h>

#include <string>

namespace sim {

// The functions of libcurl the web stack calls.
struct CurlLib {
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_pause)(CURL*, int);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_socket_action)(CURLM*, curl_socket_t, int, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// Loads libcurl and sets it up, the first time; nullptr when it cannot, with
// the reason in *why (when given). Later calls give the same answer at once.
const CurlLib* loadCurl(std::string* why = nullptr);
// Whether loadCurl has loaded it (for the tests: nothing else loads it).
bool curlLoaded();
// The library loaded: only for a handle made after loadCurl succeeded.
const CurlLib& curl();

}  // namespace sim
