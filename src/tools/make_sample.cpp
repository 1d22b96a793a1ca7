// dbimport-make-sample DIR: writes the built-in sample of the old generation to DIR: the database
// raruvo.dat (three clients, four orders, one of them with a value that does not convert) and a
// settings store settings.reg with three tub suggestions. The build runs it; scripts/run-sample
// converts the result.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/engine.h"

using namespace dbimport;

namespace {

// Builds a small old-style database and a matching settings file in a directory given on the
// command line, from data held as constants. Column lists describe the two tables, and rows are
// maps from column name to value, so a table's layout and its contents meet only through the name
// strings. The entry point creates the directory, turns the client list and the orders into rows,
// and hands each set with its column list to one helper that creates the table and fills it. The
// settings text is written last, once the database has been closed without an error.
struct Column {
  const char* name;
  int type;
  int size;
};

// The names must match the keys in ClientRow byte for byte, since values are stored by name. Only
// the text columns carry a length; the number and the boolean pass 0.
const std::vector<Column> kClientColumns = {{"A_ID", kTypeLong, 0},          {"A_Mieter", kTypeText, 50},
                                            {"A_Wohnort", kTypeText, 50},    {"A_Strasse", kTypeText, 50},
                                            {"A_Hausnummer", kTypeText, 10}, {"A_Telefon", kTypeText, 50},
                                            {"A_Privat", kTypeBoolean, 0}};

// The old order table in its stored order (the faulty record export copies by position).
const std::vector<Column> kOrderColumns = {
    {"M_Mieter", kTypeText, 50},        {"M_Wohnort", kTypeText, 50}, {"M_Strasse", kTypeText, 50},
    {"M_Hausnummer", kTypeText, 10},    {"M_Telefon", kTypeText, 50}, {"M_Innen/Aussen", kTypeText, 20},
    {"Raruvovorschlag", kTypeText, 50}, {"Bemerkung", kTypeMemo, 0},  {"AustauschAm", kTypeDate, 0},
    {"AustauschAb", kTypeText, 50},     {"Schutz", kTypeText, 20},    {"AuftragVom", kTypeText, 50},
    {"Telefonisch", kTypeBoolean, 0},   {"MessenAm", kTypeText, 50},  {"Leerwohnung", kTypeBoolean, 0},
    {"L_Schlüssel", kTypeText, 50},     {"L_Wohnung", kTypeText, 50}, {"L_Tel", kTypeText, 50},
    {"M_Privat", kTypeBoolean, 0},      {"ID", kTypeLong, 0},         {"A_Mieter", kTypeText, 50},
    {"A_Wohnort", kTypeText, 50},       {"A_Strasse", kTypeText, 50}, {"A_Hausnummer", kTypeText, 10},
    {"A_Telefon", kTypeText, 50}};

using Row = std::map<std::string, Value>;

// Shortens the row literals below, where nearly every value is text.
Value T(const char* s) { return Value::Text(s); }

// One client in plain C++ types. ClientRow turns it into a full row of the client table, while
// OrderRow copies its name, address and phone into an order but leaves out the id and in_private.
struct Client {
  int id;
  const char* name;
  const char* town;
  const char* street;
  const char* number;
  const char* phone;
  bool in_private;
};

// Orders picks clients by array position, not by id: kClients[0] is the client with id 1.
// Inserting or reordering entries therefore changes which client an order belongs to.
const Client kClients[] = {
    {1, "Wohnbau Nord GmbH", "Hamburg", "Elbchaussee", "12", "040 3861220", false},
    {2, "Hausverwaltung Krüger", "Lübeck", "Breite Straße", "7a", "0451 798650", false},
    {3, "Meier, Jürgen", "Kiel", "Holtenauer Straße", "101", "0431 555013", true},
};

// Fills all seven columns of kClientColumns. The keys are plain strings, so a misspelt one still
// compiles and shows up only when AddTable looks the column up.
Row ClientRow(const Client& c) {
  return {{"A_ID", Value::Long(c.id)},
          {"A_Mieter", T(c.name)},
          {"A_Wohnort", T(c.town)},
          {"A_Strasse", T(c.street)},
          {"A_Hausnummer", T(c.number)},
          {"A_Telefon", T(c.phone)},
          {"A_Privat", Value::Boolean(c.in_private)}};
}

// Takes the tenant's part of the row by value, adds the order number and a copy of the client's
// address to it, and returns the result. Assignment through [] replaces an entry of the same name,
// so the six columns set here win over whatever the caller passed for them.
Row OrderRow(int id, const Client& c, Row tenant) {
  tenant["ID"] = Value::Long(id);
  tenant["A_Mieter"] = T(c.name);
  tenant["A_Wohnort"] = T(c.town);
  tenant["A_Strasse"] = T(c.street);
  tenant["A_Hausnummer"] = T(c.number);
  tenant["A_Telefon"] = T(c.phone);
  return tenant;
}

// A column that an order leaves out gets no entry in the map, and AddTable then assigns nothing to
// it. Order 1, for example, passes 16 tenant columns and OrderRow adds 6, so 22 of the 25 columns
// are set and the three L_ columns are not. Order 4 also lacks M_Telefon and Bemerkung, which
// leaves 20.
std::vector<Row> Orders() {
  return {
      OrderRow(1, kClients[0],
               {{"M_Mieter", T("Schulz, Anna")},
                {"M_Wohnort", T("Hamburg")},
                {"M_Strasse", T("Ottenser Hauptstraße")},
                {"M_Hausnummer", T("3")},
                {"M_Telefon", T("040 391122")},
                {"M_Innen/Aussen", T("1")},
                {"Raruvovorschlag", T("Acryl 170x75 weiß")},
                {"Bemerkung", T("Fliesen oberhalb beachten")},
                {"AustauschAm", Value::Date(35866)},
                {"AustauschAb", T("8:00")},
                {"Schutz", T("1")},
                {"AuftragVom", T("02.03.1998")},
                {"Telefonisch", Value::Boolean(true)},
                {"MessenAm", T("05.03.1998")},
                {"Leerwohnung", Value::Boolean(false)},
                {"M_Privat", Value::Boolean(false)}}),
      // The faulty one: "innen" is no number, so it cannot become the new inside/outside byte.
      OrderRow(2, kClients[1],
               {{"M_Mieter", T("Öztürk, Mehmet")},
                {"M_Wohnort", T("Lübeck")},
                {"M_Strasse", T("Moislinger Allee")},
                {"M_Hausnummer", T("45")},
                {"M_Telefon", T("0451 403377")},
                {"M_Innen/Aussen", T("innen")},
                {"Raruvovorschlag", T("Stahl 160x70 weiß")},
                {"Bemerkung", T("Mieter ab 16 Uhr erreichbar")},
                {"AustauschAm", Value::Date(35887)},
                {"AustauschAb", T("10:30")},
                {"Schutz", T("2")},
                {"AuftragVom", T("20.03.1998")},
                {"Telefonisch", Value::Boolean(false)},
                {"MessenAm", T("25.03.1998")},
                {"Leerwohnung", Value::Boolean(false)},
                {"M_Privat", Value::Boolean(false)}}),
      OrderRow(3, kClients[2],
               {{"M_Mieter", T("Meier, Jürgen")},
                {"M_Wohnort", T("Kiel")},
                {"M_Strasse", T("Holtenauer Straße")},
                {"M_Hausnummer", T("101")},
                {"M_Telefon", T("0431 555013")},
                {"M_Innen/Aussen", T("2")},
                {"Raruvovorschlag", T("Acryl 180x80 bahamabeige")},
                {"AustauschAm", Value::Date(35935)},
                {"AustauschAb", T("9:00")},
                {"Schutz", T("1")},
                {"AuftragVom", T("11.05.1998")},
                {"Telefonisch", Value::Boolean(true)},
                {"MessenAm", T("14.05.1998")},
                {"Leerwohnung", Value::Boolean(true)},
                {"L_Schlüssel", T("Hausmeister Petersen")},
                {"L_Wohnung", T("EG links")},
                {"L_Tel", T("0431 555099")},
                {"M_Privat", Value::Boolean(true)}}),
      OrderRow(4, kClients[0],
               {{"M_Mieter", T("Wagner, Petra")},
                {"M_Wohnort", T("Hamburg")},
                {"M_Strasse", T("Bahrenfelder Straße")},
                {"M_Hausnummer", T("220")},
                {"M_Innen/Aussen", T("1")},
                {"Raruvovorschlag", T("Acryl 170x75 weiß")},
                {"AustauschAm", Value::Date(35954)},
                {"AustauschAb", T("13:00")},
                {"Schutz", T("1")},
                {"AuftragVom", T("29.05.1998")},
                {"Telefonisch", Value::Boolean(false)},
                {"MessenAm", T("02.06.1998")},
                {"Leerwohnung", Value::Boolean(false)},
                {"M_Privat", Value::Boolean(false)}}),
  };
}

// Creates the table from the column list, then adds one record for each row. With no rows the
// table is still created, just without records.
void AddTable(Database& db, const char* name, const std::vector<Column>& columns, const std::vector<Row>& rows) {
  TableDef table = db.CreateTableDef(name);
  // Fields are appended in list order, which fixes the stored order of the columns. The rows
  // cannot do this, because a map iterates in the sorted order of its names.
  for (const Column& c : columns) table.Fields().Append(table.CreateField(c.name, c.type, c.size));
  // The definition has to join the database before the recordset below can open the table by its
  // name.
  db.TableDefs().Append(table);
  Recordset rs = db.OpenRecordset(name);
  for (const Row& row : rows) {
    rs.AddNew();
    // The column is found by name, so the map's sorted order does not matter here.
    for (const auto& [column, value] : row) rs.Fields().Item(column).SetValue(value);
    rs.Update();
  }
  rs.Close();
}

// Anzahl gives the number of suggestions, and the values "1" to "3" hold them; adding one means
// changing both. The three texts are the tubs that the orders in Orders use. The key path is the
// one ProgramSettingsKey describes for the application raruvo and the section vorschlag.
const char* const kSettings =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software]\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings]\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\raruvo]\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\raruvo\\vorschlag]\r\n"
    "\"Anzahl\"=\"3\"\r\n"
    "\"1\"=\"Acryl 170x75 weiß\"\r\n"
    "\"2\"=\"Stahl 160x70 weiß\"\r\n"
    "\"3\"=\"Acryl 180x80 bahamabeige\"\r\n";

