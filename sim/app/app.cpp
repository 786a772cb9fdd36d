// Loads an applet module into the platform stand-in, runs its applet from
// start to stop, and unloads it; the report tells what the module left behind.
#include "app/app.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/modulefile.h"
#include "core/faults.h"
#include "core/files.h"
#include "core/guard.h"
#include "core/heapline.h"
#include "core/output.h"
#include "core/sleep.h"
#include "core/trace.h"
#include "display/display.h"
#include "display/textctl.h"
#include "web/web.h"

namespace sim {

namespace {

// Copies the module file into a new private folder under $TMPDIR; the copy's
// path, or empty with *error set.
std::string copyModule(const std::string& path, std::string* dir, std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/handset-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    *error = "cannot make a folder for its copy in " + pattern + ": " + std::strerror(errno);
    return {};
  }
  *dir = pattern;
  const std::string copy = pattern + "/" + std::filesystem::path(path).filename().string();
  std::error_code ec;
  std::filesystem::copy_file(path, copy, ec);
  if (ec) {
    *error = "cannot copy it to " + copy + ": " + ec.message();
    return {};
  }
  return copy;
}

void replaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text->find(from, at)) != std::string::npos; at += to.size())
    text->replace(at, from.size(), to);
}

std::string hexClass(AEECLSID cls) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(cls));
  return buf;
}

}  // namespace

std::string heapSummary(const Heap::Stats& stats, bool withLimit) {
  std::string out = heapSummaryLine(stats.allocations, stats.failed, stats.peakBytes,
                                    stats.liveBlocks, stats.liveBytes);
  if (withLimit && stats.limitBytes != 0)
    out += ", limit " + std::to_string(stats.limitBytes) + " bytes";
  return out;
}

std::string HeapReport::text() const {
  std::string out = heapSummary(stats, false) + "\n";
  char line[512];
  for (const Heap::Block& b : blocks)
    out += heapLiveBlockLine(b.size, b.file, b.line, b.serial) + "\n";
  for (const Heap::BadFree& f : badFrees) {
    std::string where =
        f.file.empty() ? "an unnamed call site" : f.file + ":" + std::to_string(f.line);
    std::string why = !f.freedBefore          ? "not a block of this heap"
                      : f.freedAtFile.empty() ? "freed already"
                                              : "freed already at " + f.freedAtFile + ":" +
                                                    std::to_string(f.freedAtLine);
    std::snprintf(line, sizeof line, "heap: bad free of %p at %s (%s)\n", f.address, where.c_str(),
                  why.c_str());
    out += line;
  }
  for (const Object::Live& o : objects) out += liveObjectLine(o.iface, o.refs) + "\n";
  if (withdrawnCallbacks != 0) {
    std::snprintf(line, sizeof line, "loop: %zu callbacks left waiting, withdrawn\n",
                  withdrawnCallbacks);
    out += line;
  }
  if (shellRefs != 1) {
    // The runner's own reference is not counted: what is shown is what others still hold.
    std::snprintf(line, sizeof line, "shell: %lld references held\n",
                  static_cast<long long>(shellRefs) - 1);
    out += line;
  }
  if (shellOverReleases != 0) {
    std::snprintf(line, sizeof line, "shell: %u releases beyond the references taken\n",
                  static_cast<unsigned>(shellOverReleases));
    out += line;
  }
  for (const std::string& f : faults) out += f + "\n";
  return out;
}

void App::DlClose::operator()(void* handle) const {
  if (handle != nullptr) ::dlclose(handle);
}

App::App(const Config& config)
    : screen_(config.screenWidth, config.screenHeight, config.fontFile, config.fontSize),
      shell_(config, loop_),
      moduleCopy_(config.moduleCopy) {
  for (AEECLSID cls : config.denied) shell_.deny(cls);
#ifdef __EMSCRIPTEN__
  // No file to wait on in the web form: the loop's waits give the page or
  // node their turn, and a fetch or a key ends them early.
  loop_.setSleep([](int ms) { handset_sleep(ms); });
#endif
  registerDisplayClasses(shell_, screen_);
  registerWebClasses(shell_);
  // A record the module frees while it still waits would be written to, and
  // its notify function called, after the memory went: it is withdrawn first.
  releaseObserver_ = Heap::instance().onRelease(
      [this](const void* block, size_t size) { withdrawn_ += loop_.withdraw(block, size); });
  Guard::install();
  Guard::onFault([this](const GuardFault& fault) { crashed(fault); });
}

App::~App() {
  stop();
  Guard::onFault(nullptr);
  Heap::instance().noRelease(releaseObserver_);
}

