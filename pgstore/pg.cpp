// pgstore/pg.cpp: the libpq connection, results and COPY.
#include "pg.hpp"

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "uri.hpp"

namespace kuota::pgstore {

namespace {

// The server's message on one line, without its trailing line end.
std::string trimmed(const char* m) {
  std::string s = m ? m : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  // The loop ends because "; " holds no line end: "a\nb" becomes "a; b".
  for (size_t p; (p = s.find("\n")) != std::string::npos;) s.replace(p, 1, "; ");
  return s;
}

// Decodes one field of the text format in place of its escapes into `out`.
void unescape(std::string_view in, std::string& out) {
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    // A backslash that is the last byte has nothing to escape and is kept as it is.
    if (c != '\\' || i + 1 == in.size()) {
      out += c;
      continue;
    }
    c = in[++i];
    switch (c) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case 'x': {
        int v = 0, n = 0;
        while (n < 2 && i + 1 < in.size() && std::isxdigit(static_cast<unsigned char>(in[i + 1]))) {
          const char h = in[++i];
          // ORing with 0x20 folds upper case to lower: for \x4A, v goes 4, then 4 * 16 + 10 = 74,
          // the byte 'J'.
          v = v * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
          ++n;
        }
        out += static_cast<char>(v);
        break;
      }
      default:
        if (c >= '0' && c <= '7') {
          int v = c - '0', n = 1;
          while (n < 3 && i + 1 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '7') {
            // Up to three octal digits make one byte: \101 takes v through 1, 8 and 65, 'A'.
            v = v * 8 + (in[++i] - '0');
            ++n;
          }
          out += static_cast<char>(v);
        } else {
          // For an escaped character without a meaning of its own the backslash is dropped, so a
          // doubled backslash gives one.
          out += c;
        }
    }
  }
}

}  // namespace

std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void CopyWriter::text(std::string_view s) {
  sep();
  // A raw tab would end the field and a raw line end the row. Escaping the backslash keeps a text
  // of \N apart from NULL: it goes out as \\N, while null() writes it bare.
  for (char c : s) {
    switch (c) {
      case '\\': buf_ += "\\\\"; break;
      case '\t': buf_ += "\\t"; break;
      case '\n': buf_ += "\\n"; break;
      case '\r': buf_ += "\\r"; break;
      default: buf_ += c;
    }
  }
}

void CopyWriter::real(double v) {
  sep();
  if (std::isnan(v)) {
    buf_ += "NaN";
  } else if (std::isinf(v)) {
    buf_ += v > 0 ? "Infinity" : "-Infinity";
  } else {
    char b[32];
    // Without a precision, to_chars gives the shortest text that reads back as the same double, 24
    // characters at most, so the result needs no check.
    buf_.append(b, std::to_chars(b, b + sizeof b, v).ptr);
  }
}

void CopyWriter::integer(long long v) {
  sep();
  char b[24];
  buf_.append(b, std::to_chars(b, b + sizeof b, v).ptr);
}

Result<Conn> Conn::connect(const std::string& uri) {
  // The URI is expanded as a connection string; the application name says who is connected
  // unless the URI names one.
  const char* keys[] = {"dbname", "fallback_application_name", "client_encoding", nullptr};
  // client_encoding stands after dbname because libpq lets a later keyword override one from the
  // expanded URI: the session is UTF-8 whatever the URI asks for.
  const char* values[] = {uri.c_str(), "kuota", "UTF8", nullptr};
  // The Conn owns the handle from here, so the early returns below still close it with PQfinish,
  // which libpq requires even for a failed connection.
  Conn c(PQconnectdbParams(keys, values, 1), masked(uri));
  if (!c.conn_) return Status::Error(c.shown_ + ": cannot connect: out of memory");
  if (PQstatus(c.handle()) != CONNECTION_OK)
    return Status::Error(c.shown_ + ": cannot connect: " +
                         without_secrets(trimmed(PQerrorMessage(c.handle())), uri));
  if (Status s = c.exec("SET DateStyle = ISO, YMD; SET extra_float_digits = 3; SET client_min_messages = warning;"
                        " SET IntervalStyle = iso_8601");
      !s.ok())
    return s;
  return c;
}

