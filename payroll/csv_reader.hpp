// payroll/csv_reader.hpp: reading a CSV file (RFC 4180: comma-separated, fields with a comma,
// quote or line break quoted whole, quotes doubled) record by record, each with the line it
// starts on, through libcsv. Thread rule: one reader per thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/status.hpp"

namespace kuota::payroll {

struct CsvField {
  std::string text;
  bool empty = false;  // an empty field that was not quoted (a quoted "" is empty text)
};

struct CsvRecord {
  size_t line = 0;  // the line of the file the record starts on, from 1
  std::span<const CsvField> fields;
};

// A fault of the file's syntax; reading stops there.
struct CsvFault {
  size_t line = 0;   // from 1
  size_t field = 0;  // the field the fault is in, from 1
  std::string what;
};

// Reads the CSV file at `path` and hands each record to `each`, which returns false to stop
// (the fields are valid until it returns). Line ends may be LF or CRLF (a CR alone ends a
// record too, but lines are counted by their LF, as grep -n counts them); a UTF-8 byte-order
// mark before the first record is skipped; lines with nothing on them are skipped; spaces are
// kept as part of the field. Gives nullopt when the whole file was read (or `each` stopped it), the
// fault where the syntax is wrong, or an error when the file cannot be read.
Result<std::optional<CsvFault>> read_csv(const std::string& path,
                                         const std::function<bool(const CsvRecord&)>& each);

}  // namespace kuota::payroll