#ifndef DBIMPORT_VERSION
// Used only when the build does not define the version itself.
#define DBIMPORT_VERSION "0"
#endif

constexpr const char* kUsage =
    "Usage: dbimport-make-sample DIR\n"
    "Writes the built-in sample of the old generation to DIR (created when missing): the old\n"
    "database raruvo.dat (three clients, four orders, one value that does not convert) and the\n"
    "settings store settings.reg (three tub suggestions). Existing files of those names are replaced.\n"
    "\n"
    "  --help       show this text and exit\n"
    "  --version    show the version and exit\n"
    "  --           end of options: a DIR beginning with -- follows\n";

// Returns the exit status, so that main can report and leave in one statement. 64 keeps a wrong
// command line apart from the 1 of a failed write.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "dbimport-make-sample: %s\nTry 'dbimport-make-sample --help'.\n", message.c_str());
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> operands;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Only arguments beginning with two dashes count as options, so "-x" is taken as a directory
    // name. After "--" everything is an operand: "-- --old" names the directory "--old".
    if (options_ended || arg.compare(0, 2, "--") != 0) {
      operands.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("dbimport-make-sample %s\n", DBIMPORT_VERSION);
      return 0;
    } else {
      return UsageError("unknown option '" + arg + "'");
    }
  }
  if (operands.size() != 1)
    return UsageError(operands.empty() ? "missing the directory DIR" : "only one directory DIR is taken");
  const std::string dir = operands.front();
  std::error_code ec;
  // With the error_code overload a failure does not throw, and a directory that already exists is
  // no error.
  std::filesystem::create_directories(dir, ec);
  const std::string database = dir + "/raruvo.dat";
  const std::string settings = dir + "/settings.reg";
  // An earlier sample is deleted first, so that the tables are created in a new database and not
  // beside old ones. A missing file is no error here.
  std::filesystem::remove(database, ec);
  try {
    Workspace ws = DBEngine::Instance().Workspaces().Item(0);
    Database db = ws.CreateDatabase(database, kLangGeneral, kDbVersion30);
    std::vector<Row> clients;
    for (const Client& c : kClients) clients.push_back(ClientRow(c));
    AddTable(db, "T_Auftraggeber", kClientColumns, clients);
    AddTable(db, "T_Gesamt", kOrderColumns, Orders());
    // Closing inside the try block means that an EngineError raised by it is reported like one
    // from the writes.
    db.Close();
  } catch (const EngineError& e) {
    std::fprintf(stderr, "dbimport-make-sample: %s: error %d: %s\n", database.c_str(), e.number(),
                 e.description().c_str());
    // Leaves before the settings file is opened, so an existing settings.reg keeps its contents
    // when the database fails.
    return 1;
  }
  // Binary mode keeps the \r\n line ends of kSettings as they are on every platform, and trunc
  // drops the rest of a longer old file.
  std::ofstream out(settings, std::ios::binary | std::ios::trunc);
  out << kSettings;
  // A failed open is noticed here too: it sets the stream's fail state, which the insertion above
  // does not clear.
  if (!out) {
    std::fprintf(stderr, "dbimport-make-sample: cannot write %s\n", settings.c_str());
    return 1;
  }
  std::printf("dbimport-make-sample: wrote %s and %s\n", database.c_str(), settings.c_str());
  return 0;
}
