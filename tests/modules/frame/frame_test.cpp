// The module and applet objects: constructor failure tables, record sizes,
// reference counts, release orders and event passthrough, against the doubles.
#include <gtest/gtest.h>

#include <cstring>

#include "aeeappgen.h"
#include "aeemodgen.h"
#include "doubles.h"

namespace {

// Builds real AEEMod and AEEApplet objects on top of counting doubles and checks what each call
// leaves behind. The fixture puts the shared globals back before each test; the factory, the hooks
// and the event handler are plain functions, so they report through those globals. Parameter
// tables drive the failure and size cases, and the release tests clear dbl::Log after construction
// and then compare the calls it gathers with an expected order. Reference counts and live blocks
// on the doubles show that whatever was taken is given back.
constexpr AEECLSID kTestClass = 0x7001;
constexpr int16_t kTestAppSize = 200;

// What the test factory and the test handler saw.
struct FactoryProbe {
  int calls = 0;
  // The factory and the create hook both write shell and module, so only calls and hookCalls tell
  // which of the two ran.
  IShell *shell = nullptr;
  IModule *module = nullptr;
  int hookCalls = 0;
  AEECLSID hookCls = 0;
  // An input, unlike its neighbours: the test sets it before the call and the hook returns it.
  int hookResult = SUCCESS;
};
FactoryProbe g_probe;

struct EventSeen {
  void *app;
  AEEEvent evt;
  uint16_t w;
  uint32_t dw;
};
std::vector<EventSeen> g_events;
// Set by a test before it sends an event; TestHandler returns it whatever the event is.
boolean g_handlerAnswer = TRUE;

boolean TestHandler(void *app, AEEEvent evt, uint16_t w, uint32_t dw) {
  g_events.push_back({app, evt, w, dw});
  return g_handlerAnswer;
}

// Rounds up to the next multiple of the pointer alignment. With 8-byte alignment 13 becomes (13 +
// 7) / 8 * 8 = 16, and 16 stays 16.
uint32_t AlignUp(uint32_t n) {
  return (n + alignof(void *) - 1) / alignof(void *) * alignof(void *);
}

const AEEHelperFuncs kOtherHelpers{};  // an earlier module's table, for "g_helpers unchanged"

}  // namespace

// The deliverable's class factory, as the module sees it.
int AppClass_CreateInstance(AEECLSID cls, IShell *shell, IModule *module, void **ppobj) {
  // Counted before the class is checked, so a refused request counts too.
  ++g_probe.calls;
  g_probe.shell = shell;
  g_probe.module = module;
  *ppobj = nullptr;
  if (cls != kTestClass) return EFAILED;
  if (!AEEApplet_New(kTestAppSize, cls, shell, module, reinterpret_cast<IApplet **>(ppobj),
                     TestHandler, nullptr)) {
    return EFAILED;
  }
  return SUCCESS;
}

namespace {

// Creates no object even when it reports SUCCESS: the tests that use it look only at who was
// called and which code came back.
int TestCreateHook(AEECLSID cls, IShell *shell, IModule *module, void **ppobj) {
  ++g_probe.hookCalls;
  g_probe.hookCls = cls;
  g_probe.shell = shell;
  g_probe.module = module;
  *ppobj = nullptr;
  return g_probe.hookResult;
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_probe = FactoryProbe();
    g_events.clear();
    g_handlerAnswer = TRUE;
    // A table other than the doubles' own, so that a test can tell whether AEEMod_New replaced the
    // pointer or left it alone.
    g_helpers = &kOtherHelpers;
  }
  // googletest builds a new fixture object for each test, so the counts in here start afresh each
  // time.
  dbl::Platform p;
};

// ---------------- module ----------------

struct ModNewCase {
  // Also becomes the test's name suffix, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char *name;
  bool nullOut;
  bool nullShell;
  int16_t size;
  bool nullHelpers;
  bool failMalloc;
  int result;
  bool outWritten;  // module pointer set to NULL
  bool helpersSet;  // g_helpers now the new table
};

