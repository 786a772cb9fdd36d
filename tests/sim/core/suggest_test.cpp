// "Did you mean": the edit distance and the nearest known word, as every
// unknown-name message uses them.
#include "core/suggest.h"

#include <gtest/gtest.h>

namespace {

// Swapping two neighbours costs 1, so "kye" is one edit from "key" where plain Levenshtein
// distance gives 2. A swapped pair is not edited again: "ca" to "abc" is 3, not the 2 that
// swapping and then inserting between them would give.
TEST(Suggest, EditDistanceCountsASwapAsOneEdit) {
  struct Case {
    const char* a;
    const char* b;
    size_t distance;
  };
  const Case cases[] = {
      {"", "", 0},
      {"key", "key", 0},
      {"kye", "key", 1},
      {"quilet", "quillet", 1},
      {"--headles", "--headless", 1},
      {"", "abc", 3},
      {"kitten", "sitting", 3},
      {"ca", "abc", 3},
      {"slep", "sleep", 1},
  };
  // Checks both directions, since the distance must not depend on which word was typed.
  for (const Case& c : cases) {
    EXPECT_EQ(sim::editDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    EXPECT_EQ(sim::editDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

// An empty result means there is nothing to offer, which covers a word already known, an empty
// word and one too far from the rest. "2" is a single edit from "0" and "1", but for a one-letter
// word that is no evidence of a typing slip.
TEST(Suggest, TheNearestWordIsOfferedOnlyWhenCloseEnough) {
  const std::vector<std::string> apps{"pellmoor", "quillet", "hello"};
  const std::vector<std::string> keys{"select", "up", "down", "key", "type", "0", "1"};
  struct Case {
    const char* word;
    const std::vector<std::string>* known;
    const char* nearest;
  };
  const Case cases[] = {
      {"quilet", &apps, "quillet"},
      {"pelmor", &apps, "pellmoor"},
      {"helo", &apps, "hello"},
      {"quillet", &apps, ""},  // known already
      {"zzzzzz", &apps, ""},   // nothing near
      {"kye", &keys, "key"},
      {"selcet", &keys, "select"},
      {"dwn", &keys, "down"},
      {"ky", &keys, "key"},
      {"2", &keys, ""},  // one letter is near every other one
      {"", &keys, ""},
      {"upp", &keys, "up"},
      {"tpye", &keys, "type"},
  };
  for (const Case& c : cases) EXPECT_EQ(sim::nearestWord(c.word, *c.known), c.nearest) << c.word;
  // The hint brings its own leading space and is empty when nothing is near, so it can be appended
  // to a message without a test.
  EXPECT_EQ(sim::didYouMean("quilet", apps), " (did you mean 'quillet'?)");
  EXPECT_EQ(sim::didYouMean("zzzzzz", apps), "");
}

}  // namespace
