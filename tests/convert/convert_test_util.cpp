#include "convert_test_util.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "convert/conversion_run.h"
#include "settings/settings_store.h"

namespace dbimport::testing {
namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::string TrapText(int number, const std::string& description) {
  return "Fehlercode: " + std::to_string(number) + ",\r\nFehlertext. " + description;
}

bool IsTrapBox(const std::string& text, int* number) {
  const std::string head = "Fehlercode: ";
  if (text.rfind(head, 0) != 0) return false;
  const std::size_t comma = text.find(",\r\nFehlertext. ");
  if (comma == std::string::npos || comma == head.size()) return false;
  const std::string digits = text.substr(head.size(), comma - head.size());
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  if (number != nullptr) *number = std::stoi(digits);
  return true;
}

ConversionFixture::ConversionFixture(std::unique_ptr<ScriptedShell> shell)
    : shell_(shell ? std::move(shell) : std::make_unique<ScriptedShell>()) {
  fs::create_directories(program_dir() + "/db");
  fs::create_directories(source_dir());
  fs::create_directories(tree_.path() + "/a");
  Environment env;
  env.program_dir = program_dir();
  env.diskette_dir = tree_.path() + "/a/";
  env.settings_file = tree_.path() + "/settings.reg";
  env.support_email = "support@example.org";
  // The old generation's one tub suggestion, so that the order import after the hand-over finds
  // what it takes over and a clean run ends as a success.
  SettingsStore store(env.settings_file);
  store.SaveSetting("raruvo", "vorschlag", "Anzahl", "1");
  store.SaveSetting("raruvo", "vorschlag", "1", "Wanne A");
  window_ = std::make_unique<ImportWindow>(*shell_, env);
  ImportWindow& w = *window_;
  // As start-up and the selection leave it with the source directory chosen.
  w.SchalterID = true;
  RunContext& c = w.ctx;
  c.DateiMuster = "*.dat";
  c.QuellDatei = "raruvo.dat";
  c.ZielDatei = "einbau.dat";
  c.TmpDatei = "~tmp.dat";
  c.FehlerLog = "fehler.log";
  c.FehlerDatei = "fehler.dat";
  c.QuellVerz = source_dir() + "/";
  c.DBVerz = program_dir() + "/db/";
  w.dir1_path = source_dir();
  w.file1_pattern = c.DateiMuster;
  w.text1 = "raruvo.dat";
}

RunOutcome ConversionFixture::Run() {
  RunOutcome outcome;
  try {
    DBErstellen(*window_);
  } catch (const ProgramEnded& e) {
    outcome.ended = true;
    outcome.status = e.status;
  }
  return outcome;
}

std::vector<ShellEvent> ConversionFixture::ConversionEvents() const {
  std::vector<ShellEvent> out;
  for (const ShellEvent& e : shell_->events()) {
    out.push_back(e);
    if (e.kind == ShellEvent::Kind::kStep && e.text == "Generiere Neue Gesamttabelle" && e.number == 100) break;
  }
  return out;
}

std::vector<std::string> ConversionFixture::ConversionMessages() const {
  std::vector<std::string> out;
  for (const ShellEvent& e : ConversionEvents())
    if (e.kind == ShellEvent::Kind::kMessage) out.push_back(e.text);
  return out;
}

std::vector<std::string> ConversionFixture::ConversionSteps() const {
  std::vector<std::string> out;
  for (const ShellEvent& e : ConversionEvents())
    if (e.kind == ShellEvent::Kind::kStep) out.push_back(e.text + ":" + std::to_string(e.number));
  return out;
}

Database OpenDb(const std::string& path) {
  return DBEngine::Instance().Workspaces().Item(0).OpenDatabase(path);
}

std::vector<std::vector<Value>> ReadRows(const std::string& path, const std::string& table,
                                         const std::vector<std::string>& fields) {
  std::vector<std::vector<Value>> rows;
  Database db = OpenDb(path);
  {
    Recordset rs = db.OpenRecordset(table);
    if (!(rs.Bof() && rs.Eof())) {
      rs.MoveFirst();
      while (!rs.Eof()) {
        std::vector<Value> row;
        for (const std::string& f : fields) row.push_back(rs.Fields().Item(f).GetValue());
        rows.push_back(row);
        rs.MoveNext();
      }
    }
  }
  db.Close();
  return rows;
}

std::string FileDigest(const std::string& path) {
  // The content itself: the files are small, and equality is all the tests ask.
  return std::to_string(fs::file_size(path)) + ":" + ReadFile(path);
}

FileHolder::FileHolder(const std::string& path, How how) {
  int ready[2];
  int release[2];
  if (::pipe(ready) != 0 || ::pipe(release) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    char ok = 'n';
    Database db;
    int fd = -1;
    if (how == How::kEngineExclusive) {
      try {
        db = DBEngine::Instance().Workspaces().Item(0).OpenDatabase(path, true);
        ok = 'y';
      } catch (const std::exception&) {
      }
    } else if (how == How::kSqliteRead) {
      sqlite3* conn = nullptr;
      if (sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
          sqlite3_exec(conn, "BEGIN; SELECT count(*) FROM sqlite_schema;", nullptr, nullptr, nullptr) == SQLITE_OK) {
        ok = 'y';  // the connection stays in its read transaction until the child ends
      }
    } else {
      fd = ::open(path.c_str(), O_RDONLY);
      if (fd >= 0 && ::flock(fd, (how == How::kFlockShared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) ok = 'y';
    }
    if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
    char byte;
    while (::read(release[0], &byte, 1) > 0) {
    }
    ::_exit(0);  // no destructors, no gtest teardown in the child
  }
  ::close(ready[1]);
  ::close(release[0]);
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    ::close(ready[0]);
    ::close(release[1]);
    return;
  }
  pid_ = pid;
  release_fd_ = release[1];
  char ok = 'n';
  held_ = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
  ::close(ready[0]);
}

FileHolder::~FileHolder() {
  if (release_fd_ >= 0) ::close(release_fd_);
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace dbimport::testing
