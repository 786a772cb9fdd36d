// Recording doubles of the web client, its response, the source utilities and
// the line reader. Objects live in the test; Release only counts and records.
#include "web_doubles.h"

#include <cstdarg>

namespace dbl {

namespace {
// A cancel function receives nothing but the record, so it finds the queue through this pointer.
// It names the queue built last.
CallbackQueue *g_queue = nullptr;
}

CallbackQueue::CallbackQueue() { g_queue = this; }

CallbackQueue::~CallbackQueue() {
  // Clears the pointer only if it still names this queue, so that the end of an older queue does
  // not unhook a newer one.
  if (g_queue == this) g_queue = nullptr;
}

void CallbackQueue::Hand(AEECallback *cb, const std::string &holder) {
  // One record waits in one place at a time; a second hand-over while it
  // waits is the applet's fault and shows in the log.
  if (waiting_ != nullptr) Log().Add("AEECallback.HandedWhileWaiting");
  // Setting pfnCancel marks the record as queued and brings the applet's cancel back to this
  // class.
  cb->pfnCancel = &CallbackQueue::Cancel;
  waiting_ = cb;
  holder_ = holder;
}

void CallbackQueue::Cancel(AEECallback *cb) {
  // Cleared first, so the record counts as idle even when the queue is already gone. The call is
  // logged in that case too.
  cb->pfnCancel = nullptr;
  Log().Add("AEECallback.Cancel");
  CallbackQueue *q = g_queue;
  if (q == nullptr) return;
  q->cancels_++;
  // Cancelling a record that is not the waiting one leaves the waiting one in place.
  if (q->waiting_ == cb) {
    q->waiting_ = nullptr;
    q->holder_.clear();
  }
}

bool CallbackQueue::Run() {
  if (waiting_ == nullptr) return false;
  AEECallback *cb = waiting_;
  // All waiting state is cleared before the callback runs, because the callback may hand the same
  // record over again; clearing it afterwards would wipe out that new wait.
  waiting_ = nullptr;
  holder_.clear();
  cb->pfnCancel = nullptr;
  Log().Add("AEECallback.Run");
  cb->pfnNotify(cb->pNotifyData);
  return true;
}

// ---- IWebResp ----

namespace {
WebRespDouble *RespSelf(IWebResp *po) { return Binding<IWebResp, WebRespDouble>::From(po); }
const IWebRespVtbl kRespVtbl = {
    [](IWebResp *po) { return RespSelf(po)->AddRef(); },
    [](IWebResp *po) { return RespSelf(po)->Release(); },
    [](IWebResp *po) -> WebRespInfo * {
      WebRespDouble *d = RespSelf(po);
      Log().Add(d->Name() + ".GetInfo");
      return d->infoNull ? nullptr : &d->info;
    },
};
}  // namespace

WebRespDouble::WebRespDouble(std::string name) : Counted(std::move(name)) {
  obj_.iface.pvt = &kRespVtbl;
  // The table makes the object callable through the interface, and self leads from the interface
  // pointer back to this double. Both must be set before Iface() is handed out.
  obj_.self = this;
}

// ---- IGetLine ----

struct GetLineOps {
  static GetLineDouble *Self(IGetLine *po) { return Binding<IGetLine, GetLineDouble>::From(po); }
  static int32_t GetLine(IGetLine *po, ::GetLine *line, int mode) {
    GetLineDouble *d = Self(po);
    // Recorded ahead of the script check, so reads past the script show up in the modes as well.
    d->modes_.push_back(mode);
    // Running out of script answers with an error, which ends the applet's reading, and logs an
    // entry of its own that tests can count.
    if (d->next_ >= d->script_.size()) {
      Log().Add(d->Name() + ".GetLine past the script");
      line->psz = nullptr;
      return IGETLINE_ERROR;
    }
    const GetLineDouble::Step &step = d->script_[d->next_++];
    Log().Add(d->Name() + ".GetLine");
    if (step.result == IGETLINE_WAIT) return step.result;  // the record is not filled
    if (step.text == nullptr) {
      line->psz = nullptr;
      line->nLen = 0;
    } else {
      // The double keeps the copy that psz points to, so the pointer holds until the next step
      // with a text replaces it. For "first" the length is 5, without the terminator.
      d->text_ = step.text;
      line->psz = d->text_.data();
      line->nLen = (int32_t)d->text_.size();
    }
    line->bTruncated = FALSE;
    return step.result;
  }
  static void Hand(IGetLine *po, AEECallback *cb, const char *op) {
    GetLineDouble *d = Self(po);
    Log().Add(d->Name() + op);
    d->queue_.Hand(cb, d->Name());
  }
};

namespace {
const IGetLineVtbl kLineVtbl = {
    [](IGetLine *po) { return GetLineOps::Self(po)->AddRef(); },
    [](IGetLine *po) { return GetLineOps::Self(po)->Release(); },
    GetLineOps::GetLine,
    [](IGetLine *po, AEECallback *cb) { GetLineOps::Hand(po, cb, ".Peekable"); },
    [](IGetLine *po, AEECallback *cb) { GetLineOps::Hand(po, cb, ".Readable"); },
};
}  // namespace

GetLineDouble::GetLineDouble(CallbackQueue &queue, std::vector<Step> script)
    : Counted("IGetLine"), queue_(queue), script_(std::move(script)) {
  obj_.iface.pvt = &kLineVtbl;
  obj_.self = this;
}

// ---- ISourceUtil ----

struct SourceUtilOps {
  static SourceUtilDouble *Self(ISourceUtil *po) {
    return Binding<ISourceUtil, SourceUtilDouble>::From(po);
  }
  static int GetLineFromSource(ISourceUtil *po, ISource *src, int bufSize, IGetLine **pp) {
    SourceUtilDouble *d = Self(po);
    // Source and size are noted before the outcome is decided, so a refused call can be checked
    // too. On refusal the output pointer is not written.
    d->source = src;
    d->bufSize = bufSize;
    Log().Add(d->Name() + ".GetLineFromSource");
    if (d->makes_ == nullptr) return EFAILED;
    d->makes_->Grant();
    *pp = d->makes_->Iface();
    return SUCCESS;
  }
};

namespace {
const ISourceUtilVtbl kUtilVtbl = {
    [](ISourceUtil *po) { return SourceUtilOps::Self(po)->AddRef(); },
    [](ISourceUtil *po) { return SourceUtilOps::Self(po)->Release(); },
    SourceUtilOps::GetLineFromSource,
};
}  // namespace

SourceUtilDouble::SourceUtilDouble(GetLineDouble *makes) : Counted("ISourceUtil"), makes_(makes) {
  obj_.iface.pvt = &kUtilVtbl;
  obj_.self = this;
}

// ---- IWeb ----

struct WebOps {
  static WebDouble *Self(IWeb *po) { return Binding<IWeb, WebDouble>::From(po); }
  static int AddOpt(IWeb *po, WebOpt *opts) {
    WebDouble *d = Self(po);
    std::vector<WebOpt> copy;
    // The list must close with WEBOPT_END, which is copied too; the loop has no other way to stop.
    for (const WebOpt *o = opts;; ++o) {
      copy.push_back(*o);
      if (o->nId == WEBOPT_END) break;
    }
    d->addOpts_.push_back(copy);
    Log().Add(d->Name() + ".AddOpt");
    return SUCCESS;
  }
  static void GetResponse(IWeb *po, IWebResp **ppResp, AEECallback *cb, const char *url, ...) {
    WebDouble *d = Self(po);
    WebDouble::Request req{ppResp, cb, url ? url : "", {}};
    va_list ap;
    va_start(ap, url);
    // Bounded, so a list missing its end marker fails the test instead of running on.
    for (int n = 0; n < 32; ++n) {
      // Each option is read as an int followed by a pointer, so the caller has to pass exactly
      // these types for the pairs to line up.
      int id = va_arg(ap, int);
      if (id == WEBOPT_END) break;
      req.opts.emplace_back(id, va_arg(ap, void *));
    }
    va_end(ap);
    d->requests_.push_back(req);
    Log().Add(d->Name() + ".GetResponse");
    // The holder is the fixed name "IWeb" whatever this double is called, since Deliver compares
    // against that name for web2 as well.
    d->queue_.Hand(cb, "IWeb");
  }
};

namespace {
const IWebVtbl kWebVtbl = {
    [](IWeb *po) { return WebOps::Self(po)->AddRef(); },
    [](IWeb *po) { return WebOps::Self(po)->Release(); },
    WebOps::AddOpt,
    WebOps::GetResponse,
};
}  // namespace

WebDouble::WebDouble(CallbackQueue &queue, std::string name)
    : Counted(std::move(name)), queue_(queue) {
  obj_.iface.pvt = &kWebVtbl;
  obj_.self = this;
}

void *WebDouble::Opt(int id) const {
  if (requests_.empty()) return nullptr;
  // Looks at the latest request alone, and the first option with a matching id wins.
  for (const auto &o : requests_.back().opts) {
    if (o.first == id) return o.second;
  }
  return nullptr;
}

void WebDouble::Status(int status) {
  // A request carrying a status handler must have been made before, because the pointer found is
  // called as it is.
  auto fn = reinterpret_cast<PFNWEBSTATUS>(Opt(WEBOPT_STATUSHANDLER));
  fn(Opt(WEBOPT_HANDLERDATA), status, nullptr);
}

void WebDouble::Header(const char *name, GetLine *value) {
  auto fn = reinterpret_cast<PFNWEBHEADER>(Opt(WEBOPT_HEADERHANDLER));
  fn(Opt(WEBOPT_HANDLERDATA), name, value);
}

bool WebDouble::Deliver(WebRespDouble &resp) {
  // Delivers only if the latest request's own record still waits with a client. After a cancel
  // this returns false before any reference is granted, so the response's count stays untouched.
  if (requests_.empty() || queue_.Record() != requests_.back().cb || queue_.Holder() != "IWeb") {
    return false;
  }
  // The reference granted here passes to the applet. The slot has to be filled before the run,
  // because the response step takes the response from there.
  resp.Grant();
  *requests_.back().slot = resp.Iface();
  return queue_.Run();
}

}  // namespace dbl
