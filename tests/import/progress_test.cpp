// One progress step per order, "Importiere Datensätze" with (100 / n) * i rounded half to even,
// then the export's steps.
#include <gtest/gtest.h>

#include "import_test_util.h"
#include "old_database.h"

namespace dbimport::testing {
namespace {

constexpr const char* kImportText = "Importiere Datensätze";

Rows Orders(int n) {
  Rows rows;
  for (int i = 1; i <= n; ++i) rows.push_back(OrderRow(i, "Huber", "Köln", "Hauptstr."));
  return rows;
}

std::vector<int> ImportPercents(ImportFixture& f) {
  std::vector<int> out;
  for (const ShellEvent& e : f.ImportEvents())
    if (e.kind == ShellEvent::Kind::kStep && e.text == kImportText) out.push_back(e.number);
  return out;
}

TEST(ImportProgress, OneStepPerOrderRoundedHalfToEven) {
  struct Case {
    int orders;
    std::vector<int> want;  // all steps, or the last ones when `tail` is set
    bool tail;
  };
  const Case cases[] = {
      {8, {0, 12, 25, 38, 50, 62, 75, 88}, false},
      {3, {0, 33, 67}, false},
      {1, {0}, false},
      {200, {99, 100}, true},  // 99.5 goes to the even neighbour
      {199, {99, 99}, true},   // 98.99 and 99.497
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.orders) + " orders");
    ImportFixture f;
    f.WriteSource({ClientRow(1, "Huber", "Köln", "Hauptstr.")}, Orders(c.orders));
    EXPECT_EQ(f.RunToEnd(), kExitSuccess);
    std::vector<int> got = ImportPercents(f);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(c.orders));
    if (c.tail) got.erase(got.begin(), got.end() - static_cast<long>(c.want.size()));
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(f.Orders().size(), static_cast<std::size_t>(c.orders));
  }
}

TEST(ImportProgress, StepsAfterTheHandOverAreTheOrdersThenTheExportsDefinition) {
  ImportFixture f;
  f.WriteSource({ClientRow(1, "Huber", "Köln", "Hauptstr.")}, Orders(2));
  EXPECT_EQ(f.RunToEnd(), kExitSuccess);
  std::vector<std::string> want = {"Importiere Datensätze:0", "Importiere Datensätze:50"};
  for (int p = 4; p <= 80; p += 4) want.push_back("Generiere Neue Gesamttabelle:" + std::to_string(p));
  for (int k = 0; k < 5; ++k) want.emplace_back("Generiere Neue Gesamttabelle:80");
  want.emplace_back("Generiere Neue Gesamttabelle:86");
  want.emplace_back("Generiere Neue Gesamttabelle:90");
  EXPECT_EQ(f.ImportSteps(), want);
  // The label shows the percentage with " %".
  for (const ShellEvent& e : f.ImportEvents()) {
    if (e.kind == ShellEvent::Kind::kStep) {
      EXPECT_EQ(e.percent_text, std::to_string(e.number) + " %");
    }
  }
}

TEST(ImportProgress, EmptyOrderTableShowsNoStepAndFailsTheFirstMove) {
  ImportFixture f;
  f.WriteSource({ClientRow(1, "Huber", "Köln", "Hauptstr.")}, {});
  EXPECT_EQ(f.RunToEnd(), kExitFailure);
  EXPECT_TRUE(ImportPercents(f).empty());
  // The import's move to the first order, then the export's move on the same empty table.
  const std::vector<std::string> want = {TrapText(3021, "Kein aktueller Datensatz."),
                                         TrapText(3021, "Kein aktueller Datensatz."), FailureText()};
  EXPECT_EQ(f.ImportMessages(), want);
  EXPECT_TRUE(f.Orders().empty());
  // The lookup tables are filled all the same.
  EXPECT_EQ(Texts(f.Table("T_Version", "Version"), 0), std::vector<std::string>{"2.0"});
  EXPECT_EQ(Texts(f.Table("T_Uhrzeit", "Uhrzeit"), 0),
            (std::vector<std::string>{"08:00 Uhr", "10:00 Uhr", "12:00 Uhr"}));
}

}  // namespace
}  // namespace dbimport::testing
