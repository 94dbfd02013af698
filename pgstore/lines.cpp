// pgstore/lines.cpp: COPY lines as SQLite values, and the virtual table that reads them.
#include "lines.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace kuota::pgstore {

Value value_of(const CopyLine& l, size_t i, long type) {
  Value v;
  if (l.null[i]) return v;
  v.text = l.fields[i];
  v.type = SQLITE_TEXT;
  const std::string_view f = v.text;
  if (type == kFloat8 || type == kFloat4) {
    if (f == "Infinity")
      v.real = std::numeric_limits<double>::infinity();
    else if (f == "-Infinity")
      v.real = -std::numeric_limits<double>::infinity();
    // NaN, which SQLite would store as NULL, stays the text it is, which no rule takes for a
    // number.
    else if (f == "NaN")
      return v;
    else if (std::from_chars(f.data(), f.data() + f.size(), v.real).ec != std::errc())
      return v;
    v.type = SQLITE_FLOAT;
  } else if (type == kInt2 || type == kInt4 || type == kInt8) {
    if (std::from_chars(f.data(), f.data() + f.size(), v.integer).ec != std::errc()) return v;
    v.type = SQLITE_INTEGER;
  }
  return v;
}

struct LineTable::State {
  std::vector<long> types;
  Source source;
  std::string what;
  Status failure = Status::Ok();
};

namespace {

// The table: one cursor at a time reads the source (a statement reads it once).
struct Table : sqlite3_vtab {
  LineTable::State* state;
};

struct Cursor : sqlite3_vtab_cursor {
  std::vector<CopyLine> lines;
  size_t row = 0;
  int64_t rowid = 0;
  bool eof = false;
};

LineTable::State& state_of(sqlite3_vtab_cursor* c) {
  return *static_cast<Table*>(c->pVtab)->state;
}

int fail(sqlite3_vtab_cursor* c, Status s) {
  state_of(c).failure = std::move(s);
  sqlite3_free(c->pVtab->zErrMsg);
  c->pVtab->zErrMsg = sqlite3_mprintf("%s", state_of(c).failure.message().c_str());
  return SQLITE_ERROR;
}

// Moves to the next line, asking the source for more when the lines given are used up.
int advance(sqlite3_vtab_cursor* vc) {
  auto* c = static_cast<Cursor*>(vc);
  LineTable::State& st = state_of(c);
  ++c->row;
  ++c->rowid;
  while (c->row >= c->lines.size()) {
    if (!st.source) {
      c->eof = true;
      return SQLITE_OK;
    }
    auto more = st.source(c->lines);
    if (!more.ok()) return fail(c, more.status());
    c->row = 0;
    if (!*more) {
      c->lines.clear();
      st.source = nullptr;  // read once
      c->eof = true;
      return SQLITE_OK;
    }
  }
  if (c->lines[c->row].fields.size() != st.types.size())
    return fail(c, Status::Error(st.what + ": a row of unexpected shape"));
  return SQLITE_OK;
}

int x_connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
  std::string decl = "CREATE TABLE x(";
  for (size_t i = 0; i < LineTable::kColumns; ++i) decl += (i ? ", c" : "c") + std::to_string(i);
  decl += ")";
  if (const int rc = sqlite3_declare_vtab(db, decl.c_str()); rc != SQLITE_OK) return rc;
  auto* t = new Table{};
  t->state = static_cast<LineTable::State*>(aux);
  *out = t;
  return SQLITE_OK;
}

int x_disconnect(sqlite3_vtab* t) {
  sqlite3_free(t->zErrMsg);
  delete static_cast<Table*>(t);
  return SQLITE_OK;
}

int x_best_index(sqlite3_vtab*, sqlite3_index_info* info) {
  info->estimatedCost = 1e9;
  info->estimatedRows = 1000000000;
  return SQLITE_OK;
}

int x_open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  *out = new Cursor{};
  return SQLITE_OK;
}

