// kuota/records.hpp: byte layouts of the host's records, one table per record, and the
// little-endian field accessors. Header-only and stateless; the buffers belong to the host.
// Safe on any thread: it touches only the buffer it is given.
#pragma once

#include <kuota/host.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace kuota::rec {

using Field = kh_field_desc;

// True when the fields are in offset order, do not overlap and fit a record of `size` bytes.
constexpr bool layout_ok(std::span<const Field> fields, uint32_t size) {
  uint32_t end = 0;
  for (const Field& f : fields) {
    if (f.offset < end || f.width == 0) return false;
    switch (f.type) {
      case KH_BYTE: if (f.width != 1) return false; break;
      case KH_SHORT: if (f.width != 2) return false; break;
      case KH_LONG: case KH_DATE: if (f.width != 4) return false; break;
      case KH_REAL: if (f.width != 8) return false; break;
      default: break;
    }
    end = f.offset + f.width;
  }
  return end <= size;
}

// EMP:RECORD, the employee.
namespace emp {
inline constexpr uint32_t kSize = 406;
inline constexpr Field Empleado{"EMP:Empleado", KH_CSTRING, 0, 21};          // employee code, key
inline constexpr Field Tipo_Nomina{"EMP:Tipo_Nomina", KH_CSTRING, 395, 11};  // payroll-type code
inline constexpr Field kFields[] = {Empleado, Tipo_Nomina};
static_assert(layout_ok(kFields, kSize));
static_assert(Empleado.offset == 0 && Tipo_Nomina.offset == 395);
}  // namespace emp

// TNM:RECORD, the payroll type.
namespace tnm {
inline constexpr uint32_t kSize = 60;
inline constexpr Field Codigo{"TNM:Codigo", KH_CSTRING, 0, 5};                // payroll-type code, key
inline constexpr Field Horas_Mes{"TNM:Horas_Mes", KH_REAL, 36, 8};            // hours per month
inline constexpr Field Horas_Periodo{"TNM:Horas_Periodo", KH_REAL, 44, 8};    // hours per period
inline constexpr Field Dias_Periodo{"TNM:Dias_Periodo", KH_REAL, 52, 8};      // days per period
inline constexpr Field kFields[] = {Codigo, Horas_Mes, Horas_Periodo, Dias_Periodo};
static_assert(layout_ok(kFields, kSize));
static_assert(Codigo.offset == 0 && Horas_Mes.offset == 36 && Horas_Periodo.offset == 44 &&
              Dias_Periodo.offset == 52);
}  // namespace tnm

// HSL:RECORD, one entry of an employee's salary history. Bytes 0 to 3 and the gaps are the
// host's.
namespace hsl {
inline constexpr uint32_t kSize = 108;
inline constexpr Field Empleado{"HSL:Empleado", KH_CSTRING, 4, 21};  // employee code, key part 1
inline constexpr Field Fecha{"HSL:Fecha", KH_DATE, 25, 4};           // salary applies from, key part 2
inline constexpr Field Salario{"HSL:Salario", KH_REAL, 29, 8};       // salary of one payroll period
inline constexpr Field Usa_Dll{"HSL:Usa_Dll", KH_SHORT, 61, 2};      // not 0: a salary module decides
inline constexpr Field Moneda{"HSL:Moneda", KH_CSTRING, 63, 4};      // currency for the salary module
inline constexpr Field Dll{"HSL:Dll", KH_CSTRING, 67, 41};           // salary-module name
inline constexpr Field kFields[] = {Empleado, Fecha, Salario, Usa_Dll, Moneda, Dll};
static_assert(layout_ok(kFields, kSize));
static_assert(Empleado.offset == 4 && Fecha.offset == 25 && Salario.offset == 29 &&
              Usa_Dll.offset == 61 && Moneda.offset == 63 && Dll.offset == 67);
}  // namespace hsl

// CPR:RECORD, the current payroll period.
namespace cpr {
inline constexpr uint32_t kSize = 211;
inline constexpr Field F_Inicial{"CPR:F_Inicial", KH_DATE, 203, 4};  // first day of the period
inline constexpr Field F_Final{"CPR:F_Final", KH_DATE, 207, 4};      // last day of the period
inline constexpr Field kFields[] = {F_Inicial, F_Final};
static_assert(layout_ok(kFields, kSize));
static_assert(F_Inicial.offset == 203 && F_Final.offset == 207);
}  // namespace cpr

