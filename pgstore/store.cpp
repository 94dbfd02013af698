// pgstore/store.cpp: the copy of a server's payroll, and its changes written back.
#include "store.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

#include "payroll/schema.hpp"
#include "tables.hpp"

namespace kuota::pgstore {

namespace {

using payroll::Db;
using payroll::Stmt;

// Type oids of the server's built-in types, as pg_type holds them.
enum Oid : long { kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701 };

const std::set<std::string>& posting_tables() {
  static const std::set<std::string> t = {"POSTEO", "POSTEO_MSP"};
  return t;
}

// Rolls the server's transaction back unless it was committed.
class ServerTransaction {
 public:
  explicit ServerTransaction(Conn& c) : c_(c) {}
  ~ServerTransaction() {
    if (open_) c_.exec("ROLLBACK");
  }
  Status begin(const char* sql) {
    Status s = c_.exec(sql);
    open_ = s.ok();
    return s;
  }
  Status commit() {
    open_ = false;
    return c_.exec("COMMIT");
  }

 private:
  Conn& c_;
  bool open_ = false;
};

// Binds field `i` of a COPY line to parameter `param` of `s` as the server's type of the column
// asks. Texts are bound in place: the line outlives the step.
void bind_field(sqlite3_stmt* s, int param, const CopyLine& l, size_t i, long type) {
  if (l.null[i]) {
    sqlite3_bind_null(s, param);
    return;
  }
  const std::string_view f = l.fields[i];
  const auto text = [&] {
    sqlite3_bind_text64(s, param, f.data(), f.size(), SQLITE_STATIC, SQLITE_UTF8);
  };
  if (type == kFloat8 || type == kFloat4) {
    double v = 0;
    if (f == "Infinity") v = std::numeric_limits<double>::infinity();
    else if (f == "-Infinity") v = -std::numeric_limits<double>::infinity();
    // NaN, which SQLite would store as NULL, stays the text it is, which no rule takes for a
    // number.
    else if (f == "NaN") return text();
    else if (std::from_chars(f.data(), f.data() + f.size(), v).ec != std::errc()) return text();
    sqlite3_bind_double(s, param, v);
  } else if (type == kInt2 || type == kInt4 || type == kInt8) {
    int64_t v = 0;
    if (std::from_chars(f.data(), f.data() + f.size(), v).ec != std::errc()) return text();
    sqlite3_bind_int64(s, param, v);
  } else {
    text();
  }
}

// The statements of the program's schema, its indexes apart: they are made after the rows are
// in, which is faster than keeping them up to date row by row.
std::pair<std::string, std::string> schema_parts() {
  std::string tables, indexes;
  std::string_view all = payroll::kSchema;
  while (!all.empty()) {
    const size_t end = all.find(';');
    const std::string_view stmt = all.substr(0, end == std::string_view::npos ? all.size() : end + 1);
    all.remove_prefix(stmt.size());
    const size_t start = stmt.find_first_not_of(" \n");
    if (start == std::string_view::npos) continue;
    (stmt.substr(start).starts_with("CREATE INDEX") ? indexes : tables) += std::string(stmt) + "\n";
  }
  return {tables, indexes};
}

// Writes column `i` of the current row of `s` into a COPY line as its SQLite type holds it.
void write_value(CopyWriter& w, const Stmt& s, int i) {
  switch (s.type(i)) {
    case SQLITE_NULL: w.null(); break;
    case SQLITE_INTEGER: w.integer(s.integer(i)); break;
    case SQLITE_FLOAT: w.real(s.real(i)); break;
    default: w.text(s.text(i));
  }
}

std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 1; i <= n; ++i) out += (i > 1 ? ", ?" : "?") + std::to_string(i);
  return out;
}

