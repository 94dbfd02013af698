// payroll/explain_json.cpp: the JSON form of an explanation, for tools: the same keys for every
// loan, null where the call did not get that far.
#include <kuota/records.hpp>
#include <kuota/text.hpp>
#include <nlohmann/json.hpp>

#include "common/dates.hpp"
#include "explain.hpp"
#include "explain_form.hpp"
#include "standin/standin.hpp"

namespace kuota::payroll {
namespace {

using ojson = nlohmann::ordered_json;

// Unlike form::date(), which writes "no date" or "day N" for people, a day that has no calendar
// date is null here, so a tool finds either YYYY-MM-DD or nothing.
ojson date(int64_t day) {
  if (day <= 0 || day > INT32_MAX) return nullptr;
  const std::string iso = kuota::iso_date(static_cast<int32_t>(day));
  return iso.empty() ? ojson(nullptr) : ojson(iso);
}

ojson due(const Explanation& e) {
  // "checked" tells whether the due rule was applied at all; it is false when Dias_Abono equals
  // the period's days.
  ojson d = {{"Dias_Abono", e.loan.dias_abono},
             {"Dias_Periodo", e.dias_periodo},
             {"checked", e.due.has_value()}};
  const ojson none = nullptr;
  if (!e.due) {
    // The keys are still written, as null, so that the object has the same shape with and without
    // a check.
    for (const char* k : {"last", "last_from", "due_day", "adjustment", "limit", "next_period"})
      d[k] = none;
    // With no check to hold it back, the installment is due in every period.
    d["due"] = true;
    return d;
  }
  const DueRule& r = *e.due;
  d["last"] = date(r.last);
  d["last_from"] = r.from_loan_date ? "F_Prestamo" : "F_Ult_Abono";
  // This day and the limit are 64-bit sums; one past INT32_MAX becomes null instead of being cut
  // to a wrong date.
  d["due_day"] = date(r.due_day);
  d["adjustment"] = r.adjustment;
  d["limit"] = date(r.limit);
  d["due"] = r.due;
  d["next_period"] = r.next_periodo ? ojson{{"Periodo", *r.next_periodo},
                                            {"F_Inicial", date(r.next_f_inicial)},
                                            {"F_Final", date(r.next_f_final)}}
                                    : ojson(nullptr);
  return d;
}

ojson parameters(const Explanation& e) {
  ojson list = ojson::array();
  // Without T2 there are no applied values to show, so the list is empty and not null.
  if (!e.traces.t2) return list;
  const TraceT2& t2 = *e.traces.t2;
  // Each applied value comes from the trace of the step that uses it. A call that stopped after T2
  // therefore shows PrcSlrB and PrcAplK with "applied" null, while the other percentages have
  // their numbers.
  const struct {
    const char* name;
    std::optional<double> applied;
  } rows[] = {
      {"ValorBen", t2.valorben},
      {"PrcBen", t2.prcben},
      {"PrcPres", t2.prcpres},
      {"PrcSlrB", e.traces.t3 ? std::optional<double>(e.traces.t3->prcslrb) : std::nullopt},
      {"PrcAplK", e.traces.t4 ? std::optional<double>(e.traces.t4->prcaplk) : std::nullopt},
      {"FacPre", t2.facpre},
      {"Debug", std::nullopt},
  };
  for (const auto& r : rows) {
    const standin::LibraryAnswer* a = form::parameter(e, r.name);
    ojson p = {{"Nombre", r.name}};
    // For an explanation the host answers "Debug" as on whatever the database holds, so the
    // answer's text would mislead. The held text is shown instead: a held "0" gives Valor "0" and
    // applied "off", although traces were sent.
    if (std::string_view(r.name) == "Debug") {
      const std::string held = a && a->held ? *a->held : std::string();
      p["Valor"] = held;
      p["applied"] = form::debug_on(held) ? "on" : "off";
    } else {
      // An empty Valor may mean that the module did not ask for the parameter or that the answer
      // was empty.
      p["Valor"] = a ? a->text : std::string();
      p["applied"] = r.applied ? ojson(*r.applied) : ojson(nullptr);
    }
    list.push_back(std::move(p));
  }
  return list;
}

ojson salary(const Explanation& e) {
  const Traces& t = e.traces;
  // The salary is reported only for a call that got to T2; inside the object each part is null on
  // its own when its trace or answer is absent.
  if (!t.t2) return nullptr;
  ojson s;
  s["found"] = t.s1.has_value();
  s["scan"] =
      t.s2 ? ojson{{"Fecha", date(t.s2->fecha)}, {"Salario", t.s2->salario}} : ojson(nullptr);
  const standin::LibraryAnswer* a = form::applicable(e);
  // The fields are read at fixed offsets in the raw record, so the answer must have succeeded
  // (result 0) and be exactly one record long before any of them is touched.
  if (a && a->result == 0 && a->record.size() == rec::hsl::kSize) {
    const unsigned char* r = a->record.data();
    s["applicable"] = {{"Fecha", date(kh_date_to_day(rec::date_at(r, rec::hsl::Fecha)))},
                       {"Salario", rec::get_real(r, rec::hsl::Salario)},
                       {"Usa_Dll", rec::get_short(r, rec::hsl::Usa_Dll)},
                       {"Moneda", std::string(text::cstring(r, rec::hsl::Moneda))},
                       {"Dll", std::string(text::cstring(r, rec::hsl::Dll))}};
  } else {
    s["applicable"] = nullptr;
  }
  // Set to null first so that the key is there, and in this place, when no salary module was
  // called. Of several calls only the first is shown, as with the messages below.
  s["module"] = nullptr;
  if (!e.salary_modules.empty()) {
    const standin::ModuleCall& c = e.salary_modules.front();
    s["module"] = {{"file", c.file},
                   {"entry", c.entry},
                   {"result", c.result},
                   {"meaning", c.result == 0 ? "called" : standin::call_result_text(c.result)}};
  }
  s["message"] = t.messages.empty() ? ojson(nullptr) : ojson(t.messages.front());
  const bool s3 = t.s3.has_value();
  s["SalarioPeriodo"] = s3 ? ojson(t.s3->salarioperiodo) : ojson(nullptr);
  s["Dias_Periodo"] = s3 ? ojson(t.s3->dias_periodo) : ojson(nullptr);
  s["Horas_Periodo"] = s3 ? ojson(t.s3->horas_periodo) : ojson(nullptr);
  s["Horas_Mes"] = s3 ? ojson(t.s3->horas_mes) : ojson(nullptr);
  // T3 holds the base salary used for the cap, so it is preferred; S3 stands in when the call
  // ended before T3, and null when neither was traced.
  s["SalarioBase"] = t.t3 ? ojson(t.t3->salariobase)
                     : s3 ? ojson(t.s3->salariobase)
                          : ojson(nullptr);
  return s;
}

// The interest step (T2), or null when the call did not reach it.
ojson interest(const Traces& t) {
  return t.t2 ? ojson{{"ValorBen", t.t2->valorben},
                      {"PrcBen", t.t2->prcben},
                      {"FacPre", t.t2->facpre},
                      {"InteresBen", t.t2->interesben},
                      {"ValorRestante", t.t2->valorrestante},
                      {"PrcPres", t.t2->prcpres},
                      {"InteresPres", t.t2->interespres},
                      {"Interes", t.t2->interes}}
              : ojson(nullptr);
}

// The installment step (T4) and the branch it took, or null when the call did not reach it.
ojson installment(const Explanation& e) {
  const Traces& t = e.traces;
  // branch() has a value exactly when T4 is there, so within the object below a comparison that
  // fails can only mean InterestExceedsCap.
  const std::optional<Branch> b = branch(e);
  return t.t4 ? ojson{{"branch", b == Branch::CapCoversInterest ? "cap_covers_interest"
                                                                : "interest_exceeds_cap"},
                      {"Cuota", t.t4->cuota},
                      {"Tope", t.t4->tope},
                      {"Interes", t.t4->interes},
                      {"PrcAplK", t.t4->prcaplk}}
              : ojson(nullptr);
}

// The result rows of the loan, in their order.
ojson entries(const Explanation& e) {
  // Started as an array so that a loan with no entries gives [] and not null. Valor and
  // Valor_Modulo differ when the installment was cut: 500 posted of 800 appended shows both, with
  // "cut" true.
  ojson entries = ojson::array();
  for (const ExplainedEntry& x : e.entries)
    entries.push_back({{"Orden", x.orden},
                       {"Concepto", x.concepto},
                       {"kind", x.kind == ExplainedEntry::Installment ? "installment"
                                : x.kind == ExplainedEntry::Interest  ? "interest"
                                                                      : "other"},
                       {"Valor", x.valor},
                       {"Valor_Modulo", x.valor_modulo},
                       {"cut", x.cut}});
  return entries;
}

// The module's notices, in the order it sent them.
ojson notices(const Explanation& e) {
  ojson notices = ojson::array();
  for (const standin::Notice& n : e.notices)
    notices.push_back(
        {{"kind", n.kind == standin::Notice::Trace ? "trace" : "message"}, {"text", n.text}});
  return notices;
}

}  // namespace

std::string explanation_json(const Explanation& e) {
  const LoanState& l = e.loan;
  const Traces& t = e.traces;
  // The ordered type keeps keys in the order they are set, so the order of the assignments below
  // is the order in the output.
  ojson o;
  o["Periodo"] = e.periodo;
  o["Prestamo"] = l.prestamo;
  o["status"] = outcome_name(e.outcome);
  o["summary"] = summary(e);
  o["period"] = {{"Tipo_Nomina", e.tipo_nomina},
                 {"F_Inicial", date(e.f_inicial)},
                 {"F_Final", date(e.f_final)}};
  o["loan"] = {{"Empleado", l.empleado},
               {"Tipo_Nomina", e.loan_tipo_nomina},
               {"Concepto", l.concepto},
               {"Cpto_Interes", e.cpto_interes ? ojson(*e.cpto_interes) : ojson(nullptr)},
               {"F_Prestamo", date(l.f_prestamo)},
               {"Monto_T", l.monto_t},
               {"Acum_Pag", l.acum_pag},
               {"Dias_Abono", l.dias_abono},
               {"F_Ult_Abono", date(l.f_ult_abono)}};
  // due() reports "due": true when there is no rule to show, which would be false for a loan the
  // module was never called for; those two outcomes get null instead.
  const bool called = e.outcome != Explanation::Outcome::OtherPayrollType &&
                      e.outcome != Explanation::Outcome::NoEmployee;
  // Filled only for OtherPayrollType; an empty array otherwise.
  o["periods_of_loan_type"] = e.loan_type_periods;
  o["due"] = called ? due(e) : ojson(nullptr);
  // From here on null follows from the traces: a loan that is not due has no T1, so its balance,
  // interest, salary, cap and installment are null when no later trace was sent either.
  o["balance"] =
      t.t1 ? ojson{{"Saldo", t.t1->saldo}, {"Monto_T", t.t1->monto_t}, {"Acum_Pag", t.t1->acum_pag}}
           : ojson(nullptr);
  o["parameters"] = parameters(e);
  o["interest"] = interest(t);
  o["salary"] = salary(e);
  o["cap"] = t.t3 ? ojson{{"SalarioBase", t.t3->salariobase},
                          {"PrcSlrB", t.t3->prcslrb},
                          {"Tope", t.t3->tope},
                          {"Interes", t.t3->interes}}
                  : ojson(nullptr);
  o["installment"] = installment(e);
  o["entries"] = entries(e);
  o["balance_after"] = e.balance_after ? ojson(*e.balance_after) : ojson(nullptr);
  o["notices"] = notices(e);
  // The indent of -1 puts everything on one line, and text beyond ASCII is written as UTF-8, not
  // escaped. Database text may hold bytes that are not valid UTF-8: `replace` writes U+FFFD for
  // them, where the default handler would throw and lose the whole explanation.
  return o.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

}  // namespace kuota::payroll
