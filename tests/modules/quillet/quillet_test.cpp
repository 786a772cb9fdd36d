// Quillet's behaviour against recording doubles: the factory, each event step,
// the editor's set-up, and the handling of missing blocks and controls.
#include "quillet.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "aeemodgen.h"
#include "doubles.h"
#include "textctl_double.h"

namespace {

using Calls = std::vector<std::string>;

// The text a freshly started log holds. Tests compare the log and the opened editor with it, so
// equality also shows that an event left the log unchanged.
const std::u16string kPrompt = u"Push Select Key";
const std::u16string kTitle = u"\u30C6\u30AD\u30B9\u30C8\u5165\u529B";  // テキスト入力

// A started or unstarted Quillet on the usual doubles, with a shell that makes a
// new text control double for every CreateInstance of the text control class.
class QuilletTest : public ::testing::Test {
 protected:
  // The helpers go in before any test body runs because the factory already allocates the applet
  // record through them.
  QuilletTest() {
    p.InstallHelpers();
    AllowControls();
  }

  // Acts as the leak check for each test that created an applet. Stop frees the log's buffer and
  // the final release frees the applet record, so zero live blocks needs both. A test that never
  // set applet_ skips all of it.
  ~QuilletTest() override {
    if (applet_ != nullptr) {
      if (started_ && !stopped_) {
        EXPECT_TRUE(Stop());
      }
      EXPECT_EQ(IAPPLET_Release(applet_), 0u);
      EXPECT_EQ(p.helpers.LiveBlocks(), 0u) << "blocks left after stop and release";
      // The vector still owns the doubles after the applet let go of them, so their counts can be
      // read here.
      for (auto &c : controls) EXPECT_EQ(c->Refs(), 0u) << "a text control still held";
    }
  }

  // Each CreateInstance appends a new double and hands over one reference for the applet to
  // release. The vector holds pointers, so a reference from Ctl() stays valid when later controls
  // make it grow. Calling this again after a Deny makes the class available once more.
  void AllowControls() {
    p.shell.RegisterFactory(AEECLSID_TEXTCTL, [this]() -> void * {
      controls.push_back(std::make_unique<TextCtlDouble>());
      controls.back()->Grant();
      return controls.back()->Interface();
    });
  }

  // A fatal assertion only leaves the function it stands in, so callers wrap this, Start and Open
  // in ASSERT_NO_FATAL_FAILURE to end the test too.
  void Create() {
    void *obj = nullptr;
    ASSERT_EQ(AppClass_CreateInstance(QUILLET_CLSID, p.shell.Iface(), p.module.Iface(), &obj),
              SUCCESS);
    ASSERT_NE(obj, nullptr);
    applet_ = static_cast<IApplet *>(obj);
  }

  boolean Send(AEEEvent evt, uint16_t w = 0, uint32_t dw = 0) {
    // Set before the result is known: a start that fails still gets its stop in the destructor.
    if (evt == EVT_APP_START) started_ = true;
    return IAPPLET_HandleEvent(applet_, evt, w, dw);
  }

  // A stop the open control, if any, declines.
  boolean Stop() {
    // Keeps the destructor from sending a second stop.
    stopped_ = true;
    return Send(EVT_APP_STOP);
  }

  void Start() {
    ASSERT_NO_FATAL_FAILURE(Create());
    ASSERT_TRUE(Send(EVT_APP_START));
  }

  // Opens a new editor with the select key and clears what the log and display recorded.
  void Open() {
    // The count must grow by exactly one, which proves that the key made a new control and that
    // Ctl() now names it.
    size_t before = controls.size();
    ASSERT_TRUE(Send(EVT_KEY, AVK_SELECT));
    ASSERT_EQ(controls.size(), before + 1);
    ASSERT_EQ(App()->textCtl, controls.back()->Iface());
    Reset();
  }

