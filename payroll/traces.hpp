// payroll/traces.hpp: the module's trace notices read back as data. Each trace is recognised
// by its labels, in their order, and its values are taken as the text shows them (numbers of
// at most 15 significant digits, dates DD.MM.YYYY). Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "standin/standin.hpp"

namespace kuota::payroll {

// After the balance: the loan as the module saw it.
struct TraceT1 {
  std::string empleado, prestamo;
  double monto_t = 0, acum_pag = 0, saldo = 0;
};
// After the interest.
struct TraceT2 {
  double valorben = 0, prcben = 0, facpre = 0, interesben = 0, valorrestante = 0, prcpres = 0,
         interespres = 0, interes = 0;
};
// After the cap.
struct TraceT3 {
  double salariobase = 0, prcslrb = 0, tope = 0, interes = 0;
};
// After the installment.
struct TraceT4 {
  double cuota = 0, tope = 0, interes = 0, prcaplk = 0;
};
// After the entries.
struct TraceT5 {
  std::string concepto, cpto_interes;
  double cuota = 0, interes = 0;
};
// The employee and payroll type were found.
struct TraceS1 {
  std::string empleado;
  int32_t f_inicial = 0, f_final = 0;  // day numbers, 0: no date
};
// After the salary-history scan.
struct TraceS2 {
  std::string empleado;
  int32_t fecha = 0;  // of the record taken; 0: none was
  double salario = 0;
};
// After the monthly salary.
struct TraceS3 {
  double salarioperiodo = 0, dias_periodo = 0, horas_periodo = 0, horas_mes = 0, salariobase = 0;
};

struct Traces {
  std::optional<TraceT1> t1;
  std::optional<TraceT2> t2;
  std::optional<TraceT3> t3;
  std::optional<TraceT4> t4;
  std::optional<TraceT5> t5;
  std::optional<TraceS1> s1;
  std::optional<TraceS2> s2;
  std::optional<TraceS3> s3;
  std::vector<std::string> messages;  // message boxes, in order
  std::vector<std::string> unread;    // trace notices that are none of the above
};

// Reads the notices of one call. A notice that repeats one already read goes to `unread`.
Traces read_traces(const std::vector<standin::Notice>& notices);

}  // namespace kuota::payroll