void App::crashed(const GuardFault& fault) {
  crash_ = crashReport(fault, map_, Guard::watchdog());
  shell_.setApplet(nullptr);
  Trace::note("handset", crash_->hang ? "Hang" : "Crash", crash_->json());
  console_.add(crash_->text());
  // Stopped from the loop, out of whatever platform work called the module.
  loop_.post([this] {
    if (crash_ && loaded()) stop();
  });
}

bool App::ready(std::string* error) const { return screen_.ok(error); }

bool App::editorOpen() const { return textCtlOpen(shell_); }

bool App::load(const std::string& path, AEECLSID cls, LoadError* error) {
  const uint64_t failedBefore = Heap::instance().stats().failed;
  auto fail = [&](std::string message) {
    unload();
    if (error != nullptr)
      *error = {std::move(message), Heap::instance().stats().failed != failedBefore};
    return false;
  };
  if (loaded()) return fail(path + ": another module is loaded already");
  modulePath_ = path;
  crash_.reset();
  freedNote_.clear();
  Guard::allow();
  // Leaks and peak at the stop are this module's, also after a reload.
  Heap::instance().restartPeak();
  firstSerial_ = Heap::instance().stats().allocations + 1;
  firstObject_ = Object::made() + 1;
  lastCls_ = cls;

  if (std::string why = notRegularFile(path); !why.empty())
    return fail("cannot load " + path + ": " + why);

  // The module's prints are timed from here: AEEMod_Load may print already.
  AppOutput::start(std::filesystem::path(path).stem().string());
  // The file at that path, never a library of that name found elsewhere:
  // dlopen searches the library path for a name without a slash.
  std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  if (moduleCopy_) {
    std::string why;
    file = copyModule(path, &copyDir_, &why);
    if (file.empty()) return fail("cannot load " + path + ": " + why);
  }
  // The loader faults, rather than fails, on a file cut short.
  if (std::string why = moduleFileProblem(file); !why.empty())
    return fail("cannot load " + path + ": not a loadable module (" + why + ")");
  ::dlerror();
  handle_.reset(::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!handle_) {
    const char* said = ::dlerror();
    std::string why = said != nullptr ? said : "unknown reason";
    if (moduleCopy_) replaceAll(&why, file, path);
    return fail("cannot load " + path + ": not a loadable module (" + why + ")");
  }
  auto entry = reinterpret_cast<PFNMODLOAD>(::dlsym(handle_.get(), AEEMOD_LOAD_NAME));
  if (entry == nullptr)
    return fail(path + " is not an applet module: it does not export " AEEMOD_LOAD_NAME);
  map_ = moduleMap(handle_.get(), path);
  Guard::setModule(map_.begin, map_.end);
  auto crashedLoading = [&] {
    const std::string what = crash_->headline;
    fail(path + ": the module " + (crash_->hang ? "hung" : "crashed") + " while loading: " + what);
    if (error != nullptr) error->crashed = true;
    return false;
  };

  IModule* module = nullptr;
  int rc = EFAILED;
  if (!Guard::run({AEEMOD_LOAD_NAME, reinterpret_cast<const void*>(entry)}, [&] {
        rc =
            entry(shell_.iface(), const_cast<AEEHelperFuncs*>(Heap::instance().helpers()), &module);
      }))
    return crashedLoading();
  if (rc != SUCCESS || module == nullptr) {
    if (rc == SUCCESS && module == nullptr)
      return fail(path + ": " AEEMOD_LOAD_NAME " reported success but gave no module");
    // A module given back together with a failure code is not ours to release.
    return fail(path + ": " AEEMOD_LOAD_NAME " failed with code " + std::to_string(rc));
  }
  module_ = module;

  IApplet* applet = nullptr;
  if (!Guard::run({"IModule CreateInstance", nullptr},
                  [&] { rc = IMODULE_CreateInstance(module_, shell_.iface(), cls, &applet); }))
    return crashedLoading();
  if (rc != SUCCESS || applet == nullptr) {
    if (rc == SUCCESS)
      return fail(path + ": CreateInstance of class " + hexClass(cls) +
                  " reported success but gave no applet");
    std::string denied;
    for (AEECLSID d : shell_.deniedAsked()) denied += (denied.empty() ? "" : ", ") + hexClass(d);
    return fail(path + ": the module made no applet of class " + hexClass(cls) +
                " (CreateInstance returned " + std::to_string(rc) + ")" +
                (denied.empty() ? "" : "; it asked for class " + denied + ", which was denied"));
  }
  applet_ = applet;
  shell_.setApplet(applet_);
  return true;
}

bool App::reload(LoadError* error) {
  if (modulePath_.empty()) {
    if (error != nullptr) *error = {"no module was loaded before", false};
    return false;
  }
  const std::string path = modulePath_;
  return load(path, lastCls_, error);
}

