// payroll/nearest.hpp: the names nearest to a name that was not found, for "did you mean"
// messages (periods, columns). Stateless; safe on any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kuota::payroll {

// The names of `names` nearest to `wanted`, nearest first (ties in the order given), at most
// `most` of them. Near means few edits (a character added, removed, changed, or two
// neighbours swapped) ignoring ASCII case: at most a third of the longer name's length, and
// at least 2. A name that holds `wanted`, or is held by it (3 characters or more), counts
// as near. Empty when none is near.
std::vector<std::string> nearest_names(std::string_view wanted, std::span<const std::string> names,
                                       size_t most = 3);

}  // namespace kuota::payroll
