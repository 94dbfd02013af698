// The module call service: its result codes, case-insensitive resolution, nested calls and
// their reports, and one call at a time across threads.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "helpers.hpp"

namespace kuota::standin {
namespace {

namespace fs = std::filesystem;

const std::string kDir = KUOTA_TEST_MODULE_DIR;
const std::string kSalary = kDir + "/TSALARY.DLL";

// A scratch folder, made the current directory for the life of the object.
class ScratchDir {
 public:
  ScratchDir() : old_(fs::current_path()) {
    char tmpl[] = "/tmp/kuota-standin-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::current_path(dir_);
  }
  ~ScratchDir() {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  void text_file(const fs::path& p) {
    fs::create_directories(dir_ / p.parent_path());
    std::ofstream(dir_ / p) << "not a shared object\n";
  }
  void link(const fs::path& p, const fs::path& target) {
    fs::create_directories(dir_ / p.parent_path());
    fs::create_symlink(target, dir_ / p);
  }

 private:
  fs::path old_, dir_;
};

void set_salary(double v) {
  rec::put_real(buffer(Rec::HSL).data(), rec::hsl::Salario, v);
}

TEST(ModuleCall, ResultCodes) {
  ScratchDir scratch;
  scratch.text_file("notso.dll");
  const std::string nope = kDir + "/NOPE.DLL", folder = kDir + "/";
  const struct {
    const char* file;
    const char* entry;
    int32_t result;
  } cases[] = {
      {kSalary.c_str(), "TSALARY@F", KH_CALL_OK},
      {kSalary.c_str(), "OTHER@F", KH_CALL_NO_ENTRY},
      {kSalary.c_str(), "TSALARY@G", KH_CALL_NO_ENTRY},  // the symbol at another version node
      {nope.c_str(), "NOPE@F", KH_CALL_NO_FILE},
      {"libc.so.6", "puts@GLIBC_2.2.5", KH_CALL_NO_FILE},  // never the loader's search path
      {"notso.dll", "NOTSO@F", KH_CALL_NOT_LOADABLE},
      {folder.c_str(), "X@F", KH_CALL_NOT_LOADABLE},
      {"", "TSALARY@F", KH_CALL_REFUSED},
      {nullptr, "TSALARY@F", KH_CALL_REFUSED},
      {kSalary.c_str(), nullptr, KH_CALL_REFUSED},
      {kSalary.c_str(), "TSALARY", KH_CALL_REFUSED},
      {kSalary.c_str(), "@F", KH_CALL_REFUSED},
      {kSalary.c_str(), "TSALARY@", KH_CALL_REFUSED},
      {kSalary.c_str(), "../TSALARY@F", KH_CALL_REFUSED},
      {kSalary.c_str(), "TSALARY@F\\G", KH_CALL_REFUSED},
  };
  for (int round = 0; round < 2; ++round)  // the second time from what was cached
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << (c.file ? c.file : "(null)") << " "
                                      << (c.entry ? c.entry : "(null)") << " round " << round);
      set_salary(round + 0.5);
      DICNOM_GLO_SALARIO = -1;
      EXPECT_EQ(kh_call_module(c.file, c.entry), c.result);
      EXPECT_EQ(DICNOM_GLO_SALARIO, c.result == KH_CALL_OK ? round + 0.5 : -1);
    }
}

TEST(ModuleCall, MissingComponentsMatchIgnoringCase) {
  ScratchDir scratch;
  scratch.link("Mods/tsalary.dll", kSalary);
  scratch.text_file("mods/tsalary.dll");  // after "Mods" in byte order
  scratch.link("Mods/Sub/TSalary.Dll", kSalary);
  scratch.link("tsalary.dll", kSalary);
  const struct {
    const char* file;
    int32_t result;
  } cases[] = {{"MODS/TSALARY.DLL", KH_CALL_OK},
               {"Mods/TSALARY.DLL", KH_CALL_OK},
               {"mods/TSALARY.DLL", KH_CALL_NOT_LOADABLE},
               {"MODS/SUB/TSALARY.DLL", KH_CALL_OK},
               {"./MODS/./SUB/../SUB/TSALARY.DLL", KH_CALL_OK},
               {"TSALARY.DLL", KH_CALL_OK},
               {"MODS/NOPE/TSALARY.DLL", KH_CALL_NO_FILE},
               {"MODS/TSALARY.DL", KH_CALL_NO_FILE}};
  for (const auto& c : cases) {
    set_salary(7);
    DICNOM_GLO_SALARIO = 0;
    EXPECT_EQ(kh_call_module(c.file, "TSALARY@F"), c.result) << c.file;
    EXPECT_EQ(DICNOM_GLO_SALARIO, c.result == KH_CALL_OK ? 7 : 0) << c.file;
  }
}

TEST(ModuleCall, NestedCallsAreReportedWithTheirDepthAndGlobals) {
  std::vector<ModuleCall> reports;
  set_module_call_observer([&](const ModuleCall& c) { reports.push_back(c); });
  text::put_cstring(DICNOM_GLO_PATHDLL, kSalary);
  text::put_cstring(DICNOM_GLO_MONEDA, "USD");
  kh_day_to_date(*parse_iso_date("2026-03-31"), DICNOM_GLO_F_FINAL);
  set_salary(42);

  EXPECT_EQ(kh_call_module((kDir + "/TNESTED.DLL").c_str(), "TNESTED@F"), KH_CALL_OK);
  EXPECT_EQ(DICNOM_GLO_SALARIO, 42);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].file, kSalary);  // the inner call returns first
  EXPECT_EQ(reports[0].entry, "TSALARY@F");
  EXPECT_EQ(reports[0].depth, 1);
  EXPECT_EQ(reports[1].entry, "TNESTED@F");
  EXPECT_EQ(reports[1].depth, 0);
  for (const ModuleCall& r : reports) {
    EXPECT_EQ(r.result, KH_CALL_OK);
    EXPECT_EQ(r.moneda, "USD");
    EXPECT_EQ(kh_date_to_day(r.f_final.data()), *parse_iso_date("2026-03-31"));
    EXPECT_EQ(kh_date_to_day(r.f_inicial.data()), 0);
  }

  reports.clear();
  EXPECT_EQ(kh_call_module("", "X@F"), KH_CALL_REFUSED);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, KH_CALL_REFUSED);
  EXPECT_EQ(reports[0].depth, 0);
}

TEST(ModuleCall, ASecondThreadWaitsForTheCallInProgress) {
  std::mutex m;
  std::condition_variable cv;
  bool holding = false, release = false;
  std::vector<std::string> finished;  // entries in the order their calls returned
  set_notice_handler([&](const Notice&) {
    std::unique_lock lock(m);
    holding = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return Answer::Continue;
  });
  set_module_call_observer([&](const ModuleCall& c) {
    const std::lock_guard lock(m);
    finished.push_back(c.entry);
  });

  std::thread first([&] { kh_call_module((kDir + "/THOLD.DLL").c_str(), "THOLD@F"); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return holding; });
  }
  std::atomic<bool> second_done = false;
  std::thread second([&] {
    kh_call_module(kSalary.c_str(), "TSALARY@F");
    second_done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room to run, were it free
  EXPECT_FALSE(second_done);
  {
    const std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  first.join();
  second.join();
  EXPECT_EQ(finished, (std::vector<std::string>{"THOLD@F", "TSALARY@F"}));
}

}  // namespace
}  // namespace kuota::standin
