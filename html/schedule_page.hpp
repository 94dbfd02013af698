// html/schedule_page.hpp: the page of one loan's projected schedule: how it ends, the large
// chart and a row per period. Pure function; safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "model.hpp"

namespace kuota::html {

// `source`: the database as the operator named it.
std::string schedule_page(const Schedule& s, std::string_view source);

}  // namespace kuota::html