  // Clears only the shared call log and the display's drawings. What the controls and the helpers
  // recorded stays, so a test that counts blocks takes a starting count first.
  void Reset() {
    dbl::Log().Clear();
    p.display.ClearDrawings();
  }

  // Holds only while the IApplet pointer from the factory is also the address of the EntryApp
  // record.
  EntryApp *App() { return reinterpret_cast<EntryApp *>(applet_); }
  std::u16string LogText() { return dbl::Wide(App()->log.buffer); }
  TextCtlDouble &Ctl() { return *controls.back(); }
  const Calls &Entries() { return dbl::Log().Entries(); }

  dbl::Platform p;
  std::vector<std::unique_ptr<TextCtlDouble>> controls;
  IApplet *applet_ = nullptr;
  bool started_ = false;
  bool stopped_ = false;
};

// ---- the factory ----

struct FactoryCase {
  AEECLSID cls;
  int result;
};

class QuilletFactoryTest : public QuilletTest, public testing::WithParamInterface<FactoryCase> {};

TEST_P(QuilletFactoryTest, BuildsOnlyItsOwnClass) {
  void *obj = &p;  // the factory must overwrite it
  EXPECT_EQ(AppClass_CreateInstance(GetParam().cls, p.shell.Iface(), p.module.Iface(), &obj),
            GetParam().result);
  if (GetParam().result == SUCCESS) {
    ASSERT_NE(obj, nullptr);
    applet_ = static_cast<IApplet *>(obj);
    // Each double starts with one reference of its own, as the failed creations below show with 1,
    // so 2 means that the applet holds one.
    EXPECT_EQ(p.shell.Refs(), 2u);
    EXPECT_EQ(p.module.Refs(), 2u);
    ASSERT_EQ(p.helpers.LiveBlocks(), 1u);
    EXPECT_GE(p.helpers.History()[0].size, sizeof(EntryApp));
  } else {
    // A foreign class id is turned down before any allocation or shell request, and the out
    // pointer is cleared rather than left at &p.
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(p.helpers.MallocCalls(), 0);
    EXPECT_TRUE(p.shell.Requested().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, QuilletFactoryTest,
                         testing::Values(FactoryCase{0x5005, SUCCESS}, FactoryCase{0x5017, EFAILED},
                                         FactoryCase{0, EFAILED}, FactoryCase{0x5006, EFAILED},
                                         FactoryCase{AEECLSID_TEXTCTL, EFAILED}));

// The null check comes before any logged call. No applet exists here, so the destructor has
// nothing to check.
TEST_F(QuilletTest, FactoryRejectsNullOutAddress) {
  EXPECT_EQ(AppClass_CreateInstance(QUILLET_CLSID, p.shell.Iface(), p.module.Iface(), nullptr),
            EFAILED);
  EXPECT_TRUE(Entries().empty());
}

enum class CreationFault { kNoBlock, kNoDisplay };

class QuilletCreationFaultTest : public QuilletTest,
                                 public testing::WithParamInterface<CreationFault> {};

// Whichever step fails, the factory has to undo what it did: the out pointer is null, no block
// lives and both counts are back at 1.
TEST_P(QuilletCreationFaultTest, FactoryReportsAppletCreationFailure) {
  if (GetParam() == CreationFault::kNoBlock) p.helpers.FailAllAllocations(true);
  if (GetParam() == CreationFault::kNoDisplay) p.shell.Deny(AEECLSID_DISPLAY);
  void *obj = &p;
  EXPECT_EQ(AppClass_CreateInstance(QUILLET_CLSID, p.shell.Iface(), p.module.Iface(), &obj),
            EFAILED);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(p.helpers.LiveBlocks(), 0u);
  EXPECT_EQ(p.shell.Refs(), 1u);
  EXPECT_EQ(p.module.Refs(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Faults, QuilletCreationFaultTest,
                         testing::Values(CreationFault::kNoBlock, CreationFault::kNoDisplay));

// ---- start ----

struct WidthCase {
  uint16_t width;
  int16_t dx;
};

class QuilletScreenTest : public QuilletTest, public testing::WithParamInterface<WidthCase> {};

// The width is the screen's less 40, so 176 gives 136, 40 gives 0 and 30 gives -10. The negative
// value reaches the control's SetRect as it is.
TEST_P(QuilletScreenTest, EditorRectangleFollowsScreenWidthWithoutClamp) {
  p.shell.SetScreen(GetParam().width, 220);
  ASSERT_NO_FATAL_FAILURE(Start());
  const AEERect &r = App()->editRect;
  EXPECT_EQ(r.x, 20);
  EXPECT_EQ(r.y, 20);
  EXPECT_EQ(r.dx, GetParam().dx);
  EXPECT_EQ(r.dy, 100);
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_EQ(Ctl().Rects().size(), 1u);
  EXPECT_EQ(Ctl().Rects()[0].dx, GetParam().dx);
}

INSTANTIATE_TEST_SUITE_P(Widths, QuilletScreenTest,
                         testing::Values(WidthCase{176, 136}, WidthCase{40, 0},
                                         WidthCase{30, -10}));

TEST_F(QuilletTest, StartShowsPromptWithOnePaint) {
  ASSERT_NO_FATAL_FAILURE(Create());
  EXPECT_TRUE(Send(EVT_APP_START));
  EXPECT_EQ(App()->textCtl, nullptr);
  // Counted in characters: the editor's maximum of 25535 plus one for the terminator.
  EXPECT_EQ(App()->log.capacity, 25536u);
  EXPECT_EQ(LogText(), kPrompt);
  EXPECT_EQ(p.display.Updates().size(), 1u);
  ASSERT_EQ(p.display.Texts().size(), 1u);
  EXPECT_EQ(p.display.Texts()[0].text, kPrompt);
  // The single request was made by the factory, which fails when the display is denied.
  EXPECT_TRUE(p.shell.Requested().size() == 1 && p.shell.Requested()[0] == AEECLSID_DISPLAY)
      << "start creates no control";
}

// The screen first (for the editor's rectangle), then the log set up, the
// prompt appended and painted once.
TEST_F(QuilletTest, StartCallsComeInTheirOrder) {
  ASSERT_NO_FATAL_FAILURE(Create());
  // Drops the factory's own calls, so that the list below starts with the start event.
  dbl::Log().Clear();
  EXPECT_TRUE(Send(EVT_APP_START));
  // Only keeps the entries that match these names, in call order. The first GetDeviceInfo serves
  // the rectangle and the first MALLOC the log's buffer. The second MALLOC falls between measuring
  // the prompt and appending it.
  EXPECT_EQ(
      dbl::Log().Only({"IShell.", "IDisplay.GetFontMetrics", "helpers.MALLOC", "helpers.STRLEN",
                       "helpers.WSTRLCAT", "IDisplay.UpdateEx"}),
      (std::vector<std::string>{"IShell.GetDeviceInfo", "helpers.MALLOC", "IShell.GetDeviceInfo",
                                "IDisplay.GetFontMetrics", "helpers.STRLEN", "helpers.MALLOC",
                                "helpers.WSTRLCAT", "IDisplay.UpdateEx"}));
}

// Quillet takes no resume, and after a start that failed a resume touches nothing.
TEST_F(QuilletTest, ResumeAfterAFailedStartDoesNothing) {
  ASSERT_NO_FATAL_FAILURE(Create());
  // Counts from this call on, so the applet record made in Create is not affected.
  p.helpers.FailNthAllocation(1);  // the log's buffer
  EXPECT_FALSE(Send(EVT_APP_START));
  Reset();
  EXPECT_FALSE(Send(EVT_APP_RESUME));
  EXPECT_TRUE(dbl::Log().Entries().empty()) << "nothing is drawn, allocated or created";
  // Stop is still accepted although the start failed.
  EXPECT_TRUE(Stop());
}

// ---- opening the editor ----

TEST_F(QuilletTest, SelectSetsUpEditorInOrderWithExpandedTitle) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Reset();
  size_t blocksBefore = p.helpers.History().size();

  EXPECT_TRUE(Send(EVT_KEY, AVK_SELECT));

  // The complete log, so an extra call would fail it too. The title's block is taken, filled and
  // freed around SetTitle, and the control is made active last.
  EXPECT_EQ(Entries(), (Calls{"IShell.CreateInstance", "ITextCtl.SetMaxSize", "ITextCtl.SetRect",
                              "helpers.STRLEN", "helpers.MALLOC", "helpers.heapTag",
                              "helpers.STREXPAND", "ITextCtl.SetTitle", "helpers.FREE",
                              "ITextCtl.SetText", "ITextCtl.SetProperties", "ITextCtl.SetActive"}));
  EXPECT_EQ(p.shell.Requested().back(), AEECLSID_TEXTCTL);
  ASSERT_EQ(controls.size(), 1u);
  TextCtlDouble &c = Ctl();
  EXPECT_EQ(App()->textCtl, c.Iface());
  EXPECT_EQ(c.Refs(), 1u);
  // One less than the log's capacity of 25536, so the longest text the editor accepts still fits
  // with its terminator.
  EXPECT_EQ(c.MaxSizes(), std::vector<uint16_t>{25535});
  ASSERT_EQ(c.Rects().size(), 1u);
  EXPECT_EQ(c.Rects()[0].x, 20);
  EXPECT_EQ(c.Rects()[0].y, 20);
  EXPECT_EQ(c.Rects()[0].dx, 136);
  EXPECT_EQ(c.Rects()[0].dy, 100);
  ASSERT_EQ(c.Titles().size(), 1u);
  EXPECT_EQ(c.Titles()[0].resFile, nullptr);
  EXPECT_EQ(c.Titles()[0].resId, 0);
  EXPECT_EQ(c.Titles()[0].text, kTitle);
  ASSERT_EQ(c.Texts().size(), 1u);
  // The control is given the log's own buffer, not a copy, and the count of -1 makes it read up to
  // the terminator.
  EXPECT_EQ(c.Texts()[0].pointer, App()->log.buffer);
  EXPECT_EQ(c.Texts()[0].count, -1);
  EXPECT_EQ(c.Texts()[0].text, kPrompt);
  EXPECT_EQ(c.Properties(), std::vector<uint32_t>{0x80030000u});
  EXPECT_EQ(c.Actives(), std::vector<bool>{true});

  // The wide title: one tagged block of 2n + 2 bytes, gone right after SetTitle.
  ASSERT_EQ(p.helpers.History().size(), blocksBefore + 1);
  const dbl::HelperDouble::Block &b = p.helpers.History().back();
  // 26 is 2 * 12 + 2, so n is 12, twice the six characters of kTitle: the block is sized from the
  // narrow string's length, before expansion.
  EXPECT_EQ(b.size, 26u);
  EXPECT_TRUE(b.file.ends_with("quillet/quillet.cpp")) << b.file;
  ASSERT_FALSE(p.helpers.Freed().empty());
  // Only the address is compared, as the block is gone by now. The title's text was checked
  // through the double's copy.
  EXPECT_EQ(p.helpers.Freed().back(), c.Titles()[0].pointer);
  EXPECT_FALSE(p.helpers.IsLive(c.Titles()[0].pointer));

  EXPECT_TRUE(p.display.Ops().empty()) << "the applet draws nothing for the editor";
}

TEST_F(QuilletTest, TitleBlockFailureOpensUntitledEditor) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Reset();
  // The next allocation after the start is the title's block. Without it STREXPAND, SetTitle and
  // FREE must all be missing from the log, while the remaining set-up goes on.
  p.helpers.FailNthAllocation(1);

  EXPECT_TRUE(Send(EVT_KEY, AVK_SELECT));

  EXPECT_EQ(Entries(), (Calls{"IShell.CreateInstance", "ITextCtl.SetMaxSize", "ITextCtl.SetRect",
                              "helpers.STRLEN", "helpers.MALLOC", "helpers.heapTag",
                              "ITextCtl.SetText", "ITextCtl.SetProperties", "ITextCtl.SetActive"}));
  EXPECT_TRUE(Ctl().Titles().empty());
  EXPECT_EQ(Ctl().Texts().at(0).text, kPrompt);
  EXPECT_EQ(App()->textCtl, Ctl().Iface());
}

// A refused control is not an error for the key, which still returns TRUE. textCtl stays null, and
// that is what lets the next select try again.
TEST_F(QuilletTest, NoControlFromShellLeavesEditorClosedAndRetries) {
  ASSERT_NO_FATAL_FAILURE(Start());
  p.shell.Deny(AEECLSID_TEXTCTL);
  Reset();

  EXPECT_TRUE(Send(EVT_KEY, AVK_SELECT));
  EXPECT_EQ(Entries(), Calls{"IShell.CreateInstance"});
  EXPECT_EQ(App()->textCtl, nullptr);
  EXPECT_TRUE(p.display.Ops().empty());

  AllowControls();
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(Ctl().Texts().at(0).text, kPrompt);
}

// ---- events while the editor is open ----

TEST_F(QuilletTest, EventConsumedByControlRunsNoStep) {
  struct Case {
    AEEEvent evt;
    uint16_t w;
  };
  // All cases share one applet and one editor: a consumed event, even a stop, never reaches the
  // applet's own steps, so the editor opened in the first round stays open.
  for (Case c : {Case{EVT_KEY, AVK_SELECT}, Case{EVT_KEY, AVK_UP}, Case{EVT_CTL_TAB, 7},
                 Case{EVT_APP_STOP, 0}, Case{EVT_APP_SUSPEND, 0}, Case{EVT_CHAR, 'x'}}) {
    SCOPED_TRACE(testing::Message() << "event 0x" << std::hex << c.evt);
    if (applet_ == nullptr) {
      ASSERT_NO_FATAL_FAILURE(Start());
    }
    if (App()->textCtl == nullptr) {
      ASSERT_NO_FATAL_FAILURE(Open());
    }
    Ctl().Consume(c.evt);
    Reset();

    EXPECT_TRUE(Send(c.evt, c.w, 0xCAFEF00Du));

    EXPECT_EQ(Entries(), Calls{"ITextCtl.HandleEvent"});
    ASSERT_FALSE(Ctl().Events().empty());
    EXPECT_EQ(Ctl().Events().back().evt, c.evt);
    EXPECT_EQ(Ctl().Events().back().wParam, c.w);
    EXPECT_EQ(Ctl().Events().back().dwParam, 0xCAFEF00Du);
    EXPECT_EQ(App()->textCtl, Ctl().Iface());
    EXPECT_EQ(Ctl().Refs(), 1u);
    EXPECT_EQ(LogText(), kPrompt);
    // Switched off again so that the stop sent by the destructor is declined by the control and
    // reaches the applet.
    Ctl().Consume(c.evt, false);
  }
}

// The applet answers TRUE although the control declined the key, and it opens no second editor
// over the first.
TEST_F(QuilletTest, SelectWhileOpenDeclinedIsSwallowed) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Open());

  EXPECT_TRUE(Send(EVT_KEY, AVK_SELECT));

  EXPECT_EQ(Entries(), Calls{"ITextCtl.HandleEvent"});
  EXPECT_EQ(controls.size(), 1u);
  EXPECT_EQ(App()->textCtl, Ctl().Iface());
}

TEST_F(QuilletTest, UnhandledEventsReturnFalse) {
  struct Case {
    AEEEvent evt;
    uint16_t w;
  };
  const Case cases[] = {{EVT_KEY, AVK_UP},    {EVT_KEY, AVK_DOWN},  {EVT_KEY, AVK_CLR},
                        {EVT_KEY, AVK_0},     {EVT_KEY, AVK_SOFT1}, {EVT_KEY, 0},
                        {EVT_APP_SUSPEND, 0}, {EVT_APP_RESUME, 0},  {EVT_CHAR, 'a'},
                        {0x7777, 1}};
  ASSERT_NO_FATAL_FAILURE(Start());
  // The same events run twice. The one difference allowed with an open editor is that the control
  // is offered each event first.
  for (bool editorOpen : {false, true}) {
    if (editorOpen) {
      ASSERT_NO_FATAL_FAILURE(Open());
    }
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << (editorOpen ? "editor open, " : "no editor, ")
                                      << "event 0x" << std::hex << c.evt << " w 0x" << c.w);
      Reset();
      EXPECT_FALSE(Send(c.evt, c.w, 0));
      EXPECT_EQ(Entries(), editorOpen ? Calls{"ITextCtl.HandleEvent"} : Calls{});
      EXPECT_EQ(LogText(), kPrompt);
    }
  }
  EXPECT_EQ(controls.size(), 1u);
}

