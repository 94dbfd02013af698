// payroll/project_loan.hpp: `kuota project`'s work: one loan's projection over a payroll
// database, from the period after the last posted one of its payroll type (or after a period
// named), and its text as a table, CSV or one JSON object a line. Nothing is written to the
// database. Thread rule: the calls' (calls.hpp).
#pragma once

#include <optional>
#include <string>

#include "projection.hpp"
#include "report.hpp"
#include "run.hpp"

namespace kuota::payroll {

struct ProjectRequest {
  std::string prestamo;
  // The period after which the projection starts (one of the loan's payroll type); none:
  // after the last posted period of that type, or from its first when none is posted.
  std::optional<std::string> after;
  size_t periods = 600;  // at most this many rows
};

struct LoanProjection {
  std::string tipo_nomina;
  std::string after;  // the period it starts after; empty: from the type's first
  Projection projection;
};

// Fails, naming what is missing, for an unknown loan, an employee not in EMP, a payroll type
// with no CPR period, a `after` that is no period of that type, and when a call fails.
Result<LoanProjection> project_loan(Db& db, const ProjectRequest& q, const RunSetup& setup);

// The projection as text: a table for people (with the end and the totals after the rows), CSV
// (a header, then one line a period: amounts in their shortest exact form), or JSON (one object
// a period, then one object for the end).
std::string projection_text(const LoanProjection& p, Format format);

// How the projection ends, in a line for people: "paid off on 2027-03-31 (MEN-2027-03) after 13
// periods: interest 9100.00, installments 4000000.00", "never paid off at this pace: REASON",
// "not paid off within 600 periods: 12.00 still owed".
std::string projection_end(const LoanProjection& p);

}  // namespace kuota::payroll
