// pgstore/read.cpp: the copy of a server's payroll made in one snapshot, and HSL's rows fed
// from that snapshot (store.cpp writes the copy's changes back).
#include "store.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <thread>

#include "lines.hpp"
#include "payroll/schema.hpp"
#include "tables.hpp"

namespace kuota::pgstore {

namespace {

using payroll::Db;
using payroll::Stmt;

// Whether a value of the server's `type` is held in a copy's column of `kind` as value_of()
// gives it, the column's affinity changing nothing: numbers of their own kind, and texts.
bool held_as_given(Kind kind, long type) {
  const bool real = type == kFloat8 || type == kFloat4;
  const bool whole = type == kInt2 || type == kInt4 || type == kInt8;
  if (kind == Kind::Real) return real;
  if (kind == Kind::Integer) return whole;
  return !real && !whole;
}

// The statements of the program's schema: each table's, and its indexes apart (they are made
// after the rows are in, which is faster than keeping them up to date row by row); for a run,
// without its indexes beyond the keys.
struct CopySchema {
  std::map<std::string, std::string> tables;  // by table name
  std::string indexes;
};
CopySchema schema_parts(bool for_run) {
  CopySchema out;
  std::string_view all = payroll::kSchema;
  while (!all.empty()) {
    const size_t end = all.find(';');
    const std::string_view stmt = all.substr(0, end == std::string_view::npos ? all.size() : end + 1);
    all.remove_prefix(stmt.size());
    const size_t start = stmt.find_first_not_of(" \n");
    if (start == std::string_view::npos) continue;
    std::string_view head = stmt.substr(start);
    if (head.starts_with("CREATE INDEX")) {
      // A run looks up no loan by employee, and employees by payroll type only for a type
      // that is in no TNM row (the check, one scan of EMP for each such type) and for the
      // period's Debug parameters: its copy makes neither index.
      if (!for_run) out.indexes += std::string(stmt) + "\n";
      continue;
    }
    head.remove_prefix(std::string_view("CREATE TABLE").size());
    head.remove_prefix(std::min(head.find_first_not_of(' '), head.size()));
    out.tables[std::string(head.substr(0, head.find_first_of(" (")))] = std::string(stmt) + "\n";
  }
  return out;
}

// The copy's table `t` without its key, for a server's table that has none: as the program's
// table, its key apart.
std::string without_key(const Table& t) {
  static const char* const kDeclared[] = {"TEXT", "TEXT", "REAL", "INTEGER"};
  std::string sql = "CREATE TABLE " + t.name + " (";
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const Column& c = t.columns[i];
    sql += (i ? ", " : "") + c.name + " " + kDeclared[static_cast<int>(c.kind)];
    if (c.not_null) sql += " NOT NULL";
    if (!c.default_sql.empty()) sql += " DEFAULT " + c.default_sql;
  }
  return sql + ");\n";
}

// Whether rows come in the order of a key: each key not below the one before it, NULL first,
// then byte by byte (a date as YYYY-MM-DD only: another form may not sort as its text).
class KeyOrder {
 public:
  struct Column {
    size_t field;  // in the COPY line
    bool date;
  };
  explicit KeyOrder(std::vector<Column> key) : key_(std::move(key)) {}

  void see(const CopyLine& l) {
    if (!in_order_) return;
    for (const Column& k : key_)
      if (!l.null[k.field] && k.date && l.fields[k.field].size() != 10) in_order_ = false;
    if (!any_) {
      first_ = last_ = of(l);
      any_ = true;
      return;
    }
    // Against the last key in place, which then becomes this one.
    for (size_t c = 0; c < key_.size(); ++c) {
      const bool null = l.null[key_[c].field];
      const std::optional<std::string>& was = last_[c];
      if (null != !was) {
        if (null) in_order_ = false;  // NULL after a value
        break;
      }
      if (null) continue;
      if (const int cmp = l.fields[key_[c].field].compare(*was); cmp != 0) {
        if (cmp < 0) in_order_ = false;
        break;
      }
    }
    for (size_t c = 0; c < key_.size(); ++c) {
      if (l.null[key_[c].field])
        last_[c].reset();
      else
        last_[c].emplace().assign(l.fields[key_[c].field]);
    }
  }
  // Whether this stream's rows, and then `next`'s, were in order.
  bool in_order() const { return in_order_; }
  bool followed_by(const KeyOrder& next) const {
    return !any_ || !next.any_ || !below(next.first_, last_);
  }