Status Conn::error(std::string_view what, const PGresult* r) const {
  const char* m = r ? PQresultErrorMessage(r) : nullptr;
  // Without a result, or with one that has no message, the connection's own message is used, as
  // when PQputCopyData fails.
  if (!m || !*m) m = PQerrorMessage(handle());
  return Status::Error(shown_ + ": " + std::string(what) + ": " + trimmed(m));
}

Status Conn::exec(const char* sql) {
  Res r(PQexec(handle(), sql), &PQclear);
  // A null result reads as PGRES_FATAL_ERROR, so it takes the failure path too.
  const auto st = PQresultStatus(r.get());
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return Status::Ok();
  return error("statement failed", r.get());
}

Result<Res> Conn::query(const char* sql, const std::vector<std::string>& values) {
  std::vector<const char*> v;
  // These pointers borrow the strings of `values`, which outlive the call. Being C strings, they
  // end at the first NUL.
  for (const std::string& s : values) v.push_back(s.c_str());
  Res r(PQexecParams(handle(), sql, static_cast<int>(v.size()), nullptr, v.data(), nullptr,
                     nullptr, 0),
        &PQclear);
  const auto st = PQresultStatus(r.get());
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return r;
  return error("statement failed", r.get());
}

// Rows as received, unescaped: each field an offset and length into `bytes` (a length of
// kNull for NULL), `width` fields a row.
struct CopySplitter::Batch {
  static constexpr uint32_t kNull = UINT32_MAX;
  std::string bytes;
  std::vector<std::pair<uint32_t, uint32_t>> fields;
  // Rows of two and three fields give 2 and 5: a row starts where the one before it ended.
  std::vector<uint32_t> row_ends;  // the index in `fields` after each row's last field
};

// Splits one row of the text format into `b`.
void CopySplitter::split_row(std::string_view row, Batch& b) {
  if (!row.empty() && row.back() == '\n') row.remove_suffix(1);
  size_t pos = 0;
  for (;;) {
    const size_t tab = row.find('\t', pos);
    const std::string_view f = row.substr(pos, tab == std::string_view::npos ? tab : tab - pos);
    const auto at = static_cast<uint32_t>(b.bytes.size());
    // NULL is recognised before unescaping; afterwards a text of backslash and N would look the
    // same.
    if (f == "\\N") {
      b.fields.emplace_back(at, Batch::kNull);
    } else {
      if (f.find('\\') == std::string_view::npos)
        b.bytes += f;
      else
        unescape(f, b.bytes);
      // The length is taken before the NUL is added. A row of "a", NULL and "bc" gives (0, 1), (2,
      // kNull) and (2, 2) over the bytes a, NUL, b, c, NUL.
      b.fields.emplace_back(at, static_cast<uint32_t>(b.bytes.size() - at));
      b.bytes += '\0';  // after the field, not in it (CopyLine)
    }
    // The test follows the field, so a trailing tab gives a last empty field and an empty row
    // gives one empty field.
    if (tab == std::string_view::npos) break;
    pos = tab + 1;
  }
  b.row_ends.push_back(static_cast<uint32_t>(b.fields.size()));
}

struct CopyReader::State {
  State(Conn& c, size_t a) : conn(c), ahead(a) {}
  Conn& conn;
  size_t ahead;
  // Guards queue, queued_bytes, done, stop and end. The splitter needs no lock, as the receiving
  // thread does not touch it.
  std::mutex m;
  std::condition_variable changed;
  std::deque<CopyRows> queue;
  size_t queued_bytes = 0;
  bool done = false, stop = false;
  Status end = Status::Ok();  // the server's last word, once done
  CopySplitter splitter;      // what next() gave last
  std::thread reader;

