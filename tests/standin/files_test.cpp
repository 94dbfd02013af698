// Host files: key order, relation managers, fetch, position and read next, and the function
// library that answers from them.
#include <cstring>
#include <string>
#include <thread>

#include "helpers.hpp"

namespace kuota::standin {
namespace {

using test::emp;
using test::hsl;

// The cast is not checked at run time, so the token must be that of a relation manager; the two
// helpers below have the same condition for files and keys.
kh_relate* relate(const kh_object& token) {
  return static_cast<kh_relate*>(kh_instance(&token));
}
kh_file* file(const kh_object& token) {
  return static_cast<kh_file*>(kh_instance(&token));
}
kh_key* key(const kh_object& token) {
  return static_cast<kh_key*>(kh_instance(&token));
}

// The result is a view, not a copy, so use it before the record buffer is filled again.
std::string_view employee_in(const unsigned char* hsl_record) {
  return text::cstring(hsl_record, rec::hsl::Empleado);
}
double salary_in(const unsigned char* hsl_record) {
  return rec::get_real(hsl_record, rec::hsl::Salario);
}

// Installs and opens EMP and HSL for its tests. TNM stays closed, which lets the tests count its
// opens from zero and fetch from a file without records.
class Files : public testing::Test {
 protected:
  void SetUp() override {
    // E003 is stored with trailing spaces so that a fetch by the plain code has something to
    // ignore.
    set_file(FileId::EMP, memory_file(FileId::EMP, {emp("E002"), emp("E001"), emp("E003  ")}));
    // Out of key order on purpose; the two records of E001 on 2025-12-01 keep their order.
    set_file(
        FileId::HSL,
        memory_file(FileId::HSL, {hsl("E002", "2026-01-01", 20), hsl("E001", "2026-04-01", 4),
                                  hsl("E001", "2025-12-01", 1), hsl("E001", "", 0),
                                  hsl("E001", "2026-03-01", 3), hsl("E001", "2025-12-01", 2)}));
    // Reads of a closed file fail with KH_ERR_NOT_OPEN, so both files are opened here. A failed
    // assertion in SetUp skips the test body.
    for (const kh_object* r : {&DICNOM_RELATE_EMP, &DICNOM_RELATE_HSL})
      ASSERT_EQ(relate(*r)->ops->open(relate(*r), 0), 0);
  }
  // These pointers are set when the fixture is built, which is after the listener in
  // fresh_host.cpp has reset the host, so they refer to the buffers of the fresh host.
  unsigned char* emp_buf = buffer(Rec::EMP).data();
  unsigned char* hsl_buf = buffer(Rec::HSL).data();

