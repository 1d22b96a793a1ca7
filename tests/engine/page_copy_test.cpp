// CompactDatabase of an engine file copies SQLite's pages and writes the catalog anew; every other
// source is copied value by value. Both ways give the same database: the same tables, columns,
// indexes, foreign keys and rows in stored order, the catalog included.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>

#include "engine/engine.h"
#include "engine/engine_impl.h"
#include "old_database.h"
#include "test_files.h"

namespace dbimport {
namespace {

using testing::DefaultWorkspace;

// Everything of a file that makes it the database it is, as text (row ids left out).
std::string Dump(const std::string& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::string out;
  const auto rows = [&](const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql << sqlite3_errmsg(db);
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const auto* t = sqlite3_column_text(st, c);
        out += t ? reinterpret_cast<const char*>(t) : "<null>";
        out += '|';
      }
      out += '\n';
    }
    sqlite3_finalize(st);
  };
  rows("PRAGMA page_size");
  rows("PRAGMA encoding");
  std::vector<std::string> tables, indexes;
  {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT type, name FROM sqlite_schema ORDER BY type, name", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      out += type + " " + name + "\n";
      (type == "table" ? tables : indexes).push_back(name);
    }
    sqlite3_finalize(st);
  }
  const auto quoted = [](const std::string& n) { return "'" + n + "'"; };
  for (const std::string& t : tables) {
    out += "columns of " + t + "\n";
    rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(" + quoted(t) + ")");
    rows("SELECT \"table\", \"from\", \"to\", on_update, on_delete FROM pragma_foreign_key_list(" + quoted(t) + ")");
    rows("SELECT name, \"unique\", origin FROM pragma_index_list(" + quoted(t) + ") ORDER BY name");
    // Every value with its storage class, in stored order.
    std::string select;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("SELECT name FROM pragma_table_info(" + quoted(t) + ") ORDER BY cid").c_str(), -1, &st,
                       nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      const std::string c = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      if (!select.empty()) select += ", ";
      select += "typeof(\"" + c + "\") || ':' || quote(\"" + c + "\")";
    }
    sqlite3_finalize(st);
    out += "rows of " + t + "\n";
    rows("SELECT " + select + " FROM \"" + t + "\" ORDER BY rowid");
  }
  for (const std::string& i : indexes) {
    out += "index " + i + "\n";
    rows("SELECT name, coll, \"desc\", key FROM pragma_index_xinfo(" + quoted(i) + ")");
  }
  sqlite3_close(db);
  return out;
}

void Exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// The tables of the new database with a relation, rows, a key handed out and not written.
void WriteEngineFile(const std::string& path) {
  Database db = testing::CreateClientOrderDatabase(path);
  Recordset orders = db.OpenRecordset("T_Gesamt");
  for (int k = 0; k < 3; ++k) {
    orders.AddNew();
    orders.Fields().Item("AustauschAm").SetValue(Value::Date(37249.5 + k));
    orders.Fields().Item("L_Schlüssel").SetValue(Value::Text("beim Hausmeister"));
    orders.Fields().Item("Bemerkung").SetValue(Value::Text(std::string(3000, 'x')));
    orders.Fields().Item("A_ID").SetValue(Value::Long(2));
    orders.Update();
  }
  db.Close();
}