 private:
  using Key = std::vector<std::optional<std::string>>;
  Key of(const CopyLine& l) const {
    Key k;
    for (const Column& c : key_)
      k.push_back(l.null[c.field] ? std::nullopt
                                  : std::optional<std::string>(std::string(l.fields[c.field])));
    return k;
  }
  static bool below(const Key& a, const Key& b) { return a < b; }  // nullopt first
  std::vector<Column> key_;
  Key first_, last_;
  bool any_ = false, in_order_ = true;
};

}  // namespace

Result<std::unique_ptr<Session>> Session::open(const std::string& uri, const std::string& path,
                                               bool for_run) {
  auto c = Conn::connect(uri);
  if (!c.ok()) return c.status();
  std::unique_ptr<Session> s(new Session(std::move(*c), uri));
  auto db = Db::open(path, Db::Mode::Create);
  if (!db.ok()) return db.status();
  // A scratch file, written once: no journal, no syncs, and pages of 16 KiB (fewer pages to
  // fill and link as the rows go in, some 20% faster than 4 KiB for a payroll's tables).
  if (Status st = db->exec("PRAGMA page_size = 16384; PRAGMA journal_mode = OFF;"
                           " PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE;"
                           " PRAGMA cache_size = -65536;");
      !st.ok())
    return st;
  if (Status st = s->copy_tables(*db, for_run); !st.ok()) return st;
  if (Status st = s->note_state(*db, false); !st.ok()) return st;
  return s;
}

Session::~Session() {
  sender_.reset();
  ahead_.reset();
  if (snapshot_open_) conn_.exec("ROLLBACK");
}

Result<std::unique_ptr<Conn>> Session::connect_in_snapshot(const std::string& id) {
  // The server's own name for the snapshot: hex digits and dashes.
  if (id.empty() || id.find_first_not_of("0123456789ABCDEFabcdef-") != std::string::npos)
    return Status::Error(shown() + ": the server named its snapshot \"" + id + "\"");
  auto c = Conn::connect(uri_);
  if (!c.ok()) return c.status();
  auto conn = std::make_unique<Conn>(std::move(*c));
  const std::string begin = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY;"
                            " SET TRANSACTION SNAPSHOT '" + id + "'";
  if (Status s = conn->exec(begin.c_str()); !s.ok()) return s;
  return conn;
}

Status Session::read_hsl_ahead(const std::string& id) {
  auto c = connect_in_snapshot(id);
  if (!c.ok()) return c.status();
  ahead_conn_ = std::move(*c);
  // Up to 128 MiB of rows wait (some 3,500,000 of gen_payroll's): the whole of HSL for
  // 1,000,000 loans is received while the other tables are copied.
  const std::string copy = "COPY (SELECT " + find_table("HSL")->column_list() +
                           " FROM \"HSL\") TO STDOUT";
  auto r = CopyReader::start(*ahead_conn_, copy.c_str(), size_t{128} << 20);
  if (!r.ok()) return r.status();
  ahead_ = std::move(*r);
  return Status::Ok();
}

