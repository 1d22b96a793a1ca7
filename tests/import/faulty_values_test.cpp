// Values the new fields cannot take: the order is stored without them, and each one is counted,
// listed, logged in fehler.log and exported to fehler.dat.
#include <gtest/gtest.h>

#include <filesystem>

#include "import_test_util.h"
#include "old_database.h"

namespace dbimport::testing {
namespace {

constexpr std::size_t kInnenAussen = 6, kSchutz = 11, kOrderClient = 20;
const std::string kConversionLine = " ,3421 : Datentypen-Konvertierungsfehler.\r\n";

std::string LogLine(int id) { return "Datensatz: " + std::to_string(id) + kConversionLine; }

// An order with two values a Byte field does not take.
std::vector<Value> TwoFaults(int id) {
  return OrderRow(id, "Huber", "Köln", "Hauptstr.",
                  {{"M_Innen/Aussen", T("innen")},
                   {"Schutz", T("hoch")},
                   {"M_Wohnort", T("Bonn")},
                   {"AustauschAm", Value::Date(36526.0)}});
}

TEST(FaultyValues, OrderWithTwoIsStoredOnceListedTwiceLoggedTwiceExportedTwice) {
  ImportFixture f;
  f.WriteSource({ClientRow(1, "Huber", "Köln", "Hauptstr.")},
                {OrderRow(4, "Huber", "Köln", "Hauptstr.", {{"Schutz", T("2")}}), TwoFaults(5),
                 OrderRow(6, "Huber", "Köln", "Hauptstr.")});
  EXPECT_EQ(f.RunToEnd(), kExitFailure);

  const Rows orders = f.Orders();
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[1][kInnenAussen], Value::Null());
  EXPECT_EQ(orders[1][kSchutz], Value::Null());
  EXPECT_EQ(orders[1][2], T("Bonn"));              // the other values are there
  EXPECT_FALSE(orders[1][kOrderClient].IsNull());  // and the client link
  EXPECT_EQ(orders[0][kSchutz], Value::Byte(2));   // a value the field takes is converted

  RunContext& c = f.ctx();
  EXPECT_EQ(c.FehlerAnzahl, 2);
  EXPECT_EQ(c.FehlerIDs[1], 5);
  EXPECT_EQ(c.FehlerIDs[2], 5);
  EXPECT_EQ(f.LogBytes(), LogLine(5) + LogLine(5));

  const Rows exported = f.ErrorRecords();
  ASSERT_EQ(exported.size(), 2u);
  EXPECT_NE(exported[0][0], exported[1][0]);  // two records with their own G_ID
  for (std::size_t k = 1; k < exported[0].size(); ++k) EXPECT_EQ(exported[0][k], exported[1][k]) << k;
  // Column k holds the text of source column k - 1, "FEHLT" for Null and for the empty text.
  const std::vector<std::string> want = {"Mieter 5", "Bonn",       "FEHLT", "FEHLT", "FEHLT",  "innen",  "FEHLT",
                                         "FEHLT",    "01.01.2000", "FEHLT", "hoch",  "FEHLT",  "Falsch", "FEHLT",
                                         "Falsch",   "FEHLT",      "FEHLT", "FEHLT", "Falsch", "5",      "Huber",
                                         "Köln",     "Hauptstr.",  "FEHLT", "FEHLT"};
  std::vector<std::string> got;
  for (std::size_t k = 1; k < exported[0].size(); ++k) got.push_back(Texts({exported[0]}, k).at(0));
  EXPECT_EQ(got, want);

