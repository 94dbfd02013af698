// common/output.cpp: checked writes.
#include "output.hpp"

#include <cerrno>
#include <cstring>

namespace kuota {

// Turns stdio failures into a Status: errno is cleared before each stdio call, so failed() records
// that call's reason, or EIO when it set none.
void Output::failed() {
  if (error_ == 0) error_ = errno != 0 ? errno : EIO;
}

void Output::write(std::string_view s) {
  if (error_ != 0 || f_ == nullptr || s.empty()) return;
  errno = 0;
  if (std::fwrite(s.data(), 1, s.size(), f_) != s.size()) failed();
}

Status Output::flush() {
  if (error_ == 0 && f_ != nullptr) {
    errno = 0;
    if (std::fflush(f_) != 0 || std::ferror(f_)) failed();
  }
  return status();
}

Status Output::close() {
  flush();
  // Runs even after an earlier error; clearing f_ keeps later calls off the closed stream.
  if (f_ != nullptr) {
    errno = 0;
    if (std::fclose(f_) != 0) failed();
    f_ = nullptr;
  }
  return status();
}

Status Output::status() const {
  if (error_ == 0) return Status::Ok();
  return Status::Error("write error on " + name_ + ": " + std::strerror(error_));
}

}  // namespace kuota