  void receive() {
    constexpr size_t kRows = 4096;
    CopyRows b;
    for (;;) {
      char* buf = nullptr;
      const int n = PQgetCopyData(conn.handle(), &buf, 0);
      if (n < 0) break;  // -1: done; -2: failed (the final result says why)
      b.rows.append(buf, static_cast<size_t>(n));
      ++b.count;
      PQfreemem(buf);
      // The lock is taken once per kRows rows, not for each row.
      if (b.count < kRows) continue;
      std::unique_lock<std::mutex> lock(m);
      // The limit is tested before the batch is added, so the queue may pass `ahead` by one batch
      // and a batch larger than `ahead` still gets in. `ahead` must be above zero, or even an
      // empty queue would admit nothing.
      changed.wait(lock, [&] { return stop || queued_bytes < ahead; });
      if (!stop) {  // once stopped, the rest is only drained
        queued_bytes += b.rows.size();
        queue.push_back(std::move(b));
      }
      b = CopyRows();
      changed.notify_all();
    }
    Res result(PQgetResult(conn.handle()), &PQclear);
    Status server = PQresultStatus(result.get()) == PGRES_COMMAND_OK
                        ? Status::Ok()
                        : conn.error("cannot read", result.get());
    // libpq takes no new command until its results have been read down to null.
    while (Res more{PQgetResult(conn.handle()), &PQclear}) {
    }
    // The last, partial batch is queued under the same lock that sets `done`, so whoever sees
    // `done` also finds the final rows and status.
    std::lock_guard<std::mutex> lock(m);
    if (b.count != 0 && !stop) queue.push_back(std::move(b));
    end = std::move(server);
    done = true;
    changed.notify_all();
  }
};

CopyReader::CopyReader(std::unique_ptr<State> s) : s_(std::move(s)) {}

Result<std::unique_ptr<CopyReader>> CopyReader::start(Conn& conn, const char* sql,
                                                      size_t ahead) {
  Res start(PQexec(conn.handle(), sql), &PQclear);
  if (PQresultStatus(start.get()) != PGRES_COPY_OUT) return conn.error("cannot read", start.get());
  auto s = std::unique_ptr<State>(new State(conn, ahead));
  // The thread holds a plain pointer to the State, which stays valid as the unique_ptr moves,
  // since the State itself stays on the heap.
  s->reader = std::thread([st = s.get()] { st->receive(); });
  return std::unique_ptr<CopyReader>(new CopyReader(std::move(s)));
}

CopyReader::~CopyReader() {
  bool done;
  {
    std::lock_guard<std::mutex> lock(s_->m);
    // Wakes the thread if it waits for room; from then on it discards what it receives until the
    // COPY ends.
    s_->stop = true;
    s_->queue.clear();
    done = s_->done;
    s_->changed.notify_all();
  }
  // Rows nobody will read are not worth receiving.
  if (!done)
    if (PGcancel* c = PQgetCancel(s_->conn.handle())) {
      char message[256];
      PQcancel(c, message, sizeof message);
      PQfreeCancel(c);
    }
  // The State must outlive the thread, and the connection is free for other commands only after
  // this join.
  s_->reader.join();
}

Result<bool> CopyReader::next(std::vector<CopyLine>& ls) {
  CopyRows raw;
  {
    std::unique_lock<std::mutex> lock(s_->m);
    s_->changed.wait(lock, [&] { return s_->done || !s_->queue.empty(); });
    // The queue is looked at before `end`, so rows received ahead of a failure are handed out
    // first and the failure comes after them.
    if (s_->queue.empty()) {
      if (!s_->end.ok()) return s_->end;
      return false;
    }
    raw = std::move(s_->queue.front());
    s_->queue.pop_front();
    s_->queued_bytes -= raw.rows.size();
    s_->changed.notify_all();
  }
  // Splitting happens outside the lock, so the thread can go on queueing meanwhile.
  s_->splitter.split(raw, ls);
  return true;
}

