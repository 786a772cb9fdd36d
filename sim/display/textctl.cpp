// The text input control: an editor an applet places over its screen. It keeps
// its own copies of text and title, edits at a cursor and draws itself.
#include "display/textctl.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "aee_textctl.h"
#include "display/screen.h"
#include "core/loop.h"
#include "core/object.h"
#include "core/shell.h"
#include "core/trace.h"

namespace sim {
namespace {

// Properties. TP_TITLE shows the title in a band at the top; TP_FRAME draws a
// one-pixel frame along the rectangle; TP_MULTILINE wraps the text over every
// row the rectangle has (without it only the cursor's row shows). 0x80030000,
// what the text entry applet passes, is all three: a framed, titled editor.
// Other bits are kept and ignored.

constexpr RGBVAL kInk = RGB_BLACK;
constexpr RGBVAL kPaper = RGB_WHITE;
constexpr RGBVAL kTitleBand = MAKE_RGB(0x20, 0x40, 0x90);
constexpr int kPad = 2;                   // pixels between the frame (or band) and the text
constexpr int kWide = 1 << 20;            // a width no line reaches
constexpr uint16_t kDefaultMax = 0xFFFF;  // until SetMaxSize: as much as the size can say

constexpr AECHAR kLF = 0x0A;
constexpr AECHAR kCR = 0x0D;

// The keypad, as on a handset: each press of the same key steps through its
// characters; the digit itself comes last. Star and pound have one character
// each, so they commit at once.
const char16_t* keypadCycle(uint16_t key) {
  // What each digit key cycles through, the digit itself last.
  static constexpr const char16_t* kDigits[10] = {u" 0",   u".,?!1", u"abc2",  u"def3", u"ghi4",
                                                  u"jkl5", u"mno6",  u"pqrs7", u"tuv8", u"wxyz9"};
  if (key >= AVK_0 && key <= AVK_9) return kDigits[key - AVK_0];
  if (key == AVK_STAR) return u"*";
  if (key == AVK_POUND) return u"#";
  return nullptr;
}

bool isHigh(AECHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(AECHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

int16_t clamp16(int v) { return static_cast<int16_t>(std::clamp(v, INT16_MIN, INT16_MAX)); }
AEERect makeRect(int x, int y, int dx, int dy) {
  return AEERect{clamp16(x), clamp16(y), clamp16(dx), clamp16(dy)};
}

class TextCtl : public Object {
 public:
  using Rec = Record<ITextCtl, TextCtl>;

  explicit TextCtl(Shell& shell)
      : Object("ITextCtl"),
        shell_(shell),
        screen_(shell.screen()),
        loop_(shell.loop()),
        rec_(&kVtbl, this) {}
  ~TextCtl() override { cancelTap(); }

  ITextCtl* iface() { return rec_.get(); }

  void setMaxSize(uint16_t max);
  void setRect(const AEERect* rc);
  boolean setTitle(const char* resFile, uint16_t resId, const AECHAR* title);
  boolean setText(const AECHAR* text, int count);
  void setProperties(uint32_t props);
  void setActive(boolean active);
  AECHAR* getTextPtr();
  boolean handleEvent(AEEEvent evt, uint16_t wParam, uint32_t dwParam);

 private:
  // One row of the wrapped text: [start, start + len). A forced row holds a
  // character wider than the whole text area; it is laid out but not drawn.
  struct Row {
    size_t start;
    size_t len;
    bool forced;
  };

  static uint32_t addRefOp(ITextCtl* p);
  static uint32_t releaseOp(ITextCtl* p);
  static const ITextCtlVtbl kVtbl;

  size_t length() const { return text_.size() - 1; }
  boolean onEvent(AEEEvent evt, uint16_t wParam);
  bool onKey(uint16_t key);
  bool insert(AECHAR c);
  void eraseBefore();
  void moveLeft();
  void moveRight();
  void moveRow(int delta);
  void tap(uint16_t key);
  bool commitTap();
  void cancelTap();
  void cutToMax();

  std::vector<Row> layout(int width) const;
  static size_t rowOf(const std::vector<Row>& rows, size_t pos);
  int textWidth() const;
  void draw();

  Shell& shell_;
  Screen& screen_;
  Loop& loop_;
  Rec rec_;

  std::vector<AECHAR> text_{0};  // always terminated
  size_t cursor_ = 0;            // 0..length()
  std::vector<AECHAR> title_;
  AEERect rect_{};
  uint32_t props_ = 0;
  uint16_t max_ = kDefaultMax;
  bool active_ = false;
  size_t topRow_ = 0;

  // A multi-tap character in progress sits just before the cursor.
  uint16_t tapKey_ = 0;  // 0: none pending
  size_t tapIndex_ = 0;
  uint64_t tapTimer_ = 0;
  bool tapTimerSet_ = false;
};

const ITextCtlVtbl TextCtl::kVtbl = {
    &TextCtl::addRefOp,
    &TextCtl::releaseOp,
    &Thunk<&TextCtl::handleEvent>::call<ITextCtl>,
    &Thunk<&TextCtl::setMaxSize>::call<ITextCtl>,
    &Thunk<&TextCtl::setRect>::call<ITextCtl>,
    &Thunk<&TextCtl::setTitle>::call<ITextCtl>,
    &Thunk<&TextCtl::setText>::call<ITextCtl>,
    &Thunk<&TextCtl::setProperties>::call<ITextCtl>,
    &Thunk<&TextCtl::setActive>::call<ITextCtl>,
    &Thunk<&TextCtl::getTextPtr>::call<ITextCtl>,
};

uint32_t TextCtl::addRefOp(ITextCtl* p) {
  TraceCall t("ITextCtl", "AddRef");
  uint32_t n = Rec::self(p)->addRef();
  t.result(n);
  return n;
}

uint32_t TextCtl::releaseOp(ITextCtl* p) {
  TraceCall t("ITextCtl", "Release");
  uint32_t n = Rec::self(p)->release();  // at 0 the control is gone: nothing of it is touched
  t.result(n);
  return n;
}

void TextCtl::setMaxSize(uint16_t max) {
  TraceCall("ITextCtl", "SetMaxSize").arg("max", max);
  commitTap();
  max_ = max;
  cutToMax();
  draw();
}

void TextCtl::setRect(const AEERect* rc) {
  TraceCall t("ITextCtl", "SetRect");
  if (rc == nullptr) {
    t.argPtr("rc", nullptr);
    return;
  }
  t.arg("x", rc->x).arg("y", rc->y).arg("dx", rc->dx).arg("dy", rc->dy);
  rect_ = *rc;
  topRow_ = 0;
  draw();
}

boolean TextCtl::setTitle(const char* resFile, uint16_t resId, const AECHAR* title) {
  TraceCall t("ITextCtl", "SetTitle");
  t.arg("resFile", resFile).arg("resId", resId);
  if (title != nullptr)
    t.argWide("title", title);
  else
    t.argPtr("title", nullptr);
  // Titles come only from the caller here: there are no resource files.
  if (resFile != nullptr) {
    t.result(FALSE);
    return FALSE;
  }
  title_.clear();
  if (title != nullptr)
    for (const AECHAR* c = title; *c != 0; ++c) title_.push_back(*c);
  draw();
  t.result(TRUE);
  return TRUE;
}

boolean TextCtl::setText(const AECHAR* text, int count) {
  TraceCall t("ITextCtl", "SetText");
  // A terminator inside count ends the text too: the copy never holds a 0, and
  // nothing past the terminator is read.
  std::vector<AECHAR> copy;
  if (text != nullptr && count >= -1)
    for (size_t i = 0; (count == -1 || i < static_cast<size_t>(count)) && text[i] != 0; ++i)
      copy.push_back(text[i]);
  if (text != nullptr)
    t.argWide("text", copy.data(), static_cast<int>(copy.size()));
  else
    t.argPtr("text", nullptr);
  t.arg("count", count);
  if (count < -1) {
    t.result(FALSE);
    return FALSE;
  }
  commitTap();
  copy.push_back(0);
  text_.swap(copy);
  cutToMax();
  cursor_ = length();
  draw();
  t.result(TRUE);
  return TRUE;
}

void TextCtl::setProperties(uint32_t props) {
  TraceCall("ITextCtl", "SetProperties").arg("props", props);
  props_ = props;
  draw();
}

void TextCtl::setActive(boolean active) {
  TraceCall("ITextCtl", "SetActive").arg("active", active);
  if (!active) {
    commitTap();
    active_ = false;
    return;
  }
  active_ = true;
  draw();
}

AECHAR* TextCtl::getTextPtr() {
  TraceCall t("ITextCtl", "GetTextPtr");
  t.argWide("text", text_.data());
  t.resultPtr(text_.data());
  return text_.data();
}

boolean TextCtl::handleEvent(AEEEvent evt, uint16_t wParam, uint32_t dwParam) {
  TraceCall t("ITextCtl", "HandleEvent");
  t.arg("evt", evt).arg("wParam", wParam).arg("dwParam", dwParam);
  boolean used = active_ ? onEvent(evt, wParam) : FALSE;
  t.result(used);
  return used;
}

boolean TextCtl::onEvent(AEEEvent evt, uint16_t wParam) {
  if (evt == EVT_CHAR) {
    AECHAR c = wParam == kCR ? kLF : wParam;  // a desktop Enter starts a new line
    if (c == 0 || (c < 0x20 && c != kLF) || c == 0x7F) return FALSE;
    commitTap();
    insert(c);  // refused beyond the maximum, but the character was for the editor
    draw();
    return TRUE;
  }
  if (evt == EVT_KEY) {
    bool pending = tapKey_ != 0;
    bool used = onKey(wParam);
    if (used || pending) draw();
    return used ? TRUE : FALSE;
  }
  return FALSE;
}

bool TextCtl::onKey(uint16_t key) {
  if (keypadCycle(key) != nullptr) {
    tap(key);
    return true;
  }
  commitTap();
  switch (key) {
    case AVK_SELECT:
      // The applet hears of it from the loop, after this call has returned:
      // it may release the control while handling the notification.
      shell_.postEvent(EVT_CTL_TAB, 0, 0);
      return true;
    case AVK_CLR:
      eraseBefore();
      return true;
    case AVK_LEFT:
      moveLeft();
      return true;
    case AVK_RIGHT:
      moveRight();
      return true;
    case AVK_UP:
      moveRow(-1);
      return true;
    case AVK_DOWN:
      moveRow(1);
      return true;
    default:
      return false;
  }
}

bool TextCtl::insert(AECHAR c) {
  // A surrogate pair goes in whole or not at all: its first half keeps room
  // for the second, and a second half with no first is refused.
  if (isLow(c) && (cursor_ == 0 || !isHigh(text_[cursor_ - 1]))) return false;
  size_t need = isHigh(c) ? 2 : 1;
  if (length() + need > max_) return false;
  text_.insert(text_.begin() + static_cast<std::ptrdiff_t>(cursor_), c);
  ++cursor_;
  return true;
}

void TextCtl::eraseBefore() {
  if (cursor_ == 0) return;
  size_t n = (cursor_ >= 2 && isLow(text_[cursor_ - 1]) && isHigh(text_[cursor_ - 2])) ? 2 : 1;
  auto at = text_.begin() + static_cast<std::ptrdiff_t>(cursor_ - n);
  text_.erase(at, at + static_cast<std::ptrdiff_t>(n));
  cursor_ -= n;
}

void TextCtl::moveLeft() {
  if (cursor_ == 0) return;
  --cursor_;
  if (cursor_ > 0 && isLow(text_[cursor_]) && isHigh(text_[cursor_ - 1])) --cursor_;
}

void TextCtl::moveRight() {
  if (cursor_ >= length()) return;
  ++cursor_;
  if (cursor_ < length() && isLow(text_[cursor_]) && isHigh(text_[cursor_ - 1])) ++cursor_;
}

// Up and down keep the cursor's x as near as the target row allows.
void TextCtl::moveRow(int delta) {
  std::vector<Row> rows = layout(textWidth());
  size_t r = rowOf(rows, cursor_);
  if ((delta < 0 && r == 0) || (delta > 0 && r + 1 >= rows.size())) return;
  int fits = 0;
  int x = screen_.measure(&text_[rows[r].start], static_cast<int>(cursor_ - rows[r].start), kWide,
                          &fits);
  const Row& to = rows[delta < 0 ? r - 1 : r + 1];
  fits = 0;
  if (to.len > 0) screen_.measure(&text_[to.start], static_cast<int>(to.len), x, &fits);
  cursor_ = to.start + static_cast<size_t>(std::max(fits, 0));
  if (cursor_ > 0 && cursor_ < length() && isLow(text_[cursor_]) && isHigh(text_[cursor_ - 1]))
    --cursor_;
}

void TextCtl::tap(uint16_t key) {
  const char16_t* cycle = keypadCycle(key);
  size_t n = std::char_traits<char16_t>::length(cycle);
  if (tapKey_ == key) {
    tapIndex_ = (tapIndex_ + 1) % n;
    text_[cursor_ - 1] = static_cast<AECHAR>(cycle[tapIndex_]);
  } else {
    commitTap();
    if (!insert(static_cast<AECHAR>(cycle[0]))) return;
    if (n == 1) return;
    tapKey_ = key;
    tapIndex_ = 0;
  }
  cancelTap();
  tapTimerSet_ = true;
  tapTimer_ = loop_.addTimer(kTextCtlTapPauseMs, [this] {
    tapTimerSet_ = false;
    tapKey_ = 0;
    draw();
  });
}

// True when a pending character was committed.
bool TextCtl::commitTap() {
  cancelTap();
  if (tapKey_ == 0) return false;
  tapKey_ = 0;
  return true;
}

void TextCtl::cancelTap() {
  if (tapTimerSet_) loop_.cancelTimer(tapTimer_);
  tapTimerSet_ = false;
}

void TextCtl::cutToMax() {
  if (length() <= max_) return;
  size_t n = max_;
  if (n > 0 && isHigh(text_[n - 1])) --n;  // no half pair at the end
  text_.resize(n);
  text_.push_back(0);
  cursor_ = std::min(cursor_, length());
}

// Lays out the whole text, so its cost grows with the text (one measure per
// row); at the sizes an editor holds that is well under a frame's time.
std::vector<TextCtl::Row> TextCtl::layout(int width) const {
  std::vector<Row> rows;
  const size_t n = length();
  size_t pos = 0;
  for (;;) {
    size_t end = pos;
    while (end < n && text_[end] != kLF) ++end;
    if (end == pos) rows.push_back({pos, 0, false});
    while (pos < end) {
      int fits = 0;
      screen_.measure(&text_[pos], static_cast<int>(end - pos), width, &fits);
      size_t take = static_cast<size_t>(std::max(fits, 0));
      bool forced = take == 0;
      if (forced) take = (end - pos >= 2 && isHigh(text_[pos]) && isLow(text_[pos + 1])) ? 2 : 1;
      // Never split a surrogate pair across rows.
      if (!forced && pos + take < end && isLow(text_[pos + take])) take += take > 1 ? -1 : 1;
      rows.push_back({pos, take, forced});
      pos += take;
    }
    if (end >= n) break;
    pos = end + 1;
  }
  return rows;
}

// The row holding pos: at a wrap the cursor belongs to the row the next
// character starts.
size_t TextCtl::rowOf(const std::vector<Row>& rows, size_t pos) {
  size_t r = 0;
  for (size_t i = 0; i < rows.size() && rows[i].start <= pos; ++i) r = i;
  return r;
}

int TextCtl::textWidth() const {
  int inset = ((props_ & TP_FRAME) ? 1 : 0) + kPad;
  return rect_.dx - 2 * inset - 1;  // 1: the cursor bar after the last character
}

void TextCtl::draw() {
  if (!active_ || rect_.dx <= 0 || rect_.dy <= 0) return;
  const int lh = std::max(screen_.lineHeight(), 1);
  int x0 = rect_.x, y0 = rect_.y;
  int x1 = x0 + rect_.dx, y1 = y0 + rect_.dy;

  screen_.fillRect(rect_, kPaper);
  if (props_ & TP_FRAME) {
    screen_.frameRect(rect_, kInk);
    ++x0, ++y0, --x1, --y1;
  }
  if ((props_ & TP_TITLE) && !title_.empty() && y1 > y0) {
    int band = std::min(lh + 2, y1 - y0);
    screen_.fillRect(makeRect(x0, y0, x1 - x0, band), kTitleBand);
    std::vector<AECHAR> title = title_;
    title.push_back(0);
    int fits = 0;
    screen_.measure(title.data(), static_cast<int>(title_.size()), x1 - x0 - 2 * kPad, &fits);
    if (fits > 0 && band >= lh) screen_.drawText(title.data(), fits, x0 + kPad, y0 + 1, kPaper);
    y0 += band;
  }
  x0 += kPad, y0 += kPad, x1 -= kPad, y1 -= kPad;

  size_t visible = y1 > y0 ? static_cast<size_t>((y1 - y0) / lh) : 0;
  if (!(props_ & TP_MULTILINE)) visible = std::min<size_t>(visible, 1);
  if (visible > 0) {
    std::vector<Row> rows = layout(textWidth());
    size_t cr = rowOf(rows, cursor_);
    // No blank rows at the bottom while rows above are hidden (after a delete),
    // and the cursor's row always in view.
    topRow_ = std::min(topRow_, rows.size() > visible ? rows.size() - visible : 0);
    if (cr < topRow_) topRow_ = cr;
    if (cr >= topRow_ + visible) topRow_ = cr - visible + 1;
    for (size_t r = topRow_; r < rows.size() && r < topRow_ + visible; ++r) {
      const Row& row = rows[r];
      if (row.len == 0 || row.forced) continue;
      screen_.drawText(&text_[row.start], static_cast<int>(row.len), x0,
                       y0 + static_cast<int>(r - topRow_) * lh, kInk);
    }
    const Row& row = rows[cr];
    int cy = y0 + static_cast<int>(cr - topRow_) * lh;
    int fits = 0;
    int cx = x0;
    if (!row.forced)
      cx += screen_.measure(&text_[row.start], static_cast<int>(cursor_ - row.start), kWide, &fits);
    screen_.fillRect(makeRect(cx, cy, 1, lh), kInk);
    if (tapKey_ != 0 && cursor_ > row.start && !row.forced) {
      // The pending character is underlined until it is committed.
      int before = screen_.measure(&text_[row.start], static_cast<int>(cursor_ - 1 - row.start),
                                   kWide, &fits);
      screen_.fillRect(makeRect(x0 + before, cy + lh - 1, cx - x0 - before, 1), kInk);
    }
  }
  screen_.update();
}

}  // namespace

void registerTextCtlClass(Shell& shell) {
  shell.registerClass(AEECLSID_TEXTCTL, [](Shell& sh) -> void* {
    // The control deletes itself at its last Release.
    return (new TextCtl(sh))->iface();
  });
}

}  // namespace sim
