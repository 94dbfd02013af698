// common/nearest.hpp: how near two names are, and the names nearest to one that was not found,
// for "did you mean" messages (commands, options, periods, columns). Stateless; safe on any
// thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kuota {

// The edits from `a` to `b` (a character added, removed or changed, or two neighbours
// swapped), ignoring ASCII case.
size_t edit_distance(std::string_view a, std::string_view b);

// The names of `names` nearest to `wanted`, nearest first (ties in the order given), at most
// `most` of them. Near means few edits (a character added, removed, changed, or two
// neighbours swapped) ignoring ASCII case: at most a third of the longer name's length, and
// at least 2. A name that holds `wanted`, or is held by it (3 characters or more), counts
// as near. Empty when none is near.
std::vector<std::string> nearest_names(std::string_view wanted, std::span<const std::string> names,
                                       size_t most = 3);

}  // namespace kuota
