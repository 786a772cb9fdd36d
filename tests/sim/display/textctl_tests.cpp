// Behaviour of the simulator's text input control, driven through its platform
// interface over a real loop, screen and shell, with a recording applet.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "aee_textctl.h"
#include "core/config.h"
#include "core/heap.h"
#include "core/loop.h"
#include "core/object.h"
#include "core/shell.h"
#include "core/trace.h"
#include "display/screen.h"
#include "display/textctl.h"
#include "display/textctl_draw.h"
#include "display/textctl_layout.h"

namespace {

using namespace std::chrono_literals;

// The applet side: records every event the shell delivers, and whether it
// arrived while the test was inside the control's HandleEvent.
struct RecordingApplet {
  // The flag is copied at the moment of delivery, so a test can still tell after the call whether
  // the event came from inside the control or later from the loop.
  struct Delivery {
    AEEEvent evt;
    uint16_t wParam;
    bool insideControl;
  };
  // The interface is the first member, so a pointer to it is also a pointer to its Rec, and self()
  // casts back and follows owner to the recorder. Because owner is set to this once, a copied
  // applet would go on recording into the one it was copied from.
  struct Rec {
    IApplet iface;
    RecordingApplet* owner;
  } rec{{&kVtbl}, this};
  std::vector<Delivery> got;
  bool insideControl = false;

