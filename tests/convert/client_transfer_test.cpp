// The client transfer as a complete run shows it: one target row per source row in stored order,
// the progress before each row, and the failures that are reported without stopping the transfer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "convert_test_util.h"
#include "old_database.h"

namespace dbimport::testing {
namespace {

// The order of these names is the order of the columns in every row read with this list, and the
// tests address values by position: 1 is the name, 2 the town, 3 the street, 4 the house number.
// Inserting or moving a name shifts those indexes, including the ones stored in the cases of the
// refused values.
const std::vector<std::string> kClientFields = {"A_ID",         "A_Name",    "A_Wohnort", "A_Strasse",
                                                "A_Hausnummer", "A_Telefon", "A_Privat"};

// The percentages of the steps "Importiere Auftraggeber" after the first one (the 0 before the
// move to the first client).
std::vector<int> PassPercents(const ConversionFixture& f) {
  std::vector<int> out;
  bool first = true;
  for (const ShellEvent& e : f.ConversionEvents()) {
    if (e.kind != ShellEvent::Kind::kStep || e.text != "Importiere Auftraggeber") continue;
    // The first matching step is checked to be 0 and then dropped. A run that shows 0, 0, 33, 67
    // therefore returns 0, 33, 67, and a run that only shows the opening 0 returns an empty list.
    // If no such step comes at all, the result is empty too and nothing fails here.
    if (first) {
      EXPECT_EQ(e.number, 0);
      first = false;
      continue;
    }
    out.push_back(e.number);
  }
  return out;
}

// Null gets a visible spelling, so a field that is unexpectedly null fails the comparison with a
// readable text and AsText is not called on it.
std::string Text(const Value& v) { return v.IsNull() ? "<null>" : v.AsText(); }

TEST(ClientTransfer, EveryClientInSourceOrderWithAProgressStepBeforeEach) {
  struct Case {
    int clients;
    std::vector<int> percents;
  };
  // The percentage before client i of n is 100 * i / n, rounded to a whole number with halves
  // going to the even neighbour. With three clients 66.7 becomes 67; with eight, 12.5 becomes 12
  // but 37.5 becomes 38, and 62.5 becomes 62 but 87.5 becomes 88. Truncating or rounding halves up
  // would fail the case of eight.
  const Case kCases[] = {
      {1, {0}},
      {3, {0, 33, 67}},
      {8, {0, 12, 25, 38, 50, 62, 75, 88}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.clients);
    ConversionFixture f;
    std::vector<std::vector<Value>> rows;
    // Old keys out of order and with gaps: they are not carried over.
    rows.reserve(c.clients);
    // The old keys fall by seven, 100, 93, 86 and so on. If they were copied, the check below that
    // the new keys rise would fail from the second row on.
    for (int i = 0; i < c.clients; ++i)
      rows.push_back(ClientRow(100 - 7 * i, "Kunde " + std::to_string(i), "Ort " + std::to_string(i),
                               "Weg " + std::to_string(i),
                               {{"A_Hausnummer", Value::Text(std::to_string(i + 1) + "a")},
                                {"A_Telefon", Value::Text("0241/" + std::to_string(i))},
                                {"A_Privat", Value::Boolean(i % 2 == 1)}}));
    WriteOldDatabase(f.SourcePath(), rows, {});
    ASSERT_TRUE(f.Run().ended);
    EXPECT_TRUE(f.ConversionMessages().empty());
    EXPECT_EQ(PassPercents(f), c.percents);

    const auto target = ReadRows(f.TargetPath(), "T_Auftraggeber", kClientFields);
    // This has to stop the test on a mismatch, because the loop below indexes the target by the
    // source count.
    ASSERT_EQ(target.size(), static_cast<std::size_t>(c.clients));
    for (int i = 0; i < c.clients; ++i) {
      SCOPED_TRACE(i);
      const auto& row = target[static_cast<std::size_t>(i)];
      // Only the rising order of the new keys is required, not their values, and the first row has
      // no predecessor to compare with.
      if (i > 0) {
        EXPECT_GT(row[0].AsInt(), target[static_cast<std::size_t>(i - 1)][0].AsInt()) << "keys follow the order added";
      }
      EXPECT_EQ(Text(row[1]), "Kunde " + std::to_string(i));
      EXPECT_EQ(Text(row[2]), "Ort " + std::to_string(i));
      EXPECT_EQ(Text(row[3]), "Weg " + std::to_string(i));
      EXPECT_EQ(Text(row[4]), std::to_string(i + 1) + "a");
      EXPECT_EQ(Text(row[5]), "0241/" + std::to_string(i));
      EXPECT_EQ(row[6], Value::Boolean(i % 2 == 1));
    }
  }
}

// The two source rows agree in every value given, even in the old key. A transfer that merged
// equal clients or relied on the old key being unique would not give two rows with different new
// keys.
TEST(ClientTransfer, IdenticalClientsGiveTwoRows) {
  ConversionFixture f;
  WriteOldDatabase(f.SourcePath(), {ClientRow(1, "Meyer", "Köln", "Domweg"), ClientRow(1, "Meyer", "Köln", "Domweg")},
                   {});
  ASSERT_TRUE(f.Run().ended);
  EXPECT_TRUE(f.ConversionMessages().empty());
  const auto target = ReadRows(f.TargetPath(), "T_Auftraggeber", {"A_ID", "A_Name", "A_Wohnort", "A_Strasse"});
  ASSERT_EQ(target.size(), 2u);
  EXPECT_NE(target[0][0], target[1][0]);
  for (const auto& row : target) {
    EXPECT_EQ(Text(row[1]), "Meyer");
    EXPECT_EQ(Text(row[2]), "Köln");
  }
}

TEST(ClientTransfer, RefusedValueIsReportedOnceAndTheFollowingClientsGoOn) {
  struct Case {
    const char* name;
    // These values are keyed by the old column names, while the index below counts in the target's
    // list. The old A_Mieter arrives as A_Name, which is why the case with the bad A_Mieter
    // expects field 1 to be empty.
    std::map<std::string, Value> bad;  // values of the middle client
    int field;                         // the target field left empty
  };
  const Case kCases[] = {
      {"51-character name", {{"A_Mieter", Value::Text(std::string(51, 'N'))}}, 1},
      {"8-character house number", {{"A_Hausnummer", Value::Text("12345678")}}, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ConversionFixture f;
    // The one order belongs to the first client, whose values are all accepted, so the refused
    // value of the second client is what the exit status reflects.
    WriteOldDatabase(f.SourcePath(),
                     {ClientRow(1, "Erste", "Essen", "Eichenweg"), ClientRow(2, "Zweite", "Zell", "Zedernweg", c.bad),
                      ClientRow(3, "Dritte", "Dorf", "Dornweg")},
                     {OrderRow(1, "Erste", "Essen", "Eichenweg")});
    const RunOutcome outcome = f.Run();
    ASSERT_TRUE(outcome.ended);
    const auto messages = f.ConversionMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(IsTrapBox(messages[0])) << messages[0];
    EXPECT_EQ(outcome.status, kExitFailure) << "the order import is told the run failed";

    // The row is still written, with the refused field empty; the clients after it follow.
    const auto target = ReadRows(f.TargetPath(), "T_Auftraggeber", kClientFields);
    ASSERT_EQ(target.size(), 3u);
    EXPECT_TRUE(target[1][static_cast<std::size_t>(c.field)].IsNull());
    // The street of the same row and the whole next client show that the refusal costs one field
    // only, neither the rest of its row nor the position in the source.
    EXPECT_EQ(Text(target[1][3]), "Zedernweg");
    EXPECT_EQ(Text(target[2][1]), "Dritte");
    EXPECT_EQ(Text(target[2][2]), "Dorf");
  }
}

// The row is built from three named values, so town, house number and telephone stay null in the
// source. They must arrive as null, and copying them must not count as a failure.
TEST(ClientTransfer, NullValuesAreCopiedAsNullWithoutAMessage) {
  ConversionFixture f;
  WriteOldDatabase(
      f.SourcePath(),
      {Row(OldClientColumns(),
           {{"A_ID", Value::Long(5)}, {"A_Mieter", Value::Text("Ohne Ort")}, {"A_Strasse", Value::Text("Feldweg")}})},
      {});
  ASSERT_TRUE(f.Run().ended);
  EXPECT_TRUE(f.ConversionMessages().empty());
  const auto target = ReadRows(f.TargetPath(), "T_Auftraggeber", kClientFields);
  ASSERT_EQ(target.size(), 1u);
  EXPECT_EQ(Text(target[0][1]), "Ohne Ort");
  EXPECT_TRUE(target[0][2].IsNull());
  EXPECT_EQ(Text(target[0][3]), "Feldweg");
  EXPECT_TRUE(target[0][4].IsNull());
  EXPECT_TRUE(target[0][5].IsNull());
}

TEST(ClientTransfer, EmptyClientTableGivesOneMessageFromTheMoveToTheFirstClient) {
  ConversionFixture f;
  WriteOldDatabase(f.SourcePath(), {}, {});
  const RunOutcome outcome = f.Run();
  ASSERT_TRUE(outcome.ended);
  const auto messages = f.ConversionMessages();
  ASSERT_EQ(messages.size(), 1u);
  int number = 0;
  ASSERT_TRUE(IsTrapBox(messages[0], &number)) << messages[0];
  EXPECT_EQ(number, kErrNoCurrentRecord);
  // The helper drops the opening step, so an empty list here means that no client was processed,
  // while the 0 before the move may still have been shown.
  EXPECT_TRUE(PassPercents(f).empty()) << "no pass for an empty table";
  EXPECT_TRUE(ReadRows(f.TargetPath(), "T_Auftraggeber", {"A_ID"}).empty());
}

TEST(ClientTransfer, SourceLackingAFieldGivesOneMessagePerPass) {
  ConversionFixture f;
  std::vector<OldColumn> columns;
  // The shortened column list is used both for the table and for its rows, so the source is
  // consistent in itself and merely lacks the telephone.
  for (const OldColumn& c : OldClientColumns())
    if (c.name != "A_Telefon") columns.push_back(c);
  WriteOldDatabase(
      f.SourcePath(),
      {{"T_Auftraggeber",
        columns,
        {Row(columns, {{"A_Mieter", Value::Text("Eins")}}), Row(columns, {{"A_Mieter", Value::Text("Zwei")}})}},
       {"T_Gesamt", OldOrderColumns(), {}}});
  const RunOutcome outcome = f.Run();
  ASSERT_TRUE(outcome.ended);
  const auto messages = f.ConversionMessages();
  // Two clients give two messages: the missing field is looked up again for each row, and the
  // failure ends neither the pass nor the loop.
  ASSERT_EQ(messages.size(), 2u);
  for (const std::string& m : messages) {
    int number = 0;
    EXPECT_TRUE(IsTrapBox(m, &number)) << m;
    EXPECT_EQ(number, kErrItemNotFound);
  }
  const auto target = ReadRows(f.TargetPath(), "T_Auftraggeber", {"A_Name", "A_Telefon"});
  ASSERT_EQ(target.size(), 2u);
  EXPECT_EQ(Text(target[0][0]), "Eins");
  EXPECT_EQ(Text(target[1][0]), "Zwei");
  EXPECT_TRUE(target[1][1].IsNull());
}

}  // namespace
}  // namespace dbimport::testing
