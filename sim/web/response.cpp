// A delivered response (IWebResp); it and its body source keep the request's
// transfer alive, which streams until the last of them is released.
#include "web/response.h"

#include "core/names.h"
#include "core/trace.h"
#include "web/request.h"
#include "web/source.h"

namespace sim {

// Presents a request as the response object the applet holds. The constructor copies the type,
// code and length into one info struct, adds a body source when there is a body, and getInfo()
// hands out a pointer to that struct.
const IWebRespVtbl WebResp::kVtbl = {
    tracedAddRefThunk<WebResp, IWebResp>,
    tracedReleaseThunk<WebResp, IWebResp>,
    Thunk<&WebResp::getInfo>::call<IWebResp>,
};

WebResp::WebResp(std::shared_ptr<WebRequest> request, int code, bool hasBody)
    : Object("IWebResp"), request_(std::move(request)), rec_(&kVtbl, this) {
  contentType_ = request_->contentType_;
  info_.nCode = code;
  // The field is 32 bits, so an unknown or larger length is given as -1: 3000000000 becomes -1.
  info_.lContentLength = request_->contentLength_ >= 0 && request_->contentLength_ <= INT32_MAX
                             ? static_cast<int32_t>(request_->contentLength_)
                             : -1;
  // Points into contentType_, which must stay unchanged while this object lives.
  info_.cpszContentType = contentType_.empty() ? nullptr : contentType_.c_str();
  if (hasBody) {
    source_ = new WebSource(request_);
    info_.pisMessage = source_->get();
  }
}

WebResp::~WebResp() {
  // Drops only this object's own reference.
  if (source_ != nullptr) source_->release();
}

void WebResp::withdraw() { request_->abort(); }

WebRespInfo* WebResp::getInfo() {
  TraceCall t("IWebResp", "GetInfo");
  t.arg("fetch", static_cast<int64_t>(request_->fetch()))
      .argNamed("nCode", info_.nCode, webCodeName(info_.nCode))
      .argPtr("pisMessage", info_.pisMessage)
      .resultPtr(&info_);
  return &info_;
}

}  // namespace sim
