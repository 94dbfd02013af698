// kuota/salary_module.hpp: the salary-module file that KUOTA.DLL loads for a salary-history
// record, and the module names it refuses: one definition for the module and for the host
// programs that predict what it will do. Header-only and stateless; the caller owns every
// buffer. Safe on any thread.
#pragma once

#include <kuota/text.hpp>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kuota::salary_module {

// The longest module path the module keeps (its RutaDll is a STRING(60)).
inline constexpr size_t kPathWidth = 60;

// A module name that could reach outside the folder of salary modules is never loaded: one
// holding '/', '\' or "..".
constexpr bool acceptable(std::string_view nombre) {
  return nombre.find('/') == std::string_view::npos &&
         nombre.find('\\') == std::string_view::npos && nombre.find("..") == std::string_view::npos;
}

// The module's path for GLO:PATHDLL `pathdll` and HSL:Dll `nombre`: both without trailing
// spaces, then ".DLL", cut to kPathWidth characters.
struct Path {
  text::Builder<kPathWidth + 1> cut;  // as the module keeps it
  size_t whole = 0;                   // its length before the cut
  bool too_long() const { return whole > kPathWidth; }
};
inline Path path(std::string_view pathdll, std::string_view nombre) {
  pathdll = text::clip(pathdll);
  nombre = text::clip(nombre);
  Path p;
  p.cut << pathdll << nombre << ".DLL";
  p.whole = pathdll.size() + nombre.size() + 4;
  return p;
}

// The file handed to the module call service for the module path `ruta` (as the module keeps
// it): without trailing spaces, ASCII letters upper-cased, zero-terminated in `out`.
inline void file(std::string_view ruta, char (&out)[kPathWidth + 1]) {
  ruta = text::clip(ruta);
  const size_t n = std::min(ruta.size(), kPathWidth);
  std::memcpy(out, ruta.data(), n);
  out[n] = 0;
  text::upper_ascii(out, n);
}

// The entry called in it for the module name `nombre`: the name without trailing spaces,
// ASCII letters upper-cased, then "@F", zero-terminated in `out` (cut to N-1 bytes).
template <size_t N>
inline void entry(std::string_view nombre, char (&out)[N]) {
  text::Builder<N> e;
  e << text::clip(nombre) << "@F";
  std::memcpy(out, e.c_str(), e.view().size() + 1);
  text::upper_ascii(out, e.view().size());
}

}  // namespace kuota::salary_module
