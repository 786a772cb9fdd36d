// The web form's transport: each transfer one fetch of the browser's (or
// node's) through fetch_transport.js. What the fetch brings is queued in
// JavaScript and taken from the loop, by a source the transport adds, so
// nothing reaches the program from a promise callback while the loop sleeps.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/loop.h"
#include "web/transport.h"

namespace sim {

class FetchTransfer;

class FetchTransport final : public WebTransport,
                             public std::enable_shared_from_this<FetchTransport> {
 public:
  explicit FetchTransport(Loop& loop);
  ~FetchTransport() override;
  FetchTransport(const FetchTransport&) = delete;
  FetchTransport& operator=(const FetchTransport&) = delete;

  std::unique_ptr<WebTransfer> open(const WebTransferParams& params, WebTransferEvents& events,
                                    std::string* why) override;

  Loop& loop() { return loop_; }
  // From a transfer: started (it is drained from now on), or going.
  void attach(int id, FetchTransfer* t);
  void detach(int id);

 private:
  // The loop's source: every started transfer's events, as far as each takes them.
  bool drain();

  Loop& loop_;
  uint64_t source_ = 0;
  std::map<int, FetchTransfer*> live_;  // by the JavaScript side's id
};

// One fetch, from start() until it ends or is destroyed (which aborts it).
class FetchTransfer final : public WebTransfer {
 public:
  FetchTransfer(std::shared_ptr<FetchTransport> transport, const WebTransferParams& params,
                std::string url, WebTransferEvents& events);
  ~FetchTransfer() override;
  FetchTransfer(const FetchTransfer&) = delete;
  FetchTransfer& operator=(const FetchTransfer&) = delete;

  bool start() override;
  void resume() override;
  int64_t contentLength() const override;
  bool arrived() const override;
  // Whether the fetch has brought what is not handed over yet, the kept
  // piece aside (what arrived() adds to it).
  bool queued() const;

  // Tells the events that have come, until there are none, the body is
  // paused or the transfer is over; true when it told any. This transfer may
  // be gone when it returns true.
  bool drain();

 private:
  // The piece kept by kPause, offered again; false once the transfer is over
  // (and gone) or paused again.
  bool offerKept();
  void finish(int code);  // done(code), the fetch left; this is gone after it

  std::shared_ptr<FetchTransport> transport_;
  WebTransferParams params_;
  std::string url_;  // after the routes
  WebTransferEvents& events_;
  int id_ = 0;           // the JavaScript side's, once started
  bool paused_ = false;  // the body paused by kPause until resume()
  std::string kept_;     // the piece not taken
  int64_t contentLength_ = -1;
};

}  // namespace sim
