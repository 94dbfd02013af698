// plugin/aviso.hpp: the text of one operator notice, built in a fixed buffer on the stack
// (no allocation): labels and field texts as given, REALs and dates in the host's trace
// forms. Text beyond the capacity is cut. One Aviso per notice, on one thread.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "kuota/host.h"
#include "kuota/text.hpp"

namespace kuota::plugin {

struct Numero {  // a REAL in plain decimal form
  double valor;
};
struct Fecha {  // a day number as DD.MM.YYYY; empty for no date
  int32_t dia;
};
struct Entero {  // a 32-bit integer in decimal
  int32_t valor;
};

class Aviso {
 public:
  // Room for the longest trace: eight REALs of up to kNumero characters and the labels.
  static constexpr size_t kCapacidad = 4096;
  // The fixed form of the largest and of the smallest REAL fits in this many bytes.
  static constexpr size_t kNumero = 352;

  Aviso& operator<<(std::string_view texto) {
    b_ << texto;
    return *this;
  }
  Aviso& operator<<(Numero n) {
    char t[kNumero];
    const size_t largo = kh_real_text(n.valor, t, sizeof t);
    b_ << std::string_view(t, std::min(largo, sizeof t - 1));
    return *this;
  }
  Aviso& operator<<(Fecha f) {
    char t[16];
    const size_t largo = kh_date_text(f.dia, t, sizeof t);
    b_ << std::string_view(t, std::min(largo, sizeof t - 1));
    return *this;
  }
  Aviso& operator<<(Entero e) {
    char t[12];
    const auto r = std::to_chars(t, t + sizeof t, e.valor);
    b_ << std::string_view(t, static_cast<size_t>(r.ptr - t));
    return *this;
  }
  const char* c_str() const { return b_.c_str(); }

 private:
  text::Builder<kCapacidad> b_;
};

}  // namespace kuota::plugin
