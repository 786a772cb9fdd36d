// The text input control double: records each call and answers as configured;
// it never edits, draws or sends notifications itself.
#include "textctl_double.h"

namespace {
using B = dbl::Binding<ITextCtl, TextCtlDouble>;

// Copies up to the terminator, or at most count characters when count is not negative: "abc" gives
// "ab" for 2 and "abc" for 5 or -1. Null gives an empty string.
std::u16string Copy(const AECHAR *s, int count) {
  if (s == nullptr) return std::u16string();
  size_t n = 0;
  while ((count < 0 || n < static_cast<size_t>(count)) && s[n] != 0) ++n;
  return std::u16string(reinterpret_cast<const char16_t *>(s), n);
}
}  // namespace

// The functions behind the control's table. B::From leads from the interface pointer back to the
// double that keeps the arguments.
struct TextCtlOps {
  static uint32_t AddRef(ITextCtl *p) { return B::From(p)->dbl::Counted::AddRef(); }
  static uint32_t Release(ITextCtl *p) { return B::From(p)->dbl::Counted::Release(); }
  static boolean HandleEvent(ITextCtl *p, AEEEvent evt, uint16_t w, uint32_t dw) {
    TextCtlDouble *c = B::From(p);
    dbl::Log().Add("ITextCtl.HandleEvent");
    // Recorded before the answer is chosen, so declined events show up in Events() too.
    c->events_.push_back({evt, w, dw});
    auto it = c->consume_.find(evt);
    return it != c->consume_.end() && it->second ? TRUE : FALSE;
  }
  static void SetMaxSize(ITextCtl *p, uint16_t max) {
    dbl::Log().Add("ITextCtl.SetMaxSize");
    B::From(p)->maxSizes_.push_back(max);
  }
  static void SetRect(ITextCtl *p, const AEERect *rc) {
    dbl::Log().Add("ITextCtl.SetRect");
    B::From(p)->rects_.push_back(*rc);
  }
  static boolean SetTitle(ITextCtl *p, const char *resFile, uint16_t resId, const AECHAR *title) {
    dbl::Log().Add("ITextCtl.SetTitle");
    // The text is copied now because the caller may free its block right after the call.
    B::From(p)->titles_.push_back({resFile, resId, title, Copy(title, -1)});
    return TRUE;
  }
  static boolean SetText(ITextCtl *p, const AECHAR *text, int count) {
    TextCtlDouble *c = B::From(p);
    dbl::Log().Add("ITextCtl.SetText");
    c->texts_.push_back({text, count, Copy(text, count)});
    // Like the real control, it keeps its own copy: GetTextPtr hands it back.
    c->SetEditedText(c->texts_.back().text);
    return TRUE;
  }
  static void SetProperties(ITextCtl *p, uint32_t props) {
    dbl::Log().Add("ITextCtl.SetProperties");
    B::From(p)->properties_.push_back(props);
  }
  static void SetActive(ITextCtl *p, boolean active) {
    dbl::Log().Add("ITextCtl.SetActive");
    B::From(p)->actives_.push_back(active != 0);
  }
  static AECHAR *GetTextPtr(ITextCtl *p) {
    TextCtlDouble *c = B::From(p);
    dbl::Log().Add("ITextCtl.GetTextPtr");
    ++c->textPtrCalls_;
    // The pointer leads into edited_ and holds until the next SetEditedText; the caller does not
    // own it.
    return c->noText_ ? nullptr : c->edited_.data();
  }
};

namespace {
// Filled by position, so the order must match the fields of ITextCtlVtbl.
const ITextCtlVtbl kTextCtlVtbl = {TextCtlOps::AddRef,      TextCtlOps::Release,
                                   TextCtlOps::HandleEvent, TextCtlOps::SetMaxSize,
                                   TextCtlOps::SetRect,     TextCtlOps::SetTitle,
                                   TextCtlOps::SetText,     TextCtlOps::SetProperties,
                                   TextCtlOps::SetActive,   TextCtlOps::GetTextPtr};
}

// edited_ starts as a lone terminator, so GetTextPtr gives an empty string before any text is set.
TextCtlDouble::TextCtlDouble() : Counted("ITextCtl"), obj_{{&kTextCtlVtbl}, this}, edited_{0} {}

void TextCtlDouble::SetEditedText(const std::u16string &text) {
  edited_.assign(text.begin(), text.end());
  edited_.push_back(0);
  noText_ = false;
}
