// payroll/gather_vfs.hpp: a VFS over the system's own that gathers the writes which follow
// one another in a database or its journal into one write of up to 64 KiB (a posting writes
// hundreds of megabytes a page at a time, into its journal and at its commit). What is
// gathered reaches the file before anything else touches it: a read of it, its size, closing
// it, a write to another file, and before any sync, truncation, lock change, file control or
// deletion of a file; so a file is always as SQLite wrote it for whoever may look, and the
// journal reaches the disk before the pages it protects. Thread rule: any thread; the files'
// methods run under one lock of the process.
#pragma once

namespace kuota::payroll {

// The name to give sqlite3_open_v2(); registered on first use. Null when it could not be.
const char* gather_vfs();

}  // namespace kuota::payroll
