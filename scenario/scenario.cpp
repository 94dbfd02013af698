// Call scenarios: reading, installing in the stand-in host, reporting.
#include "scenario.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace kuota::scenario {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
namespace si = kuota::standin;

// Walks a parsed scenario; the first problem found stops it and is kept with its place (a
// JSON pointer into the file).
class Reader {
 public:
  // Returns false in every case, so a check can end with "return fail(...)" and the result travels
  // up through the callers. A later call does not replace the first message. An empty place means
  // the root and is written as "/".
  bool fail(const std::string& place, std::string what) {
    if (error_.empty()) error_ = (place.empty() ? "/" : place) + ": " + std::move(what);
    return false;
  }
  // Empty as long as nothing has failed.
  const std::string& error() const { return error_; }

  // Evaluates fail() only when the type is wrong, so a good value leaves no error behind.
  bool expect_object(const json& v, const std::string& place) {
    return v.is_object() || fail(place, "expected an object, found " + kind(v));
  }
  bool expect_array(const json& v, const std::string& place) {
    return v.is_array() || fail(place, "expected an array, found " + kind(v));
  }
  // Rejects the first key that is not in `allowed`, so a misspelt name is reported instead of
  // being silently ignored. `what` is the noun used in the message. Call it after expect_object,
  // because it assumes an object.
  bool only_keys(const json& obj, const std::string& place,
                 std::initializer_list<const char*> allowed, const char* what = "field") {
    for (const auto& [key, _] : obj.items()) {
      bool ok = false;
      for (const char* a : allowed) ok = ok || key == a;
      if (!ok) return fail(place + "/" + key, std::string("unknown ") + what + " \"" + key + "\"");
    }
    return true;
  }

  // Stores `v` into field `f` of `rec`, converting as the field's type requires.
  bool put_field(unsigned char* rec, const kh_field_desc& f, const json& v,
                 const std::string& place) {
    // Text that is too long is cut, but a number out of range is an error. A failed conversion
    // returns before the field is written.
    switch (f.type) {
      case KH_CSTRING:
      case KH_STRING: {
        if (!v.is_string()) return fail(place, "expected text, found " + kind(v));
        const std::string& s = v.get_ref<const std::string&>();
        if (f.type == KH_CSTRING) {
          text::put_cstring(rec, f, s);
        } else {
          // A STRING has no terminator and is filled with spaces: "AB" in a field of width 5
          // becomes "AB" and three spaces, and "ABCDEFG" is cut to "ABCDE".
          const size_t n = std::min<size_t>(s.size(), f.width);
          std::memcpy(rec + f.offset, s.data(), n);
          std::memset(rec + f.offset + n, ' ', f.width - n);
        }
        return true;
      }
      case KH_REAL: {
        double d;
        if (!real(v, place, d)) return false;
        rec::put_real(rec, f, d);
        return true;
      }
      case KH_LONG:
      case KH_SHORT:
      case KH_BYTE: {
        // The limits come from the field's type, so the narrowing casts below cannot change the
        // value. A BYTE is unsigned: 255 is accepted, -1 and 256 are refused.
        const int64_t lo = f.type == KH_LONG ? INT32_MIN : f.type == KH_SHORT ? INT16_MIN : 0;
        const int64_t hi = f.type == KH_LONG ? INT32_MAX : f.type == KH_SHORT ? INT16_MAX : 255;
        int64_t n;
        if (!integer(v, place, lo, hi, n)) return false;
        if (f.type == KH_LONG) rec::put_long(rec, f, static_cast<int32_t>(n));
        if (f.type == KH_SHORT) rec::put_short(rec, f, static_cast<int16_t>(n));
        if (f.type == KH_BYTE) rec[f.offset] = static_cast<unsigned char>(n);
        return true;
      }
      case KH_DATE: {
        int32_t day;
        if (!date(v, place, day)) return false;
        kh_day_to_date(day, rec + f.offset);
        return true;
      }
    }
    // Reached only for a type that has no case above, since each case returns.
    return fail(place, "field of unknown type");
  }

