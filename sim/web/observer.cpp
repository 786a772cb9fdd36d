// The process's one fetch observer (the console's), called by the requests.
#include "web/observer.h"

namespace sim {

namespace {
WebObserver* g_observer = nullptr;
}  // namespace

void setWebObserver(WebObserver* observer) { g_observer = observer; }
WebObserver* webObserver() { return g_observer; }

}  // namespace sim
