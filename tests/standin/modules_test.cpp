// The module call service: its result codes and their reasons, case-insensitive resolution,
// confinement to the module folder, only regular files loaded, the probes that agree with the
// calls, nested calls and their reports, and one call at a time across threads.
#include <sys/stat.h>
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
const std::string kNested = kDir + "/TNESTED.DLL";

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
  const fs::path& path() const { return dir_; }
  void text_file(const fs::path& p) {
    fs::create_directories(dir_ / p.parent_path());
    std::ofstream(dir_ / p) << std::string(100, '#') << "\nnot a shared object\n";
  }
  void link(const fs::path& p, const fs::path& target) {
    fs::create_directories(dir_ / p.parent_path());
    fs::create_symlink(target, dir_ / p);
  }
  void fifo(const fs::path& p) {
    fs::create_directories(dir_ / p.parent_path());
    ASSERT_EQ(::mkfifo((dir_ / p).c_str(), 0600), 0);
  }
  void folder(const fs::path& p) { fs::create_directories(dir_ / p); }

 private:
  fs::path old_, dir_;
};

void set_salary(double v) {
  rec::put_real(buffer(Rec::HSL).data(), rec::hsl::Salario, v);
}

TEST(ModuleCall, ResultCodes) {
  ScratchDir scratch;
  scratch.text_file("notso.dll");
  scratch.fifo("fifo.dll");
  alarm(60);  // a call blocked on the FIFO ends the test program instead of hanging it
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
      {"fifo.dll", "FIFO@F", KH_CALL_NOT_LOADABLE},  // never opened: the call does not block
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

// The observer's report of the call that TNESTED makes from inside a module: TSALARY@F of
// the file named `file`. GLO:SALARIO is set to `salary` before, so that it shows whether
// TSALARY ran.
ModuleCall call_from_module(const std::string& file, double salary) {
  std::optional<ModuleCall> inner;
  set_module_call_observer([&](const ModuleCall& c) {
    if (c.depth == 1) inner = c;
  });
  text::put_cstring(DICNOM_GLO_PATHDLL, file);
  set_salary(salary);
  DICNOM_GLO_SALARIO = -1;
  EXPECT_EQ(kh_call_module(kNested.c_str(), "TNESTED@F"), KH_CALL_OK);
  set_module_call_observer(nullptr);
  if (!inner) ADD_FAILURE() << "TNESTED made no call";
  return inner.value_or(ModuleCall{});
}

TEST(ModuleCall, FailuresKeepTheirReason) {
  ScratchDir scratch;
  scratch.text_file("notso.dll");
  scratch.fifo("fifo.dll");
  scratch.link("noentry.dll", kDir + "/THOLD.DLL");
  alarm(60);
  const struct {
    const char* file;
    int32_t result;
    const char* reason;
  } cases[] = {
      {"notso.dll", KH_CALL_NOT_LOADABLE, "notso.dll: invalid ELF header"},  // the loader's own
      {"fifo.dll", KH_CALL_NOT_LOADABLE, "fifo.dll is not a regular file (it is a FIFO)"},
      {"noentry.dll", KH_CALL_NO_ENTRY,
       "noentry.dll has no entry \"TSALARY@F\" (no symbol TSALARY at version node F)"},
      {"NOPE/X.DLL", KH_CALL_NO_FILE,
       "nothing in the current folder matches \"NOPE\", ignoring case"},
      {"", KH_CALL_REFUSED, "the file name is empty"},
  };
  for (int round = 0; round < 2; ++round)
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.file << " round " << round);
      const ModuleCall call = call_from_module(c.file, 1);
      EXPECT_EQ(call.result, c.result);
      EXPECT_EQ(call.reason, c.reason);
      const ModuleLookup probe = load_module(c.file, "TSALARY@F");
      EXPECT_EQ(probe.result, c.result);
      EXPECT_EQ(probe.reason, c.reason);
    }
  alarm(0);
}