// MSP:RECORD, the loan being liquidated.
namespace msp {
inline constexpr uint32_t kSize = 161;
inline constexpr Field Empleado{"MSP:Empleado", KH_CSTRING, 0, 21};       // borrower's employee code
inline constexpr Field Prestamo{"MSP:Prestamo", KH_CSTRING, 21, 57};      // loan number
inline constexpr Field F_Prestamo{"MSP:F_Prestamo", KH_DATE, 78, 4};      // date of the loan
inline constexpr Field Monto_T{"MSP:Monto_T", KH_REAL, 90, 8};            // total amount of the loan
inline constexpr Field Acum_Pag{"MSP:Acum_Pag", KH_REAL, 98, 8};          // amount repaid so far
inline constexpr Field Dias_Abono{"MSP:Dias_Abono", KH_LONG, 110, 4};     // days between installments
inline constexpr Field F_Ult_Abono{"MSP:F_Ult_Abono", KH_DATE, 157, 4};   // date of the last installment
inline constexpr Field kFields[] = {Empleado, Prestamo, F_Prestamo, Monto_T,
                                    Acum_Pag, Dias_Abono, F_Ult_Abono};
static_assert(layout_ok(kFields, kSize));
static_assert(Empleado.offset == 0 && Prestamo.offset == 21 && F_Prestamo.offset == 78 &&
              Monto_T.offset == 90 && Acum_Pag.offset == 98 && Dias_Abono.offset == 110 &&
              F_Ult_Abono.offset == 157);
}  // namespace msp

// CMP:RECORD, the payroll concept being computed.
namespace cmp {
inline constexpr uint32_t kSize = 56;
inline constexpr Field Concepto{"CMP:Concepto", KH_CSTRING, 36, 10};          // installment concept
inline constexpr Field Cpto_Interes{"CMP:Cpto_Interes", KH_CSTRING, 46, 10};  // interest concept
inline constexpr Field kFields[] = {Concepto, Cpto_Interes};
static_assert(layout_ok(kFields, kSize));
static_assert(Concepto.offset == 36 && Cpto_Interes.offset == 46);
}  // namespace cmp

// An entry of the output queue GLO:TAB_N, and so its entry buffer. Bytes 5 to 12 are the
// host's.
namespace tab_n {
inline constexpr uint32_t kSize = 21;
inline constexpr uint32_t kHostBytes = 5;      // offset of the host's 8 bytes
inline constexpr uint32_t kHostBytesWidth = 8;
inline constexpr Field Concepto{"TAB_N:Concepto", KH_CSTRING, 0, 5};  // concept code
inline constexpr Field Valor{"TAB_N:Valor", KH_REAL, 13, 8};          // amount
inline constexpr Field kFields[] = {Concepto, Valor};
static_assert(layout_ok(kFields, kSize));
static_assert(Concepto.offset == 0 && Valor.offset == 13);
static_assert(kHostBytes == Concepto.offset + Concepto.width &&
              kHostBytes + kHostBytesWidth == Valor.offset);
}  // namespace tab_n

// Little-endian loads and stores of unsigned integers at any offset, through memcpy.
template <typename U>
constexpr U to_little(U v) {
  if constexpr (std::endian::native == std::endian::little) {
    return v;
  } else {
    U r = 0;
    for (unsigned i = 0; i < sizeof(U); ++i) r = U(r << 8) | U((v >> (8 * i)) & 0xff);
    return r;
  }
}
template <typename U>
inline U load(const unsigned char* p) {
  U v;
  std::memcpy(&v, p, sizeof v);
  return to_little(v);
}
template <typename U>
inline void store(unsigned char* p, U v) {
  v = to_little(v);
  std::memcpy(p, &v, sizeof v);
}

inline double get_real(const unsigned char* rec, const Field& f) {
  return std::bit_cast<double>(load<uint64_t>(rec + f.offset));
}
inline void put_real(unsigned char* rec, const Field& f, double v) {
  store<uint64_t>(rec + f.offset, std::bit_cast<uint64_t>(v));
}
inline int32_t get_long(const unsigned char* rec, const Field& f) {
  return static_cast<int32_t>(load<uint32_t>(rec + f.offset));
}
inline void put_long(unsigned char* rec, const Field& f, int32_t v) {
  store<uint32_t>(rec + f.offset, static_cast<uint32_t>(v));
}
inline int16_t get_short(const unsigned char* rec, const Field& f) {
  return static_cast<int16_t>(load<uint16_t>(rec + f.offset));
}
inline void put_short(unsigned char* rec, const Field& f, int16_t v) {
  store<uint16_t>(rec + f.offset, static_cast<uint16_t>(v));
}
// A DATE field is handed to the date services of kuota/host.h by its address.
inline unsigned char* date_at(unsigned char* rec, const Field& f) { return rec + f.offset; }
inline const unsigned char* date_at(const unsigned char* rec, const Field& f) {
  return rec + f.offset;
}

}  // namespace kuota::rec
