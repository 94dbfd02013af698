// common/output.hpp: text written to a stdio stream (standard output, a file of notices) with
// every failure seen: the first one is kept, nothing more is written after it, and it is told
// as "write error on NAME: reason". Does not own the stream. Thread rule: one thread.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "common/status.hpp"

namespace kuota {

class Output {
 public:
  // `name` for messages: "standard output", or the file's name.
  Output(std::FILE* f, std::string name) : f_(f), name_(std::move(name)) {}

  // Writes `s` (buffered by the stream).
  void write(std::string_view s);
  // Writes what the stream holds; the first failure so far, if any.
  Status flush();
  // Flushes and closes the stream; the first failure, if any. Nothing is written after it.
  Status close();
  // The first failure so far, if any.
  Status status() const;
  const std::string& name() const { return name_; }

 private:
  void failed();
  std::FILE* f_;
  std::string name_;
  int error_ = 0;  // errno of the first failure
};

}  // namespace kuota