  IApplet* iface() { return &rec.iface; }
  static RecordingApplet* self(IApplet* p) { return reinterpret_cast<Rec*>(p)->owner; }
  // The fixture owns the applet, so references are not counted: a release never destroys it.
  static uint32_t addRef(IApplet*) { return 1; }
  static uint32_t release(IApplet*) { return 1; }
  static boolean handleEvent(IApplet* p, AEEEvent evt, uint16_t w, uint32_t) {
    self(p)->got.push_back({evt, w, self(p)->insideControl});
    return TRUE;
  }
  static constexpr IAppletVtbl kVtbl{&addRef, &release, &handleEvent};
};

// Stops at the first zero, so it needs a non-null, terminated text and gives nothing of what lies
// behind an early terminator.
std::u16string wide(const AECHAR* p) {
  std::u16string s;
  while (*p != 0) s.push_back(static_cast<char16_t>(*p++));
  return s;
}
// The terminator is added even to an empty string, so data() points at a readable zero and can be
// passed with a count of -1.
std::vector<AECHAR> buffer(const std::u16string& s) {
  std::vector<AECHAR> b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// Covers x 20 to 155 and y 20 to 119, well inside the 176 by 220 screen. The trace test looks for
// its width as "dx":136, so the two change together.
const AEERect kRect{20, 20, 136, 100};
// The expected rows are laid out with the text width for these same properties. The trace test
// looks for the value in decimal, 2147680256.
constexpr uint32_t kProps = 0x80030000u;

// One input step: an event and its wParam.
struct Step {
  AEEEvent evt;
  uint16_t w;
};
Step key(uint16_t k) { return {EVT_KEY, k}; }
// Carries one UTF-16 unit, so a character outside the basic plane needs two steps:
// chars(u"\U0001F600") sends its high surrogate and then its low one, as two separate events.
Step ch(char16_t c) { return {EVT_CHAR, static_cast<uint16_t>(c)}; }
std::vector<Step> chars(const std::u16string& s) {
  std::vector<Step> v;
  for (char16_t c : s) v.push_back(ch(c));
  return v;
}
// Counts on the digit keys having consecutive codes from AVK_0; d must be 0 to 9.
Step digit(int d) { return key(static_cast<uint16_t>(AVK_0 + d)); }
std::vector<Step> many(const Step& s, size_t n) { return std::vector<Step>(n, s); }
std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> v;
  for (const std::vector<Step>& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

class TextCtlTest : public ::testing::Test {
 protected:
  // The class has to be registered before an instance can be created. A failed assertion here
  // keeps the test body from running, so tests use ctl without checking it.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(screen.ok(&error)) << error;
    sim::registerTextCtlClass(shell, screen);
    shell.setApplet(applet.iface());
    ASSERT_EQ(shell.createInstance(AEECLSID_TEXTCTL, reinterpret_cast<void**>(&ctl)), SUCCESS);
    ASSERT_NE(ctl, nullptr);
  }
  // A test that releases the control itself must set ctl to null, or it would be released twice.
  // The shell lets go of the applet here because the applet, declared after it, is destroyed
  // first.
  void TearDown() override {
    if (ctl != nullptr) ITEXTCTL_Release(ctl);
    shell.setApplet(nullptr);
  }

  // A new control in place of the one before, for the next case of a table.
  void renew() {
    if (ctl != nullptr) ITEXTCTL_Release(ctl);
    // Cleared before the next creation, so that if that fails, TearDown does not release the old
    // control a second time. The assertion below only leaves renew(), which is why the table tests
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    ctl = nullptr;
    ASSERT_EQ(shell.createInstance(AEECLSID_TEXTCTL, reinterpret_cast<void**>(&ctl)), SUCCESS);
  }
  // Sets the control up as the text entry applet does.
  void open(const std::u16string& text, uint16_t max = 25535, AEERect rc = kRect) {
    // The maximum comes before the text, so a text longer than max is already cut when it is set.
    // Activation comes last, when rectangle, title, text and properties are all in place for the
    // drawing.
    ITEXTCTL_SetMaxSize(ctl, max);
    ITEXTCTL_SetRect(ctl, &rc);
    // This buffer and the one for the text are gone when open() returns, so every test that uses
    // it relies on the control keeping copies.
    std::vector<AECHAR> title = buffer(u"テキスト入力");
    ITEXTCTL_SetTitle(ctl, nullptr, 0, title.data());
    std::vector<AECHAR> b = buffer(text);
    ITEXTCTL_SetText(ctl, b.data(), -1);
    ITEXTCTL_SetProperties(ctl, kProps);
    ITEXTCTL_SetActive(ctl, TRUE);
  }
  // The flag is up only while HandleEvent runs. An event the control sent to the applet directly
  // would be recorded with insideControl true; one it posts arrives after the flag is down.
  boolean send(const Step& s) {
    applet.insideControl = true;
    boolean used = ITEXTCTL_HandleEvent(ctl, s.evt, s.w, 0);
    applet.insideControl = false;
    return used;
  }
  void sendAll(const std::vector<Step>& steps) {
    for (const Step& s : steps) send(s);
  }
  // Copies the text out, so a result stays valid across later edits. It also calls the control,
  // which shows as a GetTextPtr in a trace.
  std::u16string text() { return wide(ITEXTCTL_GetTextPtr(ctl)); }
  // Runs the loop until nothing is pending; bounded so a stuck timer fails.
  void runUntilIdle() {
    // Each turn waits at most 100 ms and the whole at most ten seconds; a timer that keeps
    // rearming itself ends in the failed assertion below instead of a hang.
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!loop.idle() && std::chrono::steady_clock::now() < end) loop.runOnce(100ms);
    ASSERT_TRUE(loop.idle());
  }
  const sim::Frame& frame() { return screen.lastFrame(); }

  // The rows drawn are a window of the rows a layout of the whole text from
  // scratch gives, from the top of the text area down, a line height apart.
  void expectDrawnAsLaidOutAfresh(const AEERect& rc = kRect) {
    using Drawn = std::vector<std::pair<std::pair<int, int>, std::u16string>>;
    // A separate copy, so the expected layout shares nothing with the one the control keeps and
    // cannot inherit a stale row from it. It has to outlive the layout that reads it.
    std::vector<AECHAR> t = buffer(text());
    sim::TextCtlLayout fresh(screen, t);
    fresh.setWidth(sim::textCtlTextWidth(rc, kProps));
    const int lh = screen.lineHeight();
    // For kRect this gives x0 = 23 and y0 = 25 plus the line height. The numbers repeat the
    // control's own geometry, so a change to its frame, title band or padding has to be made here
    // too.
    const int x0 = rc.x + 1 + 2, y0 = rc.y + 1 + (lh + 2) + 2;  // frame, title band, padding
    // Only whole rows count. With a line height of 12, kRect has y0 = 37 and an inner bottom of
    // 117, so 80 pixels hold 6 rows and the last 8 stay empty. The rectangle must be tall enough
    // for y0 to lie above that bottom, since a negative count would turn huge in the cast.
    const size_t visible = static_cast<size_t>((rc.y + rc.dy - 1 - 2 - y0) / lh);
    Drawn drawn;
    // The title is drawn above y0 and drops out here; whatever else the frame recorded from y0
    // down must be a text row, so strings left from another control would fail the comparison.
    for (const sim::DrawnString& s : frame().strings)
      if (s.y >= y0) drawn.push_back({{s.x, s.y}, s.text});
    const size_t rows = fresh.rowCount();
    // The control's scroll position is not known here, so each possible top row is tried and one
    // match is enough. Whether it scrolled to the right place is left to the scrolling tests.
    for (size_t top = 0; top < rows; ++top) {
      Drawn want;
      for (size_t r = top; r < top + visible && r < rows; ++r) {
        sim::TextRow row = *fresh.row(r);
        // An empty row has nothing to draw, and a forced row holds a character too wide for the
        // text area, which is not drawn. Both still take up a row: the position comes from r -
        // top, so the rows below keep their places. An empty text thus matches an empty drawing.
        if (row.len == 0 || row.forced) continue;
        want.push_back(
            {{x0, y0 + static_cast<int>(r - top) * lh},
             std::u16string(t.begin() + static_cast<std::ptrdiff_t>(row.start),
                            t.begin() + static_cast<std::ptrdiff_t>(row.start + row.len))});
      }
      if (want == drawn) return;
    }
    std::string shown;
    for (const auto& d : drawn) shown += "\n  " + sim::DrawnString{0, 0, d.second}.utf8();
    ADD_FAILURE() << "no window of a fresh layout of \"" << sim::DrawnString{0, 0, text()}.utf8()
                  << "\" is what is drawn:" << shown;
  }

  // The order matters: the shell is built from config and loop, so both come before it and are
  // destroyed after it.
  sim::Config config;
  sim::Loop loop;
  sim::Screen screen{176, 220, "", 12};
  sim::Shell shell{config, loop};
  RecordingApplet applet;
  // The one reference the fixture holds; null once a test has released it.
  ITextCtl* ctl = nullptr;
};

// What the window asks before it sends desktop typing as characters: a
// control is open while its module holds it, for the shell that made it only,
// and not once its module has gone without releasing it.
TEST_F(TextCtlTest, IsOpenWhileTheModuleHoldsIt) {
  EXPECT_TRUE(sim::textCtlOpen(shell));
  // Made from the same config and loop, so only the shell itself can tell the two apart.
  sim::Shell other{config, loop};
  EXPECT_FALSE(sim::textCtlOpen(other));
  ITEXTCTL_Release(ctl);
  ctl = nullptr;
  EXPECT_FALSE(sim::textCtlOpen(shell));
  renew();
  EXPECT_TRUE(sim::textCtlOpen(shell));
  // This does not clear ctl: the reference is still held, and TearDown releases the withdrawn
  // control as usual.
  sim::Object::withdrawAll();
  EXPECT_FALSE(sim::textCtlOpen(shell)) << "left behind, it is no editor of the next module";
}

TEST_F(TextCtlTest, KeepsItsOwnCopiesOfTextAndTitle) {
  auto title = std::make_unique<std::vector<AECHAR>>(buffer(u"テキスト入力"));
  auto body = std::make_unique<std::vector<AECHAR>>(buffer(u"Push Select Key"));
  ITEXTCTL_SetRect(ctl, &kRect);
  EXPECT_TRUE(ITEXTCTL_SetTitle(ctl, nullptr, 0, title->data()));
  EXPECT_TRUE(ITEXTCTL_SetText(ctl, body->data(), -1));
  // Overwriting comes first, so that a borrowed pointer would show a row of X or Y. Freeing the
  // buffers then makes any later read of them an error a memory checker can catch.
  std::fill(title->begin(), title->end(), AECHAR('X'));
  std::fill(body->begin(), body->end(), AECHAR('Y'));
  title.reset();
  body.reset();
  ITEXTCTL_SetProperties(ctl, kProps);
  ITEXTCTL_SetActive(ctl, TRUE);

  EXPECT_EQ(text(), u"Push Select Key");
  EXPECT_TRUE(frame().shows("テキスト入力"));
  EXPECT_TRUE(frame().shows("Push Select Key"));
}

TEST_F(TextCtlTest, SetTextTakesCountAndMaximum) {
  struct Case {
    const char16_t* text;  // nullptr: a NULL text
    int count;
    uint16_t max;
    boolean result;
    std::u16string want;
  };
  const Case cases[] = {
      {u"hello", -1, 100, TRUE, u"hello"},
      {u"hello", 3, 100, TRUE, u"hel"},
      {u"hello", 0, 100, TRUE, u""},
      {u"hello", -1, 3, TRUE, u"hel"},
      {u"hello", 99, 100, TRUE, u"hello"},  // stops at the terminator
      {nullptr, -1, 100, TRUE, u""},
      {u"hello", -2, 100, FALSE, u"before"},  // refused: the text stays
  };
  for (const Case& c : cases) {
    std::vector<AECHAR> before = buffer(u"before");
    // The maximum goes back to 100 before the starting text is set; after the case with a maximum
    // of 3 it would otherwise be cut to "bef", and the refused case could not find "before" again.
    ITEXTCTL_SetMaxSize(ctl, 100);
    ITEXTCTL_SetText(ctl, before.data(), -1);
    ITEXTCTL_SetMaxSize(ctl, c.max);
    std::vector<AECHAR> b = buffer(c.text ? c.text : u"");
    EXPECT_EQ(ITEXTCTL_SetText(ctl, c.text ? b.data() : nullptr, c.count), c.result);
    EXPECT_EQ(text(), c.want) << "count " << c.count << " max " << c.max;
  }
}

TEST_F(TextCtlTest, MaxSizeCutsTextAlreadyThere) {
  open(u"abcdef", 100);
  // The cut takes the end of the text, and the text is then exactly full, so the x is refused.
  ITEXTCTL_SetMaxSize(ctl, 4);
  EXPECT_EQ(text(), u"abcd");
  send(ch('x'));
  EXPECT_EQ(text(), u"abcd");
}

TEST_F(TextCtlTest, TitleFromAResourceFileIsRefused) {
  std::vector<AECHAR> t = buffer(u"mine");
  EXPECT_TRUE(ITEXTCTL_SetTitle(ctl, nullptr, 0, t.data()));
  // A resource file name makes the call fail even though a usable text is passed along with it.
  EXPECT_FALSE(ITEXTCTL_SetTitle(ctl, "app.bar", 7, t.data()));
  ITEXTCTL_SetRect(ctl, &kRect);
  ITEXTCTL_SetProperties(ctl, kProps);
  ITEXTCTL_SetActive(ctl, TRUE);
  EXPECT_TRUE(frame().shows("mine"));  // the earlier title stays
}

TEST_F(TextCtlTest, EditsAtTheCursor) {
  struct Case {
    const char* what;
    std::u16string start;
    std::vector<Step> steps;
    std::u16string want;
  };
  const Step L = key(AVK_LEFT), R = key(AVK_RIGHT), C = key(AVK_CLR);
  const Step U = key(AVK_UP), D = key(AVK_DOWN);
  // The cursor starts at the end of the text. In "left commits and moves", two presses of 2 make
  // "ab" with b pending, left commits b and steps before it, and 3 then puts d there: "adb". Key 2
  // cycles a, b, c, 2, so the fourth press gives the digit and the fifth is a again.
  const Case cases[] = {
      {"typing goes at the end", u"ab", chars(u"cd"), u"abcd"},
      {"insert in the middle", u"ac", {L, ch('b')}, u"abc"},
      {"clr at the end", u"abc", {C}, u"ab"},
      {"clr in the middle", u"abc", {L, C}, u"ac"},
      {"clr at the start does nothing", u"abc", {L, L, L, C, ch('x')}, u"xabc"},
      {"clr empties the text", u"ab", {C, C, C}, u""},
      {"left stops at the start", u"ab", {L, L, L, L, ch('x')}, u"xab"},
      {"right stops at the end", u"ab", {L, R, R, R, ch('x')}, u"abx"},
      {"japanese characters", u"", chars(u"日本語"), u"日本語"},
      {"line feed goes in", u"a", {ch('\n'), ch('b')}, u"a\nb"},
      {"carriage return becomes a line feed", u"a", {ch('\r'), ch('b')}, u"a\nb"},
      {"clr takes a surrogate pair whole", u"a\U0001F600", {C}, u"a"},
      {"left steps over a surrogate pair", u"a\U0001F600", {L, ch('x')}, u"ax\U0001F600"},
      {"up goes to the row above", u"abc\nabc", {U, ch('x')}, u"abcx\nabc"},
      {"down goes back", u"abc\nabc", {U, D, ch('x')}, u"abc\nabcx"},
      {"up on the first row stays", u"abc", {U, ch('x')}, u"abcx"},
      {"down on the last row stays", u"abc", {D, ch('x')}, u"abcx"},
      // Multi-tap.
      {"one press", u"", {digit(2)}, u"a"},
      {"two presses cycle", u"", {digit(2), digit(2)}, u"b"},
      {"the digit comes last", u"", {digit(2), digit(2), digit(2), digit(2)}, u"2"},
      {"the cycle wraps", u"", {digit(2), digit(2), digit(2), digit(2), digit(2)}, u"a"},
      {"seven has four letters", u"", {digit(7), digit(7), digit(7), digit(7)}, u"s"},
      {"nine has four letters", u"", {digit(9), digit(9), digit(9), digit(9), digit(9)}, u"9"},
      {"zero is a space", u"", {digit(0)}, u" "},
      {"one is punctuation", u"", {digit(1), digit(1)}, u","},
      {"another key commits", u"", {digit(2), digit(2), digit(3)}, u"bd"},
      {"a character commits", u"", {digit(2), digit(2), ch('x')}, u"bx"},
      {"left commits and moves", u"a", {digit(2), digit(2), L, digit(3)}, u"adb"},
      {"clr takes the pending letter", u"x", {digit(2), digit(2), C}, u"x"},
      {"star repeats", u"", {key(AVK_STAR), key(AVK_STAR)}, u"**"},
      {"pound repeats", u"", {key(AVK_POUND), key(AVK_POUND)}, u"##"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(renew());
    open(c.start);
    // A key with nothing to do, such as left at the start or clr on an empty text, must still be
    // reported as used.
    for (const Step& s : c.steps) EXPECT_TRUE(send(s));
    EXPECT_EQ(text(), c.want);
  }
}

// Edits where a kept layout could go stale: in the middle of long wrapped
// lines, across line feeds and surrogate pairs, at the very start.
TEST_F(TextCtlTest, EditsRedrawAsAFreshLayoutWould) {
  std::u16string words;
  // Each round adds 19 units, 570 in all, so 300 steps left put the cursor at 270, with wrapped
  // rows both above and below the edit.
  for (int i = 0; i < 30; ++i) words += u"quick brown 日本 fox ";
  // The single i shifts the pairs by one unit, so each of them starts at an odd index.
  std::u16string pairs = u"i";
  for (int i = 0; i < 40; ++i) pairs += u"\U0001F600";
  const Step L = key(AVK_LEFT), R = key(AVK_RIGHT), C = key(AVK_CLR);
  const Step U = key(AVK_UP), D = key(AVK_DOWN);
  struct Case {
    const char* what;
    std::u16string start;
    std::vector<Step> steps;
  };
  // In the line feed case 570 steps left stop right after "short\n"; three clr take the line feed,
  // t and r, which joins "sho" to the long line, and the new line feed splits it again. In the
  // surrogate case, 30 steps past the words leave ten whole pairs before the cursor.
  const Case cases[] = {
      {"typing in the middle of a long wrapped line", words,
       join({many(L, 300), chars(u"WWW ii 本")})},
      {"clr in the middle of a long wrapped line", words, join({many(L, 300), many(C, 40)})},
      {"line feeds split a wrapped line", words,
       join({many(L, 280), {ch('\n')}, many(U, 3), {ch('\n'), ch('\n')}})},
      {"clr takes a line feed and joins the lines", u"short\n" + words,
       join({many(L, words.size()), many(C, 3), {ch('\n')}})},
      {"clr at the start changes nothing", words, join({many(L, words.size()), many(C, 3)})},
      {"surrogate pairs across wrap points", pairs + words,
       join({many(L, words.size() + 30), chars(u"ii"), many(C, 4), many(R, 3), chars(u"W")})},
      {"multi-tap letters committed in the middle", words,
       join({many(L, 200),
             {digit(2), digit(2), digit(3), digit(3), digit(3), L, digit(7)},
             {key(AVK_STAR), digit(0)},
             many(R, 5),
             {digit(9)}})},
      {"up and down across wrapped rows", words + u"\n" + words,
       join({many(U, 12), chars(u"ab"), many(D, 5), {C, C}, many(U, 30), chars(u"x")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(renew());
    open(c.start);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      EXPECT_TRUE(send(c.steps[i]));
      // Checked after every step and not just at the end, because a later edit could lay the stale
      // rows out again and hide the mistake. The first failure ends the test, as the steps after
      // it would mostly repeat it.
      expectDrawnAsLaidOutAfresh();
      if (HasFailure()) return;
    }
  }
}

// The pointer GetTextPtr hands out is the control's own text: what a caller
// writes there shows at the next draw, wrapped as the new characters need.
TEST_F(TextCtlTest, TextWrittenThroughItsPointerIsLaidOutAfresh) {
  std::u16string words;
  for (int i = 0; i < 20; ++i) words += u"quick brown fox ";
  open(words);
  AECHAR* p = ITEXTCTL_GetTextPtr(ctl);
  // The text is 320 characters long, so the terminator is not touched and the length stays the
  // same. Nothing tells the control of the change; the left key below edits nothing and only
  // brings on the next draw.
  for (size_t i = 0; i < 100; ++i) p[i] = u'日';  // twice as wide
  send(key(AVK_LEFT));
  EXPECT_EQ(text().substr(0, 3), u"日日日");
  expectDrawnAsLaidOutAfresh();
}

// The text ends at a terminator written into it; the cursor stays within it.
TEST_F(TextCtlTest, ATerminatorWrittenThroughItsPointerEndsTheText) {
  open(u"Hello world");
  // The cursor was at 11, behind the new end. It has to come back to 2 before the X goes in, which
  // gives "HeX" and not a character stored behind the terminator.
  ITEXTCTL_GetTextPtr(ctl)[2] = 0;
  send(ch(u'X'));
  EXPECT_EQ(text(), u"HeX");
  expectDrawnAsLaidOutAfresh();
  send(key(AVK_CLR));
  send(key(AVK_CLR));
  send(key(AVK_CLR));
  // Three clr empty the text; the fourth finds nothing to take.
  send(key(AVK_CLR));
  EXPECT_EQ(text(), u"");
}

// A pointer handed out is readable until the control goes, also after the
// text grew past its buffer or was set anew.
TEST_F(TextCtlTest, ItsTextPointerStaysReadableUntilRelease) {
  open(u"ab");
  const AECHAR* first = ITEXTCTL_GetTextPtr(ctl);
  sendAll(chars(std::u16string(500, u'x')));
  // The old buffer must not only stay readable but keep its old contents, so growing the text may
  // not write the new characters into a buffer already handed out.
  EXPECT_EQ(wide(first), u"ab");
  const AECHAR* second = ITEXTCTL_GetTextPtr(ctl);
  std::vector<AECHAR> longer = buffer(std::u16string(3000, u'y'));
  ITEXTCTL_SetText(ctl, longer.data(), -1);
  EXPECT_EQ(wide(second), u"ab" + std::u16string(500, u'x'));
  EXPECT_EQ(text(), std::u16string(3000, u'y'));
}

// A seeded walk of everything that edits: typed text, line feeds, surrogate
// pairs, clr, multi-tap, moves, a maximum cutting the text; in the editor's
// rectangle and in one a few characters wide.
TEST_F(TextCtlTest, RandomEditsRedrawAsAFreshLayoutWould) {
  // The lone low surrogate has no partner of its own, but can land behind a high one or be parted
  // from it again by other edits.
  const std::u16string pieces[] = {u"a",    u"W",          u" ",      u"\n",        u"日本",
                                   u"llll", u"\U0001F600", u"\xDE00", u"brown fox "};
  // Keys listed more than once come up more often: clr is three of the twelve entries and left is
  // two, which moves the edits away from the end and keeps the text from only growing.
  const Step keys[] = {key(AVK_LEFT), key(AVK_RIGHT), key(AVK_UP),   key(AVK_DOWN),
                       key(AVK_CLR),  key(AVK_CLR),   digit(2),      digit(7),
                       digit(0),      key(AVK_STAR),  key(AVK_LEFT), key(AVK_CLR)};
  const AEERect rects[] = {kRect, {20, 20, 30, 100}};
  for (unsigned seed = 1; seed <= 4; ++seed) {
    // Odd seeds use the narrow rectangle, whose frame and padding leave at most 30 - 6 = 24 pixels
    // for text; even seeds use the editor's.
    const AEERect& rc = rects[seed % 2];
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // The plain remainder gives the same walk everywhere, since the generator's sequence is fixed
    // by the standard while the library's distributions are not. A failing seed and step can so be
    // repeated. n must not be zero.
    auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    ASSERT_NO_FATAL_FAILURE(renew());
    screen.fillRect({0, 0, 176, 220}, RGB_WHITE);  // no rows of the last walk's wider control
    open(u"", 25535, rc);
    for (int step = 0; step < 400; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      unsigned op = below(100);
      if (op < 40) {
        sendAll(chars(pieces[below(std::size(pieces))]));
      } else if (op < 98) {
        // Starting at 0 to 3 and running to 4 sends one to four keys, each chosen anew.
        for (size_t i = below(4); i < 4; ++i) send(keys[below(std::size(keys))]);
      } else {
        // Halves the text, 7 characters becoming 3, and then lifts the maximum again so that the
        // steps after it are not refused.
        ITEXTCTL_SetMaxSize(ctl, static_cast<uint16_t>(text().size() / 2));
        ITEXTCTL_SetMaxSize(ctl, 25535);
      }
      expectDrawnAsLaidOutAfresh(rc);
      if (HasFailure()) return;
    }
  }
}

TEST_F(TextCtlTest, PauseCommitsTheTappedLetter) {
  open(u"");
  send(digit(2));
  EXPECT_FALSE(loop.idle());  // the pause timer runs
  // Once the loop is idle the pause has run out and the first a is committed, so the next 2 starts
  // a letter of its own. The third 2 comes without a pause and turns only that second a into b.
  runUntilIdle();
  send(digit(2));
  EXPECT_EQ(text(), u"aa");
  send(digit(2));
  EXPECT_EQ(text(), u"ab");  // the second letter is pending again
}

TEST_F(TextCtlTest, InputBeyondTheMaximumIsRefused) {
  struct Case {
    const char* what;
    uint16_t max;
    std::u16string start;
    std::vector<Step> steps;
    std::u16string want;
  };
  // With "ab" and a maximum of 3, the first tap fills the last place with a and the second
  // replaces it with b, which needs no more room. For the surrogate pair there is room for one
  // unit only, and the high half must not stay behind when the low one is refused.
  const Case cases[] = {
      {"full text takes no character", 3, u"abc", chars(u"d"), u"abc"},
      {"typing stops at the maximum", 3, u"a", chars(u"bcde"), u"abc"},
      {"full text takes no tapped letter", 2, u"ab", {digit(2)}, u"ab"},
      {"a pending letter still cycles when full", 3, u"ab", {digit(2), digit(2)}, u"abb"},
      {"zero maximum takes nothing", 0, u"", chars(u"a"), u""},
      {"no half of a surrogate pair", 2, u"a", chars(u"\U0001F600"), u"a"},
      {"room again after clr", 2, u"ab", {key(AVK_CLR), ch('x')}, u"ax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(renew());
    open(c.start, c.max);
    for (const Step& s : c.steps) EXPECT_TRUE(send(s));  // the editor's input, even when refused
    EXPECT_EQ(text(), c.want);
  }
}

TEST_F(TextCtlTest, SelectPostsTabFromTheLoop) {
  open(u"ab");
  send(digit(2));
  EXPECT_TRUE(send(key(AVK_SELECT)));
  EXPECT_TRUE(applet.got.empty());  // nothing re-enters the applet from inside the call
  // The event was only posted, so the applet gets it here, after send() has returned and lowered
  // the flag.
  loop.runReady();
  ASSERT_EQ(applet.got.size(), 1u);
  EXPECT_EQ(applet.got[0].evt, EVT_CTL_TAB);
  EXPECT_FALSE(applet.got[0].insideControl);
  EXPECT_EQ(text(), u"aba");  // the pending letter was committed
  // Select ended the letter, so this tap adds a new a; were the old one still pending, it would
  // turn into b and give "abab".
  send(digit(2));
  EXPECT_EQ(text(), u"abaa");
}

TEST_F(TextCtlTest, DeclinesEventsItDoesNotUse) {
  open(u"ab");
  // The last entry pairs an unknown event with a printable character, so the control has to go by
  // the event and not by wParam alone. The characters 0 and 7 are declined although line feed and
  // carriage return are taken.
  const Step declined[] = {
      {EVT_APP_STOP, 0}, {EVT_APP_SUSPEND, 0}, {EVT_APP_RESUME, 0},
      {EVT_CTL_TAB, 0},  {EVT_APP_START, 0},   key(AVK_SOFT1),
      key(AVK_SOFT2),    key(0x1234),          ch(0),
      ch(0x07),          {0x7777, 'x'},
  };
  for (const Step& s : declined) {
    EXPECT_FALSE(send(s)) << "event " << s.evt << " w " << s.w;
    EXPECT_EQ(text(), u"ab");
  }
  loop.runReady();
  EXPECT_TRUE(applet.got.empty());
}

TEST_F(TextCtlTest, InactiveControlDeclinesEverything) {
  open(u"ab");
  ITEXTCTL_SetActive(ctl, FALSE);
  // Read after the deactivation, which may draw something itself; from here on an unchanged serial
  // means that nothing was drawn.
  uint64_t serial = frame().serial;
  const Step all[] = {ch('x'),  key(AVK_CLR),    key(AVK_LEFT),
                      digit(2), key(AVK_SELECT), {EVT_APP_STOP, 0}};
  for (const Step& s : all) EXPECT_FALSE(send(s)) << "event " << s.evt << " w " << s.w;
  EXPECT_EQ(text(), u"ab");
  loop.runReady();
  EXPECT_TRUE(applet.got.empty());
  EXPECT_EQ(frame().serial, serial);
}

TEST_F(TextCtlTest, DrawsTitleAndTextInsideItsFrame) {
  uint64_t serial = frame().serial;
  open(u"Push Select Key");
  EXPECT_GT(frame().serial, serial);
  EXPECT_TRUE(frame().shows("テキスト入力"));
  EXPECT_TRUE(frame().shows("Push Select Key"));
  for (const sim::DrawnString& s : frame().strings) {
    EXPECT_GE(s.x, kRect.x);
    EXPECT_GE(s.y, kRect.y);
    // The lower edge of a line may touch the rectangle's end but not pass it: for kRect, y plus
    // the line height may be 120 at most.
    EXPECT_LT(s.y + screen.lineHeight(), kRect.y + kRect.dy + 1) << s.utf8();
  }
  serial = frame().serial;
  send(ch('!'));
  EXPECT_GT(frame().serial, serial);  // redrawn after the change
  EXPECT_TRUE(frame().shows("Push Select Key!"));
}

TEST_F(TextCtlTest, CursorIsABarAfterTheCharactersBeforeIt) {
  open(u"abc");
  auto row = [&]() -> sim::DrawnString {
    for (const sim::DrawnString& s : frame().strings)
      if (s.text == u"abc") return s;
    ADD_FAILURE() << "the text is not drawn";
    return {};
  };
  // All of the column from the row's top down a line height is ink.
  auto barAt = [&](int x, int y) {
    // A zero pixel is ink. The whole height is tested, so a letter's stroke that covers only part
    // of the column does not pass for the cursor.
    for (int k = 0; k < screen.lineHeight(); ++k)
      if (frame().pixels[static_cast<size_t>(y + k) * frame().width + x] != 0) return false;
    return true;
  };
  auto widthOf = [&](const std::u16string& t) {
    std::vector<AECHAR> b = buffer(t);
    int fits = 0;
    return screen.measure(b.data(), -1, 1 << 20, &fits);
  };
  sim::DrawnString s = row();
  EXPECT_TRUE(barAt(s.x + widthOf(u"abc"), s.y));
  send(key(AVK_LEFT));
  // Fetched again because the key redrew the frame. The checks below want the bar at its new place
  // and also gone from the old one.
  s = row();
  EXPECT_TRUE(barAt(s.x + widthOf(u"ab"), s.y));
  EXPECT_FALSE(barAt(s.x + widthOf(u"abc"), s.y));
}

TEST_F(TextCtlTest, WrapsLongTextToTheRectangle) {
  open(std::u16string(200, u'w'));
  const int textWidth = kRect.dx - 2 * (1 + 2);  // frame and padding on both sides
  int rows = 0;
  for (const sim::DrawnString& s : frame().strings) {
    // Skips the title, which holds no w. The row count after the loop makes sure the width check
    // has really run on wrapped text.
    if (s.text.find(u'w') == std::u16string::npos) continue;
    ++rows;
    std::vector<AECHAR> b = buffer(s.text);
    int fits = 0;
    EXPECT_LE(screen.measure(b.data(), -1, 1 << 20, &fits), textWidth);
  }
  EXPECT_GT(rows, 1);
}

TEST_F(TextCtlTest, ScrollsToKeepTheCursorLineInView) {
  std::u16string text;
  // Forty numbered lines and "last" make 41 rows, so forty presses of up lead from the last row to
  // the first.
  for (int i = 0; i < 40; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "line %02d\n", i);
    text += std::u16string(line, line + std::char_traits<char>::length(line));
  }
  text += u"last";
  open(text);
  EXPECT_TRUE(frame().shows("last"));
  EXPECT_FALSE(frame().shows("line 00"));
  for (int i = 0; i < 40; ++i) send(key(AVK_UP));
  EXPECT_TRUE(frame().shows("line 00"));
  EXPECT_FALSE(frame().shows("last"));
}

TEST_F(TextCtlTest, DeletingBackScrollsTheRestIntoView) {
  std::u16string text;
  for (int i = 0; i < 40; ++i) text += u"line " + std::u16string(1, u'A' + i % 26) + u"\n";
  open(text);
  EXPECT_FALSE(frame().shows("line A"));
  while (this->text().size() > 14) send(key(AVK_CLR));  // left: "line A\nline B\n"
  EXPECT_TRUE(frame().shows("line A"));
  EXPECT_TRUE(frame().shows("line B"));
}

TEST_F(TextCtlTest, DegenerateRectangleDrawsNothing) {
  const AEERect rects[] = {{20, 20, 0, 100},
                           {20, 20, -10, 100},
                           {20, 20, 100, 0},
                           {20, 20, 100, -5},
                           {20, 20, -32768, -32768}};
  for (const AEERect& rc : rects) {
    // Taken before open(), so that the drawing on activation would count too. Input must still be
    // used and change the text, even with no area to show it in.
    uint64_t serial = frame().serial;
    open(u"abc", 100, rc);
    EXPECT_TRUE(send(ch('d')));
    EXPECT_TRUE(send(key(AVK_UP)));
    EXPECT_EQ(text(), u"abcd");
    EXPECT_EQ(frame().serial, serial) << rc.dx << "x" << rc.dy;
  }
}

TEST_F(TextCtlTest, RectangleOffTheScreenIsClipped) {
  // The third rectangle ends at x = -1, wholly left of the screen, and the frame's serial must
  // still advance. The right and bottom edges of the last lie at 32867, beyond a signed 16-bit
  // number, so they need wider arithmetic.
  const AEERect rects[] = {
      {150, 200, 100, 100}, {-50, -50, 100, 100}, {-32768, 0, 32767, 50}, {100, 100, 32767, 32767}};
  for (const AEERect& rc : rects) {
    uint64_t serial = frame().serial;
    open(u"abc", 100, rc);
    EXPECT_TRUE(send(ch('d')));
    EXPECT_GT(frame().serial, serial);
  }
}

TEST_F(TextCtlTest, ReleaseWithdrawsTheTapTimerAndDrawsNoMore) {
  open(u"");
  send(digit(2));
  ITEXTCTL_Release(ctl);
  ctl = nullptr;
  uint64_t serial = frame().serial;
  // An idle loop right after the release shows that the pending letter's timer went with the
  // control and did not merely do nothing when it fired.
  EXPECT_TRUE(loop.idle());
  loop.runOnce(10ms);
  EXPECT_EQ(frame().serial, serial);
}

// A module that goes without releasing the control: its pending letter's
// pause draws nothing over what shows next.
TEST_F(TextCtlTest, WithdrawnItsTapTimerDrawsNoMore) {
  open(u"");
  send(digit(2));
  sim::Object::withdrawAll();
  const uint64_t serial = frame().serial;
  EXPECT_TRUE(loop.idle());
  loop.runOnce(10ms);
  EXPECT_EQ(frame().serial, serial);
}

// The text's buffers count toward the heap's limit with the module's blocks: a
// text with no room left is refused as a block past the limit is (the text
// stays), one cut to the maximum costs only what is kept, and the room comes
// back with the control.
TEST_F(TextCtlTest, ItsTextCountsTowardTheHeapLimit) {
  struct Case {
    const char* name;
    uint16_t max;
    size_t length;  // of the text set
    size_t room;    // past what is held before it
    boolean result;
  };
  const Case cases[] = {
      {"no room", 25535, 4000, 1000, FALSE},
      {"room", 25535, 4000, 1 << 20, TRUE},
      {"cut to the maximum", 100, 1000000, 1000, TRUE},
  };
  sim::Heap& heap = sim::Heap::instance();
  ITEXTCTL_Release(ctl);
  ctl = nullptr;
  // Measured with no control alive, which is why the fixture's own is released first. Every case
  // has to come back to this number.
  const size_t none = heap.objectBytes();
  void* held = heap.alloc(64);  // so that a limit of what is held is not 0 (no limit)
  ASSERT_NE(held, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    renew();
    open(u"short", c.max);
    EXPECT_EQ(text(), u"short");
    const size_t before = heap.objectBytes();
    EXPECT_GT(before, none) << "the short text counted";
    // The limit is what is held now plus the case's room. 4000 characters take 8000 bytes and do
    // not fit in 1000; the million characters do, because only the 100 kept are counted, 200 bytes
    // and their overhead.
    heap.limit(heap.stats().liveBytes + before + c.room);
    std::vector<AECHAR> t = buffer(std::u16string(c.length, u'x'));
    EXPECT_EQ(ITEXTCTL_SetText(ctl, t.data(), -1), c.result);
    if (c.result) {
      const size_t kept = std::min<size_t>(c.length, c.max);
      EXPECT_EQ(text(), std::u16string(kept, u'x'));
      EXPECT_GE(heap.objectBytes(), none + kept * sizeof(AECHAR));
      EXPECT_LE(heap.objectBytes(), heap.stats().limitBytes - heap.stats().liveBytes);
    } else {
      EXPECT_EQ(text(), u"short");
      EXPECT_EQ(heap.objectBytes(), before);
    }
    // Zero lifts the limit, so the next case can create its control and set its short text freely.
    heap.limit(0);
    ITEXTCTL_Release(ctl);
    ctl = nullptr;
    EXPECT_EQ(heap.objectBytes(), none) << "the text's room given back";
  }
  heap.free(held);
}

TEST_F(TextCtlTest, TracesEveryOperation) {
  std::string path = ::testing::TempDir() + "textctl_trace.jsonl";
  std::string error;
  ASSERT_TRUE(sim::Trace::open(path, &error)) << error;
  open(u"abc");
  send(ch('d'));
  ITEXTCTL_GetTextPtr(ctl);
  // Released while the trace is still open, so that the release is recorded too; closing the trace
  // then completes the file before it is read.
  ITEXTCTL_Release(ctl);
  ctl = nullptr;
  sim::Trace::close();
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  const std::string trace = all.str();
  for (const char* want :
       {"\"SetMaxSize\"", "\"max\":25535", "\"SetRect\"", "\"dx\":136", "\"SetTitle\"",
        "テキスト入力", "\"SetText\"", "\"abc\"", "\"SetProperties\"", "\"props\":2147680256",
        "\"SetActive\"", "\"HandleEvent\"", "\"evt\":257", "\"GetTextPtr\"", "\"abcd\"",
        "\"Release\""})
    EXPECT_NE(trace.find(want), std::string::npos) << want << "\n" << trace;
  std::remove(path.c_str());
}

}  // namespace
