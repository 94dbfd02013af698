// payroll/files.hpp: the host files EMP, HSL and TNM and the function library of the stand-in
// host, answered from a payroll database. The files are read once, in key order, and then
// served from memory as compact rows; the library reads PARAMETROS and MSP through prepared
// statements. Thread rule: load and set_current() while no module call runs; the files may be
// read from any thread afterwards, the library from the thread that owns its Db.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "near_index.hpp"
#include "sqlite.hpp"
#include "standin/standin.hpp"

namespace kuota::payroll {

// The rows of EMP, HSL or TNM as the host file of the same name: records in key order
// (EMP:EMPLLAVE, HSL:HSLLLAVE, TNM:TNMLLAVE), text cut to its field's width, dates as DATEs (NULL
// and text that is not a valid YYYY-MM-DD: the empty DATE). Fails only when the table cannot
// be read.
Result<std::shared_ptr<standin::FileSource>> load_file(Db& db, standin::FileId file);

// The exact Empleado values (byte for byte, as SQL compares text) of EMP, each with whether
// its Tipo_Nomina is a period's: which loans a run of that period liquidates.
class Employees {
 public:
  void add(std::string_view empleado, bool of_period);
  // Call once every employee is added, before find(). Of equal texts the first added counts.
  void finish();
  enum class Found { No, OtherType, OfPeriod };
  Found find(std::string_view empleado) const;

 private:
  struct Name {
    uint32_t off;
    uint32_t len : 31, of_period : 1;
  };
  std::string_view view(const Name& n) const {
    return std::string_view(text_).substr(n.off, n.len);
  }
  std::string text_;
  std::vector<Name> names_;  // in byte order once finished
  NearIndex index_;
};

class RunCheck;

// What a run of a period reads: the three host files, as load_file() gives them, and the
// employees, with EMP read once for both. With `check`, every row of EMP and HSL in the
// period's scope is handed to it as it is read. With `threads` > 1, HSL is read in twice that
// many parts at once, each on a thread and a connection of its own (with more parts than
// CPUs, a faster CPU reads more of them).
struct RunFiles {
  std::shared_ptr<standin::FileSource> emp, hsl, tnm;
  std::shared_ptr<Employees> employees;
};
Result<RunFiles> load_run_files(Db& db, std::string_view tipo_nomina, RunCheck* check,
                                size_t threads = 1);

// The function library over a payroll database: VARCPTGEN from PARAMETROS (each concept read
// once, then remembered), O_SLDMSP as Monto_T - Acum_Pag of the MSP row with that Prestamo and
// Concepto (0 when there is none), O_CNSHSL the library's own rule. The Db must outlive it.
class DbLibrary final : public standin::Library {
 public:
  static Result<std::shared_ptr<DbLibrary>> create(Db& db);

  // The loan about to be liquidated, so that its own balance needs no query.
  void set_current(std::string_view prestamo, std::string_view concepto, double monto_t,
                   double acum_pag);

  std::string_view parameter(std::string_view concepto, std::string_view name) const override;
  double balance(std::string_view concepto, std::string_view loan) const override;

  // The first failure of a query since the last take_failure() (a library call cannot return
  // one; it answers as for a missing row instead).
  Status take_failure();

 private:
  DbLibrary(Stmt params, Stmt balance) : params_(std::move(params)), balance_(std::move(balance)) {}
  void fail(const Status& s) const {
    if (failure_.ok()) failure_ = s;
  }
  mutable Stmt params_, balance_;
  mutable Status failure_ = Status::Ok();
  // Each concept's parameters as PARAMETROS gives them (its key keeps names unique).
  using Values = std::vector<std::pair<std::string, std::string>>;
  mutable std::map<std::string, Values, std::less<>> memo_;
  mutable const std::pair<const std::string, Values>* last_ = nullptr;  // in memo_
  std::string cur_prestamo_, cur_concepto_;
  double cur_balance_ = 0;
};

}  // namespace kuota::payroll
