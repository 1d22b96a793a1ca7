// Database passwords and encoded pages, written by jetwrite: a protected Jet or ACE file opens only
// with its password, given in the connect string of OpenDatabase or CompactDatabase; an encoded
// Jet file reads like a plain one; an encrypted ACE file is refused as such.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/engine.h"
#include "jet/jet_file.h"
#include "jet_samples.h"
#include "test_util.h"

namespace dbimport {
namespace {

jettest::Sample Clients(int version) {
  jettest::Sample s{"T_Auftraggeber",
                    {{"A_ID", "INTEGER", kTypeLong}, {"A_Mieter", "TEXT(50)", kTypeText}, {"M", "MEMO", kTypeMemo}},
                    {}};
  for (int i = 0; i < 200; ++i)
    s.rows.push_back({Value::Long(i),
                      Value::Text(version == 3 ? "Müller " + std::to_string(i) : "Łódź " + std::to_string(i)),
                      Value::Text(std::string(static_cast<std::size_t>(i % 7) * 40, 'm'))});
  return s;
}

// The rows of the one table through the engine, or the error number.
int OpenThroughEngine(const std::string& path, std::string_view connect, std::vector<std::vector<Value>>* rows) {
  try {
    Database db = DBEngine::Instance().Workspaces().Item(0).OpenDatabase(path, true, false, connect);
    Recordset rs = db.OpenRecordset("T_Auftraggeber");
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext())
      rows->push_back({rs.Fields().Item(0).GetValue(), rs.Fields().Item(1).GetValue(), rs.Fields().Item(2).GetValue()});
    rs.Close();
    db.Close();
    return 0;
  } catch (const EngineError& e) {
    // (Short ones may be part of the message's own words.)
    if (const std::string secret(connect.substr(connect.find('=') + 1)); secret.size() > 6) {
      EXPECT_EQ(e.description().find(secret), std::string::npos) << "the password is in the message";
    }
    return e.number();
  }
}

class JetProtection : public ::testing::TestWithParam<int> {};

TEST_P(JetProtection, PasswordsAndEncodedPages) {
  const int version = GetParam();
  jettest::TempDir dir;
  const jettest::Sample sample = Clients(version);
  // Jet 3 keeps the password in the file's code page, later ones in UTF-16.
  const std::string pw = version == 3 ? "Geheim1" : "Kennwört☃";
  struct Case {
    std::string name;
    std::vector<std::string> write;  // jetwrite options
    std::string connect;
    int error;
  };
  std::vector<Case> cases = {
      {"no password", {}, "", 0},
      {"a password the file does not need", {}, ";PWD=egal", 0},
      {"protected, opened without", {"--password=" + pw}, "", kErrNotValidPassword},
      {"protected, empty password", {"--password=" + pw}, ";PWD=", kErrNotValidPassword},
      {"protected, other case", {"--password=" + pw}, ";PWD=geheim1", kErrNotValidPassword},
      {"protected, too short", {"--password=" + pw}, ";PWD=" + pw.substr(0, 5), kErrNotValidPassword},
      {"protected, too long", {"--password=" + pw}, ";PWD=" + pw + "x", kErrNotValidPassword},
      {"protected, right", {"--password=" + pw}, ";PWD=" + pw, 0},
      {"protected, key in any case, more keys", {"--password=" + pw}, "MS Access;pwd=" + pw + ";", 0},
  };
  if (version == 3 || version == 4) {
    cases.push_back({"encoded pages", {"--key=5a3c11e7"}, "", 0});
    cases.push_back(
        {"encoded and protected, without", {"--key=1234abcd", "--password=" + pw}, "", kErrNotValidPassword});
    cases.push_back({"encoded and protected, right", {"--key=1234abcd", "--password=" + pw}, ";PWD=" + pw, 0});
  } else {
    cases.push_back({"encrypted", {"--key=5a3c11e7"}, "", kErrUnrecognizedFormat});
    cases.push_back(
        {"encrypted, with its password", {"--key=5a3c11e7", "--password=" + pw}, ";PWD=" + pw, kErrUnrecognizedFormat});
  }
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = jettest::WriteJet(dir, version, {sample}, "case" + std::to_string(++n) + ".mdb", c.write);
    std::vector<std::vector<Value>> rows;
    EXPECT_EQ(OpenThroughEngine(path, c.connect, &rows), c.error);
    if (c.error == 0) {
      EXPECT_TRUE(rows == sample.rows);
      // mdbtools reads the same file (it never looks at the password).
      EXPECT_EQ(jettest::MdbExport(path, "T_Auftraggeber").size(), sample.rows.size() + 1);
      const std::string copy = dir.File("copy" + std::to_string(n) + ".db");
      EXPECT_NO_THROW(DBEngine::Instance().CompactDatabase(path, copy, kLangGeneral, kDbVersion30, c.connect));
    } else {
      try {
        DBEngine::Instance().CompactDatabase(path, dir.File("refused.db"), kLangGeneral, kDbVersion30, c.connect);
        ADD_FAILURE() << "compacted";
      } catch (const EngineError& e) {
        EXPECT_EQ(e.number(), c.error);
        if (c.error == kErrUnrecognizedFormat) {
          EXPECT_NE(e.description().find("verschlüsselt"), std::string::npos) << e.description();
        }
      }
      EXPECT_FALSE(std::filesystem::exists(dir.File("refused.db")));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, JetProtection, ::testing::Values(3, 4, 14), [](const auto& info) {
  return (info.param >= 12 ? "Ace" : "Jet") + std::to_string(info.param);
});

}  // namespace
}  // namespace dbimport
