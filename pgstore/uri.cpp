// pgstore/uri.cpp: recognising and masking connection URIs.
#include "uri.hpp"

#include <vector>

namespace kuota::pgstore {

// Tells server URIs from other database names by a case-sensitive prefix, and hides passwords in
// text meant for display. One path rebuilds a URI piece by piece with its passwords starred out;
// the other cleans a free message, first swapping in that rebuilt URI, then hunting for each
// password by itself. Both split the URI by the same rules, so a change to one parser has to be
// made in the other.
bool is_uri(std::string_view db) {
  return db.starts_with("postgresql://") || db.starts_with("postgres://");
}

std::string masked(std::string_view uri) {
  const size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos) return std::string(uri);
  std::string out(uri.substr(0, scheme + 3));
  std::string_view rest = uri.substr(scheme + 3);
  // The authority ends at the first '/', '?' or '#'; its user information at its last '@'.
  const size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    const size_t colon = user.find(':');
    out += colon == std::string_view::npos ? std::string(user)
                                           : std::string(user.substr(0, colon)) + ":***";
    out += authority.substr(at);
  } else {
    out += authority;
  }
  if (end == std::string_view::npos) return out;
  rest = rest.substr(end);
  const size_t query = rest.find('?');
  out += rest.substr(0, query);
  if (query == std::string_view::npos) return out;
  // Each parameter of the query part; password= (in any letter case) loses its value.
  std::string_view params = rest.substr(query);
  // On each pass params starts at its separator, which is copied before the parameter is cut off
  // at the next '&'.
  while (!params.empty()) {
    out += params[0];  // '?' or '&'
    params.remove_prefix(1);
    const size_t next = params.find('&');
    const std::string_view param = params.substr(0, next);
    const size_t eq = param.find('=');
    // Only this copy is lowered for the comparison; the output keeps the name's own spelling, so
    // PassWord=x gives PassWord=***.
    std::string key(param.substr(0, eq));
    for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (eq != std::string_view::npos && key == "password")
      out += std::string(param.substr(0, eq + 1)) + "***";
    else
      out += param;
    if (next == std::string_view::npos) break;
    params.remove_prefix(next);
  }
  return out;
}

namespace {

// %XX decoded; anything else kept.
std::string decoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto hex = [](char c) {
      return c >= '0' && c <= '9' ? c - '0'
             : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                       : -1;
    };
    // Both digits must exist and be hexadecimal, or the '%' stays as text. %40 gives 4 * 16 + 0 =
    // 64, which is '@'.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The passwords of the URI as written: in its user information and in each password=.
std::vector<std::string> passwords(std::string_view uri) {
  std::vector<std::string> found;
  const size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos) return found;
  const std::string_view rest = uri.substr(scheme + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    if (const size_t colon = user.find(':'); colon != std::string_view::npos)
      found.emplace_back(user.substr(colon + 1));
  }
  for (size_t q = rest.find('?'); q != std::string_view::npos; q = rest.find('&', q + 1)) {
    // For the last parameter find() returns npos; the length is then still huge and substr() stops
    // at the end.
    const std::string_view param = rest.substr(q + 1, rest.find('&', q + 1) - q - 1);
    std::string key(param.substr(0, param.find('=')));
    for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (key == "password" && param.find('=') != std::string_view::npos)
      found.emplace_back(param.substr(param.find('=') + 1));
  }
  return found;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  // An empty password would match at every position and the loop would never end.
  if (from.empty()) return;
  // Stepping past the inserted text keeps it from being searched again, which matters when `to`
  // contains `from`, as with a password of "*".
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
    s.replace(p, from.size(), to);
}

}  // namespace

std::string without_secrets(std::string message, std::string_view uri) {
  // The whole URI goes first, while the message still quotes it unchanged and it can match.
  replace_all(message, std::string(uri), masked(uri));
  for (const std::string& p : passwords(uri)) {
    replace_all(message, p, "***");
    replace_all(message, decoded(p), "***");
  }
  return message;
}

}  // namespace kuota::pgstore
