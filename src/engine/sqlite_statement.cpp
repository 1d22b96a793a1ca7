#include "engine/sqlite_statement.h"

#include "base/error.h"

namespace dbimport::detail {

std::string QuoteIdentifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

void ThrowSqlite(sqlite3* db, int rc, std::string_view detail) {
  ThrowSqliteCode(db ? sqlite3_extended_errcode(db) : rc, detail);
}

void ThrowSqliteCode(int ext, std::string_view detail) {
  const int rc = ext;
  switch (ext) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_ROWID:
      throw EngineError(kErrDuplicateKey);
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      throw EngineError(kErrRelatedRecordRequired, detail);
    case SQLITE_CONSTRAINT_NOTNULL:
      throw EngineError(kErrNullInIndex);
    default:
      break;
  }
  switch (rc & 0xFF) {
    case SQLITE_READONLY:
      throw EngineError(kErrReadOnly);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      throw EngineError(kErrRecordLocked);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
      throw EngineError(kErrCannotOpen, detail);
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      throw EngineError(kErrCannotOpenFile, detail);
    case SQLITE_FULL:
      throw EngineError(kErrDiskFull);
    case SQLITE_NOMEM:
      throw EngineError(kErrOutOfMemory);
    case SQLITE_TOOBIG:
      throw EngineError(kErrFieldTooSmall);
    case SQLITE_CONSTRAINT:
      throw EngineError(kErrDuplicateKey);
    case SQLITE_IOERR:
      throw EngineError(kErrDiskIo, detail);
    default:
      break;
  }
  throw EngineError(kErrDiskIo, detail);
}

void Exec(sqlite3* db, const std::string& sql) {
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) ThrowSqlite(db, rc);
}

Statement::Statement(sqlite3* db, std::string_view sql) {
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    stmt_ = nullptr;
    ThrowSqlite(db, rc);
  }
}

bool Statement::Step(std::string_view detail) {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The extended code is read before the reset; the reset keeps the same code anyway.
  const int ext = sqlite3_extended_errcode(sqlite3_db_handle(stmt_));
  sqlite3_reset(stmt_);
  ThrowSqliteCode(ext == SQLITE_OK ? rc : ext, detail);
}

std::string Statement::ColumnText(int i) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))) : std::string();
}

}  // namespace dbimport::detail