int x_close(sqlite3_vtab_cursor* c) {
  delete static_cast<Cursor*>(c);
  return SQLITE_OK;
}

int x_filter(sqlite3_vtab_cursor* vc, int, const char*, int, sqlite3_value**) {
  auto* c = static_cast<Cursor*>(vc);
  c->lines.clear();
  c->eof = false;
  c->row = static_cast<size_t>(-1);  // advance() moves to the first line
  c->rowid = 0;
  return advance(c);
}

int x_next(sqlite3_vtab_cursor* c) {
  return advance(c);
}

int x_eof(sqlite3_vtab_cursor* c) {
  return static_cast<Cursor*>(c)->eof;
}

int x_column(sqlite3_vtab_cursor* vc, sqlite3_context* ctx, int i) {
  auto* c = static_cast<Cursor*>(vc);
  const LineTable::State& st = state_of(c);
  const auto at = static_cast<size_t>(i);
  if (at >= st.types.size()) {
    sqlite3_result_null(ctx);
    return SQLITE_OK;
  }
  // Texts stay where the line holds them until the cursor moves on.
  const Value v = value_of(c->lines[c->row], at, st.types[at]);
  switch (v.type) {
    case SQLITE_NULL:
      sqlite3_result_null(ctx);
      break;
    case SQLITE_FLOAT:
      sqlite3_result_double(ctx, v.real);
      break;
    case SQLITE_INTEGER:
      sqlite3_result_int64(ctx, v.integer);
      break;
    default:
      // A text without a NUL of its own is given as the C string it is: SQLite then hands it
      // to a reader as it stands, where it would otherwise copy it to end it with a NUL.
      if (v.text.size() < INT32_MAX && std::memchr(v.text.data(), 0, v.text.size()) == nullptr)
        sqlite3_result_text(ctx, v.text.data(), -1, SQLITE_STATIC);
      else
        sqlite3_result_text64(ctx, v.text.data(), v.text.size(), SQLITE_STATIC, SQLITE_UTF8);
  }
  return SQLITE_OK;
}

int x_rowid(sqlite3_vtab_cursor* c, sqlite3_int64* out) {
  *out = static_cast<Cursor*>(c)->rowid;
  return SQLITE_OK;
}

// Eponymous only (no xCreate) and read only: no xUpdate, transactions or functions.
const sqlite3_module* line_module() {
  static const sqlite3_module m = [] {
    sqlite3_module m{};
    m.xConnect = x_connect;
    m.xBestIndex = x_best_index;
    m.xDisconnect = x_disconnect;
    m.xOpen = x_open;
    m.xClose = x_close;
    m.xFilter = x_filter;
    m.xNext = x_next;
    m.xEof = x_eof;
    m.xColumn = x_column;
    m.xRowid = x_rowid;
    return m;
  }();
  return &m;
}

}  // namespace

Result<std::unique_ptr<LineTable>> LineTable::define(sqlite3* db) {
  std::unique_ptr<LineTable> t(new LineTable(std::make_unique<State>()));
  if (sqlite3_create_module_v2(db, "kuota_lines", line_module(), t->s_.get(), nullptr) != SQLITE_OK)
    return Status::Error(std::string("cannot read received rows: ") + sqlite3_errmsg(db));
  t->db_ = db;
  return t;
}

LineTable::LineTable(std::unique_ptr<State> s) : s_(std::move(s)) {}

LineTable::~LineTable() {
  if (db_) sqlite3_create_module_v2(db_, "kuota_lines", nullptr, nullptr, nullptr);
}

void LineTable::set_source(std::vector<long> types, Source source, std::string what) {
  s_->types = std::move(types);
  s_->source = std::move(source);
  s_->what = std::move(what);
  s_->failure = Status::Ok();
}

Status LineTable::take_failure() {
  Status s = std::move(s_->failure);
  s_->failure = Status::Ok();
  return s;
}

std::string LineTable::columns(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += (i ? ", c" : "c") + std::to_string(i);
  return out;
}

}  // namespace kuota::pgstore
