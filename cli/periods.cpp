// kuota periods DB: every period of a payroll database with its payroll type, dates, loans
// and what was posted, as a table, CSV or one JSON object a line.
#include <charconv>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.hpp"
#include "common/output.hpp"
#include "payroll/periods.hpp"
#include "payroll/sqlite.hpp"
#include "support.hpp"
#include "usage.hpp"

namespace kuota::cli {
namespace {

namespace pr = kuota::payroll;

// Lists the periods of a database in one of three layouts. The callback passes the parsed
// arguments to periods_command, which opens the database read-only, loads all the summaries and
// then writes them through one Output. The table is meant for reading: it rounds amounts to two
// decimals and leaves them blank for periods not posted. CSV and JSON keep the full value of each
// amount and give it for unposted periods as well.
struct PeriodsArgs {
  std::string db, format = "table";
};

// Shortest text that reads back as the same double.
std::string exact(double v) {
  // to_chars adds no terminating zero, so the string is built from the start of the buffer to the
  // returned end. The shortest form of a double fits easily in 64 characters, and it uses a point
  // whatever the locale: 0.1 gives "0.1".
  char buf[64];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Rounds to two decimals for display, so 1234.5 becomes "1234.50". The exact value is lost, which
// is why CSV uses exact() instead.
std::string amount(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// RFC 4180: quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    // A quote inside a quoted field is written twice: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Turns every period into text cells first, because a column's width is known only when all its
// cells are. The heading, the rule and the rows then go through the same `line` helper, which
// keeps them aligned.
void table(const std::vector<pr::PeriodSummary>& periods, Output& out) {
  const std::vector<std::string> head = {"Periodo", "Tipo_Nomina", "F_Inicial", "F_Final",
                                         "Loans",   "Posted",      "Cuotas",    "Intereses"};
  std::vector<std::vector<std::string>> rows;
  // A posted period shows when it was posted, or "yes" if no time is recorded. Each row must have
  // as many cells as `head`, in the same order.
  for (const auto& p : periods)
    rows.push_back({p.periodo, p.tipo_nomina, p.f_inicial, p.f_final, std::to_string(p.loans),
                    p.posted ? (p.posted_at.empty() ? "yes" : p.posted_at) : "no",
                    p.posted ? amount(p.cuotas) : "", p.posted ? amount(p.intereses) : ""});
  std::vector<size_t> width(head.size());
  for (size_t c = 0; c < head.size(); ++c) {
    // Starting from the heading and taking the maximum makes each width at least as large as any
    // cell in its column. The unsigned subtraction in `line` relies on this. With the heading
    // "Cuotas" (6) and a cell "1234.50" (7), the width is 7.
    width[c] = head[c].size();
    for (const auto& r : rows) width[c] = std::max(width[c], r[c].size());
  }
  const auto line = [&](const std::vector<std::string>& r) {
    std::string s;
    for (size_t c = 0; c < r.size(); ++c) {
      const std::string pad(width[c] - r[c].size(), ' ');
      // Columns count from 0, so these are Loans, Cuotas and Intereses; Posted, at 5, stays
      // left-aligned. Moving a column in `head` means changing this test. An unposted period's
      // empty amounts become pure padding, which is trimmed from the end of the line.
      const bool right = c == 4 || c >= 6;  // numbers
      s += (c ? "  " : "") + (right ? pad + r[c] : r[c] + (c + 1 < r.size() ? pad : ""));
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    out.write(s + "\n");
  };
  line(head);
  std::vector<std::string> rule;
  for (size_t w : width) rule.emplace_back(w, '-');
  line(rule);
  for (const auto& r : rows) line(r);
}

int periods_command(const PeriodsArgs& a) {
  int status = kDone;
  auto db = open_database("periods", a.db, pr::Db::Mode::ReadOnly, status);
  if (!db.ok()) return status;
  auto periods = pr::list_periods(*db);
  if (!periods.ok()) return fail("periods", periods.status());
  Output out(stdout, "standard output");
  if (a.format == "csv") {
    out.write(
        "Periodo,Tipo_Nomina,F_Inicial,F_Final,Loans,Posted,Posted_At,Rows,Cuotas,Intereses\n");
    // The fields must follow the order of the header line above. Text goes through csv_field; the
    // numbers need no quoting because their text has no comma.
    for (const auto& p : *periods)
      out.write(csv_field(p.periodo) + "," + csv_field(p.tipo_nomina) + "," +
                csv_field(p.f_inicial) + "," + csv_field(p.f_final) + "," +
                std::to_string(p.loans) + "," + (p.posted ? "yes" : "no") + "," +
                csv_field(p.posted_at) + "," + std::to_string(p.rows) + "," + exact(p.cuotas) +
                "," + exact(p.intereses) + "\n");
  } else if (a.format == "json") {
    for (const auto& p : *periods) {
      // Posted_At starts as null to hold its place: the ordered object keeps insertion order, and
      // the later assignment changes the value without moving the key.
      nlohmann::ordered_json o = {{"Periodo", p.periodo},     {"Tipo_Nomina", p.tipo_nomina},
                                  {"F_Inicial", p.f_inicial}, {"F_Final", p.f_final},
                                  {"Loans", p.loans},         {"Posted", p.posted},
                                  {"Posted_At", nullptr},     {"Rows", p.rows},
                                  {"Cuotas", p.cuotas},       {"Intereses", p.intereses}};
      if (!p.posted_at.empty()) o["Posted_At"] = p.posted_at;
      // An indent of -1 keeps the object on one line, and `replace` substitutes invalid UTF-8 in
      // the database's text where dump would otherwise throw.
      out.write(o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    }
  } else {
    table(*periods, out);
  }
  if (Status s = out.flush(); !s.ok()) return fail("periods", s);
  return kDone;
}

}  // namespace

void add_periods_command(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand(
      "periods", "List every period of a payroll database: type, dates, loans, what was posted");
  auto a = std::make_shared<PeriodsArgs>();
  cmd->add_option("DB", a->db, kDatabaseHelp)->required();
  cmd->add_option("--format", a->format, "table (for people), csv or json (one object a line)")
      ->check(one_of({"table", "csv", "json"}))
      ->capture_default_str()
      ->option_text("FORMAT");
  cmd->footer(examples({"kuota periods payroll.db", "kuota periods payroll.db --format csv"}));
  cmd->callback([&status, a] { status = periods_command(*a); });
}

}  // namespace kuota::cli
