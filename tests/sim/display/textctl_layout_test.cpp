// The text control's kept layout against a layout of the whole text from
// scratch, over seeded random walks of edits at several widths.
#include "display/textctl_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "display/screen.h"

namespace {

constexpr AECHAR kLF = 0x0A;

// The wrap as the control has always done it: every line measured whole, in
// one call, for every row.
std::vector<sim::TextRow> layOutFromScratch(sim::Screen& screen, const std::vector<AECHAR>& text,
                                            int width) {
  std::vector<sim::TextRow> rows;
  const size_t n = text.size() - 1;
  size_t pos = 0;
  for (;;) {
    size_t end = pos;
    while (end < n && text[end] != kLF) ++end;
    if (end == pos) rows.push_back({pos, 0, false});
    while (pos < end) {
      int fits = 0;
      screen.measure(&text[pos], static_cast<int>(end - pos), width, &fits);
      size_t take = static_cast<size_t>(std::max(fits, 0));
      bool forced = take == 0;
      if (forced)
        take = (end - pos >= 2 && sim::isHighSurrogate(text[pos]) &&
                sim::isLowSurrogate(text[pos + 1]))
                   ? 2
                   : 1;
      if (!forced && pos + take < end && sim::isLowSurrogate(text[pos + take]))
        take += take > 1 ? -1 : 1;
      rows.push_back({pos, take, forced});
      pos += take;
    }
    if (end >= n) break;
    pos = end + 1;
  }
  return rows;
}

bool same(const sim::TextRow& a, const sim::TextRow& b) {
  return a.start == b.start && a.len == b.len && a.forced == b.forced;
}

std::string describe(const std::vector<AECHAR>& text) {
  std::string s;
  for (size_t i = 0; i + 1 < text.size(); ++i)
    s += text[i] == kLF   ? std::string("\\n")
         : text[i] < 0x80 ? std::string(1, static_cast<char>(text[i]))
                          : "<" + std::to_string(text[i]) + ">";
  return s;
}

class TextCtlLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(screen.ok(&error)) << error;
  }
  sim::Screen screen{176, 220, "", 12};
};

// Each step edits the text as the editor can (insert, erase, replace at any
// place, the odd big paste or cut) and asks the kept layout one question, so
// that it is often laid out only part of the way; now and then every row is
// compared.
TEST_F(TextCtlLayoutTest, EditsAnywhereMatchALayoutFromScratch) {
  struct Walk {
    unsigned seed;
    // 129: the editor's; 3 and -5: every character a row of its own; 5000:
    // rows over several measuring steps; 1 << 20: lines that never wrap.
    int width;
    unsigned lineFeeds;  // in a thousand pieces
  };
  const Walk walks[] = {{1, 129, 20}, {2, 60, 40},   {3, 1 << 20, 3}, {4, 3, 40},
                        {5, -5, 40},  {6, 129, 150}, {7, 5000, 1}};
  const std::u16string pieces[] = {u"a",      u"W",    u"i",          u" ",
                                   u"日本",   u"llll", u"\U0001F600", u"\xD83D",
                                   u"\xDE00", u"WW ",  u"テキスト",   u"\U0001F600i"};
  for (const Walk& w : walks) {
    SCOPED_TRACE("seed " + std::to_string(w.seed) + " width " + std::to_string(w.width));
    std::mt19937 rng(w.seed);
    auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto piece = [&]() -> std::u16string {
      if (below(1000) < w.lineFeeds) return below(3) ? u"\n" : u"\n\n";
      return pieces[below(std::size(pieces))];
    };
    std::vector<AECHAR> text{0};
    sim::TextCtlLayout layout(screen, text);
    layout.setWidth(w.width);
    for (int step = 0; step < 1500; ++step) {
      const size_t n = text.size() - 1;
      size_t pos = below(n + 1), erased = 0;
      std::u16string put;
      unsigned op = below(100);
      if (op < 50 || n == 0) {
        put = piece();
      } else if (op < 85) {
        erased = std::min(n - pos, 1 + below(4));
      } else if (op < 95) {
        if (pos == n) --pos;
        erased = 1;
        put = piece().substr(0, 1);
      } else if (op < 98) {
        for (int i = 0; i < 40; ++i) put += piece();
      } else {
        erased = std::min<size_t>(n - pos, 100);
      }
      auto at = text.begin() + static_cast<std::ptrdiff_t>(pos);
      at = text.erase(at, at + static_cast<std::ptrdiff_t>(erased));
      text.insert(at, put.begin(), put.end());
      layout.changed(pos, erased, put.size());

      const std::vector<sim::TextRow> want = layOutFromScratch(screen, text, w.width);
      const size_t m = text.size() - 1;
      switch (below(4)) {
        case 0: {
          size_t p = below(m + 1);
          size_t r = 0;
          while (r + 1 < want.size() && want[r + 1].start <= p) ++r;
          ASSERT_EQ(layout.rowOf(p), r)
              << "step " << step << " pos " << p << ": " << describe(text);
          break;
        }
        case 1: {
          size_t r = below(want.size() + 2);
          std::optional<sim::TextRow> got = layout.row(r);
          ASSERT_EQ(got.has_value(), r < want.size()) << "step " << step << " row " << r;
          if (got) {
            ASSERT_TRUE(same(*got, want[r]))
                << "step " << step << " row " << r << ": " << describe(text);
          }
          break;
        }
        default:
          break;
      }
      if (step % 25 == 24) {
        for (size_t r = 0; r < want.size(); ++r) {
          std::optional<sim::TextRow> got = layout.row(r);
          ASSERT_TRUE(got && same(*got, want[r]))
              << "step " << step << " row " << r << ": " << describe(text);
        }
        ASSERT_FALSE(layout.row(want.size()));
        ASSERT_EQ(layout.rowCount(), want.size());
      }
    }
  }
}

TEST_F(TextCtlLayoutTest, ANewWidthLaysOutAgain) {
  std::u16string s(300, u'w');
  std::vector<AECHAR> text(s.begin(), s.end());
  text.push_back(0);
  sim::TextCtlLayout layout(screen, text);
  for (int width : {129, 60, 129, 1 << 20, -5}) {
    layout.setWidth(width);
    const std::vector<sim::TextRow> want = layOutFromScratch(screen, text, width);
    ASSERT_EQ(layout.rowCount(), want.size()) << width;
    for (size_t r = 0; r < want.size(); ++r) EXPECT_TRUE(same(*layout.row(r), want[r])) << width;
  }
}

}  // namespace
