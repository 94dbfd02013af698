// html/document.cpp: the shared document and style sheet.
#include "document.hpp"

#include "text.hpp"

namespace kuota::html {
namespace {

// Slips' tables give their amounts (columns 3 to 6) no class of their own, which keeps a page of
// many loans small.
constexpr std::string_view kStyle = R"(<style>
:root{--ink:#1b1f24;--mute:#5b6470;--line:#d5d9de;--q:#2f6fb5;--r:#d9822b;--warn:#b3261e}
*{box-sizing:border-box}
body{margin:24px auto;max-width:1120px;padding:0 16px;color:var(--ink);background:#fff;
font:14px/1.4 system-ui,"Segoe UI",Roboto,"DejaVu Sans",sans-serif}
h1{font-size:22px;margin:0 0 4px}
h2{font-size:17px;margin:26px 0 8px;padding-bottom:2px;border-bottom:2px solid var(--ink)}
h3{font-size:15px;margin:0 0 6px}
p{margin:4px 0}
.sub{color:var(--mute)}
table{border-collapse:collapse;width:100%}
th,td{padding:3px 6px;border-bottom:1px solid var(--line);text-align:left;vertical-align:top}
th{font-weight:600;color:var(--mute);font-size:12px}
.n,#slips td:nth-child(n+3):nth-child(-n+6),#slips th:nth-child(n+3):nth-child(-n+6),
.sched td:nth-child(n+3),.sched th:nth-child(n+3){text-align:right;white-space:nowrap;
font-variant-numeric:tabular-nums}
.c,#slips tr:not(.x)>td:nth-child(-n+2),.sched td:nth-child(1){font-family:"DejaVu Sans Mono",
Menlo,Consolas,monospace;font-size:13px;white-space:pre-wrap;overflow-wrap:anywhere}
#slips{table-layout:fixed}#slips col.k{width:11%}#slips col.p{width:23%}
#slips .h th{padding-top:16px;font-size:15px;color:var(--ink);border-bottom:2px solid var(--ink)}
#slips .t td{font-weight:600}
.slip{break-inside:avoid}
#slips tr:not(.x)>td:nth-child(7){color:var(--mute);font-size:12px;line-height:1.2}
.s{width:120px;height:30px;display:block;margin-bottom:2px}
.s polyline,.l polyline{fill:none;stroke:var(--ink);stroke-width:2;stroke-linejoin:round}
.s polyline{stroke-width:1.5}
.s path{stroke-width:3}
.q{stroke:var(--q)}.r{stroke:var(--r)}rect.q{fill:var(--q)}rect.r{fill:var(--r)}
.l{width:100%;max-width:900px;height:auto;display:block;margin:8px 0}
.l .ax line{stroke:var(--line)}.l text{font-size:12px;fill:var(--mute)}
.l .lg line{stroke:var(--ink);stroke-width:2}
.cut{color:var(--warn);font-weight:600}
.w{color:var(--warn)}
.x td{padding-top:0}
.x p{margin:2px 0}
details summary{cursor:pointer;color:var(--mute)}
pre{white-space:pre-wrap;overflow-wrap:anywhere;margin:4px 0;font-size:12px}
.end{font-weight:600}
@media print{body{margin:0;max-width:none;padding:0;font-size:10pt}
h2{break-after:avoid}thead{display:table-header-group}tr{break-inside:avoid}
details summary{color:var(--ink)}}
</style>)";

}  // namespace

// Leaves the body element open: the caller appends the page's content and then calls
// append_document_end. The title goes through append_text because it carries names from the data.
void append_document_start(std::string& out, std::string_view title) {
  out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
         "<meta name=\"generator\" content=\"kuota\"><title>";
  append_text(out, title);
  out += "</title>\n";
  // Appended as it stands, since escaping would break the selectors that contain the > sign. The
  // writers' class names and the ids slips and sched-like classes must match this sheet, or their
  // rules stop applying.
  out += kStyle;
  out += "\n</head><body>\n";
}

// Closes what append_document_start opened, so it comes last, after the page's own tables and
// sections are closed.
void append_document_end(std::string& out) { out += "</body></html>\n"; }

// Appends a bare phrase with no element around it, so that it fits a paragraph as well as a table
// cell. Each case returns by itself, and text taken from the schedule goes through append_text.
void append_schedule_end(std::string& out, const Schedule& s, bool brief) {
  switch (s.end) {
    case ScheduleEnd::PaidOff:
      // A schedule may be paid off without a single row. There is then no last period to name, and
      // calling back() on an empty vector would be undefined.
      if (s.rows.empty()) {
        out += "paid off";
        return;
      }
      if (brief) {
        out += "paid off ";
        // The last row is the one in which the balance reached 0, so its end date is the payoff
        // date.
        append_text(out, s.rows.back().f_final);
        return;
      }
      out += "paid off on ";
      append_text(out, s.rows.back().f_final);
      out += " (";
      append_text(out, s.rows.back().periodo);
      out += "), after " + std::to_string(s.rows.size()) +
             (s.rows.size() == 1 ? " period" : " periods");
      return;
    case ScheduleEnd::Never:
      out += "never paid off at this pace";
      // The wording is the same for brief and full. Without a reason the colon is left out too, so
      // the phrase does not end in the air.
      if (!s.reason.empty()) {
        out += ": ";
        append_text(out, s.reason);
      }
      return;
    case ScheduleEnd::Limit:
      // The brief form leaves out the amount still owed; the count is the number of rows
      // projected.
      if (brief) {
        out += "not paid off in " + std::to_string(s.rows.size()) + " periods";
        return;
      }
      out += "not paid off within " + std::to_string(s.rows.size()) +
             (s.rows.size() == 1 ? " period" : " periods");
      // The amount owed is the last row's closing balance, so it can be given only when there is a
      // row. With none the text stops at "within 0 periods".
      if (!s.rows.empty()) {
        out += ": ";
        append_amount(out, s.rows.back().balance_after);
        out += " still owed";
      }
      return;
  }
}

}  // namespace kuota::html
