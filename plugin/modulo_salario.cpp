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
#include "kuota/salary_module.hpp"
#include "kuota/text.hpp"
#include "llamada.hpp"

namespace kuota::plugin {
namespace {

constexpr size_t kRuta = Llamada::kAnchoRutaDll;
constexpr size_t kNombre = rec::hsl::Dll.width - 1;
static_assert(kRuta == salary_module::kPathWidth);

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
  RutaDll.assign(salary_module::path(text::cstring(DICNOM_GLO_PATHDLL), nombre).cut.view());

  char archivo[kRuta + 1];
  char entrada[kNombre + 3];
  salary_module::file(RutaDll.view(), archivo);
  salary_module::entry(nombre, entrada);

  ResLlamada =
      salary_module::acceptable(nombre) ? kh_call_module(archivo, entrada) : KH_CALL_REFUSED;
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