// COPY of rows of `t` in the copy into the server's table: those `where` picks (`bind` gives
// its values), or every row when `where` is empty.
Status send_rows(Conn& conn, Db& copy, const Table& t, const std::string& where,
                 const std::function<void(Stmt&)>& bind = nullptr) {
  auto s = Stmt::prepare(copy, ("SELECT " + t.column_list() + " FROM " + t.name +
                                (where.empty() ? "" : " WHERE " + where))
                                   .c_str());
  if (!s.ok()) return s.status();
  if (bind) bind(*s);
  const int n = static_cast<int>(t.columns.size());
  return conn.copy_in(
      ("COPY " + quoted_name(t.name) + " (" + t.column_list() + ") FROM STDIN").c_str(),
      [&](CopyWriter& w) -> Result<bool> {
        for (int rows = 0; rows < 4096; ++rows) {
          auto r = s->step();
          if (!r.ok()) return r.status();
          if (!*r) return false;
          for (int i = 0; i < n; ++i) write_value(w, *s, i);
          w.end_line();
        }
        return true;
      });
}

Result<int64_t> count(Conn& conn, const char* sql, const std::string& value) {
  auto r = conn.query(sql, {value});
  if (!r.ok()) return r.status();
  return std::stoll(PQcmdTuples(r->get())[0] ? PQcmdTuples(r->get()) : "0");
}

Result<int64_t> scalar(Conn& conn, const char* sql, const std::string& value) {
  auto r = conn.query(sql, {value});
  if (!r.ok()) return r.status();
  return PQntuples(r->get()) ? std::stoll(PQgetvalue(r->get(), 0, 0)) : 0;
}

}  // namespace

Result<std::unique_ptr<Session>> Session::open(const std::string& uri, const std::string& path) {
  auto c = Conn::connect(uri);
  if (!c.ok()) return c.status();
  std::unique_ptr<Session> s(new Session(std::move(*c)));
  auto db = Db::open(path, Db::Mode::Create);
  if (!db.ok()) return db.status();
  if (Status st = db->exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
                           " PRAGMA locking_mode = EXCLUSIVE; PRAGMA cache_size = -65536;");
      !st.ok())
    return st;
  const auto [tables, indexes] = schema_parts();
  if (Status st = db->exec(tables.c_str()); !st.ok()) return st;
  if (Status st = s->copy_tables(*db); !st.ok()) return st;
  if (Status st = db->exec(indexes.c_str()); !st.ok()) return st;
  if (Status st = s->note_state(*db); !st.ok()) return st;
  return s;
}

