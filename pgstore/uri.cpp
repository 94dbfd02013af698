// pgstore/uri.cpp: recognising and masking connection URIs.
#include "uri.hpp"

namespace kuota::pgstore {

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
  while (!params.empty()) {
    out += params[0];  // '?' or '&'
    params.remove_prefix(1);
    const size_t next = params.find('&');
    const std::string_view param = params.substr(0, next);
    const size_t eq = param.find('=');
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

}  // namespace kuota::pgstore
