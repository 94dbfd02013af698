// payroll/schema.hpp: the tables of a payroll database and the command that creates one.
// Stateless; safe on any thread.
#pragma once

#include <string>

#include "sqlite.hpp"

namespace kuota::payroll {

// The payroll tables (EMP, TNM, HSL, CMP, CPR, MSP, PARAMETROS, TAB_N), their indexes and the
// posting record (POSTEO, POSTEO_MSP).
extern const char* const kSchema;
// The posting record alone, each table created only when missing; for databases that were not
// made by create_database().
extern const char* const kPostingSchema;
// Makes the posting record what this program writes: kPostingSchema, and the columns that a
// record made by an earlier version lacks. Inside the caller's transaction.
Status add_posting_tables(Db& db);
// The sample payroll (rows only), compiled in from sample/payroll.sql.
extern const char* const kSampleData;

// Creates a payroll database at `path`, with the sample payroll when `sample`. Refuses any file
// that already exists, empty or not. On failure the file it made is removed (and nothing else).
Status create_database(const std::string& path, bool sample);

}  // namespace kuota::payroll
