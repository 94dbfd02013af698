// Helpers of the stand-in host's unit tests: record images built field by field, and dates.
// Every test starts on a fresh host (fresh_host.cpp).
#pragma once

#include <gtest/gtest.h>

#include <kuota/text.hpp>
#include <string_view>
#include <vector>

#include "standin/standin.hpp"

namespace kuota::standin::test {

inline std::vector<unsigned char> image(Rec r) {
  return std::vector<unsigned char>(desc(r).size);
}

inline void put_date(unsigned char* rec, const kh_field_desc& f, std::string_view iso) {
  kh_day_to_date(iso.empty() ? 0 : parse_iso_date(iso).value(), rec::date_at(rec, f));
}

inline std::vector<unsigned char> emp(std::string_view code, std::string_view tipo = "MEN") {
  auto r = image(Rec::EMP);
  text::put_cstring(r.data(), rec::emp::Empleado, code);
  text::put_cstring(r.data(), rec::emp::Tipo_Nomina, tipo);
  return r;
}

inline std::vector<unsigned char> hsl(std::string_view employee, std::string_view iso,
                                      double salary) {
  auto r = image(Rec::HSL);
  text::put_cstring(r.data(), rec::hsl::Empleado, employee);
  put_date(r.data(), rec::hsl::Fecha, iso);
  rec::put_real(r.data(), rec::hsl::Salario, salary);
  return r;
}

}  // namespace kuota::standin::test
