// KUOTA.DLL through the stand-in host: what the module hands the function library, in which
// order, and how it asks for its message box.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kuota/records.hpp"
#include "kuota/text.hpp"
#include "standin/standin.hpp"

namespace {

namespace si = kuota::standin;
using namespace kuota;

// Writes an ISO date into the date field f of a raw record. The parse result is dereferenced
// unchecked, so iso has to be a valid date literal.
void set_date(unsigned char* rec, const rec::Field& f, const char* iso) {
  kh_day_to_date(*kuota::parse_iso_date(iso), rec::date_at(rec, f));
}

// One employee E1 with a monthly salary of 300; the loan L-1 of concept PRESTA (6 characters,
// more than an entry holds) with balance `saldo`, due in the period when `due`.
void place_loan(double saldo, bool due, const char* dll = "") {
  si::reset();
  std::vector<unsigned char> emp(si::desc(si::Rec::EMP).size), hsl(si::desc(si::Rec::HSL).size),
      tnm(si::desc(si::Rec::TNM).size);
  text::put_cstring(emp.data(), rec::emp::Empleado, "E1");
  text::put_cstring(emp.data(), rec::emp::Tipo_Nomina, "MEN");
  text::put_cstring(hsl.data(), rec::hsl::Empleado, "E1");
  set_date(hsl.data(), rec::hsl::Fecha, "2026-01-01");
  rec::put_real(hsl.data(), rec::hsl::Salario, 300);
  // The flag follows the name: the default empty dll stores 0, while a name such as "NOPE" stores
  // 1.
  rec::put_short(hsl.data(), rec::hsl::Usa_Dll, *dll ? 1 : 0);
  text::put_cstring(hsl.data(), rec::hsl::Dll, dll);
  text::put_cstring(tnm.data(), rec::tnm::Codigo, "MEN");
  rec::put_real(tnm.data(), rec::tnm::Horas_Mes, 240);
  rec::put_real(tnm.data(), rec::tnm::Horas_Periodo, 8);
  rec::put_real(tnm.data(), rec::tnm::Dias_Periodo, 30);
  si::set_file(si::FileId::EMP, si::memory_file(si::FileId::EMP, {emp}));
  si::set_file(si::FileId::HSL, si::memory_file(si::FileId::HSL, {hsl}));
  si::set_file(si::FileId::TNM, si::memory_file(si::FileId::TNM, {tnm}));
  auto lib = std::make_shared<si::MemoryLibrary>();
  // Only two of the seven parameters that the module asks for have a value here; the other five
  // are still requested.
  lib->parameters.push_back({"PRESTA", {{"PrcBen", "12"}, {"PrcSlrB", "30"}}});
  lib->balances.push_back({"PRESTA", {{"L-1", saldo}}});
  si::set_library(lib);

  unsigned char* msp = si::buffer(si::Rec::MSP).data();
  text::put_cstring(msp, rec::msp::Empleado, "E1");
  text::put_cstring(msp, rec::msp::Prestamo, "L-1");
  rec::put_long(msp, rec::msp::Dias_Abono, 30);
  // The two dates straddle the due limit. With Dias_Abono 30, 2026-03-01 leads to 2026-03-31, the
  // last day of the period set below; 2026-03-02 leads to 2026-04-01, one day past it.
  set_date(msp, rec::msp::F_Ult_Abono, due ? "2026-03-01" : "2026-03-02");
  unsigned char* cpr = si::buffer(si::Rec::CPR).data();
  set_date(cpr, rec::cpr::F_Inicial, "2026-03-01");
  set_date(cpr, rec::cpr::F_Final, "2026-03-31");
  unsigned char* cmp = si::buffer(si::Rec::CMP).data();
  text::put_cstring(cmp, rec::cmp::Concepto, "PRESTA");
  text::put_cstring(cmp, rec::cmp::Cpto_Interes, "INTPRE");
  // 15 days per period against an interval of 30: the due check decides.
  rec::put_real(si::buffer(si::Rec::TNM).data(), rec::tnm::Dias_Periodo, 15);
  text::put_cstring(DICNOM_GLO_PATHDLL, "modules/");
}

// Runs the module once and returns the library calls it made, in order. Recording is on only
// around that call. EXPECT is used because gtest's ASSERT macros cannot appear in a function that
// returns a value.
std::vector<si::LibraryCall> call_recording() {
  si::record_library_calls(true);
  EXPECT_EQ(kh_call_module(KUOTA_MODULE, "KUOTA@F"), KH_CALL_OK);
  si::record_library_calls(false);
  return si::take_library_calls();
}

// Joins the function names with single spaces; no calls give "", which is what the not-due case
// compares against.
std::string names(const std::vector<si::LibraryCall>& calls) {
  std::string s;
  for (const auto& c : calls) s += (s.empty() ? "" : " ") + c.function;
  return s;
}

TEST(Library, CallsCarryTheWholeConceptAndTheFixedByteForms) {
  place_loan(800, true);
  const std::vector<si::LibraryCall> calls = call_recording();
  // Seven parameter queries plus O_SLDMSP and O_CNSHSL make 9. This must be an ASSERT, since the
  // checks below index up to calls[8].
  ASSERT_EQ(calls.size(), 9u) << names(calls);
  const char* kNames[] = {"ValorBen", "PrcBen", "PrcPres", "PrcSlrB", "PrcAplK", "FacPre", "Debug"};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(kNames[i]);
    EXPECT_EQ(calls[i].function, "VARCPTGEN");
    EXPECT_EQ(calls[i].texts, (std::vector<std::string>{kNames[i], "No", "No", "PRESTA"}));
    EXPECT_EQ(calls[i].bytes, (std::vector<uint8_t>{FUNNOM_OPT_STD}));
  }
  EXPECT_EQ(calls[7].function, "O_SLDMSP");
  EXPECT_EQ(calls[7].texts, (std::vector<std::string>{"PRESTA", "L-1"}));
  EXPECT_EQ(calls[7].bytes, (std::vector<uint8_t>{FUNNOM_OPT_STD, FUNNOM_OPT_STD, FUNNOM_OPT_ALT}));
  EXPECT_EQ(calls[8].function, "O_CNSHSL");
  EXPECT_TRUE(calls[8].texts.empty() && calls[8].bytes.empty());
}

