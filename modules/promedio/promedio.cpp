// modules/promedio/promedio.cpp: PROMEDIO.DLL, an example salary module. It leaves in
// GLO:SALARIO the employee's periodic salary averaged over the days of the window that ends on
// GLO:F_FINAL (README.md). Runs on the calling thread, inside its caller's call; it borrows the
// caller's HSL:RECORD and gives it back as it found it.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kuota/host.h"
#include "kuota/records.hpp"
#include "kuota/text.hpp"

namespace {

using namespace kuota;

constexpr int32_t kDiasVentana = 180;  // the window: this many days up to GLO:F_FINAL

// Sum of salary x days over the window, for the spans in which each salary was in force.
class Promedio {
 public:
  Promedio(int32_t primero, int32_t ultimo) : primero_(primero), ultimo_(ultimo) {}

  // The next history record in date order: `salario` is in force from `fecha` on.
  void Registro(int32_t fecha, double salario) {
    Cierra(fecha);
    vigente_ = salario;
    desde_ = fecha;
    hay_ = true;
  }
  // The average over the days of the window that had a salary; 0 when none had. Once, after
  // the last record.
  double Valor() {
    Cierra(ultimo_ + 1);
    return dias_ > 0 ? suma_ / static_cast<double>(dias_) : 0.0;
  }

 private:
  // The salary in force stops counting on day `hasta`.
  void Cierra(int32_t hasta) {
    const int32_t desde = std::max(desde_, primero_);
    if (!hay_ || hasta <= desde) return;
    suma_ += vigente_ * (hasta - desde);
    dias_ += hasta - desde;
  }

  int32_t primero_, ultimo_;
  bool hay_ = false;
  double vigente_ = 0;
  int32_t desde_ = 0;
  double suma_ = 0;
  int64_t dias_ = 0;
};

}  // namespace

KH_ENTRY(PROMEDIO) {
  const auto* EMP = static_cast<const unsigned char*>(kh_instance(&DICNOM_EMP_RECORD));
  auto* HSL = static_cast<unsigned char*>(kh_instance(&DICNOM_HSL_RECORD));
  auto* FILE_HSL = static_cast<kh_file*>(kh_instance(&DICNOM_FILE_HSL));
  auto* HSLLLAVE = static_cast<kh_key*>(kh_instance(&DICNOM_HSL_HSLLLAVE));
  auto* RELATE_HSL = static_cast<kh_relate*>(kh_instance(&DICNOM_RELATE_HSL));
  using namespace rec;

  const int32_t fin = kh_date_to_day(DICNOM_GLO_F_FINAL);
  DICNOM_GLO_SALARIO = 0;
  if (fin <= 0) return;  // no period end, no salary

  unsigned char guardado[hsl::kSize];
  std::memcpy(guardado, HSL, sizeof guardado);
  RELATE_HSL->ops->open(RELATE_HSL, 0);  // nests: an HSL the caller has open stays open

  // From the employee's earliest record, in key order (dates ascending).
  kh_clear_lowest(HSL, &DICNOM_HSL_RECORD_DESC);
  text::put_cstring(HSL, hsl::Empleado, text::cstring(EMP, emp::Empleado));
  kh_day_to_date(0, date_at(HSL, hsl::Fecha));
  kh_set_position(HSLLLAVE);
  Promedio promedio(fin - kDiasVentana + 1, fin);
  for (kh_next(FILE_HSL); kh_error() == KH_ERR_NONE; kh_next(FILE_HSL)) {
    const int32_t fecha = kh_date_to_day(date_at(HSL, hsl::Fecha));
    if (!text::same(text::cstring(HSL, hsl::Empleado), text::cstring(EMP, emp::Empleado)) ||
        fecha > fin)
      break;
    promedio.Registro(fecha, get_real(HSL, hsl::Salario));
  }
  DICNOM_GLO_SALARIO = promedio.Valor();

  RELATE_HSL->ops->close(RELATE_HSL, 0);
  std::memcpy(HSL, guardado, sizeof guardado);
}
