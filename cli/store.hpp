// cli/store.hpp: where a command's database is: a SQLite file, or a PostgreSQL database named
// by a connection URI (postgresql://... or postgres://...). Single-threaded: called from main
// and the init command only.
#pragma once

#include <functional>
#include <string>

namespace kuota::cli {

// Runs the command line `argv` with `run`. When one of its arguments is a connection URI (for
// any command but init and call), the command runs on a private SQLite copy of the server's
// payroll, in a new folder under $TMPDIR (or /tmp) that is removed however the command ends (by
// a small process of its own, should the command be killed); what it commits is written to the
// server first (pgstore/store.hpp), and every message shows the URI, its password masked, where
// the copy's path would stand. Returns the exit status.
int run_with_store(int argc, char** argv, const std::function<int(int, char**)>& run);

// How a command names its database `db` in what it writes (a page's source, say): the URI with
// its password masked when `db` is the copy of a server's payroll, `db` otherwise.
std::string shown_database(const std::string& db);

// kuota init URI [--sample]: the payroll tables on the server. The exit status.
int init_server(const std::string& uri, bool sample);

}  // namespace kuota::cli
