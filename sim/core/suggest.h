// "Did you mean": the nearest known word to one mistyped, shared by every
// place that names something unknown (apps, options, scenario commands, keys).
#pragma once

#include <string>
#include <vector>

namespace sim {

// Edits (insert, delete, replace, swap of two neighbours) that turn a into b.
// O(|a| * |b|) time and memory: fine for words, not for texts.
size_t editDistance(const std::string& a, const std::string& b);

// The known word nearest to word, when it is close enough to be a slip: at
// most one edit for words up to four letters, two beyond (a longer word keeps
// its shape through two). The first of equally near words wins; "" for none,
// or when word is known already.
std::string nearestWord(const std::string& word, const std::vector<std::string>& known);

// " (did you mean 'NEAR'?)" for the nearest word, or "" for none: the tail of
// an "unknown ..." message.
std::string didYouMean(const std::string& word, const std::vector<std::string>& known);

}  // namespace sim
