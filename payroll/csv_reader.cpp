// payroll/csv_reader.cpp: read_csv() over libcsv, fed one line at a time so that every
// callback knows the line it is on.
#include "csv_reader.hpp"

#include <csv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace kuota::payroll {
namespace {

struct Parse {
  const std::function<bool(const CsvRecord&)>* each = nullptr;
  size_t line = 1;      // the line being fed
  size_t row_line = 0;  // the line the current record starts on
  std::vector<CsvField> fields;
  size_t count = 0;  // fields of the current record so far
  bool stopped = false;
};

void on_field(void* data, size_t len, void* parse) {
  Parse& p = *static_cast<Parse*>(parse);
  if (p.stopped) return;
  const char* text = static_cast<const char*>(data);
  // A field ends on the line being fed; a quoted one may have begun lines before.
  if (p.count == 0) p.row_line = p.line - static_cast<size_t>(std::count(text, text + len, '\n'));
  if (p.count == p.fields.size()) p.fields.emplace_back();
  CsvField& f = p.fields[p.count++];
  f.empty = text == nullptr;
  f.text.assign(text ? text : "", len);
}

void on_row(int, void* parse) {
  Parse& p = *static_cast<Parse*>(parse);
  if (p.stopped) return;
  if (!(*p.each)(CsvRecord{p.row_line, std::span<const CsvField>(p.fields.data(), p.count)}))
    p.stopped = true;
  p.count = 0;
}

int no_space(unsigned char) {
  return 0;
}

struct ParserFree {
  void operator()(csv_parser* p) const { csv_free(p); }
};

std::string syntax_fault(const csv_parser& parser) {
  return parser.quoted ? "text after the closing quote of a quoted field (a quote inside a "
                         "quoted field is written twice: \"\")"
                       : "a quote inside a field that does not begin with one (quote the whole "
                         "field and write the quote twice: \"\")";
}

}  // namespace

Result<std::optional<CsvFault>> read_csv(const std::string& path,
                                         const std::function<bool(const CsvRecord&)>& each) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return Status::Error(path + ": cannot open: " + std::strerror(errno));

  csv_parser parser;
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL | CSV_EMPTY_IS_NULL) != 0)
    return Status::Error(path + ": out of memory");
  std::unique_ptr<csv_parser, ParserFree> owner(&parser);
  csv_set_space_func(&parser, no_space);  // spaces belong to the field

  Parse p;
  p.each = &each;
  const auto feed = [&](const char* data, size_t len) -> std::optional<CsvFault> {
    if (csv_parse(&parser, data, len, on_field, on_row, &p) == len) return std::nullopt;
    if (csv_error(&parser) == CSV_EPARSE)
      return CsvFault{p.line, p.count + 1, syntax_fault(parser)};
    return CsvFault{p.line, p.count + 1, csv_strerror(csv_error(&parser))};
  };

  std::vector<char> block(1 << 16);
  bool first = true;
  while (!p.stopped) {
    const size_t got = std::fread(block.data(), 1, block.size(), file.get());
    if (got == 0) {
      if (std::ferror(file.get()))
        return Status::Error(path + ": cannot read: " + std::strerror(errno));
      break;
    }
    const char* at = block.data();
    const char* end = at + got;
    if (first && got >= 3 && std::memcmp(at, "\xEF\xBB\xBF", 3) == 0) at += 3;
    first = false;
    while (at < end && !p.stopped) {
      const char* nl =
          static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
      const char* stop = nl ? nl + 1 : end;
      if (auto fault = feed(at, static_cast<size_t>(stop - at))) return fault;
      if (nl) ++p.line;
      at = stop;
    }
  }
  if (p.stopped) return std::optional<CsvFault>();
  // A quoted field left open holds every line end since its opening quote (the parser's
  // buffer holds the field read so far).
  const size_t open_line =
      p.line - static_cast<size_t>(std::count(parser.entry_buf, parser.entry_buf + parser.entry_pos,
                                              static_cast<unsigned char>('\n')));
  if (csv_fini(&parser, on_field, on_row, &p) != 0) {
    if (csv_error(&parser) == CSV_EPARSE)
      return std::optional(CsvFault{open_line, p.count + 1,
                                    "a quoted field that begins on this line is never closed "
                                    "(its closing quote is missing)"});
    return std::optional(CsvFault{p.line, p.count + 1, csv_strerror(csv_error(&parser))});
  }
  return std::optional<CsvFault>();
}

}  // namespace kuota::payroll
