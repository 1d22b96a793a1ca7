// The handles of engine.h: each checks for Nothing (91), then forwards to its object.
#include <sys/stat.h>

#include "base/text.h"
#include "engine/engine_impl.h"
#include "jet/jet_file.h"

namespace dbimport {

namespace {

enum OwnerKind { kOwnerTable = 1, kOwnerIndex = 2, kOwnerRelation = 3 };

template <typename Ptr>
auto& Need(const Ptr& p) {
  if (!p) throw EngineError(kErrObjectNotSet);
  return *p;
}

std::shared_ptr<DatabaseImpl> OpenDb(const std::weak_ptr<DatabaseImpl>& w) {
  auto d = w.lock();
  if (!d || d->closed) throw EngineError(kErrObjectInvalid);
  return d;
}

std::shared_ptr<FieldImpl> NewField(const std::string& name, int type, int size) {
  auto f = std::make_shared<FieldImpl>();
  f->SetName(name);
  f->type = type;
  f->size = size;
  return f;
}

int CheckPosition(int position, std::size_t count) {
  if (position < 0 || static_cast<std::size_t>(position) >= count) throw EngineError(kErrItemNotFound);
  return position;
}

template <typename T>
int FindByName(const std::vector<std::shared_ptr<T>>& items, std::string_view name) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (FoldedEquals(name, items[i]->folded)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// --- EngineAccess ------------------------------------------------------------------------------

Field EngineAccess::MakeField(std::shared_ptr<FieldImpl> impl) {
  Field f;
  f.impl_ = std::move(impl);
  return f;
}
Index EngineAccess::MakeIndex(std::shared_ptr<IndexImpl> impl) {
  Index i;
  i.impl_ = std::move(impl);
  return i;
}
TableDef EngineAccess::MakeTableDef(std::shared_ptr<TableDefImpl> impl) {
  TableDef t;
  t.impl_ = std::move(impl);
  return t;
}
Relation EngineAccess::MakeRelation(std::shared_ptr<RelationImpl> impl) {
  Relation r;
  r.impl_ = std::move(impl);
  return r;
}
Database EngineAccess::MakeDatabase(std::shared_ptr<DatabaseImpl> impl) {
  Database d;
  d.impl_ = std::move(impl);
  return d;
}
Recordset EngineAccess::MakeRecordset(std::unique_ptr<RecordsetImpl> impl) {
  Recordset r;
  r.impl_ = std::move(impl);
  return r;
}

FieldsCollection EngineAccess::Fields(std::shared_ptr<void> owner, int owner_kind) {
  FieldsCollection c;
  c.owner_ = std::move(owner);
  c.owner_kind_ = owner_kind;
  return c;
}
IndexesCollection EngineAccess::Indexes(std::shared_ptr<TableDefImpl> table) {
  IndexesCollection c;
  c.table_ = std::move(table);
  return c;
}
TableDefsCollection EngineAccess::TableDefs(std::shared_ptr<DatabaseImpl> db) {
  TableDefsCollection c;
  c.db_ = std::move(db);
  return c;
}
RelationsCollection EngineAccess::Relations(std::shared_ptr<DatabaseImpl> db) {
  RelationsCollection c;
  c.db_ = std::move(db);
  return c;
}
Workspace EngineAccess::DefaultWorkspace() {
  static const std::shared_ptr<WorkspaceImpl> impl = std::make_shared<WorkspaceImpl>();
  Workspace w;
  w.impl_ = impl;
  return w;
}

// --- Field ---------------------------------------------------------------------------------------

std::string Field::Name() const { return Need(impl_).name; }
int Field::Type() const { return Need(impl_).type; }
int Field::Size() const {
  const FieldImpl& f = Need(impl_);
  if (f.size > 0 || f.type != kTypeText) {
    switch (f.type) {
      case kTypeBoolean:
      case kTypeByte:
        return 1;
      case kTypeInteger:
        return 2;
      case kTypeLong:
      case kTypeSingle:
        return 4;
      case kTypeCurrency:
      case kTypeDouble:
      case kTypeDate:
      case kTypeBigInt:
        return 8;
      case kTypeGuid:
      case kTypeDecimal:
        return 16;
      default:
        return f.size;
    }
  }
  return f.size;
}
void Field::SetSize(int size) {
  FieldImpl& f = Need(impl_);
  if (f.frozen) throw EngineError(kErrInvalidOperation);
  if (size < 0) throw EngineError(kErrInvalidArgument);
  f.size = size;
}
int Field::Attributes() const { return Need(impl_).attributes; }
void Field::SetAttributes(int attributes) {
  FieldImpl& f = Need(impl_);
  if (f.frozen) throw EngineError(kErrInvalidOperation);
  f.attributes = attributes;
}
std::string Field::ForeignName() const { return Need(impl_).foreign_name; }
void Field::SetForeignName(const std::string& name) {
  FieldImpl& f = Need(impl_);
  if (f.frozen) throw EngineError(kErrInvalidOperation);
  f.foreign_name = name;
}

// --- FieldsCollection ------------------------------------------------------------------------------

namespace {

struct FieldsView {
  std::vector<std::shared_ptr<FieldImpl>>* fields = nullptr;
  TableDefImpl* table = nullptr;
  IndexImpl* index = nullptr;
  RelationImpl* relation = nullptr;
};

FieldsView View(const std::shared_ptr<void>& owner, int kind) {
  if (!owner) throw EngineError(kErrObjectNotSet);
  FieldsView v;
  switch (kind) {
    case kOwnerTable:
      v.table = static_cast<TableDefImpl*>(owner.get());
      v.fields = &v.table->fields;
      break;
    case kOwnerIndex:
      v.index = static_cast<IndexImpl*>(owner.get());
      v.fields = &v.index->fields;
      break;
    default:
      v.relation = static_cast<RelationImpl*>(owner.get());
      v.fields = &v.relation->fields;
      break;
  }
  return v;
}

}  // namespace

void FieldsCollection::Append(const Field& field) {
  FieldsView v = View(owner_, owner_kind_);
  const std::shared_ptr<FieldImpl> f = EngineAccess::ImplOf(field);
  if (!f) throw EngineError(kErrObjectNotSet);
  detail::CheckName(f->name);
  for (const auto& existing : *v.fields) {
    if (existing == f || existing->folded == f->folded) throw EngineError(kErrFieldDefinedTwice, f->name);
  }
  if (v.table && v.table->appended) {
    OpenDb(v.table->db)->AppendField(std::static_pointer_cast<TableDefImpl>(owner_), f);
    return;
  }
  if ((v.index && v.index->appended) || (v.relation && v.relation->appended)) {
    throw EngineError(kErrInvalidOperation);
  }
  v.fields->push_back(f);
}

Field FieldsCollection::Item(std::string_view name) const {
  FieldsView v = View(owner_, owner_kind_);
  const int pos = FindByName(*v.fields, name);
  if (pos < 0) throw EngineError(kErrItemNotFound);
  return EngineAccess::MakeField((*v.fields)[pos]);
}

Field FieldsCollection::Item(int position) const {
  FieldsView v = View(owner_, owner_kind_);
  return EngineAccess::MakeField((*v.fields)[CheckPosition(position, v.fields->size())]);
}

int FieldsCollection::Count() const { return static_cast<int>(View(owner_, owner_kind_).fields->size()); }

// --- Index -----------------------------------------------------------------------------------------

std::string Index::Name() const { return Need(impl_).name; }
bool Index::Primary() const { return Need(impl_).primary; }
void Index::SetPrimary(bool primary) {
  IndexImpl& i = Need(impl_);
  if (i.appended) throw EngineError(kErrInvalidOperation);
  i.primary = primary;
}
bool Index::Unique() const { return Need(impl_).unique; }
void Index::SetUnique(bool unique) {
  IndexImpl& i = Need(impl_);
  if (i.appended) throw EngineError(kErrInvalidOperation);
  i.unique = unique;
}
Field Index::CreateField(const std::string& name, int type, int size) {
  Need(impl_);
  return EngineAccess::MakeField(NewField(name, type, size));
}
FieldsCollection Index::Fields() const {
  Need(impl_);
  return EngineAccess::Fields(impl_, kOwnerIndex);
}

// --- IndexesCollection -------------------------------------------------------------------------

void IndexesCollection::Append(const Index& index) {
  TableDefImpl& t = Need(table_);
  const std::shared_ptr<IndexImpl> ix = EngineAccess::ImplOf(index);
  if (!ix) throw EngineError(kErrObjectNotSet);
  if (ix->appended) throw EngineError(kErrIndexExists, ix->name);
  if (t.appended) {
    OpenDb(t.db)->AppendIndex(table_, ix);
    return;
  }
  detail::CheckName(ix->name);
  if (FindByName(t.indexes, ix->name) >= 0) throw EngineError(kErrIndexExists, ix->name);
  for (const auto& other : t.indexes) {
    if (ix->primary && other->primary) throw EngineError(kErrPrimaryKeyExists);
  }
  if (ix->fields.empty()) throw EngineError(kErrIndexWithoutFields);
  for (const auto& f : ix->fields) {
    if (t.FindField(f->name) < 0) throw EngineError(kErrItemNotFound, f->name);
  }
  t.indexes.push_back(ix);
}

Index IndexesCollection::Item(std::string_view name) const {
  const TableDefImpl& t = Need(table_);
  const int pos = FindByName(t.indexes, name);
  if (pos < 0) throw EngineError(kErrItemNotFound);
  return EngineAccess::MakeIndex(t.indexes[pos]);
}

Index IndexesCollection::Item(int position) const {
  const TableDefImpl& t = Need(table_);
  return EngineAccess::MakeIndex(t.indexes[CheckPosition(position, t.indexes.size())]);
}

int IndexesCollection::Count() const { return static_cast<int>(Need(table_).indexes.size()); }

// --- TableDef ------------------------------------------------------------------------------------

std::string TableDef::Name() const { return Need(impl_).name; }

Field TableDef::CreateField(const std::string& name, int type, int size) {
  Need(impl_);
  return EngineAccess::MakeField(NewField(name, type, size));
}

Index TableDef::CreateIndex(const std::string& name) {
  Need(impl_);
  auto ix = std::make_shared<IndexImpl>();
  ix->name = name;
  ix->folded = FoldName(name);
  return EngineAccess::MakeIndex(ix);
}

FieldsCollection TableDef::Fields() const {
  Need(impl_);
  return EngineAccess::Fields(impl_, kOwnerTable);
}

IndexesCollection TableDef::Indexes() const {
  Need(impl_);
  return EngineAccess::Indexes(impl_);
}

std::int32_t TableDef::RecordCount() const {
  TableDefImpl& t = Need(impl_);
  if (!t.appended) return 0;
  const auto d = OpenDb(t.db);
  d->LoadJetRows(t);
  d->SyncPeers();
  d->BeginRead();
  // Within one transaction no other connection commits: the count kept is the count.
  if (t.cached_count >= 0 && d->InTransaction(t.count_serial)) {
    const std::int64_t n = t.cached_count;
    return n > 2147483647 ? 2147483647 : static_cast<std::int32_t>(n);
  }
  const std::int64_t version = d->DataVersion();
  if (t.cached_count < 0 || t.count_version != version) {
    if (!t.count) t.count = detail::Statement(d->db, "SELECT count(*) FROM " + detail::QuoteIdentifier(t.name));
    t.count.Step(t.name);
    t.cached_count = sqlite3_column_int64(t.count.get(), 0);
    t.count.Reset();
    t.count_version = version;
  }
  t.count_serial = d->txn_serial;
  const std::int64_t n = t.cached_count;
  return n > 2147483647 ? 2147483647 : static_cast<std::int32_t>(n);
}

// --- TableDefsCollection -------------------------------------------------------------------------

void TableDefsCollection::Append(const TableDef& table) {
  DatabaseImpl& d = Need(db_);
  const std::shared_ptr<TableDefImpl> t = EngineAccess::ImplOf(table);
  if (!t) throw EngineError(kErrObjectNotSet);
  d.AppendTable(t);
}

TableDef TableDefsCollection::Item(std::string_view name) const {
  DatabaseImpl& d = Need(db_);
  d.CheckOpen();
  const auto t = d.FindTable(name);
  if (!t) throw EngineError(kErrItemNotFound);
  return EngineAccess::MakeTableDef(t);
}

TableDef TableDefsCollection::Item(int position) const {
  DatabaseImpl& d = Need(db_);
  d.CheckOpen();
  return EngineAccess::MakeTableDef(d.tables[CheckPosition(position, d.tables.size())]);
}

int TableDefsCollection::Count() const {
  DatabaseImpl& d = Need(db_);
  d.CheckOpen();
  return static_cast<int>(d.tables.size());
}

// --- Relation --------------------------------------------------------------------------------------

std::string Relation::Name() const { return Need(impl_).name; }
std::string Relation::Table() const { return Need(impl_).table; }
void Relation::SetTable(const std::string& name) {
  RelationImpl& r = Need(impl_);
  if (r.appended) throw EngineError(kErrInvalidOperation);
  r.table = name;
}
std::string Relation::ForeignTable() const { return Need(impl_).foreign_table; }
void Relation::SetForeignTable(const std::string& name) {
  RelationImpl& r = Need(impl_);
  if (r.appended) throw EngineError(kErrInvalidOperation);
  r.foreign_table = name;
}
int Relation::Attributes() const { return Need(impl_).attributes; }
void Relation::SetAttributes(int attributes) {
  RelationImpl& r = Need(impl_);
  if (r.appended) throw EngineError(kErrInvalidOperation);
  r.attributes = attributes;
}
Field Relation::CreateField(const std::string& name, int type, int size) {
  Need(impl_);
  return EngineAccess::MakeField(NewField(name, type, size));
}
FieldsCollection Relation::Fields() const {
  Need(impl_);
  return EngineAccess::Fields(impl_, kOwnerRelation);
}

// --- RelationsCollection ---------------------------------------------------------------------------

void RelationsCollection::Append(const Relation& relation) {
  DatabaseImpl& d = Need(db_);
  const std::shared_ptr<RelationImpl> r = EngineAccess::ImplOf(relation);
  if (!r) throw EngineError(kErrObjectNotSet);
  d.AppendRelation(r);
}

Relation RelationsCollection::Item(std::string_view name) const {
  DatabaseImpl& d = Need(db_);
  d.CheckOpen();
  const auto r = d.FindRelation(name);
  if (!r) throw EngineError(kErrItemNotFound);
  return EngineAccess::MakeRelation(r);
}

Relation RelationsCollection::Item(int position) const {
  DatabaseImpl& d = Need(db_);
  d.CheckOpen();
  return EngineAccess::MakeRelation(d.relations[CheckPosition(position, d.relations.size())]);
}

int RelationsCollection::Count() const {
  DatabaseImpl& d = Need(db_);
  d.CheckOpen();
  return static_cast<int>(d.relations.size());
}

// --- Recordset fields --------------------------------------------------------------------------------

namespace {

RecordsetImpl& NeedRs(RecordsetImpl* rs) {
  if (!rs) detail::FailWith(kErrObjectNotSet);
  rs->CheckValid();
  return *rs;
}

}  // namespace

std::string FieldValue::Name() const { return NeedRs(rs_).table->fields[position_]->name; }
int FieldValue::Type() const { return NeedRs(rs_).table->fields[position_]->type; }
// Get and Set check the recordset themselves.
Value FieldValue::GetValue() const { return Need(rs_).Get(position_); }
const Value& FieldValue::ValueRef() const { return Need(rs_).Get(position_); }
void FieldValue::SetValue(const Value& value) { Need(rs_).Set(position_, value); }
void FieldValue::SetValue(Value&& value) { Need(rs_).Set(position_, std::move(value)); }

FieldValue RecordsetFields::Item(std::string_view name) const {
  RecordsetImpl& rs = NeedRs(rs_);
  const int pos = rs.FieldPosition(name);
  if (pos < 0) throw EngineError(kErrItemNotFound);
  return FieldValue(rs_, pos);
}

FieldValue RecordsetFields::Item(const char* name) const {
  RecordsetImpl& rs = NeedRs(rs_);
  const int pos = rs.FieldPosition(name);
  if (pos < 0) detail::FailWith(kErrItemNotFound);
  return FieldValue(rs_, pos);
}

FieldValue RecordsetFields::Item(int position) const {
  RecordsetImpl& rs = NeedRs(rs_);
  return FieldValue(rs_, CheckPosition(position, rs.table->fields.size()));
}

int RecordsetFields::Count() const { return static_cast<int>(NeedRs(rs_).table->fields.size()); }

// --- Recordset -----------------------------------------------------------------------------------

Recordset::Recordset() = default;
Recordset::~Recordset() = default;
Recordset::Recordset(Recordset&&) noexcept = default;
Recordset& Recordset::operator=(Recordset&&) noexcept = default;

void Recordset::MoveFirst() { Need(impl_).MoveFirst(); }
void Recordset::MoveNext() { Need(impl_).MoveNext(); }
bool Recordset::Eof() const {
  RecordsetImpl& rs = Need(impl_);
  rs.CheckValid();
  return rs.eof;
}
bool Recordset::Bof() const {
  RecordsetImpl& rs = Need(impl_);
  rs.CheckValid();
  return rs.bof;
}
RecordsetFields Recordset::Fields() const {
  RecordsetImpl& rs = Need(impl_);
  rs.CheckValid();
  return RecordsetFields(impl_.get());
}
std::int64_t Recordset::Bookmark() const {
  RecordsetImpl& rs = Need(impl_);
  rs.CheckValid();
  if (!rs.has_current) throw EngineError(kErrNoCurrentRecord);
  return rs.current_rowid;
}
void Recordset::SetBookmark(std::int64_t bookmark) {
  RecordsetImpl& rs = Need(impl_);
  rs.CheckValid();
  rs.adding = false;
  rs.FetchAt(bookmark);
}
void Recordset::AddNew() { Need(impl_).AddNew(); }
void Recordset::Update(int type, bool force) {
  (void)force;  // no concurrent edits to override
  RecordsetImpl& rs = Need(impl_);
  if (type != kUpdateRegular) throw EngineError(kErrInvalidArgument);
  rs.Update();
}
void Recordset::Close() {
  RecordsetImpl& rs = Need(impl_);
  if (!rs.valid) return;
  rs.adding = false;
  auto& list = rs.db->recordsets;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == &rs) {
      list.erase(it);
      break;
    }
  }
  rs.valid = false;
  rs.LeaveScan();
  // A closed recordset no longer keeps its database (and the file's lock) alive.
  rs.db.reset();
  rs.table.reset();
}
bool Recordset::IsNothing() const { return impl_ == nullptr; }

// --- Database ------------------------------------------------------------------------------------

std::string Database::Name() const { return Need(impl_).name; }

TableDef Database::CreateTableDef(const std::string& name) {
  DatabaseImpl& d = Need(impl_);
  d.CheckOpen();
  auto t = std::make_shared<TableDefImpl>();
  t->name = name;
  t->folded = FoldName(name);
  t->db = impl_;
  return EngineAccess::MakeTableDef(t);
}

Relation Database::CreateRelation(const std::string& name) {
  DatabaseImpl& d = Need(impl_);
  d.CheckOpen();
  auto r = std::make_shared<RelationImpl>();
  r->name = name;
  r->folded = FoldName(name);
  return EngineAccess::MakeRelation(r);
}

TableDefsCollection Database::TableDefs() const {
  Need(impl_).CheckOpen();
  return EngineAccess::TableDefs(impl_);
}

RelationsCollection Database::Relations() const {
  Need(impl_).CheckOpen();
  return EngineAccess::Relations(impl_);
}

Recordset Database::OpenRecordset(const std::string& table) {
  DatabaseImpl& d = Need(impl_);
  d.CheckOpen();
  const auto t = d.FindTable(table);
  if (!t) throw EngineError(kErrTableNotFound, table);
  auto rs = std::make_unique<RecordsetImpl>();
  rs->db = impl_;
  rs->table = t;
  rs->Fetch(true);
  d.recordsets.push_back(rs.get());
  return EngineAccess::MakeRecordset(std::move(rs));
}

void SetRecordset(Recordset& variable, Database& db, const std::string& table) {
  variable = Recordset();
  variable = db.OpenRecordset(table);
}

void Database::Commit() {
  DatabaseImpl& d = Need(impl_);
  d.CheckOpen();
  d.FlushCounters();
  d.Commit();
}

bool Database::BeingBuilt() const { return Need(impl_).HasBuildMark(); }

void Database::FinishBuild() {
  DatabaseImpl& d = Need(impl_);
  d.CheckWritable();
  // Writes that were lost leave a database that is not what its builder made: it stays marked.
  if (!d.writes_lost) d.SetBuildMark(false);
}

void Database::Close() {
  DatabaseImpl& d = Need(impl_);
  // A database closed already (by its workspace, or twice) is no longer a valid object.
  if (d.closed) throw EngineError(kErrObjectInvalid, d.name);
  d.Close();
}

// --- Workspace -------------------------------------------------------------------------------------

Database Workspace::OpenDatabase(const std::string& name, bool exclusive, bool read_only, std::string_view connect) {
  WorkspaceImpl& ws = Need(impl_);
  auto d = OpenDatabaseFile(name, exclusive, read_only, connect);
  std::erase_if(ws.databases, [](const std::weak_ptr<DatabaseImpl>& w) { return w.expired(); });
  ws.databases.push_back(d);
  return EngineAccess::MakeDatabase(std::move(d));
}

Database Workspace::CreateDatabase(const std::string& name, std::string_view locale, int options, bool being_built) {
  WorkspaceImpl& ws = Need(impl_);
  auto d = CreateDatabaseFile(name, locale, options, true, being_built);
  std::erase_if(ws.databases, [](const std::weak_ptr<DatabaseImpl>& w) { return w.expired(); });
  ws.databases.push_back(d);
  return EngineAccess::MakeDatabase(std::move(d));
}

void Workspace::Close() {
  WorkspaceImpl& ws = Need(impl_);
  int failure = 0;
  for (const auto& w : ws.databases) {
    if (auto d = w.lock()) {
      try {
        d->Close();
      } catch (const EngineError& e) {
        failure = e.number();
      }
    }
  }
  ws.databases.clear();
  if (failure) throw EngineError(failure);
}

Workspace WorkspacesCollection::Item(int index) const {
  if (index != 0) throw EngineError(kErrItemNotFound);
  return EngineAccess::DefaultWorkspace();
}

bool DBEngine::FileInUse(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    if (detail::LockedByAnyone(path + suffix)) return true;
  }
  return JetFile::LockFileHeld(path);
}

DBEngine& DBEngine::Instance() {
  static DBEngine engine;
  return engine;
}

}  // namespace dbimport
