// The shell: class registry and denied classes, reference count, device
// information, and events delivered from the loop. Also the object registry.
#include "core/shell.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/loop.h"

namespace sim {
namespace {

// A platform object for the registry: an IApplet that records its events.
class FakeApplet : public Object {
 public:
  using Rec = Record<IApplet, FakeApplet>;
  // The name passed to Object is what Object::live() reports as iface, and the count starts at 1,
  // so each applet made here needs one release to end it.
  explicit FakeApplet(boolean answer = TRUE)
      : Object("IApplet"), answer_(answer), rec_(&kVtbl, this) {}
  IApplet* get() { return rec_.get(); }

  // Reached through the third slot of kVtbl. The event is recorded before the fixed answer is
  // returned, so an applet that answers FALSE still shows what it was sent.
  boolean handleEvent(AEEEvent evt, uint16_t w, uint32_t dw) {
    events.push_back({evt, w, dw});
    return answer_;
  }
  struct Ev {
    AEEEvent evt;
    uint16_t w;
    uint32_t dw;
    // Lets a test compare the whole events vector with an expected list in one EXPECT_EQ.
    bool operator==(const Ev&) const = default;
  };
  std::vector<Ev> events;

 private:
  static const IAppletVtbl kVtbl;
  boolean answer_;
  Rec rec_;
};
// The entries are matched to IAppletVtbl by position: AddRef, Release, then the event handler.
// Changing their order would send calls to the wrong function.
const IAppletVtbl FakeApplet::kVtbl = {addRefThunk<FakeApplet, IApplet>,
                                       releaseThunk<FakeApplet, IApplet>,
                                       Thunk<&FakeApplet::handleEvent>::call<IApplet>};

// The fixture registers the first three. kUnknown must stay unregistered, because it stands for a
// class the shell has never heard of.
constexpr AEECLSID kMade = 0x7101, kNone = 0x7102, kDenied = 0x7103, kUnknown = 0x7104;

class ShellTest : public ::testing::Test {
 protected:
  // The shell takes a reference to loop, so loop must be declared before it. The kMade factory
  // captures this and uses made, which is built after shell. That works because the factory runs
  // only when an instance is asked for, once the fixture is complete.
  ShellTest() : shell(makeConfig(), loop) {
    shell.registerClass(kMade, [this](Shell&) -> void* {
      made.push_back(new FakeApplet);
      return made.back()->get();
    });
    shell.registerClass(kNone, [](Shell&) -> void* { return nullptr; });
    shell.registerClass(kDenied, [](Shell&) -> void* {
      ADD_FAILURE() << "a denied class's factory ran";
      return nullptr;
    });
  }
  // Drops the one reference each applet was created with. Tests that create a kMade object
  // therefore must not release it themselves, or this would count it down twice.
  ~ShellTest() override {
    for (FakeApplet* a : made) a->release();
  }
  static Config makeConfig() {
    Config c;
    c.screenWidth = 240;
    c.screenHeight = 320;
    c.denied.insert(kDenied);
    return c;
  }