// ---- the tab notification ----

TEST_F(QuilletTest, TabWithoutEditorChangesNothing) {
  // The notification counts as handled, but without a control there is no text to take and nothing
  // is repainted.
  ASSERT_NO_FATAL_FAILURE(Start());
  Reset();
  EXPECT_TRUE(Send(EVT_CTL_TAB, 3, 4));
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(LogText(), kPrompt);
}

TEST_F(QuilletTest, TabTakesEditedTextIntoLogAndReleasesControl) {
  const std::u16string typed[] = {u"abc", u"", u"\u65E5\u672C\u8A9E\nline two", kPrompt};
  ASSERT_NO_FATAL_FAILURE(Start());
  // Each round opens a new control, so the text taken in one round is what the next editor must
  // start with. The empty text checks that old content is replaced, not kept.
  for (const std::u16string &text : typed) {
    SCOPED_TRACE(testing::Message() << "text of " << text.size() << " characters");
    ASSERT_NO_FATAL_FAILURE(Open());
    TextCtlDouble &c = Ctl();
    std::u16string before = LogText();
    EXPECT_EQ(c.Texts().at(0).text, before) << "the editor opens with the log's text";
    c.SetEditedText(text);
    Reset();

    EXPECT_TRUE(Send(EVT_CTL_TAB));

    EXPECT_EQ(LogText(), text);
    EXPECT_EQ(App()->textCtl, nullptr);
    EXPECT_EQ(c.Refs(), 0u);
    EXPECT_EQ(c.ReleaseCalls(), 1);
    // The text is read before the release, since the pointer from GetTextPtr leads into the
    // control's own storage.
    EXPECT_EQ(dbl::Log().Only({"ITextCtl."}),
              (Calls{"ITextCtl.HandleEvent", "ITextCtl.GetTextPtr", "ITextCtl.Release"}));
    EXPECT_EQ(p.display.Updates().size(), 1u);
    EXPECT_GT(dbl::Log().IndexOf("IDisplay.UpdateEx"), dbl::Log().IndexOf("ITextCtl.Release"));
    ASSERT_FALSE(p.display.Rects().empty());
    // The first rectangle drawn covers the whole 176 by 220 screen in white, wiping what the
    // editor left.
    EXPECT_EQ(p.display.Rects()[0].rc.dx, 176);
    EXPECT_EQ(p.display.Rects()[0].rc.dy, 220);
    EXPECT_EQ(p.display.Rects()[0].fill, RGB_WHITE);
    if (text.empty()) {
      EXPECT_TRUE(p.display.Texts().empty()) << "an empty log paints blank";
    }
  }
  // The next editor opens with the last text taken.
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(Ctl().Texts().at(0).text, kPrompt);
  // Four from the loop and the one just opened.
  EXPECT_EQ(controls.size(), 5u);
}

