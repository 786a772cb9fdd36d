// Recording doubles of the platform for unit tests of module code: helper
// table, shell, display and module, all writing into one shared call log.
//
// How to use:
//   dbl::Platform p;                 // clears dbl::Log(), builds the doubles,
//                                    // installs p.helpers as g_helpers, and lets
//                                    // p.shell hand out p.display for AEECLSID_DISPLAY
//   ... call module code with p.shell.Iface(), p.module.Iface() ...
//   EXPECT_EQ(dbl::Log().Only({"IDisplay.", "helpers.FREE"}), (std::vector<std::string>{...}));
//
// Log entries read "Interface.Operation" ("IShell.CreateInstance", "helpers.MALLOC",
// "helpers.FREE", "IDisplay.DrawText"); arguments live in each double's own
// records. A double never frees itself when its count reaches zero: the test
// owns it and reads Refs() afterwards.
//
// Adding a double in another test folder: derive from dbl::Counted, hold a
// dbl::Binding<IFoo, FooDouble> whose vtable forwards through Self(), log with
// dbl::Log().Add("IFoo.Op"), and hand it out with shell.Provide(CLSID, foo).
#ifndef TESTS_DOUBLES_DOUBLES_H
#define TESTS_DOUBLES_DOUBLES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "aee_display.h"
#include "aee_helpers.h"
#include "aee_shell.h"

namespace dbl {

// The ordered record of calls across every double.
class CallLog {
 public:
  void Add(std::string entry) { entries_.push_back(std::move(entry)); }
  void Clear() { entries_.clear(); }
  const std::vector<std::string> &Entries() const { return entries_; }
  // The entries that start with any of the prefixes, in order.
  std::vector<std::string> Only(std::initializer_list<const char *> prefixes) const;
  // How many entries equal entry.
  int Count(const std::string &entry) const;
  // Index of the first entry equal to entry at or after from, or -1.
  int IndexOf(const std::string &entry, int from = 0) const;

 private:
  std::vector<std::string> entries_;
};

CallLog &Log();

// Turns an interface pointer back into its double. I is the C interface struct
// (a record whose only field points to its table); Binding keeps it first.
template <class I, class Self>
struct Binding {
  I iface;
  Self *self;
  static Self *From(const I *p) { return reinterpret_cast<const Binding *>(p)->self; }
};

// Reference counting shared by every object double; AddRef/Release log
// "<name>.AddRef" / "<name>.Release".
class Counted {
 public:
  explicit Counted(std::string name) : name_(std::move(name)) {}
  virtual ~Counted() = default;
  Counted(const Counted &) = delete;
  Counted &operator=(const Counted &) = delete;

  uint32_t AddRef();
  uint32_t Release();
  // A reference handed out by a factory, as a freshly created object holds; not logged.
  void Grant() { ++refs_; }
  uint32_t Refs() const { return refs_; }
  int AddRefCalls() const { return addRefCalls_; }
  int ReleaseCalls() const { return releaseCalls_; }
  const std::string &Name() const { return name_; }
  // The interface pointer the platform would hand out.
  virtual void *Interface() = 0;

 private:
  std::string name_;
  uint32_t refs_ = 0;
  int addRefCalls_ = 0;
  int releaseCalls_ = 0;
};

// The helper-function table. Only one may exist at a time: its C entries reach
// it through a process-wide pointer.
class HelperDouble {
 public:
  struct Block {
    uint32_t size = 0;
    std::string file;  // empty until heapTag names the block
    int line = 0;
  };

  HelperDouble();
  ~HelperDouble();  // releases what is still live, so a failing test does not leak
  HelperDouble(const HelperDouble &) = delete;
  HelperDouble &operator=(const HelperDouble &) = delete;

  const AEEHelperFuncs *Table() const { return &table_; }

  // The nth MALLOC from now (1 is the next one) returns NULL; 0 cancels.
  void FailNthAllocation(int n);
  // Every MALLOC returns NULL while set.
  void FailAllAllocations(bool fail) { failAll_ = fail; }

  int MallocCalls() const { return mallocCalls_; }  // attempts, failed ones included
  int Allocations() const { return allocations_; }  // blocks handed out
  int Frees() const { return frees_; }              // blocks released (FREE(NULL) not counted)
  size_t LiveBlocks() const { return live_.size(); }
  uint32_t LiveBytes() const;
  bool IsLive(const void *p) const { return live_.count(p) != 0; }
  // Live block p, or nullptr.
  const Block *Find(const void *p) const;
  // Every block ever handed out, in order, with its tag (kept after FREE).
  const std::vector<Block> &History() const { return history_; }
  const std::vector<const void *> &Freed() const { return freed_; }
  // Every DBGPRINTF's text, one entry per call.
  const std::vector<std::string> &Prints() const { return prints_; }

