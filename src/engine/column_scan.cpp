// Recordset::ScanField: one field of every row in stored order, read in one statement instead of
// a move (and a read of every field) per row.
#include "engine/engine_impl.h"

namespace dbimport {

void Recordset::ScanField(std::string_view name,
                          const std::function<void(std::int64_t bookmark, const Value& value)>& row) const {
  if (!impl_) throw EngineError(kErrObjectNotSet);
  RecordsetImpl& rs = *impl_;
  rs.CheckValid();
  const int position = rs.FieldPosition(name);
  if (position < 0) throw EngineError(kErrItemNotFound);
  TableDefImpl& t = *rs.table;
  DatabaseImpl& db = *rs.db;
  // What MoveFirst does before it reads.
  db.LoadJetRows(t);
  db.SyncPeers();
  db.BeginRead();
  const FieldImpl& f = *t.fields[static_cast<std::size_t>(position)];
  detail::Statement st(db.db, "SELECT " + detail::QuoteIdentifier(f.name) + ", " + t.rowid + " FROM " +
                                  detail::QuoteIdentifier(t.name) + " ORDER BY " + t.rowid);
  while (st.Step(t.name)) row(sqlite3_column_int64(st.get(), 1), detail::ReadStored(st.get(), 0, f));
}

}  // namespace dbimport