  // A record given as an object of field names (without the file prefix).
  bool put_record(unsigned char* rec, const kh_record_desc& d, const json& v,
                  const std::string& place) {
    if (!expect_object(v, place)) return false;
    // A json object is walked in the sorted order of its names, not in the order of the file, so
    // of several bad fields the alphabetically first is reported. Fields written before a failure
    // stay in `rec`; the callers then give up the whole scenario.
    for (const auto& [key, value] : v.items()) {
      const kh_field_desc* f = si::find_field(d, key);
      if (!f) return fail(place + "/" + key, "unknown field \"" + key + "\" of " + d.name);
      if (!put_field(rec, *f, value, place + "/" + key)) return false;
    }
    return true;
  }

  // Takes integers as well as fractions. JSON has no literal for the values that are not finite,
  // so three exact, lower-case texts stand for them; real_json writes the same three.
  bool real(const json& v, const std::string& place, double& out) {
    if (v.is_number()) {
      out = v.get<double>();
      return true;
    }
    if (v.is_string()) {
      const std::string& s = v.get_ref<const std::string&>();
      if (s == "nan")
        out = std::numeric_limits<double>::quiet_NaN();
      else if (s == "inf")
        out = std::numeric_limits<double>::infinity();
      else if (s == "-inf")
        out = -std::numeric_limits<double>::infinity();
      else
        return fail(place,
                    "expected a number (or \"nan\", \"inf\", \"-inf\"), found \"" + s + "\"");
      return true;
    }
    return fail(place, "expected a number, found " + kind(v));
  }

  // Accepts lo to hi, both included, and needs hi to be 0 or more because of the cast below. A
  // number written with a fraction, such as 1.0, is refused.
  bool integer(const json& v, const std::string& place, int64_t lo, int64_t hi, int64_t& out) {
    if (v.is_number_integer()) {
      // Tested before the conversion to int64_t, where a huge unsigned value would turn negative:
      // 18446744073709551615 would become -1 and could pass a range that allows -1.
      if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(hi))
        return fail(place,
                    "integer out of range " + std::to_string(lo) + " to " + std::to_string(hi));
      // `out` is written before the range test, so it means nothing when the result is false.
      out = v.get<int64_t>();
      if (out < lo || out > hi)
        return fail(place,
                    "integer out of range " + std::to_string(lo) + " to " + std::to_string(hi));
      return true;
    }
    return fail(place, "expected an integer, found " + kind(v));
  }

  // null gives day 0, the "no date" value, which date_json turns back into null.
  bool date(const json& v, const std::string& place, int32_t& day) {
    if (v.is_null()) {
      day = 0;
      return true;
    }
    if (!v.is_string())
      return fail(place, "expected a date \"YYYY-MM-DD\" or null, found " + kind(v));
    const auto d = kuota::parse_iso_date(v.get_ref<const std::string&>());
    if (!d) return fail(place, "\"" + v.get<std::string>() + "\" is not a valid date YYYY-MM-DD");
    day = *d;
    return true;
  }

  bool text(const json& v, const std::string& place, std::string& out) {
    if (!v.is_string()) return fail(place, "expected text, found " + kind(v));
    out = v.get<std::string>();
    return true;
  }

  // Names the kind of value found, for the messages. Both integer forms of the parser read the
  // same to the user.
  static std::string kind(const json& v) {
    switch (v.type()) {
      case json::value_t::null:
        return "null";
      case json::value_t::object:
        return "an object";
      case json::value_t::array:
        return "an array";
      case json::value_t::string:
        return "text";
      case json::value_t::boolean:
        return "a boolean";
      case json::value_t::number_float:
        return "a number";
      case json::value_t::number_integer:
      case json::value_t::number_unsigned:
        return "an integer";
      default:
        return "a value of another kind";
    }
  }

 private:
  std::string error_;
};

