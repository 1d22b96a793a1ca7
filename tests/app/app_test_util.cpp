/*
 * Reads flat JSON objects, splits text into lines, and runs a program as a child process with its
 * output captured. The JSON reader moves one cursor forward through the line, and a failure in any
 * step comes back as nullopt through Object, so a caller gets the whole map or nothing. RunProgram
 * sends the child's output to files in a temporary directory, waits for the child to end and reads
 * them afterwards. With files instead of pipes, a child that prints a lot cannot block on a full
 * buffer.
 */
#include "app_test_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace dbimport::testing {
namespace fs = std::filesystem;

namespace {

// Good for one parse: the cursor is not reset, and the text is held by reference, so the string
// must outlive the reader.
class FlatJsonReader {
 public:
  explicit FlatJsonReader(const std::string& s) : s_(s) {}

  std::optional<std::map<std::string, std::string>> Object() {
    std::map<std::string, std::string> out;
    Blank();
    if (!Eat('{')) return std::nullopt;
    Blank();
    // The empty object is settled here because the loop demands a key. For the same reason
    // {"a":1,} fails: after the comma String() meets '}' instead of a quote.
    if (Eat('}')) return Finish(out);
    for (;;) {
      Blank();
      auto key = String();
      if (!key) return std::nullopt;
      Blank();
      if (!Eat(':')) return std::nullopt;
      Blank();
      auto value = Scalar();
      // A repeated key is refused instead of letting the last value win, so {"a":1,"a":2} gives
      // nullopt.
      if (!value || out.count(*key) != 0) return std::nullopt;
      out[*key] = *value;
      Blank();
      if (Eat('}')) return Finish(out);
      if (!Eat(',')) return std::nullopt;
    }
  }

 private:
  std::optional<std::map<std::string, std::string>> Finish(std::map<std::string, std::string>& out) {
    Blank();
    if (i_ != s_.size()) return std::nullopt;
    return out;
  }
  // Line ends are not skipped, so a line that still carries its "\n" fails in Finish.
  void Blank() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  bool Eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // Four hex digits give at most 0xFFFF, so three bytes are the longest form. Example: 0xE9
  // becomes 0xC3 0xA9.
  static void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  std::optional<std::string> String() {
    if (!Eat('"')) return std::nullopt;
    std::string out;
    while (i_ < s_.size()) {
      // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char and fail the
      // control character check.
      const auto c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return out;
      if (c < 0x20) return std::nullopt;  // raw control characters are not allowed
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (i_ >= s_.size()) return std::nullopt;
      const char e = s_[i_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          // Checked once for all four digits, so the loop can read without looking at the end
          // again.
          if (i_ + 4 > s_.size()) return std::nullopt;
          unsigned cp = 0;
          for (int k = 0; k < 4; ++k) {
            const char h = s_[i_++];
            cp <<= 4;
            if (h >= '0' && h <= '9')
              cp |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f')
              cp |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
              cp |= static_cast<unsigned>(h - 'A' + 10);
            else
              return std::nullopt;
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }
  // Has no branch for null, arrays, nested objects or fractions. For 1.5 it returns "1", and
  // Object then fails on the '.'.
  std::optional<std::string> Scalar() {
    if (i_ < s_.size() && s_[i_] == '"') return String();
    for (const char* word : {"true", "false"}) {
      const std::size_t n = std::strlen(word);
      if (s_.compare(i_, n, word) == 0) {
        i_ += n;
        return std::string(word);
      }
    }
    const std::size_t start = i_;
    Eat('-');
    if (i_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[i_]))) return std::nullopt;
    // "0" and "-0" pass; "01" is refused, as JSON allows no leading zero.
    if (s_[i_] == '0' && i_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_ + 1])))
      return std::nullopt;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    return s_.substr(start, i_ - start);
  }

  const std::string& s_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<std::map<std::string, std::string>> ParseFlatJsonObject(const std::string& line) {
  return FlatJsonReader(line).Object();
}

// A final "\n" adds no empty line: "a\n\nb\n" gives "a", "" and "b", and empty text gives no
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
  TempDir capture;
  const std::string out_path = capture / "out", err_path = capture / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads its input meets end of file at once instead of waiting for a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size());
  // argv points into argv_text, which must not change from here until the spawn.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  // Later settings replace inherited ones of the same name.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // The '=' stays in the name, so a new HOME= does not displace an inherited HOMEPAGE=.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& mine : env) replaced = replaced || mine.compare(0, name.size(), name) == 0;
    if (!replaced) env_text.push_back(entry);
  }
  env_text.insert(env_text.end(), env.begin(), env.end());
  std::vector<char*> envp;
  envp.reserve(env_text.size());
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ProgramResult result;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The program could not be started: status stays -1 and both texts stay empty.
  if (rc != 0) return result;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal keeps status -1, but what it printed is still collected.
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

}  // namespace dbimport::testing
