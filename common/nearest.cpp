// common/nearest.cpp: edit_distance() and nearest_names().
#include "nearest.hpp"

#include <algorithm>

namespace kuota {
namespace {

// Ranks candidate names by how little they differ from a wanted one. nearest_names() scores each
// candidate with edit_distance(), lets holds() admit those that are far by edits but contain the
// other text, then sorts by score and copies out the first few. fold() lowers only A to Z; other
// bytes must match exactly.
char fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// Optimal string alignment, two rows at a time.
size_t edit_distance(std::string_view a, std::string_view b) {
  const size_t n = a.size(), m = b.size();
  std::vector<size_t> before(m + 1), prev(m + 1), row(m + 1);
  for (size_t j = 0; j <= m; ++j) prev[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    row[0] = i;
    for (size_t j = 1; j <= m; ++j) {
      const bool same = fold(a[i - 1]) == fold(b[j - 1]);
      row[j] = std::min({prev[j] + 1, row[j - 1] + 1, prev[j - 1] + (same ? 0 : 1)});
      // Swapped neighbours cost one edit: for "ab" and "ba", before[0] + 1 gives 1 where the line
      // above gives 2.
      if (i > 1 && j > 1 && fold(a[i - 1]) == fold(b[j - 2]) && fold(a[i - 2]) == fold(b[j - 1]))
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    // Afterwards before and prev hold rows i-1 and i; row gets old cells that the next pass
    // overwrites.
    std::swap(before, prev);
    std::swap(prev, row);
  }
  return prev[m];
}

namespace {

bool holds(std::string_view outer, std::string_view inner) {
  if (inner.size() < 3 || inner.size() > outer.size()) return false;
  return std::search(outer.begin(), outer.end(), inner.begin(), inner.end(),
                     [](char x, char y) { return fold(x) == fold(y); }) != outer.end();
}

}  // namespace

std::vector<std::string> nearest_names(std::string_view wanted, std::span<const std::string> names,
                                       size_t most) {
  struct Near {
    size_t distance, order;
  };
  std::vector<Near> found;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    const size_t limit = std::max<size_t>(2, std::max(name.size(), wanted.size()) / 3);
    size_t d = edit_distance(wanted, name);
    // "plan" in a 12-letter name is 8 edits away; lowered to the limit, 4, it sorts after closer
    // names.
    if (d > limit && (holds(name, wanted) || holds(wanted, name))) d = limit;
    if (d <= limit) found.push_back({d, i});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Near& x, const Near& y) { return x.distance < y.distance; });
  std::vector<std::string> out;
  for (size_t i = 0; i < found.size() && i < most; ++i) out.push_back(names[found[i].order]);
  return out;
}

}  // namespace kuota