// Every field type whose stored form a page copy keeps, each with a value and a Null; with
// `more`, also the types the value copy writes in a form of its own.
void WriteEveryType(const std::string& path, bool more) {
  Database db = DefaultWorkspace().CreateDatabase(path, kLangGeneral);
  std::vector<testing::FieldSpec> fields = {{"Schluessel", kTypeLong, 0, kAutoIncrField},
                                            {"JaNein", kTypeBoolean},
                                            {"Byte", kTypeByte},
                                            {"Ganz", kTypeInteger},
                                            {"Lang", kTypeLong},
                                            {"Betrag", kTypeCurrency},
                                            {"Doppelt", kTypeDouble},
                                            {"Datum", kTypeDate},
                                            {"Binaer", kTypeBinary, 8},
                                            {"Text", kTypeText, 20},
                                            {"Ole", kTypeLongBinary},
                                            {"Memo", kTypeMemo},
                                            {"Guid", kTypeGuid},
                                            {"Gross", kTypeBigInt}};
  if (more) {
    fields.push_back({"Einfach", kTypeSingle});
    fields.push_back({"Dezimal", kTypeDecimal});
  }
  testing::DefineTable(db, "Alle", fields, "Schluessel");
  Recordset rs = db.OpenRecordset("Alle");
  std::vector<std::pair<const char*, Value>> values = {
      {"JaNein", Value::Boolean(true)},      {"Byte", Value::Byte(200)},
      {"Ganz", Value::Integer(-300)},        {"Lang", Value::Long(123456)},
      {"Betrag", Value::Currency(120000)},   {"Doppelt", Value::Double(-2.25)},
      {"Datum", Value::Date(-1.25)},         {"Binaer", Value::Binary({1, 2, 3})},
      {"Text", Value::Text("Grüße")},        {"Ole", Value::Binary({0, 255})},
      {"Memo", Value::Text("lang\r\ntext")}, {"Guid", Value::Guid("{12345678-1234-1234-1234-123456789ABC}")},
      {"Gross", Value::BigInt(1LL << 40)}};
  if (more) {
    values.emplace_back("Einfach", Value::Single(1.5f));
    values.emplace_back("Dezimal", Value::Decimal("-12.3400"));
  }
  rs.AddNew();
  for (const auto& [name, v] : values) rs.Fields().Item(name).SetValue(v);
  rs.Update();
  rs.AddNew();
  rs.Update();
  db.Close();
}

// An old database of plain SQLite with every field of its orders filled, as the import bench
// fills them; `change` is SQL run on it afterwards.
void WriteFilledOldDatabase(const std::string& path, const std::string& change, int count = 200) {
  using namespace testing;
  std::vector<std::vector<Value>> clients, orders;
  for (int c = 1; c <= 40; ++c)
    clients.push_back(ClientRow(c, "Kunde " + std::to_string(c), "Kiel", "Weg " + std::to_string(c)));
  for (int k = 1; k <= count; ++k) {
    orders.push_back(OrderRow(k, "Kunde " + std::to_string(k % 40 + 1), "Kiel", "Weg " + std::to_string(k % 40 + 1),
                              {{"M_Hausnummer", Value::Text(std::to_string(k % 90))},
                               {"M_Telefon", Value::Text("0431 " + std::to_string(k))},
                               {"M_Innen/Aussen", Value::Text("Innen")},
                               {"Raruvovorschlag", Value::Text("Acryl 170x75 weiß")},
                               {"Bemerkung", Value::Text("Schlüssel beim Nachbarn\r\nab 8 Uhr")},
                               {"AustauschAm", Value::Date(36000 + k % 700)},
                               {"AustauschAb", Value::Text("8 Uhr")},
                               {"Schutz", Value::Text("Folie")},
                               {"AuftragVom", Value::Text("3.4.2001")},
                               {"Telefonisch", Value::Boolean(k % 2 == 0)},
                               {"MessenAm", Value::Text("5.4.2001")},
                               {"L_Schlüssel", Value::Text("Hausmeister")},
                               {"L_Tel", Value::Text("0431 99")},
                               {"A_Telefon", Value::Text("0431 1")}}));
  }
  WriteOldDatabase(path, clients, orders);
  if (!change.empty()) Exec(path, change);
}

