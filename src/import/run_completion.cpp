// The end of the run: the old settings, the export of the faulty orders, the result message, the
// copy of the error files to the diskette, the start of the main application and the end of the
// program, all under the order import's trap.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "base/kill_point.h"
#include "base/text.h"
#include "export/faulty_record_export.h"
#include "import/import_run.h"
#include "run/cancel.h"
#include "run/file_ops.h"
#include "run/removable_media.h"

namespace dbimport {

namespace {

constexpr const char* kSettingsKeptMessage = "Registryeinträge wurden nicht gelöscht";
constexpr const char* kSuccessMessage = "Daten erfolgreich importiert!";
constexpr const char* kFailureTitle = "Fehlermeldung";
constexpr const char* kMainApplication = "torsel";

std::string FailureMessage(const Environment& env) {
  return std::string("Fehler beim Datenimport!\r\n") + "Bitte kopieren Sie die Datei Fehler.log\r\n" +
         "und fehler.dat nach " + env.support_email + "\r\n" + "oder per Diskette an Quendris\r\n" +
         "Wollen Sie die Dateien nun auf Diskette kopieren ?";
}

}  // namespace

std::string MainApplicationPath(const Environment& env, const std::string& path_variable) {
  std::string own = JoinPath(env.program_dir, kMainApplication);
  if (!env.installed_copy || ::access(own.c_str(), F_OK) == 0) return own;
  const std::string on_path = FindOnPath(kMainApplication, path_variable);
  return on_path.empty() ? own : on_path;
}

void KopiereDatei(ImportWindow& w) {
  const RunContext& c = w.ctx;
  // The medium is looked for now: the user may have put it in while the question was shown.
  const std::string diskette = w.env.diskette_dir.empty() ? WithTrailingSlash(DefaultDiskette()) : w.env.diskette_dir;
  for (const std::string* name : {&c.FehlerLog, &c.FehlerDatei}) {
    try {
      FileCopy(c.DBVerz + *name, diskette + *name);
    } catch (const EngineError& e) {
      // The box shows the old text, which names no path; the person at the terminal learns it.
      std::fprintf(stderr, "dbimport: copying %s to the diskette %s failed: error %d\n", (c.DBVerz + *name).c_str(),
                   (diskette + *name).c_str(), e.number());
      throw;
    }
  }
}

void CompleteRun(ImportRun& run) {
  ImportWindow& w = run.w;
  RunContext& c = w.ctx;
  StepRunner& step = run.runner;

  // From here on the run hands its results over; a request to end it is no longer obeyed.
  EndCancellablePart();
  step.Run([&] {  // 75
    if (run.RegLoeschen) {
      // Noted here, written with the new database's path at the end of the export (step 77), when
      // the target and the error database are closed: the old settings go only with a complete
      // store. Before the removal is even noted, what replaces the old settings is on disk: the
      // target with its orders and suggestions, committed, synced and no longer marked as being
      // built. A failure here is the step's failure, and the old settings stay.
      c.ZielDB.FinishBuild();
      c.ZielDB.Commit();
      w.target_unfinished = false;
      run.settings.RemoveLegacySettings();
    } else {
      w.shell.ShowMessage(kSettingsKeptMessage, MessageButtons::kOk, "");
    }
  });
  step.Run([&] {  // 76
    c.ZielDB.FinishBuild();
    c.ZielDB.Close();
    w.target_unfinished = false;
  });
  step.Run([&] { DSExport(w, run.settings, c.FehlerAnzahl); });  // 77
  step.Run([&] { Kill(c.DBVerz + c.TmpDatei); });                // 78
  step.Run([&] { w.shell.CloseProgressWindow(); });              // 79
  step.Run([&] {                                                 // 80
    // The status follows the message the user saw; later failures do not change it.
    if (!run.Fehler) {
      w.exit_status = kExitSuccess;
      w.shell.ShowMessage(kSuccessMessage, MessageButtons::kOk, "");
    } else {
      w.exit_status = kExitFailure;
      if (w.shell.ShowMessage(FailureMessage(w.env), MessageButtons::kYesNo, kFailureTitle) == MessageAnswer::kYes)
        KopiereDatei(w);
    }
  });
  step.Run([&] { SetWindowEnabled(w, true); });     // 81
  step.Run([&] { SetButtonEnabled(w, 0, true); });  // 82
  step.Run([&] { SetButtonEnabled(w, 1, true); });  // 83
  step.Run([&] {                                    // 84
    const char* path = std::getenv("PATH");         // unset: the C library's default search path
    if (!w.SchalterID && !w.shell.StartProgram(MainApplicationPath(w.env, path != nullptr ? path : "/usr/bin:/bin")))
      throw EngineError(kErrFileNotFoundRuntime);
  });
  EndProgram(w, w.exit_status);  // 85
}

}  // namespace dbimport
