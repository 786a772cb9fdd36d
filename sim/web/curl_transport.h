// The desktop's transport: each transfer a libcurl easy handle in the
// client's multi handle on the loop (WebEngine), libcurl's callbacks turned
// into the transfer's events.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "core/loop.h"
#include "web/engine.h"
#include "web/handles.h"
#include "web/transport.h"

namespace sim {

// One transfer: an easy handle, in the multi handle from start() until it
// ends or is destroyed.
class CurlTransfer final : public WebTransfer {
 public:
  CurlTransfer(std::shared_ptr<WebEngine> engine, WebTransferEvents& events);
  ~CurlTransfer() override;
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // The handle made and set for params; false when libcurl cannot make one.
  bool setUp(const WebTransferParams& params);

  bool start() override;
  void resume() override;
  int64_t contentLength() const override;
  bool arrived() const override;

  // From the engine: the server sent something (or closed).
  void heard() { events_.heard(); }
  // From the engine: libcurl has finished the transfer. It may be destroyed
  // by what this tells.
  void finished(CURLcode rc);

 private:
  static size_t onHeader(char* data, size_t size, size_t n, void* self);
  static size_t onBody(char* data, size_t size, size_t n, void* self);
  static curl_socket_t onOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* addr);
  static int onPrereq(void* self, char* connIp, char* localIp, int connPort, int localPort);

  std::shared_ptr<WebEngine> engine_;
  WebTransferEvents& events_;
  // The lists first: the handle that uses them goes before them.
  WebListPtr headers_;
  WebListPtr connectTo_;
  WebEasyPtr easy_;
  bool inMulti_ = false;
  bool sent_ = false;       // a request went out
  bool bodyBegun_ = false;  // a piece of the body was taken
  // A header block ended and no request went out since: the answer stands
  // unless libcurl follows it.
  bool blockEnded_ = false;
};

// Transfers over libcurl, which is loaded at the first one opened.
class CurlTransport final : public WebTransport {
 public:
  explicit CurlTransport(Loop& loop) : engine_(std::make_shared<WebEngine>(loop)) {}
  std::unique_ptr<WebTransfer> open(const WebTransferParams& params, WebTransferEvents& events,
                                    std::string* why) override;

 private:
  std::shared_ptr<WebEngine> engine_;
};

// Maps a curl result for a request that got no response to a WEBCODE_ value.
int webCodeFor(CURLcode rc);

}  // namespace sim
