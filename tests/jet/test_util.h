// Helpers of the Jet tests: running mdbtools, parsing its CSV, temporary directories, and the
// normalisation that makes mdb-export's text comparable with engine values.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/value.h"
#include "jet/jet_file.h"
#include "temp_dir.h"

namespace dbimport::jettest {

using dbimport::testing::TempDir;

// Runs argv[0] (searched in PATH) with the arguments; returns its standard output, and its exit
// status in `status` (-1 when it could not run). Standard error is discarded.
std::string Run(const std::vector<std::string>& argv, int* status = nullptr);

// One field of mdb-export's CSV: its text and whether it was quoted.
struct CsvField {
  std::string text;
  bool quoted = false;
};
using CsvRow = std::vector<CsvField>;
// Parses CSV with '"' quotes doubled inside quoted fields and newlines kept inside them.
std::vector<CsvRow> ParseCsv(const std::string& text);

// mdb-export of one table as CSV with the options the comparison relies on: dates as
// "%Y-%m-%d %H:%M:%S", binary as hex, Null as the unquoted token kNullToken.
inline constexpr const char* kNullToken = "<NULL>";
std::vector<CsvRow> MdbExport(const std::string& file, const std::string& table);

// Why `value` does not match what mdb-export printed for it; nullopt when it matches. The
// normalisation: Null is the Null token (which mdbtools also prints for zero-length texts); Yes/No is 1/0; currency is
// compared as its exact ten-thousandths; Single and Double, printed by mdbtools with 8 and 16 significant digits, are
// compared within that precision; dates are rounded to the second as mdbtools does; binary hex
// without regard to case; decimals without trailing zeros of the fraction.
std::optional<std::string> Mismatch(const Value& value, const CsvField& printed);

// Why a row of `columns` does not match mdb-export's line; nullopt when it matches. A column the
// reader leaves out (type 0) must read as Null, whatever mdb-export prints for it (the raw key of
// an attachment, the bytes of a calculated field); mdbtools prints nothing for the extended
// date/time type (column "DateExt" of ace-extDateTestV2019, checked on its own).
std::optional<std::string> RowMismatch(const std::vector<JetColumn>& columns, const std::vector<Value>& ours,
                                       const CsvRow& printed);

// Failures (at most `report` of them described in `why`) when `rows` are matched against
// mdb-export's `printed` rows: in order, or where the file has rows that Jet moved to another page
// (mdb-export lists them at their new place) in any order.
int MatchRows(const std::string& file, const std::vector<JetColumn>& columns,
              const std::vector<std::vector<Value>>& rows, const std::vector<CsvRow>& printed,
              std::vector<std::string>* why, int report = 5);

// The foreign keys of `table` in the SQLite file `path`, as any SQLite tool sees them: one
// "parent|from|to|on_update|on_delete" per column, in SQLite's order.
std::vector<std::string> ForeignKeys(const std::string& path, const std::string& table);

std::vector<unsigned char> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);

// The Access-written reference files (*.mdb and *.accdb) in the shared fixture folder, sorted; empty when
// the folder is absent.
std::string FixtureDir();
std::vector<std::string> FixtureFiles();

// A value as text for messages ("Null", "'text'", "12", "3 bytes").
std::string Describe(const Value& value);

// A date serial as "YYYY-MM-DD HH:MM:SS", rounded to the second.
std::string FormatSerial(double serial);

}  // namespace dbimport::jettest

namespace dbimport {
// Readable values in gtest messages.
void PrintTo(const Value& value, std::ostream* os);
}  // namespace dbimport
