// pgstore/store.hpp: a payroll database on a PostgreSQL server, worked on through a private
// SQLite copy. Session::open() copies every payroll table, in one REPEATABLE READ transaction
// (one snapshot, which the connections that read large tables at once share), into a new
// SQLite file, on which the command's own SQLite code then runs (for a run, HSL's rows instead
// come through feed_hsl(), from the same snapshot); write_back()
// then applies to the server exactly what that code changed in the copy, in one transaction,
// after checking under a lock that the postings on the server are still those the copy was
// made from (and every table's number of rows). A posting's rows reach the server while it
// runs instead (posted_rows(), posted_changes()): its transaction, its lock and its checks are
// taken with its first rows, and write_back() then ends it. Thread rule: one thread, but for feed_hsl()'s
// `row`, called on threads of the Session's own; a Session belongs to the command's process.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "payroll/post.hpp"
#include "payroll/sqlite.hpp"
#include "pg.hpp"
#include "posting.hpp"

namespace kuota::pgstore {

class Session {
 public:
  // Connects to `uri` and copies its payroll tables into a new SQLite database at `path` (which
  // must not exist). A copy's table has its key when the server's table has one on the same
  // columns, and none otherwise (so that a repeated key is found as in a file without it).
  // `for_run`: the copy is for a run of a period, which reads HSL only into its files: HSL's
  // rows stay on the server when its table has its key and columns that the copy would hold
  // as they are (the copy's HSL is then empty, and the snapshot stays open for feed_hsl()),
  // and indexes no statement of a run uses are not made. On failure the file may be left for
  // the caller to remove.
  static Result<std::unique_ptr<Session>> open(const std::string& uri, const std::string& path,
                                               bool for_run = false);
  ~Session();

  // Whether HSL's rows were left on the server (see open()).
  bool hsl_apart() const { return hsl_apart_; }
  // Hands every row of the server's HSL to `row(statement, stream)`, in the snapshot of the
  // copy, as a statement on that row whose values are what the copy would hold (`columns`:
  // comma-separated names), as the server keeps them; from up to `streams` threads at once
  // when every row has been received ahead, stream k's rows after those of the streams before
  // it. True when they came in the order of the key (Empleado, then Fecha, NULL first, texts
  // byte by byte). Once they did not, a second call hands them in that order (on one stream).
  // Only when hsl_apart(); the snapshot ends with write_back() or the Session.
  Result<bool> feed_hsl(const char* columns, size_t streams,
                        const std::function<void(payroll::Stmt&, size_t)>& row);

  // Called just before the transaction open on `copy` (a connection to the copy) commits:
  // writes its changes since the copy, or since the last write_back(), to the server in one
  // transaction. On failure the server is as it was, and the copy's transaction must be rolled
  // back.
  Status write_back(payroll::Db& copy);

  // A posting's batches as the copy receives them (payroll::PostingStream), sent to the server
  // at once in the transaction that write_back() commits. The snapshot ends with the first; a
  // posting that does not reach write_back() is rolled back on the server with the next
  // write_back() of anything else, or with the Session.
  Status posted_rows(const std::string& periodo, std::span<const payroll::PostedRow> rows);
  Status posted_changes(const std::string& periodo,
                        std::span<const payroll::PostedChange> changes);

  const std::string& shown() const { return conn_.shown(); }

 private:
  Session(Conn c, std::string uri) : conn_(std::move(c)), uri_(std::move(uri)) {}
  Status copy_tables(payroll::Db& into, bool for_run);
  // Starts reading HSL's rows on a second connection in the snapshot the server exported as
  // `id`, while the other tables are copied.
  Status read_hsl_ahead(const std::string& id);
  // A new connection in the snapshot the server exported as `id`.
  Result<std::unique_ptr<Conn>> connect_in_snapshot(const std::string& id);
  // Ends the open snapshot, after counting what was left on the server and not fed.
  Status end_snapshot();
  // What the copy holds: each table's rows and last rowid (HSL's apart, when it was left on the
  // server; none without `count`, the tables' rows having been noted as the copy was made), and
  // the postings; noted by keep().
  struct CopyState {
    std::map<std::string, int64_t> rows, last_rowid;
    std::vector<std::pair<int64_t, std::string>> postings;
  };
  Result<CopyState> measure(payroll::Db& db, bool count = true) const;
  void keep(CopyState&& state);
  // Notes what the copy holds (see last_rowid_): measure(), then keep().
  Status note_state(payroll::Db& db, bool count = true);
  Status apply(payroll::Db& copy, const std::vector<std::string>& added,
               const std::vector<std::string>& removed);
  // In the open transaction: takes the writers' lock and checks that the postings, and the
  // rows of every table, are those of the copy.
  Status lock_and_check(const std::vector<std::string>& added);
  Status start_sending(const std::string& periodo);

  Conn conn_;
  std::string uri_;
  // The second connection and HSL's rows coming through it, until feed_hsl() takes them.
  std::unique_ptr<Conn> ahead_conn_;
  std::unique_ptr<CopyReader> ahead_;
  bool posting_tables_ = true;  // the server has POSTEO and POSTEO_MSP
  bool snapshot_open_ = false;  // the copy's REPEATABLE READ transaction on conn_
  bool hsl_apart_ = false, hsl_fed_ = false;  // HSL left on the server; read once
  std::vector<long> hsl_types_;  // the server's type of each column of HSL, in table order
  // What the copy held when it was made or last written back: the last rowid of each table,
  // and the postings (POSTEO's Secuencia and Periodo, in order).
  std::map<std::string, int64_t> last_rowid_;
  std::map<std::string, int64_t> rows_;  // the rows of each table
  std::vector<std::pair<int64_t, std::string>> postings_;
  std::unique_ptr<PostingSender> sender_;  // the posting on its way to the server
  bool stream_postings_ = false;           // a posting may go to the server as it runs
  std::optional<std::string> last_change_;  // the last loan whose change was sent
};

// Creates the payroll tables in the database `uri` names, with the sample payroll when
// `sample`, in one transaction. Refuses a database that already holds one of them.
Status create_database(const std::string& uri, bool sample);
// The same with every row of the SQLite payroll database `rows` (none when null).
Status create_database_from(const std::string& uri, payroll::Db* rows);

// Adds every row of every payroll table of the SQLite database `from` to the server's tables,
// through COPY, inside the caller's transaction.
Status load_tables(Conn& conn, payroll::Db& from);

}  // namespace kuota::pgstore
