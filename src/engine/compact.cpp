// CompactDatabase: copies an engine database, a foreign SQLite file or a Jet file into a new file
// of the engine's own form. The copy is built under a temporary name beside the destination and
// linked into place at the end, so a failure leaves no half-made destination and an existing one
// is never overwritten. The source is opened read-only under a shared lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>

#include "base/kill_point.h"
#include "base/text.h"
#include "engine/engine_impl.h"

namespace dbimport {

using detail::Exec;
using detail::QuoteIdentifier;
using detail::Statement;

namespace {

std::shared_ptr<FieldImpl> CopyField(const FieldImpl& f) {
  auto c = std::make_shared<FieldImpl>(f);
  c->currency_scaled = false;
  c->frozen = true;
  return c;
}

void CopyTable(const DatabaseImpl& source, const TableDefImpl& from, DatabaseImpl& out) {
  auto t = std::make_shared<TableDefImpl>();
  t->name = from.name;
  t->folded = from.folded;
  t->db = out.weak_from_this();
  t->appended = true;
  for (const auto& f : from.fields) t->fields.push_back(CopyField(*f));
  out.CreateTableInFile(*t, true);

  std::string cols;
  std::string params;
  for (std::size_t i = 0; i < from.fields.size(); ++i) {
    cols += (i ? ", " : "") + QuoteIdentifier(from.fields[i]->name);
    params += i ? ", ?" : "?";
  }
  Statement write(out.db, "INSERT INTO " + QuoteIdentifier(t->name) + " (" + cols + ") VALUES (" + params + ")");
  const int n = static_cast<int>(from.fields.size());
  if (from.jet_rows_pending) {
    // A Jet file's table: each row from the reader straight into the copy.
    static const Value kNull;
    source.ForEachJetRow(from, [&](std::vector<Value>& row) {
      for (int i = 0; i < n; ++i) {
        // Bound without a copy: the value must be the row's own, not a temporary.
        const std::size_t c = from.jet_columns[static_cast<std::size_t>(i)];
        const Value& v = c < row.size() ? row[c] : kNull;
        detail::BindStored(write.get(), i + 1, v, *t->fields[i]);
      }
      write.Step(t->name);
      write.Reset();
      KillPoint(kKillCompactRow);
    });
  } else {
    Statement read(source.db, "SELECT " + cols + " FROM " + QuoteIdentifier(from.name) + " ORDER BY " + from.rowid);
    std::vector<Value> row(from.fields.size());
    while (read.Step(source.name)) {
      for (int i = 0; i < n; ++i) row[i] = detail::ReadStored(read.get(), i, *from.fields[i]);
      for (int i = 0; i < n; ++i) detail::BindStored(write.get(), i + 1, row[i], *t->fields[i]);
      write.Step(t->name);
      write.Reset();
      KillPoint(kKillCompactRow);
    }
  }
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
  for (const auto& f : t->fields) {
    if (!f->AutoIncrement()) continue;
    Statement mx(out.db, "SELECT max(" + QuoteIdentifier(f->name) + ") FROM " + QuoteIdentifier(t->name));
    if (mx.Step() && sqlite3_column_type(mx.get(), 0) == SQLITE_INTEGER) {
      f->next_key = std::max<std::int64_t>(f->next_key, sqlite3_column_int64(mx.get(), 0) + 1);
    }
  }
  out.WriteTableCatalog(*t);
  t->RefreshKeys();
  out.tables.push_back(t);
}

}  // namespace

void DBEngine::CompactDatabase(const std::string& source, const std::string& destination, std::string_view locale,
                               int options, std::string_view source_connect) {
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
    const std::shared_ptr<DatabaseImpl> out = CreateDatabaseFile(tmp, locale, options, false);
    // The copy keeps the source's rows as they are; the foreign keys hold for writes from here on.
    Exec(out->db, "PRAGMA foreign_keys = OFF");
    out->BeginWrite();
    for (const auto& r : in->relations) {
      if (!out->FindRelation(r->name) && in->FindTable(r->table) && in->FindTable(r->foreign_table)) {
        auto c = std::make_shared<RelationImpl>(*r);
        out->relations.push_back(c);
      }
    }
    for (const auto& t : in->tables) CopyTable(*in, *t, *out);
    for (const auto& r : out->relations) out->WriteRelationCatalog(*r);
    out->Commit();
    Exec(out->db, "PRAGMA foreign_keys = ON");
    out->Close();
    in->Close();
    if (::link(tmp.c_str(), destination.c_str()) != 0) {
      const int err = errno;
      if (err == EEXIST) throw EngineError(kErrDatabaseExists, destination);
      throw EngineError(kErrCannotOpenFile, destination);
    }
    ::unlink(tmp.c_str());
    detail::SyncDirectoryOf(destination);
  } catch (...) {
    ::unlink(tmp.c_str());
    ::unlink((tmp + "-journal").c_str());
    throw;
  }
}

}  // namespace dbimport
