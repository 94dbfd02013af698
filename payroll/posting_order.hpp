// payroll/posting_order.hpp: which periods are posted, and the order the periods of one payroll
// type are posted in. Reads only; the caller owns the Db and any transaction around the calls.
// Thread rule: the thread that owns the Db.
#pragma once

#include <string>

#include "period.hpp"
#include "sqlite.hpp"

namespace kuota::payroll {

// Whether any record of the period is in TAB_N, POSTEO or POSTEO_MSP (tables that are missing
// hold none).
Result<bool> is_posted(Db& db, const std::string& periodo);

// Periods of one payroll type are posted in the order of their end dates: an error, naming it,
// when one of the type that ends on or after `period`'s end is posted already; Ok when none is
// (and for a period without an end date, which the check refuses).
Status posted_in_order(Db& db, const Period& period);

}  // namespace kuota::payroll
