// payroll/schema.cpp: the payroll tables and create_database().
#include "schema.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace kuota::payroll {

// POSTEO holds one row per posted period, in posting order (Secuencia). POSTEO_MSP holds, per
// posted period, every loan row that the posting changed, with the values of Acum_Pag and
// F_Ult_Abono before and after, and where the installment posted was cut to the balance the
// module's own installment (Cuota_Modulo, NULL otherwise); its value columns have no declared
// type, so they keep each value exactly as it was stored. It is kept in its key's order alone
// (a posting writes it in one pass, a void deletes a period's rows in one range). Databases made
// before keep theirs, with a rowid and an index on Prestamo, which every statement here reads
// as well. The first posting adds what this program records beyond these tables' shape, which
// copies of them elsewhere (a server's) keep: the rowid each loan's MSP row had (Fila_MSP), by
// which a void finds it first.
#define KUOTA_POSTING_TABLES(IF_NOT_EXISTS)                                       \
  "CREATE TABLE " IF_NOT_EXISTS                                                   \
  " POSTEO (Secuencia INTEGER PRIMARY KEY, Periodo TEXT NOT NULL UNIQUE,\n"       \
  "  Fecha TEXT NOT NULL);\n"                                                     \
  "CREATE TABLE " IF_NOT_EXISTS                                                   \
  " POSTEO_MSP (Periodo TEXT NOT NULL, Prestamo TEXT NOT NULL,\n"                 \
  "  Acum_Pag_Antes, F_Ult_Abono_Antes, Acum_Pag_Despues, F_Ult_Abono_Despues,\n" \
  "  Cuota_Modulo, PRIMARY KEY (Periodo, Prestamo)) WITHOUT ROWID;\n"

// TAB_N is kept in the order of its key alone, without a rowid: a posting appends a period's
// rows to one B-tree and a void deletes them from it as one range, instead of a table and an
// index on its key each. Databases made before keep theirs, with a rowid, which every
// statement reads and writes alike.
const char* const kSchema =
    "CREATE TABLE EMP (Empleado TEXT PRIMARY KEY, Tipo_Nomina TEXT NOT NULL);\n"
    "CREATE TABLE TNM (Codigo TEXT PRIMARY KEY, Horas_Mes REAL NOT NULL,\n"
    "  Horas_Periodo REAL NOT NULL, Dias_Periodo REAL NOT NULL);\n"
    "CREATE TABLE HSL (Empleado TEXT NOT NULL, Fecha TEXT, Salario REAL NOT NULL,\n"
    "  Usa_Dll INTEGER NOT NULL DEFAULT 0, Moneda TEXT NOT NULL DEFAULT '',\n"
    "  Dll TEXT NOT NULL DEFAULT '', PRIMARY KEY (Empleado, Fecha));\n"
    "CREATE TABLE CMP (Concepto TEXT PRIMARY KEY, Cpto_Interes TEXT NOT NULL);\n"
    "CREATE TABLE CPR (Periodo TEXT PRIMARY KEY, Tipo_Nomina TEXT NOT NULL,\n"
    "  F_Inicial TEXT NOT NULL, F_Final TEXT NOT NULL);\n"
    "CREATE TABLE MSP (Prestamo TEXT PRIMARY KEY, Empleado TEXT NOT NULL, Concepto TEXT NOT NULL,\n"
    "  F_Prestamo TEXT, Monto_T REAL NOT NULL, Acum_Pag REAL NOT NULL DEFAULT 0,\n"
    "  Dias_Abono INTEGER NOT NULL, F_Ult_Abono TEXT);\n"
    "CREATE TABLE PARAMETROS (Concepto TEXT NOT NULL, Nombre TEXT NOT NULL, Valor TEXT NOT NULL,\n"
    "  PRIMARY KEY (Concepto, Nombre));\n"
    "CREATE TABLE TAB_N (Periodo TEXT NOT NULL, Prestamo TEXT NOT NULL, Empleado TEXT NOT NULL,\n"
    "  Orden INTEGER NOT NULL, Concepto TEXT NOT NULL, Valor REAL NOT NULL,\n"
    "  PRIMARY KEY (Periodo, Prestamo, Orden)) WITHOUT ROWID;\n"
    "CREATE INDEX EMP_Tipo_Nomina ON EMP (Tipo_Nomina);\n"
    "CREATE INDEX MSP_Empleado ON MSP (Empleado);\n" KUOTA_POSTING_TABLES("");

const char* const kPostingSchema = KUOTA_POSTING_TABLES("IF NOT EXISTS");

Status add_posting_tables(Db& db) {
  if (Status s = db.exec(kPostingSchema); !s.ok()) return s;
  // A POSTEO_MSP made before the cut to the balance was recorded lacks Cuota_Modulo; Fila_MSP
  // is added to every one.
  for (const auto& [column, add] :
       {std::pair{"Cuota_Modulo", "ALTER TABLE POSTEO_MSP ADD COLUMN Cuota_Modulo"},
        std::pair{"Fila_MSP", "ALTER TABLE POSTEO_MSP ADD COLUMN Fila_MSP INTEGER"}}) {
    auto has = db.has_column("POSTEO_MSP", column);
    if (!has.ok()) return has.status();
    if (!*has)
      if (Status s = db.exec(add); !s.ok()) return s;
  }
  return Status::Ok();
}

Status create_database(const std::string& path, bool sample) {
  // The file is made here, exclusively: another init of the same name at the same moment is
  // refused, and whatever fails afterwards removes only the file this call made.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0)
    return Status::Error(path + (errno == EEXIST
                                     ? ": already exists; give the name of a new database"
                                     : ": cannot create the database: " +
                                           std::string(std::strerror(errno))));
  struct stat made;
  const bool known = ::fstat(fd, &made) == 0;
  ::close(fd);
  Status result = [&]() -> Status {
    auto db = Db::open(path, Db::Mode::ReadWrite);
    if (!db.ok()) return db.status();
    auto tx = Transaction::begin(*db);
    if (!tx.ok()) return tx.status();
    if (Status s = db->exec(kSchema); !s.ok()) return s;
    if (sample) {
      if (Status s = db->exec(kSampleData); !s.ok())
        return Status::Error(s.message() + " (in the sample data)");
    }
    return tx->commit();
  }();
  struct stat now;
  if (!result.ok() && known && ::stat(path.c_str(), &now) == 0 && now.st_dev == made.st_dev &&
      now.st_ino == made.st_ino)
    ::unlink(path.c_str());
  return result;
}

}  // namespace kuota::payroll
