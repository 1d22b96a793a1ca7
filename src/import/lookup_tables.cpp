// The small tables of the new database: its version, the times of day and the tub suggestions
// that the old generation kept in the settings store. The rows are written through RSZiel under
// the order import's trap.
#include <string>

#include "engine/conversion_rules.h"
#include "import/import_run.h"

namespace dbimport {

namespace {

constexpr const char* kOldApp = "raruvo";
constexpr const char* kOldSection = "vorschlag";
constexpr const char* kCountKey = "Anzahl";
constexpr const char* kTimes[] = {"08:00 Uhr", "10:00 Uhr", "12:00 Uhr"};

std::string OldSetting(ImportRun& run, const std::string& key) {
  return run.settings.GetSetting(kOldApp, kOldSection, key);
}

}  // namespace

void FillLookupTables(ImportRun& run) {
  RunContext& c = run.w.ctx;
  StepRunner& step = run.runner;

  step.Run([&] { SetRecordset(c.RSZiel, c.ZielDB, "T_Version"); });                   // 53
  step.Run([&] { c.RSZiel.AddNew(); });                                               // 54
  step.Run([&] { c.RSZiel.Fields().Item("Version").SetValue(Value::Text("2.0")); });  // 55
  step.Run([&] { c.RSZiel.Update(); });                                               // 56

  step.Run([&] { SetRecordset(c.RSZiel, c.ZielDB, "T_Uhrzeit"); });  // 57
  for (const char* time : kTimes) {                                  // 58-66
    step.Run([&] { c.RSZiel.AddNew(); });
    step.Run([&] { c.RSZiel.Fields().Item("Uhrzeit").SetValue(Value::Text(time)); });
    step.Run([&] { c.RSZiel.Update(); });
  }

  step.Run([&] { SetRecordset(c.RSZiel, c.ZielDB, "T_Raruvo"); });  // 67
  std::int32_t n = 0;
  // A count that is missing, empty or not a number fails with 13 (silent) and gives no row: the
  // loop has no bound to run to.
  if (!step.Run([&] { n = ToLong(Value::Text(OldSetting(run, kCountKey))); })) n = 0;  // 68
  for (std::int32_t i = 1; i <= n; ++i) {
    bool present = false;
    step.Run([&] { present = !OldSetting(run, kCountKey).empty(); });  // 69
    if (!present) continue;
    step.Run([&] { c.RSZiel.AddNew(); });  // 70
    run.RegLoeschen = true;                // 71
    step.Run([&] {                         // 72
      c.RSZiel.Fields().Item("Raruvovorschlag").SetValue(Value::Text(OldSetting(run, std::to_string(i))));
    });
    step.Run([&] { c.RSZiel.Update(); });  // 73
  }
}  // 74

}  // namespace dbimport
