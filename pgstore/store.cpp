// pgstore/store.cpp: the copy's changes written back to the server (read.cpp makes the copy),
// and the server's payroll tables made and loaded.
#include "store.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <set>
#include <thread>

#include "payroll/schema.hpp"
#include "tables.hpp"

namespace kuota::pgstore {

namespace {

using payroll::Db;
using payroll::Stmt;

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
  // Takes over a transaction begun on the connection otherwise.
  void adopt() { open_ = true; }
  Status commit() {
    open_ = false;
    return c_.exec("COMMIT");
  }

 private:
  Conn& c_;
  bool open_ = false;
};

// Writes column `i` of the current row of `s` into a COPY line as its SQLite type holds it.
void write_value(CopyWriter& w, const Stmt& s, int i) {
  switch (s.type(i)) {
    case SQLITE_NULL: w.null(); break;
    case SQLITE_INTEGER: w.integer(s.integer(i)); break;
    case SQLITE_FLOAT: w.real(s.real(i)); break;
    default: w.text(s.text(i));
  }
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

Result<int64_t> scalar(Conn& conn, const char* sql, const std::string& value) {
  auto r = conn.query(sql, {value});
  if (!r.ok()) return r.status();
  return PQntuples(r->get()) ? std::stoll(PQgetvalue(r->get(), 0, 0)) : 0;
}

// Moves every loan that POSTEO_MSP records for `periodo` (move_loans()); tells whether that was
// every loan recorded.
Result<bool> move_all_loans(Conn& conn, const std::string& periodo, bool to_before) {
  auto moved = move_loans(conn, periodo, to_before);
  if (!moved.ok()) return moved.status();
  auto recorded =
      scalar(conn, "SELECT count(*) FROM \"POSTEO_MSP\" WHERE \"Periodo\" = $1", periodo);
  if (!recorded.ok()) return recorded.status();
  return *moved == *recorded;
}

}  // namespace


Result<Session::CopyState> Session::measure(Db& db, bool count) const {
  CopyState out;
  for (const Table& t : payroll_tables()) {
    if (!count || (hsl_apart_ && t.name == "HSL")) continue;  // HSL's: end_snapshot()
    auto s = Stmt::prepare(db, ("SELECT count(*), " + std::string(t.rowid ? "max(rowid)" : "0") +
                                " FROM " + t.name)
                                   .c_str());
    if (!s.ok()) return s.status();
    if (auto r = s->step(); !r.ok()) return r.status();
    out.rows[t.name] = s->integer(0);
    out.last_rowid[t.name] = s->integer(1);
  }
  auto p = Stmt::prepare(db, "SELECT Secuencia, Periodo FROM POSTEO ORDER BY Secuencia");
  if (!p.ok()) return p.status();
  while (true) {
    auto r = p->step();
    if (!r.ok()) return r.status();
    if (!*r) break;
    out.postings.emplace_back(p->integer(0), std::string(p->text(1)));
  }
  return out;
}

void Session::keep(CopyState&& state) {
  for (auto& [table, n] : state.rows) rows_[table] = n;
  for (auto& [table, n] : state.last_rowid) last_rowid_[table] = n;
  postings_ = std::move(state.postings);
}

Status Session::note_state(Db& db, bool count) {
  auto state = measure(db, count);
  if (!state.ok()) return state.status();
  keep(std::move(*state));
  return Status::Ok();
}

Status Session::write_back(Db& copy) {
  if (Status s = end_snapshot(); !s.ok()) return s;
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
  // What the copy holds once this commit is made, measured while the server may still be at
  // work on a posting sent as it ran.
  auto next = measure(copy);
  if (!next.ok()) return next.status();
  Status s = apply(copy, added, removed);
  if (!s.ok()) {
    // What the command was doing, so that its message says what did not happen.
    const char* what = !removed.empty() ? "; nothing was voided"
                       : !added.empty() ? ""  // the posting says "nothing was posted"
                                        : "; nothing was imported";
    return Status::Error(s.message() + what);
  }
  keep(std::move(*next));
  return Status::Ok();
}

Status Session::lock_and_check(const std::vector<std::string>& added) {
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
  return Status::Ok();
}

Status Session::start_sending(const std::string& periodo) {
  if (sender_ && sender_->periodo() == periodo) return Status::Ok();
  sender_.reset();
  last_change_.reset();
  if (Status s = end_snapshot(); !s.ok()) return s;
  sender_ = std::make_unique<PostingSender>(
      conn_, periodo, [this, added = std::vector<std::string>{periodo}](Conn&) {
        return lock_and_check(added);
      });
  return Status::Ok();
}

Status Session::posted_rows(const std::string& periodo, std::span<const payroll::PostedRow> rows) {
  if (!stream_postings_) return Status::Ok();  // written back at the commit
  if (Status s = start_sending(periodo); !s.ok()) return s;
  return sender_->rows(rows);
}

Status Session::posted_changes(const std::string& periodo,
                               std::span<const payroll::PostedChange> changes) {
  if (!stream_postings_) return Status::Ok();
  if (Status s = start_sending(periodo); !s.ok()) return s;
  // Each batch of loans is found on the server by its range of Prestamo: loans out of that
  // order leave the posting to the commit, which sends it whole.
  for (const payroll::PostedChange& c : changes) {
    if (last_change_ && c.prestamo <= *last_change_) {
      sender_.reset();
      stream_postings_ = false;
      return Status::Ok();
    }
    last_change_.emplace(c.prestamo);
  }
  return sender_->changes(changes);
}

Status Session::apply(Db& copy, const std::vector<std::string>& added,
                      const std::vector<std::string>& removed) {
  // A posting sent while it ran is what this commit writes when it posts that period alone;
  // anything else rolls it back first.
  std::unique_ptr<PostingSender> sent = std::move(sender_);
  const bool streamed = sent && removed.empty() && added.size() == 1 && added[0] == sent->periodo();
  if (!streamed) sent.reset();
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
  if (streamed) {
    if (Status s = sent->finish(); !s.ok()) return s;
    tx.adopt();
  } else {
    if (Status s = tx.begin("BEGIN ISOLATION LEVEL READ COMMITTED"); !s.ok()) return s;
    if (Status s = lock_and_check(added); !s.ok()) return s;
  }
  for (const std::string& p : removed) {
    auto restored = move_all_loans(conn_, p, true);
    if (!restored.ok()) return restored.status();
    if (!*restored)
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
  // The posted period's rows, and its loans, unless they were sent as it ran.
  if (!streamed) {
    for (const Table& t : payroll_tables())
      if (!t.rowid)
        for (const std::string& p : added)
          if (Status s = send_rows(conn_, copy, t, "Periodo = ?1", [&p](Stmt& q) { q.bind(1, p); });
              !s.ok())
            return s;
    for (const std::string& p : added) {
      auto updated = move_all_loans(conn_, p, false);
      if (!updated.ok()) return updated.status();
      if (!*updated)
        return Status::Error(shown() + ": period \"" + p +
                             "\": loans of the period were changed on the server while this run "
                             "ran");
    }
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
