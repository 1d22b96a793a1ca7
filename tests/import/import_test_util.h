// Whole runs for the order import's tests: an old database written in the test, a settings store
// with the old tub suggestions, DBErstellen through to the end of the program on the scripted
// shell, and readers of everything the run leaves: the new database's rows, the log's bytes, the
// error database's rows, the settings store, the boxes and steps after the hand-over.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "convert_test_util.h"

namespace dbimport::testing {

using Rows = std::vector<std::vector<Value>>;

// The old suggestions: "Anzahl" (nullopt: not written) and the numbered values.
struct OldSuggestions {
  std::optional<std::string> count;
  std::map<int, std::string> values;
};

// A store in the registry editor's 5.00 format with the old generation's suggestions and an
// unrelated key that every run must keep.
std::string SettingsFileText(const OldSuggestions& s);

// One suggestion, "Wanne A": the run then removes the old settings without a message.
OldSuggestions OneSuggestion();

constexpr const char* kSuccess = "Daten erfolgreich importiert!";
constexpr const char* kSettingsKept = "Registryeinträge wurden nicht gelöscht";
// The five-line failure message with the fixture's support address.
std::string FailureText();

// The fields of the new tables, in their order.
std::vector<std::string> ClientFields();   // A_ID ... A_Privat
std::vector<std::string> OrderFields();    // G_ID ... A_ID
std::vector<std::string> ErrorDbFields();  // G_ID ... A_Tel (26)

class ImportFixture : public ConversionFixture {
 public:
  ImportFixture();

  void WriteSource(const Rows& clients, const Rows& orders);
  void WriteSettings(const OldSuggestions& s);

  // DBErstellen through to the end of the program; fails the test when it returns.
  int RunToEnd();

  // Everything the shell saw after the hand-over to the order import.
  std::vector<ShellEvent> ImportEvents();
  std::vector<std::string> ImportMessages();
  std::vector<std::string> ImportSteps();  // "text:percent"

  Rows Clients() const { return ReadRows(TargetPath(), "T_Auftraggeber", ClientFields()); }
  Rows Orders() const { return ReadRows(TargetPath(), "T_Gesamt", OrderFields()); }
  Rows Table(const std::string& table, const std::string& field) const {
    return ReadRows(TargetPath(), table, {field});
  }
  Rows ErrorRecords() const { return ReadRows(DbPath("fehler.dat"), "T_Gesamt", ErrorDbFields()); }
  std::string LogBytes() const { return ReadFile(DbPath("fehler.log")); }
  std::string Setting(const std::string& app, const std::string& section, const std::string& key);
  std::string diskette_dir() { return window().env.diskette_dir; }
};

// A text value, for short tables of expected rows.
inline Value T(const std::string& s) { return Value::Text(s); }
// The texts of a column of rows (Null as "<null>").
std::vector<std::string> Texts(const Rows& rows, std::size_t column);

}  // namespace dbimport::testing
