#include "app/startup.h"

#include "app/selection.h"
#include "base/error.h"
#include "base/text.h"
#include "run/file_ops.h"

namespace dbimport {

bool HasSwitch(const std::string& argument_text) { return UpperAscii(argument_text).compare(0, 2, "/I") == 0; }

void Form_Load(ImportWindow& w, const std::string& argument_text) {
  const std::string upper = UpperAscii(argument_text);
  if (!HasSwitch(argument_text)) {
    w.shell.ShowMessage(kNoSwitchMessage, MessageButtons::kOk, "");
    EndProgram(w, kExitNoSwitch);
  }
  if (upper.compare(0, 3, "/ID") == 0) w.SchalterID = true;
  RunContext& c = w.ctx;
  c.DateiMuster = "*.dat";
  c.QuellDatei = "raruvo.dat";
  c.ZielDatei = "einbau.dat";
  w.file1_pattern = c.DateiMuster;
  w.shell.ShowMessage(kChooseDirectoryMessage, MessageButtons::kOk, "");
  SetDir1Path(w, w.env.program_dir);
  c.TmpDatei = "~tmp.dat";
  c.QuellVerz = w.dir1_path + "/";
  // Literal concatenation: a program directory "/" gives "//db/", used as it stands.
  c.DBVerz = w.env.program_dir + "/db/";
  VerzErstellen(w);
  c.FehlerLog = "fehler.log";
  c.FehlerDatei = "fehler.dat";
}

void VerzErstellen(ImportWindow& w) {
  try {
    MkDir(w.env.program_dir + "/db");
  } catch (const EngineError&) {
    // Already there or blocked: not reported at start-up.
  }
}

}  // namespace dbimport