// Ties the name of a buffer in the scenario to the host's record.
struct RecName {
  const char* name;
  si::Rec rec;
};
// Shared by read_buffers and report, so a buffer is read and reported under the same name. The
// order here is also the order in the report. TAB_N is not in the table: it has host bytes outside
// its fields and is handled apart.
constexpr RecName kBuffers[] = {{"MSP", si::Rec::MSP}, {"CPR", si::Rec::CPR},
                                {"CMP", si::Rec::CMP}, {"EMP", si::Rec::EMP},
                                {"HSL", si::Rec::HSL}, {"TNM", si::Rec::TNM}};

bool read_files(Reader& r, const json& v, Scenario& s) {
  if (!r.expect_object(v, "/files") ||
      !r.only_keys(v, "/files", {"EMP", "HSL", "TNM"}, "file name"))
    return false;
  // The position in this list is the index into s.files, and install pairs the same index with its
  // own list of file ids. Keep both in the order EMP, HSL, TNM.
  const std::pair<const char*, si::Rec> files[] = {
      {"EMP", si::Rec::EMP}, {"HSL", si::Rec::HSL}, {"TNM", si::Rec::TNM}};
  for (int i = 0; i < 3; ++i) {
    const auto it = v.find(files[i].first);
    // A file left out has no records, the same as an empty array.
    if (it == v.end()) continue;
    const std::string place = std::string("/files/") + files[i].first;
    if (!r.expect_array(*it, place)) return false;
    const kh_record_desc& d = si::desc(files[i].second);
    for (size_t n = 0; n < it->size(); ++n) {
      // Starts from zero bytes, so a field the scenario does not give is zero or empty rather than
      // undefined.
      std::vector<unsigned char> image(d.size, 0);
      if (!r.put_record(image.data(), d, (*it)[n], place + "/" + std::to_string(n))) return false;
      // Records keep the order of the array; nothing is sorted or checked for duplicate keys here.
      s.files[i].push_back(std::move(image));
    }
  }
  return true;
}

// Fills the answers of the in-memory library. All three parts are optional, and one that is absent
// leaves s.library as it was.
bool read_library(Reader& r, const json& v, Scenario& s) {
  if (!r.expect_object(v, "/library") ||
      !r.only_keys(v, "/library", {"parameters", "balances", "applicable_salary"}))
    return false;
  if (auto it = v.find("parameters"); it != v.end()) {
    if (!r.expect_object(*it, "/library/parameters")) return false;
    for (const auto& [concepto, names] : it->items()) {
      const std::string place = "/library/parameters/" + concepto;
      if (!r.expect_object(names, place)) return false;
      s.library->parameters.push_back({concepto, {}});
      // The reference into the vector stays good because the outer list does not grow until the
      // inner loop is done.
      auto& list = s.library->parameters.back().second;
      for (const auto& [name, value] : names.items()) {
        std::string t;
        // Parameters must be text, even numeric ones: "12" is accepted and 12 is refused. The
        // routine under test does its own conversion from text.
        if (!r.text(value, place + "/" + name, t)) return false;
        list.emplace_back(name, std::move(t));
      }
    }
  }
  if (auto it = v.find("balances"); it != v.end()) {
    if (!r.expect_object(*it, "/library/balances")) return false;
    for (const auto& [concepto, loans] : it->items()) {
      const std::string place = "/library/balances/" + concepto;
      if (!r.expect_object(loans, place)) return false;
      s.library->balances.push_back({concepto, {}});
      auto& list = s.library->balances.back().second;
      for (const auto& [loan, value] : loans.items()) {
        double d;
        // Balances go through real(), so a scenario can also supply "nan" or an infinity.
        if (!r.real(value, place + "/" + loan, d)) return false;
        list.emplace_back(loan, d);
      }
    }
  }
  if (auto it = v.find("applicable_salary"); it != v.end()) {
    const std::string place = "/library/applicable_salary";
    if (!r.expect_object(*it, place) || !r.only_keys(*it, place, {"result", "record"}))
      return false;
    // Built aside and stored only when complete. `result` is required, while `record` may be
    // missing and then fixed.record is not set.
    si::MemoryLibrary::Fixed fixed;
    if (auto res = it->find("result"); res != it->end()) {
      int64_t n;
      // The range is that of uint8_t, so the cast below loses nothing.
      if (!r.integer(*res, place + "/result", 0, 255, n)) return false;
      fixed.result = static_cast<uint8_t>(n);
    } else {
      return r.fail(place, "missing field \"result\"");
    }
    if (auto rec = it->find("record"); rec != it->end()) {
      const kh_record_desc& d = si::desc(si::Rec::HSL);
      std::vector<unsigned char> image(d.size, 0);
      if (!r.put_record(image.data(), d, *rec, place + "/record")) return false;
      fixed.record = std::move(image);
    }
    s.library->fixed_salary = std::move(fixed);
  }
  return true;
}