TEST(Library, OnlyWhatTheCallReaches) {
  const std::string params =
      "VARCPTGEN VARCPTGEN VARCPTGEN VARCPTGEN VARCPTGEN VARCPTGEN VARCPTGEN";
  // A due loan of 800 ends with O_CNSHSL in the test above; balances 0 and -1 stop after O_SLDMSP,
  // so that last query needs a positive balance.
  struct Case {
    const char* what;
    double saldo;
    bool due;
    std::string expected;
  } cases[] = {
      {"not due: nothing is asked", 800, false, ""},
      {"balance 0: no salary-history query", 0, true, params + " O_SLDMSP"},
      {"balance -1: the same", -1, true, params + " O_SLDMSP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    place_loan(c.saldo, c.due);
    EXPECT_EQ(names(call_recording()), c.expected);
  }
}

TEST(Message, SalaryModuleFailureOffersOneOkButtonAsDefault) {
  place_loan(800, true, "NOPE");
  std::vector<si::Notice> seen;
  // Installed after place_loan, because that begins with si::reset().
  si::set_notice_handler([&seen](const si::Notice& n) {
    seen.push_back(n);
    return si::Answer::Continue;
  });
  // The salary module's failure shows up as a notice, while the call itself still returns
  // KH_CALL_OK.
  ASSERT_EQ(kh_call_module(KUOTA_MODULE, "KUOTA@F"), KH_CALL_OK);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, si::Notice::Message);
  EXPECT_EQ(seen[0].buttons, KH_BUTTON_OK);
  EXPECT_EQ(seen[0].default_button, KH_BUTTON_OK);
  EXPECT_EQ(seen[0].icon, KH_ICON_QUESTION);
  EXPECT_EQ(seen[0].caption, "");
}

}  // namespace