Status Session::copy_tables(Db& into, bool for_run) {
  const char* const begin = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
  if (Status s = conn_.exec(begin); !s.ok()) return s;
  snapshot_open_ = true;
  // Large tables are read on connections of their own in this snapshot, and a run's HSL. A
  // server that cannot share it (the statement failed, so the transaction did) has every table
  // read on this connection: nothing was read yet.
  std::string snapshot;
  if (auto id = conn_.query("SELECT pg_export_snapshot()"); id.ok()) {
    snapshot = PQgetvalue(id->get(), 0, 0);
  } else {
    if (Status s = conn_.exec("ROLLBACK"); !s.ok()) return s;
    if (Status s = conn_.exec(begin); !s.ok()) return s;
  }
  // The columns of the payroll tables the server has, with their types, those that may not be
  // NULL, and each table's size on disk.
  std::string names;
  for (const Table& t : payroll_tables()) names += (names.empty() ? "" : ",") + t.name;
  auto cols = conn_.query(
      "SELECT c.relname, a.attname, a.atttypid::bigint, a.attnotnull,"
      " pg_relation_size(c.oid) FROM pg_class c"
      " JOIN pg_attribute a ON a.attrelid = c.oid"
      " WHERE c.relname = ANY (string_to_array($1, ',')) AND pg_table_is_visible(c.oid)"
      " AND c.relkind IN ('r', 'p', 'v', 'm', 'f') AND a.attnum > 0 AND NOT a.attisdropped",
      {names});
  if (!cols.ok()) return cols.status();
  std::map<std::string, std::map<std::string, long>> server;
  std::set<std::pair<std::string, std::string>> not_null;
  std::map<std::string, int64_t> bytes;
  for (int r = 0; r < PQntuples(cols->get()); ++r) {
    const std::string table = PQgetvalue(cols->get(), r, 0), column = PQgetvalue(cols->get(), r, 1);
    server[table][column] = std::stol(PQgetvalue(cols->get(), r, 2));
    if (PQgetvalue(cols->get(), r, 3)[0] == 't') not_null.emplace(table, column);
    bytes[table] = std::stoll(PQgetvalue(cols->get(), r, 4));
  }
  // The sets of columns that a unique index of a table keeps apart (names in byte order).
  auto keys = conn_.query(
      "SELECT c.relname, array_to_string(ARRAY(SELECT a.attname::text"
      " FROM unnest(i.indkey::int2[]) WITH ORDINALITY k(n, o)"
      " JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum = k.n"
      " WHERE k.o <= i.indnkeyatts ORDER BY a.attname::text COLLATE \"C\"), ',')"
      " FROM pg_index i JOIN pg_class c ON c.oid = i.indrelid"
      " WHERE i.indisunique AND i.indpred IS NULL AND i.indexprs IS NULL"
      " AND pg_table_is_visible(c.oid)");
  if (!keys.ok()) return keys.status();
  std::set<std::pair<std::string, std::string>> unique;
  for (int r = 0; r < PQntuples(keys->get()); ++r)
    unique.emplace(PQgetvalue(keys->get(), r, 0), PQgetvalue(keys->get(), r, 1));
  const auto has_key = [&unique](const Table& t) {
    std::vector<std::string> k = t.key;
    std::sort(k.begin(), k.end());
    std::string joined;
    for (const std::string& c : k) joined += (joined.empty() ? "" : ",") + c;
    return unique.count({t.name, joined}) != 0;
  };

  // A posting's rows go to the server as it runs where its statements find the loans and their
  // records by their keys (the first posting makes POSTEO_MSP with its key).
  stream_postings_ = has_key(*find_table("MSP")) &&
                     (!server.count("POSTEO_MSP") || has_key(*find_table("POSTEO_MSP")));

  // HSL's rows stay on the server for a run when the copy would hold them as the server gives
  // them: its key is there (no repeated key for the check to find) and its columns' types
  // are those whose values no affinity of the copy's columns would change.
  // A second connection that cannot be had (the server's limit reached, say) has it copied too.
  if (const Table* hsl = find_table("HSL");
      for_run && !snapshot.empty() && server.count("HSL") && has_key(*hsl)) {
    const auto& types = server.at("HSL");
    hsl_apart_ = std::all_of(hsl->columns.begin(), hsl->columns.end(), [&](const Column& c) {
      return types.count(c.name) && held_as_given(c.kind, types.at(c.name));
    });
    if (hsl_apart_) {
      for (const Column& c : hsl->columns) hsl_types_.push_back(types.at(c.name));
      if (!read_hsl_ahead(snapshot).ok()) {
        hsl_apart_ = false;
        hsl_types_.clear();
        ahead_.reset();
        ahead_conn_.reset();
      }
    }
  }
  // What each table's copy is: the statement that makes it, and where its rows come from.
  struct Plan {
    const Table* table;
    std::string create;
    std::vector<long> types;
    std::string copy;  // the COPY of its rows; empty for none
    int64_t bytes = 0;
    std::unique_ptr<Conn> conn;  // its own connection, when it has one
    std::unique_ptr<CopyReader> reader;  // its rows, received ahead on that connection
  };
  const CopySchema schema = schema_parts(for_run);
  std::vector<Plan> plans;
  for (const Table& t : payroll_tables()) {
    Plan& p = plans.emplace_back(Plan{&t, {}, {}, {}, 0, nullptr, nullptr});
    auto found = server.find(t.name);
    if (found == server.end()) {
      if (posting_tables().count(t.name)) {
        posting_tables_ = false;  // nothing posted yet: the first posting makes them
        p.create = schema.tables.at(t.name);
        continue;
      }
      return Status::Error(shown() + ": there is no table " + t.name +
                           " (kuota init makes the payroll tables)");
    }
    for (const Column& c : t.columns) {
      auto type = found->second.find(c.name);
      if (type == found->second.end())
        return Status::Error(shown() + ": table " + t.name + " has no column " + c.name);
      p.types.push_back(type->second);
    }
    // In the order of the key, NULL first; a key that cannot be NULL is in the order of its
    // index, which the server then reads as it is instead of sorting the rows first.
    bool nullable = false;
    for (const std::string& k : t.key) nullable = nullable || !not_null.count({t.name, k});
    std::string order;
    for (const std::string& k : t.key)
      order += (order.empty() ? "" : ", ") + quoted_name(k) + (nullable ? " NULLS FIRST" : "");
    // A table of the payroll's own without its key on the server may repeat a key, which the
    // check reports: the copy's table is made without it too. The posting's tables keep theirs.
    const bool keyed = has_key(t);
    const bool own = posting_tables().count(t.name) || t.name == "TAB_N";
    p.create = keyed || own || !t.rowid ? schema.tables.at(t.name) : without_key(t);
    if (t.name == "HSL" && hsl_apart_) continue;
    p.copy = "COPY (SELECT " + t.column_list() + " FROM " + quoted_name(t.name) +
             (order.empty() ? "" : " ORDER BY " + order) + ") TO STDOUT";
    p.bytes = bytes[t.name];
  }
  // The server reads large tables at once, each on a connection of its own, while this one
  // reads the first of them: their rows wait (up to 64 MiB each) until they are inserted. A
  // connection that cannot be had leaves the rest on this one.
  if (!snapshot.empty()) {
    constexpr int64_t kLarge = int64_t{2} << 20;
    constexpr size_t kApart = 2;
    std::vector<Plan*> large;
    bool first = true;  // the first table copied is read on this connection at once
    for (Plan& p : plans) {
      if (p.copy.empty()) continue;
      if (!first && p.bytes >= kLarge) large.push_back(&p);
      first = false;
    }
    std::stable_sort(large.begin(), large.end(),
                     [](const Plan* a, const Plan* b) { return a->bytes > b->bytes; });
    if (large.size() > kApart) large.resize(kApart);
    for (Plan* p : large) {
      auto c = connect_in_snapshot(snapshot);
      if (!c.ok()) break;
      auto r = CopyReader::start(**c, p->copy.c_str(), size_t{64} << 20);
      if (!r.ok()) break;
      p->conn = std::move(*c);
      p->reader = std::move(*r);
    }
  }

  auto lines = LineTable::define(into.handle());
  if (!lines.ok()) return lines.status();
  if (Status s = into.exec("BEGIN"); !s.ok()) return s;
  for (Plan& p : plans) {
    const Table& t = *p.table;
    if (Status s = into.exec(p.create.c_str()); !s.ok()) return s;
    // What the copy holds, noted as it is made (note_state()).
    if (!(hsl_apart_ && t.name == "HSL")) rows_[t.name] = last_rowid_[t.name] = 0;
    if (p.copy.empty()) continue;
    // The rows go straight from the received lines into the table, through one statement.
    const std::string insert_sql = "INSERT INTO " + t.name + " (" + t.column_list() + ") SELECT " +
                                   LineTable::columns(t.columns.size()) + " FROM kuota_lines";
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(into.handle(), insert_sql.c_str(), -1, &insert, nullptr) != SQLITE_OK)
      return into.error("cannot prepare a statement");
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> keep(insert,
                                                                          &sqlite3_finalize);
    if (!p.reader) {
      // A few batches ahead: the rows are inserted as they come.
      auto reader = CopyReader::start(conn_, p.copy.c_str(), size_t{4} << 20);
      if (!reader.ok()) return reader.status();
      p.reader = std::move(*reader);
    }
    (*lines)->set_source(
        p.types, [r = p.reader.get()](std::vector<CopyLine>& ls) { return r->next(ls); },
        shown() + ": table " + t.name);
    Status copied = Status::Ok();
    if (sqlite3_step(insert) != SQLITE_DONE) {
      copied = (*lines)->take_failure();
      if (copied.ok())
        copied = Status::Error(shown() + ": table " + t.name + ": a row cannot be copied: " +
                               sqlite3_errmsg(into.handle()));
    }
    if (!copied.ok()) return copied;
    // The rows were added in one statement, each with a rowid above those before it.
    rows_[t.name] = sqlite3_changes64(into.handle());
    if (t.rowid && rows_[t.name] > 0)
      last_rowid_[t.name] = sqlite3_last_insert_rowid(into.handle());
    p.reader.reset();
    p.conn.reset();
  }
  if (Status s = into.exec(schema.indexes.c_str()); !s.ok()) return s;
  if (Status s = into.exec("COMMIT"); !s.ok()) return s;
  return hsl_apart_ ? Status::Ok() : end_snapshot();
}