// Reads exactly n bytes from 2 * n digits, high digit first: for n = 2, "0aff" gives 0x0a and
// 0xff. Upper and lower case are both accepted. Bytes before a bad pair are already in `out` when
// it returns false.
bool read_hex(Reader& r, const json& v, const std::string& place, unsigned char* out, size_t n) {
  std::string t;
  if (!r.text(v, place, t)) return false;
  if (t.size() != 2 * n) return r.fail(place, "expected " + std::to_string(2 * n) + " hex digits");
  for (size_t i = 0; i < n; ++i) {
    unsigned byte = 0;
    const auto res = std::from_chars(t.data() + 2 * i, t.data() + 2 * i + 2, byte, 16);
    // Both tests are needed: "g1" sets an error code, but "1g" parses as 1 and is caught only
    // because the end pointer stops one digit short.
    if (res.ec != std::errc() || res.ptr != t.data() + 2 * i + 2)
      return r.fail(place, "\"" + t + "\" is not hexadecimal");
    out[i] = static_cast<unsigned char>(byte);
  }
  return true;
}

// Keeps an image only for the buffers the scenario names. install copies just those, so the others
// stay as the reset host has them.
bool read_buffers(Reader& r, const json& v, Scenario& s) {
  if (!r.expect_object(v, "/buffers") ||
      !r.only_keys(v, "/buffers", {"MSP", "CPR", "CMP", "EMP", "HSL", "TNM", "TAB_N"}, "buffer"))
    return false;
  for (const RecName& b : kBuffers) {
    const auto it = v.find(b.name);
    if (it == v.end()) continue;
    const kh_record_desc& d = si::desc(b.rec);
    // A named buffer is replaced whole: fields not given become zero.
    std::vector<unsigned char> image(d.size, 0);
    if (!r.put_record(image.data(), d, *it, std::string("/buffers/") + b.name)) return false;
    s.buffers.emplace_back(b.rec, std::move(image));
  }
  // Changes s.tab_n in place, so bytes the scenario does not mention keep their initial value in
  // Scenario.
  if (auto it = v.find("TAB_N"); it != v.end()) {
    const std::string place = "/buffers/TAB_N";
    if (!r.expect_object(*it, place)) return false;
    for (const auto& [key, value] : it->items()) {
      // host_bytes is a raw range of the entry and not a described field, so it is tested before
      // the field lookup.
      if (key == "host_bytes") {
        if (!read_hex(r, value, place + "/host_bytes", s.tab_n.data() + rec::tab_n::kHostBytes,
                      rec::tab_n::kHostBytesWidth))
          return false;
      } else if (const kh_field_desc* f = si::find_field(DICNOM_TAB_N_DESC, key)) {
        if (!r.put_field(s.tab_n.data(), *f, value, place + "/" + key)) return false;
      } else {
        return r.fail(place + "/" + key, "unknown field \"" + key + "\" of GLO:TAB_N");
      }
    }
  }
  return true;
}

