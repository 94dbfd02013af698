// payroll/output_file.hpp: writing a command's output file whole or not at all. Stateless;
// safe on any thread (it creates and renames files in the output's folder).
#pragma once

#include <string>
#include <string_view>

#include "common/status.hpp"

namespace kuota::payroll {

// Writes `content` to `path`: into a new file beside it, flushed to disk, then renamed over
// it, so that a reader never sees half of it and a failure leaves `path` as it was (and no
// temporary file). Refuses, writing nothing, a `path` that is the database `database` (the
// same file, by any name) or an existing file that is not a regular file (a folder, a device,
// a pipe). The new file is readable as the umask allows, or keeps the mode of the file it
// replaces.
Status write_output_file(const std::string& path, std::string_view content,
                         const std::string& database);

}  // namespace kuota::payroll