// The trusted folder modules/ and, beside it, a case variant Modules/ that anyone might have
// made. Calls from modules are confined to modules/.
TEST(ModuleFolder, CallsFromModulesAreConfinedToIt) {
  ScratchDir scratch;
  scratch.link("modules/TSALARY.DLL", kSalary);
  scratch.link("Modules/TSALARY.DLL", kDir + "/THOLD.DLL");  // impostors
  scratch.link("Modules/IMPOSTOR.DLL", kSalary);
  scratch.link("TSALARY.DLL", kSalary);
  scratch.link("other/TSALARY.DLL", kSalary);
  scratch.link("modules/sub/TSALARY.DLL", kSalary);
  scratch.link("modules/twice.dll", kSalary);
  scratch.link("modules/TWICE.DLL", kSalary);
  scratch.text_file("modules/NOTSO.DLL");
  scratch.link("modules/NOENTRY.DLL", kDir + "/THOLD.DLL");
  scratch.fifo("modules/FIFO.DLL");
  scratch.folder("modules/FOLDER.DLL");
  alarm(60);
  set_module_folder("modules/");

  constexpr int32_t kOk = KH_CALL_OK;
  const struct {
    const char* file;
    int32_t result;    // of the call, and of load_module()
    int32_t resolved;  // of resolve_module()
    const char* reason;
  } cases[] = {
      {"MODULES/TSALARY.DLL", kOk, kOk, ""},
      {"Modules/TSALARY.DLL", kOk, kOk, ""},  // the folder as set, not the one of this spelling
      {"modules/tsalary.dll", kOk, kOk, ""},
      {"MODULES/IMPOSTOR.DLL", KH_CALL_NO_FILE, KH_CALL_NO_FILE,
       "nothing in \"modules/\" matches \"IMPOSTOR.DLL\", ignoring case"},
      {"TSALARY.DLL", KH_CALL_REFUSED, KH_CALL_REFUSED,
       "\"TSALARY.DLL\" is outside the module folder \"modules/\""},
      {"OTHER/TSALARY.DLL", KH_CALL_REFUSED, KH_CALL_REFUSED,
       "\"OTHER/TSALARY.DLL\" is outside the module folder \"modules/\""},
      {"MODULES/SUB/TSALARY.DLL", KH_CALL_REFUSED, KH_CALL_REFUSED,
       "\"MODULES/SUB/TSALARY.DLL\" is outside the module folder \"modules/\""},
      {"MODULES/../MODULES/TSALARY.DLL", KH_CALL_REFUSED, KH_CALL_REFUSED,
       "\"MODULES/../MODULES/TSALARY.DLL\" is outside the module folder \"modules/\""},
      {"./MODULES/TSALARY.DLL", KH_CALL_REFUSED, KH_CALL_REFUSED,
       "\"./MODULES/TSALARY.DLL\" is outside the module folder \"modules/\""},
      {"MODULES/..", KH_CALL_REFUSED, KH_CALL_REFUSED,
       "\"MODULES/..\" names no file in the module folder"},
      {"MODULES/TWICE.DLL", KH_CALL_REFUSED, KH_CALL_REFUSED,
       "\"TWICE.DLL\" is ambiguous in the module folder \"modules/\": it matches \"TWICE.DLL\", "
       "\"twice.dll\""},
      {"MODULES/FIFO.DLL", KH_CALL_NOT_LOADABLE, KH_CALL_NOT_LOADABLE,
       "modules/FIFO.DLL is not a regular file (it is a FIFO)"},
      {"MODULES/FOLDER.DLL", KH_CALL_NOT_LOADABLE, KH_CALL_NOT_LOADABLE,
       "modules/FOLDER.DLL is not a regular file (it is a folder)"},
      {"MODULES/NOTSO.DLL", KH_CALL_NOT_LOADABLE, kOk, "modules/NOTSO.DLL: invalid ELF header"},
      {"MODULES/NOENTRY.DLL", KH_CALL_NO_ENTRY, kOk,
       "modules/NOENTRY.DLL has no entry \"TSALARY@F\" (no symbol TSALARY at version node F)"},
  };
  // Round 0 probes before the first call, round 1 from what the calls left, round 2 after the
  // folder was set again (names resolved afresh).
  for (int round = 0; round < 3; ++round) {
    if (round == 2) set_module_folder("modules");
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.file << " round " << round);
      const ModuleLookup where = resolve_module(c.file);
      EXPECT_EQ(where.result, c.resolved);
      if (where.result == kOk) {
        EXPECT_TRUE(where.path.starts_with("modules/")) << where.path;
        EXPECT_EQ(where.reason, "");
      } else {
        EXPECT_EQ(where.reason, c.reason);
      }
      const ModuleLookup probe = load_module(c.file, "TSALARY@F");
      EXPECT_EQ(probe.result, c.result);
      EXPECT_EQ(probe.reason, c.reason);
      const ModuleCall call = call_from_module(c.file, round + 0.25);
      EXPECT_EQ(call.result, c.result);
      EXPECT_EQ(call.reason, c.reason);
      EXPECT_EQ(DICNOM_GLO_SALARIO,
                c.result == kOk ? round + 0.25 : -1);  // TSALARY ran, or nothing
    }
  }
  alarm(0);
}