Status Session::copy_tables(Db& into) {
  ServerTransaction tx(conn_);
  if (Status s = tx.begin("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); !s.ok()) return s;
  // The columns of the payroll tables the server has, with their types.
  auto cols = conn_.query(
      "SELECT c.relname, a.attname, a.atttypid::bigint FROM pg_class c"
      " JOIN pg_attribute a ON a.attrelid = c.oid"
      " WHERE pg_table_is_visible(c.oid) AND c.relkind IN ('r', 'p', 'v', 'm', 'f')"
      " AND a.attnum > 0 AND NOT a.attisdropped");
  if (!cols.ok()) return cols.status();
  std::map<std::string, std::map<std::string, long>> server;
  for (int r = 0; r < PQntuples(cols->get()); ++r)
    server[PQgetvalue(cols->get(), r, 0)][PQgetvalue(cols->get(), r, 1)] =
        std::stol(PQgetvalue(cols->get(), r, 2));
  if (Status s = into.exec("BEGIN"); !s.ok()) return s;
  for (const Table& t : payroll_tables()) {
    auto found = server.find(t.name);
    if (found == server.end()) {
      if (posting_tables().count(t.name)) {
        posting_tables_ = false;  // nothing posted yet: the first posting makes them
        continue;
      }
      return Status::Error(shown() + ": there is no table " + t.name +
                           " (kuota init makes the payroll tables)");
    }
    std::vector<long> types;
    std::string order;
    for (const Column& c : t.columns) {
      auto type = found->second.find(c.name);
      if (type == found->second.end())
        return Status::Error(shown() + ": table " + t.name + " has no column " + c.name);
      types.push_back(type->second);
    }
    for (const std::string& k : t.key)
      order += (order.empty() ? "" : ", ") + quoted_name(k) + " NULLS FIRST";
    // Rows go in many to a statement: a statement's start and end cost more than a row.
    const size_t width = t.columns.size();
    const size_t many = std::min<size_t>(64, 32000 / width);
    std::string values = "(" + placeholders(width) + ")", all_values;
    for (size_t r = 0; r < many; ++r) {
      std::string row = "(";
      for (size_t i = 1; i <= width; ++i)
        row += (i > 1 ? ", ?" : "?") + std::to_string(r * width + i);
      all_values += (r ? ", " : "") + row + ")";
    }
    const std::string head = "INSERT INTO " + t.name + " (" + t.column_list() + ") VALUES ";
    sqlite3_stmt* one = nullptr;
    sqlite3_stmt* several = nullptr;
    if (sqlite3_prepare_v2(into.handle(), (head + values).c_str(), -1, &one, nullptr) !=
            SQLITE_OK ||
        sqlite3_prepare_v2(into.handle(), (head + all_values).c_str(), -1, &several, nullptr) !=
            SQLITE_OK) {
      sqlite3_finalize(one);
      return into.error("cannot prepare a statement");
    }
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> keep_one(one, &sqlite3_finalize);
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> keep_several(several,
                                                                            &sqlite3_finalize);
    const std::string copy = "COPY (SELECT " + t.column_list() + " FROM " + quoted_name(t.name) +
                             (order.empty() ? "" : " ORDER BY " + order) + ") TO STDOUT";
    Status copied = conn_.copy_out(copy.c_str(), [&](const std::vector<CopyLine>& ls) -> Status {
      for (size_t r = 0; r < ls.size();) {
        const bool whole = ls.size() - r >= many;
        sqlite3_stmt* s = whole ? several : one;
        const size_t n = whole ? many : 1;
        for (size_t k = 0; k < n; ++k) {
          const CopyLine& l = ls[r + k];
          if (l.fields.size() != width)
            return Status::Error(shown() + ": table " + t.name + ": a row of unexpected shape");
          for (size_t i = 0; i < width; ++i)
            bind_field(s, static_cast<int>(k * width + i + 1), l, i, types[i]);
        }
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE)
          return Status::Error(shown() + ": table " + t.name + ": a row cannot be copied: " +
                               sqlite3_errmsg(into.handle()));
        r += n;
      }
      return Status::Ok();
    });
    if (!copied.ok()) return copied;
  }
  if (Status s = into.exec("COMMIT"); !s.ok()) return s;
  return tx.commit();
}

Status Session::note_state(Db& db) {
  for (const Table& t : payroll_tables()) {
    auto s = Stmt::prepare(db, ("SELECT count(*), " + std::string(t.rowid ? "max(rowid)" : "0") +
                                " FROM " + t.name)
                                   .c_str());
    if (!s.ok()) return s.status();
    if (auto r = s->step(); !r.ok()) return r.status();
    rows_[t.name] = s->integer(0);
    last_rowid_[t.name] = s->integer(1);
  }
  postings_.clear();
  auto p = Stmt::prepare(db, "SELECT Secuencia, Periodo FROM POSTEO ORDER BY Secuencia");
  if (!p.ok()) return p.status();
  while (true) {
    auto r = p->step();
    if (!r.ok()) return r.status();
    if (!*r) break;
    postings_.emplace_back(p->integer(0), std::string(p->text(1)));
  }
  return Status::Ok();
}

Status Session::write_back(Db& copy) {
  std::set<std::string> before, now;
  for (const auto& [seq, periodo] : postings_) before.insert(periodo);
  {
    auto p = Stmt::prepare(copy, "SELECT Periodo FROM POSTEO");
    if (!p.ok()) return p.status();
    while (true) {
      auto r = p->step();
      if (!r.ok()) return r.status();
      if (!*r) break;
      now.emplace(p->text(0));
    }
  }
  std::vector<std::string> added, removed;
  for (const std::string& p : now)
    if (!before.count(p)) added.push_back(p);
  for (const std::string& p : before)
    if (!now.count(p)) removed.push_back(p);
  Status s = apply(copy, added, removed);
  if (!s.ok()) {
    // What the command was doing, so that its message says what did not happen.
    const char* what = !removed.empty() ? "; nothing was voided"
                       : !added.empty() ? ""  // the posting says "nothing was posted"
                                        : "; nothing was imported";
    return Status::Error(s.message() + what);
  }
  return note_state(copy);
}

Status Session::apply(Db& copy, const std::vector<std::string>& added,
                      const std::vector<std::string>& removed) {
  // Rows added: in a table with rowids, those above the last one; in one without (POSTEO_MSP),
  // those of the periods posted.
  std::vector<std::pair<const Table*, int64_t>> inserts;
  for (const Table& t : payroll_tables()) {
    if (!t.rowid) continue;
    auto s = Stmt::prepare(copy, ("SELECT 1 FROM " + t.name + " WHERE rowid > ?1 LIMIT 1").c_str());
    if (!s.ok()) return s.status();
    s->bind(1, last_rowid_[t.name]);
    auto r = s->step();
    if (!r.ok()) return r.status();
    if (*r) inserts.emplace_back(&t, last_rowid_[t.name]);
    s->reset();
  }
  if (inserts.empty() && added.empty() && removed.empty()) return Status::Ok();

  ServerTransaction tx(conn_);
  if (Status s = tx.begin("BEGIN ISOLATION LEVEL READ COMMITTED"); !s.ok()) return s;
  if (!posting_tables_) {
    std::string ddl;
    for (const Table& t : payroll_tables())
      if (posting_tables().count(t.name)) ddl += postgres_table(t, true);
    if (Status s = conn_.exec(ddl.c_str()); !s.ok()) return s;
  }
  // Every writer takes this lock first, so that from here on the postings cannot change under
  // this transaction; readers are not held up.
  if (Status s = conn_.exec("LOCK TABLE \"POSTEO\" IN EXCLUSIVE MODE"); !s.ok()) return s;
  {
    auto r = conn_.query("SELECT \"Secuencia\", \"Periodo\" FROM \"POSTEO\" ORDER BY 1");
    if (!r.ok()) return r.status();
    std::vector<std::pair<int64_t, std::string>> server;
    for (int i = 0; i < PQntuples(r->get()); ++i)
      server.emplace_back(std::stoll(PQgetvalue(r->get(), i, 0)), PQgetvalue(r->get(), i, 1));
    if (server != postings_) {
      for (const std::string& p : added)
        for (const auto& [seq, periodo] : server)
          if (periodo == p)
            return Status::Error(shown() + ": period \"" + p +
                                 "\" was posted by another run while this one ran");
      return Status::Error(shown() +
                           ": the postings on the server changed while this command ran "
                           "(another kuota posted or voided a period); run it again");
    }
  }
  // Rows that others added or removed since the copy (an import, a program of the office's own)
  // are rows this command did not see.
  {
    std::string sql = "SELECT ";
    for (const Table& t : payroll_tables())
      sql += std::string(sql.size() > 7 ? ", " : "") + "(SELECT count(*) FROM " +
             quoted_name(t.name) + ")";
    auto r = conn_.query(sql.c_str());
    if (!r.ok()) return r.status();
    int i = 0;
    for (const Table& t : payroll_tables())
      if (std::stoll(PQgetvalue(r->get(), 0, i++)) != rows_[t.name])
        return Status::Error(shown() + ": table " + t.name +
                             " on the server gained or lost rows while this command ran; run it "
                             "again");
  }
  for (const std::string& p : removed) {
    auto restored = count(conn_,
                          "UPDATE \"MSP\" SET \"Acum_Pag\" = P.\"Acum_Pag_Antes\","
                          " \"F_Ult_Abono\" = P.\"F_Ult_Abono_Antes\" FROM \"POSTEO_MSP\" P"
                          " WHERE P.\"Periodo\" = $1 AND \"MSP\".\"Prestamo\" = P.\"Prestamo\""
                          " AND \"MSP\".\"Acum_Pag\" = P.\"Acum_Pag_Despues\""
                          " AND \"MSP\".\"F_Ult_Abono\" IS NOT DISTINCT FROM"
                          " P.\"F_Ult_Abono_Despues\"",
                          p);
    if (!restored.ok()) return restored.status();
    auto expected =
        scalar(conn_, "SELECT count(*) FROM \"POSTEO_MSP\" WHERE \"Periodo\" = $1", p);
    if (!expected.ok()) return expected.status();
    if (*restored != *expected)
      return Status::Error(shown() + ": period \"" + p +
                           "\" was not voided: loans it posted were changed on the server "
                           "while this command ran");
    for (const char* sql : {"DELETE FROM \"TAB_N\" WHERE \"Periodo\" = $1",
                            "DELETE FROM \"POSTEO_MSP\" WHERE \"Periodo\" = $1",
                            "DELETE FROM \"POSTEO\" WHERE \"Periodo\" = $1"})
      if (auto r = conn_.query(sql, {p}); !r.ok()) return r.status();
  }
  for (const auto& [t, after] : inserts)
    if (Status s = send_rows(conn_, copy, *t, "rowid > ?1 ORDER BY rowid",
                               [after = after](Stmt& q) { q.bind(1, after); });
        !s.ok())
      return s;
  for (const Table& t : payroll_tables())
    if (!t.rowid)
      for (const std::string& p : added)
        if (Status s = send_rows(conn_, copy, t, "Periodo = ?1", [&p](Stmt& q) { q.bind(1, p); });
            !s.ok())
          return s;
  for (const std::string& p : added) {
    auto updated = count(conn_,
                         "UPDATE \"MSP\" SET \"Acum_Pag\" = P.\"Acum_Pag_Despues\","
                         " \"F_Ult_Abono\" = P.\"F_Ult_Abono_Despues\" FROM \"POSTEO_MSP\" P"
                         " WHERE P.\"Periodo\" = $1 AND \"MSP\".\"Prestamo\" = P.\"Prestamo\""
                         " AND \"MSP\".\"Acum_Pag\" = P.\"Acum_Pag_Antes\""
                         " AND \"MSP\".\"F_Ult_Abono\" IS NOT DISTINCT FROM"
                         " P.\"F_Ult_Abono_Antes\"",
                         p);
    if (!updated.ok()) return updated.status();
    auto expected =
        scalar(conn_, "SELECT count(*) FROM \"POSTEO_MSP\" WHERE \"Periodo\" = $1", p);
    if (!expected.ok()) return expected.status();
    if (*updated != *expected)
      return Status::Error(shown() + ": period \"" + p +
                           "\": loans of the period were changed on the server while this run "
                           "ran");
  }
  if (Status s = tx.commit(); !s.ok()) return s;
  posting_tables_ = true;
  return Status::Ok();
}

Status load_tables(Conn& conn, Db& from) {
  for (const Table& t : payroll_tables())
    if (Status s = send_rows(conn, from, t, ""); !s.ok()) return s;
  return Status::Ok();
}

Status create_database_from(const std::string& uri, Db* rows) {
  auto c = Conn::connect(uri);
  if (!c.ok()) return c.status();
  ServerTransaction tx(*c);
  if (Status s = tx.begin("BEGIN"); !s.ok()) return s;
  std::string names;
  for (const Table& t : payroll_tables()) names += (names.empty() ? "" : ",") + t.name;
  auto there = c->query(
      "SELECT c.relname FROM pg_class c WHERE pg_table_is_visible(c.oid)"
      " AND c.relname = ANY (string_to_array($1, ',')) ORDER BY 1 LIMIT 1",
      {names});
  if (!there.ok()) return there.status();
  if (PQntuples(there->get()) > 0)
    return Status::Error(c->shown() + ": already holds the table " +
                         PQgetvalue(there->get(), 0, 0) + "; give an empty database");
  if (Status s = c->exec(postgres_schema().c_str()); !s.ok()) return s;
  if (rows)
    if (Status s = load_tables(*c, *rows); !s.ok()) return s;
  return tx.commit();
}

Status create_database(const std::string& uri, bool sample) {
  if (!sample) return create_database_from(uri, nullptr);
  auto db = Db::open(":memory:", Db::Mode::Create);
  if (!db.ok()) return db.status();
  if (Status s = db->exec(payroll::kSchema); !s.ok()) return s;
  if (Status s = db->exec(payroll::kSampleData); !s.ok())
    return Status::Error(s.message() + " (in the sample data)");
  return create_database_from(uri, &*db);
}

}  // namespace kuota::pgstore
