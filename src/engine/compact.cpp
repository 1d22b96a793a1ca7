// CompactDatabase: copies an engine database, a foreign SQLite file or a Jet file into a new file
// of the engine's own form. The copy is built under a temporary name beside the destination and
// linked into place at the end, so a failure leaves no half-made destination and an existing one
// is never overwritten. The source is opened read-only under a shared lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/kill_point.h"
#include "base/text.h"
#include "engine/compact_parts.h"
#include "engine/database_parts.h"
#include "engine/engine_impl.h"
#include "jet/jet_file.h"

namespace dbimport {

using detail::Exec;
using detail::kCompactSource;
using detail::QueryText;
using detail::QuoteIdentifier;
using detail::Statement;
using detail::StoredAsIs;
using detail::StoredAsIsFor;

bool detail::StoredAsIs::Keeps(sqlite3_stmt* st, int column) const {
  switch (sqlite3_column_type(st, column)) {
    case SQLITE_NULL:
      return null;
    case SQLITE_INTEGER: {
      if (integer) return true;
      if (!yes_no) return false;
      const sqlite3_int64 i = sqlite3_column_int64(st, column);
      return i == 0 || i == 1;
    }
    case SQLITE_FLOAT:
      return real;
    case SQLITE_TEXT:
      return text;
    default:
      return blob;
  }
}

detail::StoredAsIs detail::StoredAsIsFor(const FieldImpl& f) {
  StoredAsIs k;
  switch (f.type) {
    case kTypeBoolean:
      k.yes_no = true;
      break;  // a Null becomes No
    case kTypeByte:
    case kTypeInteger:
    case kTypeLong:
    case kTypeBigInt:
    case kTypeBinary:
    case kTypeLongBinary:
    case kTypeGuid:
      k = {true, true, true, true, true, false};
      break;
    case kTypeDouble:
      k = {true, false, true, true, true, false};
      break;
    case kTypeText:
    case kTypeMemo:
      k = {true, false, false, true, true, false};
      break;
    default:
      k.null = true;
      break;  // currency, single, date, decimal: by value
  }
  return k;
}

std::string detail::QueryText(sqlite3* db, const std::string& sql) {
  Statement st(db, sql);
  return st.Step() ? st.ColumnText(0) : std::string();
}

std::string detail::DateFormBreaks(const std::string& c) {
  // datetime() gives 'YYYY-MM-DD HH:MM:SS' of a valid date, or Null; a text compares equal to
  // no number and no blob. Milliseconds: the first 19 characters are such a text.
  return "(" + c + " IS NOT datetime(" + c + ") AND (" + c +
         " NOT GLOB '???????????????????.[0-9][0-9][0-9]' OR substr(" + c + ", 1, 19) IS NOT datetime(substr(" + c +
         ", 1, 19))))";
}

namespace {

std::shared_ptr<FieldImpl> CopyField(const FieldImpl& f) {
  auto c = std::make_shared<FieldImpl>(f);
  c->currency_scaled = false;
  c->frozen = true;
  return c;
}

// Binds column `column` of the row `read` is on, without a copy: the write steps before `read`
// steps again.
void BindAsRead(sqlite3_stmt* write, int index, sqlite3_stmt* read, int column) {
  switch (sqlite3_column_type(read, column)) {
    case SQLITE_NULL:
      sqlite3_bind_null(write, index);
      return;
    case SQLITE_INTEGER:
      sqlite3_bind_int64(write, index, sqlite3_column_int64(read, column));
      return;
    case SQLITE_FLOAT:
      sqlite3_bind_double(write, index, sqlite3_column_double(read, column));
      return;
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(read, column));
      sqlite3_bind_text(write, index, p ? p : "", sqlite3_column_bytes(read, column), SQLITE_STATIC);
      return;
    }
    default: {
      const void* p = sqlite3_column_blob(read, column);
      const int n = sqlite3_column_bytes(read, column);
      if (n == 0)
        sqlite3_bind_zeroblob(write, index, 0);
      else
        sqlite3_bind_blob(write, index, p, n, SQLITE_STATIC);
      return;
    }
  }
}

