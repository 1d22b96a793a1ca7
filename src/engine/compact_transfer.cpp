// The record transfer of CompactDatabase. Between two tables whose columns have the same
// affinities and collations, `INSERT INTO t SELECT * FROM s.t` makes SQLite move each record as
// it is stored, without decoding it (the transfer VACUUM uses). Where the source's stored values
// are already the values the value copy would write, that gives the value copy's table at the
// speed of a page copy. Where a column's declared type in the source has another affinity than
// the engine's (a MEMO, which SQLite reads as numeric, against the engine's LONGTEXT), the table is
// made with a declared type of the source's affinity, filled, and then given the engine's schema
// text, which changes nothing in the file's records once every stored value is one the engine's
// affinity keeps as it is.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/compact_parts.h"
#include "engine/database_parts.h"
#include "engine/engine_impl.h"

namespace dbimport::detail {

namespace {

std::atomic<std::int64_t> transferred_tables{0};
std::atomic<bool> check_on_second_thread{true};

// A declared type of that affinity, for a column made to receive the source's records.
const char* DeclaredTypeOf(Affinity a) {
  switch (a) {
    case Affinity::kBlob:
      return "BLOB";
    case Affinity::kText:
      return "TEXT";
    case Affinity::kInteger:
      return "INTEGER";
    case Affinity::kReal:
      return "REAL";
    default:
      return "NUMERIC";
  }
}

// Numeric and integer affinity store every value alike; they differ only in CAST.
bool StoresAlike(Affinity a, Affinity b) {
  const auto numeric = [](Affinity x) { return x == Affinity::kNumeric || x == Affinity::kInteger; };
  return a == b || (numeric(a) && numeric(b));
}

// True when SQLite runs `insert` as the record transfer: each record read whole from the source
// and inserted whole, no column read and no record made.
bool MovesRecordsWhole(sqlite3* db, const std::string& insert) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, ("EXPLAIN " + insert).c_str(), -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return false;
  }
  bool whole = false, built = false;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const auto* op = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    const std::string_view opcode = op ? op : "";
    if (opcode == "RowData" || opcode == "RowCell") whole = true;
    if (opcode == "Column" || opcode == "MakeRecord") built = true;
  }
  sqlite3_finalize(st);
  return whole && !built;
}

// Gives table `name`, made as `made`, the schema text `sql`, the declared types of the columns
// being the only difference between the two, and has the connection read its schema again.
// False when SQLite does not let the schema be written; the caller rolls back.
bool RewriteTableSql(sqlite3* db, const std::string& name, const std::string& made, const std::string& sql) {
  const std::string version = QueryText(db, "PRAGMA main.schema_version");
  Exec(db, "PRAGMA writable_schema = ON");
  bool done = QueryText(db, "PRAGMA writable_schema") == "1";
  if (done) {
    Statement update(db, "UPDATE main.sqlite_schema SET sql = ?1 WHERE type = 'table' AND name = ?2 AND sql = ?3");
    update.BindText(1, sql);
    update.BindText(2, name);
    update.BindText(3, made);
    update.Step(name);
    done = sqlite3_changes(db) == 1;
  }
  if (done) {
    const std::string next = std::to_string(std::stoll(version) + 1);
    Exec(db, "PRAGMA main.schema_version = " + next);
    done = QueryText(db, "PRAGMA main.schema_version") == next;
  }
  // RESET also has the connection read the schema again.
  Exec(db, "PRAGMA writable_schema = RESET");
  return done;
}

