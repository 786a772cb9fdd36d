// The curl multi handle on the loop that every transfer of a client runs in.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/loop.h"
#include "web/handles.h"

namespace sim {

class CurlTransfer;

// One curl multi handle driven from the loop: its sockets become loop watches
// and its timer a loop timer. Shared by a client and every transfer it
// started, so a delivered response keeps streaming after its client is gone.
class WebEngine : public std::enable_shared_from_this<WebEngine> {
 public:
  explicit WebEngine(Loop& loop);
  ~WebEngine();
  WebEngine(const WebEngine&) = delete;
  WebEngine& operator=(const WebEngine&) = delete;

  Loop& loop() { return loop_; }
  // Loads libcurl and makes the multi handle, at the first call (the first
  // request); false, with the reason in *why, when either cannot be had.
  bool ready(std::string* why);
  CURLM* multi() { return multi_.get(); }
  // The transfer of an easy handle in the multi handle, told when its socket
  // has something to read; from attach until detach.
  void attach(CURL* easy, CurlTransfer* transfer) { transfers_[easy] = transfer; }
  void detach(CURL* easy) { transfers_.erase(easy); }
  // Something waits to be read on a socket of that transfer that curl watches.
  bool readable(CURL* easy) const;

 private:
  struct Watch {
    uint64_t id;
    CURL* easy;
  };
  static int onSocket(CURL* easy, curl_socket_t fd, int what, void* self, void* socketp);
  static int onTimer(CURLM* multi, long ms, void* self);
  void heard(curl_socket_t fd);
  void act(curl_socket_t fd, int flags);
  void collectDone();

  Loop& loop_;
  WebMultiPtr multi_;
  std::map<curl_socket_t, Watch> watches_;
  std::map<CURL*, CurlTransfer*> transfers_;
  uint64_t timer_ = 0;
};

}  // namespace sim