// Each global is optional, and one that is missing keeps the value Scenario starts with.
bool read_globals(Reader& r, const json& v, Scenario& s) {
  if (!r.expect_object(v, "/globals") ||
      !r.only_keys(v, "/globals", {"F_INICIAL", "F_FINAL", "MONEDA", "PATHDLL", "SALARIO"}))
    return false;
  // Shared by both dates; r.date sets it on success, so the first date cannot leak into the
  // second.
  int32_t day = 0;
  if (auto it = v.find("F_INICIAL"); it != v.end()) {
    if (!r.date(*it, "/globals/F_INICIAL", day)) return false;
    kh_day_to_date(day, s.f_inicial);
  }
  if (auto it = v.find("F_FINAL"); it != v.end()) {
    if (!r.date(*it, "/globals/F_FINAL", day)) return false;
    kh_day_to_date(day, s.f_final);
  }
  // The condition is true only for a value that is present and wrong; an absent one falls through
  // as good.
  if (auto it = v.find("MONEDA"); it != v.end() && !r.text(*it, "/globals/MONEDA", s.moneda))
    return false;
  if (auto it = v.find("PATHDLL"); it != v.end() && !r.text(*it, "/globals/PATHDLL", s.pathdll))
    return false;
  if (auto it = v.find("SALARIO"); it != v.end() && !r.real(*it, "/globals/SALARIO", s.salario))
    return false;
  return true;
}

// Reads the parts in a fixed order and stops at the first failure. "about" and "expect" are
// allowed names but are not looked at here, so their content is not checked.
bool read_root(Reader& r, const json& root, Scenario& s) {
  if (!r.expect_object(root, "") ||
      !r.only_keys(root, "",
                   {"files", "library", "buffers", "globals", "operator", "about", "expect"}))
    return false;
  if (auto it = root.find("files"); it != root.end() && !read_files(r, *it, s)) return false;
  if (auto it = root.find("library"); it != root.end() && !read_library(r, *it, s)) return false;
  if (auto it = root.find("buffers"); it != root.end() && !read_buffers(r, *it, s)) return false;
  if (auto it = root.find("globals"); it != root.end() && !read_globals(r, *it, s)) return false;
  if (auto it = root.find("operator"); it != root.end()) {
    if (!r.expect_object(*it, "/operator") || !r.only_keys(*it, "/operator", {"end_at_notice"}))
      return false;
    // The least value is 1 because install raises its count before comparing: 1 ends at the first
    // notice of a recorder that starts from 0.
    if (auto n = it->find("end_at_notice");
        n != it->end() && !r.integer(*n, "/operator/end_at_notice", 1, INT32_MAX, s.end_at_notice))
      return false;
  }
  return true;
}

// Line and column (1-based) of a byte offset.
std::string line_col(std::string_view text, size_t byte) {
  // Counts bytes, not characters, so a two-byte UTF-8 letter takes two columns. In "a\nb", byte 2
  // is 2:1. An offset past the end gives the position just after the last byte.
  size_t line = 1, col = 1;
  for (size_t i = 0; i < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return std::to_string(line) + ":" + std::to_string(col);
}

// The byte offset at which the JSON parser gives up on `text` (0 when it does not).
size_t failure_at(std::string_view text) {
  // Each event handler returns true so that the parser goes on without building a value; only
  // parse_error records anything.
  struct Locator : nlohmann::json_sax<json> {
    size_t at = 0;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception&) override {
      // `position` is just past the token that failed.
      at = position >= token.size() ? position - token.size() : 0;
      // Stops the parser at the first failure.
      return false;
    }
  } locator;
  // The return value is not needed: `at` is still 0 if nothing failed.
  json::sax_parse(text, &locator);
  return locator.at;
}

// ---- Writing ----------------------------------------------------------------------------

ojson real_json(double d) {
  // Written as text because a JSON number cannot hold these values and the library would print
  // them as null. They are the words Reader::real accepts, so a reported value can be put back
  // into a scenario.
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  return d;
}