Status Session::end_snapshot() {
  if (!snapshot_open_) return Status::Ok();
  if (hsl_apart_ && !hsl_fed_) {
    auto n = conn_.query("SELECT count(*) FROM \"HSL\"");
    if (!n.ok()) return n.status();
    rows_["HSL"] = std::stoll(PQgetvalue(n->get(), 0, 0));
    hsl_fed_ = true;  // counted: nothing is left to read in this snapshot
  }
  snapshot_open_ = false;
  return conn_.exec("COMMIT");
}

Result<bool> Session::feed_hsl(const char* columns, size_t streams,
                               const std::function<void(Stmt&, size_t)>& row) {
  if (!hsl_apart_ || !snapshot_open_)
    return Status::Error(shown() + ": HSL cannot be read again in the copy's snapshot");
  const Table& t = *find_table("HSL");
  // The columns asked for, with their places in the table.
  std::vector<size_t> at;
  std::string list;
  for (std::string_view rest = columns; !rest.empty();) {
    std::string_view name = rest.substr(0, rest.find(','));
    rest.remove_prefix(std::min(rest.size(), name.size() + 1));
    while (name.starts_with(' ')) name.remove_prefix(1);
    while (name.ends_with(' ')) name.remove_suffix(1);
    const auto c = std::find_if(t.columns.begin(), t.columns.end(),
                                [&](const Column& col) { return col.name == name; });
    if (c == t.columns.end()) return Status::Error("HSL has no column " + std::string(name));
    at.push_back(static_cast<size_t>(c - t.columns.begin()));
    list += (list.empty() ? "" : ", ") + quoted_name(name);
  }
  // The key's columns among those asked for, and the order of a second read.
  std::vector<KeyOrder::Column> key;
  std::string order;
  bool whole_key = true;
  for (const std::string& k : t.key) {
    const auto c = std::find_if(t.columns.begin(), t.columns.end(),
                                [&](const Column& col) { return col.name == k; });
    const auto column = static_cast<size_t>(c - t.columns.begin());
    const long type = hsl_types_[column];
    order += std::string(order.empty() ? "" : ", ") + quoted_name(k) +
             (type == kText || type == kVarchar || type == kBpchar ? " COLLATE \"C\"" : "") +
             " NULLS FIRST";
    const auto f = std::find(at.begin(), at.end(), column);
    whole_key = whole_key && f != at.end();
    key.push_back({static_cast<size_t>(f - at.begin()), type == kDate});
  }
  const bool ordered = hsl_fed_;  // read again: in key order

  // Each stream's rows through one statement over the received lines (LineTable), in a
  // database of the stream's own: the values as the copy would hold them, read through the
  // same code as the copy's rows.
  std::vector<long> types;
  for (size_t i : at) types.push_back(hsl_types_[i]);
  struct Stream {
    std::optional<Db> mem;
    std::unique_ptr<LineTable> lines;
    std::optional<Stmt> select;
    CopySplitter splitter;
    std::optional<KeyOrder> order;
    int64_t rows = 0;
    Status status = Status::Ok();
  };
  std::vector<Stream> each(std::max<size_t>(streams, 1));
  for (Stream& st : each) {
    auto mem = Db::open(":memory:", Db::Mode::Create);
    if (!mem.ok()) return mem.status();
    st.mem.emplace(std::move(*mem));
    auto lines = LineTable::define(st.mem->handle());
    if (!lines.ok()) return lines.status();
    st.lines = std::move(*lines);
    auto select = Stmt::prepare(
        *st.mem, ("SELECT " + LineTable::columns(at.size()) + " FROM kuota_lines").c_str());
    if (!select.ok()) return select.status();
    st.select.emplace(std::move(*select));
    st.order.emplace(key);
  }
  // Stream k's rows: those `source` gives, each handed to `row`.
  const auto take = [&](size_t k, const LineTable::Source& source) -> Status {
    Stream& st = each[k];
    st.lines->set_source(
        types,
        [&](std::vector<CopyLine>& ls) -> Result<bool> {
          auto more = source(ls);
          if (!more.ok() || !*more) return more;
          for (const CopyLine& l : ls) {
            if (l.fields.size() != at.size())
              return Status::Error(shown() + ": table HSL: a row of unexpected shape");
            if (!ordered) st.order->see(l);
          }
          st.rows += static_cast<int64_t>(ls.size());
          return true;
        },
        shown() + ": table HSL");
    for (;;) {
      auto got = st.select->step();
      if (!got.ok()) {
        Status why = st.lines->take_failure();
        return why.ok() ? got.status() : why;
      }
      if (!*got) return Status::Ok();
      row(*st.select, k);
    }
  };
  const auto from_reader = [](CopyReader& r) -> LineTable::Source {
    return [&r](std::vector<CopyLine>& ls) { return r.next(ls); };
  };

  // The rows read ahead hold the table's columns in order: they serve when those are asked for.
  bool whole_rows = at.size() == t.columns.size();
  for (size_t i = 0; i < at.size(); ++i) whole_rows = whole_rows && at[i] == i;
  Status fed = Status::Ok();
  if (ordered || !ahead_ || !whole_rows) {
    auto reader = CopyReader::start(conn_,
                                    ("COPY (SELECT " + list + " FROM \"HSL\"" +
                                     (ordered ? " ORDER BY " + order : std::string()) +
                                     ") TO STDOUT")
                                        .c_str(),
                                    size_t{4} << 20);
    fed = reader.ok() ? take(0, from_reader(**reader)) : reader.status();
  } else if (auto all = ahead_->rest(); !all.ok()) {
    fed = all.status();
  } else if (*all) {
    // Every row is in: each stream takes its share of them, in order, on a thread of its own.
    std::vector<CopyRows>& batches = **all;
    size_t total = 0;
    for (const CopyRows& b : batches) total += b.count;
    std::vector<size_t> from(each.size() + 1, batches.size());
    for (size_t i = 0, k = 0, seen = 0; i < batches.size(); seen += batches[i++].count)
      while (k < each.size() && seen >= total * k / each.size()) from[k++] = i;
    const auto share = [&](size_t k) {
      Stream& st = each[k];
      size_t i = from[k];
      st.status = take(k, [&](std::vector<CopyLine>& ls) -> Result<bool> {
        if (i == from[k + 1]) return false;
        st.splitter.split(batches[i], ls);
        batches[i++] = CopyRows();  // the lines hold bytes of their own
        return true;
      });
    };
    std::vector<std::thread> threads;
    for (size_t k = 1; k < each.size(); ++k) threads.emplace_back(share, k);
    share(0);
    for (std::thread& th : threads) th.join();
    for (const Stream& st : each)
      if (!st.status.ok() && fed.ok()) fed = st.status;
  } else {
    // More rows than were kept ahead: they are taken as they come.
    fed = take(0, from_reader(*ahead_));
  }
  ahead_.reset();
  ahead_conn_.reset();
  if (!fed.ok()) return fed;
  int64_t rows = 0;
  bool in_order = whole_key;
  for (size_t k = 0; k < each.size(); ++k) {
    rows += each[k].rows;
    in_order = in_order && each[k].order->in_order() &&
               (k == 0 || each[k - 1].order->followed_by(*each[k].order));
  }
  rows_["HSL"] = rows;
  hsl_fed_ = true;
  return ordered || in_order;
}

}  // namespace kuota::pgstore
