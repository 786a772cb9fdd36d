// The web client (IWeb): its options, GetResponse's argument list, and the
// registration of the web classes with the shell.
#include "web/web.h"

#include <cstdarg>
#include <cstdio>

#include "core/shell.h"
#include "web/internal.h"

namespace sim {

namespace {
// Bounds the option lists read: a list without its end entry would otherwise
// be read without limit.
constexpr int kMaxOptions = 64;

std::string hexId(int32_t id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(id));
  return buf;
}
}  // namespace

const IWebVtbl WebClient::kVtbl = {
    webAddRef<WebClient, IWeb>,
    webRelease<WebClient, IWeb>,
    Thunk<&WebClient::addOpt>::call<IWeb>,
    &WebClient::getResponseThunk,
};

WebClient::WebClient(Loop& loop, std::vector<std::string> connectTo, long netRate)
    : Object("IWeb"), loop_(loop), engine_(std::make_shared<WebEngine>(loop)), rec_(&kVtbl, this) {
  base_.connectTo = std::move(connectTo);
  base_.netRate = netRate;
}

WebClient::~WebClient() {
  std::vector<std::shared_ptr<WebRequest>> list;
  list.swap(pending_);
  for (auto& r : list) r->clientGone();
}

int WebClient::addOpt(WebOpt* opts) {
  TraceCall t("IWeb", "AddOpt");
  t.argPtr("opts", opts);
  if (opts == nullptr) {
    t.result(EBADPARM);
    return EBADPARM;
  }
  WebRequestOptions next = base_;
  std::string ids;
  int n = 0;
  for (; opts[n].nId != WEBOPT_END; ++n) {
    if (n == kMaxOptions) {
      t.arg("ids", ids.c_str()).result(EBADPARM);
      return EBADPARM;
    }
    ids += (n ? "," : "") + hexId(opts[n].nId);
    webApplyOption(next, opts[n].nId, opts[n].pVal);
  }
  base_ = std::move(next);
  t.arg("ids", ids.c_str());
  t.result(SUCCESS);
  return SUCCESS;
}

void WebClient::getResponseThunk(IWeb* p, IWebResp** ppResp, AEECallback* cb, const char* url,
                                 ...) {
  std::vector<std::pair<int32_t, void*>> pairs;
  va_list ap;
  va_start(ap, url);
  for (int i = 0; i < kMaxOptions; ++i) {
    int id = va_arg(ap, int);
    if (id == WEBOPT_END) break;
    void* value = va_arg(ap, void*);
    pairs.emplace_back(id, value);
  }
  va_end(ap);
  Rec::self(p)->getResponse(ppResp, cb, url, pairs);
}

void WebClient::getResponse(IWebResp** ppResp, AEECallback* cb, const char* url,
                            const std::vector<std::pair<int32_t, void*>>& pairs) {
  TraceCall t("IWeb", "GetResponse");
  t.argPtr("ppResp", ppResp).argPtr("cb", cb).arg("url", url);
  WebRequestOptions opts = base_;
  std::string ids;
  for (auto [id, value] : pairs) {
    ids += (ids.empty() ? "" : ",") + hexId(id);
    webApplyOption(opts, id, value);
  }
  t.arg("opts", ids.c_str());
  // Without both there is nowhere to deliver a response.
  if (ppResp == nullptr || cb == nullptr) return;
  auto r = std::make_shared<WebRequest>(engine_, this, ppResp, cb, std::move(opts));
  pending_.push_back(r);
  r->start(url != nullptr ? url : "");
}

void WebClient::forget(WebRequest* request) {
  std::erase_if(pending_, [request](const auto& r) { return r.get() == request; });
}

// libcurl and its TLS library are set up at the first web client, not at
// start: a run that never fetches never pays for them.
void registerWebClasses(Shell& shell) {
  shell.registerClass(AEECLSID_WEB, [](Shell& s) -> void* {
    static const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!curlReady) return nullptr;
    auto* web = new WebClient(s.loop(), s.config().connectTo, s.config().netRate);
    if (!web->usable()) {
      web->release();
      return nullptr;
    }
    return web->get();
  });
  shell.registerClass(AEECLSID_SOURCEUTIL,
                      [](Shell& s) -> void* { return webNewSourceUtil(s.loop()); });
}

}  // namespace sim
