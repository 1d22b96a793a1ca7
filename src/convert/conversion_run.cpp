#include "convert/conversion_run.h"

#include <exception>
#include <string>

#include "convert/client_transfer.h"
#include "convert/precondition_checks.h"
#include "convert/target_schema.h"
#include "import/order_import.h"
#include "run/file_ops.h"
#include "run/progress.h"
#include "run/step_runner.h"

namespace dbimport {
namespace {

constexpr const char* kNothingSelected = "Sie haben keine Datenbank ausgewählt!";
// "Datenbak" is the text the users know; kept as it stands.
constexpr const char* kSourceInUse =
    "Jemand hat die Datenbak schon geöffnet\r\nIch kann die Datenbank nicht importieren!!!";
constexpr const char* kTargetExists = "Die Datenbank ist schon vorhanden";

void Message(ImportWindow& w, const std::string& text) { w.shell.ShowMessage(text, MessageButtons::kOk, ""); }

// A check whose own cleanup failed counts against the run: it then refuses rather than deleting or
// creating anything on a result it could not get.
bool SourceExclusive(ImportWindow& w) {
  try {
    return DBExclusiv(w) != kFalse;
  } catch (const std::exception&) {
    return false;
  }
}

bool TargetAbsent(ImportWindow& w) {
  try {
    return DBVorhanden(w) != kTrue;
  } catch (const std::exception&) {
    return false;
  }
}

// Housekeeping: a file that is missing or cannot be deleted is passed over.
void KillIgnoringFailures(const std::string& path) {
  try {
    Kill(path);
  } catch (const std::exception&) {
  }
}

}  // namespace

void DBErstellen(ImportWindow& w) {
  RunContext& c = w.ctx;

  // Phase 1: checks and housekeeping; nothing here reports a failure of its own.
  if (w.text1.empty()) {
    Message(w, kNothingSelected);
    SetButtonEnabled(w, 0, true);
    SetButtonEnabled(w, 1, true);
    return;
  }
  SetWindowEnabled(w, false);
  if (!SourceExclusive(w)) {
    Message(w, kSourceInUse);
    SetWindowEnabled(w, true);
    return;
  }
  if (!TargetAbsent(w)) {
    Message(w, kTargetExists);
    SetWindowEnabled(w, true);
    return;
  }
  KillIgnoringFailures(c.DBVerz + c.TmpDatei);
  KillIgnoringFailures(c.DBVerz + c.ZielDatei);
  KillIgnoringFailures(c.DBVerz + c.FehlerLog);
  KillIgnoringFailures(c.DBVerz + c.FehlerDatei);

  // Phase 2: every step under the run's trap, which reports each failure, marks the run failed
  // and goes on with the next step.
  bool fehler = false;
  StepRunner run(w.shell, TrapPolicy{{}, [&fehler](const EngineError&) { fehler = true; }});
  const std::string tmp_path = c.DBVerz + c.TmpDatei;
  const std::string target_path = c.DBVerz + c.ZielDatei;

  run.Run([&] { w.shell.ShowProgressWindow(); });
  run.Run([&] {
    DBEngine::Instance().CompactDatabase(ResolveCaseInsensitive(c.QuellVerz + c.QuellDatei), tmp_path,
                                         kLangGeneral, kDbVersion30);
  });
  run.Run([&] { StatusAnzeigen(w, "Erstelle DB", 0); });
  run.Run([&] { c.WS = DBEngine::Instance().Workspaces().Item(0); });
  run.Run([&] {
    Database db = c.WS.OpenDatabase(tmp_path);
    c.QuellDB = db;
  });
  run.Run([&] { c.WS2 = DBEngine::Instance().Workspaces().Item(0); });
  run.Run([&] {
    Database db = c.WS2.CreateDatabase(target_path, kLangGeneral, kDbVersion30);
    c.ZielDB = db;
  });
  run.Run([&] { StatusAnzeigen(w, "Erstelle DB", 100); });

  DefineTable(w, run, ClientTable());
  TransferClients(w, run);
  DefineTable(w, run, OrderTable());

  run.Run([&] { c.ZielDB.Close(); });
  run.Run([&] { c.QuellDB.Close(); });
  run.Run([&] {
    Database db = c.WS2.OpenDatabase(target_path);
    c.ZielDB = db;
  });
  DefineRelation(w, run);
  run.Run([&] { StatusAnzeigen(w, "Generiere Neue Uhrzeittabelle", 100); });
  DefineTable(w, run, TimeTable());
  run.Run([&] { StatusAnzeigen(w, "Generiere Neue Versionstabelle", 100); });
  DefineTable(w, run, VersionTable());
  DefineTable(w, run, SuggestionTable());
  run.Run([&] { c.ZielDB.Close(); });

  // Phase 3: the hand-over, outside the trap. The order import gets a copy of the flag.
  StatusAnzeigen(w, "Generiere Neue Gesamttabelle", 100);
  DSGesamtImport(w, fehler);
}

}  // namespace dbimport