ojson date_json(const unsigned char* date) {
  const int32_t day = kh_date_to_day(date);
  // A day of 0 or less means no date and becomes null.
  if (day <= 0) return nullptr;
  return kuota::iso_date(day);
}

// Two lower-case digits for each byte, high half first, the form read_hex accepts: 0x0a gives
// "0a".
std::string hex(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// Lists the fields in the order of the descriptor, which ojson preserves, under the names without
// the file prefix.
ojson record_json(const unsigned char* rec, const kh_record_desc& d) {
  ojson o = ojson::object();
  for (uint32_t i = 0; i < d.field_count; ++i) {
    const kh_field_desc& f = d.fields[i];
    const char* colon = std::strchr(f.name, ':');
    // Cuts up to the first colon, so "X:Name" becomes "Name"; a name without a colon is used
    // whole.
    const std::string name = colon ? colon + 1 : f.name;
    switch (f.type) {
      case KH_CSTRING:
        o[name] = std::string(text::cstring(rec, f));
        break;
      case KH_STRING:
        // The full width, trailing spaces included, since a STRING has no terminator to stop at.
        o[name] = std::string(reinterpret_cast<const char*>(rec + f.offset), f.width);
        break;
      case KH_REAL:
        o[name] = real_json(rec::get_real(rec, f));
        break;
      case KH_LONG:
        o[name] = rec::get_long(rec, f);
        break;
      case KH_SHORT:
        o[name] = rec::get_short(rec, f);
        break;
      case KH_BYTE:
        // An unsigned char is stored as a number from 0 to 255, not as a character.
        o[name] = rec[f.offset];
        break;
      case KH_DATE:
        o[name] = date_json(rec + f.offset);
        break;
    }
  }
  return o;
}

}  // namespace

// Takes notices and module calls from `out`, but reads entries, buffers and globals from the host
// at the moment of the call. Call it after the run and before the next install, which resets the
// host. `ended` is passed through as the caller gives it.
ojson report(const Recorder& out, bool ended) {
  ojson o;
  ojson entries = ojson::array();
  for (const si::Entry& e : si::queue_entries()) {
    // Three pairs that each begin with a text make one JSON object, not an array of arrays.
    entries.push_back(
        {{"concept", std::string(text::cstring(e.data(), rec::tab_n::Concepto))},
         {"value", real_json(rec::get_real(e.data(), rec::tab_n::Valor))},
         {"host_bytes", hex(e.data() + rec::tab_n::kHostBytes, rec::tab_n::kHostBytesWidth)}});
  }
  o["entries"] = std::move(entries);
  o["notices"] = out.notices;
  o["module_calls"] = out.module_calls;
  ojson buffers;
  for (const RecName& b : kBuffers)
    buffers[b.name] = record_json(si::buffer(b.rec).data(), si::desc(b.rec));
  // The buffer holds what was last put into it, so after a run that appended two entries it
  // matches the second, while "entries" has both.
  const unsigned char* tab = si::tab_n_buffer().data();
  ojson t = record_json(tab, DICNOM_TAB_N_DESC);
  t["host_bytes"] = hex(tab + rec::tab_n::kHostBytes, rec::tab_n::kHostBytesWidth);
  buffers["TAB_N"] = std::move(t);
  o["buffers"] = std::move(buffers);
  o["globals"] = {{"F_INICIAL", date_json(DICNOM_GLO_F_INICIAL)},
                  {"F_FINAL", date_json(DICNOM_GLO_F_FINAL)},
                  {"MONEDA", std::string(text::cstring(DICNOM_GLO_MONEDA))},
                  {"PATHDLL", std::string(text::cstring(DICNOM_GLO_PATHDLL))},
                  {"SALARIO", real_json(DICNOM_GLO_SALARIO)}};
  o["ended"] = ended;
  return o;
}