// The text fills the log exactly: 25535 characters at indexes 0 to 25534 and the terminator at
// 25535, the last place. A limit short by one would lose the final character.
TEST_F(QuilletTest, TabWithMaximumTextPassesItWhole) {
  std::u16string full;
  for (unsigned i = 0; i < QUILLET_EDITOR_MAX; ++i) {
    full.push_back(
        i % 50 == 49 ? u'\n' : static_cast<char16_t>(i % 3 == 0 ? 0x3042 + i % 80 : 'a' + i % 26));
  }
  ASSERT_EQ(full.size(), 25535u);
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Open());
  Ctl().SetEditedText(full);

  EXPECT_TRUE(Send(EVT_CTL_TAB));

  EXPECT_EQ(LogText(), full);
  EXPECT_EQ(App()->log.buffer[25535], 0);
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(Ctl().Texts().at(0).text, full);
}

// ---- stop ----

class QuilletStopTest : public QuilletTest, public testing::WithParamInterface<bool> {};

// The control is offered the stop first and released once it declines. GetTextPtr is absent from
// the expected calls, so text still in the editor is dropped.
TEST_P(QuilletStopTest, StopReleasesEditorAndFreesLog) {
  bool editorOpen = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start());
  if (editorOpen) {
    ASSERT_NO_FATAL_FAILURE(Open());
  }
  // Kept before the stop so that the same address can be looked up afterwards.
  const AECHAR *buffer = App()->log.buffer;
  ASSERT_TRUE(p.helpers.IsLive(buffer));
  Reset();

  EXPECT_TRUE(Stop());

  EXPECT_EQ(App()->textCtl, nullptr);
  EXPECT_FALSE(p.helpers.IsLive(buffer));
  EXPECT_EQ(p.helpers.LiveBlocks(), 1u) << "only the applet record is left";
  EXPECT_EQ(dbl::Log().Only({"ITextCtl."}),
            editorOpen ? (Calls{"ITextCtl.HandleEvent", "ITextCtl.Release"}) : Calls{});
  if (editorOpen) {
    EXPECT_EQ(Ctl().Refs(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(EditorOpen, QuilletStopTest, testing::Bool());

// ---- mended faults ----

TEST_F(QuilletTest, StartWithoutLogBufferFailsAndNeverOpensEditor) {
  ASSERT_NO_FATAL_FAILURE(Create());
  p.helpers.FailNthAllocation(1);  // the log's buffer, the start step's only block

  EXPECT_FALSE(Send(EVT_APP_START));
  EXPECT_EQ(App()->log.buffer, nullptr);

  Reset();
  // With no buffer for the editor to show, select is swallowed without asking the shell for a
  // control. Tab and stop are still answered TRUE.
  EXPECT_TRUE(Send(EVT_KEY, AVK_SELECT));
  EXPECT_TRUE(controls.empty());
  EXPECT_EQ(dbl::Log().Only({"IShell.CreateInstance", "ITextCtl."}), Calls{});
  EXPECT_TRUE(Send(EVT_CTL_TAB));
  EXPECT_TRUE(Stop());
}

// A null text empties the log instead of leaving the prompt in it, and the control is released and
// the screen repainted once as usual.
TEST_F(QuilletTest, NullTextFromControlLeavesLogEmpty) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Open());
  TextCtlDouble &c = Ctl();
  c.ReturnNoText();

  EXPECT_TRUE(Send(EVT_CTL_TAB));

  EXPECT_EQ(c.TextPtrCalls(), 1);
  EXPECT_EQ(LogText(), u"");
  EXPECT_EQ(c.Refs(), 0u);
  EXPECT_EQ(App()->textCtl, nullptr);
  EXPECT_EQ(p.display.Updates().size(), 1u);
}

}  // namespace