// Tells the listener, when there is one, how far the copy of a table is.
class ProgressReport {
 public:
  ProgressReport(CompactListener* listener, const DatabaseImpl& source, const TableDefImpl& table)
      : listener_(listener), table_(table.name) {
    if (listener_ == nullptr) return;
    if (table.jet_rows_pending) {
      for (const JetTable& jt : source.jet->Tables())
        if (jt.name == table.name) total_ = jt.rows;
    } else {
      Statement count(source.db, "SELECT count(*) FROM " + QuoteIdentifier(table.name));
      if (count.Step(source.name)) total_ = sqlite3_column_int64(count.get(), 0);
    }
    listener_->Progress(table_, 0, total_);
  }
  void Row() {
    ++done_;
    if (listener_ != nullptr && done_ % kEvery == 0) listener_->Progress(table_, done_, std::max(done_, total_));
  }
  void End() {
    if (listener_ != nullptr && done_ % kEvery != 0) listener_->Progress(table_, done_, std::max(done_, total_));
  }
  std::int64_t done() const { return done_; }

 private:
  static constexpr std::int64_t kEvery = 4096;
  CompactListener* listener_;
  std::string table_;
  std::int64_t total_ = 0;
  std::int64_t done_ = 0;
};

void Notify(CompactListener* listener, const std::string& line) {
  if (listener != nullptr)
    listener->Notice(line);
  else
    CompactListener().Notice(line);
}

// `path` as an SQLite URI that opens it read-only.
std::string ReadOnlyUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?mode=ro";
}

// Makes the source file readable on the copy's connection (before its write transaction), so
// that rows stored as the copy keeps them need not pass through the engine. False when it cannot
// be: a Jet file lives in memory, and a file of another text encoding cannot be attached.
bool AttachSource(const DatabaseImpl& source, DatabaseImpl& out) {
  const char* file = sqlite3_db_filename(source.db, "main");
  if (file == nullptr || *file == '\0' || !sqlite3_compileoption_used("USE_URI")) return false;
  Statement attach(out.db, std::string("ATTACH ?1 AS ") + kCompactSource);
  attach.BindText(1, ReadOnlyUri(file));
  return sqlite3_step(attach.get()) == SQLITE_DONE;
}

// An SQL condition that holds for a row of table `from` whose every value is of a stored class
// the value copy writes back unchanged (see StoredAsIs), read through the source attached to `out`.
std::string KeptAsStored(const DatabaseImpl& out, const TableDefImpl& from) {
  // A column of text affinity holds only Null, text and blob values.
  std::set<std::string> text_affinity;
  {
    Statement cols(out.db, "SELECT name, type FROM pragma_table_info(?1, 'compact_source')");
    cols.BindText(1, from.name);
    while (cols.Step(from.name)) {
      if (detail::AffinityOf(cols.ColumnText(1)) == detail::Affinity::kText) text_affinity.insert(cols.ColumnText(0));
    }
  }
  std::string holds;
  for (const auto& f : from.fields) {
    const StoredAsIs k = StoredAsIsFor(*f);
    const std::string c = QuoteIdentifier(f->name);
    if (k.null && k.text && k.blob && text_affinity.count(f->name)) continue;
    // Stated by the classes the copy does not keep, which SQLite checks fastest.
    std::string others;
    for (const auto& [kept, name] :
         {std::pair{k.null, "'null'"}, std::pair{k.integer, "'integer'"}, std::pair{k.real, "'real'"},
          std::pair{k.text, "'text'"}, std::pair{k.blob, "'blob'"}}) {
      if (!kept) others += (others.empty() ? "" : ", ") + std::string(name);
    }
    std::string one;
    if (f->type == kTypeDate) {
      one = "NOT " + detail::DateFormBreaks(c);  // ISO text is read as a date and written back as the same text
    } else if (k.yes_no) {
      one = "typeof(" + c + ") = 'integer' AND " + c + " IN (0, 1)";
    } else if (k.null && !k.integer && !k.real && !k.text && !k.blob) {
      one = c + " IS NULL";
    } else if (!others.empty()) {
      one = "typeof(" + c + ") NOT IN (" + others + ")";
    } else {
      continue;  // every value goes over as stored
    }
    holds += (holds.empty() ? "coalesce(" : " AND coalesce(") + one + ", 0)";
  }
  return holds.empty() ? "1" : holds;
}

