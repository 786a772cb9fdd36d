// The shell behind the IShell record modules hold: class registry with denied
// classes, device information, and event delivery to the running applet.
#include "core/shell.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "core/guard.h"
#include "core/loop.h"
#include "core/names.h"
#include "core/trace.h"

namespace sim {

namespace {

// Shells alive now, so an event queued by one that has gone is dropped.
std::set<const Shell*>& liveShells() {
  // Built at the first call, so it exists before any shell registers itself in it.
  static std::set<const Shell*> shells;
  return shells;
}

// The entries are matched to the table's slots by position, so their order must follow IShellVtbl.
const IShellVtbl kShellVtbl = {
    tracedAddRefThunk<Shell, IShell>,
    tracedReleaseThunk<Shell, IShell>,
    Thunk<&Shell::createInstance>::call<IShell>,
    Thunk<&Shell::getDeviceInfo>::call<IShell>,
};

}  // namespace

Shell::Shell(const Config& config, Loop& loop)
    : config_(config), net_(config.net), loop_(loop), rec_(&kShellVtbl, this) {
  liveShells().insert(this);
}

Shell::~Shell() { liveShells().erase(this); }

// The count starts at 1 and never drops below it: after one addRef (2), a first release gives 1,
// and a second is refused and returns 1 again.
uint32_t Shell::release() {
  if (refs_ <= 1) {
    ++overReleases_;
    std::fprintf(stderr, "shell: Release beyond the references taken; refused\n");
    return refs_;
  }
  return --refs_;
}

// Registering a class again replaces its earlier factory.
void Shell::registerClass(AEECLSID cls, Factory factory) { classes_[cls] = std::move(factory); }

void Shell::deny(AEECLSID cls) { config_.denied.insert(cls); }

void Shell::postEvent(AEEEvent evt, uint16_t wParam, uint32_t dwParam) {
  loop_.post([this, evt, wParam, dwParam] {
    // The captured pointer may dangle by now, so it is only compared with the live ones before any
    // member is touched. The applet is looked up at delivery, not when the event was posted.
    if (liveShells().count(this) != 0) sendEvent(evt, wParam, dwParam);
  });
}

boolean Shell::sendEvent(AEEEvent evt, uint16_t wParam, uint32_t dwParam) {
  if (applet_ == nullptr) return FALSE;
  TraceCall t("IApplet", "HandleEvent");
  traceEventArgs(t, evt, wParam, dwParam);
  // Stays FALSE unless the handler returns and assigns it.
  boolean handled = FALSE;
  IApplet* applet = applet_;
  const GuardSite site{"HandleEvent", nullptr, evt, wParam, dwParam};
  Guard::run(site, [&] { handled = IAPPLET_HandleEvent(applet, evt, wParam, dwParam); });
  t.result(handled);
  return handled;
}

int Shell::createInstance(AEECLSID cls, void** ppobj) {
  TraceCall t("IShell", "CreateInstance");
  t.argNamed("cls", cls, classIdName(cls));
  int rc = SUCCESS;
  auto it = classes_.find(cls);
  // On every failure *ppobj is left unwritten. A denied class is refused even when it has a
  // factory.
  if (ppobj == nullptr) {
    rc = EBADPARM;
  } else if (config_.denied.count(cls) != 0 || it == classes_.end()) {
    // Only denied classes are noted, each once; an unregistered one gets the same error without a
    // note.
    if (config_.denied.count(cls) != 0 &&
        std::find(deniedAsked_.begin(), deniedAsked_.end(), cls) == deniedAsked_.end())
      deniedAsked_.push_back(cls);
    rc = ECLASSNOTSUPPORT;
  } else if (void* obj = it->second(*this); obj == nullptr) {
    rc = EFAILED;
  } else {
    *ppobj = obj;
    t.argPtr("object", obj);
  }
  t.resultNamed(rc, resultName(rc));
  return rc;
}

void Shell::getDeviceInfo(AEEDeviceInfo* pdi) {
  TraceCall t("IShell", "GetDeviceInfo");
  if (pdi == nullptr) return;
  // Fields not set below read as 0.
  std::memset(pdi, 0, sizeof *pdi);
  pdi->cxScreen = static_cast<uint16_t>(config_.screenWidth);
  pdi->cyScreen = static_cast<uint16_t>(config_.screenHeight);
  pdi->nColorDepth = 24;
  t.arg("cxScreen", pdi->cxScreen).arg("cyScreen", pdi->cyScreen);
}

}  // namespace sim
