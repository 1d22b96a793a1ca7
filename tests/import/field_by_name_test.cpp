// The loops of the run name each field once (FieldByName) instead of at every row: each use must
// fail and read exactly as `rs.Fields().Item(name)` at that moment, and a whole run must not
// depend on where the source tables keep their columns.
#include "import/field_by_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/conversion_rules.h"
#include "engine/engine.h"
#include "import_test_util.h"
#include "old_database.h"
#include "temp_dir.h"

namespace dbimport::testing {
namespace {

// The value, or the error number, of one read.
std::string Outcome(const std::function<Value()>& read) {
  try {
    const Value v = read();
    return v.IsNull() ? "<null>" : ToText(v);
  } catch (const EngineError& e) {
    return "error " + std::to_string(e.number());
  }
}

TEST(FieldByName, EveryUseReadsAndFailsAsTheLookUpByName) {
  TempDir dir;
  Database db = DBEngine::Instance().Workspaces().Item(0).CreateDatabase(dir.File("neu.dat"), kLangGeneral);
  TableDef t = db.CreateTableDef("T_Liste");
  t.Fields().Append(t.CreateField("Nummer", kTypeLong));
  t.Fields().Append(t.CreateField("Name", kTypeText, 20));
  db.TableDefs().Append(t);
  {
    Recordset fill = db.OpenRecordset("T_Liste");
    for (int i : {1, 2}) {
      fill.AddNew();
      fill.Fields().Item("Nummer").SetValue(Value::Long(i));
      fill.Fields().Item("Name").SetValue(Value::Text("Zeile " + std::to_string(i)));
      fill.Update();
    }
  }

  Recordset rs;  // Nothing until the first state sets it
  // Made once, before the variable is set, as the run's loops make theirs before their first use.
  const FieldByName name(rs, "name");  // names match without regard to case
  const FieldByName later(rs, "Bemerkung");

  struct State {
    const char* what;
    std::function<void()> enter;
  };
  const State states[] = {
      {"a recordset variable that is Nothing", [] {}},
      {"the first row",
       [&] {
         SetRecordset(rs, db, "T_Liste");
         rs.MoveFirst();
       }},
      {"the next row: the field found on the first is the field of this row", [&] { rs.MoveNext(); }},
      {"past the last row", [&] { rs.MoveNext(); }},
      {"a row begun",
       [&] {
         rs.AddNew();
         rs.Fields().Item("Name").SetValue(Value::Text("neu"));
       }},
      {"the field added to the table meanwhile is found now",
       [&] {
         t.Fields().Append(t.CreateField("Bemerkung", kTypeText, 20));
         rs.MoveFirst();
       }},
      {"the database closed", [&] { db.Close(); }},
  };
  for (const State& s : states) {
    SCOPED_TRACE(s.what);
    s.enter();
    for (const FieldByName* f : {&name, &later}) {
      const std::string spelled = f == &name ? "name" : "Bemerkung";
      const std::string want = Outcome([&] { return rs.Fields().Item(spelled).GetValue(); });
      EXPECT_EQ(Outcome([&] { return f->Get(); }), want) << spelled;
    }
  }
}

TEST(FieldByName, CopyTakesTheTargetsFailureBeforeTheSources) {
  TempDir dir;
  Database db = DBEngine::Instance().Workspaces().Item(0).CreateDatabase(dir.File("neu.dat"), kLangGeneral);
  TableDef t = db.CreateTableDef("T_Liste");
  t.Fields().Append(t.CreateField("Name", kTypeText, 20));
  db.TableDefs().Append(t);
  Recordset target = db.OpenRecordset("T_Liste");
  Recordset source;  // Nothing: reading fails with 91
  FieldCopy copy{FieldByName(target, "Name"), FieldByName(source, "Name")};

  struct Case {
    const char* what;
    std::function<void()> enter;
    int number;
  };
  const Case cases[] = {
      {"no row begun: the target still looks fine, the source read fails first", [] {}, kErrObjectNotSet},
      {"a field the target lacks fails before the source is read", [&] { copy.target = FieldByName(target, "Fehlt"); },
       kErrItemNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.enter();
    try {
      copy();
      ADD_FAILURE() << "the copy did not fail";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.number(), c.number);
    }
  }
}

// The usual old database, once as the old application keeps it and once with every table's
// columns (and so every row's values) in the reverse order.
void WriteSourceInOrder(const std::string& path, const Rows& clients, const Rows& orders, bool reversed) {
  auto table = [&](const char* name, std::vector<OldColumn> columns, Rows rows) {
    if (reversed) {
      std::reverse(columns.begin(), columns.end());
      for (auto& row : rows) std::reverse(row.begin(), row.end());
    }
    return OldTable{name, std::move(columns), std::move(rows)};
  };
  WriteOldDatabase(
      path, {table("T_Auftraggeber", OldClientColumns(), clients), table("T_Gesamt", OldOrderColumns(), orders)});
}

TEST(FieldByName, WholeRunReadsTheSourceByNameWhereverItsColumnsStand) {
  const Rows clients = {ClientRow(1, "Huber", "Köln", "Hauptstr.", {{"A_Hausnummer", T("1")}}),
                        ClientRow(2, "Meier", "Bonn", "Am Markt", {{"A_Privat", Value::Boolean(true)}})};
  const Rows orders = {
      OrderRow(10, "Huber", "Köln", "Hauptstr.", {{"Schutz", T("2")}, {"Bemerkung", T("erste")}}),
      OrderRow(11, "Neu", "Kiel", "Weg 3", {{"A_Hausnummer", T("7")}, {"M_Privat", Value::Boolean(true)}}),
      OrderRow(12, "Neu", "Kiel", "Weg 3", {{"M_Innen/Aussen", T("innen")}}),  // a value that does not convert
      OrderRow(13, "Meier", "Bonn", "Am Markt", {{"AustauschAm", Value::Date(36526.0)}}),
  };
  ImportFixture usual, reversed;
  WriteSourceInOrder(usual.SourcePath(), clients, orders, false);
  WriteSourceInOrder(reversed.SourcePath(), clients, orders, true);
  EXPECT_EQ(usual.RunToEnd(), kExitFailure);
  EXPECT_EQ(reversed.RunToEnd(), kExitFailure);

  ASSERT_EQ(usual.Orders().size(), orders.size());
  EXPECT_EQ(reversed.Orders(), usual.Orders());
  EXPECT_EQ(reversed.Clients(), usual.Clients());
  EXPECT_EQ(Texts(usual.Clients(), 1), (std::vector<std::string>{"Huber", "Meier", "Neu"}));
  EXPECT_EQ(reversed.LogBytes(), usual.LogBytes());
  EXPECT_EQ(usual.LogBytes(), "Datensatz: 12 ,3421 : Datentypen-Konvertierungsfehler.\r\n");
  EXPECT_EQ(reversed.ImportMessages(), usual.ImportMessages());
  EXPECT_EQ(reversed.ImportSteps(), usual.ImportSteps());
  EXPECT_EQ(reversed.ctx().FehlerIDs[1], 12);
  // The error database copies the source record column by column as it stands, so only its
  // size is the same.
  EXPECT_EQ(reversed.ErrorRecords().size(), usual.ErrorRecords().size());
}

}  // namespace
}  // namespace dbimport::testing
