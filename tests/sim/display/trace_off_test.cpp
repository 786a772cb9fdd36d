// With no trace open a platform call formats nothing and allocates nothing
// for the trace: counted with a replaced operator new, so this is a binary of
// its own. The calls chosen allocate nothing for their own work either.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "aee_display.h"
#include "aee_web.h"
#include "core/heap.h"
#include "core/loop.h"
#include "core/shell.h"
#include "core/trace.h"
#include "display/screen.h"

namespace {
std::atomic<uint64_t> g_news{0};
}

void* operator new(size_t n) {
  ++g_news;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Not inlined: where GCC inlines a replaced delete next to its new, it pairs
// the free with the operator new and warns of a mismatch that is none.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace sim {
namespace {

// A minimal applet: takes every event and does nothing.
boolean quietHandle(IApplet*, AEEEvent, uint16_t, uint32_t) { return TRUE; }
uint32_t quietRef(IApplet*) { return 1; }
const IAppletVtbl kQuietVtbl = {quietRef, quietRef, quietHandle};

class TraceOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerDisplayClass(shell, screen);
    applet.pvt = &kQuietVtbl;
    shell.setApplet(&applet);
    void* obj = nullptr;
    ASSERT_EQ(ISHELL_CreateInstance(shell.iface(), AEECLSID_DISPLAY, &obj), SUCCESS);
    display = static_cast<IDisplay*>(obj);
  }
  void TearDown() override {
    shell.setApplet(nullptr);
    IDISPLAY_Release(display);
  }

  // The calls under test, each of which formats arguments when the trace is on.
  void calls() {
    const AEEHelperFuncs* h = Heap::instance().helpers();
    static const AECHAR kWide[] = {'h', 'e', 'l', 'l', 'o', 0};
    AECHAR buf[32] = {0};
    char narrow[64];
    h->strlen("a string to measure");
    h->wstrlen(kWide);
    h->wstrlcat(buf, kWide, 32);
    h->strtowstr("narrow", buf, sizeof buf);
    h->sprintf(narrow, "%d %s", 42, "forty-two");
    shell.sendEvent(EVT_KEY, AVK_SELECT, 0);
    AEEDeviceInfo info;
    ISHELL_GetDeviceInfo(shell.iface(), &info);
    ISHELL_AddRef(shell.iface());
    ISHELL_Release(shell.iface());
    AEERect rc = {0, 0, 40, 20};
    IDISPLAY_DrawRect(display, &rc, RGB_BLACK, RGB_WHITE, IDF_RECT_FILL | IDF_RECT_FRAME);
    int fits = 0;
    IDISPLAY_MeasureTextEx(display, AEE_FONT_NORMAL, kWide, -1, 100, &fits);
    IDISPLAY_GetFontMetrics(display, AEE_FONT_NORMAL, nullptr, nullptr);
  }

  Loop loop;
  Screen screen{176, 220, "", 12};
  Config config;
  Shell shell{config, loop};
  IApplet applet{};
  IDisplay* display = nullptr;
};

TEST_F(TraceOffTest, APlatformCallAllocatesNothingForTheTrace) {
  Trace::close();
  calls();  // caches warm: glyphs, fonts
  const uint64_t before = g_news.load();
  calls();
  EXPECT_EQ(g_news.load() - before, 0u);
}

// The counter sees trace work when there is some: the same calls traced
// allocate the first time, while the trace's line buffers grow; after that a
// traced call allocates nothing either, its line formatted into room kept.
TEST_F(TraceOffTest, TracedCallsAllocateOnlyWhileTheTracesBuffersGrow) {
  calls();
  const std::string path = ::testing::TempDir() + "trace_off_" + std::to_string(::getpid());
  std::string why;
  ASSERT_TRUE(Trace::open(path, &why)) << why;
  uint64_t before = g_news.load();
  calls();
  const uint64_t first = g_news.load() - before;
  before = g_news.load();
  calls();
  const uint64_t second = g_news.load() - before;
  Trace::close();
  const std::string written = [&] {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
    }
    return text;
  }();
  std::remove(path.c_str());
  EXPECT_GT(first, 0u);
  EXPECT_EQ(second, 0u);
  EXPECT_NE(written.find("\"op\":\"MeasureTextEx\""), std::string::npos) << written;
}

}  // namespace
}  // namespace sim
