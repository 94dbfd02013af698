// payroll/report.cpp: table, CSV and JSON output of a run.
#include "report.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "rules.hpp"
#include "standin/standin.hpp"
#include "text_out.hpp"

namespace kuota::payroll {
namespace {

// Row n of `r` as it is or would be posted: the installment cut to the loan's balance.
double posted(const LoanResult& r, size_t n) {
  // r.cuota is a signed index, negative when the loan has no installment. The cast keeps the
  // comparison signed, so a negative index matches no row.
  return static_cast<int>(n) == r.cuota ? posted_installment(r).valor : r.rows[n].valor;
}

}  // namespace

std::optional<Format> parse_format(std::string_view name) {
  if (name == "table") return Format::Table;
  if (name == "csv") return Format::Csv;
  if (name == "json") return Format::Json;
  return std::nullopt;
}

// hold_ is worked out from the member format_, not the argument, so a summary, which forces Table,
// is held too; format_ must therefore stay declared before hold_. The period and the output are
// kept by reference and must outlive the report.
Report::Report(Format format, const Period& period, Output& out, bool hold, bool summary)
    : format_(summary ? Format::Table : format),
      period_(period),
      out_(out),
      hold_(hold || format_ == Format::Table),
      summary_(summary) {
  // The header waits in text_ like any line, so finish() writes it even when no loan was added.
  if (format_ == Format::Csv) text_ = "Periodo,Prestamo,Empleado,Orden,Concepto,Valor\n";
}

Status Report::add(const LoanResult& r) {
  if (summary_) {
    ++loans_;
    // Adds one for a loan with an installment, an interest or both, never two.
    charged_ += r.cuota >= 0 || r.interes >= 0;
    for (size_t n = 0; n < r.rows.size(); ++n) {
      Total& t = by_concept_[r.rows[n].concepto];
      ++t.rows;
      t.sum += posted(r, n);
    }
    // Nothing is written here; the status passes on a failure the output already has.
    return out_.status();
  }
  switch (format_) {
    case Format::Table: {
      Line l{r.prestamo, r.empleado, {}, {}, {}};
      if (r.cuota >= 0) {
        const PostedInstallment p = posted_installment(r);
        l.cuota = p.valor;
        // Kept only for a cut installment: table() takes its presence as the sign to print the
        // mark and the footnote.
        if (p.cut) l.modulo = r.rows[r.cuota].valor;
      }
      if (r.interes >= 0) l.interes = r.rows[r.interes].valor;
      lines_.push_back(std::move(l));
      return out_.status();
    }
    case Format::Csv:
      if (r.rows.empty()) break;
      // The three leading fields are the same for each row of the loan, so they are quoted once
      // and copied per row.
      csv_lead_.clear();
      csv_field(csv_lead_, period_.periodo);
      csv_lead_ += ',';
      csv_field(csv_lead_, r.prestamo);
      csv_lead_ += ',';
      csv_field(csv_lead_, r.empleado);
      for (size_t n = 0; n < r.rows.size(); ++n) {
        text_ += csv_lead_;
        char num[64];
        num[0] = ',';
        // Orden counts from 1, so the first row gives ",1," between the lead and the concept.
        char* end = std::to_chars(num + 1, num + sizeof num, n + 1).ptr;
        *end++ = ',';
        text_.append(num, end);
        csv_field(text_, r.rows[n].concepto);
        num[0] = ',';
        // One byte is held back for the newline. Without a precision, to_chars gives the shortest
        // text that reads back as the same double, so 150.5 becomes ",150.5".
        end = std::to_chars(num + 1, num + sizeof num - 1, posted(r, n)).ptr;
        *end++ = '\n';
        text_.append(num, end);
      }
      break;
    case Format::Json:
      for (size_t n = 0; n < r.rows.size(); ++n) {
        // The ordered type keeps the keys as listed. Valor and Valor_Modulo differ only on an
        // installment that was cut.
        nlohmann::ordered_json o = {{"Periodo", period_.periodo},     {"Prestamo", r.prestamo},
                                    {"Empleado", r.empleado},         {"Orden", n + 1},
                                    {"Concepto", r.rows[n].concepto}, {"Valor", posted(r, n)},
                                    {"Valor_Modulo", r.rows[n].valor}};
        // With the replace handler, bytes that are not UTF-8 become the replacement character; the
        // default handler would throw.
        text_ += o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        text_ += '\n';
      }
      break;
  }
  if (!hold_) {
    out_.write(text_);
    text_.clear();
  } else if (text_.size() >= kPiece) {
    // The moved-from string has no set content, hence the clear. The extra quarter leaves room for
    // the loan that carries the text past kPiece.
    held_.push_back(std::move(text_));
    text_.clear();
    text_.reserve(kPiece + kPiece / 4);
  }
  return out_.status();
}

// Reads loans_ and charged_, so both must be final before the call.
std::string Report::heading() const {
  return "Period " + printable(period_.periodo) + " (" + printable(period_.tipo_nomina) + ", " +
         kuota::iso_date(period_.f_inicial) + " to " + kuota::iso_date(period_.f_final) +
         "): " + std::to_string(loans_) + (loans_ == 1 ? " loan, " : " loans, ") +
         std::to_string(charged_) + " charged\n";
}

void Report::summary() {
  // The empty second row, like the one pushed before the total, stands for a rule; it becomes
  // dashes once the widths are known.
  std::vector<std::array<std::string, 3>> cells = {{"Concepto", "Rows", "Total"}, {}};
  size_t rows = 0;
  double sum = 0;
  for (const auto& [concepto, t] : by_concept_) {
    cells.push_back({printable(concepto), std::to_string(t.rows), amount(t.sum)});
    rows += t.rows;
    sum += t.sum;
  }
  cells.push_back({});
  cells.push_back({"Total", std::to_string(rows), amount(sum)});
  size_t w[3] = {0, 0, 0};
  for (const auto& row : cells)
    for (int c = 0; c < 3; ++c) w[c] = std::max(w[c], row[c].size());
  std::string s = heading();
  for (auto& row : cells) {
    if (row[0].empty())
      row = {std::string(w[0], '-'), std::string(w[1], '-'), std::string(w[2], '-')};
    s += row[0];
    // One run of spaces fills the first column, the gap of two and the left of the second. With
    // widths 8 and 4, "P01" and "12" get 5 + 2 + 2 = 9.
    s.append(w[0] - row[0].size() + 2 + w[1] - row[1].size(), ' ');
    s += row[1];
    s.append(w[2] - row[2].size() + 2, ' ');
    s += row[2];
    s += '\n';
  }
  out_.write(s);
}

void Report::table() {
  const std::string heads[] = {"Prestamo", "Empleado", "Cuota", "Interes"};
  std::vector<std::array<std::string, 4>> cells;
  double cuota = 0, interes = 0;
  // In table form add() only stores lines, so the heading's counts are made here, before heading()
  // is called.
  loans_ = lines_.size();
  charged_ = 0;
  // A cut installment is marked, and the others keep a column's room for the mark.
  const bool marks =
      std::any_of(lines_.begin(), lines_.end(), [](const Line& l) { return l.modulo; });
  std::vector<const Line*> cut;
  for (const Line& l : lines_) {
    std::string c = l.cuota ? amount(*l.cuota) : "";
    if (marks && l.cuota) c += l.modulo ? "*" : " ";
    // Points into lines_, which must not change until the footnote is written.
    if (l.modulo) cut.push_back(&l);
    cells.push_back({printable(l.prestamo), printable(l.empleado), std::move(c),
                     l.interes ? amount(*l.interes) : ""});
    cuota += l.cuota.value_or(0);
    interes += l.interes.value_or(0);
    charged_ += l.cuota || l.interes;
  }
  // The total takes the mark's blank too, or its digits would stand one place right of the others.
  const std::array<std::string, 4> total = {
      "Total", std::to_string(lines_.size()) + (lines_.size() == 1 ? " loan" : " loans"),
      amount(cuota) + (marks ? " " : ""), amount(interes)};
  size_t w[4];
  for (int c = 0; c < 4; ++c) {
    w[c] = std::max(heads[c].size(), total[c].size());
    for (const auto& row : cells) w[c] = std::max(w[c], row[c].size());
  }
  std::string s = heading();
  // Text columns are padded after and amounts before, so four spaces at least part the second
  // column from the third. The trim removes what an empty last amount leaves.
  auto line = [&](const std::array<std::string, 4>& row) {
    for (int c = 0; c < 4; ++c) {
      const size_t pad = w[c] - row[c].size();
      if (c >= 2) s.append(pad + 2, ' ');  // amounts right-aligned
      s += row[c];
      if (c < 2) s.append(pad + 2, ' ');
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    s += '\n';
  };
  line({heads[0], heads[1], heads[2], heads[3]});
  line({std::string(w[0], '-'), std::string(w[1], '-'), std::string(w[2], '-'),
        std::string(w[3], '-')});
  for (const auto& row : cells) line(row);
  line({std::string(w[0], '-'), std::string(w[1], '-'), std::string(w[2], '-'),
        std::string(w[3], '-')});
  line(total);
  if (!cut.empty()) footnote(s, cut);
  out_.write(s);
}

// The cut installments: what the module gave for each, a few to a line.
void Report::footnote(std::string& s, const std::vector<const Line*>& cut) {
  constexpr size_t kListed = 12;
  s += cut.size() == 1 ? "* cut to the loan's balance (Monto_T - Acum_Pag); the module gave "
                       : "* cut to the loans' balances (Monto_T - Acum_Pag); the module gave ";
  // A round figure for the length of the lead just written. With items of ten characters, two fit
  // (82, then 94); the third would reach 106, past 98, and starts a new line.
  size_t width = 70;
  for (size_t i = 0; i < cut.size() && i < kListed; ++i) {
    const std::string item = printable(cut[i]->prestamo) + " " + amount(*cut[i]->modulo);
    if (i > 0 && width + item.size() + 2 > 98) {
      s += ",\n ";
      width = 1;
    } else if (i > 0) {
      s += ", ";
    }
    s += item;
    width += item.size() + 2;
  }
  if (cut.size() > kListed)
    s += ", and " + std::to_string(cut.size() - kListed) + " more (--format json shows each)";
  s += '\n';
}

Status Report::finish() {
  if (summary_)
    summary();
  else if (format_ == Format::Table)
    table();
  else {
    for (std::string& piece : held_) {
      out_.write(piece);
      // Swapping with an empty string frees each piece once written; clear() could keep its
      // memory.
      std::string().swap(piece);
    }
    out_.write(text_);
  }
  held_.clear();
  text_.clear();
  lines_.clear();
  return out_.flush();
}

// Text already handed to the output is not recalled, nor are the counts reset.
void Report::discard() {
  held_.clear();
  text_.clear();
  lines_.clear();
}

}  // namespace kuota::payroll