 private:
  static void *Malloc(uint32_t size);
  static void *HeapTag(void *block, const char *file, int line);
  static void Free(void *block);
  static void HeapFree(void *block, const char *file, int line);
  static uint32_t Strlen(const char *s);
  static uint32_t Wstrlen(const AECHAR *s);
  static AECHAR *Strtowstr(const char *src, AECHAR *dst, int dstBytes);
  static AECHAR *Strexpand(const uint8_t *src, int srcLen, AECHAR *dst, int dstBytes);
  static uint32_t Wstrlcat(AECHAR *dst, const AECHAR *src, uint32_t dstSize);
  static int Sprintf(char *buf, const char *fmt, ...);
  static void DbgPrintf(const char *fmt, ...);

  AEEHelperFuncs table_;
  int failAt_ = 0;  // MallocCalls() value that fails, 0 for none
  bool failAll_ = false;
  int mallocCalls_ = 0;
  int allocations_ = 0;
  int frees_ = 0;
  std::map<const void *, size_t> live_;  // block -> index in history_
  std::vector<Block> history_;
  std::vector<const void *> freed_;
  std::vector<std::string> prints_;
};

// A module: counts references; CreateInstance logs and yields nothing.
class ModuleDouble : public Counted {
 public:
  ModuleDouble();
  IModule *Iface() { return &obj_.iface; }
  void *Interface() override { return Iface(); }

 private:
  Binding<IModule, ModuleDouble> obj_;
};

// The display: fixed-width characters, a configurable line height, and every
// drawing kept with its arguments.
class DisplayDouble : public Counted {
 public:
  struct Text {
    std::u16string text;  // copied at the time of the call
    int count, x, y;
    bool hasBackground;
    uint32_t flags;
    AEEFont font;
  };
  struct Rect {
    AEERect rc;
    RGBVAL frame, fill;
    uint32_t flags;
  };
  struct Measure {
    const AECHAR *text;  // the caller's pointer, to tell which position was measured
    int count, maxWidth, fits;
    AEEFont font;
  };
  // A drawing operation in order: 'T' text, 'R' rect, 'U' update, with its index
  // into Texts(), Rects() or Updates().
  struct Op {
    char kind;
    size_t index;
  };

  DisplayDouble();
  IDisplay *Iface() { return &obj_.iface; }
  void *Interface() override { return Iface(); }

  void SetLineHeight(int h) { lineHeight_ = h; }
  void SetCharWidth(int w) { charWidth_ = w; }
  int LineHeight() const { return lineHeight_; }
  int CharWidth() const { return charWidth_; }

  const std::vector<Text> &Texts() const { return texts_; }
  const std::vector<Rect> &Rects() const { return rects_; }
  const std::vector<Measure> &Measures() const { return measures_; }
  const std::vector<bool> &Updates() const { return updates_; }  // the deferred flag of each
  const std::vector<Op> &Ops() const { return ops_; }
  int FontMetricsCalls() const { return fontMetricsCalls_; }
  void ClearDrawings();

 private:
  friend struct DisplayOps;
  static const IDisplayVtbl kVtbl;
  Binding<IDisplay, DisplayDouble> obj_;
  int lineHeight_ = 16;
  int charWidth_ = 8;
  int fontMetricsCalls_ = 0;
  std::vector<Text> texts_;
  std::vector<Rect> rects_;
  std::vector<Measure> measures_;
  std::vector<bool> updates_;
  std::vector<Op> ops_;
};

// The shell: a count, a device with a configurable screen, and CreateInstance
// served by per-class factories (a factory returning nullptr denies the class).
class ShellDouble : public Counted {
 public:
  using Factory = std::function<void *()>;

  ShellDouble();
  IShell *Iface() { return &obj_.iface; }
  void *Interface() override { return Iface(); }

  void SetScreen(uint16_t width, uint16_t height) {
    width_ = width;
    height_ = height;
  }
  void RegisterFactory(AEECLSID cls, Factory f) { factories_[cls] = std::move(f); }
  // CreateInstance(cls) hands out obj with a granted reference.
  void Provide(AEECLSID cls, Counted &obj);
  // CreateInstance(cls) yields nothing.
  void Deny(AEECLSID cls);
  // The class asked for by each CreateInstance, in order.
  const std::vector<AEECLSID> &Requested() const { return requested_; }
  int DeviceInfoCalls() const { return deviceInfoCalls_; }

 private:
  friend struct ShellOps;
  Binding<IShell, ShellDouble> obj_;
  uint16_t width_ = 176;
  uint16_t height_ = 220;
  int deviceInfoCalls_ = 0;
  std::map<AEECLSID, Factory> factories_;
  std::vector<AEECLSID> requested_;
};

// The usual set: helpers, a shell holding the platform's reference, a display the
// shell hands out, and a module with the platform's reference. Clears the log.
struct Platform {
  Platform();
  HelperDouble helpers;
  ShellDouble shell;
  DisplayDouble display;
  ModuleDouble module;

#ifdef AEE_MODULE_CODE
  // Module code under test reaches the helpers through g_helpers.
  void InstallHelpers() { g_helpers = helpers.Table(); }
#endif
};

// Wide text from ASCII or UTF-8-free literals, for comparisons.
std::u16string Wide(const char *s);
std::u16string Wide(const AECHAR *s);

}  // namespace dbl

#endif