// Copies every row of table `from` of the attached source into the table of that name in `out`
// in one statement, where every value goes over as stored: the same rows in the same order, with
// the row ids the row-by-row insert gives them. False, with nothing copied, where a value is not.
bool CopyRowsAsStored(DatabaseImpl& out, const TableDefImpl& from, const std::string& cols, std::int64_t& rows) {
  const std::string source = kCompactSource + ("." + QuoteIdentifier(from.name));
  std::int64_t total = 0;
  {
    Statement count(out.db, "SELECT count(*) FROM " + source);
    if (count.Step(from.name)) total = sqlite3_column_int64(count.get(), 0);
  }
  Exec(out.db, "SAVEPOINT \"compact_rows\"");
  Exec(out.db, "INSERT INTO " + QuoteIdentifier(from.name) + " (" + cols + ") SELECT " + cols + " FROM " + source +
                   " WHERE " + KeptAsStored(out, from) + " ORDER BY " + from.rowid);
  rows = sqlite3_changes64(out.db);
  if (rows != total) Exec(out.db, "ROLLBACK TO \"compact_rows\"");
  Exec(out.db, "RELEASE \"compact_rows\"");
  return rows == total;
}

// Rows copied.
std::int64_t CopyTable(const DatabaseImpl& source, const TableDefImpl& from, DatabaseImpl& out,
                       CompactListener* listener, bool attached) {
  auto t = std::make_shared<TableDefImpl>();
  t->name = from.name;
  t->folded = from.folded;
  t->db = out.weak_from_this();
  t->appended = true;
  for (const auto& f : from.fields) t->fields.push_back(CopyField(*f));
  // Where the source's records are already the rows the value copy writes, they go over as
  // SQLite stores them; otherwise the table is made empty and filled value by value.
  const std::optional<std::int64_t> transferred =
      attached && !from.jet_rows_pending
          ? detail::TransferRecords(out, *t, from,
                                    source.private_copy.empty() ? std::optional(source.lock.id()) : std::nullopt)
          : std::nullopt;
  if (!transferred) out.CreateTableInFile(*t, true);

  std::string cols;
  std::string params;
  for (std::size_t i = 0; i < from.fields.size(); ++i) {
    cols += (i ? ", " : "") + QuoteIdentifier(from.fields[i]->name);
    params += i ? ", ?" : "?";
  }
  Statement write(out.db, "INSERT INTO " + QuoteIdentifier(t->name) + " (" + cols + ") VALUES (" + params + ")");
  const int n = static_cast<int>(from.fields.size());
  ProgressReport progress(listener, source, from);
  if (from.jet_rows_pending) {
    // A Jet file's table: each row from the reader straight into the copy.
    static const Value kNull;
    source.ForEachJetRow(
        from,
        [&](std::vector<Value>& row) {
          for (int i = 0; i < n; ++i) {
            // Bound without a copy: the value must be the row's own, not a temporary.
            const std::size_t c = from.jet_columns[static_cast<std::size_t>(i)];
            const Value& v = c < row.size() ? row[c] : kNull;
            detail::BindStored(write.get(), i + 1, v, *t->fields[i]);
          }
          write.Step(t->name);
          write.Reset();
          KillPoint(kKillCompactRow);
          progress.Row();
        },
        listener);
  } else if (std::int64_t rows = transferred.value_or(0);
             transferred || (attached && CopyRowsAsStored(out, from, cols, rows))) {
    for (std::int64_t k = 0; k < rows; ++k) {
      KillPoint(kKillCompactRow);  // each row is in the copy, as after the row-by-row insert
      progress.Row();
    }
  } else {
    Statement read(source.db, "SELECT " + cols + " FROM " + QuoteIdentifier(from.name) + " ORDER BY " + from.rowid);
    std::vector<Value> row(from.fields.size());
    std::vector<StoredAsIs> as_is;
    for (const auto& f : from.fields) as_is.push_back(StoredAsIsFor(*f));
    sqlite3_stmt* r = read.get();
    while (read.Step(source.name)) {
      for (int i = 0; i < n; ++i) {
        // A value whose stored form the copy keeps goes over as SQLite holds it.
        if (as_is[static_cast<std::size_t>(i)].Keeps(r, i))
          BindAsRead(write.get(), i + 1, r, i);
        else
          row[i] = detail::ReadStored(r, i, *from.fields[i]);
      }
      for (int i = 0; i < n; ++i) {
        if (!as_is[static_cast<std::size_t>(i)].Keeps(r, i))
          detail::BindStored(write.get(), i + 1, row[i], *t->fields[i]);
      }
      write.Step(t->name);
      write.Reset();
      KillPoint(kKillCompactRow);
      progress.Row();
    }
  }
  progress.End();
  sqlite3_clear_bindings(write.get());

  for (const auto& ix : from.indexes) {
    auto c = std::make_shared<IndexImpl>();
    c->name = ix->name;
    c->folded = ix->folded;
    c->primary = ix->primary;
    c->unique = ix->unique;
    c->appended = true;
    for (const auto& f : ix->fields) c->fields.push_back(std::make_shared<FieldImpl>(*f));
    out.CreateIndexInFile(*t, *c, true);
    out.WriteIndexCatalog(*t, *c);
    t->indexes.push_back(c);
  }
  out.ContinueCounters(*t);
  out.WriteTableCatalog(*t);
  t->RefreshKeys();
  out.tables.push_back(t);
  return progress.done();
}

