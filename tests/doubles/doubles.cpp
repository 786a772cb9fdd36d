// The recording doubles: strict helper table (unknown or double FREE fails the
// test), counted shell, display and module, all logging into one call log.
#include "doubles.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dbl {

// Stands in for the platform in unit tests: a helper function table, a module, a display and a
// shell whose entry points write their names to one log and keep what the tests want to check. The
// log is created on first use and lasts as long as the process, so entries pile up until it is
// cleared. Interface functions find their double through Binding from the pointer they are called
// on. Helper functions get no such pointer; those that need state reach it through g_current, so
// just one HelperDouble may be alive at a time. Counted carries the reference counting that
// module, display and shell share.
CallLog &Log() {
  static CallLog log;
  return log;
}

// Keeps the log's order. The inner break lists an entry once even when several prefixes match it,
// as "IDisplay." and "IDisplay.Draw" both match "IDisplay.DrawText".
std::vector<std::string> CallLog::Only(std::initializer_list<const char *> prefixes) const {
  std::vector<std::string> out;
  for (const std::string &e : entries_) {
    for (const char *p : prefixes) {
      if (e.rfind(p, 0) == 0) {
        out.push_back(e);
        break;
      }
    }
  }
  return out;
}

// Compares whole entries, unlike Only, which goes by prefix.
int CallLog::Count(const std::string &entry) const {
  int n = 0;
  for (const std::string &e : entries_) n += e == entry;
  return n;
}

// A negative from counts as 0, and one past the end finds nothing. Passing the last hit plus one
// finds the next: with A, B, A in the log, IndexOf("A", 1) gives 2.
int CallLog::IndexOf(const std::string &entry, int from) const {
  for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < entries_.size(); ++i) {
    if (entries_[i] == entry) return static_cast<int>(i);
  }
  return -1;
}

uint32_t Counted::AddRef() {
  Log().Add(name_ + ".AddRef");
  ++addRefCalls_;
  return ++refs_;
}

// Reaching zero destroys nothing; the count is only a record. A release too many fails the test
// and returns 0 instead of counting below zero, but it is still logged and counted as a call.
uint32_t Counted::Release() {
  Log().Add(name_ + ".Release");
  ++releaseCalls_;
  if (refs_ == 0) {
    ADD_FAILURE() << name_ << " released more often than it was referenced";
    return 0;
  }
  return --refs_;
}

// ---- helper table ----

namespace {
// The instance whose table is in use, set by the constructor and cleared by the destructor.
HelperDouble *g_current = nullptr;

HelperDouble &Current() {
  if (g_current == nullptr) {
    // A helper called with no table alive is a test set-up fault; stop loudly.
    fprintf(stderr, "helper called with no HelperDouble alive\n");
    abort();
  }
  return *g_current;
}
}  // namespace

HelperDouble::HelperDouble() {
  if (g_current != nullptr) ADD_FAILURE() << "two HelperDoubles alive at once";
  g_current = this;
  table_.malloc = Malloc;
  table_.heapTag = HeapTag;
  table_.free = Free;
  table_.strlen = Strlen;
  table_.wstrlen = Wstrlen;
  table_.strtowstr = Strtowstr;
  table_.strexpand = Strexpand;
  table_.wstrlcat = Wstrlcat;
  table_.sprintf = Sprintf;
  table_.dbgprintf = DbgPrintf;
  table_.heapFree = HeapFree;
}

HelperDouble::~HelperDouble() {
  // Blocks still live are released here without failing the test or logging a FREE, so a test that
  // cares about leaks has to check before this point.
  for (auto &[block, index] : live_) free(const_cast<void *>(block));
  // An older instance that dies after a newer one took over must not clear the newer one's
  // pointer.
  if (g_current == this) g_current = nullptr;
}

// Counts from the calls made so far: after 3 calls, n = 2 sets 5, so call 4 succeeds, call 5
// returns null and call 6 succeeds again. Zero or less switches this off, because Malloc raises
// the counter before comparing and never compares 0.
void HelperDouble::FailNthAllocation(int n) { failAt_ = n > 0 ? mallocCalls_ + n : 0; }

