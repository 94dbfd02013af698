// cli/support.cpp: what the payroll commands share.
#include "support.hpp"

#include <cstdio>
#include <filesystem>

#include "standin/standin.hpp"

namespace kuota::cli {

namespace fs = std::filesystem;

// Turns failures into a message and an exit status, opens databases, and prepares module calls for
// the commands. quiet_setup() draws on the others: it finds the module, works out the
// salary-module folder and sends notices to the caller's NoticeLog, whose finish() belongs after
// the last call.
int fail(const char* command, const Status& s) {
  std::fprintf(stderr, "kuota %s: %s\n", command, s.message().c_str());
  return kFailed;
}

Result<payroll::Db> open_database(const char* command, const std::string& path,
                                  payroll::Db::Mode mode, int& status) {
  auto db = payroll::Db::open(path, mode);
  if (db.ok()) return db;
  fail(command, db.status());
  // A second, read-only attempt tells the two failures apart: a write-protected database still
  // opens and gives 1, a missing one gives 2. On success `status` is left untouched.
  const bool readable = mode != payroll::Db::Mode::ReadOnly &&
                        payroll::Db::open(path, payroll::Db::Mode::ReadOnly).ok();
  status = readable ? kFailed : kUnusable;
  return db;
}

std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string pathdll_for(const std::string& dir) {
  std::error_code ec;
  fs::path abs =
      fs::absolute(dir.empty() ? standin::program_dir() + "modules" : dir, ec).lexically_normal();
  // Drops the empty last component that a trailing slash leaves; the root has no relative part and
  // stays "/".
  if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();  // "a/b/"
  std::string s = abs.string();
  const fs::path cwd = fs::current_path(ec);
  if (!ec) {
    const fs::path rel = abs.lexically_relative(cwd);
    // From /srv/pay, /srv/pay/modules becomes "modules/", while /srv/other begins with ".." when
    // made relative and stays absolute. The comparison is of path text, so symbolic links are not
    // resolved.
    if (!rel.empty() && *rel.begin() != "..") s = rel.string();
  }
  if (s == ".") return "./";
  if (s.back() != '/') s += '/';
  return s;
}

Result<std::string> module_beside_program() {
  const std::string module = standin::program_dir() + "KUOTA.DLL";
  // With the error code, a failed lookup counts as a missing module instead of throwing.
  if (std::error_code ec; !fs::exists(module, ec))
    return Status::Error("the module " + module + " is missing (build it first)");
  return module;
}

standin::Answer NoticeLog::show(const standin::Notice& n, std::string_view prestamo) {
  constexpr size_t kShown = 20;
  // Counts past the limit too, since finish() subtracts the same 20: 23 notices give "3 more". The
  // two limits must change together.
  if (count_++ < kShown)
    std::fprintf(stderr, "kuota %s: notice of the call for loan %.*s: %s\n", command_,
                 static_cast<int>(prestamo.size()), prestamo.data(), n.text.c_str());
  return standin::Answer::Continue;
}

void NoticeLog::finish() {
  if (count_ > 20)
    std::fprintf(stderr, "kuota %s: ... and %zu more notices\n", command_, count_ - 20);
}

Result<payroll::RunSetup> quiet_setup(const std::string& modules, NoticeLog& notices) {
  auto module = module_beside_program();
  if (!module.ok()) return module.status();
  payroll::RunSetup setup;
  setup.module_file = *module;
  setup.pathdll = pathdll_for(modules);
  // Holds `notices` by reference, so the log must outlive the setup and every call made with it.
  setup.on_notice = [&notices](const standin::Notice& n, std::string_view prestamo) {
    return notices.show(n, prestamo);
  };
  return setup;
}

}  // namespace kuota::cli
