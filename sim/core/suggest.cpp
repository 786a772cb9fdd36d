// The edit distance behind "did you mean": optimal string alignment, so that
// a swapped pair of letters ("kye") is one slip, not two.
#include "core/suggest.h"

#include <algorithm>

namespace sim {

size_t editDistance(const std::string& a, const std::string& b) {
  const size_t n = a.size(), m = b.size();
  std::vector<size_t> d((n + 1) * (m + 1));
  auto at = [&](size_t i, size_t j) -> size_t& { return d[i * (m + 1) + j]; };
  for (size_t i = 0; i <= n; ++i) at(i, 0) = i;
  for (size_t j = 0; j <= m; ++j) at(0, j) = j;
  for (size_t i = 1; i <= n; ++i)
    for (size_t j = 1; j <= m; ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      size_t best = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        best = std::min(best, at(i - 2, j - 2) + 1);
      at(i, j) = best;
    }
  return at(n, m);
}

std::string nearestWord(const std::string& word, const std::vector<std::string>& known) {
  if (word.empty()) return {};
  const size_t allowed = word.size() <= 4 ? 1 : 2;
  std::string best;
  size_t bestDistance = allowed + 1;
  for (const std::string& k : known) {
    if (k == word) return {};
    const size_t d = editDistance(word, k);
    // A one-letter word is one edit from every other one-letter word.
    if (d < bestDistance && d < k.size()) {
      best = k;
      bestDistance = d;
    }
  }
  return best;
}

std::string didYouMean(const std::string& word, const std::vector<std::string>& known) {
  const std::string near = nearestWord(word, known);
  return near.empty() ? std::string() : " (did you mean '" + near + "'?)";
}

}  // namespace sim