  // Positions HSL at `employee` and `iso` the way a scan starts.
  void position_hsl(std::string_view employee, std::string_view iso) {
    // The order matters: clearing comes first because it would wipe the key fields, and
    // positioning comes last because it takes the key from the buffer. No record is read yet; the
    // first kh_next does that.
    kh_clear_lowest(hsl_buf, &DICNOM_HSL_RECORD_DESC);
    text::put_cstring(hsl_buf, rec::hsl::Empleado, employee);
    test::put_date(hsl_buf, rec::hsl::Fecha, iso);
    kh_set_position(key(DICNOM_HSL_HSLLLAVE));
  }
  // O_CNSHSL for `employee` and a period ending on `period_end`: its result, and the salary
  // that HSL:RECORD holds after it (-1 when untouched).
  std::pair<uint8_t, double> applicable(std::string_view employee, std::string_view period_end) {
    // The rule takes no arguments: it finds the employee in EMP:RECORD and the period end in
    // CPR:RECORD. The -1 is written before the call, so it survives only if the rule loads no
    // record.
    text::put_cstring(emp_buf, rec::emp::Empleado, employee);
    test::put_date(buffer(Rec::CPR).data(), rec::cpr::F_Final, period_end);
    rec::put_real(hsl_buf, rec::hsl::Salario, -1);
    const uint8_t result = FUNNOM_O_CNSHSL();
    return {result, salary_in(hsl_buf)};
  }
  // The salaries read next until the first failure, then the error that ended the reads.
  std::pair<std::vector<double>, int32_t> read_all() {
    std::vector<double> got;
    // The error is tested right after each read, so a salary is kept only when its read succeeded.
    // The failing read adds nothing, and its error is still there to be returned.
    for (kh_next(file(DICNOM_FILE_HSL)); kh_error() == KH_ERR_NONE; kh_next(file(DICNOM_FILE_HSL)))
      got.push_back(salary_in(hsl_buf));
    return {got, kh_error()};
  }
};

TEST_F(Files, OpensNest) {
  // The depth goes 0, 1, 2, 1, 0 over two opens and two closes, and the refused close before them
  // must not take it below 0.
  kh_relate* r = relate(DICNOM_RELATE_TNM);
  EXPECT_EQ(open_depth(FileId::TNM), 0);
  EXPECT_NE(r->ops->close(r, 0), 0);  // not open: nothing to undo
  EXPECT_EQ(open_depth(FileId::TNM), 0);
  EXPECT_EQ(r->ops->open(r, 0), 0);
  EXPECT_EQ(r->ops->open(r, 0), 0);  // already open
  EXPECT_EQ(r->ops->close(r, 0), 0);
  EXPECT_EQ(open_depth(FileId::TNM), 1);  // still open
  EXPECT_EQ(r->ops->close(r, 0), 0);
  EXPECT_EQ(open_depth(FileId::TNM), 0);

  // A failed open must not count, or a later close would seem to have something to undo.
  set_file_unavailable(FileId::TNM, true);
  EXPECT_NE(r->ops->open(r, 0), 0);
  EXPECT_EQ(open_depth(FileId::TNM), 0);
  set_file_unavailable(FileId::TNM, false);
  EXPECT_EQ(r->ops->open(r, 0), 0);
  EXPECT_EQ(open_depth(FileId::TNM), 1);
}

TEST_F(Files, FetchFindsTheKeyIgnoringTrailingSpaces) {
  // Both directions are covered: "E003" finds the stored "E003  ", and "E001  " finds the stored
  // "E001".
  for (std::string_view code : {"E001", "E003", "E001  "}) {
    SCOPED_TRACE(code);
    // Clearing in each round makes sure that "MEN" comes from this fetch and not from the one
    // before.
    kh_clear(emp_buf, &DICNOM_EMP_RECORD_DESC);
    text::put_cstring(emp_buf, rec::emp::Empleado, code);
    kh_fetch(file(DICNOM_FILE_EMP), key(DICNOM_EMP_EMPLLAVE));
    EXPECT_EQ(kh_error(), KH_ERR_NONE);
    EXPECT_EQ(text::cstring(emp_buf, rec::emp::Tipo_Nomina), "MEN");
  }
}

TEST_F(Files, FailuresLeaveTheBufferAsItWas) {
  // The filler makes a stray write to the record visible. The copy is taken after the key is put
  // in, since that change is the test's own.
  std::memset(emp_buf, 0x5a, rec::emp::kSize);
  text::put_cstring(emp_buf, rec::emp::Empleado, "E404");
  const std::vector<unsigned char> before(emp_buf, emp_buf + rec::emp::kSize);
  const auto same = [&] { return std::equal(before.begin(), before.end(), emp_buf); };

  kh_fetch(file(DICNOM_FILE_EMP), key(DICNOM_EMP_EMPLLAVE));
  EXPECT_EQ(kh_error(), KH_ERR_NOT_FOUND);
  EXPECT_TRUE(same());
  // The key belongs to TNM while the file is EMP, so the call is refused for its arguments before
  // the question of a match arises.
  kh_fetch(file(DICNOM_FILE_EMP), key(DICNOM_TNM_TNMLLAVE));
  EXPECT_EQ(kh_error(), KH_ERR_BAD_ARGUMENT);
  // EMP is open but no scan was positioned on it, so there is no next record.
  kh_next(file(DICNOM_FILE_EMP));
  EXPECT_EQ(kh_error(), KH_ERR_NO_POSITION);
  EXPECT_TRUE(same());

  kh_relate* r = relate(DICNOM_RELATE_EMP);
  // E001 exists and would be found in an open file, so the error can only come from the close.
  // Tipo_Nomina still holds the filler over its full width, which shows that nothing was loaded.
  r->ops->close(r, 0);
  text::put_cstring(emp_buf, rec::emp::Empleado, "E001");
  kh_fetch(file(DICNOM_FILE_EMP), key(DICNOM_EMP_EMPLLAVE));
  EXPECT_EQ(kh_error(), KH_ERR_NOT_OPEN);
  EXPECT_EQ(text::cstring(emp_buf, rec::emp::Tipo_Nomina),
            std::string(rec::emp::Tipo_Nomina.width, '\x5a'));

  // TNM is open but holds no records.
  relate(DICNOM_RELATE_TNM)->ops->open(relate(DICNOM_RELATE_TNM), 0);
  kh_fetch(file(DICNOM_FILE_TNM), key(DICNOM_TNM_TNMLLAVE));
  EXPECT_EQ(kh_error(), KH_ERR_NOT_FOUND);
}

TEST_F(Files, ScanFollowsKeyOrder) {
  position_hsl("E001", "");  // before the earliest record: the one with no date
  // In key order E001 comes first with no date (0), then 2025-12-01 twice (1 and 2, in file
  // order), 2026-03-01 (3) and 2026-04-01 (4), then E002 (20). A scan does not stop at the end of
  // an employee: a caller that wants only E001 has to check the record it read.
  EXPECT_EQ(read_all(), std::make_pair(std::vector<double>{0, 1, 2, 3, 4, 20}, KH_ERR_EOF));
  EXPECT_EQ(salary_in(hsl_buf), 20);  // the end of the file left the last record

  // No record has this date, so the scan starts at the next higher key, the one of 2026-03-01.
  position_hsl("E001", "2026-02-01");
  EXPECT_EQ(read_all().first, (std::vector<double>{3, 4, 20}));
  position_hsl("E001", "2026-03-01");  // not below: the record of that date comes next
  EXPECT_EQ(read_all().first, (std::vector<double>{3, 4, 20}));
  // E000 sorts before the six records and E999 after them, so the first scan reads the whole file
  // and the second ends at its first read.
  position_hsl("E000", "");
  EXPECT_EQ(read_all().first.size(), 6u);
  position_hsl("E999", "");
  EXPECT_EQ(read_all(), std::make_pair(std::vector<double>{}, KH_ERR_EOF));

  relate(DICNOM_RELATE_HSL)->ops->close(relate(DICNOM_RELATE_HSL), 0);
  position_hsl("E001", "");
  kh_next(file(DICNOM_FILE_HSL));
  EXPECT_EQ(kh_error(), KH_ERR_NOT_OPEN);
}

TEST(KeyOrder, ComparesClippedTextUnsignedThenDayNumber) {
  const auto cmp = [](FileId f, const std::vector<unsigned char>& a,
                      const std::vector<unsigned char>& b) {
    // Only the sign of compare_key counts, so it is reduced to -1, 0 or 1 before it is compared.
    const int c = compare_key(f, a.data(), b.data());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  };
  EXPECT_EQ(cmp(FileId::EMP, emp("A "), emp("A")), 0);
  EXPECT_EQ(cmp(FileId::EMP, emp("A"), emp("AB")), -1);
  // The first byte is 0xC3, above the 0x5A of "Z". As a signed char it would be negative and sort
  // before it.
  EXPECT_EQ(cmp(FileId::EMP, emp("\xc3\x91"), emp("Z")), 1);  // bytes compare unsigned
  // The later date wins although its day and month are lower, and the salaries 0 and 9 play no
  // part because they are outside the key.
  EXPECT_EQ(cmp(FileId::HSL, hsl("E1", "2024-01-01", 0), hsl("E1", "2023-12-31", 9)), 1);
  EXPECT_EQ(cmp(FileId::HSL, hsl("E1", "", 0), hsl("E1", "0001-01-01", 0)), -1);
  // The employee is compared first, so E1 stays before E2 even with a later date.
  EXPECT_EQ(cmp(FileId::HSL, hsl("E1", "2024-01-01", 0), hsl("E2", "2023-01-01", 0)), -1);
  auto bad_date = hsl("E1", "", 0);
  bad_date[rec::hsl::Fecha.offset + 1] = 13;  // month 13: no date, so like the empty DATE
  EXPECT_EQ(cmp(FileId::HSL, bad_date, hsl("E1", "", 5)), 0);
}

TEST_F(Files, ApplicableSalaryTakesTheLastRecordNotAfterThePeriodEnd) {
  unsigned char* cpr = buffer(Rec::CPR).data();
  // For E001 and 2026-02-28 the record of March is too late, and of the two dated 2025-12-01 the
  // last one, 2, is taken. An empty period end admits only the undated record. The only record of
  // E002 starts a day after 2025-12-31, so the rule returns 1 and loads nothing.
  const struct {
    const char* employee;
    const char* period_end;
    uint8_t result;
    double salary;  // of the record loaded; -1: HSL:RECORD untouched
  } cases[] = {{"E001", "2026-03-01", 0, 3},  {"E001", "2026-02-28", 0, 2},
               {"E001 ", "2030-01-01", 0, 4}, {"E001", "", 0, 0},
               {"E002", "2025-12-31", 1, -1}, {"E404", "2026-03-01", 1, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.employee << " " << c.period_end);
    EXPECT_EQ(applicable(c.employee, c.period_end), std::make_pair(c.result, c.salary));
  }

  // The thread's own scan goes on where it was.
  position_hsl("E001", "");
  // This read delivers the undated record of E001 with salary 0. The rule then puts a record of
  // E002 into the same buffer.
  kh_next(file(DICNOM_FILE_HSL));
  text::put_cstring(emp_buf, rec::emp::Empleado, "E002");
  test::put_date(cpr, rec::cpr::F_Final, "2026-01-01");
  EXPECT_EQ(FUNNOM_O_CNSHSL(), 0);
  EXPECT_EQ(employee_in(hsl_buf), "E002");
  // The read goes on with the second record of E001, salary 1, so the place of the scan does not
  // depend on what the buffer holds.
  kh_next(file(DICNOM_FILE_HSL));
  EXPECT_EQ(salary_in(hsl_buf), 1);
}

// The rule starts from where the thread's own scan was positioned only when that scan was
// positioned by the same key in the same file.
TEST_F(Files, ApplicableSalaryAfterTheThreadsOwnScan) {
  // Several rows would mislead a rule that trusted the scan's place: a scan from 2026-03-01 has
  // already passed the record wanted for 2026-02-28, "E00" is only a prefix of E001, and "E001 "
  // differs from it only by a space that the key ignores.
  const struct {
    const char* scanned;  // the employee and the date HSL was positioned at
    const char* scanned_from;
    const char* employee;  // EMP:Empleado and CPR:F_Final for the rule
    const char* period_end;
    uint8_t result;
    double salary;  // -1: HSL:RECORD untouched
  } cases[] = {{"E001", "", "E001", "2026-03-01", 0, 3},
               {"E001", "", "E002", "2026-01-01", 0, 20},
               {"E001", "", "E001", "", 0, 0},
               {"E001 ", "", "E001", "2030-01-01", 0, 4},
               {"E001", "2026-03-01", "E001", "2026-02-28", 0, 2},
               {"E00", "", "E001", "2026-03-01", 0, 3},
               {"E002", "", "E002", "2025-12-31", 1, -1},
               {"E404", "", "E404", "2026-03-01", 1, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scanned << "@" << c.scanned_from << " " << c.employee
                                    << " " << c.period_end);
    position_hsl(c.scanned, c.scanned_from);
    // Reading one record moves the scan off its starting point. For E404 this read finds the end
    // of the file, and the rule must still return 1.
    kh_next(file(DICNOM_FILE_HSL));
    EXPECT_EQ(applicable(c.employee, c.period_end), std::make_pair(c.result, c.salary));
  }

  // Another file installed after the scan: the place found in the first means nothing there.
  position_hsl("E001", "");
  // E001 began at the first place in the old file and is at the second in the new one, behind
  // E000. A place carried over would lead to the wrong record; the right one has salary 7.
  set_file(FileId::HSL, memory_file(FileId::HSL, {hsl("E000", "2026-01-01", 6),
                                                  hsl("E001", "2026-01-01", 7)}));
  EXPECT_EQ(applicable("E001", "2026-03-01"), std::make_pair(uint8_t{0}, 7.0));
}

TEST(Library, AnswersFromMemoryAndRecordsCalls) {
  // This call comes before recording is switched on, so it is not among the eight counted below.
  EXPECT_STREQ(FUNNOM_VARCPTGEN("PrcBen", "No", "No", "PRES", FUNNOM_OPT_STD), "");  // none yet
  auto lib = std::make_shared<MemoryLibrary>();
  lib->parameters = {{"PRES", {{"PrcBen", "12"}, {"FacPre", " 6 "}}}, {"OTRO", {{"PrcBen", "1"}}}};
  lib->balances = {{"PRES", {{"L-1", 800}}}};
  auto fixed = test::hsl("E9", "2020-01-01", 99);
  // With a fixed salary set, O_CNSHSL returns the given 3 and loads the given record, although no
  // employee or period was prepared for it.
  lib->fixed_salary = MemoryLibrary::Fixed{3, fixed};
  set_library(lib);
  record_library_calls(true);

  EXPECT_STREQ(FUNNOM_VARCPTGEN("PrcBen", "No", "No", "PRES", FUNNOM_OPT_STD), "12");
  EXPECT_STREQ(FUNNOM_VARCPTGEN("FacPre", "No", "No", "PRES", FUNNOM_OPT_STD), " 6 ");
  // Concept codes must match whole: PRESX does not get the answer of PRES.
  EXPECT_STREQ(FUNNOM_VARCPTGEN("PrcBen", "No", "No", "PRESX", FUNNOM_OPT_STD), "");
  EXPECT_STREQ(FUNNOM_VARCPTGEN("Debug", "No", "No", "PRES", FUNNOM_OPT_STD), "");
  EXPECT_EQ(FUNNOM_O_SLDMSP("PRES", "L-1", FUNNOM_OPT_STD, FUNNOM_OPT_STD, FUNNOM_OPT_ALT), 800);
  EXPECT_EQ(FUNNOM_O_SLDMSP("PRES", "L-2", 0, 0, 1), 0);
  // L-1 has a balance under PRES only, so asking for it under another concept gives 0.
  EXPECT_EQ(FUNNOM_O_SLDMSP("OTRO", "L-1", 0, 0, 1), 0);
  EXPECT_EQ(FUNNOM_O_CNSHSL(), 3);
  EXPECT_EQ(salary_in(buffer(Rec::HSL).data()), 99);

  const auto calls = take_library_calls();
  // Calls 0 to 3 are the parameters, 4 to 6 the balances and 7 the salary. Calls that found
  // nothing are recorded too.
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[0].function, "VARCPTGEN");
  EXPECT_EQ(calls[0].texts, (std::vector<std::string>{"PrcBen", "No", "No", "PRES"}));
  EXPECT_EQ(calls[0].bytes, (std::vector<uint8_t>{FUNNOM_OPT_STD}));
  EXPECT_EQ(calls[4].function, "O_SLDMSP");
  EXPECT_EQ(calls[4].texts, (std::vector<std::string>{"PRES", "L-1"}));
  EXPECT_EQ(calls[4].bytes, (std::vector<uint8_t>{0, 0, 1}));
  EXPECT_EQ(calls[7].function, "O_CNSHSL");
  EXPECT_TRUE(take_library_calls().empty());
  record_library_calls(false);
  FUNNOM_O_CNSHSL();
  EXPECT_TRUE(take_library_calls().empty());
}

// Each thread keeps the installed library's answers; installing another library forgets them.
// The texts given out keep their own conversions, whichever was given out last.
TEST(Library, AnswersAreKeptUntilAnotherLibraryIsInstalled) {
  // The answer is copied into a string at once, so these comparisons do not depend on how long the
  // returned pointer stays good.
  const auto ask = [](const char* concept_code, const char* name) {
    return std::string(FUNNOM_VARCPTGEN(name, "No", "No", concept_code, FUNNOM_OPT_STD));
  };
  auto first = std::make_shared<MemoryLibrary>();
  first->parameters = {{"PRES", {{"PrcBen", "12"}, {"FacPre", " 6 "}, {"PrcPres", "2.5"}}},
                       {"OTRO", {{"PrcBen", "1"}}}};
  set_library(first);
  // The first round asks for these names for the first time; the later rounds repeat them in the
  // same order and must get the same texts.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(ask("PRES", "PrcBen"), "12");
    EXPECT_EQ(ask("PRES", "FacPre"), " 6 ");
    EXPECT_EQ(ask("PRES", "PrcPres"), "2.5");
  }
  EXPECT_EQ(ask("PRES", "FacPre"), " 6 ");  // out of the usual order
  EXPECT_EQ(ask("PRES", "Debug"), "");
  // The name was already answered for PRES, so a kept answer must be matched by concept as well as
  // by name, or this would return "12".
  EXPECT_EQ(ask("OTRO", "PrcBen"), "1");
  EXPECT_EQ(ask("PRES", "PrcBen"), "12");
  EXPECT_EQ(ask("PRE", "PrcBen"), "");

