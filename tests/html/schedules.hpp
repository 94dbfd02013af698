// tests/html/schedules.hpp: made-up schedules for page tests.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

#include "html/model.hpp"

namespace kuota::html {

// A monthly schedule from January 2027 that pays `balance` off by `each` a period, with interest
// `rate` of the balance.
inline Schedule paying(const std::string& prestamo, double balance, double each,
                       double rate = 0.01) {
  Schedule s;
  s.prestamo = prestamo;
  s.empleado = "E";
  s.concepto = "PRES";
  for (int i = 0; balance > 0; ++i) {
    ScheduleRow r;
    char name[48], from[32], to[32];
    std::snprintf(name, sizeof name, "MEN-%04d-%02d", 2027 + i / 12, 1 + i % 12);
    std::snprintf(from, sizeof from, "%04d-%02d-01", 2027 + i / 12, 1 + i % 12);
    std::snprintf(to, sizeof to, "%04d-%02d-28", 2027 + i / 12, 1 + i % 12);
    r.periodo = name;
    r.f_inicial = from;
    r.f_final = to;
    r.balance_before = balance;
    r.interest = balance * rate;
    r.installment = std::min(each, balance);
    r.due = true;
    balance -= r.installment;
    r.balance_after = balance;
    s.total_interest += r.interest;
    s.total_installments += r.installment;
    s.rows.push_back(r);
  }
  s.end = ScheduleEnd::PaidOff;
  return s;
}

}  // namespace kuota::html
