// The text control's keystroke in Quillet's editor rectangle, in a text of 10
// and of 20,000 characters: each costs a few rows of layout and one draw.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "aee_textctl.h"
#include "core/config.h"
#include "core/loop.h"
#include "core/shell.h"
#include "display/screen.h"
#include "display/textctl.h"

namespace {

const AEERect kEditorRect{20, 20, 136, 100};  // Quillet's, on the 176x220 screen
constexpr uint32_t kEditorProps = 0x80030000u;
constexpr uint16_t kEditorMax = 25535;

// A control over a real screen, opened as Quillet opens it on length
// characters of words: one long wrapped line, the worst case for a wrap.
struct Editor {
  sim::Config config;
  sim::Loop loop;
  sim::Screen screen{176, 220, "", 12};
  sim::Shell shell{config, loop};
  ITextCtl* ctl = nullptr;

  explicit Editor(size_t length) {
    std::string error;
    if (!screen.ok(&error)) {
      std::fprintf(stderr, "editor_bench: %s\n", error.c_str());
      std::exit(1);
    }
    sim::registerTextCtlClass(shell, screen);
    if (shell.createInstance(AEECLSID_TEXTCTL, reinterpret_cast<void**>(&ctl)) != SUCCESS) {
      std::fprintf(stderr, "editor_bench: no text control\n");
      std::exit(1);
    }
    const std::u16string words = u"quick brown fox jumps over 日本語 ";
    std::vector<AECHAR> text;
    while (text.size() < length) text.push_back(words[text.size() % words.size()]);
    text.push_back(0);
    std::vector<AECHAR> title{u'テ', u'キ', u'ス', u'ト', u'入', u'力', 0};
    ITEXTCTL_SetMaxSize(ctl, kEditorMax);
    ITEXTCTL_SetRect(ctl, &kEditorRect);
    ITEXTCTL_SetTitle(ctl, nullptr, 0, title.data());
    ITEXTCTL_SetText(ctl, text.data(), -1);
    ITEXTCTL_SetProperties(ctl, kEditorProps);
    ITEXTCTL_SetActive(ctl, TRUE);
  }
  ~Editor() { ITEXTCTL_Release(ctl); }

  void key(uint16_t k) { ITEXTCTL_HandleEvent(ctl, EVT_KEY, k, 0); }
  void type(AECHAR c) { ITEXTCTL_HandleEvent(ctl, EVT_CHAR, c, 0); }
};

// A character typed and taken back by clr: two keystrokes a round, the text
// the same length after each round.
void typeAndClr(benchmark::State& state, bool middle) {
  Editor editor(static_cast<size_t>(state.range(0)));
  // Half way: up a row at a time (a row holds some 20 characters), the last
  // characters of a short text by left.
  if (middle) {
    for (int64_t i = 0; i < state.range(0) / 40; ++i) editor.key(AVK_UP);
    for (int64_t i = 0; i < state.range(0) / 2 && i < 20; ++i) editor.key(AVK_LEFT);
  }
  for (auto _ : state) {
    editor.type(u'x');
    editor.key(AVK_CLR);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}

void BM_EditorTypeAtTheEnd(benchmark::State& state) { typeAndClr(state, false); }
void BM_EditorTypeInTheMiddle(benchmark::State& state) { typeAndClr(state, true); }

// Left and right again, at the end of the text: two keystrokes a round.
void BM_EditorCursorMove(benchmark::State& state) {
  Editor editor(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    editor.key(AVK_LEFT);
    editor.key(AVK_RIGHT);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}

// 200 characters fill the view; 2,000 and 16,000 are where typing a long text
// into Quillet's editor is compared.
BENCHMARK(BM_EditorTypeAtTheEnd)->Arg(10)->Arg(200)->Arg(2000)->Arg(16000)->Arg(20000);
BENCHMARK(BM_EditorTypeInTheMiddle)->Arg(10)->Arg(200)->Arg(20000);
BENCHMARK(BM_EditorCursorMove)->Arg(10)->Arg(200)->Arg(20000);

}  // namespace
