// The web client (IWeb) a module creates: its options and the requests it
// started that have not been delivered yet.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "aee_web.h"
#include "core/config.h"
#include "core/loop.h"
#include "core/object.h"
#include "web/request.h"
#include "web/transport.h"

namespace sim {

// IWeb: the options from AddOpt, and the requests not yet delivered.
class WebClient : public Object {
 public:
  using Rec = Record<IWeb, WebClient>;
  // net: the shell's network conditions, read at each request (and the
  // failure it names for the next request taken); it outlives the client.
  // Requests go out through transport, the form's own (defaultTransport) if none.
  WebClient(Loop& loop, std::vector<std::string> connectTo, NetConditions& net,
            std::shared_ptr<WebTransport> transport = nullptr);
  ~WebClient() override;

  IWeb* get() { return rec_.get(); }
  int addOpt(WebOpt* opts);
  void getResponse(IWebResp** ppResp, AEECallback* cb, const char* url,
                   const std::vector<std::pair<int32_t, void*>>& pairs);
  // A request's response was delivered: it no longer needs the client.
  void forget(WebRequest* request);
  // Its module is unloading: every request not yet delivered is aborted.
  void withdraw() override;

 private:
  static void getResponseThunk(IWeb* p, IWebResp** ppResp, AEECallback* cb, const char* url, ...);
  static const IWebVtbl kVtbl;

  Loop& loop_;
  std::shared_ptr<WebTransport> transport_;
  NetConditions& net_;
  WebRequestOptions base_;
  std::vector<std::shared_ptr<WebRequest>> pending_;
  Rec rec_;
};

}  // namespace sim