bool IsTextField(const TableDefImpl& table, std::string_view field) {
  const int pos = table.FindField(field);
  return pos >= 0 && (table.fields[pos]->type == kTypeText || table.fields[pos]->type == kTypeMemo);
}

std::string FieldList(const std::vector<std::shared_ptr<FieldImpl>>& fields, bool foreign) {
  std::string out;
  for (const auto& f : fields) out += (out.empty() ? "" : ", ") + (foreign ? f->foreign_name : f->name);
  return out;
}

// Why the copy cannot hold `r` as a foreign key of SQLite, or "" when it can: SQLite looks up the
// one side through a unique index on exactly its fields, compared as the columns compare
// (binary); the engine's text indexes compare without regard to case.
std::string WhyNotEnforceable(const DatabaseImpl& out, const RelationImpl& r) {
  const auto one = out.FindTable(r.table);
  if (!one) return "its table " + r.table + " is not in the copy";
  for (const auto& f : r.fields) {
    if (IsTextField(*one, f->name)) return "its field " + r.table + "." + f->name + " is text";
  }
  for (const auto& ix : one->indexes) {
    if (!(ix->primary || ix->unique) || ix->fields.size() != r.fields.size() || ix->sql_name.empty()) continue;
    const bool same_fields = std::all_of(r.fields.begin(), r.fields.end(), [&](const auto& f) {
      return std::any_of(ix->fields.begin(), ix->fields.end(),
                         [&](const auto& g) { return FoldedEquals(f->name, g->folded); });
    });
    if (!same_fields) continue;
    // The index may have been made plain over duplicated values.
    Statement unique(out.db, "SELECT \"unique\" FROM pragma_index_list(?1) WHERE name = ?2");
    unique.BindText(1, one->name);
    unique.BindText(2, ix->sql_name);
    if (unique.Step(out.name) && sqlite3_column_int(unique.get(), 0) != 0) return "";
  }
  return r.table + " has no unique index on " + FieldList(r.fields, false);
}

// The enforced relation of `many` whose foreign key SQLite numbers `id`.
std::shared_ptr<RelationImpl> RelationOfForeignKey(const DatabaseImpl& out, const TableDefImpl& many, int id) {
  Statement fk(out.db, "SELECT \"table\", \"from\" FROM pragma_foreign_key_list(?1) WHERE id = ?2 ORDER BY seq");
  fk.BindText(1, many.name);
  fk.BindInt(2, id);
  std::string parent;
  std::vector<std::string> from;
  while (fk.Step(out.name)) {
    parent = fk.ColumnText(0);
    from.push_back(fk.ColumnText(1));
  }
  for (const auto& r : out.relations) {
    if ((r->attributes & kRelationDontEnforce) || !FoldedEquals(many.name, FoldName(r->foreign_table)) ||
        !FoldedEquals(parent, FoldName(r->table)) || r->fields.size() != from.size())
      continue;
    bool same = true;
    for (std::size_t k = 0; k < from.size(); ++k)
      same = same && FoldedEquals(from[k], FoldName(r->fields[k]->foreign_name));
    if (same) return r;
  }
  return nullptr;
}

