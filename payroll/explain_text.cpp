// payroll/explain_text.cpp: the text form of an explanation, for people.
#include <kuota/host.h>

#include <algorithm>
#include <iterator>
#include <kuota/records.hpp>
#include <kuota/text.hpp>

#include "explain.hpp"
#include "explain_form.hpp"
#include "standin/standin.hpp"

namespace kuota::payroll {
namespace {

using form::date;
using form::num;

// Columns of a UTF-8 text: one per character.
size_t columns(std::string_view s) {
  size_t n = 0;
  // Continuation bytes of UTF-8 have the form 10xxxxxx and are not counted, so "año" is 4 bytes
  // but 3 columns.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The byte length of the first `cols` characters of `s`.
size_t bytes_of(std::string_view s, size_t cols) {
  size_t i = 0;
  for (size_t c = 0; i < s.size(); ++i) {
    // The stop is at the first byte of the next character, so a cut here never splits one: for
    // "año" and 2 columns the result is 3. A text with no more than `cols` characters gives its
    // whole size.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && c++ == cols) break;
  }
  return i;
}

// Lines of at most `width` columns: a longer one is broken at spaces, its continuations
// indented two more than it; a word longer than the room is broken where the room ends.
class Lines {
 public:
  // The floor of 20 keeps room for text beside the continuation indent, which takes at most half
  // the width.
  explicit Lines(size_t width) : width_(width < 20 ? 20 : width) {}

  void add(std::string_view line) {
    size_t indent = line.find_first_not_of(' ');
    // An empty line, or one of spaces alone, counts as not indented.
    if (indent == std::string_view::npos) indent = 0;
    // A deeply indented line would otherwise leave its continuations little or no room.
    const std::string lead(std::min(indent + 2, width_ / 2), ' ');
    bool first = true;
    while (columns(line) > width_) {
      const size_t room = bytes_of(line, width_);
      // The search includes the byte at `room` itself, so a word that ends exactly at the width
      // stays whole on this line.
      size_t cut = line.rfind(' ', room);
      // A space inside the indent is no place to break: it would put out a blank line and, on a
      // continuation, take nothing off the text. Cutting at `room` instead makes every pass
      // shorten what is left, so the loop ends.
      if (cut == std::string_view::npos || cut <= (first ? indent : lead.size())) cut = room;
      out_.append(line.substr(0, cut));
      out_ += '\n';
      line.remove_prefix(cut);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      text_.assign(lead).append(line);
      line = text_;
      first = false;
    }
    out_.append(line);
    out_ += '\n';
  }
  void blank() { out_ += '\n'; }
  void head(std::string_view title) {
    blank();
    add(title);
  }
  // Moves the text out, so it is called once, as the last use of the object.
  std::string take() { return std::move(out_); }

 private:
  size_t width_;
  std::string out_, text_;
};

std::string si_text(int32_t code) {
  return standin::call_result_text(code);
}

// Nothing inside the text is escaped. An empty text becomes two quote marks, the form parameters()
// compares with.
std::string quoted(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

struct Meaning {
  // parameters() picks the applied value by comparing this name, so a new row needs its own branch
  // there or its value shows as "?".
  const char* name;
  const char* scale;  // after "-> value"
};
// The seven parameters in the order the module reads them, with what the value applied means.
constexpr Meaning kMeanings[] = {
    {"ValorBen", ": the part of the balance that bears the benefit rate"},
    {"PrcBen", " % a year on that part"},
    {"PrcPres", " % a year on the rest of the balance"},
    {"PrcSlrB", " % of the monthly base salary: the cap"},
    {"PrcAplK", " % of the interest, taken when the interest exceeds the cap"},
    {"FacPre", ": the interest divisor (periods in a year)"},
    {"Debug", ""},
};

void when(Lines& o, const Explanation& e) {
  const LoanState& l = e.loan;
  o.head("When it falls due");
  // Without a due rule there are no dates to show: the two day counts being equal is the whole
  // reason.
  if (!e.due) {
    o.add("  Dias_Abono " + std::to_string(l.dias_abono) + " = the payroll type's Dias_Periodo " +
          num(e.dias_periodo) + ": worked out in every period, with no due check.");
    return;
  }
  const DueRule& d = *e.due;
  o.add("  Dias_Abono " + std::to_string(l.dias_abono) +
        " differs from the payroll type's Dias_Periodo " + num(e.dias_periodo) +
        ", so the due rule decides:");
  o.add("  the next installment falls due Dias_Abono days after the last one, and is charged in a");
  o.add(
      "  period that ends on or after that day (an end on 28 or 29 February counts as the 30th).");
  o.add(d.from_loan_date ? "  Last installment: none yet (F_Ult_Abono is empty), so the loan date "
                           "F_Prestamo " +
                               date(d.last) + " is taken"
                         : "  Last installment: F_Ult_Abono " + date(d.last));
  o.add("  Due day: " + date(d.last) + " + " + std::to_string(l.dias_abono) +
        " days = " + date(d.due_day));
  // The adjusted date is shown only when it differs from the period's end, since the comparison
  // below uses `limit` and not `f_final`.
  o.add("  Period end: " + date(e.f_final) +
        (d.adjustment ? ", counted as " + date(d.limit) + " (+" + std::to_string(d.adjustment) +
                            (d.adjustment == 1 ? " day)" : " days)")
                      : std::string()));
  // A due day equal to the limit counts as due; only a later one waits.
  o.add(d.due
            ? "  " + date(d.due_day) + " is not after " + date(d.limit) + ": due in this period."
            : "  " + date(d.due_day) + " is after " + date(d.limit) + ": not due in this period.");
  if (d.due) return;
  // The next period is optional: when none is known, the text gives the condition for the charge
  // instead of a period.
  if (d.next_periodo)
    o.add("  Next due: " + *d.next_periodo + " (" + date(d.next_f_inicial) + " to " +
          date(d.next_f_final) + "), as a call of the module for that period shows.");
  else
    o.add("  No later period of " + e.tipo_nomina + " in CPR" +
          (d.periods_tried ? " (" + std::to_string(d.periods_tried) + " tried)" : std::string()) +
          " reaches it: it is charged in the first period that ends on or after " +
          date(d.due_day) + ".");
}

// Reads the T1 trace without a check, so the caller must have made sure that it is there.
void balance(Lines& o, const Explanation& e) {
  const TraceT1& t = *e.traces.t1;
  o.head("Balance");
  o.add("  Saldo " + num(t.saldo) + " = Monto_T " + num(t.monto_t) + " - Acum_Pag " +
        num(t.acum_pag) + " (O_SLDMSP, from the loan's row of MSP)");
  if (t.saldo <= 0)
    o.add(
        "  A balance of 0 or less: the loan is paid off, the call ends here and nothing is "
        "charged.");
}

// `s` padded with spaces to `cols` columns.
std::string pad(std::string s, size_t cols) {
  // Counted in columns and not bytes, so that accented names line up. A text already wider is
  // returned whole, never cut.
  const size_t n = columns(s);
  if (n < cols) s.append(cols - n, ' ');
  return s;
}

// Needs the T2 trace. T3 and T4 may be missing, as they belong to later steps of the calculation.
void parameters(Lines& o, const Explanation& e) {
  const TraceT2& t2 = *e.traces.t2;
  o.head("Parameters of " + e.loan.concepto + " (PARAMETROS): text -> value applied");
  std::string texts[std::size(kMeanings)];
  for (size_t i = 0; i < std::size(kMeanings); ++i) {
    const standin::LibraryAnswer* a = form::parameter(e, kMeanings[i].name);
    // The held value comes before the answer's own text; a parameter with no answer at all is
    // shown as an empty text.
    texts[i] = quoted(a ? (a->held ? *a->held : a->text) : std::string());
  }
  for (size_t i = 0; i < std::size(kMeanings); ++i) {
    const std::string_view n = kMeanings[i].name;
    const std::string lead = "  " + std::string(n) + " " + texts[i] + " -> ";
    // Debug has no number in the traces, so it is shown as on or off, from the held value alone.
    if (n == "Debug") {
      const standin::LibraryAnswer* a = form::parameter(e, n);
      o.add(lead + (form::debug_on(a && a->held ? *a->held : "") ? "on" : "off") +
            " (on for this explanation only; the database is not changed)");
      continue;
    }
    // Stays "?" for PrcSlrB or PrcAplK when the trace that carries it is missing.
    std::string applied = "?";
    if (n == "ValorBen") applied = num(t2.valorben);
    if (n == "PrcBen") applied = num(t2.prcben);
    if (n == "PrcPres") applied = num(t2.prcpres);
    if (n == "FacPre") applied = num(t2.facpre);
    if (n == "PrcSlrB" && e.traces.t3) applied = num(e.traces.t3->prcslrb);
    if (n == "PrcAplK" && e.traces.t4) applied = num(e.traces.t4->prcaplk);
    std::string note;
    // The comparison is with the quoted form, so a missing answer and an empty text both match.
    if (n == "FacPre" && texts[i] == "\"\"")
      note = " (the default: none is set)";
    else if (n == "FacPre" && t2.facpre == 12 && texts[i] != "\"12\"")
      note = " (the default, when it is 0 or less)";
    o.add(lead + applied + kMeanings[i].scale + note);
  }
  // For example, "2400" is applied as 24, and 24 / 100 / 12 charges 0.02 of the balance in a
  // period.
  o.add("  Each rate is divided by 100 when read and again in its formula: \"2400\" is 24 %.");
}

// Nothing is worked out here: operands and results are the traced values. With Saldo 1000,
// ValorBen 400, PrcBen 12, PrcPres 24 and FacPre 12, InteresBen is 4, ValorRestante 600,
// InteresPres 12 and Interes 16.
void interest(Lines& o, const Explanation& e) {
  const TraceT2& t = *e.traces.t2;
  o.head("Interest");
  o.add("  InteresBen    = ValorBen " + num(t.valorben) + " x PrcBen " + num(t.prcben) +
        " / 100 / FacPre " + num(t.facpre) + " = " + num(t.interesben));
  o.add("  ValorRestante = Saldo " + num(e.traces.t1 ? e.traces.t1->saldo : 0) + " - ValorBen " +
        num(t.valorben) + " = " + num(t.valorrestante));
  o.add("  InteresPres   = ValorRestante " + num(t.valorrestante) + " x PrcPres " + num(t.prcpres) +
        " / 100 / FacPre " + num(t.facpre) + " = " + num(t.interespres));
  o.add("  Interes       = InteresBen " + num(t.interesben) + " + InteresPres " +
        num(t.interespres) + " = " + num(t.interes));
}

void salary(Lines& o, const Explanation& e) {
  const Traces& t = e.traces;
  o.head("Monthly base salary");
  if (!t.s1) {
    o.add("  The module found no row of EMP for " + e.loan.empleado +
          " or no row of TNM for its payroll type, so SalarioBase stays 0.");
    return;
  }
  // Both tests are needed: a record without a date that still has a salary is reported by the next
  // branch as "no date".
  if (t.s2 && t.s2->fecha <= 0 && t.s2->salario == 0)
    o.add("  Salary history: no salary history of " + t.s2->empleado + " dated on or before " +
          date(e.f_final) + ": SalarioPeriodo 0.");
  else if (t.s2)
    o.add("  Salary history: " + t.s2->empleado + "'s record of " +
          (t.s2->fecha > 0 ? date(t.s2->fecha) : std::string("no date")) +
          ", the last on or before " + date(e.f_final) + ": Salario " + num(t.s2->salario));
  const standin::LibraryAnswer* a = form::applicable(e);
  // The fields are read at fixed offsets, so the record must have its full size before any is
  // touched.
  if (a && a->result == 0 && a->record.size() == rec::hsl::kSize) {
    const unsigned char* r = a->record.data();
    const std::string dll(text::cstring(r, rec::hsl::Dll));
    const int16_t usa = rec::get_short(r, rec::hsl::Usa_Dll);
    // A module is named only when the switch is on and the record gives a name; either one alone
    // is not enough.
    if (usa != 0 && !text::same(dll, ""))
      o.add("  That record names the salary module " + dll + " (Usa_Dll " + std::to_string(usa) +
            ", Moneda " + quoted(text::cstring(r, rec::hsl::Moneda)) + "), which was called:");
  }
  for (const standin::ModuleCall& c : e.salary_modules) {
    if (c.result == 0) {
      o.add("    file " + c.file + ", entry " + c.entry);
      o.add("    it left the period's salary in GLO:SALARIO: " +
            (e.traces.s3 ? num(e.traces.s3->salarioperiodo) : std::string("?")));
      continue;
    }
    o.add("    file " + c.file + ", entry " + c.entry + ": " + si_text(c.result) + " (code " +
          std::to_string(c.result) + ")");
  }
  for (const std::string& m : t.messages) {
    o.add("    The module showed \"" + m + "\"");
    o.add("    and SalarioPeriodo takes GLO:SALARIO as the host set it before the call: 0.");
  }
  // For example, 1000 / (15 x 8) x 240 = 2000: the period's salary becomes an hourly one, then a
  // monthly one.
  if (t.s3) {
    o.add("  SalarioBase = SalarioPeriodo " + num(t.s3->salarioperiodo) + " / (Dias_Periodo " +
          num(t.s3->dias_periodo) + " x Horas_Periodo " + num(t.s3->horas_periodo) + ")");
    o.add("                x Horas_Mes " + num(t.s3->horas_mes) + " = " + num(t.s3->salariobase));
  }
}

void cap_and_installment(Lines& o, const Explanation& e) {
  const Traces& t = e.traces;
  if (t.t3) {
    o.head("Cap");
    o.add("  Tope = SalarioBase " + num(t.t3->salariobase) + " x PrcSlrB " + num(t.t3->prcslrb) +
          " / 100 = " + num(t.t3->tope));
  }
  // A trace may hold the cap without an installment; the cap is then the last thing shown.
  if (!t.t4) return;
  o.head("Installment");
  const TraceT4& c = *t.t4;
  // With Tope 500 and Interes 200 the installment is 300. With Tope 100, Interes 200 and PrcAplK
  // 50 it is 100. When Tope equals Interes the first form applies and gives 0, which entries()
  // then explains as not appended.
  if (branch(e) == Branch::CapCoversInterest) {
    o.add("  Tope " + num(c.tope) + " >= Interes " + num(c.interes) +
          ": the cap covers the interest.");
    o.add("  Cuota = Tope " + num(c.tope) + " - Interes " + num(c.interes) + " = " + num(c.cuota));
  } else {
    o.add("  Interes " + num(c.interes) + " > Tope " + num(c.tope) +
          ": the interest exceeds the cap, and the installment is a share of it.");
    o.add("  Cuota = Interes " + num(c.interes) + " x PrcAplK " + num(c.prcaplk) +
          " / 100 = " + num(c.cuota));
  }
}

void entries(Lines& o, const Explanation& e) {
  o.head("Entries");
  if (e.entries.empty()) {
    o.add("  None: an installment or an interest of 0 or less is not appended.");
    return;
  }
  // The starting widths are those of the headings "Concepto" and "amount". They also keep `amount
  // - 6` from going below zero, which would wrap in an unsigned type.
  size_t code = 8, amount = 6;
  for (const ExplainedEntry& x : e.entries) {
    code = std::max(code, columns(x.concepto));
    amount = std::max(amount, num(x.valor_modulo).size());
  }
  o.add("  Orden  " + pad("Concepto", code) + "  " + pad("entry", 11) + "  " + pad("", amount - 6) +
        "amount");
  for (const ExplainedEntry& x : e.entries) {
    const char* kind = x.kind == ExplainedEntry::Installment ? "installment"
                       : x.kind == ExplainedEntry::Interest  ? "interest"
                                                             : "other";
    // Amounts are aligned to the right by spaces put before them. `amount` is the longest of these
    // same texts, so the difference cannot wrap. The table shows the module's value; the value
    // posted follows only when it was cut.
    const std::string v = num(x.valor_modulo);
    o.add("  " + pad(std::to_string(x.orden), 5) + "  " + pad(x.concepto, code) + "  " +
          pad(kind, 11) + "  " + pad("", amount - v.size()) + v);
    if (x.cut)
      o.add("  posted as " + num(x.valor) +
            ": cut to the balance, as the host never posts more "
            "than Monto_T - Acum_Pag");
  }
  if (e.balance_after) {
    // Only the installment lowers the balance, and by its posted value: Monto_T 1000 with Acum_Pag
    // 900 and 100 posted leaves 0. Without an installment entry, 0 is added.
    const ExplainedEntry* c = form::entry(e, ExplainedEntry::Installment);
    o.add("  Balance after posting: Monto_T " + num(e.loan.monto_t) + " - (Acum_Pag " +
          num(e.loan.acum_pag) + " + " + num(c ? c->valor : 0) + ") = " + num(*e.balance_after));
  }
}

}  // namespace

// Puts out the heading lines, then the sections in the order of the calculation, stopping where
// the outcome or the traces stop. The section functions read their main trace unchecked, so the
// tests here are their preconditions.
std::string explanation_text(const Explanation& e, size_t width) {
  using O = Explanation::Outcome;
  Lines o(width);
  const LoanState& l = e.loan;
  o.add("Loan " + l.prestamo + " in period " + e.periodo + " (" + e.tipo_nomina + ", " +
        date(e.f_inicial) + " to " + date(e.f_final) + ")");
  o.add("Employee " + l.empleado + ", concept " + l.concepto +
        (e.cpto_interes ? " (interest concept " + *e.cpto_interes + ")"
                        : std::string(" (not in CMP: no interest concept)")));
  o.add("Result: " + summary(e) + ".");
  if (e.outcome == O::OtherPayrollType) {
    std::string list;
    for (const std::string& p : e.loan_type_periods) list += (list.empty() ? "" : ", ") + p;
    o.add("Periods of " + e.loan_tipo_nomina + ": " + (list.empty() ? "none in CPR" : list) + ".");
    return o.take();
  }
  // Without an employee the heading and the result are the whole explanation.
  if (e.outcome == O::NoEmployee) return o.take();
  when(o, e);
  if (e.traces.t1) balance(o, e);
  // One trace opens all four sections; salary() and cap_and_installment() look for the later
  // traces themselves.
  if (e.traces.t2) {
    parameters(o, e);
    interest(o, e);
    salary(o, e);
    cap_and_installment(o, e);
  }
  // These two outcomes are already explained above, and the reason entries() gives for an empty
  // list would not be theirs.
  if (e.outcome != O::NotDue && e.outcome != O::PaidOff) entries(o, e);
  for (const std::string& u : e.traces.unread) o.add("Other notice: " + u);
  return o.take();
}

}  // namespace kuota::payroll
