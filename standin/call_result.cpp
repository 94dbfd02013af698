// Words for the results of the module call service.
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

}  // namespace kuota::standin