// Adds the sizes as requested, so a zero-byte block counts as 0 although it occupies a byte.
uint32_t HelperDouble::LiveBytes() const {
  uint32_t total = 0;
  for (auto &[block, index] : live_) total += history_[index].size;
  return total;
}

// Finds live blocks only; a freed block gives null even though its history entry stays.
const HelperDouble::Block *HelperDouble::Find(const void *p) const {
  auto it = live_.find(p);
  return it == live_.end() ? nullptr : &history_[it->second];
}

void *HelperDouble::Malloc(uint32_t size) {
  HelperDouble &h = Current();
  Log().Add("helpers.MALLOC");
  // Counts refused calls too, which FailNthAllocation relies on; allocations_ counts only blocks
  // handed out.
  ++h.mallocCalls_;
  if (h.failAll_ || h.mallocCalls_ == h.failAt_) return nullptr;
  // Asks for at least one byte, because calloc may return null for a size of zero and that would
  // look like a failed allocation.
  void *p = calloc(1, size == 0 ? 1 : size);
  if (p == nullptr) return nullptr;
  ++h.allocations_;
  h.history_.push_back(Block{size, std::string(), 0});
  // Maps the address to its history entry. When the C library reuses a freed address, it points to
  // the new entry and the old one is kept.
  h.live_[p] = h.history_.size() - 1;
  return p;
}

void *HelperDouble::HeapTag(void *block, const char *file, int line) {
  HelperDouble &h = Current();
  Log().Add("helpers.heapTag");
  // Null passes through, so the result of a failed MALLOC can be tagged without a check.
  if (block == nullptr) return nullptr;
  auto it = h.live_.find(block);
  if (it == h.live_.end()) {
    ADD_FAILURE() << "heapTag on a block the helpers never handed out";
    return block;
  }
  // A std::string cannot be made from a null pointer, so a null file is stored as empty.
  h.history_[it->second].file = file != nullptr ? file : "";
  h.history_[it->second].line = line;
  return block;
}

void HelperDouble::Free(void *block) {
  HelperDouble &h = Current();
  Log().Add("helpers.FREE");
  if (block == nullptr) return;
  auto it = h.live_.find(block);
  // Looked up before anything is released, so an unknown pointer fails the test and never reaches
  // the C library's free.
  if (it == h.live_.end()) {
    ADD_FAILURE() << "FREE of a block that is not live (double free or foreign pointer)";
    return;
  }
  h.live_.erase(it);
  h.freed_.push_back(block);
  ++h.frees_;
  free(block);
}

// The call site is the real heap's to report; here FREE is FREE.
void HelperDouble::HeapFree(void *block, const char *, int) { Free(block); }

// Needs no live HelperDouble, since it only touches the log; the same holds for the other string
// helpers, but not for DbgPrintf.
uint32_t HelperDouble::Strlen(const char *s) {
  Log().Add("helpers.STRLEN");
  return static_cast<uint32_t>(strlen(s));
}

