// Runs whose source or target cannot be used although the checks let them through: each failing
// step is reported with its own box, the run goes on, the target still gets its full schema where
// it can be created, and the order import is told the run failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "convert_test_util.h"
#include "old_database.h"

namespace dbimport::testing {
namespace {

std::vector<int> TrapNumbers(const std::vector<std::string>& messages) {
  std::vector<int> numbers;
  for (const std::string& m : messages) {
    int number = 0;
    EXPECT_TRUE(IsTrapBox(m, &number)) << m;
    numbers.push_back(number);
  }
  return numbers;
}

// Whether the engine refuses Close on a database that is closed already.
// The progress steps of a run whose client transfer made no pass.
std::vector<std::string> StepsWithoutClients() {
  std::vector<std::string> steps = {"Erstelle DB:0", "Erstelle DB:100"};
  for (int p : {0, 10, 20, 30, 40, 50, 60, 70, 90, 100})
    steps.push_back("Generiere T_Auftraggeber:" + std::to_string(p));
  steps.emplace_back("Importiere Auftraggeber:0");
  for (int p = 0; p <= 80; p += 4) steps.push_back("Generiere Neue Gesamttabelle:" + std::to_string(p));
  for (int p : {86, 90, 94}) steps.push_back("Generiere Neue Gesamttabelle:" + std::to_string(p));
  steps.emplace_back("Generiere Neue Uhrzeittabelle:100");
  steps.emplace_back("Generiere Neue Versionstabelle:100");
  steps.emplace_back("Generiere Neue Gesamttabelle:100");
  return steps;
}

TEST(ConversionFailures, CompactionFailsButTheTargetIsStillBuilt) {
  ConversionFixture f;
  WriteOldDatabase(f.SourcePath(), {ClientRow(1, "Anna", "Aachen", "Ahornweg")}, {});
  const std::string digest = FileDigest(f.SourcePath());
  // A directory in the copy's place cannot be deleted, so the compaction finds its destination taken.
  std::filesystem::create_directory(f.DbPath("~tmp.dat"));

  const RunOutcome outcome = f.Run();
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.status, kExitFailure);
  const std::vector<int> numbers = TrapNumbers(f.ConversionMessages());
  // The compaction (its destination is taken), the open of the copy, the source's recordset on the
  // database the check had opened and closed, the move on a recordset that never opened, the count
  // of the source's clients; then closing that database once more, which is no valid object.
  const std::vector<int> expected = {kErrDatabaseExists, kErrInvalidPath,   kErrObjectInvalid,
                                     kErrObjectNotSet,   kErrObjectInvalid, kErrObjectInvalid};
  EXPECT_EQ(numbers, expected);
  EXPECT_EQ(f.ConversionSteps(), StepsWithoutClients());
  EXPECT_EQ(TableNames(f.TargetPath()), kAllTables);
  EXPECT_TRUE(ReadRows(f.TargetPath(), "T_Auftraggeber", {"A_ID"}).empty());
  EXPECT_EQ(FileDigest(f.SourcePath()), digest);
}

TEST(ConversionFailures, SourceWithoutClientTableReportsEachSourceStep) {
  ConversionFixture f;
  WriteOldDatabase(f.SourcePath(), {{"T_Gesamt", OldOrderColumns(), {}}});
  const RunOutcome outcome = f.Run();
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.status, kExitFailure);
  const std::vector<int> numbers = TrapNumbers(f.ConversionMessages());
  // The source's recordset, the move to its first client, the count of its clients.
  ASSERT_EQ(numbers.size(), 3u) << ::testing::PrintToString(numbers);
  EXPECT_EQ(numbers[1], kErrObjectNotSet);
  EXPECT_EQ(f.ConversionSteps(), StepsWithoutClients());
  EXPECT_EQ(TableNames(f.TargetPath()), kAllTables);
}

TEST(ConversionFailures, TargetThatCannotBeCreatedFailsEveryStepOnIt) {
  ConversionFixture f;
  WriteOldDatabase(f.SourcePath(), {ClientRow(1, "Anna", "Aachen", "Ahornweg")}, {});
  // A directory of the target's name: no database, not deletable, and no file can be created there.
  std::filesystem::create_directory(f.TargetPath());

  const RunOutcome outcome = f.Run();
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.status, kExitFailure);
  const std::vector<int> numbers = TrapNumbers(f.ConversionMessages());

  // Operations on the target, counted per table: CreateTableDef, one CreateField per field, one
  // Size per text field, one Attributes per key or Yes/No field, one append per field, the table
  // append, and the six index operations.
  auto table_steps = [](int fields, int texts, int attributes) {
    return 1 + fields + texts + attributes + fields + 1 + 6;
  };
  const int expected = 1                           // CreateDatabase
                       + table_steps(7, 5, 2)      // T_Auftraggeber
                       + 1 + 8                     // the target's recordset; AddNew, six fields, Update
                       + table_steps(21, 12, 4)    // T_Gesamt
                       + 1                         // closing the target
                       + 1                         // opening it again
                       + 7                         // the relation
                       + 3 * table_steps(1, 1, 0)  // T_Uhrzeit, T_Version, T_Raruvo
                       + 1;                        // closing the target
  EXPECT_EQ(static_cast<int>(numbers.size()), expected);
  // The progress steps all still come, with the one pass of the client transfer.
  std::vector<std::string> steps = StepsWithoutClients();
  steps.insert(steps.begin() + 13, "Importiere Auftraggeber:0");
  EXPECT_EQ(f.ConversionSteps(), steps);
}

// A database damaged inside its pages: the engine finds the damage when the check opens it, so the
// run refuses it like a file that is no database and leaves it as it is.
TEST(ConversionFailures, StructurallyDamagedSourceIsRefusedByTheCheck) {
  ConversionFixture f;
  std::vector<std::vector<Value>> clients;
  clients.reserve(400);
  for (int i = 0; i < 400; ++i)
    clients.push_back(ClientRow(i, "Kunde mit einem langen Namen " + std::to_string(i), "Ort", "Weg"));
  WriteOldDatabase(f.SourcePath(), clients, {});
  std::string bytes = ReadFile(f.SourcePath());
  ASSERT_GT(bytes.size(), 4096u * 4);
  for (std::size_t i = std::size_t{4096} * 3; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
  WriteFile(f.SourcePath(), bytes);
  const std::string digest = FileDigest(f.SourcePath());

  const RunOutcome outcome = f.Run();
  EXPECT_FALSE(outcome.ended);
  EXPECT_EQ(f.shell().Messages(),
            std::vector<std::string>{
                "Jemand hat die Datenbak schon geöffnet\r\nIch kann die Datenbank nicht importieren!!!"});
  EXPECT_FALSE(Exists(f.TargetPath()));
  EXPECT_EQ(FileDigest(f.SourcePath()), digest);
}

}  // namespace
}  // namespace dbimport::testing