Result<std::optional<std::vector<CopyRows>>> CopyReader::rest() {
  std::unique_lock<std::mutex> lock(s_->m);
  // The second condition is the one under which receive() stops to wait for room; waiting for
  // `done` alone would then block both threads for good.
  s_->changed.wait(lock, [&] { return s_->done || s_->queued_bytes >= s_->ahead; });
  if (!s_->done) return std::optional<std::vector<CopyRows>>();
  if (!s_->end.ok()) return s_->end;
  std::vector<CopyRows> all(std::make_move_iterator(s_->queue.begin()),
                            std::make_move_iterator(s_->queue.end()));
  s_->queue.clear();
  s_->queued_bytes = 0;
  return std::optional<std::vector<CopyRows>>(std::move(all));
}

CopySplitter::CopySplitter() : b_(new Batch) {}
// Defined here, where Batch is complete, as the unique_ptr needs to delete it.
CopySplitter::~CopySplitter() = default;

void CopySplitter::split(const CopyRows& raw, std::vector<CopyLine>& ls) {
  Batch& b = *b_;
  b.bytes.clear();
  b.fields.clear();
  b.row_ends.clear();
  for (std::string_view rest = raw.rows; !rest.empty();) {
    const size_t end = rest.find('\n');
    const std::string_view row = rest.substr(0, end == std::string_view::npos ? end : end + 1);
    split_row(row, b);
    rest.remove_prefix(row.size());
  }
  // The views are made after the last row is split: `bytes` may move while it grows, which would
  // leave earlier views dangling.
  ls.resize(b.row_ends.size());
  uint32_t first = 0;
  for (size_t r = 0; r < b.row_ends.size(); ++r) {
    CopyLine& l = ls[r];
    l.fields.clear();
    l.null.clear();
    for (uint32_t i = first; i < b.row_ends[r]; ++i) {
      const auto [at, len] = b.fields[i];
      l.null.push_back(len == Batch::kNull);
      l.fields.push_back(len == Batch::kNull ? std::string_view()
                                             : std::string_view(b.bytes).substr(at, len));
    }
    first = b.row_ends[r];
  }
}

Status Conn::copy_in(const char* sql, const std::function<Result<bool>(CopyWriter&)>& fill) {
  Res start(PQexec(handle(), sql), &PQclear);
  if (PQresultStatus(start.get()) != PGRES_COPY_IN) return error("cannot write", start.get());
  CopyWriter w;
  constexpr size_t kChunk = 1 << 20;
  Status failed = Status::Ok();
  for (bool more = true; more;) {
    auto r = fill(w);
    if (!r.ok()) {
      failed = r.status();
      break;
    }
    more = *r;
    // The last call's rows are sent however few they are; until then the buffer gathers about 1
    // MiB.
    if (w.buffer().size() >= kChunk || !more) {
      if (PQputCopyData(handle(), w.buffer().data(), static_cast<int>(w.buffer().size())) != 1) {
        failed = error("cannot write");
        break;
      }
      w.buffer().clear();
    }
  }
  // A null message completes the COPY; a text makes the server fail it, so the rows already sent
  // are not kept.
  PQputCopyEnd(handle(), failed.ok() ? nullptr : "cancelled by kuota");
  Res end(PQgetResult(handle()), &PQclear);
  Status server = PQresultStatus(end.get()) == PGRES_COMMAND_OK ? Status::Ok()
                                                                 : error("cannot write", end.get());
  while (Res more{PQgetResult(handle()), &PQclear}) {
  }
  // The first failure wins, since the server's answer would then mostly report the cancelled COPY.
  if (!failed.ok()) return failed;
  return server;
}

}  // namespace kuota::pgstore
