// The evidence of a call: "Debug" answered as on while every other answer is the wrapped
// library's, each answer kept in order; notices and module calls collected without waiting.
#include "standin/evidence.hpp"

#include "helpers.hpp"

namespace kuota::standin {
namespace {

const std::string kSalary = std::string(KUOTA_TEST_MODULE_DIR) + "/TSALARY.DLL";

// Parameters and balances are held per concept code. "FacPre", the concept "VIVI" and the person
// "P-2" are left out on purpose, so the test below also sees answers for things the wrapped
// library lacks.
std::shared_ptr<MemoryLibrary> inner() {
  auto lib = std::make_shared<MemoryLibrary>();
  lib->parameters = {{"PRES", {{"PrcBen", "12"}, {"Debug", "256"}}}};
  lib->balances = {{"PRES", {{"P-1", 800}}}};
  return lib;
}

TEST(Evidence, DebugIsOnAndEveryOtherAnswerIsTheWrappedLibrarys) {
  auto lib = std::make_shared<EvidenceLibrary>(inner());
  set_library(lib);
  const struct {
    const char *concept_code, *name, *answered;
  } rows[] = {
      {"PRES", "PrcBen", "12"},
      {"PRES", "Debug", "1"},   // held "256", which is off
      {"VIVI", "Debug", "1"},   // held nothing
      {"PRES", "debug", ""},    // only the exact name
      {"PRES", "FacPre", ""},
  };
  // The parameters are asked first and the balances after them, so answers 0 to 4 pair with the
  // rows by index, and 5 and 6 are the two balances.
  for (const auto& r : rows)
    EXPECT_STREQ(FUNNOM_VARCPTGEN(r.name, "No", "No", r.concept_code, 0), r.answered) << r.name;
  EXPECT_EQ(FUNNOM_O_SLDMSP("PRES", "P-1", 0, 0, 0), 800);
  EXPECT_EQ(FUNNOM_O_SLDMSP("PRES", "P-2", 0, 0, 0), 0);

  // Taking the answers also empties the list, which the second take at the end of the test
  // confirms.
  const std::vector<LibraryAnswer> a = lib->take_answers();
  ASSERT_EQ(a.size(), 7u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(a[i].function, LibraryAnswer::Parameter);
    EXPECT_EQ(a[i].concept_code, rows[i].concept_code);
    EXPECT_EQ(a[i].name, rows[i].name);
    EXPECT_EQ(a[i].text, rows[i].answered);
  }
  // Here held is what the wrapped library had behind a forced "Debug": "256" for PRES, and an
  // empty text for VIVI, which had nothing. For "PrcBen", whose answer was not replaced, held has
  // no value at all, which differs from holding an empty text.
  EXPECT_EQ(a[1].held, "256");
  EXPECT_EQ(a[2].held, "");
  EXPECT_FALSE(a[0].held);
  EXPECT_EQ(a[5].function, LibraryAnswer::Balance);
  EXPECT_EQ(a[5].name, "P-1");
  EXPECT_EQ(a[5].balance, 800);
  EXPECT_EQ(a[6].balance, 0);
  EXPECT_TRUE(lib->take_answers().empty());
}

TEST(Evidence, TheApplicableSalaryAnswerKeepsTheRecordItLoaded) {
  // With the period ending on 2026-03-31, the record of May is too late, so the one of January
  // with 3000 applies.
  set_file(FileId::HSL, memory_file(FileId::HSL, {test::hsl("E1", "2026-01-01", 3000),
                                                  test::hsl("E1", "2026-05-01", 3300)}));
  text::put_cstring(buffer(Rec::EMP).data(), rec::emp::Empleado, "E1");
  test::put_date(buffer(Rec::CPR).data(), rec::cpr::F_Final, "2026-03-31");
  auto lib = std::make_shared<EvidenceLibrary>(std::make_shared<MemoryLibrary>());
  set_library(lib);
  EXPECT_EQ(FUNNOM_O_CNSHSL(), 0);
  // E2 has no salary record, so the second call takes the failing path and returns 1.
  text::put_cstring(buffer(Rec::EMP).data(), rec::emp::Empleado, "E2");
  EXPECT_EQ(FUNNOM_O_CNSHSL(), 1);
  const std::vector<LibraryAnswer> a = lib->take_answers();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].result, 0);
  // The size is asserted first because get_real reads at a fixed offset and would run past a
  // shorter record.
  ASSERT_EQ(a[0].record.size(), rec::hsl::kSize);
  EXPECT_EQ(rec::get_real(a[0].record.data(), rec::hsl::Salario), 3000);
  EXPECT_EQ(a[1].result, 1);
}

TEST(Evidence, NoticesAndModuleCallsAreCollectedWithoutWaiting) {
  // An operator who would end the application is never asked.
  set_notice_handler([](const Notice&) { return Answer::End; });
  {
    // The collector lives in its own block so that its destructor runs before the last trace.
    Evidence e;
    e.install();
    kh_trace(" Saldo 800");
    kh_message("Error de Ejecución del DLL : 2 X.DLL", "", KH_ICON_QUESTION, KH_BUTTON_OK,
               KH_BUTTON_OK);
    // TSALARY copies this salary to GLO:SALARIO, so finding 41 there later proves that the module
    // really ran.
    rec::put_real(buffer(Rec::HSL).data(), rec::hsl::Salario, 41);
    ASSERT_EQ(kh_call_module(kSalary.c_str(), "TSALARY@F"), KH_CALL_OK);
    ASSERT_EQ(e.notices().size(), 2u);
    EXPECT_EQ(e.notices()[0].kind, Notice::Trace);
    EXPECT_EQ(e.notices()[0].text, " Saldo 800");
    EXPECT_EQ(e.notices()[1].kind, Notice::Message);
    ASSERT_EQ(e.module_calls().size(), 1u);
    EXPECT_EQ(e.module_calls()[0].entry, "TSALARY@F");
    EXPECT_EQ(e.module_calls()[0].result, KH_CALL_OK);
    EXPECT_EQ(DICNOM_GLO_SALARIO, 41);
    e.clear();
    EXPECT_TRUE(e.notices().empty());
    EXPECT_TRUE(e.module_calls().empty());
  }
  // Gone with the collector: the default lets every notice go on.
  kh_trace("after");
}

}  // namespace
}  // namespace kuota::standin