uint32_t HelperDouble::Wstrlen(const AECHAR *s) {
  Log().Add("helpers.WSTRLEN");
  uint32_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// The size is in bytes and room in 16-bit units: 6 bytes hold two characters and the terminator.
// Without room for even the terminator, dst is left untouched.
AECHAR *HelperDouble::Strtowstr(const char *src, AECHAR *dst, int dstBytes) {
  Log().Add("helpers.STRTOWSTR");
  int room = dstBytes / 2;
  if (room <= 0) return dst;
  int i = 0;
  // The room is tested before src[i] is read, so src needs no terminator within the part that
  // fits. The cast stops bytes from 0x80 up being sign-extended: E9 becomes 0x00E9.
  for (; i < room - 1 && src[i] != 0; ++i) dst[i] = static_cast<uint8_t>(src[i]);
  dst[i] = 0;
  return dst;
}

namespace {

// The one Shift-JIS character at src (1 or 2 of its len bytes) into *c: the
// bytes taken, 0 for a bad sequence, -1 when no converter exists. MinGW has no
// iconv; Windows converts Shift-JIS as code page 932.
int ShiftJisCharacter(const uint8_t *src, int len, AECHAR *c) {
#ifdef _WIN32
  // One byte is tried first, then two. A lead byte alone is refused because of
  // MB_ERR_INVALID_CHARS, so 83 65 is taken on the second try.
  for (int take = 1; take <= 2 && take <= len; ++take) {
    wchar_t unit[2];
    int n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, reinterpret_cast<const char *>(src),
                                take, unit, 2);
    if (n == 1) {
      *c = static_cast<AECHAR>(unit[0]);
      return take;
    }
  }
  return 0;
#else
  // Opened once and kept for the rest of the process.
  static iconv_t cd = iconv_open("UTF-16LE", "SHIFT_JIS");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv has no SHIFT_JIS";
    return -1;
  }
  for (int take = 1; take <= 2 && take <= len; ++take) {
    char in[2];
    char unit[4];
    memcpy(in, src, take);
    char *ip = in;
    size_t il = take;
    char *op = unit;
    size_t ol = sizeof(unit);
    // Puts the converter back in its initial state, so an earlier failed try cannot affect this
    // one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Accepts only a conversion that used up all the bytes taken and gave exactly one 16-bit unit.
    if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0 && op - unit == 2) {
      memcpy(c, unit, 2);
      return take;
    }
    // EINVAL means the input stopped inside a character, so a second byte may complete it; after
    // other errors a longer try is pointless.
    if (errno != EINVAL) break;
  }
  return 0;
#endif
}

}  // namespace

// Converts until the source ends or one unit is left for the terminator. With 83 65 41 and 16
// bytes of room, pos goes 0, 2, 3 and dst gets two characters and a zero. A source length of zero
// or less gives an empty string.
AECHAR *HelperDouble::Strexpand(const uint8_t *src, int srcLen, AECHAR *dst, int dstBytes) {
  Log().Add("helpers.STREXPAND");
  int room = dstBytes / 2;
  if (room <= 0) return dst;
  int out = 0;
  int pos = 0;
  while (pos < srcLen && out < room - 1) {
    // One character at a time, so every output unit stays within the room left.
    int take = ShiftJisCharacter(src + pos, srcLen - pos, &dst[out]);
    // Without a converter the result is an empty string; the test has already been failed.
    if (take < 0) {
      dst[0] = 0;
      return dst;
    }
    // A bad sequence costs one byte and yields U+FFFD, so the byte after it is tried afresh as the
    // start of a character.
    if (take == 0) {
      dst[out] = 0xFFFD;
      take = 1;
    }
    ++out;
    pos += take;
  }
  dst[out] = 0;
  return dst;
}

// Sizes here are in 16-bit units, not bytes. It returns the length the full result would have, so
// a value of dstSize or more means it was cut: "ab" plus "cde" with dstSize 5 leaves "abcd" and
// returns 5.
uint32_t HelperDouble::Wstrlcat(AECHAR *dst, const AECHAR *src, uint32_t dstSize) {
  Log().Add("helpers.WSTRLCAT");
  uint32_t srcLen = 0;
  while (src[srcLen] != 0) ++srcLen;
  uint32_t dstLen = 0;
  while (dstLen < dstSize && dst[dstLen] != 0) ++dstLen;
  if (dstLen == dstSize) return dstSize + srcLen;  // no terminator inside: touch nothing
  uint32_t i = 0;
  for (; dstLen + i + 1 < dstSize && i < srcLen; ++i) dst[dstLen + i] = src[i];
  dst[dstLen + i] = 0;
  return dstLen + srcLen;
}

// No size is passed, so buf has to be large enough for the whole formatted text and its
// terminator.
int HelperDouble::Sprintf(char *buf, const char *fmt, ...) {
  Log().Add("helpers.SPRINTF");
  va_list ap;
  va_start(ap, fmt);
  int n = vsprintf(buf, fmt, ap);
  va_end(ap);
  return n;
}

void HelperDouble::DbgPrintf(const char *fmt, ...) {
  Log().Add("helpers.DBGPRINTF");
  va_list ap;
  va_start(ap, fmt);
  char line[1024];
  // Longer output is cut to 1023 characters and a terminator.
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  Current().prints_.push_back(line);
}

