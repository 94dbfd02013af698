// payroll/wire.hpp: what a worker process of a run tells the run's own process through its
// pipe, as records of named kinds, each written by an Encoder and read back by a Decoder beside
// it. A record is its kind's byte, then its fields (numbers in this machine's byte order, text
// as a 32-bit length and its bytes): both ends are the same program. Thread rule: an Encoder
// or a Decoder is used by one thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "period.hpp"
#include "run.hpp"
#include "rules.hpp"
#include "standin/standin.hpp"

namespace kuota::payroll {

// In the order a worker writes them: notices, loans, its check's problems and chunk ends as its
// calls go, then its count of the warnings past those problems and its concepts, and last Done
// or Failed.
enum class Kind : char {
  Notice = 'N',    // a notice of a call: kind, text, the loan's Prestamo
  Loan = 'L',      // one loan's result
  ChunkEnd = 'C',  // the end of one of the chunks it took
  Problem = 'P',   // a problem its check found in its MSP rows
  Beyond = 'B',    // how many warnings it found past those problems, and the salary-history
                   // warnings' keys among them
  Concept = 'K',   // a concept of its MSP rows
  Times = 'T',     // its module calls and their time, when the run times them
  Done = 'Z',      // it has nothing more
  Failed = 'E',    // it stopped: the message
};

class Encoder {
 public:
  explicit Encoder(int fd) : fd_(fd) {}
  void notice(const standin::Notice& n, std::string_view prestamo);
  void loan(const LoanResult& r);
  void chunk_end() { kind(Kind::ChunkEnd); }
  void problem(const Problem& p);
  void beyond(size_t count, const std::vector<std::string>& history_keys);
  void concept_code(std::string_view concepto);
  void times(const CallTimes& t);
  void done() { kind(Kind::Done); }
  void failed(std::string_view message);
  // Writes what is buffered; false when the pipe is gone.
  bool flush();

 private:
  void kind(Kind k) { buf_.push_back(static_cast<char>(k)); }
  template <typename T>
  void pod(const T& v) {
    buf_.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void str(std::string_view s) {
    pod(static_cast<uint32_t>(s.size()));
    buf_.append(s);
  }
  int fd_;
  std::string buf_;
};

// Each read is false when the pipe ends or breaks off before the record does.
class Decoder {
 public:
  explicit Decoder(int fd) : fd_(fd) {}
  bool kind(Kind& k) { return pod(k); }
  // The fields of a record of that kind, once kind() gave it.
  bool notice(standin::Notice& n, std::string& prestamo);
  bool loan(LoanResult& r);
  bool problem(Problem& p);
  bool beyond(size_t& count, std::vector<std::string>& history_keys);
  bool concept_code(std::string& concepto) { return str(concepto); }
  bool times(CallTimes& t) { return pod(t.calls) && pod(t.nanoseconds); }
  bool failed(std::string& message) { return str(message); }

 private:
  template <typename T>
  bool pod(T& v) {
    return take(&v, sizeof v);
  }
  bool str(std::string& s) {
    uint32_t n = 0;
    if (!pod(n)) return false;
    s.resize(n);
    return take(s.data(), n);
  }
  // What is buffered is copied here; only a field that runs past it reads the pipe.
  bool take(void* out, size_t n) {
    if (n > end_ - at_) return take_reading(out, n);
    std::memcpy(out, buf_ + at_, n);
    at_ += n;
    return true;
  }
  bool take_reading(void* out, size_t n);
  int fd_;
  char buf_[1 << 16];
  size_t at_ = 0, end_ = 0;
};

}  // namespace kuota::payroll
