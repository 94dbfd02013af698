// payroll/employees.hpp: the employees of EMP by their exact text, each with whether its
// payroll type is a period's: which loans a run of that period liquidates. Thread rule: filled
// on one thread; once finished, read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "huge_pages.hpp"
#include "near_index.hpp"

namespace kuota::payroll {

// The exact Empleado values (byte for byte, as SQL compares text) of EMP, each with whether
// its Tipo_Nomina is a period's: which loans a run of that period liquidates.
class Employees {
 public:
  void add(std::string_view empleado, bool of_period);
  // Adds every employee of `parts` (not finished), in their order, and empties them (each as
  // soon as it is added, so that the parts and the whole are not all held at once).
  void add_all(std::vector<Employees>& parts);
  // Call once every employee is added, before find(). Of equal texts the first added counts.
  void finish();
  enum class Found { No, OtherType, OfPeriod };
  Found find(std::string_view empleado) const;
  // As NearIndex::settle(): the hash of every text made now when `hash`, and none later.
  void settle(bool hash);

 private:
  struct Name {
    uint32_t off;
    uint32_t len : 31, of_period : 1;
  };
  std::string_view view(const Name& n) const { return {text_.data() + n.off, n.len}; }
  std::vector<char, HugeAllocator<char>> text_;
  std::vector<Name, HugeAllocator<Name>> names_;  // in byte order once finished
  NearIndex index_;
};

}  // namespace kuota::payroll
