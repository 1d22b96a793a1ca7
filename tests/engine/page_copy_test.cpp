// CompactDatabase of an engine file copies SQLite's pages and writes the catalog anew; every other
// source is copied value by value. Both ways give the same database: the same tables, columns,
// indexes, foreign keys and rows in stored order, the catalog included.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <string>

#include "engine/compact_parts.h"
#include "engine/engine.h"
#include "engine/engine_impl.h"
#include "files.h"
#include "old_database.h"
#include "test_files.h"

namespace dbimport {
namespace {

using testing::DefaultWorkspace;

// Everything of a file that makes it the database it is, as text; row ids only with `rowids` (a
// page copy keeps the source's, the value copy numbers the rows from 1).
std::string Dump(const std::string& path, bool rowids) {
  // Opened read-only and without the create flag, so a dump leaves the file as it is, and a
  // missing copy fails here instead of being created empty.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::string out;
  // Runs one query and appends its result to `out`, a bar after each value and a line feed after
  // each row. A row (10, NULL) becomes "10|<null>|", which tells a Null from an empty text, since
  // that leaves nothing before its bar.
  const auto rows = [&](const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql << sqlite3_errmsg(db);
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        // SQLite returns a null pointer for an SQL NULL, and appending that to a std::string is
        // undefined, hence the test on the next line.
        const auto* t = sqlite3_column_text(st, c);
        out += t ? reinterpret_cast<const char*>(t) : "<null>";
        out += '|';
      }
      out += '\n';
    }
    sqlite3_finalize(st);
  };
  // Page size and encoding stand in the dump because a copy must come out the same whichever way
  // it was made, even when the source was given other pages.
  rows("PRAGMA page_size");
  rows("PRAGMA encoding");
  std::vector<std::string> tables, indexes;
  {
    sqlite3_stmt* st = nullptr;
    // The indexes SQLite makes for a constraint have a NULL `sql`; coalesce turns it into an empty
    // text, as the loop below adds the column to a std::string without a test. Sorting by type and
    // name keeps the order of creation out of the comparison.
    sqlite3_prepare_v2(db, "SELECT type, name, coalesce(sql, '') FROM sqlite_schema ORDER BY type, name", -1, &st,
                       nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      out += type + " " + name + ": " + reinterpret_cast<const char*>(sqlite3_column_text(st, 2)) + "\n";
      (type == "table" ? tables : indexes).push_back(name);
    }
    sqlite3_finalize(st);
  }
  const auto quoted = [](const std::string& n) { return "'" + n + "'"; };
  for (const std::string& t : tables) {
    out += "columns of " + t + "\n";
    // notnull is a keyword in SQLite and has to be quoted to be read as a column name; so have
    // "table", "from", "to", "unique" and "desc" in the queries below.
    rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(" + quoted(t) + ")");
    rows("SELECT \"table\", \"from\", \"to\", on_update, on_delete FROM pragma_foreign_key_list(" + quoted(t) + ")");
    rows("SELECT name, \"unique\", origin FROM pragma_index_list(" + quoted(t) + ") ORDER BY name");
    // Every value with its storage class, in stored order.
    std::string select;
    sqlite3_stmt* st = nullptr;
    // The select list is built from the columns in their declared order, so two copies with the
    // same columns in another order give different dumps.
    sqlite3_prepare_v2(db, ("SELECT name FROM pragma_table_info(" + quoted(t) + ") ORDER BY cid").c_str(), -1, &st,
                       nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      const std::string c = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      if (!select.empty()) select += ", ";
      // typeof and quote together show what is really stored: the number 5 gives integer:5, the
      // text '5' gives text:'5', a blob gives blob:X'00FF' and a Null gives null:NULL. Read as
      // plain text, the first two would look alike.
      select += "typeof(\"" + c + "\") || ':' || quote(\"" + c + "\")";
    }
    sqlite3_finalize(st);
    out += "rows of " + t + "\n";
    // Ordering by rowid gives the stored order, so rows that were swapped on the way show up even
    // when the row ids themselves are left out of the dump.
    rows("SELECT " + std::string(rowids ? "rowid, " : "") + select + " FROM \"" + t + "\" ORDER BY rowid");
  }
  for (const std::string& i : indexes) {
    out += "index " + i + "\n";
    // index_xinfo also lists the columns SQLite adds behind the indexed ones; `key` tells the two
    // apart. `coll` shows a collation such as NOCASE, which the list of indexes above does not.
    rows("SELECT name, coll, \"desc\", key FROM pragma_index_xinfo(" + quoted(i) + ")");
  }
  sqlite3_close(db);
  return out;
}

