// payroll/traces.cpp: reading the module's trace notices back into their values.
#include "traces.hpp"

#include <array>
#include <charconv>
#include <string_view>

#include "common/dates.hpp"

namespace kuota::payroll {
namespace {

// Walks one notice's text: its labels must come in order, each value lies between two labels.
class Scan {
 public:
  // Keeps only a view, so the notice's text must outlive the scan and the views it hands out.
  explicit Scan(std::string_view text) : t_(text) {}

  // A mismatch clears ok_ for good and later calls then read nothing, so the readers below run
  // straight through and ask done() once at the end.
  void label(std::string_view l) {
    if (ok_ && t_.substr(at_).starts_with(l))
      at_ += l.size();
    else
      ok_ = false;
  }
  // The text up to the first `next` (the rest of the notice when `next` is empty).
  std::string_view until(std::string_view next) {
    if (!ok_) return {};
    const size_t end = next.empty() ? t_.size() : t_.find(next, at_);
    if (end == std::string_view::npos) {
      ok_ = false;
      return {};
    }
    const std::string_view v = t_.substr(at_, end - at_);
    // Stops in front of `next` without consuming it; the caller's following label() call steps
    // over it. A value may therefore be empty, when two labels adjoin.
    at_ = end;
    return v;
  }
  std::string code(std::string_view next) { return std::string(until(next)); }
  // A number in the notices' plain form, "nan", "inf" or "-inf".
  double number(std::string_view next) {
    const std::string_view v = until(next);
    double d = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
    // The number must fill the whole gap between the labels: "12x", a leading space, an empty text
    // or a value out of double's range all fail the scan.
    if (v.empty() || ec != std::errc() || end != v.data() + v.size()) ok_ = false;
    return d;
  }
  // DD.MM.YYYY, or the empty text for no date (0).
  int32_t date(std::string_view next) {
    const std::string_view v = until(next);
    if (v.empty()) return 0;
    int d = 0, m = 0, y = 0;
    const auto part = [&](size_t at, size_t len, int& out) {
      const auto [end, ec] = std::from_chars(v.data() + at, v.data() + at + len, out);
      return ec == std::errc() && end == v.data() + at + len;
    };
    // The length is tested first, so the indexing and the part() reads stay inside the text.
    // "05.03.2024" gives d = 5, m = 3, y = 2024.
    if (v.size() != 10 || v[2] != '.' || v[5] != '.' || !part(0, 2, d) || !part(3, 2, m) ||
        !part(6, 4, y)) {
      ok_ = false;
      return 0;
    }
    const auto day = kuota::day_from_ymd({y, m, d});
    if (!day) ok_ = false;
    return day.value_or(0);
  }
  // Whether every label matched and the whole text was read.
  bool done() const { return ok_ && at_ == t_.size(); }

