/*
 * Prepares the input of an import run and reads back what the run did. WriteSource and
 * WriteSettings must come before RunToEnd; the constructor has already written settings with one
 * suggestion, so a test calls WriteSettings only for another state. After the run, ImportEvents
 * cuts the shell's recorded events down to those behind the hand-over step, and ImportMessages and
 * ImportSteps filter that cut.
 */
#include "import_test_util.h"

#include <gtest/gtest.h>

#include "engine/conversion_rules.h"
#include "old_database.h"
#include "settings/settings_store.h"

namespace dbimport::testing {

namespace {

// Backslash and quote each get a backslash in front, as the .reg format needs: a"b becomes "a\"b".
std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

// Text and number must both match: the same step text with a number below 100 is not yet the
// hand-over.
bool IsHandOver(const ShellEvent& e) {
  return e.kind == ShellEvent::Kind::kStep && e.text == "Generiere Neue Gesamttabelle" && e.number == 100;
}

}  // namespace

// Without a count the "Anzahl" line is left out, while the values are still written. The count is
// not checked against the values, so the two may disagree.
std::string SettingsFileText(const OldSuggestions& s) {
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
  text += "[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\raruvo]\r\n\r\n";
  text += "[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\raruvo\\vorschlag]\r\n";
  if (s.count) text += "\"Anzahl\"=" + Quoted(*s.count) + "\r\n";
  for (const auto& [n, v] : s.values) text += Quoted(std::to_string(n)) + "=" + Quoted(v) + "\r\n";
  text += "\r\n[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\andere\\liste]\r\n";
  text += "\"Wert\"=\"bleibt\"\r\n";
  return text;
}

OldSuggestions OneSuggestion() { return {"1", {{1, "Wanne A"}}}; }

std::string FailureText() {
  return "Fehler beim Datenimport!\r\nBitte kopieren Sie die Datei Fehler.log\r\n"
         "und fehler.dat nach support@example.org\r\noder per Diskette an Quendris\r\n"
         "Wollen Sie die Dateien nun auf Diskette kopieren ?";
}

std::vector<std::string> ClientFields() {
  return {"A_ID", "A_Name", "A_Wohnort", "A_Strasse", "A_Hausnummer", "A_Telefon", "A_Privat"};
}

std::vector<std::string> OrderFields() {
  return {"G_ID",         "M_Name",          "M_Wohnort", "M_Strasse",   "M_Hausnummer", "M_Telefon",
          "Innen/Aussen", "Raruvovorschlag", "Bemerkung", "AustauschAm", "AustauschAb",  "Schutz",
          "AuftragVom",   "Telefonisch",     "MessenAm",  "LeerWohnung", "L_Schlüssel",  "L_Wohnung",
          "L_Tel",        "M_Privat",        "A_ID"};
}

// The 21 order fields plus these five give the 26 that the tests expect in T_Gesamt of fehler.dat.
std::vector<std::string> ErrorDbFields() {
  std::vector<std::string> f = OrderFields();
  for (const char* extra : {"A_miet", "A_wohn", "A_strass", "A_Haus", "A_Tel"}) f.emplace_back(extra);
  return f;
}

ImportFixture::ImportFixture() { WriteSettings(OneSuggestion()); }

void ImportFixture::WriteSource(const Rows& clients, const Rows& orders) {
  WriteOldDatabase(SourcePath(), clients, orders);
}

void ImportFixture::WriteSettings(const OldSuggestions& s) {
  WriteFile(window().env.settings_file, SettingsFileText(s));
}

// The expectation is not fatal, so the status comes back even from a run that returned.
int ImportFixture::RunToEnd() {
  const RunOutcome outcome = Run();
  EXPECT_TRUE(outcome.ended) << "the run returned instead of ending the program";
  return outcome.status;
}

std::vector<ShellEvent> ImportFixture::ImportEvents() {
  std::vector<ShellEvent> out;
  bool after = false;
  for (const ShellEvent& e : shell().events()) {
    // Tested before the flag is set, so the hand-over step itself stays out. If that step never
    // comes, the list is empty.
    if (after) out.push_back(e);
    if (IsHandOver(e)) after = true;
  }
  return out;
}

std::vector<std::string> ImportFixture::ImportMessages() {
  std::vector<std::string> out;
  for (const ShellEvent& e : ImportEvents())
    if (e.kind == ShellEvent::Kind::kMessage) out.push_back(e.text);
  return out;
}

std::vector<std::string> ImportFixture::ImportSteps() {
  std::vector<std::string> out;
  for (const ShellEvent& e : ImportEvents())
    if (e.kind == ShellEvent::Kind::kStep) out.push_back(e.text + ":" + std::to_string(e.number));
  return out;
}

std::string ImportFixture::Setting(const std::string& app, const std::string& section, const std::string& key) {
  return SettingsStore(window().env.settings_file).GetSetting(app, section, key);
}

std::vector<std::string> Texts(const Rows& rows, std::size_t column) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.at(column).IsNull() ? "<null>" : ToText(r.at(column)));
  return out;
}

}  // namespace dbimport::testing
