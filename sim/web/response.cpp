// A delivered response (IWebResp) and its body source (ISource); both keep the
// request's transfer alive, which streams until the last of them is released.
#include "core/names.h"
#include "web/internal.h"

namespace sim {

const IWebRespVtbl WebResp::kVtbl = {
    tracedAddRefThunk<WebResp, IWebResp>,
    tracedReleaseThunk<WebResp, IWebResp>,
    Thunk<&WebResp::getInfo>::call<IWebResp>,
};

WebResp::WebResp(std::shared_ptr<WebRequest> request, int code, bool hasBody)
    : Object("IWebResp"), request_(std::move(request)), rec_(&kVtbl, this) {
  contentType_ = request_->contentType_;
  info_.nCode = code;
  info_.lContentLength = request_->contentLength_ >= 0 && request_->contentLength_ <= INT32_MAX
                             ? static_cast<int32_t>(request_->contentLength_)
                             : -1;
  info_.cpszContentType = contentType_.empty() ? nullptr : contentType_.c_str();
  if (hasBody) {
    source_ = new WebSource(request_);
    info_.pisMessage = source_->get();
  }
}

WebResp::~WebResp() {
  if (source_ != nullptr) source_->release();
}

WebRespInfo* WebResp::getInfo() {
  TraceCall t("IWebResp", "GetInfo");
  t.arg("fetch", static_cast<int64_t>(request_->fetch()))
      .argNamed("nCode", info_.nCode, webCodeName(info_.nCode))
      .argPtr("pisMessage", info_.pisMessage)
      .resultPtr(&info_);
  return &info_;
}

const ISourceVtbl WebSource::kVtbl = {
    tracedAddRefThunk<WebSource, ISource>,
    tracedReleaseThunk<WebSource, ISource>,
    Thunk<&WebSource::read>::call<ISource>,
    Thunk<&WebSource::readable>::call<ISource>,
};

WebSource::WebSource(std::shared_ptr<WebRequest> request)
    : Object("ISource"), request_(std::move(request)), rec_(&kVtbl, this) {}

WebSource::~WebSource() { request_->cancelReaders(); }

int32_t WebSource::read(char* buf, int32_t len) {
  TraceCall t("ISource", "Read");
  int32_t n = request_->read(buf, len);
  t.arg("len", len).resultNamed(n, sourceReadName(n));
  return n;
}

void WebSource::readable(AEECallback* cb) {
  TraceCall t("ISource", "Readable");
  t.argPtr("cb", cb);
  request_->readable(cb);
}

}  // namespace sim
