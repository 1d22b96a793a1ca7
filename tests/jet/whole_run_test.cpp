// The dbimport binary run headless on a Jet source and on the same data as an engine (SQLite)
// file: both runs end alike, show the same transcript, and leave the same einbau.dat, fehler.log
// and fehler.dat, table by table and value by value.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "files.h"
#include "old_database.h"
#include "reg_text.h"
#include "test_util.h"

namespace dbimport {
namespace {

using testing::ClientRow;
using testing::OrderRow;
// The temporary directory of the Jet tests, wherever the shared test support keeps it.
using namespace jettest;
using namespace testing;

Value T(const std::string& s) { return Value::Text(s); }

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A long remark that no 255-character text field could hold.
std::string LongRemark() {
  std::string s;
  for (int i = 1; s.size() <= 300; ++i) s += "Fliesen über der Wanne prüfen, Abschnitt " + std::to_string(i) + ". ";
  return s;
}

// Clients: an exact match for orders, one with a null town, one whose name later recurs in another
// case. Orders: umlauts, a date with a time, Yes/No both ways, a long memo, one value that is no
// number for the Byte field "Innen/Aussen", and one house number longer than its new field (7).
// Jet 3 keeps Windows-1252 text, so only the Jet 4 source has a name beyond it.
void WriteSource(const std::string& path, int version) {
  const std::vector<std::vector<Value>> clients = {
      ClientRow(1, "Huber", "Köln", "Hauptstr.", {{"A_Hausnummer", T("1")}, {"A_Telefon", T("0221 1234")}}),
      ClientRow(2, "Wohnbau Süd", "", "Am Markt", {{"A_Wohnort", Value::Null()}, {"A_Privat", Value::Boolean(true)}}),
      ClientRow(3, "Müller & Söhne", "Düsseldorf", "Königsallee"),
  };
  const std::vector<std::vector<Value>> orders = {
      OrderRow(10, "Huber", "Köln", "Hauptstr.",
               {{"M_Mieter", T(version == 3 ? "Öztürk, Aylin" : "Öztürk, Ayşe")},
                {"M_Wohnort", T("Köln")},
                {"M_Innen/Aussen", T("1")},
                {"Schutz", T("2")},
                {"AustauschAm", Value::Date(36526.75)},
                {"AustauschAb", T("18:00")},
                {"Telefonisch", Value::Boolean(true)},
                {"Bemerkung", T(LongRemark())},
                {"Raruvovorschlag", T("Acryl 170x75 weiß")}}),
      OrderRow(11, "Wohnbau Süd", "", "Am Markt",
               {{"A_Wohnort", Value::Null()},
                {"M_Innen/Aussen", T("innen")},
                {"Schutz", T("1")},
                {"Leerwohnung", Value::Boolean(true)},
                {"L_Schlüssel", T("Hausmeisterin Weiß")},
                {"AustauschAm", Value::Date(36000.5)},
                {"Bemerkung", T(LongRemark() + "Ende")}}),
      OrderRow(12, "huber", "Köln", "Hauptstr.", {{"M_Privat", Value::Boolean(true)}, {"M_Innen/Aussen", T("2")}}),
      OrderRow(13, "Müller & Söhne", "Düsseldorf", "Königsallee",
               {{"M_Hausnummer", T("12a-14b/3")},
                {"M_Innen/Aussen", T("1")},
                {"Telefonisch", Value::Boolean(true)},
                {"Raruvovorschlag", T("Stahl 160x70 weiß")}}),
      OrderRow(14, "Neukunde Straße", "Bonn", "Weg", {{"A_Hausnummer", T("5")}, {"M_Mieter", Value::Null()}}),
  };
  testing::WriteOldDatabase(path, clients, orders);
}

const std::string kSettings =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n" +
    testing::OldSuggestionKeyLines() +
    "\"Anzahl\"=\"2\"\r\n"
    "\"1\"=\"Acryl 170x75 weiß\"\r\n"
    "\"2\"=\"Stahl 160x70 weiß\"\r\n";

constexpr const char* kPlaceholder = "<PROGRAM-DIR>";

// One headless run in its own program directory, with what it left, paths made alike.
struct RunResult {
  int status = -1;
  std::vector<std::string> transcript;
  std::string out;
  std::string settings;
  std::string program_dir;
};

RunResult RunHeadless(const std::string& program_dir, const std::string& source_file, const std::string& transcript) {
  namespace fs = std::filesystem;
  const std::string source = program_dir + "/Altdaten";
  fs::create_directories(source);
  fs::copy_file(source_file, source + "/raruvo.dat");
  WriteFile(program_dir + "/settings.reg", kSettings);
  RunResult r;
  r.program_dir = program_dir;
  r.out = jettest::Run({DBIMPORT_PATH, "/ID", "--headless", "--source=" + source, "--program-dir=" + program_dir,
                        "--settings=" + program_dir + "/settings.reg", "--diskette=" + program_dir + "/diskette",
                        "--answer=no", "--transcript=" + transcript},
                       &r.status);
  r.out = ReplaceAll(r.out, program_dir, kPlaceholder);
  r.transcript = SplitLines(ReplaceAll(ReadFile(transcript), program_dir, kPlaceholder));
  r.settings = ReplaceAll(ReadFile(program_dir + "/settings.reg"), program_dir, kPlaceholder);
  return r;
}

struct TableContent {
  struct Column {
    std::string name;
    int type;
    int size;
    bool operator==(const Column&) const = default;
  };
  std::string name;
  std::vector<Column> columns;
  std::vector<std::vector<Value>> rows;
};

std::vector<TableContent> ReadTables(const std::string& path) {
  std::vector<TableContent> tables;
  Database db = DBEngine::Instance().Workspaces().Item(0).OpenDatabase(path, false, true);
  const TableDefsCollection defs = db.TableDefs();
  for (int t = 0; t < defs.Count(); ++t) {
    const TableDef def = defs.Item(t);
    TableContent table{def.Name(), {}, {}};
    const FieldsCollection fields = def.Fields();
    for (int f = 0; f < fields.Count(); ++f)
      table.columns.push_back({fields.Item(f).Name(), fields.Item(f).Type(), fields.Item(f).Size()});
    Recordset rs = db.OpenRecordset(table.name);
    if (!rs.Eof()) rs.MoveFirst();
    for (; !rs.Eof(); rs.MoveNext()) {
      std::vector<Value> row;
      for (int c = 0; c < rs.Fields().Count(); ++c) row.push_back(rs.Fields().Item(c).GetValue());
      table.rows.push_back(std::move(row));
    }
    rs.Close();
    tables.push_back(std::move(table));
  }
  db.Close();
  return tables;
}

void ExpectSameTables(const std::vector<TableContent>& jet, const std::vector<TableContent>& engine) {
  ASSERT_EQ(jet.size(), engine.size());
  for (std::size_t t = 0; t < jet.size(); ++t) {
    SCOPED_TRACE("table " + engine[t].name);
    EXPECT_EQ(jet[t].name, engine[t].name);
    ASSERT_EQ(jet[t].columns.size(), engine[t].columns.size());
    for (std::size_t c = 0; c < jet[t].columns.size(); ++c) {
      SCOPED_TRACE("column " + engine[t].columns[c].name);
      EXPECT_EQ(jet[t].columns[c].name, engine[t].columns[c].name);
      EXPECT_EQ(jet[t].columns[c].type, engine[t].columns[c].type);
      EXPECT_EQ(jet[t].columns[c].size, engine[t].columns[c].size);
    }
    ASSERT_EQ(jet[t].rows.size(), engine[t].rows.size());
    for (std::size_t r = 0; r < jet[t].rows.size(); ++r)
      for (std::size_t c = 0; c < jet[t].columns.size(); ++c)
        EXPECT_EQ(jet[t].rows[r][c], engine[t].rows[r][c])
            << "row " << r + 1 << " column " << engine[t].columns[c].name;
  }
}

const TableContent* Find(const std::vector<TableContent>& tables, const std::string& name) {
  for (const auto& t : tables)
    if (t.name == name) return &t;
  return nullptr;
}

// The run's old database as a Jet file of `version` (3, 4, or 14 for ACE) in `tmp`.
std::string WriteJetSource(const TempDir& tmp, int version, const std::vector<std::string>& options = {}) {
  const std::string old_sqlite = tmp.File("old.sqlite");
  WriteSource(old_sqlite, version);
  std::string old_jet = tmp.File("old.mdb");
  std::vector<std::string> argv = {JETWRITE_PATH, version == 3 ? "--jet3" : version == 4 ? "--jet4" : "--ace"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(old_sqlite);
  argv.push_back(old_jet);
  int status = -1;
  jettest::Run(argv, &status);
  EXPECT_EQ(status, 0) << "jetwrite failed";
  return old_jet;
}

class WholeRun : public ::testing::TestWithParam<int> {};

TEST_P(WholeRun, JetSourceGivesTheSameResultsAsTheEngineFile) {
  TempDir tmp;
  const std::string old_jet = WriteJetSource(tmp, GetParam());
  const std::string old_sqlite = tmp.File("old.sqlite");

  const RunResult jet = RunHeadless(tmp.File("jet"), old_jet, tmp.File("jet.jsonl"));
  const RunResult engine = RunHeadless(tmp.File("engine"), old_sqlite, tmp.File("engine.jsonl"));

  EXPECT_EQ(jet.status, engine.status);
  EXPECT_EQ(engine.status, 1) << "the faulty value makes the run report failure";
  ASSERT_FALSE(engine.transcript.empty());
  EXPECT_EQ(engine.transcript.back(), "{\"event\":\"end\",\"status\":1}");
  EXPECT_EQ(jet.transcript.size(), engine.transcript.size());
  for (std::size_t i = 0; i < std::min(jet.transcript.size(), engine.transcript.size()); ++i)
    EXPECT_EQ(jet.transcript[i], engine.transcript[i]) << "transcript line " << i + 1;
  EXPECT_EQ(jet.out, engine.out);
  EXPECT_EQ(jet.settings, engine.settings);
  EXPECT_EQ(engine.settings.find("vorschlag"), std::string::npos) << engine.settings;

  // The too long house number shows a box of its own in both.
  bool too_small_shown = false;
  for (const std::string& line : engine.transcript)
    too_small_shown = too_small_shown || line.find("Das Feld ist zu klein") != std::string::npos;
  EXPECT_TRUE(too_small_shown);

  const std::string log = ReadFile(engine.program_dir + "/db/fehler.log");
  EXPECT_EQ(ReadFile(jet.program_dir + "/db/fehler.log"), log);
  EXPECT_EQ(log, "Datensatz: 11 ,3421 : Datentypen-Konvertierungsfehler.\r\n");

  const auto target_jet = ReadTables(jet.program_dir + "/db/einbau.dat");
  const auto target_engine = ReadTables(engine.program_dir + "/db/einbau.dat");
  {
    SCOPED_TRACE("einbau.dat");
    ExpectSameTables(target_jet, target_engine);
  }
  const TableContent* clients = Find(target_engine, "T_Auftraggeber");
  const TableContent* orders = Find(target_engine, "T_Gesamt");
  const TableContent* suggestions = Find(target_engine, "T_Raruvo");
  ASSERT_TRUE(clients && orders && suggestions);
  // The three old clients, then the new ones in order: a null town matches nothing, not even a
  // null town, so order 11 makes one; "huber" is not "Huber"; order 14's client is new.
  std::vector<std::string> names;
  for (const auto& row : clients->rows) names.push_back(row.at(1).IsNull() ? "<null>" : row.at(1).AsText());
  EXPECT_EQ(names, (std::vector<std::string>{"Huber", "Wohnbau Süd", "Müller & Söhne", "Wohnbau Süd", "huber",
                                             "Neukunde Straße"}));
  ASSERT_EQ(clients->rows.size(), 6u);
  EXPECT_EQ(clients->rows[3].at(2), Value::Null());
  EXPECT_EQ(clients->rows[4].at(6), Value::Boolean(true)) << "the new client's A_Privat is the order's M_Privat";
  ASSERT_EQ(orders->rows.size(), 5u);
  // Each order's client: the exact match links to client 1, order 13 to client 3.
  std::vector<Value> links;
  for (const auto& row : orders->rows) links.push_back(row.back());
  EXPECT_EQ(links,
            (std::vector<Value>{Value::Long(1), Value::Long(4), Value::Long(5), Value::Long(3), Value::Long(6)}));
  EXPECT_EQ(suggestions->rows.size(), 2u);
  // The long memo and the time of day came through whole.
  ASSERT_EQ(orders->columns.at(8).name, "Bemerkung");
  ASSERT_EQ(orders->columns.at(9).name, "AustauschAm");
  EXPECT_EQ(orders->rows.at(0).at(8), T(LongRemark()));
  EXPECT_EQ(orders->rows.at(0).at(9), Value::Date(36526.75));

  const auto errors_jet = ReadTables(jet.program_dir + "/db/fehler.dat");
  const auto errors_engine = ReadTables(engine.program_dir + "/db/fehler.dat");
  {
    SCOPED_TRACE("fehler.dat");
    ExpectSameTables(errors_jet, errors_engine);
  }
  std::size_t exported = 0;
  for (const auto& t : errors_engine) {
    for (const auto& row : t.rows) {
      ++exported;
      ASSERT_GT(row.size(), 20u);
      EXPECT_EQ(row[6], T("innen"));
      EXPECT_EQ(row[8], T(LongRemark() + "Ende"));
      EXPECT_EQ(row[20], T("11"));
    }
  }
  EXPECT_EQ(exported, 1u) << "the faulty order is exported once";
}

// A source with a database password: the run opens it without one, so the check refuses it (the
// engine's reason is 3031) and no file is touched.
TEST_P(WholeRun, PasswordProtectedSourceIsRefusedByTheCheck) {
  TempDir tmp;
  const std::string old_jet = WriteJetSource(tmp, GetParam(), {"--password=Geheim"});
  try {
    DBEngine::Instance().Workspaces().Item(0).OpenDatabase(old_jet, true);
    ADD_FAILURE() << "opened without its password";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.number(), kErrNotValidPassword);
  }
  const std::string before = ReadFile(old_jet);
  const RunResult run = RunHeadless(tmp.File("run"), old_jet, tmp.File("run.jsonl"));
  bool refused = false;
  bool reason = false;
  for (const std::string& line : run.transcript) {
    refused = refused || line.find("Jemand hat die Datenbak schon geöffnet") != std::string::npos;
    reason = reason || line.find("error 3031: Kein gültiges Kennwort.") != std::string::npos;
  }
  EXPECT_TRUE(refused) << run.out;
  EXPECT_TRUE(reason) << "the transcript's detail line names the engine's reason";
  EXPECT_FALSE(std::filesystem::exists(run.program_dir + "/db/einbau.dat"));
  EXPECT_EQ(ReadFile(run.program_dir + "/Altdaten/raruvo.dat"), before);
}

INSTANTIATE_TEST_SUITE_P(Jet, WholeRun, ::testing::Values(3, 4, 14), [](const ::testing::TestParamInfo<int>& info) {
  return (info.param >= 12 ? "Ace" : "Jet") + std::to_string(info.param);
});

}  // namespace
}  // namespace dbimport