// Together the rows pin the order of the checks. A null shell wins over a negative size, and a
// negative size wins over null helpers. Only after those is the out pointer cleared, then the
// helpers are checked and installed, and the allocation comes last. That is why NoMemory expects
// both a cleared pointer and the new table, while NullHelpers expects only the cleared pointer.
const ModNewCase kModNewCases[] = {
    {"NullOutPointer", true, false, 0, false, false, EFAILED, false, false},
    {"NullShell", false, true, 0, false, false, EFAILED, false, false},
    {"NullShellBeatsNegativeSize", false, true, -1, false, false, EFAILED, false, false},
    {"NegativeSize", false, false, -1, false, false, EBADPARM, false, false},
    {"NegativeSizeWithNullHelpers", false, false, -5, true, false, EBADPARM, false, false},
    {"NullHelpers", false, false, 0, true, false, EFAILED, true, false},
    {"NoMemory", false, false, 0, false, true, ENOMEMORY, true, true},
};

void PrintTo(const ModNewCase &c, std::ostream *os) { *os << c.name; }

class ModNewFailure : public FrameTest, public ::testing::WithParamInterface<ModNewCase> {};

TEST_P(ModNewFailure, ReportsCodeAndLeavesStateAsTheTableSays) {
  const ModNewCase &c = GetParam();
  if (c.failMalloc) p.helpers.FailAllAllocations(true);
  // A non-null value that is never followed: it tells an untouched out pointer from one set to
  // NULL.
  IModule *sentinel = reinterpret_cast<IModule *>(0x1234);
  IModule *mod = sentinel;
  uint32_t shellRefs = p.shell.Refs();

  // The double hands out its table as const while AEEMod_New takes a plain pointer, hence the
  // cast.
  int rc = AEEMod_New(c.size, c.nullShell ? nullptr : p.shell.Iface(),
                      c.nullHelpers ? nullptr : const_cast<AEEHelperFuncs *>(p.helpers.Table()),
                      c.nullOut ? nullptr : &mod, nullptr, nullptr);

  EXPECT_EQ(rc, c.result);
  if (!c.nullOut) {
    EXPECT_EQ(mod, c.outWritten ? nullptr : sentinel);
  }
  EXPECT_EQ(g_helpers, c.helpersSet ? p.helpers.Table() : &kOtherHelpers);
  // A failed construction must not keep a reference to the shell or leave a block allocated.
  EXPECT_EQ(p.shell.Refs(), shellRefs);
  EXPECT_EQ(p.helpers.LiveBlocks(), 0u);
  // Only the row with the failing allocation gets as far as asking for memory; the others must be
  // refused before that.
  EXPECT_EQ(p.helpers.MallocCalls(), c.failMalloc ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ModNewFailure, ::testing::ValuesIn(kModNewCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FrameTest, LoadBuildsModuleWithOneReferenceAndHoldsShell) {
  IModule *mod = nullptr;
  uint32_t shellRefs = p.shell.Refs();

  ASSERT_EQ(AEEMod_Load(p.shell.Iface(), const_cast<AEEHelperFuncs *>(p.helpers.Table()), &mod),
            SUCCESS);
  ASSERT_NE(mod, nullptr);
  EXPECT_EQ(g_helpers, p.helpers.Table());
  EXPECT_EQ(p.shell.Refs(), shellRefs + 1);
  // The interface pointer is the address of the record itself, so the cast reaches the fields
  // behind the table pointer.
  AEEMod *rec = reinterpret_cast<AEEMod *>(mod);
  EXPECT_EQ(rec->refs, 1u);
  EXPECT_EQ(rec->shell, p.shell.Iface());
  EXPECT_EQ(rec->createHook, nullptr);
  EXPECT_EQ(rec->freeHook, nullptr);

  ASSERT_EQ(p.helpers.LiveBlocks(), 1u);
  const dbl::HelperDouble::Block *b = p.helpers.Find(mod);
  ASSERT_NE(b, nullptr);
  // One allocation holds both parts: the record, padded to pointer alignment, then the module's
  // own function table. A single FREE therefore gives back everything.
  EXPECT_EQ(b->size, AlignUp(sizeof(AEEMod)) + sizeof(IModuleVtbl));
  // The allocation carries the source file and line it was made from, and both must point into the
  // module's code.
  EXPECT_NE(b->file.find("sdk/src/aeemodgen"), std::string::npos) << b->file;
  EXPECT_GT(b->line, 0);

  EXPECT_EQ(IMODULE_Release(mod), 0u);
}

struct SizeCase {
  // A size below the record's is taken as extra bytes and the record is added; any other is taken
  // as the full size. Were the record 24 bytes, 1 would give 25, 23 would give 47 and 24 would
  // stay 24.
  int16_t given;
  uint32_t record;  // the adjusted record size
};

// Raised by, not to, the record's size.
const SizeCase kModSizes[] = {
    {0, sizeof(AEEMod)},
    {1, 1 + sizeof(AEEMod)},
    {static_cast<int16_t>(sizeof(AEEMod) - 1), 2 * sizeof(AEEMod) - 1},
    {static_cast<int16_t>(sizeof(AEEMod)), sizeof(AEEMod)},
    {static_cast<int16_t>(sizeof(AEEMod) + 3), sizeof(AEEMod) + 3},
    {1000, 1000},
};

void PrintTo(const SizeCase &c, std::ostream *os) {
  *os << "size " << c.given << " -> " << c.record;
}

class ModSize : public FrameTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ModSize, BlockHoldsAdjustedRecordThenAlignedTable) {
  IModule *mod = nullptr;
  ASSERT_EQ(AEEMod_New(GetParam().given, p.shell.Iface(),
                       const_cast<AEEHelperFuncs *>(p.helpers.Table()), &mod, nullptr, nullptr),
            SUCCESS);
  const dbl::HelperDouble::Block *b = p.helpers.Find(mod);
  ASSERT_NE(b, nullptr);
  uint32_t tableAt = AlignUp(GetParam().record);
  EXPECT_EQ(b->size, tableAt + sizeof(IModuleVtbl));
  const char *block = reinterpret_cast<const char *>(mod);
  // The table pointer must lead into the object's own block, just behind the padded record.
  EXPECT_EQ(reinterpret_cast<const char *>(mod->pvt), block + tableAt);
  EXPECT_EQ(mod->pvt->AddRef, AEEMod_AddRef);
  EXPECT_EQ(mod->pvt->Release, AEEMod_Release);
  EXPECT_EQ(mod->pvt->CreateInstance, AEEMod_CreateInstance);
  EXPECT_EQ(mod->pvt->FreeResources, AEEMod_FreeResources);
  // The caller's own bytes behind the fields start zero-filled.
  for (uint32_t i = sizeof(AEEMod); i < GetParam().record; ++i) ASSERT_EQ(block[i], 0) << i;
  EXPECT_EQ(IMODULE_Release(mod), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, ModSize, ::testing::ValuesIn(kModSizes));

TEST_F(FrameTest, ModuleAddRefThenReleaseKeepsIt) {
  IModule *mod = nullptr;
  ASSERT_EQ(AEEMod_Load(p.shell.Iface(), const_cast<AEEHelperFuncs *>(p.helpers.Table()), &mod),
            SUCCESS);
  // Drops what the construction logged, so that the check for an empty log covers only the two
  // calls below.
  dbl::Log().Clear();
  EXPECT_EQ(IMODULE_AddRef(mod), 2u);
  EXPECT_EQ(IMODULE_Release(mod), 1u);
  // A release that is not the last must touch neither the shell nor the helpers.
  EXPECT_TRUE(dbl::Log().Entries().empty());
  EXPECT_EQ(p.helpers.LiveBlocks(), 1u);
  EXPECT_EQ(IMODULE_Release(mod), 0u);
}

// The free hook is a plain function pointer without a context argument, so it finds the shell and
// leaves its findings here.
uint32_t g_shellRefsAtHook = 0;
dbl::ShellDouble *g_hookShell = nullptr;
IModule *g_hookModule = nullptr;

void ModFreeHook(IModule *m) {
  dbl::Log().Add("hook.free");
  g_hookModule = m;
  // Read while the hook runs, since the count after the release could not show whether the shell
  // was still held at that moment.
  g_shellRefsAtHook = g_hookShell->Refs();
}

TEST_F(FrameTest, ModuleFinalReleaseRunsHookThenReleasesShellThenFrees) {
  for (bool withHook : {false, true}) {
    SCOPED_TRACE(withHook ? "with free hook" : "without free hook");
    IModule *mod = nullptr;
    g_hookShell = &p.shell;
    g_hookModule = nullptr;
    uint32_t shellRefs = p.shell.Refs();
    ASSERT_EQ(AEEMod_New(0, p.shell.Iface(), const_cast<AEEHelperFuncs *>(p.helpers.Table()), &mod,
                         nullptr, withHook ? ModFreeHook : nullptr),
              SUCCESS);
    // The platform object serves both rounds, so the frees of the first round are in the count
    // already and only the difference matters.
    int frees = p.helpers.Frees();
    dbl::Log().Clear();

    EXPECT_EQ(IMODULE_Release(mod), 0u);

    std::vector<std::string> expected = {"IShell.Release", "helpers.FREE"};
    if (withHook) expected.insert(expected.begin(), "hook.free");
    // Filtered to the calls whose order matters here; other log entries do not fail the
    // comparison.
    EXPECT_EQ(dbl::Log().Only({"hook.", "IShell.", "helpers.FREE"}), expected);
    if (withHook) {
      // The block is freed by now, so mod serves only as an address to compare.
      EXPECT_EQ(g_hookModule, mod);
      // The one extra reference is the module's own, so the hook ran before the shell was
      // released.
      EXPECT_EQ(g_shellRefsAtHook, shellRefs + 1);
    }
    EXPECT_EQ(p.shell.Refs(), shellRefs);
    EXPECT_EQ(p.helpers.Frees(), frees + 1);
    EXPECT_EQ(p.helpers.LiveBlocks(), 0u);
    // Never cleared: applets still free their records through it.
    EXPECT_EQ(g_helpers, p.helpers.Table());
  }
}

TEST_F(FrameTest, CreateInstanceHandsRequestToFactoryWithCallersShell) {
  IModule *mod = nullptr;
  ASSERT_EQ(AEEMod_Load(p.shell.Iface(), const_cast<AEEHelperFuncs *>(p.helpers.Table()), &mod),
            SUCCESS);
  AEEMod *rec = reinterpret_cast<AEEMod *>(mod);
  // Distinct from p.shell, which the module was loaded with, so the checks below can tell which of
  // the two reaches the factory and the applet.
  dbl::ShellDouble callerShell;  // the shell the platform passes with this call
  callerShell.Grant();
  // The applet asks the shell it is given for its display, so this shell must be able to supply
  // one too.
  callerShell.Provide(AEECLSID_DISPLAY, p.display);

  // Starts non-null, so that the NULL seen after the refused request was really written.
  void *obj = reinterpret_cast<void *>(0x1);
  EXPECT_EQ(IMODULE_CreateInstance(mod, callerShell.Iface(), 0x9999u, &obj), EFAILED);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(rec->refs, 1u);
  EXPECT_EQ(g_probe.shell, callerShell.Iface());
  EXPECT_EQ(g_probe.module, mod);

  IApplet *app = nullptr;
  EXPECT_EQ(IMODULE_CreateInstance(mod, callerShell.Iface(), kTestClass, &app), SUCCESS);
  ASSERT_NE(app, nullptr);
  // The new applet holds a reference to its module, which takes the count from 1 to 2; the refused
  // request before it left the count alone.
  EXPECT_EQ(rec->refs, 2u);
  // The applet's shell reference goes to the caller's shell, while the module keeps the one it was
  // loaded with.
  EXPECT_EQ(callerShell.Refs(), 2u);
  EXPECT_EQ(rec->shell, p.shell.Iface());
  EXPECT_EQ(g_probe.calls, 2);

  EXPECT_EQ(IAPPLET_Release(app), 0u);
  EXPECT_EQ(rec->refs, 1u);
  EXPECT_EQ(callerShell.Refs(), 1u);
  EXPECT_EQ(IMODULE_Release(mod), 0u);
}

TEST_F(FrameTest, CreateHookReplacesFactoryAndItsResultPassesThrough) {
  for (int hookResult : {SUCCESS, EFAILED, ECLASSNOTSUPPORT}) {
    SCOPED_TRACE(hookResult);
    // Resets the call counts in each round, so that the expected 1 and 0 hold every time.
    g_probe = FactoryProbe();
    g_probe.hookResult = hookResult;
    IModule *mod = nullptr;
    ASSERT_EQ(AEEMod_New(0, p.shell.Iface(), const_cast<AEEHelperFuncs *>(p.helpers.Table()), &mod,
                         TestCreateHook, nullptr),
              SUCCESS);
    void *obj = nullptr;
    EXPECT_EQ(IMODULE_CreateInstance(mod, p.shell.Iface(), kTestClass, &obj), hookResult);
    EXPECT_EQ(g_probe.hookCalls, 1);
    EXPECT_EQ(g_probe.hookCls, kTestClass);
    EXPECT_EQ(g_probe.module, mod);
    // With a hook in place the module must not fall back to the factory, not even when the hook
    // fails.
    EXPECT_EQ(g_probe.calls, 0);
    EXPECT_EQ(IMODULE_Release(mod), 0u);
  }
}

TEST_F(FrameTest, FreeResourcesChangesNothing) {
  IModule *mod = nullptr;
  ASSERT_EQ(AEEMod_Load(p.shell.Iface(), const_cast<AEEHelperFuncs *>(p.helpers.Table()), &mod),
            SUCCESS);
  dbl::Log().Clear();
  // The last argument is a made-up address, which the call must leave alone.
  mod->pvt->FreeResources(mod, nullptr, reinterpret_cast<void *>(0x10));
  EXPECT_TRUE(dbl::Log().Entries().empty());
  EXPECT_EQ(reinterpret_cast<AEEMod *>(mod)->refs, 1u);
  EXPECT_EQ(IMODULE_Release(mod), 0u);
}

// The platform lets go of the module first; the applet's last Release then
// destroys the module before freeing its own record, and releases the shell last.
TEST_F(FrameTest, ModuleOutlivesPlatformReferenceUntilItsAppletGoes) {
  IModule *mod = nullptr;
  ASSERT_EQ(AEEMod_Load(p.shell.Iface(), const_cast<AEEHelperFuncs *>(p.helpers.Table()), &mod),
            SUCCESS);
  IApplet *app = nullptr;
  ASSERT_EQ(IMODULE_CreateInstance(mod, p.shell.Iface(), kTestClass, &app), SUCCESS);
  // The remaining reference belongs to the applet.
  EXPECT_EQ(IMODULE_Release(mod), 1u);
  EXPECT_TRUE(p.helpers.IsLive(mod));
  dbl::Log().Clear();

  EXPECT_EQ(IAPPLET_Release(app), 0u);

  // The first IShell.Release and the first FREE are the module's, the second pair the applet's.
  // The shell's count runs from 1 to 3 while both objects live and is back at 1 at the end.
  EXPECT_EQ(dbl::Log().Only({"IDisplay.Release", "IShell.Release", "helpers.FREE"}),
            (std::vector<std::string>{"IDisplay.Release", "IShell.Release", "helpers.FREE",
                                      "helpers.FREE", "IShell.Release"}));
  ASSERT_EQ(p.helpers.Freed().size(), 2u);
  // Matching the addresses settles what the log cannot: which of the two equal FREE entries
  // belongs to which object.
  EXPECT_EQ(p.helpers.Freed()[0], mod);
  EXPECT_EQ(p.helpers.Freed()[1], app);
  EXPECT_EQ(p.shell.Refs(), 1u);
  EXPECT_EQ(p.display.Refs(), 0u);
  EXPECT_EQ(p.helpers.LiveBlocks(), 0u);
  EXPECT_EQ(g_helpers, p.helpers.Table());
}

// ---------------- applet ----------------

class AppletTest : public FrameTest {
 protected:
  void SetUp() override {
    // Must come first, because it points g_helpers at the other table and the install below has to
    // have the last word. The module is a double in these tests, so no AEEMod_New sets the helpers
    // for the applet.
    FrameTest::SetUp();
    p.InstallHelpers();
  }
};

struct AppNewCase {
  const char *name;
  int16_t size;
  bool nullOut;
  bool nullShell;
  bool nullModule;
  bool failMalloc;
  bool denyDisplay;
  bool outWritten;
  int mallocCalls;
};

// The size and the out pointer are checked before anything is written; only then is the out
// pointer cleared. A null shell or module is found after that, unlike the null shell in
// AEEMod_New, which leaves the pointer alone. mallocCalls shows that those two fail before any
// allocation, whereas a missing display is noticed after it.
const AppNewCase kAppNewCases[] = {
    {"NegativeSize", -1, false, false, false, false, false, false, 0},
    {"NegativeSizeWithNullOut", -1, true, false, false, false, false, false, 0},
    {"NullOutPointer", 100, true, false, false, false, false, false, 0},
    {"NullShell", 100, false, true, false, false, false, true, 0},
    {"NullModule", 100, false, false, true, false, false, true, 0},
    {"NoMemory", 100, false, false, false, true, false, true, 1},
    {"NoDisplay", 100, false, false, false, false, true, true, 1},
};

void PrintTo(const AppNewCase &c, std::ostream *os) { *os << c.name; }

class AppNewFailure : public AppletTest, public ::testing::WithParamInterface<AppNewCase> {};

TEST_P(AppNewFailure, ReturnsFalseAndLeavesNothingBehind) {
  const AppNewCase &c = GetParam();
  if (c.failMalloc) p.helpers.FailAllAllocations(true);
  if (c.denyDisplay) p.shell.Deny(AEECLSID_DISPLAY);
  IApplet *sentinel = reinterpret_cast<IApplet *>(0x5678);
  IApplet *app = sentinel;

  boolean ok = AEEApplet_New(c.size, kTestClass, c.nullShell ? nullptr : p.shell.Iface(),
                             c.nullModule ? nullptr : p.module.Iface(), c.nullOut ? nullptr : &app,
                             TestHandler, nullptr);

  EXPECT_EQ(ok, FALSE);
  if (!c.nullOut) {
    EXPECT_EQ(app, c.outWritten ? nullptr : sentinel);
  }
  EXPECT_EQ(p.helpers.MallocCalls(), c.mallocCalls);
  // In the NoDisplay row the record was already allocated, so zero live blocks means that it was
  // freed again.
  EXPECT_EQ(p.helpers.LiveBlocks(), 0u);
  // The doubles start with one reference each, and a failed creation must end with the same count.
  EXPECT_EQ(p.shell.Refs(), 1u);
  EXPECT_EQ(p.module.Refs(), 1u);
  EXPECT_EQ(p.display.Refs(), 0u);
  // The NoMemory row expects no request at all, so the display is asked for only once the record
  // exists.
  EXPECT_EQ(p.shell.Requested().size(), c.denyDisplay ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, AppNewFailure, ::testing::ValuesIn(kAppNewCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The same size rule as for the module. The last row is the largest int16_t: with 8-byte alignment
// its table starts at 32768, which no longer fits that type, so the sum has to be done in a wider
// one.
const SizeCase kAppSizes[] = {
    {0, sizeof(AEEApplet)},
    {1, 1 + sizeof(AEEApplet)},
    {static_cast<int16_t>(sizeof(AEEApplet) - 1), 2 * sizeof(AEEApplet) - 1},
    {static_cast<int16_t>(sizeof(AEEApplet)), sizeof(AEEApplet)},
    {static_cast<int16_t>(sizeof(AEEApplet) + 5), sizeof(AEEApplet) + 5},
    {0x7FFF, 0x7FFF},
};

class AppSize : public AppletTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(AppSize, BlockHoldsAdjustedRecordThenAlignedTable) {
  IApplet *app = nullptr;
  ASSERT_TRUE(AEEApplet_New(GetParam().given, kTestClass, p.shell.Iface(), p.module.Iface(), &app,
                            TestHandler, nullptr));
  const dbl::HelperDouble::Block *b = p.helpers.Find(app);
  ASSERT_NE(b, nullptr);
  uint32_t tableAt = AlignUp(GetParam().record);
  EXPECT_EQ(b->size, tableAt + sizeof(IAppletVtbl));
  EXPECT_NE(b->file.find("sdk/src/aeeappgen"), std::string::npos) << b->file;
  EXPECT_GT(b->line, 0);
  const char *block = reinterpret_cast<const char *>(app);
  // As in the module, the function table lies in the applet's own block and goes with it in one
  // FREE.
  EXPECT_EQ(reinterpret_cast<const char *>(app->pvt), block + tableAt);
  EXPECT_EQ(app->pvt->AddRef, AEEApplet_AddRef);
  EXPECT_EQ(app->pvt->Release, AEEApplet_Release);
  EXPECT_EQ(app->pvt->HandleEvent, AEEApplet_HandleEvent);
  // Only the head is written: the applet's own part keeps MALLOC's zeros.
  for (uint32_t i = sizeof(AEEApplet); i < GetParam().record; ++i) ASSERT_EQ(block[i], 0) << i;
  EXPECT_EQ(IAPPLET_Release(app), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, AppSize, ::testing::ValuesIn(kAppSizes));

TEST_F(AppletTest, CreationFillsHeadAndTakesOneReferenceEach) {
  IApplet *app = nullptr;
  ASSERT_TRUE(AEEApplet_New(kTestAppSize, kTestClass, p.shell.Iface(), p.module.Iface(), &app,
                            TestHandler, nullptr));
  ASSERT_NE(app, nullptr);
  AEEApplet *head = reinterpret_cast<AEEApplet *>(app);
  EXPECT_EQ(head->refs, 1u);
  EXPECT_EQ(head->clsID, kTestClass);
  EXPECT_EQ(head->shell, p.shell.Iface());
  EXPECT_EQ(head->module, p.module.Iface());
  EXPECT_EQ(head->display, p.display.Iface());
  EXPECT_EQ(head->handler, TestHandler);
  EXPECT_EQ(head->freeHook, nullptr);
  // One reference was there before and one is the applet's; the same holds for the module below.
  EXPECT_EQ(p.shell.Refs(), 2u);
  EXPECT_EQ(p.module.Refs(), 2u);
  // The display starts at zero, so this single reference is the one obtained from the shell during
  // creation.
  EXPECT_EQ(p.display.Refs(), 1u);
  // Creation asks the shell for the display and for nothing else.
  EXPECT_EQ(p.shell.Requested(), std::vector<AEECLSID>{AEECLSID_DISPLAY});
  EXPECT_EQ(p.helpers.Allocations(), 1);
  EXPECT_EQ(IAPPLET_Release(app), 0u);
}

TEST_F(AppletTest, AddRefThenReleaseKeepsIt) {
  IApplet *app = nullptr;
  ASSERT_TRUE(AEEApplet_New(kTestAppSize, kTestClass, p.shell.Iface(), p.module.Iface(), &app,
                            TestHandler, nullptr));
  dbl::Log().Clear();
  EXPECT_EQ(IAPPLET_AddRef(app), 2u);
  EXPECT_EQ(IAPPLET_Release(app), 1u);
  EXPECT_TRUE(dbl::Log().Entries().empty());
  // The display is given up only with the last reference, so it must still be held here.
  EXPECT_EQ(p.display.Refs(), 1u);
  EXPECT_EQ(IAPPLET_Release(app), 0u);
}

uint32_t g_displayRefsAtHook = 0;
dbl::DisplayDouble *g_hookDisplay = nullptr;
void *g_hookApp = nullptr;

// Takes the applet as void *, the way the handler does, and samples the display's count while the
// release is under way.
void AppFreeHook(void *app) {
  dbl::Log().Add("hook.free");
  g_hookApp = app;
  g_displayRefsAtHook = g_hookDisplay->Refs();
}

TEST_F(AppletTest, FinalReleaseOrder) {
  for (bool withHook : {false, true}) {
    SCOPED_TRACE(withHook ? "with free hook" : "without free hook");
    g_hookDisplay = &p.display;
    g_hookApp = nullptr;
    IApplet *app = nullptr;
    ASSERT_TRUE(AEEApplet_New(kTestAppSize, kTestClass, p.shell.Iface(), p.module.Iface(), &app,
                              TestHandler, withHook ? AppFreeHook : nullptr));
    dbl::Log().Clear();

    EXPECT_EQ(IAPPLET_Release(app), 0u);

    // The shell goes last, after the record that stored its pointer has been freed, so the release
    // code must have copied that pointer out before the FREE.
    std::vector<std::string> expected = {"IDisplay.Release", "IModule.Release", "helpers.FREE",
                                         "IShell.Release"};
    if (withHook) expected.insert(expected.begin(), "hook.free");
    // Compares the whole log without a filter, so one extra call on any double fails the test. The
    // module is a double here, so its release brings no nested calls.
    EXPECT_EQ(dbl::Log().Entries(), expected);
    if (withHook) {
      EXPECT_EQ(g_hookApp, app);
      // The display was still held when the hook ran, so a hook can go on using it.
      EXPECT_EQ(g_displayRefsAtHook, 1u);
    }
    EXPECT_EQ(p.shell.Refs(), 1u);
    EXPECT_EQ(p.module.Refs(), 1u);
    EXPECT_EQ(p.display.Refs(), 0u);
    EXPECT_EQ(p.helpers.LiveBlocks(), 0u);
  }
}

struct EventCase {
  AEEEvent evt;
  uint16_t w;
  uint32_t dw;
  boolean answer;
};

TEST_F(AppletTest, HandleEventPassesEverythingThroughUnchanged) {
  // The values fill all 16 and 32 bits in some rows, so a narrowed or swapped argument would show.
  // The answers vary too, which rules out a fixed return value.
  const EventCase cases[] = {
      {EVT_APP_START, 0, 0, TRUE},
      {EVT_KEY, AVK_SELECT, 0, TRUE},
      {EVT_KEY, AVK_UP, 0xFFFFFFFFu, FALSE},
      {0x7777, 0xBEEF, 0x12345678u, FALSE},  // an event no applet handles
      {EVT_CTL_TAB, 0, 0xCAFEF00Du, TRUE},
      {EVT_APP_STOP, 0, 0, TRUE},
  };
  IApplet *app = nullptr;
  ASSERT_TRUE(AEEApplet_New(kTestAppSize, kTestClass, p.shell.Iface(), p.module.Iface(), &app,
                            TestHandler, nullptr));
  for (const EventCase &c : cases) {
    // Emptied for each event, so that exactly one entry means the handler ran once for this one.
    g_events.clear();
    g_handlerAnswer = c.answer;
    EXPECT_EQ(IAPPLET_HandleEvent(app, c.evt, c.w, c.dw), c.answer);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].app, app);
    EXPECT_EQ(g_events[0].evt, c.evt);
    EXPECT_EQ(g_events[0].w, c.w);
    EXPECT_EQ(g_events[0].dw, c.dw);
  }
  // Passing events on must leave the reference count alone, so the release below is still the
  // final one.
  EXPECT_EQ(reinterpret_cast<AEEApplet *>(app)->refs, 1u);
  EXPECT_EQ(IAPPLET_Release(app), 0u);
}

}  // namespace
