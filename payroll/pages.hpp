// payroll/pages.hpp: a loan's projection as the pages show it (html/model.hpp), and the page of
// its schedule. Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "html/model.hpp"
#include "project_loan.hpp"
#include "projection.hpp"

namespace kuota::payroll {

html::Schedule schedule_model(const Projection& p);

// The page of `p`'s schedule drawn large; `source`: the database as the operator named it.
std::string schedule_page(const LoanProjection& p, std::string_view source);

}  // namespace kuota::payroll