// Runs SQL on an existing file through SQLite itself, past the engine, so the catalog learns
// nothing of the change. The cases use it to put states into a file as another program would.
// `sql` may hold several statements; sqlite3_exec stops at the first that fails.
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
  // Three orders dated 37249.5, 37250.5 and 37251.5, so rows taken twice or in another order show
  // in the dump.
  for (int k = 0; k < 3; ++k) {
    orders.AddNew();
    orders.Fields().Item("AustauschAm").SetValue(Value::Date(37249.5 + k));
    orders.Fields().Item("L_Schlüssel").SetValue(Value::Text("beim Hausmeister"));
    // 3000 characters do not fit on a page of 1024 bytes, so in the case that rewrites the file
    // with such pages this text continues on overflow pages.
    orders.Fields().Item("Bemerkung").SetValue(Value::Text(std::string(3000, 'x')));
    // The orders refer to client 2 by A_ID. The case that sets one of them to 99 breaks the
    // relation on purpose.
    orders.Fields().Item("A_ID").SetValue(Value::Long(2));
    orders.Update();
  }
  // Closed before returning, since callers go on to change the file through a connection of their
  // own.
  db.Close();
}

// Every field type whose stored form a page copy keeps, each with a value and a Null; with
// `more`, also the types the value copy writes in a form of its own.
void WriteEveryType(const std::string& path, bool more) {
  Database db = DefaultWorkspace().CreateDatabase(path, kLangGeneral);
  // Each entry gives name, type and, where needed, size and attributes. Schluessel is an automatic
  // key, so no value is set for it below.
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
  // With values in these two fields the page copy is expected not to fit; with both set to Null it
  // is. The two cases together show that the stored values decide and not the declared types
  // alone.
  if (more) {
    fields.push_back({"Einfach", kTypeSingle});
    fields.push_back({"Dezimal", kTypeDecimal});
  }
  testing::DefineTable(db, "Alle", fields, "Schluessel");
  Recordset rs = db.OpenRecordset("Alle");
  // The values sit where a careless copy would lose something: 200 is above a signed byte, 1 << 40
  // above 32 bits, the binary {0, 255} starts with a zero byte, the memo holds a line break, and
  // the date and some of the numbers are negative.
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
  // This second row is stored without setting a field, which is how the Nulls get into the file.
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
  // k % 40 + 1 stays within 1 to 40, so an order names one of the clients made above: order 1 goes
  // to "Kunde 2", order 40 to "Kunde 1". With the default of 200 orders each client gets five.
  for (int k = 1; k <= count; ++k) {
    // The date runs from 36000 to 36699 and starts over, so order 700 has 36000 again. Yes/No
    // alternates with k, so both of its values occur.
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
  // The change comes last because it alters rows that WriteOldDatabase has just stored; with an
  // empty one the file is not opened again.
  if (!change.empty()) Exec(path, change);
}

// A plain SQLite file made by `sql` alone.
std::function<void(const std::string&)> PlainFile(const std::string& sql) {
  // `sql` is captured by value: the returned function runs later, when the caller's string is
  // gone. sqlite3_open creates the file, unlike the open in Exec.
  return [sql](const std::string& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  };
}

// A table of a foreign program with a column of each declared type the engine reads as one of
// its field types but declares otherwise, some of another affinity than the engine's; `first`
// is the first row's values.
std::string ForeignTypes(const std::string& first) {
  // `first` must hold 16 values in column order. SQLite picks a column's affinity from the
  // declared name: STRING and NOTE match none of its text patterns and become numeric, so '0431'
  // is stored there as the integer 431, while 'abc' stays a text. CLOB and CHAR(300) have text
  // affinity. In the second row the two yes/no columns hold 0 and 1, the others Null.
  return "CREATE TABLE \"Fremd\" (\"Nr\" LONG, \"Klein\" SHORT, \"Winzig\" BYTE, \"Kurz\" STRING, \"Notiz\" NOTE,"
         " \"Lang\" CLOB, \"Gross\" CHAR(300), \"Wann\" TIMESTAMP, \"Ja\" BIT, \"Bild\" OLE, \"Roh\" VARBINARY(8),"
         " \"Kennung\" GUID, \"Zahl\" FLOAT, \"Geld\" MONEY, \"Genau\" DECIMAL(10,2), \"Frei\" YESNO);"
         "INSERT INTO \"Fremd\" VALUES (" +
         first +
         ");"
         "INSERT INTO \"Fremd\" VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, NULL, NULL, NULL, NULL, "
         "NULL,"
         " NULL, 1);";
}

// Clients and their orders of another program, the orders referring to the clients by a
// foreign key; `more` is SQL run afterwards.
std::string ClientsWithOrders(const std::string& more) {
  // The foreign key needs the unique index on Kunde.Nr, as SQLite accepts only a unique parent
  // key. Order 12 has no client, which a foreign key allows. An order 13 for client 7, added
  // through `more`, breaks it and is stored because SQLite does not enforce foreign keys unless
  // told to.
  return "CREATE TABLE \"Kunde\" (\"Nr\" INTEGER, \"Name\" VARCHAR(20));"
         "CREATE UNIQUE INDEX \"KundeNr\" ON \"Kunde\" (\"Nr\");"
         "CREATE TABLE \"Auftrag\" (\"Nr\" INTEGER, \"KundeNr\" INTEGER REFERENCES \"Kunde\" (\"Nr\"),"
         " \"Notiz\" MEMO, \"Erledigt\" BOOLEAN);"
         "INSERT INTO \"Kunde\" VALUES (1, 'Huber'), (2, 'Meier');"
         "INSERT INTO \"Auftrag\" VALUES (10, 1, 'zuerst', 0), (11, 2, NULL, 1), (12, NULL, 'ohne Kunde', 0);" +
         more;
}

// An engine file as version 1.0 wrote it: `write` makes it, the catalog then names format 1.
std::function<void(const std::string&)> FormatOne(const std::function<void(const std::string&)>& write) {
  // `write` is captured by value and has to finish first, as the update needs the catalog it
  // leaves. Only the format entry changes; the tables stay as the current engine writes them.
  return [write](const std::string& path) {
    write(path);
    Exec(path, "UPDATE \"_dbimport_database\" SET \"value\" = '1' WHERE \"key\" = 'engine_format'");
  };
}

// What PRAGMA integrity_check says of the file.
std::string IntegrityOf(const std::string& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  std::string out;
  // A sound file answers with the single row "ok". Problems come as rows of their own and are
  // joined, so the result then differs from "ok"; it also does when the statement cannot be
  // prepared and the text stays empty.
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// What a compaction tells its listener, as lines.
class Recorder : public CompactListener {
 public:
  // A report of 2 rows out of 3 for T_Gesamt is kept as "T_Gesamt 2/3". Comparing the lists of two
  // compactions thus compares tables, counts, step sizes and order at once.
  void Progress(const std::string& table, std::int64_t done, std::int64_t total) override {
    lines.push_back(table + " " + std::to_string(done) + "/" + std::to_string(total));
  }
  // Notices go into the same list as the progress lines, so their place between them is compared
  // too.
  void Notice(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

// Each case writes a source and compacts it three times: value by value as the reference, by the
// public call that picks its own way, and by that call with the transfer's check on the same
// thread. Dumps, summaries and listener lines must agree, while PageCopyFits and the count of
// transferred tables pin down which way was taken.
TEST(PageCopy, GivesTheDatabaseTheValueCopyGivesForEveryKindOfSource) {
  const struct {
    const char* label;
    std::function<void(const std::string&)> write;
    // The answer expected of PageCopyFits. Where it is true, `records` is 0, because no table then
    // goes through the record transfer.
    bool pages;   // copied page by page
    // The sources made by WriteEngineFile and WriteFilledOldDatabase are expected to reach 2 at
    // most, for clients and orders. A 1 means that something in one table sends it value by value
    // while the other still goes over whole.
    int records;  // tables whose stored records go over whole, when not
    std::string locale;
    int options;
  } cases[] = {
      {"engine file with a relation", WriteEngineFile, true, 0, std::string(kLangGeneral), kDbVersion30},
      {"engine file, another locale and format", WriteEngineFile, true, 0, ";LANGID=0x0407;CP=1252;COUNTRY=0", 64},
      {"every field type kept as stored", [](const std::string& path) { WriteEveryType(path, false); }, true, 0,
       std::string(kLangGeneral), kDbVersion30},
      {"with single and decimal fields", [](const std::string& path) { WriteEveryType(path, true); }, false, 0,
       std::string(kLangGeneral), kDbVersion30},
      {"with single and decimal fields left Null",
       [](const std::string& path) {
         WriteEveryType(path, true);
         // Exec runs after the engine has closed the file, and the fields keep their types in the
         // catalog; only the values go.
         Exec(path, "UPDATE \"Alle\" SET \"Einfach\" = NULL, \"Dezimal\" = NULL");
       },
       true, 0, std::string(kLangGeneral), kDbVersion30},
      {"a text and a fraction another program stored in whole-number fields",
       [](const std::string& path) {
         WriteEngineFile(path);
         // A column of SQLite keeps a value its declared type does not suit, here a text and a
         // fraction. The page copy is still expected to fit, and both copies must hold the two
         // values alike.
         Exec(path, "UPDATE \"T_Gesamt\" SET \"Schutz\" = 'viel', \"Innen/Aussen\" = 2.5 WHERE rowid = 1");
       },
       true, 0, std::string(kLangGeneral), kDbVersion30},
      {"a yes/no value another program stored as 5",
       [](const std::string& path) {
         WriteEngineFile(path);
         // In contrast to the case before, this value rules out the page copy, and only one of the
         // two tables goes over as whole records.
         Exec(path, "UPDATE \"T_Auftraggeber\" SET \"A_Privat\" = 5 WHERE rowid = 2");
       },
       false, 1, std::string(kLangGeneral), kDbVersion30},
      {"a currency with a fraction",
       [](const std::string& path) {
         WriteEngineFile(path);
         // This changes the type in the engine's catalog only; the column in SQLite's own schema
         // stays as it was declared. The value 1.5 put in by the next statement is then read under
         // the new type.
         Exec(path,
              "UPDATE \"_dbimport_fields\" SET \"type\" = 5 WHERE \"table_name\" = 'T_Auftraggeber' AND \"name\" = "
              "'A_ID'");
         Exec(path, "UPDATE \"T_Auftraggeber\" SET \"A_ID\" = 1.5 WHERE rowid = 3");
       },
       false, 1, std::string(kLangGeneral), kDbVersion30},
      {"a field appended to a table with rows",
       [](const std::string& path) {
         WriteEngineFile(path);
         Database db = DefaultWorkspace().OpenDatabase(path);
         TableDef t = db.TableDefs().Item("T_Auftraggeber");
         // Appended through the engine while rows are stored, so table and catalog both know the
         // field, which a change by Exec would not give.
         t.Fields().Append(t.CreateField("A_Neu", kTypeText, 30));
         db.Close();
       },
       true, 0, std::string(kLangGeneral), kDbVersion30},
      {"engine file with a date text that names no month",
       [](const std::string& path) {
         WriteEngineFile(path);
         // Month 13 keeps the pages from being copied and also costs this table its record
         // transfer. A day that does not exist, as 30 February in a later case, does not cost it
         // that.
         Exec(path, "UPDATE \"T_Gesamt\" SET \"AustauschAm\" = '2001-13-01 00:00:00' WHERE rowid = 2");
       },
       false, 1, std::string(kLangGeneral), kDbVersion30},
      {"engine file with a view of its own",
       [](const std::string& path) {
         WriteEngineFile(path);
         // The catalog does not know the view. It rules out the page copy, yet the records of both
         // tables still go over whole.
         Exec(path, "CREATE VIEW \"Sicht\" AS SELECT * FROM \"T_Auftraggeber\"");
       },
       false, 2, std::string(kLangGeneral), kDbVersion30},
      {"engine file with an index SQLite made by itself",
       [](const std::string& path) {
         WriteEngineFile(path);
         Exec(path, "CREATE INDEX \"fremd\" ON \"T_Gesamt\" (\"M_Name\")");
       },
       false, 2, std::string(kLangGeneral), kDbVersion30},
      {"engine file with another page size",
       [](const std::string& path) {
         WriteEngineFile(path);
         Exec(path, "PRAGMA page_size = 1024; VACUUM");
       },
       false, 2, std::string(kLangGeneral), kDbVersion30},
      {"rows that break the relation, stored by another program",
       [](const std::string& path) {
         WriteEngineFile(path);
         // Enforcement is switched off first, since the update would otherwise be refused: no
         // client has the number 99.
         Exec(path, "PRAGMA foreign_keys = OFF; UPDATE \"T_Gesamt\" SET \"A_ID\" = 99 WHERE rowid = 1");
       },
       false, 2, std::string(kLangGeneral), kDbVersion30},
      {"more rows than one progress step",
       [](const std::string& path) {
         WriteEngineFile(path);
         // The recursive query counts k from 1 to 9000 and stores an order for each, all for
         // client 1 so that the relation holds. With so many rows the progress lines of the copies
         // must also agree on where the steps fall.
         Exec(path,
              "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 9000) "
              "INSERT INTO \"T_Gesamt\" (\"M_Name\", \"Telefonisch\", \"LeerWohnung\", \"M_Privat\", \"A_ID\") "
              "SELECT 'Mieter ' || k, 0, 1, 0, 1 FROM n");
       },
       true, 0, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file",
       [](const std::string& path) {
         using namespace testing;
         WriteOldDatabase(path, {ClientRow(1, "Huber", "Köln", "Weg")},
                          {OrderRow(7, "Huber", "Köln", "Weg", {{"AustauschAm", Value::Date(36000)}})});
       },
       false, 2, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with every order field filled, as the import bench fills it",
       [](const std::string& path) {
         // A time with milliseconds and a Null date are both expected to leave the record transfer
         // possible, so both tables count.
         WriteFilledOldDatabase(path,
                                "UPDATE \"T_Gesamt\" SET \"AustauschAm\" = '2001-12-24 12:00:00.250' WHERE rowid = 9;"
                                "UPDATE \"T_Gesamt\" SET \"AustauschAm\" = NULL WHERE rowid = 10",
                                4200);  // more orders than one progress step
       },
       false, 2, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with rows deleted",
       [](const std::string& path) {
         // Rows 2, 4, 5, 7 and so on remain, 133 of 200. As the value copy numbers rows from 1,
         // the transferred records must be renumbered 1, 2, 3, 4; row ids are part of the dump
         // here, so keeping the old ones would show.
         WriteFilledOldDatabase(path, "DELETE FROM \"T_Gesamt\" WHERE rowid % 3 = 0 OR rowid = 1");
       },
       false, 2, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with a date that names no day",
       [](const std::string& path) {
         // The day does not exist, but the text has the usual form with month and day in two
         // digits. Both tables are still expected to go over whole.
         WriteFilledOldDatabase(path,
                                "UPDATE \"T_Gesamt\" SET \"AustauschAm\" = '2001-02-30 12:00:00' WHERE rowid = 150");
       },
       false, 2, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with dates at the ends of the calendar",
       [](const std::string& path) {
         // Pairs on either side of a limit: the last second of year 99 and the first of year 100,
         // then the last moment of 9999; 29 February in 2001, which has none, and in 2000, a leap
         // year because 400 divides it.
         WriteFilledOldDatabase(path,
                                "UPDATE \"T_Gesamt\" SET \"AustauschAm\" = '0099-12-31 23:59:59' WHERE rowid = 1;"
                                "UPDATE \"T_Gesamt\" SET \"AustauschAm\" = '0100-01-01 00:00:00' WHERE rowid = 2;"
                                "UPDATE \"T_Gesamt\" SET \"AustauschAm\" = '9999-12-31 23:59:59.999' WHERE rowid = 3;"
                                "UPDATE \"T_Gesamt\" SET \"AustauschAm\" = '2001-02-29 00:00:00' WHERE rowid = 4;"
                                "UPDATE \"T_Gesamt\" SET \"AustauschAm\" = '2000-02-29 00:00:00.500' WHERE rowid = 5");
       },
       false, 2, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with a date in another form",
       [](const std::string& path) {
         // The T between date and time instead of a blank is enough to send the orders value by
         // value, so only the clients count.
         WriteFilledOldDatabase(path,
                                "UPDATE \"T_Gesamt\" SET \"AustauschAm\" = '2001-12-24T12:00:00' WHERE rowid = 7");
       },
       false, 1, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with a yes/no Null",
       [](const std::string& path) {
         WriteFilledOldDatabase(path, "UPDATE \"T_Auftraggeber\" SET \"A_Privat\" = NULL WHERE rowid = 3");
       },
       false, 1, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with a number and a blob stored into text columns",
       [](const std::string& path) {
         // A column with text affinity turns the number 4711 into the text '4711' on storing,
         // while a blob stays a blob under any affinity. Neither is expected to stop the transfer.
         WriteFilledOldDatabase(path,
                                "UPDATE \"T_Gesamt\" SET \"M_Telefon\" = 4711, \"Schutz\" = x'00ff' WHERE rowid = 6");
       },
       false, 2, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with a number in a memo",
       [](const std::string& path) {
         // A column declared MEMO has numeric affinity in SQLite, so there the quoted '123' is
         // stored as the integer 123, no longer as a text.
         WriteFilledOldDatabase(path, "UPDATE \"T_Gesamt\" SET \"Bemerkung\" = '123' WHERE rowid = 5");
       },
       false, 1, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with a yes/no text",
       [](const std::string& path) {
         WriteFilledOldDatabase(path, "UPDATE \"T_Gesamt\" SET \"Telefonisch\" = 'ja' WHERE rowid = 4");
       },
       false, 1, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with a fraction and a text in a whole-number column",
       [](const std::string& path) {
         // Unlike a text in a yes/no column, a fraction and a text in a whole-number column are
         // expected to go over within whole records.
         WriteFilledOldDatabase(path,
                                "UPDATE \"T_Auftraggeber\" SET \"A_ID\" = 1.5 WHERE rowid = 2;"
                                "UPDATE \"T_Auftraggeber\" SET \"A_ID\" = 'sieben' WHERE rowid = 7");
       },
       false, 2, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with an index named as no fresh copy names it",
       [](const std::string& path) {
         WriteFilledOldDatabase(path, "CREATE INDEX \"ix_mieter\" ON \"T_Gesamt\" (\"M_Mieter\")");
       },
       false, 2, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with a unique index under COLLATE NOCASE",
       [](const std::string& path) {
         // The collation belongs to the index and not to the column, so it appears in the dump
         // through the `coll` column of index_xinfo.
         WriteFilledOldDatabase(path,
                                "CREATE UNIQUE INDEX \"ux_kunde\" ON \"T_Auftraggeber\" (\"A_Mieter\" COLLATE NOCASE)");
       },
       false, 2, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with declared types the engine spells otherwise",
       PlainFile(ForeignTypes("7, 3, 200, 'abc', 'eine Notiz', 'lang', 'gross', '2001-02-03 04:05:06', 1, x'00ff',"
                              " x'0102', '{12345678-1234-1234-1234-123456789ABC}', 1.5, NULL, NULL, 0")),
       false, 1, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with texts that looked like numbers to their columns",
       PlainFile(ForeignTypes("7, 3, 200, '0431', '12', 'lang', 'gross', '2001-02-03 04:05:06', 1, x'00ff',"
                              " x'0102', '{12345678-1234-1234-1234-123456789ABC}', 1.5, NULL, NULL, 0")),
       false, 0, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with a money and a decimal value",
       PlainFile(ForeignTypes("7, 3, 200, 'abc', 'eine Notiz', 'lang', 'gross', '2001-02-03 04:05:06', 1, x'00ff',"
                              " x'0102', '{12345678-1234-1234-1234-123456789ABC}', 1.5, 2.5, '1.50', 0")),
       false, 0, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with an undeclared column",
       PlainFile("CREATE TABLE \"Lose\" (\"a\", \"b\" VARCHAR(5));"
                 "INSERT INTO \"Lose\" VALUES (1, 'x'), ('12', 'y'), (2.5, NULL)"),
       false, 0, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with an INTEGER PRIMARY KEY",
       PlainFile("CREATE TABLE \"Kunde\" (\"Nr\" INTEGER PRIMARY KEY, \"Name\" VARCHAR(20));"
                 "INSERT INTO \"Kunde\" VALUES (5, 'Huber'), (9, 'Meier')"),
       false, 0, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with a column added with a default to rows already stored",
       PlainFile(
           "CREATE TABLE \"Alt\" (\"a\" INTEGER); INSERT INTO \"Alt\" VALUES (1), (2);"
           "ALTER TABLE \"Alt\" ADD COLUMN \"b\" VARCHAR(10) DEFAULT 'neu'; INSERT INTO \"Alt\" VALUES (3, 'drei')"),
       false, 0, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with a column added without a default to rows already stored",
       PlainFile("CREATE TABLE \"Alt\" (\"a\" INTEGER); INSERT INTO \"Alt\" VALUES (1), (2);"
                 "ALTER TABLE \"Alt\" ADD COLUMN \"b\" MEMO; INSERT INTO \"Alt\" VALUES (3, 'drei')"),
       false, 1, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with a text column under COLLATE NOCASE",
       PlainFile("CREATE TABLE \"Namen\" (\"Name\" VARCHAR(20) COLLATE NOCASE, \"Nr\" INTEGER);"
                 "INSERT INTO \"Namen\" VALUES ('Huber', 1), ('huber', 2)"),
       false, 0, std::string(kLangGeneral), kDbVersion30},
      {"plain SQLite file with a foreign key", PlainFile(ClientsWithOrders("")), false, 2, std::string(kLangGeneral),
       kDbVersion30},
      {"plain SQLite file with a foreign key its rows break",
       PlainFile(ClientsWithOrders("INSERT INTO \"Auftrag\" VALUES (13, 7, 'verwaist', 0)")), false, 2,
       std::string(kLangGeneral), kDbVersion30},
      {"engine file of format 1 without currency", FormatOne(WriteEngineFile), true, 0, std::string(kLangGeneral),
       kDbVersion30},
      {"engine file of format 1 with a view of its own", FormatOne([](const std::string& path) {
         WriteEngineFile(path);
         // The view is added before FormatOne changes the format entry, so the file under test has
         // both.
         Exec(path, "CREATE VIEW \"Sicht\" AS SELECT * FROM \"T_Auftraggeber\"");
       }),
       false, 2, std::string(kLangGeneral), kDbVersion30},
      {"engine file of format 1 with currency", FormatOne([](const std::string& path) { WriteEveryType(path, false); }),
       false, 0, std::string(kLangGeneral), kDbVersion30},
      {"the built-in sample",
       [](const std::string& path) {
         // Works on a copy in the case's own directory, so the sample in the source tree is not
         // opened by a compaction.
         testing::WriteFile(path, testing::ReadFile(DBIMPORT_TEST_SAMPLE_DIR "/raruvo.dat"));
       },
       true, 0, std::string(kLangGeneral), kDbVersion30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new directory for each case, because the files in it have the same names every time.
    testing::TempDir dir;
    const std::string source = dir / "quelle.dat";
    c.write(source);
    {
      // The block ends this connection before the digest is taken and the compactions begin.
      const auto in = OpenDatabaseFile(source, false, true);
      EXPECT_EQ(detail::PageCopyFits(*in), c.pages);
      in->Close();
    }
    // Taken after the source is complete; compared again once all three compactions are done, to
    // show that none of them wrote to it.
    const std::string before = testing::FileDigest(source);
    Recorder told_values, told_pages;
    const CompactSummary values =
        CompactDatabaseFile(source, dir / "werte.dat", c.locale, c.options, "", &told_values, false);
    // The counter runs on over the whole process, so only its growth counts. It is read after the
    // value copy to leave that one out.
    const std::int64_t records_before = detail::TransferredTables();
    const CompactSummary pages =
        DBEngine::Instance().CompactDatabase(source, dir / "seiten.dat", c.locale, c.options, "", &told_pages);
    EXPECT_EQ(detail::TransferredTables() - records_before, c.records);
    // The transfer's check asked on the copy's own connection decides as the one on a second
    // thread does.
    detail::SetTransferCheckOnSecondThread(false);
    // The switch is global. It is set back right after this compaction, so that the next case
    // checks on the second thread again.
    const std::int64_t inline_before = detail::TransferredTables();
    Recorder told_inline;
    DBEngine::Instance().CompactDatabase(source, dir / "einzeln.dat", c.locale, c.options, "", &told_inline);
    detail::SetTransferCheckOnSecondThread(true);
    EXPECT_EQ(detail::TransferredTables() - inline_before, c.records);
    EXPECT_EQ(told_inline.lines, told_values.lines);
    EXPECT_EQ(IntegrityOf(dir / "seiten.dat"), "ok");
    EXPECT_EQ(told_pages.lines, told_values.lines);
    EXPECT_EQ(pages.tables, values.tables);
    EXPECT_EQ(pages.rows, values.rows);
    EXPECT_EQ(pages.relations, values.relations);
    EXPECT_EQ(testing::FileDigest(source), before);
    // Row ids are compared only where the pages were not copied. A page copy keeps the source's
    // numbers, which may differ from the 1, 2, 3 of the value copy without being wrong.
    const std::string by_values = Dump(dir / "werte.dat", !c.pages);
    const std::string by_pages = Dump(dir / "seiten.dat", !c.pages);
    EXPECT_EQ(Dump(dir / "einzeln.dat", !c.pages), by_pages);
    EXPECT_EQ(by_pages.size(), by_values.size());
    if (by_pages != by_values) {
      // Finds the first differing character. If one dump is the beginning of the other, k stops at
      // the end of the shorter one, so `from` lies within both and substr does not throw.
      std::size_t k = 0;
      while (k < by_pages.size() && k < by_values.size() && by_pages[k] == by_values[k]) ++k;
      // Starts 200 characters before the difference: k = 1000 gives 800, k = 50 gives 0. The test
      // comes first because k is unsigned and 50 - 200 would wrap round to a huge number. A window
      // of 400 is shown, as a dump may hold thousands of rows.
      const std::size_t from = k < 200 ? 0 : k - 200;
      ADD_FAILURE() << "the copies differ from: " << by_values.substr(from, 400) << "\n---\n"
                    << by_pages.substr(from, 400);
    }
    // The requested locale must stand in the new catalog, also where it is not the one the source
    // was made with.
    EXPECT_NE(by_values.find(c.locale), std::string::npos);
    // The copy opens and reads as the source does.
    Database copy = DefaultWorkspace().OpenDatabase(dir / "seiten.dat");
    Database original = DefaultWorkspace().OpenDatabase(source, false, true);
    // An assertion that ends the test, since the loop below uses the copy's count to index the
    // tables of both.
    ASSERT_EQ(copy.TableDefs().Count(), original.TableDefs().Count());
    for (int k = 0; k < copy.TableDefs().Count(); ++k)
      EXPECT_EQ(copy.TableDefs().Item(k).RecordCount(), original.TableDefs().Item(k).RecordCount());
  }
}

// The check that runs beside the record transfer opens the source by its path. Where another file
// has been renamed to that path meanwhile, its answer is not taken for the file being copied: here
// the file being copied holds a Yes/No text, the one renamed there none.
TEST(PageCopy, TheTransfersCheckAnswersOnlyForTheFileBeingCopied) {
  testing::TempDir dir;
  const std::string source = dir / "quelle.dat";
  const std::string other = dir / "andere.dat";
  // The text 'ja' in the orders holds them back from the record transfer, so the right count for
  // this file is 1. The other file has no such value and would give 2, which is how a wrongly used
  // answer would be noticed.
  WriteFilledOldDatabase(source, "UPDATE \"T_Gesamt\" SET \"Telefonisch\" = 'ja' WHERE rowid = 4");
  WriteFilledOldDatabase(other, "");
  // The reference is made before the swap, because afterwards the path leads to the other file.
  CompactDatabaseFile(source, dir / "werte.dat", kLangGeneral, kDbVersion30, "", nullptr, false);

  // Renames the other file over the source once the first table has gone over.
  class Swap : public CompactListener {
   public:
    Swap(std::string from, std::string to) : from_(std::move(from)), to_(std::move(to)) {}
    void Progress(const std::string&, std::int64_t, std::int64_t) override {
      // On POSIX a rename replaces the directory entry, while a connection already open goes on
      // reading the old file. Once it has succeeded it is not repeated; a failed one is tried
      // again at the next report.
      if (!renamed) renamed = std::rename(from_.c_str(), to_.c_str()) == 0;
    }
    void Notice(const std::string&) override {}
    bool renamed = false;

   private:
    std::string from_, to_;
  } swap(other, source);
  const std::int64_t before = detail::TransferredTables();
  DBEngine::Instance().CompactDatabase(source, dir / "kopie.dat", kLangGeneral, kDbVersion30, "", &swap);
  // Without the swap the count below would be 1 anyway and the test would prove nothing.
  ASSERT_TRUE(swap.renamed);
  EXPECT_EQ(detail::TransferredTables() - before, 1);  // the clients; the orders value by value
  // Row ids are included because neither copy was made by pages. Equal dumps show that the orders
  // came from the file first opened, 'ja' included, and not from the one renamed over it.
  EXPECT_EQ(Dump(dir / "kopie.dat", true), Dump(dir / "werte.dat", true));
}

}  // namespace
}  // namespace dbimport
