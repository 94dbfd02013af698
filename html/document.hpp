// html/document.hpp: what every page shares: the document around a page's body (head, inline
// style sheet, fit to print) and the words for how a schedule ends. Appends to a caller's
// string; safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "model.hpp"

namespace kuota::html {

// Opens the document: doctype, head (title escaped, the style sheet inline) and body. The page
// needs nothing from the network and no script.
void append_document_start(std::string& out, std::string_view title);
void append_document_end(std::string& out);

// How the schedule ends, as text for a person (escaped): "paid off on 2027-03-31 (MEN-2027-03),
// after 13 periods", "never paid off at this pace: REASON", or "not paid off within N
// periods: 1,234.00 still owed". `brief`: for a slip, without the period and the counts
// ("paid off 2027-03-31", "never paid off at this pace: REASON", "not paid off in N periods").
void append_schedule_end(std::string& out, const Schedule& s, bool brief = false);

}  // namespace kuota::html
