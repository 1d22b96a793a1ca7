// Table recordsets: the rows of one table in stored (row id) order. Each move reads one row with a
// cached statement keyed by the row id, so no statement stays open between calls and rows added
// meanwhile, through this recordset or another, are found by later moves.
#include <cstring>
#include <optional>
#include <string>

#include "base/text.h"
#include "engine/conversion_rules.h"
#include "engine/engine_impl.h"
#include "engine/scan_ahead.h"

namespace dbimport {

using detail::QuoteIdentifier;
using detail::ScanAhead;
using detail::SelectRowSql;
using detail::Statement;

void detail::FailWith(int number) { throw EngineError(number); }

RecordsetImpl::~RecordsetImpl() {
  LeaveScan();
  if (valid && db) {
    auto& list = db->recordsets;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (*it == this) {
        list.erase(it);
        break;
      }
    }
  }
}

void RecordsetImpl::LeaveScan() {
  if (table && table->scan_owner == this) table->ahead.reset();
}

std::string detail::SelectRowSql(const TableDefImpl& t, const std::string& where) {
  std::string cols;
  for (const auto& f : t.fields) cols += QuoteIdentifier(f->name) + ", ";
  return "SELECT " + cols + t.rowid + " FROM " + QuoteIdentifier(t.name) + where;
}

std::string detail::ScanSql(const TableDefImpl& t) {
  return SelectRowSql(t, " WHERE " + t.rowid + " > ?1") + " ORDER BY " + t.rowid;
}

void RecordsetImpl::ReadCurrent(sqlite3_stmt* st) {
  const TableDefImpl& t = *table;
  const int n = static_cast<int>(t.fields.size());
  current.resize(t.fields.size());
  for (int i = 0; i < n; ++i) detail::ReadStored(st, i, *t.fields[i], current[i]);
  current_rowid = sqlite3_column_int64(st, n);
}

void RecordsetImpl::Fetch(bool first) {
  TableDefImpl& t = *table;
  db->LoadJetRows(t);
  if (first) {
    db->SyncPeers();
    db->BeginRead();
    if (db->InTransaction(t.first_serial)) {
      // The first row cannot have changed within this transaction: no statement needed.
      has_current = t.first_exists;
      if (has_current) {
        current = t.first_values;
        current_rowid = t.first_rowid;
      }
      bof = eof = !has_current;
      return;
    }
  } else {
    db->BeginRead();
    if (ContinueScan()) return;
  }
  Statement& st = first ? t.first_row : t.next_row;
  if (!st) {
    st = Statement(db->db,
                   SelectRowSql(t, first ? "" : " WHERE " + t.rowid + " > ?1") + " ORDER BY " + t.rowid + " LIMIT 1");
  }
  if (!first) sqlite3_bind_int64(st.get(), 1, current_rowid);
  const bool row = st.Step(t.name);
  if (row) ReadCurrent(st.get());
  st.Reset();
  has_current = row;
  if (first) {
    bof = !row;
    if (db->InTransaction(db->txn_serial)) {
      t.first_serial = db->txn_serial;
      t.first_exists = row;
      t.first_rowid = current_rowid;
      if (row) t.first_values = current;
    }
  }
  eof = !row;
}

bool RecordsetImpl::ContinueScan() {
  TableDefImpl& t = *table;
  // Outside a transaction an open statement would hold the file's lock: no scan kept then.
  if (!db->InTransaction(db->txn_serial)) {
    t.ahead.reset();
    return false;
  }
  const bool same_scan = t.scan_owner == this && t.scan_stamp == db->change_stamp && t.scan_rowid == current_rowid;
  if (t.ahead) {
    if (same_scan && t.ahead->Next(current, current_rowid)) {
      t.scan_rowid = current_rowid;
      has_current = true;
      eof = false;
      return true;
    }
    // The scan's own statement reads on from the last row handed out.
    if (same_scan && !t.ahead->HandedOut()) t.ahead_refused_stamp = db->change_stamp;
    t.ahead.reset();
  }
  if (!t.scan_active || !same_scan) {
    if (!t.scan) t.scan = Statement(db->db, detail::ScanSql(t));
    if (t.scan_active) sqlite3_reset(t.scan.get());
    sqlite3_bind_int64(t.scan.get(), 1, current_rowid);
    t.scan_active = true;
    t.scan_owner = this;
    t.scan_stamp = db->change_stamp;
    t.scan_rows = 0;
  }
  bool row = false;
  try {
    row = t.scan.Step(t.name);
  } catch (...) {
    t.scan_active = false;  // Step has reset it
    throw;
  }
  if (row) {
    ReadCurrent(t.scan.get());
    t.scan_rowid = current_rowid;
    if (++t.scan_rows == ScanAhead::kRowsBeforeStart && t.ahead_refused_stamp != db->change_stamp &&
        (t.ahead = ScanAhead::Start(*db, t, current_rowid))) {
      sqlite3_reset(t.scan.get());
      t.scan_active = false;
    }
  } else {
    sqlite3_reset(t.scan.get());
    t.scan_active = false;
  }
  has_current = row;
  eof = !row;
  return true;
}

