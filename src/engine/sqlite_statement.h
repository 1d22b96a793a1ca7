// Thin RAII wrappers over SQLite statements, and the mapping of SQLite result codes to the
// engine's error numbers. Internal to the engine: nothing outside src/engine sees sqlite3.h.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace dbimport::detail {

// `name` as a quoted SQL identifier ("a""b").
std::string QuoteIdentifier(std::string_view name);

// Throws the EngineError that stands for SQLite result `rc` on `db` (extended codes considered);
// `detail` names the file or table in the description.
[[noreturn]] void ThrowSqlite(sqlite3* db, int rc, std::string_view detail = {});
// The same for an extended result code.
[[noreturn]] void ThrowSqliteCode(int extended_code, std::string_view detail = {});

// Runs SQL without parameters; throws on failure.
void Exec(sqlite3* db, const std::string& sql);

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, std::string_view sql);  // throws on a prepare failure
  ~Statement() { Finalize(); }
  Statement(Statement&& o) noexcept : stmt_(o.stmt_) { o.stmt_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept {
    if (this != &o) {
      Finalize();
      stmt_ = o.stmt_;
      o.stmt_ = nullptr;
    }
    return *this;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }
  void Finalize() {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
  // Steps once: true for a row, false when done; throws on an error (and resets).
  bool Step(std::string_view detail = {});
  void Reset() { sqlite3_reset(stmt_); }
  void BindText(int i, std::string_view s) {
    sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  void BindInt(int i, sqlite3_int64 v) { sqlite3_bind_int64(stmt_, i, v); }
  std::string ColumnText(int i) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace dbimport::detail