// Whether a row of a source table meets a condition, asked on a connection and a thread of its
// own while the caller goes on: the transfer moves the records meanwhile and is taken back when a
// row breaks it. Found() gives nullopt when the second connection could not ask, or when `file`
// (where given) was not the file at `path` before it opened it and after it asked; the caller asks
// on its own then. A check the caller no longer waits for is interrupted.
class BreaksCheck {
 public:
  BreaksCheck(const char* path, std::optional<FileId> file, std::string sql) : file_(file), sql_(std::move(sql)) {
    if (path == nullptr || *path == '\0') return;
    try {
      worker_ = std::thread([this, at = std::string(path)] { Ask(at); });
    } catch (const std::system_error&) {
      // No thread to be had: the caller asks on its own.
    }
  }
  BreaksCheck(const BreaksCheck&) = delete;
  BreaksCheck& operator=(const BreaksCheck&) = delete;
  ~BreaksCheck() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
  }

  std::optional<bool> Found() {
    if (worker_.joinable()) worker_.join();
    return answer_;
  }

 private:
  void Ask(const std::string& path) {
    const auto same_file = [&] { return !file_ || PathNamesFile(path, *file_); };
    sqlite3* db = nullptr;
    if (same_file() &&
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
      sqlite3_progress_handler(
          db, 1000, [](void* stop) { return static_cast<std::atomic<bool>*>(stop)->load() ? 1 : 0; }, &stop_);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql_.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        const int rc = sqlite3_step(st);
        // Still locked by the statement: a file renamed over the path before the open shows here.
        if ((rc == SQLITE_ROW || rc == SQLITE_DONE) && same_file()) answer_ = rc == SQLITE_ROW;
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
  }

  const std::optional<FileId> file_;
  const std::string sql_;
  std::atomic<bool> stop_{false};
  std::optional<bool> answer_;  // written by the worker, read after the join
  std::thread worker_;
};

}  // namespace

// A column of text affinity holds no numbers, one of numeric affinity no whole REAL and no text
// that reads as a number, one of real affinity no INTEGER.
std::optional<std::string> ChangedByValueCopy(const FieldImpl& f, Affinity stored, Affinity made) {
  const std::string c = QuoteIdentifier(f.name);
  const StoredAsIs k = StoredAsIsFor(f);
  if (f.type == kTypeCurrency && !f.currency_scaled && StoresAlike(stored, made)) {
    // A whole amount is an INTEGER, read and written back as the same INTEGER.
    return "typeof(" + c + ") IN ('real', 'text', 'blob')";
  }
  // A field whose only value kept as stored is Null: any affinity keeps a Null.
  if (k.null && !k.integer && !k.real && !k.text && !k.blob && !k.yes_no && f.type != kTypeDate)
    return c + " IS NOT NULL";
  // Each value must stay as it is under the affinity of the engine's column: any value under no
  // affinity, any value but a number under text affinity, and the values of a column of the
  // same storage rules.
  if (!StoresAlike(stored, made) && made != Affinity::kBlob && made != Affinity::kText) return std::nullopt;
  if (f.type == kTypeDate) return DateFormBreaks(c);  // Null or ISO text, which numeric affinity keeps
  if (k.yes_no) {
    // Kept: the integers 0 and 1; under numeric affinity a REAL is never 0.0 or 1.0 and a text
    // never equals a number.
    if (!StoresAlike(stored, Affinity::kNumeric)) return std::nullopt;
    return "(" + c + " IS NOT 0 AND " + c + " IS NOT 1)";
  }
  // The storage classes that break the copy, less those the source's affinity rules out.
  bool null = !k.null, integer = !k.integer, real = !k.real, text = !k.text, blob = !k.blob;
  if (made == Affinity::kText && stored != Affinity::kText) integer = real = true;  // they would become text
  if (stored == Affinity::kText) integer = real = false;
  if (stored == Affinity::kReal) integer = false;
  if (!null && !integer && !real && !text && !blob) return "";
  // Numbers sort before every text and blob.
  if (!null && integer && real && !text && !blob) return c + " < ''";
  std::string classes;
  for (const auto& [breaks, name] : {std::pair{null, "'null'"}, std::pair{integer, "'integer'"},
                                     std::pair{real, "'real'"}, std::pair{text, "'text'"}, std::pair{blob, "'blob'"}}) {
    if (breaks) classes += (classes.empty() ? "" : ", ") + std::string(name);
  }
  return "typeof(" + c + ") IN (" + classes + ")";
}

// By SQLite's rules in their order: INT, then CHAR, CLOB or TEXT, then BLOB or no type, then
// REAL, FLOA or DOUB, else numeric.
Affinity AffinityOf(std::string_view type) {
  std::string up;
  for (const char c : type) up.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  const auto has = [&](const char* word) { return up.find(word) != std::string::npos; };
  if (has("INT")) return Affinity::kInteger;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return Affinity::kText;
  if (has("BLOB") || up.empty()) return Affinity::kBlob;
  if (has("REAL") || has("FLOA") || has("DOUB")) return Affinity::kReal;
  return Affinity::kNumeric;
}