void RecordsetImpl::FetchAt(std::int64_t rowid) {
  TableDefImpl& t = *table;
  if (!t.at_row) t.at_row = Statement(db->db, SelectRowSql(t, " WHERE " + t.rowid + " = ?1"));
  db->SyncPeers();
  db->BeginRead();
  sqlite3_bind_int64(t.at_row.get(), 1, rowid);
  const bool row = t.at_row.Step(t.name);
  if (row) ReadCurrent(t.at_row.get());
  t.at_row.Reset();
  if (!row) throw EngineError(kErrInvalidBookmark);
  has_current = true;
  bof = eof = false;
}

void RecordsetImpl::MoveFirst() {
  CheckValid();
  adding = false;
  Fetch(true);
  if (!has_current) throw EngineError(kErrNoCurrentRecord);
}

void RecordsetImpl::MoveNext() {
  CheckValid();
  adding = false;
  if (eof || !has_current) throw EngineError(kErrNoCurrentRecord);
  bof = false;
  Fetch(false);
}

namespace {

// What a slot of a new row holds until it is written: Null, but Yes/No is only ever Yes or No and
// starts as No.
const Value& StartingValue(const FieldImpl& f) {
  static const Value kNull;
  static const Value kNo = Value::Boolean(false);
  return f.type == kTypeBoolean ? kNo : kNull;
}

}  // namespace

void RecordsetImpl::AddNew() {
  CheckValid();
  db->CheckWritable();
  TableDefImpl& t = *table;
  // Every slot written so far belongs to an earlier row from here on.
  ++row_number;
  if (new_row.size() < t.fields.size()) GrowNewRow(t.fields.size());
  for (int pos : t.key_positions) {
    FieldImpl& f = *t.fields[pos];
    if (f.next_key > 2147483647) throw EngineError(kErrOverflow);
    new_row[pos] = Value::Long(static_cast<std::int32_t>(f.next_key++));
    written[pos] = row_number;
    t.counters_dirty = true;
  }
  adding = true;
}

void RecordsetImpl::SettleNewRow() {
  const TableDefImpl& t = *table;
  if (new_row.size() < t.fields.size()) GrowNewRow(t.fields.size());
  for (std::size_t i = 0; i < t.fields.size(); ++i) {
    if (written[i] == row_number) continue;
    new_row[i] = StartingValue(*t.fields[i]);
    written[i] = row_number;
  }
}

std::optional<std::string> detail::FoldedKey(const TableDefImpl& t, const std::vector<int>& positions,
                                             const std::vector<Value>& row) {
  std::string key;
  for (int pos : positions) {
    const Value& v = row[static_cast<std::size_t>(pos)];
    if (v.IsNull()) return std::nullopt;
    const int type = t.fields[static_cast<std::size_t>(pos)]->type;
    key += static_cast<char>('0' + static_cast<int>(v.kind()));
    key += type == kTypeText || type == kTypeMemo ? FoldName(ToText(v)) : ToText(v);
    key += '\0';
  }
  return key;
}

namespace {

// Reads the folded keys of the table's rows when they are not known for the file as it is now.
void LoadFoldedKeys(DatabaseImpl& db, TableDefImpl& t) {
  const std::int64_t version = db.DataVersion();
  if (t.folded_version == version) return;
  std::string cols;
  for (std::size_t i = 0; i < t.fields.size(); ++i) cols += (i ? ", " : "") + QuoteIdentifier(t.fields[i]->name);
  Statement read(db.db, "SELECT " + cols + " FROM " + QuoteIdentifier(t.name));
  for (auto& index : t.folded_unique) index.keys.clear();
  std::vector<Value> row(t.fields.size());
  while (read.Step(t.name)) {
    for (std::size_t i = 0; i < t.fields.size(); ++i)
      detail::ReadStored(read.get(), static_cast<int>(i), *t.fields[i], row[i]);
    for (auto& index : t.folded_unique) {
      if (auto key = detail::FoldedKey(t, index.positions, row)) index.keys.insert(std::move(*key));
    }
  }
  t.folded_version = version;
}

}  // namespace

