#include "convert/precondition_checks.h"

#include <exception>
#include <optional>
#include <string>

#include "run/file_ops.h"

namespace dbimport {
namespace {

struct OpenMode {
  bool exclusive = false;
  bool read_only = false;
};

// Opens `path` on the default workspace and closes the workspace again. A failed Set leaves
// QuellDB as it was, so QuellDB is only assigned once the open succeeded. `accept` may refuse a
// database that opened; the engine's error of a failed open is left in `why`.
template <typename Accept>
std::int16_t OpensAsDatabase(ImportWindow& w, const std::string& path, OpenMode mode, Accept&& accept,
                             std::optional<EngineError>& why) {
  RunContext& c = w.ctx;
  try {
    c.WS = DBEngine::Instance().Workspaces().Item(0);
    Database db = c.WS.OpenDatabase(path, mode.exclusive, mode.read_only);
    c.QuellDB = db;
    const bool accepted = accept(db);
    c.WS.Close();
    return accepted ? kTrue : kFalse;
  } catch (const EngineError& e) {
    // The kind of failure does not change the result: missing, locked, damaged and foreign files
    // all give false. Closing the workspace here is outside the trap.
    why = e;
  } catch (const std::exception&) {
  }
  c.WS.Close();
  return kFalse;
}

}  // namespace

std::int16_t DBExclusiv(ImportWindow& w) {
  // This file system tells case, the old one did not: "RARUVO.DAT" is the chosen source too. The
  // source is only read: SQLite must not roll back or replay a journal into it.
  const std::string path = ResolveCaseInsensitive(w.ctx.QuellVerz + w.ctx.QuellDatei);
  std::optional<EngineError> why;
  const std::int16_t result = OpensAsDatabase(
      w, path, OpenMode{true, true}, [](Database&) { return true; }, why);
  // The box cannot tell the reasons apart; support can, from this line.
  if (result == kFalse && why) {
    w.shell.ReportDetail("the source " + path + " cannot be opened exclusively: error " +
                         std::to_string(why->number()) + ": " + why->description());
  }
  return result;
}

std::int16_t DBVorhanden(ImportWindow& w) {
  // A target whose run never finished still carries the mark "being built": it counts as damaged,
  // so the run replaces it.
  std::optional<EngineError> why;
  return OpensAsDatabase(
      w, ResolveCaseInsensitive(w.ctx.DBVerz + w.ctx.ZielDatei), OpenMode{},
      [](Database& db) { return !db.BeingBuilt(); }, why);
}

}  // namespace dbimport