  Loop loop;
  Shell shell;
  std::vector<FakeApplet*> made;
};

// The kMade case must run only once in the table, since made.size() is expected to be 1 there. A
// factory that returns null gives EFAILED, while denied and unregistered classes share
// ECLASSNOTSUPPORT, so a caller can't tell those two apart.
TEST_F(ShellTest, CreateInstanceThroughTheShellRecord) {
  // A marker that is never dereferenced. Starting from null would not show whether a failed call
  // wrote null to the out pointer or left it alone.
  void* const untouched = reinterpret_cast<void*>(0x1234);
  struct Case {
    AEECLSID cls;
    int rc;
    bool sets;
  };
  const Case cases[] = {{kMade, SUCCESS, true},
                        {kNone, EFAILED, false},
                        {kDenied, ECLASSNOTSUPPORT, false},
                        {kUnknown, ECLASSNOTSUPPORT, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    void* obj = untouched;
    EXPECT_EQ(ISHELL_CreateInstance(shell.iface(), c.cls, &obj), c.rc);
    if (c.sets) {
      ASSERT_EQ(made.size(), 1u);
      EXPECT_EQ(obj, made.back()->get());
      EXPECT_EQ(made.back()->refs(), 1u);
    } else {
      EXPECT_EQ(obj, untouched);
    }
  }
  // Calls the slot directly with a null out pointer. The count below proves the argument is
  // checked before the factory runs, as an object made first would have no owner to hand it to.
  EXPECT_EQ(shell.iface()->pvt->CreateInstance(shell.iface(), kMade, nullptr), EBADPARM);
  EXPECT_EQ(made.size(), 1u) << "no object is made for a null out pointer";
}

// kMade has a working factory, so the refusal can only come from deny(), which takes effect after
// registration.
TEST_F(ShellTest, DenyAddsToTheConfiguredSet) {
  shell.deny(kMade);
  void* obj = nullptr;
  EXPECT_EQ(ISHELL_CreateInstance(shell.iface(), kMade, &obj), ECLASSNOTSUPPORT);
  EXPECT_EQ(obj, nullptr);
  EXPECT_TRUE(made.empty());
}

// Both calls return the count after the change. The two AddRefs are balanced by two Releases, so
// the count never reaches zero on a shell that the fixture holds as a member.
TEST_F(ShellTest, AddRefAndReleaseCountOnTheShell) {
  EXPECT_EQ(shell.refs(), 1u);
  EXPECT_EQ(ISHELL_AddRef(shell.iface()), 2u);
  EXPECT_EQ(ISHELL_AddRef(shell.iface()), 3u);
  EXPECT_EQ(ISHELL_Release(shell.iface()), 2u);
  EXPECT_EQ(ISHELL_Release(shell.iface()), 1u);
  EXPECT_EQ(shell.refs(), 1u);
}

TEST_F(ShellTest, DeviceInfoGivesTheConfiguredScreen) {
  AEEDeviceInfo di;
  // Filling with 0xFF makes the zero checks mean something: wReserved and dwRAM can read 0 only if
  // the call wrote them.
  std::memset(&di, 0xFF, sizeof di);
  ISHELL_GetDeviceInfo(shell.iface(), &di);
  EXPECT_EQ(di.cxScreen, 240);
  EXPECT_EQ(di.cyScreen, 320);
  EXPECT_EQ(di.nColorDepth, 24);
  EXPECT_EQ(di.wReserved, 0);
  EXPECT_EQ(di.dwRAM, 0u);
  // Passes simply by returning: a null struct pointer must be tolerated.
  ISHELL_GetDeviceInfo(shell.iface(), nullptr);
}

TEST_F(ShellTest, PostedEventsArriveFromTheLoopInOrder) {
  FakeApplet first, second;
  shell.setApplet(first.get());
  shell.postEvent(EVT_KEY, AVK_SELECT, 7);
  shell.postEvent(EVT_CTL_TAB, 0, 0);
  EXPECT_TRUE(first.events.empty()) << "posting must not deliver inline";
  loop.runReady();
  EXPECT_EQ(first.events,
            (std::vector<FakeApplet::Ev>{{EVT_KEY, AVK_SELECT, 7}, {EVT_CTL_TAB, 0, 0}}));

  // Delivery goes to the applet set when the loop runs, or nowhere.
  shell.postEvent(EVT_KEY, AVK_UP, 0);
  // AVK_UP was posted while first was set, yet it is second that receives it, along with AVK_DOWN.
  // Hence 2 events for second, while first stays at the 2 it had.
  shell.setApplet(second.get());
  shell.postEvent(EVT_KEY, AVK_DOWN, 0);
  loop.runOnce(std::chrono::milliseconds(0));
  EXPECT_EQ(second.events.size(), 2u);
  EXPECT_EQ(first.events.size(), 2u);
  shell.setApplet(nullptr);
  // With no applet set the event is dropped when the loop runs, so second stays at 2.
  shell.postEvent(EVT_KEY, AVK_UP, 0);
  loop.runReady();
  EXPECT_EQ(second.events.size(), 2u);
}

TEST_F(ShellTest, SendEventDeliversAtOnceAndGivesTheAnswer) {
  FakeApplet yes(TRUE), no(FALSE);
  EXPECT_EQ(shell.sendEvent(EVT_APP_START, 0, 0), FALSE) << "no applet: not handled";
  shell.setApplet(yes.get());
  EXPECT_EQ(shell.sendEvent(EVT_APP_START, 0, 0), TRUE);
  // Exactly one event: the earlier send without an applet was not kept for the next one set.
  EXPECT_EQ(yes.events.size(), 1u);
  shell.setApplet(no.get());
  EXPECT_EQ(shell.sendEvent(EVT_APP_STOP, 0, 0), FALSE);
  EXPECT_EQ(no.events.size(), 1u);
}

TEST(Objects, LiveListsObjectsOldestFirstUntilTheirLastRelease) {
  // Other objects may already be alive, so the test counts from here. The list is oldest first,
  // which puts a at index before and b at before + 1.
  const size_t before = Object::live().size();
  auto* a = new FakeApplet;
  auto* b = new FakeApplet;
  // Raises a to 2 so that the counts in the list tell it apart from b, which stays at 1.
  EXPECT_EQ(IAPPLET_AddRef(a->get()), 2u);
  std::vector<Object::Live> live = Object::live();
  ASSERT_EQ(live.size(), before + 2);
  EXPECT_EQ(live[before].iface, "IApplet");
  EXPECT_EQ(live[before].refs, 2u);
  EXPECT_EQ(live[before + 1].refs, 1u);
  EXPECT_EQ(IAPPLET_Release(a->get()), 1u);
  EXPECT_EQ(IAPPLET_Release(a->get()), 0u);
  live = Object::live();
  ASSERT_EQ(live.size(), before + 1);
  // With a gone, b has moved down to index before.
  EXPECT_EQ(live[before].refs, 1u);
  EXPECT_EQ(b->release(), 0u);
  EXPECT_EQ(Object::live().size(), before);
}

}  // namespace
}  // namespace sim
