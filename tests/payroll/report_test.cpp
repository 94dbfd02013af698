// The results that a run holds until its end (a posting's, until its commit) come out as the
// same bytes as those written as each loan comes, however many pieces they are held in.
#include "payroll/report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kuota::payroll {
namespace {

std::string report(Format format, bool hold) {
  char* bytes = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&bytes, &size);
  EXPECT_NE(f, nullptr);
  {
    const Period period{"MEN-2026-03", "MEN", 0, 0};
    Output out(f, "memory");
    Report r(format, period, out, hold);
    LoanResult loan;
    loan.empleado = "E001";
    loan.rows = {{"PRES", 1250.5}, {"INTE", 0.1}};
    loan.cuota = 0;
    loan.interes = 1;
    loan.monto_t = 1e9;
    for (int i = 0; i < 60000; ++i) {
      loan.prestamo = std::to_string(i);
      EXPECT_TRUE(r.add(loan).ok());
    }
    EXPECT_TRUE(r.finish().ok());
  }
  std::fclose(f);
  std::string text(bytes, size);
  std::free(bytes);
  return text;
}

TEST(Report, HeldResultsAreTheBytesWrittenAsTheyCome) {
  for (Format format : {Format::Csv, Format::Json}) {
    SCOPED_TRACE(format == Format::Csv ? "csv" : "json");
    const std::string written = report(format, false);
    EXPECT_GT(written.size(), size_t{4} << 20);  // held in several pieces
    const std::string held = report(format, true);
    const size_t same = static_cast<size_t>(
        std::mismatch(held.begin(), held.end(), written.begin(), written.end()).first -
        held.begin());
    EXPECT_TRUE(held == written) << held.size() << " bytes held against " << written.size()
                                 << " written, the same up to byte " << same;
  }
}

}  // namespace
}  // namespace kuota::payroll