// ---- module ----

namespace {
uint32_t ModAddRef(IModule *p) { return Binding<IModule, ModuleDouble>::From(p)->AddRef(); }
uint32_t ModRelease(IModule *p) { return Binding<IModule, ModuleDouble>::From(p)->Release(); }
// Creation through the module always fails, and the out pointer is not written.
int ModCreateInstance(IModule *, IShell *, AEECLSID, void **) {
  Log().Add("IModule.CreateInstance");
  return EFAILED;
}
void ModFreeResources(IModule *, void *, void *) { Log().Add("IModule.FreeResources"); }
// Filled by position, so the order must follow the members of IModuleVtbl; the display and shell
// tables below work the same way.
const IModuleVtbl kModuleVtbl = {ModAddRef, ModRelease, ModCreateInstance, ModFreeResources};
}  // namespace

// The object pairs the function table with a pointer back to this double, which is how Binding
// gets from an IModule pointer to it.
ModuleDouble::ModuleDouble() : Counted("IModule"), obj_{{&kModuleVtbl}, this} {}

// ---- display ----

namespace {
DisplayDouble *Disp(IDisplay *p) { return Binding<IDisplay, DisplayDouble>::From(p); }
uint32_t DispAddRef(IDisplay *p) { return Disp(p)->AddRef(); }
uint32_t DispRelease(IDisplay *p) { return Disp(p)->Release(); }
// Counts without logging, so the display's own measuring does not show up as a WSTRLEN call.
size_t WideLength(const AECHAR *s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}
}  // namespace

struct DisplayOps {
  static int GetFontMetrics(IDisplay *p, AEEFont, int *ascent, int *descent) {
    DisplayDouble *d = Disp(p);
    Log().Add("IDisplay.GetFontMetrics");
    ++d->fontMetricsCalls_;
    // Ascent is what remains after descent, so the two add up to the line height despite rounding:
    // a height of 14 gives 11 and 3.
    if (ascent != nullptr) *ascent = d->lineHeight_ - d->lineHeight_ / 4;
    if (descent != nullptr) *descent = d->lineHeight_ / 4;
    return d->lineHeight_;
  }
  static int MeasureTextEx(IDisplay *p, AEEFont font, const AECHAR *text, int count, int maxWidth,
                           int *fits) {
    DisplayDouble *d = Disp(p);
    Log().Add("IDisplay.MeasureTextEx");
    int n = count < 0 ? static_cast<int>(WideLength(text)) : count;
    // A character width of zero means that everything fits and avoids dividing by zero. Otherwise,
    // with width 6 and maxWidth 20, three of five characters fit and the result is 18.
    int room = d->charWidth_ > 0 ? maxWidth / d->charWidth_ : n;
    if (room < 0) room = 0;
    int f = n < room ? n : room;
    if (fits != nullptr) *fits = f;
    d->measures_.push_back({text, count, maxWidth, f, font});
    return f * d->charWidth_;
  }
  static int DrawText(IDisplay *p, AEEFont font, const AECHAR *text, int count, int x, int y,
                      const AEERect *bg, uint32_t flags) {
    DisplayDouble *d = Disp(p);
    Log().Add("IDisplay.DrawText");
    size_t n = count < 0 ? WideLength(text) : static_cast<size_t>(count);
    // Copies the text, so later changes to the caller's buffer do not alter the record.
    std::u16string copy(reinterpret_cast<const char16_t *>(text), n);
    d->texts_.push_back({copy, count, x, y, bg != nullptr, flags, font});
    // ops_ holds a kind and an index into that kind's list, which preserves the order of texts,
    // rectangles and updates relative to each other.
    d->ops_.push_back({'T', d->texts_.size() - 1});
    return SUCCESS;
  }
  static void DrawRect(IDisplay *p, const AEERect *rc, RGBVAL frame, RGBVAL fill, uint32_t flags) {
    DisplayDouble *d = Disp(p);
    Log().Add("IDisplay.DrawRect");
    d->rects_.push_back({*rc, frame, fill, flags});
    d->ops_.push_back({'R', d->rects_.size() - 1});
  }
  static void UpdateEx(IDisplay *p, boolean deferred) {
    DisplayDouble *d = Disp(p);
    Log().Add("IDisplay.UpdateEx");
    d->updates_.push_back(deferred != 0);
    d->ops_.push_back({'U', d->updates_.size() - 1});
  }
};