 private:
  std::string_view t_;
  size_t at_ = 0;
  bool ok_ = true;
};

// Hands the value over only if the scan succeeded to the last character, so a partly filled struct
// never leaves a reader.
template <typename T>
std::optional<T> done(const Scan& s, T v) {
  return s.done() ? std::optional<T>(std::move(v)) : std::nullopt;
}

// For " Empleado 12 nro Prestamo 7 MSP:Monto_T 100 MSP:Acum_Pag 40 Saldo 60" the codes are "12"
// and "7" and the numbers 100, 40 and 60. TraceS1 and TraceS2 notices also start with " Empleado
// ", but fail here for want of " nro Prestamo ".
std::optional<TraceT1> t1(std::string_view text) {
  Scan s(text);
  TraceT1 v;
  s.label(" Empleado ");
  v.empleado = s.code(" nro Prestamo ");
  s.label(" nro Prestamo ");
  v.prestamo = s.code(" MSP:Monto_T ");
  s.label(" MSP:Monto_T ");
  v.monto_t = s.number(" MSP:Acum_Pag ");
  s.label(" MSP:Acum_Pag ");
  v.acum_pag = s.number(" Saldo ");
  s.label(" Saldo ");
  v.saldo = s.number("");
  return done(s, std::move(v));
}

// A trace of numbers alone: each label followed by its number, in order.
template <size_t N>
std::optional<std::array<double, N>> numbers(std::string_view text,
                                             const std::array<std::string_view, N>& labels) {
  Scan s(text);
  std::array<double, N> v{};
  for (size_t i = 0; i < N; ++i) {
    s.label(labels[i]);
    // Each number ends where the next label begins; the last one has no next label and runs to the
    // end of the text.
    v[i] = s.number(i + 1 < N ? labels[i + 1] : std::string_view());
  }
  return s.done() ? std::optional(v) : std::nullopt;
}

std::optional<TraceT2> t2(std::string_view text) {
  const auto v = numbers<8>(
      text, {" Valor Beneficio ", " Porcentaje beneficio ", " Tbc:FacPre ", " Interes beneficio ",
             " Valor restante ", " Porcentaje prestamo ", " Interes Pres ", " Interes "});
  if (!v) return std::nullopt;
  const auto& n = *v;
  // Filled by position, so the label list above and the fields of TraceT2 must keep the same
  // order. The same holds for the other readers built on numbers().
  return TraceT2{n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]};
}

std::optional<TraceT3> t3(std::string_view text) {
  const auto v = numbers<4>(
      text, {" Salario Base Mensual ", " Porcentaje Salario Men ", " Tope ", " Interes "});
  if (!v) return std::nullopt;
  return TraceT3{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
}

std::optional<TraceT4> t4(std::string_view text) {
  const auto v = numbers<4>(text, {" Cuota ", " Tope ", " Interes ", " Porcentaje que aplica "});
  if (!v) return std::nullopt;
  return TraceT4{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
}

std::optional<TraceT5> t5(std::string_view text) {
  Scan s(text);
  TraceT5 v;
  s.label(" Concepto del abono ");
  v.concepto = s.code(" Cuota ");
  s.label(" Cuota ");
  v.cuota = s.number(" Cpto Interes ");
  // This label itself contains " Interes ", so it has to be consumed before the search for "
  // Interes " that ends the code.
  s.label(" Cpto Interes ");
  v.cpto_interes = s.code(" Interes ");
  s.label(" Interes ");
  v.interes = s.number("");
  return done(s, std::move(v));
}

std::optional<TraceS1> s1(std::string_view text) {
  Scan s(text);
  TraceS1 v;
  s.label(" Empleado ");
  v.empleado = s.code(" FInicial Periodo ");
  s.label(" FInicial Periodo ");
  v.f_inicial = s.date(" FFinal Periodo ");
  s.label(" FFinal Periodo ");
  v.f_final = s.date("");
  return done(s, std::move(v));
}

std::optional<TraceS2> s2(std::string_view text) {
  Scan s(text);
  TraceS2 v;
  s.label(" Empleado ");
  v.empleado = s.code(" Salario de ");
  s.label(" Salario de ");
  // With no text between the two labels, fecha is 0 and the notice still counts as read. The
  // second label ends in two spaces, both of which must be consumed because number() accepts no
  // leading space.
  v.fecha = s.date(" Salario Periodo de  ");
  s.label(" Salario Periodo de  ");
  v.salario = s.number("");
  return done(s, std::move(v));
}

std::optional<TraceS3> s3(std::string_view text) {
  const auto v = numbers<5>(text, {" Salario Periodico ", " Dias Periodo ", " Horas Periodo ",
                                   " Horas Por Mes ", " Salario Base Mensual "});
  if (!v) return std::nullopt;
  const auto& n = *v;
  return TraceS3{n[0], n[1], n[2], n[3], n[4]};
}

// Keeps the first reading of a trace; true when `v` is one.
template <typename T>
bool take(std::optional<T>& slot, std::optional<T> v) {
  // A filled slot refuses a second reading, so a repeated notice is turned down by its own reader,
  // matches no other, and ends up in `unread`.
  if (!v || slot) return false;
  slot = std::move(v);
  return true;
}

}  // namespace

Traces read_traces(const std::vector<standin::Notice>& notices) {
  Traces t;
  for (const standin::Notice& n : notices) {
    if (n.kind == standin::Notice::Message) {
      t.messages.push_back(n.text);
      continue;
    }
    const std::string_view x = n.text;
    // The chain stops at the first reader whose result is taken. The readers' label sequences
    // differ, so a notice fits at most one of them and the order of the calls does not affect the
    // result.
    if (take(t.t1, t1(x)) || take(t.t2, t2(x)) || take(t.t3, t3(x)) || take(t.t4, t4(x)) ||
        take(t.t5, t5(x)) || take(t.s1, s1(x)) || take(t.s2, s2(x)) || take(t.s3, s3(x)))
      continue;
    t.unread.push_back(n.text);
  }
  return t;
}

}  // namespace kuota::payroll
