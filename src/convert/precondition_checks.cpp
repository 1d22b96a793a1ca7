#include "convert/precondition_checks.h"

#include <exception>
#include <string>

#include "run/file_ops.h"

namespace dbimport {
namespace {

// Opens `path` on the default workspace and closes the workspace again. A failed Set leaves
// QuellDB as it was, so QuellDB is only assigned once the open succeeded.
std::int16_t OpensAsDatabase(ImportWindow& w, const std::string& path, bool exclusive) {
  RunContext& c = w.ctx;
  try {
    c.WS = DBEngine::Instance().Workspaces().Item(0);
    Database db = c.WS.OpenDatabase(path, exclusive);
    c.QuellDB = db;
    c.WS.Close();
    return kTrue;
  } catch (const std::exception&) {
    // The kind of failure does not matter: missing, locked, damaged and foreign files all give
    // false. Closing the workspace here is outside the trap.
  }
  c.WS.Close();
  return kFalse;
}

}  // namespace

std::int16_t DBExclusiv(ImportWindow& w) {
  // This file system tells case, the old one did not: "RARUVO.DAT" is the chosen source too.
  return OpensAsDatabase(w, ResolveCaseInsensitive(w.ctx.QuellVerz + w.ctx.QuellDatei), true);
}

std::int16_t DBVorhanden(ImportWindow& w) {
  return OpensAsDatabase(w, w.ctx.DBVerz + w.ctx.ZielDatei, false);
}

}  // namespace dbimport