std::optional<std::int64_t> TransferRecords(DatabaseImpl& out, TableDefImpl& table, const TableDefImpl& from,
                                            std::optional<FileId> source_file) {
  table.rowid = RowidName(table);
  if (table.rowid.empty()) return std::nullopt;
  const std::string source = std::string(kCompactSource) + "." + QuoteIdentifier(from.name);

  // The source's columns, one to one the fields, with the affinities they were stored under.
  std::vector<Affinity> stored;
  {
    Statement cols(out.db, "SELECT name, type, hidden FROM pragma_table_xinfo(?1, ?2) ORDER BY cid");
    cols.BindText(1, from.name);
    cols.BindText(2, kCompactSourceName);
    while (cols.Step(from.name)) {
      if (stored.size() >= table.fields.size() || cols.ColumnText(0) != table.fields[stored.size()]->name ||
          sqlite3_column_int(cols.get(), 2) != 0)
        return std::nullopt;
      stored.push_back(AffinityOf(cols.ColumnText(1)));
    }
    if (stored.size() != table.fields.size()) return std::nullopt;
  }

  // Every stored value must be one the value copy writes back as it is: asked alongside the
  // transfer, which is taken back where one is not.
  std::string breaks;
  std::string standin_cols, engine_cols;
  bool standin = false;
  for (std::size_t i = 0; i < table.fields.size(); ++i) {
    const FieldImpl& f = *table.fields[i];
    const std::string declared = DeclaredType(f);
    const Affinity made = AffinityOf(declared);
    const std::optional<std::string> b = ChangedByValueCopy(*from.fields[i], stored[i], made);
    if (!b) return std::nullopt;
    if (!b->empty()) breaks += (breaks.empty() ? "" : " OR ") + *b;
    const std::string c = QuoteIdentifier(f.name);
    engine_cols += (i ? ", " : "") + c + " " + declared;
    if (made == stored[i]) {
      standin_cols += (i ? ", " : "") + c + " " + declared;
    } else {
      standin_cols += (i ? ", " : "") + c + " " + DeclaredTypeOf(stored[i]);
      standin = true;
    }
  }
  std::optional<BreaksCheck> check;
  if (!breaks.empty() && check_on_second_thread.load()) {
    check.emplace(sqlite3_db_filename(out.db, kCompactSourceName), source_file,
                  "SELECT 1 FROM main." + QuoteIdentifier(from.name) + " WHERE " + breaks + " LIMIT 1");
  }
  const auto broken = [&] {
    if (breaks.empty()) return false;
    if (check) {
      if (const std::optional<bool> found = check->Found()) return *found;
    }
    return QueryText(out.db, "SELECT 1 FROM " + source + " WHERE " + breaks + " LIMIT 1") == "1";
  };

  // The table as CreateTableInFile makes it, with declared types of the source's affinities
  // where those differ.
  const std::string sql = out.CreateTableSql(table, table.name, true);
  const std::string head = "CREATE TABLE " + QuoteIdentifier(table.name) + " (";
  if (sql.compare(0, head.size() + engine_cols.size(), head + engine_cols) != 0) return std::nullopt;
  const std::string made = standin ? head + standin_cols + sql.substr(head.size() + engine_cols.size()) : sql;

  Exec(out.db, "SAVEPOINT \"compact_transfer\"");
  const auto give_up = [&] {
    Exec(out.db, "ROLLBACK TO \"compact_transfer\"");
    Exec(out.db, "RELEASE \"compact_transfer\"");
    return std::nullopt;
  };
  Exec(out.db, made);
  const std::string insert = "INSERT INTO main." + QuoteIdentifier(table.name) + " SELECT * FROM " + source;
  if (!MovesRecordsWhole(out.db, insert)) return give_up();
  Exec(out.db, insert);
  const std::int64_t rows = sqlite3_changes64(out.db);
  if (broken()) return give_up();
  if (standin) {
    if (!RewriteTableSql(out.db, table.name, made, sql)) return give_up();
    // The connection reads the columns as the engine declares them.
    bool as_declared = true;
    {
      Statement cols(out.db, "SELECT type FROM pragma_table_info(?1) ORDER BY cid");
      cols.BindText(1, table.name);
      for (const auto& f : table.fields)
        as_declared = as_declared && cols.Step(table.name) && cols.ColumnText(0) == DeclaredType(*f);
    }
    if (!as_declared) return give_up();
  }
  Exec(out.db, "RELEASE \"compact_transfer\"");
  ++transferred_tables;
  return rows;
}

std::int64_t TransferredTables() { return transferred_tables.load(); }

void SetTransferCheckOnSecondThread(bool on) { check_on_second_thread.store(on); }

}  // namespace dbimport::detail