// Gives either a complete Scenario or one message. Errors of JSON syntax carry line and column;
// errors of content carry the JSON pointer kept by Reader.
Result<Scenario> parse(std::string_view text) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::parse_error& e) {
    std::string what = e.what();
    // Drops the library's bracketed identifier in front of the message; if the words are not found
    // the text is kept whole.
    if (auto p = what.find("parse error"); p != std::string::npos) what = what.substr(p);
    // The parser counts bytes from 1 and line_col from 0, hence the minus 1; a byte of 0 is kept
    // so that the subtraction does not wrap.
    return Status::Error(line_col(text, e.byte == 0 ? 0 : e.byte - 1) + ": not JSON: " + what);
  } catch (const json::exception& e) {
    // A number too large for a double; the parser names no place, so read again for it.
    std::string what = e.what();
    if (auto p = what.find("] "); p != std::string::npos) what = what.substr(p + 2);
    return Status::Error(line_col(text, failure_at(text)) + ": not JSON: " + what);
  }
  Reader r;
  Scenario s;
  if (!read_root(r, root, s)) return Status::Error("at " + r.error());
  return s;
}

// Moves the files and the library out of `s`, so a Scenario can be installed only once. The
// handlers set below keep a reference to `out`, which must therefore outlive the run.
void install(Scenario& s, Recorder& out) {
  // Must come first: the steps below place the scenario's data on top of the reset state.
  si::reset();
  // Same order as the list in read_files, since s.files is matched by index alone.
  const si::FileId ids[] = {si::FileId::EMP, si::FileId::HSL, si::FileId::TNM};
  for (int i = 0; i < 3; ++i) si::set_file(ids[i], si::memory_file(ids[i], std::move(s.files[i])));
  si::set_library(std::move(s.library));
  for (const auto& [rec, image] : s.buffers)
    std::memcpy(si::buffer(rec).data(), image.data(), image.size());
  std::memcpy(si::tab_n_buffer().data(), s.tab_n.data(), s.tab_n.size());
  std::memcpy(DICNOM_GLO_F_INICIAL, s.f_inicial, 4);
  std::memcpy(DICNOM_GLO_F_FINAL, s.f_final, 4);
  text::put_cstring(DICNOM_GLO_MONEDA, s.moneda);
  text::put_cstring(DICNOM_GLO_PATHDLL, s.pathdll);
  DICNOM_GLO_SALARIO = s.salario;

  out.end_at_notice = s.end_at_notice;
  // Called for each notice. It is recorded before the answer is given, so the notice at which the
  // operator ends the application is still in the report.
  si::set_notice_handler([&out](const si::Notice& n) {
    ojson o = {{"kind", n.kind == si::Notice::Trace ? "trace" : "message"}, {"text", n.text}};
    // A trace has only its text; caption, icon and buttons are reported for messages alone.
    if (n.kind == si::Notice::Message) {
      o["caption"] = n.caption;
      o["icon"] = n.icon;
      // The plain OK button is reported by name and any other combination as its number.
      o["buttons"] = n.buttons == KH_BUTTON_OK ? ojson("ok") : ojson(n.buttons);
    }
    out.notices.push_back(std::move(o));
    // Traces and messages count together. With end_at_notice at 2, the first notice is answered
    // Continue and the second End. The test is for equality, so just that one notice ends the run.
    return ++out.seen == out.end_at_notice ? si::Answer::End : si::Answer::Continue;
  });
  si::set_module_call_observer([&out](const si::ModuleCall& c) {
    if (c.depth == 0) return;  // the host's own call of the module under test
    // The globals come from the call's own record, not from the host's current values, because the
    // caller restores both dates after the module returns.
    ojson call = {{"file", c.file},
                  {"entry", c.entry},
                  {"result", c.result},
                  {"globals_at_entry",
                   {{"F_INICIAL", date_json(c.f_inicial.data())},
                    {"F_FINAL", date_json(c.f_final.data())},
                    {"MONEDA", c.moneda}}}};
    // A reason is added only for a call that did not succeed, so its presence marks a failure.
    if (c.result != KH_CALL_OK) call["reason"] = c.reason;
    out.module_calls.push_back(std::move(call));
  });
}

}  // namespace kuota::scenario