  // 3421 shows no box: the failure message alone, and the log and error database go along.
  EXPECT_EQ(f.ImportMessages(), std::vector<std::string>{FailureText()});
  std::vector<std::string> export_steps;
  for (const std::string& s : f.ImportSteps())
    if (s.rfind("Exportiere", 0) == 0) export_steps.push_back(s);
  EXPECT_EQ(export_steps, (std::vector<std::string>{"Exportiere Fehlerhafte Datensätze:50",
                                                    "Exportiere Fehlerhafte Datensätze:100"}));
}

TEST(FaultyValues, ListStopsAtOneHundredWhileTheLogTakesEveryError) {
  Rows orders;
  for (int id = 1; id <= 51; ++id) orders.push_back(TwoFaults(id));  // 102 errors
  ImportFixture f;
  f.WriteSource({ClientRow(1, "Huber", "Köln", "Hauptstr.")}, orders);
  EXPECT_EQ(f.RunToEnd(), kExitFailure);

  RunContext& c = f.ctx();
  EXPECT_EQ(c.FehlerAnzahl, 100);
  EXPECT_EQ(c.FehlerIDs[1], 1);
  EXPECT_EQ(c.FehlerIDs[99], 50);
  EXPECT_EQ(c.FehlerIDs[100], 50);
  EXPECT_EQ(c.FehlerIDs[0], 0);  // position 0 is never written
  std::string want_log;
  for (int id = 1; id <= 51; ++id) want_log += LogLine(id) + LogLine(id);
  EXPECT_EQ(f.LogBytes(), want_log);
  const Rows exported = f.ErrorRecords();
  ASSERT_EQ(exported.size(), 100u);
  EXPECT_EQ(exported.front()[20], T("1"));
  EXPECT_EQ(exported.back()[20], T("50"));
  EXPECT_EQ(f.Orders().size(), 51u);
}

TEST(FaultyValues, NegativeIdIsLoggedWithItsSign) {
  ImportFixture f;
  f.WriteSource({ClientRow(1, "Huber", "Köln", "Hauptstr.")},
                {OrderRow(-3, "Huber", "Köln", "Hauptstr.", {{"Schutz", T("hoch")}})});
  EXPECT_EQ(f.RunToEnd(), kExitFailure);
  EXPECT_EQ(f.LogBytes(), LogLine(-3));
  const Rows exported = f.ErrorRecords();
  ASSERT_EQ(exported.size(), 1u);
  EXPECT_EQ(exported[0][20], T("-3"));
}

TEST(FaultyValues, UnreadableIdIsReportedOnceAndNeitherListedNorLogged) {
  auto columns = OldOrderColumns();
  std::erase_if(columns, [](const OldColumn& col) { return col.name == "ID"; });
  ImportFixture f;
  WriteOldDatabase(f.SourcePath(),
                   {{"T_Auftraggeber", OldClientColumns(), {ClientRow(1, "Huber", "Köln", "Hauptstr.")}},
                    {"T_Gesamt",
                     columns,
                     {Row(columns, {{"A_Mieter", T("Huber")},
                                    {"A_Wohnort", T("Köln")},
                                    {"A_Strasse", T("Hauptstr.")},
                                    {"Schutz", T("hoch")}})}}});
  EXPECT_EQ(f.RunToEnd(), kExitFailure);
  const std::vector<std::string> want = {TrapText(3265, "Element in dieser Auflistung nicht gefunden."), FailureText()};
  EXPECT_EQ(f.ImportMessages(), want);
  EXPECT_EQ(f.ctx().FehlerAnzahl, 0);
  EXPECT_FALSE(Exists(f.DbPath("fehler.log")));
  EXPECT_EQ(f.Orders().size(), 1u);
  EXPECT_TRUE(f.ErrorRecords().empty());
}

TEST(FaultyValues, LogThatCannotBeOpenedLosesTheLinesAndNothingElse) {
  ImportFixture f;
  f.WriteSource({ClientRow(1, "Huber", "Köln", "Hauptstr.")}, {TwoFaults(5)});
  // A directory where the log would be: the run's housekeeping cannot delete it, and no line can
  // be appended to it.
  std::filesystem::create_directory(f.DbPath("fehler.log"));
  EXPECT_EQ(f.RunToEnd(), kExitFailure);
  EXPECT_TRUE(std::filesystem::is_directory(f.DbPath("fehler.log")));
  EXPECT_EQ(f.ctx().FehlerAnzahl, 2);
  EXPECT_EQ(f.ErrorRecords().size(), 2u);
  EXPECT_EQ(f.ImportMessages(), std::vector<std::string>{FailureText()});
}

}  // namespace
}  // namespace dbimport::testing
