// The shell: creates platform objects from a registry of classes, gives the
// device information, and delivers events to the running applet from the loop.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "aee_shell.h"
#include "core/config.h"
#include "core/object.h"

namespace sim {

class Loop;

// The shell is owned by the runner; its count only shows who still holds it.
class Shell {
 public:
  // A factory returns a new object's interface pointer holding one reference,
  // or nullptr when it cannot make one.
  using Factory = std::function<void*(Shell&)>;

  Shell(const Config& config, Loop& loop);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  uint32_t addRef() { return ++refs_; }
  // A Release beyond the references taken is refused and counted: the
  // runner's own reference is never the module's to drop.
  uint32_t release();
  uint32_t refs() const { return refs_; }
  uint32_t overReleases() const { return overReleases_; }

  IShell* iface() { return rec_.get(); }
  const Config& config() const { return config_; }
  // The network's conditions now: from the config at first, then as a
  // scenario changes them. Web clients read them at each request.
  NetConditions& net() { return net_; }
  Loop& loop() { return loop_; }

  void registerClass(AEECLSID cls, Factory factory);
  void deny(AEECLSID cls);
  // The denied classes a module asked for, in the order first asked.
  const std::vector<AEECLSID>& deniedAsked() const { return deniedAsked_; }

  // The applet that events go to; nullptr when none runs.
  void setApplet(IApplet* applet) { applet_ = applet; }
  // Queues an event for the applet; it is delivered from the loop, never from
  // inside the caller. Dropped when no applet runs by then.
  void postEvent(AEEEvent evt, uint16_t wParam, uint32_t dwParam);
  // Delivers an event now (callers must be the loop or the runner, never module code).
  boolean sendEvent(AEEEvent evt, uint16_t wParam, uint32_t dwParam);

  // IShell operations.
  int createInstance(AEECLSID cls, void** ppobj);
  void getDeviceInfo(AEEDeviceInfo* pdi);

  using Rec = Record<IShell, Shell>;

 private:
  Config config_;
  NetConditions net_;
  Loop& loop_;
  std::map<AEECLSID, Factory> classes_;
  std::vector<AEECLSID> deniedAsked_;
  IApplet* applet_ = nullptr;
  uint32_t refs_ = 1;  // the runner's own
  uint32_t overReleases_ = 0;
  Rec rec_;
};

// The name tracedAddRefThunk and tracedReleaseThunk write for the shell.
inline const char* traceIfaceName(const Shell&) { return "IShell"; }

}  // namespace sim