void RecordsetImpl::Update() {
  CheckValid();
  if (!adding) throw EngineError(kErrUpdateWithoutAddNew);
  db->CheckWritable();
  TableDefImpl& t = *table;
  SettleNewRow();
  for (int pos : t.required_positions) {
    if (new_row[pos].IsNull()) throw EngineError(kErrNullInIndex);
  }
  db->BeginWrite();
  // The unique indexes over text, folded beyond ASCII (SQLite's own index folds ASCII).
  std::vector<std::optional<std::string>> folded_keys;
  if (!t.folded_unique.empty()) {
    LoadFoldedKeys(*db, t);
    for (const auto& index : t.folded_unique) {
      folded_keys.push_back(detail::FoldedKey(t, index.positions, new_row));
      if (folded_keys.back() && index.keys.count(*folded_keys.back()) != 0) throw EngineError(kErrDuplicateKey);
    }
  }
  if (!t.insert) {
    std::string cols;
    std::string params;
    for (std::size_t i = 0; i < t.fields.size(); ++i) {
      cols += (i ? ", " : "") + QuoteIdentifier(t.fields[i]->name);
      params += (i ? ", ?" : "?");
    }
    t.insert = Statement(db->db, "INSERT INTO " + QuoteIdentifier(t.name) + " (" + cols + ") VALUES (" + params + ")");
  }
  sqlite3_stmt* st = t.insert.get();
  const int n = static_cast<int>(t.fields.size());
  if (date_texts.size() < t.fields.size()) date_texts.resize(t.fields.size());
  for (int i = 0; i < n; ++i) detail::BindStored(st, i + 1, new_row[i], *t.fields[i], &date_texts[i]);
  std::string one_side;
  const int rc = sqlite3_step(st);
  const int ext = sqlite3_extended_errcode(db->db);
  // The texts stay bound to new_row's values and date_texts after the reset: every parameter is
  // bound again before the statement's next step.
  sqlite3_reset(st);
  if (rc != SQLITE_DONE) {
    db->NoteRolledBack();
    if (ext == SQLITE_CONSTRAINT_FOREIGNKEY) {
      for (const auto& r : db->relations) {
        if (FoldedEquals(r->foreign_table, t.folded)) one_side = r->table;
      }
    }
    detail::ThrowSqliteCode(ext == SQLITE_OK ? rc : ext, one_side.empty() ? t.name : one_side);
  }
  adding = false;
  for (std::size_t i = 0; i < folded_keys.size(); ++i) {
    if (folded_keys[i]) t.folded_unique[i].keys.insert(std::move(*folded_keys[i]));
  }
  if (t.cached_count >= 0) ++t.cached_count;
  // A row stored before the first one (an empty table, or a row id given by a key column) makes
  // the first row unknown again.
  if (t.first_serial != 0 && (!t.first_exists || sqlite3_last_insert_rowid(db->db) < t.first_rowid)) t.first_serial = 0;
}

const Value& RecordsetImpl::Get(int position) const {
  CheckValid();
  const auto at = static_cast<std::size_t>(position);
  if (adding) {
    if (at < new_row.size() && written[at] == row_number) return new_row[at];
    return StartingValue(*table->fields[at]);
  }
  if (!has_current) throw EngineError(kErrNoCurrentRecord);
  // A field appended after the row was read: the row holds no value for it.
  static const Value kNull;
  return at < current.size() ? current[at] : kNull;
}

void RecordsetImpl::ForgetNames() {
  names.fill(NameSlot{});
  names_for_fields = table->fields.size();
}

int RecordsetImpl::FieldPosition(std::string_view name) {
  NameSlot& slot = SlotFor(name.data());
  // A remembered spelling counts only while it still names that field: the caller's text may
  // have changed at the same address.
  if (slot.data == name.data() && slot.size == name.size() && slot.position >= 0) {
    const FieldImpl& f = *table->fields[static_cast<std::size_t>(slot.position)];
    if (f.name == name || FoldedEquals(name, f.folded)) return slot.position;
  }
  const int position = table->FindField(name);
  if (position >= 0) slot = NameSlot{name.data(), name.size(), position};
  return position;
}

int RecordsetImpl::FieldPosition(const char* name) {
  NameSlot& slot = SlotFor(name);
  if (slot.data == name && slot.position >= 0) {
    // One pass over the name compares it and finds its end.
    const FieldImpl& f = *table->fields[static_cast<std::size_t>(slot.position)];
    if (std::strcmp(name, f.name.c_str()) == 0) return slot.position;
  }
  return FieldPosition(std::string_view(name));
}

namespace {

Value ConvertedForField(const Value& v, const FieldImpl& f) {
  try {
    return ConvertForField(v, f.type, f.size, false);
  } catch (const EngineError& e) {
    // The old engine's text names the field that takes no zero-length text.
    if (e.number() == kErrZeroLengthText) throw EngineError(kErrZeroLengthText, f.name);
    throw;
  }
}

}  // namespace

void RecordsetImpl::GrowNewRow(std::size_t size) {
  new_row.resize(size);
  written.resize(size, 0);
}

void RecordsetImpl::Set(int position, const Value& v) {
  // A field appended since AddNew grows the new row, and `v` may be one of its values.
  if (static_cast<std::size_t>(position) >= new_row.size()) return Set(position, Value(v));
  const std::size_t at = WritableSlot(position);
  const FieldImpl& f = *table->fields[at];
  // Assigned, not built and moved: a text goes into the slot's own string where it holds one.
  if (FitsAsIs(v, f.type, f.size))
    new_row[at] = v;
  else
    new_row[at] = ConvertedForField(v, f);
  written[at] = row_number;
}

void RecordsetImpl::Set(int position, Value&& v) {
  const std::size_t at = WritableSlot(position);
  const FieldImpl& f = *table->fields[at];
  if (FitsAsIs(v, f.type, f.size))
    new_row[at] = std::move(v);
  else
    new_row[at] = ConvertedForField(v, f);
  written[at] = row_number;
}

}  // namespace dbimport
