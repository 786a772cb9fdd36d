// The text input control: an editor an applet places over its screen. It keeps
// its own copies of text and title; the editing, the layout of the text and the
// drawing are parts of their own (textctl_keys, textctl_layout, textctl_draw).
#include "display/textctl.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "aee_textctl.h"
#include "core/heap.h"
#include "core/loop.h"
#include "core/names.h"
#include "core/object.h"
#include "core/shell.h"
#include "core/trace.h"
#include "display/screen.h"
#include "display/textctl_draw.h"
#include "display/textctl_keys.h"

namespace sim {
namespace {

class TextCtl;

// Text controls alive now; an app has a handful at most, so a search is cheap.
// Never destroyed: controls a module leaked outlive static destruction.
std::vector<const TextCtl*>& liveTextCtls() {
  static auto* live = new std::vector<const TextCtl*>;
  return *live;
}

class TextCtl : public Object {
 public:
  using Rec = Record<ITextCtl, TextCtl>;

  TextCtl(Shell& shell, Screen& screen)
      : Object("ITextCtl"),
        shell_(shell),
        screen_(screen),
        rec_(&kVtbl, this),
        keys_(screen, shell.loop(), [this] { draw(); }) {
    keys_.layout().setWidth(textCtlTextWidth(rect_, props_));
    liveTextCtls().push_back(this);
  }
  ~TextCtl() override {
    std::erase(liveTextCtls(), this);
    Heap::instance().releaseObject(held_);
  }

  ITextCtl* iface() { return rec_.get(); }
  // The module goes without releasing the control: a pending letter's pause
  // would otherwise draw the editor over whatever shows next.
  void withdraw() override {
    keys_.withdraw();
    withdrawn_ = true;
  }
  // Made through shell and still the module's own: not left behind by one gone.
  bool openIn(const Shell& shell) const { return &shell_ == &shell && !withdrawn_; }

  void setMaxSize(uint16_t max);
  void setRect(const AEERect* rc);
  boolean setTitle(const char* resFile, uint16_t resId, const AECHAR* title);
  boolean setText(const AECHAR* text, int count);
  void setProperties(uint32_t props);
  void setActive(boolean active);
  AECHAR* getTextPtr();
  boolean handleEvent(AEEEvent evt, uint16_t wParam, uint32_t dwParam);

 private:
  static const ITextCtlVtbl kVtbl;

  boolean onEvent(AEEEvent evt, uint16_t wParam);
  void draw();
  void recount();

  Shell& shell_;
  Screen& screen_;
  Rec rec_;
  bool withdrawn_ = false;
  // The text's buffers count toward --heap-limit with the module's blocks.
  size_t held_ = 0;

  std::vector<AECHAR> title_;
  AEERect rect_{};
  uint32_t props_ = 0;
  bool active_ = false;
  size_t topRow_ = 0;
  TextCtlKeys keys_;
};

const ITextCtlVtbl TextCtl::kVtbl = {
    &tracedAddRefThunk<TextCtl, ITextCtl>,         &tracedReleaseThunk<TextCtl, ITextCtl>,
    &Thunk<&TextCtl::handleEvent>::call<ITextCtl>, &Thunk<&TextCtl::setMaxSize>::call<ITextCtl>,
    &Thunk<&TextCtl::setRect>::call<ITextCtl>,     &Thunk<&TextCtl::setTitle>::call<ITextCtl>,
    &Thunk<&TextCtl::setText>::call<ITextCtl>,     &Thunk<&TextCtl::setProperties>::call<ITextCtl>,
    &Thunk<&TextCtl::setActive>::call<ITextCtl>,   &Thunk<&TextCtl::getTextPtr>::call<ITextCtl>,
};

void TextCtl::setMaxSize(uint16_t max) {
  TraceCall("ITextCtl", "SetMaxSize").arg("max", max);
  keys_.setMaxSize(max);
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
  keys_.layout().setWidth(textCtlTextWidth(rect_, props_));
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
  // A text that needs more room than the limit leaves is refused as a block
  // past it is; the text stays as it was.
  const size_t growth = keys_.growthFor(copy.size());
  if (growth > 0 && !Heap::instance().chargeObject(growth)) {
    t.result(FALSE);
    return FALSE;
  }
  held_ += growth;
  keys_.setText(std::move(copy));
  recount();
  draw();
  t.result(TRUE);
  return TRUE;
}

void TextCtl::setProperties(uint32_t props) {
  TraceCall("ITextCtl", "SetProperties").arg("props", props);
  props_ = props;
  keys_.layout().setWidth(textCtlTextWidth(rect_, props_));
  draw();
}

void TextCtl::setActive(boolean active) {
  TraceCall("ITextCtl", "SetActive").arg("active", active);
  if (!active) {
    keys_.commitTap();
    active_ = false;
    return;
  }
  active_ = true;
  draw();
}

AECHAR* TextCtl::getTextPtr() {
  TraceCall t("ITextCtl", "GetTextPtr");
  AECHAR* text = keys_.exposeText();
  recount();
  t.argWide("text", text);
  t.resultPtr(text);
  return text;
}

// What the buffers hold now, counted: less is given back; more (typing, a
// copy handed out) is counted where the limit leaves room, since neither is
// refused, and tried again at the next change.
void TextCtl::recount() {
  Heap& heap = Heap::instance();
  const size_t now = keys_.heldBytes();
  if (now < held_) {
    heap.releaseObject(held_ - now);
    held_ = now;
  } else if (now > held_ && heap.chargeObject(now - held_)) {
    held_ = now;
  }
}

boolean TextCtl::handleEvent(AEEEvent evt, uint16_t wParam, uint32_t dwParam) {
  TraceCall t("ITextCtl", "HandleEvent");
  traceEventArgs(t, evt, wParam, dwParam);
  boolean used = active_ ? onEvent(evt, wParam) : FALSE;
  if (used) recount();
  t.result(used);
  return used;
}

boolean TextCtl::onEvent(AEEEvent evt, uint16_t wParam) {
  if (evt == EVT_CHAR) {
    if (!keys_.onChar(wParam)) return FALSE;
    draw();
    return TRUE;
  }
  if (evt == EVT_KEY) {
    bool pending = keys_.tapPending();
    TextCtlKeys::Key key = keys_.onKey(wParam);
    // The applet hears of select from the loop, after this call has returned:
    // it may release the control while handling the notification.
    if (key == TextCtlKeys::Key::kSelect) shell_.postEvent(EVT_CTL_TAB, 0, 0);
    bool used = key != TextCtlKeys::Key::kUnused;
    if (used || pending) draw();
    return used ? TRUE : FALSE;
  }
  return FALSE;
}

void TextCtl::draw() {
  if (!active_) return;
  const TextCtlView view{
      rect_, props_, title_, keys_.text().data(), keys_.cursor(), keys_.tapPending()};
  textCtlDraw(screen_, keys_.layout(), view, &topRow_);
}

}  // namespace

bool textCtlOpen(const Shell& shell) {
  const std::vector<const TextCtl*>& live = liveTextCtls();
  return std::any_of(live.begin(), live.end(),
                     [&shell](const TextCtl* ctl) { return ctl->openIn(shell); });
}

void registerTextCtlClass(Shell& shell, Screen& screen) {
  shell.registerClass(AEECLSID_TEXTCTL, [&screen](Shell& sh) -> void* {
    // The control deletes itself at its last Release.
    return (new TextCtl(sh, screen))->iface();
  });
}

}  // namespace sim