// What a compaction tells its listener, as lines.
class Recorder : public CompactListener {
 public:
  void Progress(const std::string& table, std::int64_t done, std::int64_t total) override {
    lines.push_back(table + " " + std::to_string(done) + "/" + std::to_string(total));
  }
  void Notice(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

TEST(PageCopy, GivesTheDatabaseTheValueCopyGivesForEveryKindOfSource) {
  const struct {
    const char* label;
    std::function<void(const std::string&)> write;
    bool pages;  // copied page by page
    std::string locale;
    int options;
  } cases[] = {
      {"engine file with a relation", WriteEngineFile, true, std::string(kLangGeneral), kDbVersion30},
      {"engine file, another locale and format", WriteEngineFile, true, ";LANGID=0x0407;CP=1252;COUNTRY=0", 64},
      {"every field type kept as stored", [](const std::string& path) { WriteEveryType(path, false); }, true,
       std::string(kLangGeneral), kDbVersion30},
      {"with single and decimal fields", [](const std::string& path) { WriteEveryType(path, true); }, false,
       std::string(kLangGeneral), kDbVersion30},
      {"a yes/no value another program stored as 5",
       [](const std::string& path) {
         WriteEngineFile(path);
         Exec(path, "UPDATE \"T_Auftraggeber\" SET \"A_Privat\" = 5 WHERE rowid = 2");
       },
       false, std::string(kLangGeneral), kDbVersion30},
      {"a currency with a fraction",
       [](const std::string& path) {
         WriteEngineFile(path);
         Exec(path,
              "UPDATE \"_dbimport_fields\" SET \"type\" = 5 WHERE \"table_name\" = 'T_Auftraggeber' AND \"name\" = "
              "'A_ID'");
         Exec(path, "UPDATE \"T_Auftraggeber\" SET \"A_ID\" = 1.5 WHERE rowid = 3");
       },
       false, std::string(kLangGeneral), kDbVersion30},
      {"a field appended to a table with rows",
       [](const std::string& path) {
         WriteEngineFile(path);
         Database db = DefaultWorkspace().OpenDatabase(path);
         TableDef t = db.TableDefs().Item("T_Auftraggeber");
         t.Fields().Append(t.CreateField("A_Neu", kTypeText, 30));
         db.Close();
       },
       true, std::string(kLangGeneral), kDbVersion30},
      {"engine file with a date text that names no month",
       [](const std::string& path) {
         WriteEngineFile(path);
         Exec(path, "UPDATE \"T_Gesamt\" SET \"AustauschAm\" = '2001-13-01 00:00:00' WHERE rowid = 2");
       },
       false, std::string(kLangGeneral), kDbVersion30},
      {"engine file with a view of its own",
       [](const std::string& path) {
         WriteEngineFile(path);
         Exec(path, "CREATE VIEW \"Sicht\" AS SELECT * FROM \"T_Auftraggeber\"");
       },
       false, std::string(kLangGeneral), kDbVersion30},
      {"engine file with an index SQLite made by itself",
       [](const std::string& path) {
         WriteEngineFile(path);
         Exec(path, "CREATE INDEX \"fremd\" ON \"T_Gesamt\" (\"M_Name\")");
       },
       false, std::string(kLangGeneral), kDbVersion30},
      {"engine file with another page size",
       [](const std::string& path) {
         WriteEngineFile(path);
         Exec(path, "PRAGMA page_size = 1024; VACUUM");
       },
       false, std::string(kLangGeneral), kDbVersion30},
      {"rows that break the relation, stored by another program",
       [](const std::string& path) {
         WriteEngineFile(path);
         Exec(path, "PRAGMA foreign_keys = OFF; UPDATE \"T_Gesamt\" SET \"A_ID\" = 99 WHERE rowid = 1");
       },
       false, std::string(kLangGeneral), kDbVersion30},
      {"more rows than one progress step",
       [](const std::string& path) {
         WriteEngineFile(path);
         Exec(path,
              "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 9000) "
              "INSERT INTO \"T_Gesamt\" (\"M_Name\", \"Telefonisch\", \"LeerWohnung\", \"M_Privat\", \"A_ID\") "
              "SELECT 'Mieter ' || k, 0, 1, 0, 1 FROM n");
       },
       true, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file",
       [](const std::string& path) {
         using namespace testing;
         WriteOldDatabase(path, {ClientRow(1, "Huber", "Köln", "Weg")},
                          {OrderRow(7, "Huber", "Köln", "Weg", {{"AustauschAm", Value::Date(36000)}})});
       },
       false, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with every order field filled, as the import bench fills it",
       [](const std::string& path) {
         WriteFilledOldDatabase(path,
                                "UPDATE \"T_Gesamt\" SET \"AustauschAm\" = '2001-12-24 12:00:00.250' WHERE rowid = 9;"
                                "UPDATE \"T_Gesamt\" SET \"AustauschAm\" = NULL WHERE rowid = 10",
                                4200);  // more orders than one progress step
       },
       false, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with a date that names no day",
       [](const std::string& path) {
         WriteFilledOldDatabase(path,
                                "UPDATE \"T_Gesamt\" SET \"AustauschAm\" = '2001-02-30 12:00:00' WHERE rowid = 150");
       },
       false, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with a date in another form",
       [](const std::string& path) {
         WriteFilledOldDatabase(path,
                                "UPDATE \"T_Gesamt\" SET \"AustauschAm\" = '2001-12-24T12:00:00' WHERE rowid = 7");
       },
       false, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with a yes/no Null",
       [](const std::string& path) {
         WriteFilledOldDatabase(path, "UPDATE \"T_Auftraggeber\" SET \"A_Privat\" = NULL WHERE rowid = 3");
       },
       false, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with a number and a blob stored into text columns",
       [](const std::string& path) {
         WriteFilledOldDatabase(path,
                                "UPDATE \"T_Gesamt\" SET \"M_Telefon\" = 4711, \"Schutz\" = x'00ff' WHERE rowid = 6");
       },
       false, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with a number in a memo",
       [](const std::string& path) {
         WriteFilledOldDatabase(path, "UPDATE \"T_Gesamt\" SET \"Bemerkung\" = '123' WHERE rowid = 5");
       },
       false, std::string(kLangGeneral), kDbVersion30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir dir;
    const std::string source = dir / "quelle.dat";
    c.write(source);
    {
      const auto in = OpenDatabaseFile(source, false, true);
      EXPECT_EQ(detail::PageCopyFits(*in), c.pages);
      in->Close();
    }
    const std::string before = testing::FileDigest(source);
    Recorder told_values, told_pages;
    const CompactSummary values =
        CompactDatabaseFile(source, dir / "werte.dat", c.locale, c.options, "", &told_values, false);
    const CompactSummary pages =
        DBEngine::Instance().CompactDatabase(source, dir / "seiten.dat", c.locale, c.options, "", &told_pages);
    EXPECT_EQ(told_pages.lines, told_values.lines);
    EXPECT_EQ(pages.tables, values.tables);
    EXPECT_EQ(pages.rows, values.rows);
    EXPECT_EQ(pages.relations, values.relations);
    EXPECT_EQ(testing::FileDigest(source), before);
    const std::string by_values = Dump(dir / "werte.dat");
    const std::string by_pages = Dump(dir / "seiten.dat");
    EXPECT_EQ(by_pages.size(), by_values.size());
    if (by_pages != by_values) {
      std::size_t k = 0;
      while (k < by_pages.size() && k < by_values.size() && by_pages[k] == by_values[k]) ++k;
      const std::size_t from = k < 200 ? 0 : k - 200;
      ADD_FAILURE() << "the copies differ from: " << by_values.substr(from, 400) << "\n---\n"
                    << by_pages.substr(from, 400);
    }
    EXPECT_NE(by_values.find(c.locale), std::string::npos);
    // The copy opens and reads as the source does.
    Database copy = DefaultWorkspace().OpenDatabase(dir / "seiten.dat");
    Database original = DefaultWorkspace().OpenDatabase(source, false, true);
    ASSERT_EQ(copy.TableDefs().Count(), original.TableDefs().Count());
    for (int k = 0; k < copy.TableDefs().Count(); ++k)
      EXPECT_EQ(copy.TableDefs().Item(k).RecordCount(), original.TableDefs().Item(k).RecordCount());
  }
}

}  // namespace
}  // namespace dbimport
