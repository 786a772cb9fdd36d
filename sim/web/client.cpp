// The web client (IWeb): its options, GetResponse's argument list, and the
// registration of the web classes with the shell.
#include "web/client.h"

#include <cstdarg>
#include <cstdio>

#include "core/names.h"
#include "core/shell.h"
#include "core/trace.h"
#include "web/lines.h"
#include "web/request.h"
#include "web/web.h"

namespace sim {

namespace {
// Bounds the option lists read: a list without its end entry would otherwise
// be read without limit.
constexpr int kMaxOptions = 64;

// One option as the trace shows it: {"id":"WEBOPT_CONNECTTIMEOUT","value":10000},
// the id a number where the platform has no name for it.
void traceOption(std::string& list, int32_t id, void* value) {
  const char* name = webOptName(id);
  list += list.empty() ? "[" : ",";
  list += "{\"id\":" + (name != nullptr ? traceQuote(name) : std::to_string(id)) + ",\"value\":";
  if (id == WEBOPT_CONNECTTIMEOUT)
    list += std::to_string(reinterpret_cast<intptr_t>(value));
  else if (id == WEBOPT_HEADER)
    list += traceQuote(static_cast<const char*>(value));
  else
    list += tracePointer(value);
  list += '}';
}

std::string traceOptionsEnd(std::string list) { return list.empty() ? "[]" : list + "]"; }
}  // namespace

const IWebVtbl WebClient::kVtbl = {
    tracedAddRefThunk<WebClient, IWeb>,
    tracedReleaseThunk<WebClient, IWeb>,
    Thunk<&WebClient::addOpt>::call<IWeb>,
    &WebClient::getResponseThunk,
};

WebClient::WebClient(Loop& loop, std::vector<std::string> connectTo, NetConditions& net,
                     std::shared_ptr<WebTransport> transport)
    : Object("IWeb"),
      loop_(loop),
      transport_(transport ? std::move(transport) : defaultTransport(loop)),
      net_(net),
      rec_(&kVtbl, this) {
  base_.connectTo = std::move(connectTo);
}

WebClient::~WebClient() {
  std::vector<std::shared_ptr<WebRequest>> list;
  list.swap(pending_);
  for (auto& r : list) r->clientGone();
}

int WebClient::addOpt(WebOpt* opts) {
  TraceCall t("IWeb", "AddOpt");
  t.argPtr("list", opts);
  if (opts == nullptr) {
    t.resultNamed(EBADPARM, "EBADPARM");
    return EBADPARM;
  }
  WebRequestOptions next = base_;
  std::string list;
  int n = 0;
  for (; opts[n].nId != WEBOPT_END; ++n) {
    if (n == kMaxOptions) {
      if (t.on()) t.argJson("opts", traceOptionsEnd(std::move(list)));
      t.resultNamed(EBADPARM, "EBADPARM");
      return EBADPARM;
    }
    if (t.on()) traceOption(list, opts[n].nId, opts[n].pVal);
    webApplyOption(next, opts[n].nId, opts[n].pVal);
  }
  base_ = std::move(next);
  if (t.on()) t.argJson("opts", traceOptionsEnd(std::move(list)));
  t.resultNamed(SUCCESS, "SUCCESS");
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
  WebClient* self = Rec::self(p);
  if (self == nullptr) {
    releasedCall(p, "GetResponse");
    return;
  }
  self->getResponse(ppResp, cb, url, pairs);
}

void WebClient::getResponse(IWebResp** ppResp, AEECallback* cb, const char* url,
                            const std::vector<std::pair<int32_t, void*>>& pairs) {
  TraceCall t("IWeb", "GetResponse");
  t.argPtr("ppResp", ppResp).argPtr("cb", cb).arg("url", url);
  WebRequestOptions opts = base_;
  std::string list;
  for (auto [id, value] : pairs) {
    if (t.on()) traceOption(list, id, value);
    webApplyOption(opts, id, value);
  }
  if (t.on()) t.argJson("opts", traceOptionsEnd(std::move(list)));
  // Without both there is nowhere to deliver a response.
  if (ppResp == nullptr || cb == nullptr) return;
  // The network as it is now; a failure set for the next request is this one's.
  opts.netRate = net_.rate;
  opts.latencyMs = net_.latencyMs;
  opts.offline = net_.offline;
  opts.failWith = net_.failNext;
  net_.failNext = 0;
  auto r = std::make_shared<WebRequest>(loop_, transport_, this, ppResp, cb, std::move(opts));
  t.arg("fetch", static_cast<int64_t>(r->fetch()));
  pending_.push_back(r);
  r->start(url != nullptr ? url : "");
}

void WebClient::forget(WebRequest* request) {
  std::erase_if(pending_, [request](const auto& r) { return r.get() == request; });
}

void WebClient::withdraw() {
  // abort() makes each request forget itself here, so the list is taken first.
  std::vector<std::shared_ptr<WebRequest>> list = pending_;
  for (auto& r : list) r->abort();
}

// libcurl and its TLS library are loaded and set up at the first request,
// not with the client: an applet that makes its client at start and never
// fetches (or a run that never makes one) never pays for them.
void registerWebClasses(Shell& shell) {
  shell.registerClass(AEECLSID_WEB, [](Shell& s) -> void* {
    auto* web = new WebClient(s.loop(), s.config().connectTo, s.net());
    return web->get();
  });
  shell.registerClass(AEECLSID_SOURCEUTIL,
                      [](Shell& s) -> void* { return webNewSourceUtil(s.loop()); });
}

}  // namespace sim
