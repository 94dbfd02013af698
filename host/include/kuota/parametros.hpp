// kuota/parametros.hpp: the concept parameters that KUOTA.DLL reads through VARCPTGEN, and how
// it reads each one: one list for the module and for the host programs that check the values.
// Header-only and constant; safe on any thread.
#pragma once

#include <array>
#include <string_view>

namespace kuota::parametros {

struct Parametro {
  const char* nombre;  // PARAMETROS.Nombre
  bool real;           // read as a REAL (an exponent allowed), else as a decimal number
};

inline constexpr Parametro ValorBen{"ValorBen", true};  // benefit value
inline constexpr Parametro PrcBen{"PrcBen", false};     // benefit rate, in percent
inline constexpr Parametro PrcPres{"PrcPres", false};   // loan rate, in percent
inline constexpr Parametro PrcSlrB{"PrcSlrB", false};   // cap on the monthly base salary, in percent
inline constexpr Parametro PrcAplK{"PrcAplK", false};   // rate over the cap, in percent
inline constexpr Parametro FacPre{"FacPre", true};      // interest divisor
inline constexpr Parametro Debug{"Debug", false};       // traces, on when not 0

inline constexpr std::array<Parametro, 7> kTodos = {ValorBen, PrcBen,  PrcPres, PrcSlrB,
                                                    PrcAplK,  FacPre, Debug};

// The parameter of that name, or nullptr for a name the module does not read.
constexpr const Parametro* find(std::string_view nombre) {
  for (const Parametro& p : kTodos)
    if (nombre == p.nombre) return &p;
  return nullptr;
}

}  // namespace kuota::parametros