  // Three answers are held at the same time to show that a later one does not overwrite an earlier
  // one. The pointers are not used again after the next library is installed.
  const char* ben = FUNNOM_VARCPTGEN("PrcBen", "No", "No", "PRES", FUNNOM_OPT_STD);
  const char* fac = FUNNOM_VARCPTGEN("FacPre", "No", "No", "PRES", FUNNOM_OPT_STD);
  const char* pres = FUNNOM_VARCPTGEN("PrcPres", "No", "No", "PRES", FUNNOM_OPT_STD);
  // The copy has the same characters at another address, so converting it gives an independent
  // result to compare with that of the text given out.
  const std::string copy = pres;
  // The second pass converts the same pointers again, after other texts were converted in between.
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(kh_text_to_real(ben), 12);
    EXPECT_EQ(kh_text_to_real(fac), 6);
    EXPECT_EQ(kh_text_to_real(pres), 2.5);
    kh_decimal given, fresh;
    kh_text_to_decimal(pres, &given);
    kh_text_to_decimal(copy.c_str(), &fresh);
    EXPECT_EQ(std::memcmp(&given, &fresh, sizeof given), 0);
    kh_text_to_decimal(fac, &given);
    EXPECT_EQ(kh_decimal_to_long(&given), 6);
  }
  // The new thread has no answers of its own yet and must still get the right one. It is joined at
  // once, so it finishes before the library is replaced.
  std::thread([&] { EXPECT_EQ(ask("PRES", "FacPre"), " 6 "); }).join();

  auto second = std::make_shared<MemoryLibrary>();
  second->parameters = {{"PRES", {{"PrcBen", "7.5"}}}};
  set_library(second);
  // The first library answered "12" here and " 6 " for FacPre. Getting "7.5" and an empty text
  // shows that neither answer outlived it.
  EXPECT_EQ(ask("PRES", "PrcBen"), "7.5");
  EXPECT_EQ(kh_text_to_real(FUNNOM_VARCPTGEN("PrcBen", "No", "No", "PRES", 0)), 7.5);
  EXPECT_EQ(ask("PRES", "FacPre"), "");

  // More names and concepts than a thread keeps: every answer is still the library's.
  auto many = std::make_shared<MemoryLibrary>();
  // The value is the concept number times 1000 plus the name number, so C3 and N7 give "3007".
  // Names stay below 100, so no two pairs share a value and a mixed-up answer shows where it came
  // from.
  for (int c = 0; c < 40; ++c) {
    many->parameters.push_back({"C" + std::to_string(c), {}});
    for (int n = 0; n < 100; ++n)
      many->parameters.back().second.push_back(
          {"N" + std::to_string(n), std::to_string(c * 1000 + n)});
  }
  set_library(many);
  // C0 and C1 are asked for their 100 names, the other 38 concepts only for N0, N37 and N74, which
  // makes 314 questions a round. The second round returns to answers that the many questions in
  // between may have pushed out.
  for (int round = 0; round < 2; ++round)
    for (int c = 0; c < 40; ++c)
      for (int n = 0; n < 100; n += c < 2 ? 1 : 37) {
        const std::string code = "C" + std::to_string(c), name = "N" + std::to_string(n);
        const char* text = FUNNOM_VARCPTGEN(name.c_str(), "No", "No", code.c_str(), 0);
        // A wrong text ends the test at once and names the concept and parameter, instead of
        // repeating the failure for hundreds of questions.
        ASSERT_EQ(std::string(text), std::to_string(c * 1000 + n)) << code << " " << name;
        EXPECT_EQ(kh_text_to_real(text), c * 1000 + n);
      }
}

}  // namespace
}  // namespace kuota::standin