// Relations that the copy cannot hold as foreign keys become not enforced, each with a notice,
// and their many-side tables are made again without them: first those SQLite cannot look up,
// then those whose copied rows break them.
void SettleRelations(DatabaseImpl& out, CompactListener* listener) {
  auto rebuild = [&](const std::set<std::string>& names) {
    for (const auto& name : names) {
      if (const auto t = out.FindTable(name)) out.RebuildTableInFile(*t, true);
    }
  };
  std::set<std::string> changed;
  for (const auto& r : out.relations) {
    if (r->attributes & kRelationDontEnforce) continue;
    const std::string why = WhyNotEnforceable(out, *r);
    if (why.empty()) continue;
    r->attributes |= kRelationDontEnforce;
    changed.insert(r->foreign_table);
    Notify(listener, "relation " + r->name + " kept as not enforced: " + why);
  }
  rebuild(changed);
  changed.clear();
  for (const auto& t : out.tables) {
    Statement check(out.db, "SELECT fkid, count(*) FROM pragma_foreign_key_check(?1) GROUP BY fkid ORDER BY fkid");
    check.BindText(1, t->name);
    while (check.Step(out.name)) {
      const auto r = RelationOfForeignKey(out, *t, sqlite3_column_int(check.get(), 0));
      if (!r) continue;
      const std::int64_t rows = sqlite3_column_int64(check.get(), 1);
      r->attributes |= kRelationDontEnforce;
      changed.insert(t->name);
      Notify(listener, "relation " + r->name + " kept as not enforced: " + std::to_string(rows) + " row" +
                           (rows == 1 ? "" : "s") + " of " + t->name + " (" + FieldList(r->fields, true) +
                           ") with no match in " + r->table);
    }
  }
  rebuild(changed);
}

// `s` with A-Z in lower case, as SQLite's lower() gives it.
std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// True when SQLite's page copy of `in` is the database the value copy makes: an engine file of
// the current form (its catalog, currency as the amount; or format 1 without currency), SQLite's
// default file settings, and no
// schema object the engine does not know. Tables keep the declared types the engine gives their
// fields, and their indexes the names a fresh copy would give them.
}  // namespace

