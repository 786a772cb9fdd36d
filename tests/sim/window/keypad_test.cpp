// The keypad beside the screen: every button is where hit testing finds it,
// sends what its name says, and shows when it is pressed.
#include "window/keypad.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct Expected {
  const char* name;
  sim::KeyAction action;
  // Zero in the rows that are not KeyAction::Key, where the test never compares it.
  uint16_t key;
};

constexpr Expected kButtons[] = {
    {"soft1", sim::KeyAction::Key, AVK_SOFT1},   {"soft2", sim::KeyAction::Key, AVK_SOFT2},
    {"up", sim::KeyAction::Key, AVK_UP},         {"down", sim::KeyAction::Key, AVK_DOWN},
    {"left", sim::KeyAction::Key, AVK_LEFT},     {"right", sim::KeyAction::Key, AVK_RIGHT},
    {"select", sim::KeyAction::Key, AVK_SELECT}, {"clr", sim::KeyAction::Key, AVK_CLR},
    {"0", sim::KeyAction::Key, AVK_0},           {"1", sim::KeyAction::Key, AVK_0 + 1},
    {"2", sim::KeyAction::Key, AVK_0 + 2},       {"3", sim::KeyAction::Key, AVK_0 + 3},
    {"4", sim::KeyAction::Key, AVK_0 + 4},       {"5", sim::KeyAction::Key, AVK_0 + 5},
    {"6", sim::KeyAction::Key, AVK_0 + 6},       {"7", sim::KeyAction::Key, AVK_0 + 7},
    {"8", sim::KeyAction::Key, AVK_0 + 8},       {"9", sim::KeyAction::Key, AVK_0 + 9},
    {"star", sim::KeyAction::Key, AVK_STAR},     {"pound", sim::KeyAction::Key, AVK_POUND},
    {"suspend", sim::KeyAction::Suspend, 0},     {"resume", sim::KeyAction::Resume, 0},
    {"stop", sim::KeyAction::Stop, 0},           {"start", sim::KeyAction::Start, 0},
    {"console", sim::KeyAction::Console, 0},     {"screenshot", sim::KeyAction::Screenshot, 0},
};

// Equal sizes, distinct names and a successful find for each row together mean that the keypad has
// exactly the buttons of the table, none extra and none doubled.
TEST(Keypad, EveryButtonIsFoundWhereItIsAndSendsItsKey) {
  sim::Keypad keypad(220, "", 12);
  EXPECT_EQ(keypad.buttons().size(), std::size(kButtons));
  std::set<std::string> names;
  for (const Expected& e : kButtons) {
    SCOPED_TRACE(e.name);
    const sim::KeypadButton* b = keypad.find(e.name);
    // ASSERT rather than EXPECT, because every check below dereferences b.
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->action, e.action);
    if (e.action == sim::KeyAction::Key) {
      EXPECT_EQ(b->key, e.key);
    }
    // Comparing the pointer, not just non-null, also catches a neighbour laid over this button's
    // middle.
    EXPECT_EQ(keypad.hit(b->rect.x + b->rect.dx / 2, b->rect.y + b->rect.dy / 2), b);
    EXPECT_EQ(keypad.hit(b->rect.x, b->rect.y), b) << "the top-left corner is on the button";
    // Rectangles are half-open: with x = 10 and dx = 20 the button covers columns 10 to 29. Column
    // 30 may belong to the next button, so the check is only that it is not b.
    EXPECT_NE(keypad.hit(b->rect.x + b->rect.dx, b->rect.y), b) << "the right edge is not";
    EXPECT_GE(b->rect.x, 0);
    EXPECT_LE(b->rect.x + b->rect.dx, keypad.width());
    EXPECT_LE(b->rect.y + b->rect.dy, keypad.height());
    names.insert(e.name);
  }
  EXPECT_EQ(names.size(), std::size(kButtons));
  EXPECT_EQ(keypad.find("nonesuch"), nullptr);
  EXPECT_EQ(keypad.hit(-1, -1), nullptr);
  // Columns run from 0 to width() - 1, so this is the first one outside.
  EXPECT_EQ(keypad.hit(keypad.width(), 0), nullptr);
}

TEST(Keypad, APressedButtonIsDrawnDifferentlyAndOnlyItself) {
  sim::Keypad keypad(220, "", 12);
  const sim::KeypadButton* select = keypad.find("select");
  const sim::KeypadButton* two = keypad.find("2");
  ASSERT_TRUE(select && two);
  // Captures keypad by reference, so each call reads the pixels of the latest draw. The index is
  // row * width + column: at width 220, a button at (10, 20) is sampled at 22 * 220 + 12 = 4852.
  auto at = [&](const sim::KeypadButton* b) {
    // Inside the frame, clear of the label.
    return keypad.pixels()[static_cast<size_t>(b->rect.y + 2) * keypad.width() + b->rect.x + 2];
  };
  keypad.draw(nullptr);
  const uint32_t selectUp = at(select), twoUp = at(two);
  EXPECT_EQ(selectUp, twoUp);
  keypad.draw(select);
  EXPECT_NE(at(select), selectUp);
  EXPECT_EQ(at(two), twoUp);
  // Drawing with no pressed button must restore the resting look, so no pressed state may linger
  // from the draw before.
  keypad.draw(nullptr);
  EXPECT_EQ(at(select), selectUp);
}

}  // namespace
