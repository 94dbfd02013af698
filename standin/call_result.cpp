// Words for the results of the module call service; where the running program lives.
#include <unistd.h>

#include "standin.hpp"

namespace kuota::standin {

const char* call_result_text(int32_t code) {
  switch (code) {
    case KH_CALL_OK:
      return "called";
    case KH_CALL_NO_FILE:
      return "no such file";
    case KH_CALL_NOT_LOADABLE:
      return "not a loadable module";
    case KH_CALL_NO_ENTRY:
      return "the module has no such entry";
    case KH_CALL_REFUSED:
      return "the name was refused";
    default:
      return "the call failed";
  }
}

std::string program_dir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  const std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/') + 1);
}

}  // namespace kuota::standin
