// A recording double of the text input control for Quillet's unit tests: every
// call goes into the shared call log, with its arguments kept here.
#ifndef TESTS_QUILLET_TEXTCTL_DOUBLE_H
#define TESTS_QUILLET_TEXTCTL_DOUBLE_H

#include <map>
#include <string>
#include <vector>

#include "aee_textctl.h"
#include "doubles.h"

class TextCtlDouble : public dbl::Counted {
 public:
  struct Event {
    AEEEvent evt;
    uint16_t wParam;
    uint32_t dwParam;
  };
  struct Title {
    const char *resFile;
    uint16_t resId;
    const AECHAR *pointer;  // the caller's copy, to check when it is freed
    std::u16string text;    // copied at the call
  };
  struct Text {
    const AECHAR *pointer;
    int count;
    std::u16string text;  // copied at the call, up to the terminator
  };

  TextCtlDouble();
  ITextCtl *Iface() { return &obj_.iface; }
  void *Interface() override { return Iface(); }

  // HandleEvent answers TRUE (consumed) for evt from now on; every other event is declined.
  void Consume(AEEEvent evt, bool consume = true) { consume_[evt] = consume; }
  // What GetTextPtr hands back, as if the user had typed it (SetText sets it too);
  // NULL after ReturnNoText().
  void SetEditedText(const std::u16string &text);
  void ReturnNoText() { noText_ = true; }

  const std::vector<Event> &Events() const { return events_; }
  const std::vector<uint16_t> &MaxSizes() const { return maxSizes_; }
  const std::vector<AEERect> &Rects() const { return rects_; }
  const std::vector<Title> &Titles() const { return titles_; }
  const std::vector<Text> &Texts() const { return texts_; }
  const std::vector<uint32_t> &Properties() const { return properties_; }
  const std::vector<bool> &Actives() const { return actives_; }
  int TextPtrCalls() const { return textPtrCalls_; }

 private:
  friend struct TextCtlOps;
  dbl::Binding<ITextCtl, TextCtlDouble> obj_;
  std::map<AEEEvent, bool> consume_;
  std::vector<AECHAR> edited_;  // terminated; stays put until changed
  bool noText_ = false;
  std::vector<Event> events_;
  std::vector<uint16_t> maxSizes_;
  std::vector<AEERect> rects_;
  std::vector<Title> titles_;
  std::vector<Text> texts_;
  std::vector<uint32_t> properties_;
  std::vector<bool> actives_;
  int textPtrCalls_ = 0;
};

#endif
