// What the value copy of CompactDatabase (compact.cpp) shares with its record transfer
// (compact_transfer.cpp): which stored values the copy writes back unchanged, and the copy of a
// table's records as they are stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine_impl.h"

namespace dbimport::detail {

// The schema name under which the copy's connection sees the source file, and its quoted form.
inline constexpr const char* kCompactSourceName = "compact_source";
inline constexpr const char* kCompactSource = "\"compact_source\"";

// SQLite's column affinities, and the one SQLite gives a column declared `type`.
enum class Affinity { kBlob, kText, kNumeric, kInteger, kReal };
Affinity AffinityOf(std::string_view type);

// The value of a one-row, one-column query, or "" when there is none.
std::string QueryText(sqlite3* db, const std::string& sql);

// Which stored classes of a field's column the value copy writes back unchanged: reading them as
// the field's values and storing those again gives the same class and bytes.
struct StoredAsIs {
  bool null = false, integer = false, real = false, text = false, blob = false;
  bool yes_no = false;  // integers 0 and 1 only

  bool Keeps(sqlite3_stmt* st, int column) const;
};

StoredAsIs StoredAsIsFor(const FieldImpl& f);

// An SQL condition true for a row whose value of the date column `column` (quoted) is not in the
// form the value copy writes back as it is: Null, or the ISO text of a valid date and time with
// three digits of milliseconds or none; whatever the column's affinity. Like the conditions below,
// a test SQLite can stop early in, not a value to compute.
std::string DateFormBreaks(const std::string& column);

// An SQL condition true for a row whose value of field `f` (of the source), stored in a column
// of affinity `stored`, is not what the value copy writes into the engine's column of affinity
// `made`; "" when no row can have such a value; nullopt when the column's values cannot be judged
// so. Every stored value is taken to have passed its column's affinity.
std::optional<std::string> ChangedByValueCopy(const FieldImpl& f, Affinity stored, Affinity made);

// Makes `table` (fields as the copy gives them) in `out` and fills it with the records of the
// table `from` of the source attached to `out` as kCompactSource, each record as SQLite stores it,
// where that gives exactly the rows the value copy writes: the same values of the same classes
// in stored order with row ids from 1 on, and then the schema text CreateTableInFile writes.
// Returns the rows copied, or nullopt with `out` as before where it cannot be shown to.
// `source_file` is the file the source was opened as, where it is read in place: the check that
// runs on a connection of its own asks only while the attached path still names that file.
std::optional<std::int64_t> TransferRecords(DatabaseImpl& out, TableDefImpl& table, const TableDefImpl& from,
                                            std::optional<FileId> source_file);

// How many tables this process has copied through TransferRecords, for tests that a source takes
// that way.
std::int64_t TransferredTables();

// Whether TransferRecords asks its check on a second connection and thread while the records go
// over (the default), or on the copy's own connection after them, as it does where the second
// connection cannot ask; for tests that compare the two.
void SetTransferCheckOnSecondThread(bool on);

}  // namespace dbimport::detail
