// The body source (ISource) of a delivered response: reads what has come of
// the body and hands over callbacks for when more can be read.
#include "web/source.h"

#include "core/names.h"
#include "core/trace.h"
#include "web/request.h"

namespace sim {

const ISourceVtbl WebSource::kVtbl = {
    tracedAddRefThunk<WebSource, ISource>,
    tracedReleaseThunk<WebSource, ISource>,
    Thunk<&WebSource::read>::call<ISource>,
    Thunk<&WebSource::readable>::call<ISource>,
};

WebSource::WebSource(std::shared_ptr<WebRequest> request)
    : Object("ISource"), request_(std::move(request)), rec_(&kVtbl, this) {}

WebSource::~WebSource() { request_->cancelReaders(); }

void WebSource::withdraw() { request_->abort(); }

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
