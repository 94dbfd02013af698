// plugin/modulo_salario.cpp: the call of a salary module named by the applicable
// salary-history record. The module runs on this thread, inside the call; GLO:F_INICIAL and
// GLO:F_FINAL hold the period end only for its length.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "aviso.hpp"
#include "instancia.hpp"
#include "kuota/host.h"
#include "kuota/records.hpp"
#include "kuota/text.hpp"
#include "llamada.hpp"

namespace kuota::plugin {
namespace {

constexpr size_t kRuta = Llamada::kAnchoRutaDll;
constexpr size_t kNombre = rec::hsl::Dll.width - 1;

// A module name that could reach outside the folder of salary modules is never loaded.
bool NombreAceptable(std::string_view nombre) {
  return nombre.find('/') == std::string_view::npos &&
         nombre.find('\\') == std::string_view::npos && nombre.find("..") == std::string_view::npos;
}

// Copies `texto` (at most N-1 bytes) upper-cased into `destino`, zero-terminated.
template <size_t N>
void Mayusculas(std::string_view texto, char (&destino)[N]) {
  const size_t n = std::min(texto.size(), N - 1);
  std::memcpy(destino, texto.data(), n);
  destino[n] = 0;
  text::upper_ascii(destino, n);
}

}  // namespace

void Llamada::LlamaModuloSalario(const unsigned char* HSL, const unsigned char* CPR) {
  using namespace rec;
  GuardaFInicial = kh_date_to_day(DICNOM_GLO_F_INICIAL);
  GuardaFFinal = kh_date_to_day(DICNOM_GLO_F_FINAL);
  const int32_t F_Final = kh_date_to_day(date_at(CPR, cpr::F_Final));
  kh_day_to_date(F_Final, DICNOM_GLO_F_INICIAL);
  kh_day_to_date(F_Final, DICNOM_GLO_F_FINAL);
  text::put_cstring(DICNOM_GLO_MONEDA, text::cstring(HSL, hsl::Moneda));

  // File: the folder prefix, the name and ".DLL", cut to 60 characters.
  const std::string_view nombre = text::clip(text::cstring(HSL, hsl::Dll));
  text::Builder<kRuta + 1> ruta;
  ruta << text::clip(text::cstring(DICNOM_GLO_PATHDLL)) << nombre << ".DLL";
  RutaDll.assign(ruta.view());

  char archivo[kRuta + 1];
  char entrada[kNombre + 3];
  Mayusculas(text::clip(RutaDll.view()), archivo);
  text::Builder<kNombre + 3> nombre_entrada;
  nombre_entrada << nombre << "@F";
  Mayusculas(nombre_entrada.view(), entrada);

  ResLlamada = NombreAceptable(nombre) ? kh_call_module(archivo, entrada) : KH_CALL_REFUSED;
  if (ResLlamada != 0) MensajeErrorModulo();

  kh_day_to_date(GuardaFInicial, DICNOM_GLO_F_INICIAL);
  kh_day_to_date(GuardaFFinal, DICNOM_GLO_F_FINAL);
  // Taken whether the call succeeded or not.
  SalarioPeriodo = DICNOM_GLO_SALARIO;
}

void Llamada::MensajeErrorModulo() const {
  Aviso texto;
  texto << "Error de Ejecución del DLL : " << Entero{ResLlamada} << " "
        << text::clip(RutaDll.view());
  kh_message(texto.c_str(), "", KH_ICON_QUESTION, KH_BUTTON_OK, KH_BUTTON_OK);
}

}  // namespace kuota::plugin
