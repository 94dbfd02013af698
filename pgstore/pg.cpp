// pgstore/pg.cpp: the libpq connection, results and COPY.
#include "pg.hpp"

#include <charconv>
#include <cmath>

#include "uri.hpp"

namespace kuota::pgstore {

namespace {

// The server's message on one line, without its trailing line end.
std::string trimmed(const char* m) {
  std::string s = m ? m : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  for (size_t p; (p = s.find("\n")) != std::string::npos;) s.replace(p, 1, "; ");
  return s;
}

// Decodes one field of the text format in place of its escapes into `out`.
void unescape(std::string_view in, std::string& out) {
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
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
            v = v * 8 + (in[++i] - '0');
            ++n;
          }
          out += static_cast<char>(v);
        } else {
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
  const char* values[] = {uri.c_str(), "kuota", "UTF8", nullptr};
  Conn c(PQconnectdbParams(keys, values, 1), masked(uri));
  if (!c.conn_) return Status::Error(c.shown_ + ": cannot connect: out of memory");
  if (PQstatus(c.handle()) != CONNECTION_OK)
    return Status::Error(c.shown_ + ": cannot connect: " + trimmed(PQerrorMessage(c.handle())));
  if (Status s = c.exec("SET DateStyle = ISO, YMD; SET extra_float_digits = 3; SET client_min_messages = warning;"
                        " SET IntervalStyle = iso_8601");
      !s.ok())
    return s;
  return c;
}

Status Conn::error(std::string_view what, const PGresult* r) const {
  const char* m = r ? PQresultErrorMessage(r) : nullptr;
  if (!m || !*m) m = PQerrorMessage(handle());
  return Status::Error(shown_ + ": " + std::string(what) + ": " + trimmed(m));
}

Status Conn::exec(const char* sql) {
  Res r(PQexec(handle(), sql), &PQclear);
  const auto st = PQresultStatus(r.get());
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return Status::Ok();
  return error("statement failed", r.get());
}

Result<Res> Conn::query(const char* sql, const std::vector<std::string>& values) {
  std::vector<const char*> v;
  for (const std::string& s : values) v.push_back(s.c_str());
  Res r(PQexecParams(handle(), sql, static_cast<int>(v.size()), nullptr, v.data(), nullptr,
                     nullptr, 0),
        &PQclear);
  const auto st = PQresultStatus(r.get());
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return r;
  return error("statement failed", r.get());
}

Status Conn::copy_out(const char* sql, const std::function<Status(const CopyLine&)>& line) {
  Res start(PQexec(handle(), sql), &PQclear);
  if (PQresultStatus(start.get()) != PGRES_COPY_OUT) return error("cannot read", start.get());
  CopyLine l;
  std::string scratch;
  Status failed = Status::Ok();
  for (;;) {
    char* buf = nullptr;
    const int n = PQgetCopyData(handle(), &buf, 0);
    if (n < 0) break;  // -1: done; -2: failed (the final result says why)
    std::unique_ptr<char, decltype(&PQfreemem)> owned(buf, &PQfreemem);
    if (!failed.ok()) continue;  // the rest is drained so that the connection stays usable
    std::string_view row(buf, static_cast<size_t>(n));
    if (!row.empty() && row.back() == '\n') row.remove_suffix(1);
    l.fields.clear();
    l.null.clear();
    // Unescaped fields point into `scratch`, sized up front so that it never moves.
    scratch.clear();
    scratch.reserve(row.size());
    size_t pos = 0;
    for (;;) {
      const size_t tab = row.find('\t', pos);
      const std::string_view f = row.substr(pos, tab == std::string_view::npos ? tab : tab - pos);
      if (f == "\\N") {
        l.fields.emplace_back();
        l.null.push_back(true);
      } else if (f.find('\\') == std::string_view::npos) {
        l.fields.push_back(f);
        l.null.push_back(false);
      } else {
        const size_t from = scratch.size();
        unescape(f, scratch);
        l.fields.emplace_back(scratch.data() + from, scratch.size() - from);
        l.null.push_back(false);
      }
      if (tab == std::string_view::npos) break;
      pos = tab + 1;
    }
    failed = line(l);
  }
  Res end(PQgetResult(handle()), &PQclear);
  Status server = PQresultStatus(end.get()) == PGRES_COMMAND_OK ? Status::Ok()
                                                                 : error("cannot read", end.get());
  while (Res more{PQgetResult(handle()), &PQclear}) {
  }
  if (!server.ok()) return server;
  return failed;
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
    if (w.buffer().size() >= kChunk || !more) {
      if (PQputCopyData(handle(), w.buffer().data(), static_cast<int>(w.buffer().size())) != 1) {
        failed = error("cannot write");
        break;
      }
      w.buffer().clear();
    }
  }
  PQputCopyEnd(handle(), failed.ok() ? nullptr : "cancelled by kuota");
  Res end(PQgetResult(handle()), &PQclear);
  Status server = PQresultStatus(end.get()) == PGRES_COMMAND_OK ? Status::Ok()
                                                                 : error("cannot write", end.get());
  while (Res more{PQgetResult(handle()), &PQclear}) {
  }
  if (!failed.ok()) return failed;
  return server;
}

}  // namespace kuota::pgstore