bool App::start() {
  if (applet_ == nullptr) return false;
  if (shell_.sendEvent(EVT_APP_START, 0, 0)) {
    console_.add("started " + modulePath_);
    return true;
  }
  if (!crash_) console_.add("declined: EVT_APP_START returned FALSE");
  stop();
  return false;
}

bool App::post(AEEEvent evt, uint16_t wParam, uint32_t dwParam) {
  if (lifecycleEvent(evt)) return false;
  if (applet_ != nullptr) shell_.postEvent(evt, wParam, dwParam);
  return true;
}

void App::suspend() {
  if (applet_ == nullptr) return;
  shell_.postEvent(EVT_APP_SUSPEND, 0, 0);
  console_.add("suspended");
}

void App::resume() {
  if (applet_ == nullptr) return;
  shell_.postEvent(EVT_APP_RESUME, 0, 0);
  console_.add("resumed");
}

void App::stop() {
  const bool wasLoaded = loaded();
  if (applet_ != nullptr && !crash_) shell_.sendEvent(EVT_APP_STOP, 0, 0);
  unload();
  if (wasLoaded) noteStopped();
}

// "stopped", then the heap of this load in the summary line every report
// uses (its live blocks are this load's), and each block and object it left.
void App::noteStopped() {
  const Heap::Stats stats = Heap::instance().stats();
  size_t blocks = 0, bytes = 0;
  std::string where;
  for (const Heap::Block& b : Heap::instance().live()) {
    if (b.serial < firstSerial_) continue;
    ++blocks;
    bytes += b.size;
    where += "\n" + heapLiveBlockLine(b.size, b.file, b.line, b.serial);
  }
  for (const Object::Live& o : Object::live()) {
    if (o.order < firstObject_) continue;  // left by a module loaded before
    where += "\n" + liveObjectLine(o.iface, o.refs);
  }
  const std::string summary =
      heapSummaryLine(stats.allocations, stats.failed, stats.peakBytes, blocks, bytes);
  if (crash_) {
    console_.add("stopped: " + std::string(crash_->hang ? "hung" : "crashed") +
                 ", module unloaded");
    console_.add(summary + (freedNote_.empty() ? "" : "\nheap: " + freedNote_) + where);
    return;
  }
  console_.add("stopped");
  console_.add(summary + where);
}

void App::unload() {
  shell_.setApplet(nullptr);
  // A crashed module is asked for nothing more: its releases could crash again.
  if (applet_ != nullptr) {
    IApplet* applet = applet_;
    applet_ = nullptr;
    if (!crash_) Guard::run({"IApplet Release", nullptr}, [applet] { IAPPLET_Release(applet); });
  }
  if (module_ != nullptr) {
    IModule* module = module_;
    module_ = nullptr;
    if (!crash_) Guard::run({"IModule Release", nullptr}, [module] { IMODULE_Release(module); });
  }
  if (handle_) {
    // Nothing of the module may run once its code is gone: what its leaked
    // objects still do is stopped, and the records left waiting (in leaked
    // blocks or in the module's own data) are withdrawn while still mapped.
    withdrawn_ += loop_.withdraw(nullptr, 0);
    Object::withdrawAll();
    if (crash_) freeLeftovers();
    // What the module wrote past its blocks or into freed ones is said now,
    // while its blocks' tags still name where they came from.
    Heap::instance().check();
  }
  Guard::setModule(0, 0);
  handle_.reset();
  dropRetiredRecords();
  if (!copyDir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(copyDir_, ignored);
    copyDir_.clear();
  }
}

// After a crash nothing of the module will free what it holds: its objects
// are released and its blocks freed here, and the console says what went.
void App::freeLeftovers() {
  size_t objects = 0;
  for (const Object::Live& o : Object::live())
    if (o.order >= firstObject_) ++objects;
  const size_t released = Object::releaseAllFrom(firstObject_);
  size_t blocks = 0, bytes = 0;
  for (const Heap::Block& b : Heap::instance().live()) {
    if (b.serial < firstSerial_) continue;
    ++blocks;
    bytes += b.size;
    Heap::instance().free(const_cast<void*>(b.address));
  }
  // The references the module took on the shell went with it.
  while (shell_.refs() > 1) shell_.release();
  freedNote_ = "freed what it left: " + std::to_string(blocks) + " blocks (" +
               std::to_string(bytes) + " bytes), " + std::to_string(released) + " of " +
               std::to_string(objects) + " objects";
}

HeapReport App::report() const {
  HeapReport r;
  r.stats = Heap::instance().stats();
  r.blocks = Heap::instance().live();
  r.objects = Object::live();
  r.badFrees = Heap::instance().badFrees();
  r.shellRefs = shell_.refs();
  r.shellOverReleases = shell_.overReleases();
  r.withdrawnCallbacks = withdrawn_;
  r.faults = ModuleFaults::all();
  return r;
}

}  // namespace sim
