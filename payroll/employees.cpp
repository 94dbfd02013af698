// payroll/employees.cpp: the exact Empleado texts of EMP.
#include "employees.hpp"

#include <algorithm>

namespace kuota::payroll {

void Employees::add(std::string_view empleado, bool of_period) {
  // The offset is the size of text_ before the insert below, so the name must be recorded first:
  // adding "A1" and then "B22" gives offsets 0 and 2.
  names_.push_back(
      {static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(empleado.size()), of_period});
  text_.insert(text_.end(), empleado.begin(), empleado.end());
}

void Employees::add_all(std::vector<Employees>& parts) {
  size_t text = text_.size(), names = names_.size();
  for (const Employees& part : parts) {
    text += part.text_.size();
    names += part.names_.size();
  }
  text_.reserve(text);
  names_.reserve(names);
  for (Employees& part : parts) {
    // A part's offsets count from the start of its own text, so each moves by what text_ held
    // before this part went in: with 10 bytes held, offset 3 becomes 13.
    const auto base = static_cast<uint32_t>(text_.size());
    text_.insert(text_.end(), part.text_.begin(), part.text_.end());
    for (Name n : part.names_) {
      n.off += base;
      names_.push_back(n);
    }
    part = Employees();
  }
}

void Employees::finish() {
  const auto before = [this](const Name& a, const Name& b) { return view(a) < view(b); };
  // Equal neighbours fail the strict order too, so a sorted list with a duplicate still reaches
  // the erase below.
  if (std::adjacent_find(names_.begin(), names_.end(), [&](const Name& a, const Name& b) {
        return !before(a, b);
      }) != names_.end()) {
    // The sort must be stable: unique() keeps the first of each equal run, which has to be the
    // first added.
    std::stable_sort(names_.begin(), names_.end(), before);
    // EMP's key is unique; should a text come twice, the first added counts.
    names_.erase(std::unique(names_.begin(), names_.end(),
                             [this](const Name& a, const Name& b) { return view(a) == view(b); }),
                 names_.end());
  }
  names_.shrink_to_fit();
  text_.shrink_to_fit();
  // Sized last, once duplicates are gone, as the index answers with positions in names_.
  index_.reset(names_.size());
}

void Employees::settle(bool hash) {
  index_.settle(hash, [this](uint32_t g) { return view(names_[g]); });
}

Employees::Found Employees::find(std::string_view empleado) const {
  const uint32_t g = index_.find(empleado, [this](uint32_t g) { return view(names_[g]); });
  if (g == NearIndex::kNone) return Found::No;
  return names_[g].of_period ? Found::OfPeriod : Found::OtherType;
}
}  // namespace kuota::payroll
