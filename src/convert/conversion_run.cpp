#include "convert/conversion_run.h"

#include <exception>
#include <string>

#include "convert/client_transfer.h"
#include "convert/precondition_checks.h"
#include "convert/target_schema.h"
#include "import/order_import.h"
#include "run/cancel.h"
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

// A cancelled run takes back what it built: every database is closed, the target it created
// (still marked as being built) and the converted copy are removed. The settings are untouched.
void UndoCancelledRun(ImportWindow& w) {
  RunContext& c = w.ctx;
  c.RSZiel = Recordset();
  c.RSQuelle = Recordset();
  c.RSAuftraggeber = Recordset();
  try {
    DBEngine::Instance().Workspaces().Item(0).Close();
  } catch (const std::exception&) {
  }
  if (w.target_unfinished) RemoveLeftover(c.DBVerz + c.ZielDatei);
  w.target_unfinished = false;
  RemoveLeftover(c.DBVerz + c.TmpDatei);
}

// Returns when the run is refused; a complete run ends the program.
void RunFromStep2(ImportWindow& w) {
  RunContext& c = w.ctx;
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
  // Housekeeping: a file that is missing, cannot be deleted, cannot be read or is held open by
  // another program is passed over. What an interrupted compaction left goes as well.
  for (const std::string* name : {&c.TmpDatei, &c.ZielDatei, &c.FehlerLog, &c.FehlerDatei})
    RemoveLeftover(c.DBVerz + *name);
  for (const std::string& leftover : CompactionLeftovers(c.DBVerz, c.TmpDatei)) RemoveLeftover(leftover);
  ThrowIfCancelled();

  // Phase 2: every step under the run's trap, which reports each failure, marks the run failed
  // and goes on with the next step.
  bool fehler = false;
  StepRunner run(w.shell, TrapPolicy{{}, [&fehler](const EngineError&) { fehler = true; }});
  const std::string tmp_path = c.DBVerz + c.TmpDatei;
  const std::string target_path = c.DBVerz + c.ZielDatei;

  run.Run([&] { w.shell.ShowProgressWindow(); });
  run.Run([&] {
    // The converted copy is the run's own working file: every run deletes it before it makes it
    // again and once the target is complete, so it never needs to reach the disk.
    DBEngine::Instance().CompactDatabase(ResolveCaseInsensitive(c.QuellVerz + c.QuellDatei), tmp_path, kLangGeneral,
                                         kDbVersion30, {}, nullptr, CopyDurability::kScratch);
  });
  run.Run([&] { StatusAnzeigen(w, "Erstelle DB", 0); });
  run.Run([&] { c.WS = DBEngine::Instance().Workspaces().Item(0); });
  run.Run([&] {
    Database db = c.WS.OpenDatabase(tmp_path);
    c.QuellDB = db;
  });
  run.Run([&] { c.WS2 = DBEngine::Instance().Workspaces().Item(0); });
  run.Run([&] {
    // Marked as being built until the end of the run: a target whose run never finished is
    // replaced by the next run like a damaged one.
    Database db = c.WS2.CreateDatabase(target_path, kLangGeneral, kDbVersion30, true);
    c.ZielDB = db;
    w.target_unfinished = true;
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
  ThrowIfCancelled();
  DSGesamtImport(w, fehler);
}

}  // namespace

void DBErstellen(ImportWindow& w) {
  // Phase 1: checks and housekeeping; nothing here reports a failure of its own.
  if (w.text1.empty()) {
    Message(w, kNothingSelected);
    SetButtonEnabled(w, 0, true);
    SetButtonEnabled(w, 1, true);
    return;
  }
  // From here until the run hands its results over, SIGTERM, SIGINT and SIGHUP end it in order;
  // however the run ends, the signals get their default handling back.
  struct Watch {
    Watch() { BeginCancellableRun(); }
    ~Watch() { EndRunWatch(); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
  };
  bool stop = false;
  {
    Watch watch;
    try {
      RunFromStep2(w);
    } catch (const RunCancelled&) {
      UndoCancelledRun(w);
    }
    // Cancelled, or asked to stop while the run was being refused.
    stop = CancelRequested();
  }
  if (stop) EndProgram(w, kExitRefused);
}

}  // namespace dbimport