const IDisplayVtbl DisplayDouble::kVtbl = {DispAddRef,
                                           DispRelease,
                                           DisplayOps::GetFontMetrics,
                                           DisplayOps::MeasureTextEx,
                                           DisplayOps::DrawText,
                                           DisplayOps::DrawRect,
                                           DisplayOps::UpdateEx};

DisplayDouble::DisplayDouble() : Counted("IDisplay"), obj_{{&kVtbl}, this} {}

// The lists are emptied together because ops_ holds indexes into the others. The call log and the
// font metrics counter are not touched.
void DisplayDouble::ClearDrawings() {
  texts_.clear();
  rects_.clear();
  measures_.clear();
  updates_.clear();
  ops_.clear();
}

// ---- shell ----

namespace {
ShellDouble *Sh(IShell *p) { return Binding<IShell, ShellDouble>::From(p); }
uint32_t ShAddRef(IShell *p) { return Sh(p)->AddRef(); }
uint32_t ShRelease(IShell *p) { return Sh(p)->Release(); }
}  // namespace

struct ShellOps {
  static int CreateInstance(IShell *p, AEECLSID cls, void **ppobj) {
    ShellDouble *s = Sh(p);
    Log().Add("IShell.CreateInstance");
    // Recorded before the lookup, so refused classes show up as well.
    s->requested_.push_back(cls);
    auto it = s->factories_.find(cls);
    void *obj = it == s->factories_.end() ? nullptr : it->second();
    if (obj == nullptr) return ECLASSNOTSUPPORT;  // *ppobj left as it was
    *ppobj = obj;
    return SUCCESS;
  }
  static void GetDeviceInfo(IShell *p, AEEDeviceInfo *pdi) {
    ShellDouble *s = Sh(p);
    Log().Add("IShell.GetDeviceInfo");
    ++s->deviceInfoCalls_;
    pdi->cxScreen = s->width_;
    pdi->cyScreen = s->height_;
    pdi->nColorDepth = 16;
    pdi->wReserved = 0;
    pdi->dwRAM = 0;
  }
};

namespace {
const IShellVtbl kShellVtbl = {ShAddRef, ShRelease, ShellOps::CreateInstance,
                               ShellOps::GetDeviceInfo};
}

ShellDouble::ShellDouble() : Counted("IShell"), obj_{{&kShellVtbl}, this} {}

// Only the address is kept, so obj must outlive its use through the shell. Each creation calls
// Grant and hands out the same object; a later Provide or Deny for the class replaces this one.
void ShellDouble::Provide(AEECLSID cls, Counted &obj) {
  Counted *o = &obj;
  factories_[cls] = [o]() {
    o->Grant();
    return o->Interface();
  };
}

// Gives the caller the same answer as a class never provided, but also overrides an earlier
// Provide.
void ShellDouble::Deny(AEECLSID cls) {
  factories_[cls] = []() -> void * { return nullptr; };
}

// ---- the usual set ----

Platform::Platform() {
  // The log is shared by the whole process, so entries from an earlier test would otherwise still
  // be there.
  Log().Clear();
  // Shell and module are granted here because no CreateInstance hands them out; the display is
  // granted each time the shell creates it.
  shell.Grant();
  module.Grant();
  shell.Provide(AEECLSID_DISPLAY, display);
}

// Widens byte by byte without decoding, so a character of two UTF-8 bytes becomes two units.
std::u16string Wide(const char *s) {
  std::u16string out;
  for (; *s != 0; ++s) out.push_back(static_cast<unsigned char>(*s));
  return out;
}

std::u16string Wide(const AECHAR *s) {
  return std::u16string(reinterpret_cast<const char16_t *>(s));
}

}  // namespace dbl
