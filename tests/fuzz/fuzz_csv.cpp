// Fuzz target: any bytes as a CSV file into read_csv(). Every record starts on a line of the
// file, not before the one before it (a CR alone ends a record within a line); a fault names a line
// of the file; and a file read without a fault, written out again with every field quoted, reads
// back as the same fields.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "payroll/csv_reader.hpp"

namespace {

using kuota::payroll::CsvField;
using kuota::payroll::CsvRecord;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

struct Read {
  std::vector<size_t> lines;
  std::vector<std::vector<CsvField>> records;
  bool fault = false;
  size_t fault_line = 0;
};

Read read(const std::string& bytes) {
  const int fd = memfd_create("csv", 0);
  check(fd >= 0, "memfd_create");
  check(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write");
  Read r;
  auto got =
      kuota::payroll::read_csv("/proc/self/fd/" + std::to_string(fd), [&](const CsvRecord& c) {
        r.lines.push_back(c.line);
        r.records.emplace_back(c.fields.begin(), c.fields.end());
        return true;
      });
  close(fd);
  check(got.ok(), "the file could not be read");
  if (*got) {
    r.fault = true;
    r.fault_line = (*got)->line;
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const size_t last_line = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
  const Read first = read(bytes);
  for (size_t i = 0; i < first.lines.size(); ++i) {
    check(first.lines[i] >= 1 && first.lines[i] <= last_line, "a record's line is not in the file");
    check(i == 0 || first.lines[i] >= first.lines[i - 1], "records out of line order");
  }
  if (first.fault) {
    check(first.fault_line >= 1 && first.fault_line <= last_line,
          "a fault's line is not in the file");
    return 0;
  }
  std::string again;
  for (const auto& rec : first.records) {
    // A record of one empty field has no line of its own to be written as.
    if (rec.size() == 1 && rec[0].empty) return 0;
    for (size_t i = 0; i < rec.size(); ++i) {
      if (i) again += ',';
      if (rec[i].empty) continue;
      again += '"';
      for (char c : rec[i].text) again += c == '"' ? std::string("\"\"") : std::string(1, c);
      again += '"';
    }
    again += '\n';
  }
  const Read second = read(again);
  check(!second.fault, "written again, the file has a fault");
  check(second.records.size() == first.records.size(), "written again, other records");
  for (size_t r = 0; r < first.records.size(); ++r) {
    check(second.records[r].size() == first.records[r].size(), "written again, other fields");
    for (size_t f = 0; f < first.records[r].size(); ++f) {
      check(second.records[r][f].text == first.records[r][f].text, "written again, other text");
      check(second.records[r][f].empty == first.records[r][f].empty, "written again, other NULL");
    }
  }
  return 0;
}