TEST(ModuleFolder, IsTheFolderAsSetAndConfinesOnlyCallsFromModules) {
  ScratchDir scratch;
  scratch.link("mods/TSALARY.DLL", kSalary);
  std::string upper = (scratch.path() / "mods/tsalary.dll").string();  // as the module makes it
  text::upper_ascii(upper.data(), upper.size());
  set_module_folder((scratch.path() / "mods").string());

  EXPECT_EQ(call_from_module(upper, 3).result, KH_CALL_OK);
  EXPECT_EQ(DICNOM_GLO_SALARIO, 3);
  int reports = 0;
  set_module_call_observer([&](const ModuleCall&) { ++reports; });
  EXPECT_EQ(load_module(upper, "TSALARY@F").path, (scratch.path() / "mods/TSALARY.DLL").string());
  EXPECT_EQ(reports, 0);  // a probe is no call
  set_module_call_observer(nullptr);
  // The host program names its own module: not confined.
  EXPECT_EQ(kh_call_module(kSalary.c_str(), "TSALARY@F"), KH_CALL_OK);
  // The same file named by a module is outside the folder.
  EXPECT_EQ(call_from_module(kSalary, 4).result, KH_CALL_REFUSED);
  EXPECT_EQ(resolve_module(kSalary).result, KH_CALL_REFUSED);
  // Unset, a module's call names its file as given again; reset() unsets it too.
  set_module_folder(std::nullopt);
  EXPECT_EQ(call_from_module(kSalary, 5).result, KH_CALL_OK);
  EXPECT_EQ(resolve_module(kSalary).path, kSalary);
  set_module_folder("mods/");
  reset();
  EXPECT_FALSE(module_folder());
  EXPECT_EQ(call_from_module(kSalary, 6).result, KH_CALL_OK);
}

TEST(ModuleCall, AMessageCarriesTheReasonOfTheLastFailedCall) {
  std::vector<Notice> notices;
  set_notice_handler([&](const Notice& n) {
    notices.push_back(n);
    return Answer::Continue;
  });
  // TNESTED shows a message when its call fails, as a module reports a salary module's failure.
  call_from_module("NOPE/X.DLL", 1);
  kh_trace("after");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].kind, Notice::Message);
  EXPECT_EQ(notices[0].call_failure,
            "nothing in the current folder matches \"NOPE\", ignoring case");
  EXPECT_EQ(notices[1].call_failure, "");  // trace notices carry none
  // The host program's next call starts with no failure.
  EXPECT_EQ(kh_call_module(kSalary.c_str(), "TSALARY@F"), KH_CALL_OK);
  kh_message("later", "", 0, KH_BUTTON_OK, 0);
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[2].call_failure, "");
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