bool detail::PageCopyFits(const DatabaseImpl& in) {
  const char* file = sqlite3_db_filename(in.db, "main");
  if (file == nullptr || *file == '\0') return false;  // a Jet file is in memory
  if (QueryText(in.db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = '_dbimport_database'") != "1")
    return false;
  // Format 1 differs from the current one only in its currency columns.
  const std::string format =
      QueryText(in.db, "SELECT \"value\" FROM \"_dbimport_database\" WHERE \"key\" = 'engine_format'");
  const bool currency = std::any_of(in.tables.begin(), in.tables.end(), [](const auto& t) {
    return std::any_of(t->fields.begin(), t->fields.end(), [](const auto& f) { return f->type == kTypeCurrency; });
  });
  if (format != std::to_string(kEngineFormat) && (format != "1" || currency)) return false;
  {
    sqlite3* fresh = nullptr;
    if (sqlite3_open_v2(":memory:", &fresh, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(fresh);
      return false;
    }
    bool same = true;
    for (const char* pragma : {"page_size", "auto_vacuum", "encoding", "user_version", "application_id"}) {
      const std::string sql = std::string("PRAGMA ") + pragma;
      same = same && QueryText(in.db, sql) == QueryText(fresh, sql);
    }
    sqlite3_close(fresh);
    if (!same) return false;
  }
  // Every table, index and column as the engine would make it afresh.
  std::set<std::string> taken;  // lower-case names in the file, as the copy assigns index names
  Statement all(in.db, "SELECT type, name, tbl_name FROM sqlite_schema ORDER BY rowid");
  while (all.Step()) {
    const std::string type = all.ColumnText(0), name = all.ColumnText(1), table = all.ColumnText(2);
    const bool catalog = table.rfind("_dbimport_", 0) == 0;
    if (catalog) {
      if (type != "table" && type != "index") return false;
      taken.insert(AsciiLower(name));
      continue;
    }
    const auto t = in.FindTable(table);
    if (t == nullptr || t->name != table) return false;
    if (type == "table") continue;
    if (type != "index") return false;  // views and triggers are not copied by value
    bool known = false;
    for (const auto& ix : t->indexes) known = known || ix->sql_name == name;
    if (!known) return false;
  }
  std::size_t tables = 0;
  for (const auto& t : in.tables) {
    ++tables;
    taken.insert(AsciiLower(t->name));
    Statement cols(in.db,
                   "SELECT name, type, \"notnull\", dflt_value IS NULL, pk FROM pragma_table_info(?1) ORDER BY cid");
    cols.BindText(1, t->name);
    std::size_t k = 0;
    while (cols.Step()) {
      if (k >= t->fields.size() || cols.ColumnText(0) != t->fields[k]->name ||
          cols.ColumnText(1) != detail::DeclaredType(*t->fields[k]) || sqlite3_column_int(cols.get(), 2) != 0 ||
          sqlite3_column_int(cols.get(), 3) != 1 || sqlite3_column_int(cols.get(), 4) != 0)
        return false;
      ++k;
    }
    if (k != t->fields.size() || t->rowid != "rowid") return false;
    // Every stored value one the value copy writes back as it is.
    std::string breaks;
    for (const auto& f : t->fields) {
      const detail::Affinity a = detail::AffinityOf(detail::DeclaredType(*f));
      const std::optional<std::string> b = detail::ChangedByValueCopy(*f, a, a);
      if (!b) return false;
      if (!b->empty()) breaks += (breaks.empty() ? "" : " OR ") + *b;
    }
    if (!breaks.empty() &&
        QueryText(in.db, "SELECT 1 FROM " + QuoteIdentifier(t->name) + " WHERE " + breaks + " LIMIT 1") == "1")
      return false;
    for (const auto& ix : t->indexes) {
      const std::string base = t->name + "." + ix->name;
      std::string candidate = base;
      for (int n = 2; taken.count(AsciiLower(candidate)); ++n) candidate = base + "#" + std::to_string(n);
      if (candidate != ix->sql_name) return false;
      taken.insert(AsciiLower(candidate));
    }
  }
  // The value copy keeps a relation SQLite cannot hold, or one the rows break, as not enforced.
  for (const auto& r : in.relations) {
    if ((r->attributes & kRelationDontEnforce) == 0 && !WhyNotEnforceable(in, *r).empty()) return false;
  }
  if (QueryText(in.db, "SELECT 1 FROM pragma_foreign_key_check LIMIT 1") == "1") return false;
  const std::string user_tables = QueryText(
      in.db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND substr(name, 1, 10) <> '_dbimport_'");
  return user_tables == std::to_string(tables);
}

namespace {

// The page copy: SQLite copies the file's pages into `tmp` (an empty file), then the catalog is
// written anew as the value copy writes it, with the destination's locale and options.
void CopyPages(DatabaseImpl& in, const std::string& tmp, std::string_view locale, int options,
               CompactListener* listener, CompactSummary& summary) {
  in.EndRead();
  // The progress the value copy reports, table by table.
  for (const auto& t : in.tables) {
    ProgressReport progress(listener, in, *t);
    std::int64_t rows = 0;
    {
      Statement count(in.db, "SELECT count(*) FROM " + QuoteIdentifier(t->name));
      if (count.Step(in.name)) rows = sqlite3_column_int64(count.get(), 0);
    }
    for (std::int64_t k = 0; k < rows; ++k) {
      KillPoint(kKillCompactRow);  // each row is in the copy, as after the value copy's row
      progress.Row();
    }
    progress.End();
    summary.rows += progress.done();
  }
  summary.tables = static_cast<int>(in.tables.size());
  {
    // VACUUM INTO syncs its output as the source connection syncs its commits; the copy reaches
    // the disk once it is complete (LinkIntoPlace).
    Exec(in.db, "PRAGMA main.synchronous = OFF");
    Statement vacuum(in.db, "VACUUM INTO ?1");
    vacuum.BindText(1, tmp);
    vacuum.Step(in.name);
  }
  const std::shared_ptr<DatabaseImpl> out = OpenDatabaseFile(tmp, false, false);
  detail::CommitWithoutSync(out->db);
  out->BeginWrite();
  Exec(out->db,
       "DELETE FROM \"_dbimport_database\"; DELETE FROM \"_dbimport_fields\"; DELETE FROM \"_dbimport_indexes\";"
       "DELETE FROM \"_dbimport_index_fields\"; DELETE FROM \"_dbimport_relations\";"
       "DELETE FROM \"_dbimport_relation_fields\";");
  out->WriteDatabaseCatalog(locale, options);
  for (const auto& t : in.tables) {
    for (const auto& ix : t->indexes) out->WriteIndexCatalog(*t, *ix);
    out->WriteTableCatalog(*t);
  }
  std::vector<std::string> written;
  for (const auto& r : in.relations) {
    if (std::find(written.begin(), written.end(), r->folded) != written.end()) continue;
    if (!in.FindTable(r->table) || !in.FindTable(r->foreign_table)) continue;
    written.push_back(r->folded);
    out->WriteRelationCatalog(*r);
  }
  summary.relations = static_cast<int>(written.size());
  out->Commit();
  out->Close();
}

// Gives the finished copy its name; an existing destination is never overwritten. The copy is
// the engine's own work, every transaction of it committed and closed without error: its next
// open need not read it through (unless something changes it first).
void LinkIntoPlace(const std::string& tmp, const std::string& destination, CopyDurability durability) {
  // The copy's commits were not synced (it had no name yet): a durable copy reaches the disk
  // whole, once, before the name that makes it a database anybody opens. A scratch copy is gone
  // before the machine would write it back on its own.
  const bool durable = durability == CopyDurability::kDurable;
  if (durable) detail::SyncFile(tmp);
  const std::optional<detail::FileState> closed = detail::SettledStateAt(tmp);
  if (::link(tmp.c_str(), destination.c_str()) != 0) {
    const int err = errno;
    if (err == EEXIST) throw EngineError(kErrDatabaseExists, destination);
    throw EngineError(kErrCannotOpenFile, destination);
  }
  ::unlink(tmp.c_str());
  if (durable) detail::SyncDirectoryOf(destination);
  if (closed) detail::RememberWrittenFile(*closed, destination);
}

}  // namespace

void CompactListener::Progress(const std::string&, std::int64_t, std::int64_t) {}

void CompactListener::Notice(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

CompactSummary DBEngine::CompactDatabase(const std::string& source, const std::string& destination,
                                         std::string_view locale, int options, std::string_view source_connect,
                                         CompactListener* listener, CopyDurability durability) {
  return CompactDatabaseFile(source, destination, locale, options, source_connect, listener, true, durability);
}

CompactSummary CompactDatabaseFile(const std::string& source, const std::string& destination, std::string_view locale,
                                   int options, std::string_view source_connect, CompactListener* listener,
                                   bool page_copy, CopyDurability durability) {
  CompactSummary summary;
  if (destination.empty() || destination.find('\0') != std::string::npos) {
    throw EngineError(kErrInvalidPath, destination);
  }
  struct stat st {};
  if (::lstat(destination.c_str(), &st) == 0) throw EngineError(kErrDatabaseExists, destination);

  const std::shared_ptr<DatabaseImpl> in = OpenDatabaseFile(source, false, true, source_connect);

  std::string tmp = destination + ".~compact-XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    const int err = errno;
    in->Close();
    if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG) throw EngineError(kErrInvalidPath, destination);
    throw EngineError(kErrCannotOpenFile, destination);
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);

  try {
    if (page_copy && detail::PageCopyFits(*in)) {
      CopyPages(*in, tmp, locale, options, listener, summary);
      in->Close();
      LinkIntoPlace(tmp, destination, durability);
      return summary;
    }
    const std::shared_ptr<DatabaseImpl> out =
        CreateDatabaseFile(tmp, locale, options, false, false, Durability::kOnceComplete);
    // The copy keeps the source's rows as they are; the foreign keys hold for writes from here on.
    Exec(out->db, "PRAGMA foreign_keys = OFF");
    const bool attached = page_copy && AttachSource(*in, *out);
    out->BeginWrite();
    for (const auto& r : in->relations) {
      if (!out->FindRelation(r->name) && in->FindTable(r->table) && in->FindTable(r->foreign_table)) {
        auto c = std::make_shared<RelationImpl>(*r);
        out->relations.push_back(c);
      }
    }
    for (const auto& t : in->tables) summary.rows += CopyTable(*in, *t, *out, listener, attached);
    SettleRelations(*out, listener);
    for (const auto& r : out->relations) out->WriteRelationCatalog(*r);
    summary.tables = static_cast<int>(out->tables.size());
    summary.relations = static_cast<int>(out->relations.size());
    out->Commit();
    if (attached) Exec(out->db, std::string("DETACH ") + kCompactSource);
    Exec(out->db, "PRAGMA foreign_keys = ON");
    out->Close();
    in->Close();
    LinkIntoPlace(tmp, destination, durability);
  } catch (...) {
    ::unlink(tmp.c_str());
    ::unlink((tmp + "-journal").c_str());
    throw;
  }
  return summary;
}

}  // namespace dbimport
