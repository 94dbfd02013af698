// pgstore/uri.hpp: telling a PostgreSQL connection URI from a SQLite file name, and the URI as
// it may be shown (its password masked). Stateless; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace kuota::pgstore {

// Whether `db` names a PostgreSQL database: it begins with postgresql:// or postgres://.
bool is_uri(std::string_view db);

// `uri` with every password replaced by ***: the one after user: in the authority part, and
// the value of each password= in the query part. Anything else is kept as it is.
std::string masked(std::string_view uri);

// `message` (libpq's, say, which may quote the URI or a part of it) with the URI itself shown
// masked and every password the URI holds, as written or percent-decoded, replaced by ***.
std::string without_secrets(std::string message, std::string_view uri);

}  // namespace kuota::pgstore
