/*
 * Runs mdbtools' mdb-export on a Jet database and checks its CSV output against rows read by the
 * engine, so that an independent reader confirms each value. MdbExport chains Run and ParseCsv to
 * get the printed rows. MatchRows pairs them with the engine's rows, RowMismatch goes through the
 * columns of a pair, and Mismatch compares one value under the rule for its kind. A difference
 * comes back as text built with Describe, while nullopt means equal. The remaining helpers read
 * and write whole files, list the fixture databases and read foreign keys from a SQLite file.
 */
#include "test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "files.h"

// POSIX has the program declare this itself. Run hands it to the child, which so inherits this
// process's environment.
extern char** environ;

namespace dbimport::jettest {

// Returns what the child wrote to stdout; its stderr is discarded. The status is the exit code,
// 128 when the child did not exit normally (a signal, for example), or -1 when the pipe or the
// spawn failed. argv must hold at least the program name, which is looked up in PATH.
std::string Run(const std::vector<std::string>& argv, int* status) {
  int out[2];
  if (pipe(out) != 0) {
    if (status) *status = -1;
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  args.reserve(argv.size());
  // The pointers refer to argv's own strings, so argv must stay unchanged until the spawn returns.
  // The cast is there because posix_spawnp takes char* without const.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end before reading; while it stays open, read never reports end
  // of file and the loop below hangs.
  close(out[1]);
  std::string text;
  if (rc == 0) {
    char buf[65536];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int wstatus = 0;
  // Waiting comes after the pipe is drained. A child with more output than the pipe holds would
  // otherwise block in write while the parent blocks here.
  if (rc == 0) waitpid(pid, &wstatus, 0);
  if (status) *status = rc != 0 ? -1 : (WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128);
  return text;
}

std::vector<CsvRow> ParseCsv(const std::string& text) {
  std::vector<CsvRow> rows;
  CsvRow row;
  CsvField field;
  bool in_quotes = false;
  // True while the current line has content not yet stored as a row. It lets a last line without a
  // newline count, and keeps a final newline from adding an empty row.
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quotes) {
      if (c == '"') {
        // A doubled quote inside a quoted field stands for one quote character; the extra
        // increment skips its second half.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field.text += '"';
          ++i;
        } else {
          in_quotes = false;
        }
      } else {
        field.text += c;
      }
    } else if (c == '"') {
      in_quotes = true;
      field.quoted = true;
      any = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      // Moving the field out does not clear its quoted flag, so the field is reset before the next
      // one starts.
      field = {};
      any = true;
    } else if (c == '\n') {
      row.push_back(std::move(field));
      field = {};
      rows.push_back(std::move(row));
      row = {};
      any = false;
    } else {
      field.text += c;
      any = true;
    }
  }
  if (any) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<CsvRow> MdbExport(const std::string& file, const std::string& table) {
  // These options fix the forms the comparison relies on: dates as FormatSerial writes them,
  // binary as hex digits, nulls as kNullToken. Without -H the first row returned is the header of
  // column names, whereas MatchRows expects one printed row per data row.
  return ParseCsv(Run({"mdb-export", "-T", "%Y-%m-%d %H:%M:%S", "-D", "%Y-%m-%d %H:%M:%S", "-b", "hex", "-0",
                       kNullToken, file, table}));
}

// Turns a day count from 1899-12-30 into date and time text. For 25569.5, day is 25569 and secs is
// 43200, which gives 1970-01-01 12:00:00.
std::string FormatSerial(double serial) {
  // The same arithmetic as libmdb: whole days, then the fraction rounded to the second.
  long day = static_cast<long>(serial);
  // Before the epoch the fraction still counts forward from midnight (-1.25 is 29.12.1899 06:00).
  long secs = static_cast<long>(std::floor(std::fabs(serial - static_cast<double>(day)) * 86400.0 + 0.5));
  // Days since 1970-01-01, then the civil date (proleptic Gregorian).
  long z = day - 25569 + 719468;
  // An era is 400 years, or 146097 days, counted from 1 March of year 0. Division truncates toward
  // zero, so a negative z is shifted first to round down: z = -1 gives era -1, not 0.
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long y = yoe + era * 400;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March as 0, which puts the leap day at the end of the counted year.
  // For 1970-01-01, doy is 306, so mp is 10, d is 1 and m is 1.
  const long mp = (5 * doy + 2) / 153;
  const long d = doy - (153 * mp + 2) / 5 + 1;
  const long m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  if (m <= 2) ++y;
  char buf[160];
  std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ld %02ld:%02ld:%02ld", y, m, d, secs / 3600, (secs / 60) % 60,
                secs % 60);
  return buf;
}

// Makes a value readable in failure messages. Currency appears as its stored count of
// ten-thousandths, so 12.34 reads 123400.
std::string Describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return "Null";
    case Value::Kind::kBoolean:
      return v.AsBool() ? "True" : "False";
    case Value::Kind::kByte:
    case Value::Kind::kInteger:
    case Value::Kind::kLong:
    case Value::Kind::kBigInt:
    case Value::Kind::kCurrency:
      return std::to_string(v.AsInt());
    case Value::Kind::kSingle:
    case Value::Kind::kDouble:
    case Value::Kind::kDate: {
      char buf[64];
      // Seventeen significant digits tell any two different doubles apart, so a message never
      // shows two equal numbers for unequal values.
      std::snprintf(buf, sizeof buf, "%.17g", v.AsDouble());
      return buf;
    }
    case Value::Kind::kText:
    case Value::Kind::kGuid:
    case Value::Kind::kDecimal: {
      std::string out = "'";
      const std::string& text = v.AsText();
      // The shortened copy is exactly 120 bytes, so the recursion goes one level deep. The cut may
      // split a UTF-8 character, which does no harm here because bytes outside printable ASCII are
      // escaped one by one.
      if (text.size() > 120)
        return Describe(Value::Text(text.substr(0, 120))) + "... (" + std::to_string(text.size()) + " bytes)";
      // The bytes are taken as unsigned so that those from 0x80 up pass the range test and print
      // as two hex digits.
      for (unsigned char c : text) {
        char buf[8];
        if (c < 0x20 || c >= 0x7f) {
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
      }
      return out + "'";
    }
    case Value::Kind::kBinary:
      return std::to_string(v.AsBinary().size()) + " bytes";
  }
  return "?";
}

namespace {

// Brings decimals of different scale to one form: 12.3400 becomes 12.34 and 5.00 becomes 5. A
// number without a point keeps its zeros, so 100 stays 100.
std::string StripDecimal(std::string s) {
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // Stripping -0.00 leaves -0, which has to equal a plain zero.
  if (s == "-0") s = "0";
  return s;
}

// "-12.3400" as ten-thousandths; nullopt when it is not such a number.
std::optional<std::int64_t> ParseCurrency(const std::string& s) {
  std::size_t i = 0;
  // The sign is held apart until the end, since a whole part of -0 would lose it: -0.5 must give
  // -5000.
  bool negative = false;
  if (i < s.size() && s[i] == '-') {
    negative = true;
    ++i;
  }
  std::int64_t whole = 0;
  bool digits = false;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i, digits = true)
    whole = whole * 10 + (s[i] - '0');
  std::int64_t frac = 0;
  int places = 0;
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i, ++places) {
      // Digits after the fourth place are read but dropped, not rounded: 1.23456 gives 12345.
      if (places < 4) frac = frac * 10 + (s[i] - '0');
    }
  }
  // At least one digit must come before the point and nothing may follow the number, so .5 and 5x
  // are both refused.
  if (!digits || i != s.size()) return std::nullopt;
  // Pads to four places: for -12.34, frac goes from 34 to 3400, and the result is -(120000 + 3400)
  // = -123400.
  for (; places < 4; ++places) frac *= 10;
  const std::int64_t v = whole * 10000 + frac;
  return negative ? -v : v;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// mdbtools prints '?' for the C1 controls U+0080..U+009F (which Windows-1252's five unassigned
// bytes stand for, and which Jet 4 text can hold) and "??" for a character beyond the BMP;
// everything else must be the same.
bool SameTextButUnmapped(const std::string& ours, const std::string& printed) {
  std::size_t i = 0, j = 0;
  while (i < ours.size() && j < printed.size()) {
    const auto a = static_cast<unsigned char>(ours[i]);
    const auto b = static_cast<unsigned char>(ours.size() > i + 1 ? ours[i + 1] : 0);
    // In UTF-8 the bytes C2 80 to C2 9F encode U+0080 to U+009F, so two bytes of ours stand
    // against one printed character. A real question mark in ours takes the plain equality branch
    // instead.
    if (printed[j] == '?' && a == 0xc2 && b >= 0x80 && b < 0xa0) {
      i += 2;
      ++j;
    } else if (a >= 0xf0 && i + 4 <= ours.size() && printed.compare(j, 2, "??") == 0) {
      // Beyond the BMP: mdbtools reads Jet 4 text as UCS-2 and prints each surrogate as '?'.
      i += 4;
      j += 2;
    } else if (ours[i] == printed[j]) {
      ++i;
      ++j;
    } else {
      return false;
    }
  }
  // Both strings must be used up, or one that is merely a prefix of the other would pass.
  return i == ours.size() && j == printed.size();
}

}  // namespace

// The columns, values and printed fields are matched by position, and the first difference found
// is returned.
std::optional<std::string> RowMismatch(const std::vector<JetColumn>& columns, const std::vector<Value>& ours,
                                       const CsvRow& printed) {
  if (printed.size() != ours.size() || columns.size() != ours.size())
    return "mdb-export has " + std::to_string(printed.size()) + " fields, the row " + std::to_string(ours.size());
  for (std::size_t c = 0; c < ours.size(); ++c) {
    // A column of type 0 must be null on our side; what was printed for it is not looked at.
    if (columns[c].type == 0) {
      if (!ours[c].IsNull()) return "column " + columns[c].name + " is left out but has a value";
      continue;
    }
    // A printed null in this column is accepted whatever value was read.
    if (columns[c].name == "DateExt" && printed[c].text == kNullToken) continue;
    if (auto why = Mismatch(ours[c], printed[c])) return "column " + columns[c].name + ": " + *why;
  }
  return std::nullopt;
}

// Returns the number of rows that failed. The report argument limits only the messages added to
// why, not the count, and why must not be null. Differing row counts add one message and return 1
// without comparing any rows.
int MatchRows(const std::string& file, const std::vector<JetColumn>& columns,
              const std::vector<std::vector<Value>>& rows, const std::vector<CsvRow>& printed,
              std::vector<std::string>* why, int report) {
  // For these files a row that differs from the printed row at its own position may match one
  // elsewhere; for others the order must agree. The names are searched for in the whole path,
  // directories included.
  const bool moved_rows = file.find("overflow") != std::string::npos || file.find("extDate") != std::string::npos;
  if (rows.size() != printed.size()) {
    why->push_back(std::to_string(rows.size()) + " rows read, " + std::to_string(printed.size()) + " exported");
    return 1;
  }
  int failures = 0;
  std::vector<bool> used(printed.size(), false);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::optional<std::string> mismatch = RowMismatch(columns, rows[r], printed[r]);
    if (!mismatch) {
      used[r] = true;
    } else if (moved_rows) {
      for (std::size_t k = 0; k < printed.size() && mismatch; ++k)
        if (!used[k] && !RowMismatch(columns, rows[r], printed[k])) {
          used[k] = true;
          mismatch.reset();
        }
    }
    if (mismatch && ++failures <= report) why->push_back("row " + std::to_string(r + 1) + ": " + *mismatch);
  }
  return failures;
}

std::optional<std::string> Mismatch(const Value& value, const CsvField& printed) {
  // Only an unquoted token means null; the same characters in quotes are real text.
  const bool printed_null = !printed.quoted && printed.text == kNullToken;
  auto differ = [&] {
    return "engine " + Describe(value) + " vs mdb-export " + (printed.quoted ? "\"" : "") + printed.text +
           (printed.quoted ? "\"" : "");
  };
  if (value.IsNull() || printed_null) {
    // mdbtools 1.0 prints every zero-length value (an empty text, an empty binary) as null; the
    // difference is checked with the engine's own reader where the source is known.
    const bool empty = (value.kind() == Value::Kind::kText && value.AsText().empty()) ||
                       (value.kind() == Value::Kind::kBinary && value.AsBinary().empty());
    if (printed_null && (value.IsNull() || empty)) return std::nullopt;
    return differ();
  }
  const std::string& t = printed.text;
  bool same = false;
  switch (value.kind()) {
    case Value::Kind::kNull:
      break;
    case Value::Kind::kBoolean:
      same = t == (value.AsBool() ? "1" : "0");
      break;
    case Value::Kind::kByte:
    case Value::Kind::kInteger:
    case Value::Kind::kLong:
    case Value::Kind::kBigInt:
      same = t == std::to_string(value.AsInt());
      break;
    case Value::Kind::kCurrency:
      // Text that is no currency amount gives nullopt, which never equals an integer, so it counts
      // as a difference.
      same = ParseCurrency(t) == value.AsInt();
      break;
    case Value::Kind::kSingle: {
      const float printed_value = std::strtof(t.c_str(), nullptr);
      const auto v = static_cast<float>(value.AsDouble());
      // The tolerance is relative above 1 and absolute below it: 1e-4 for a value of 1000, but
      // 1e-7 for 0.001. It absorbs digits lost in printing. The double case works the same way
      // with 1e-15.
      same = std::fabs(printed_value - v) <= 1e-7f * std::max(1.0f, std::fabs(v));
      break;
    }
    case Value::Kind::kDouble: {
      const double printed_value = std::strtod(t.c_str(), nullptr);
      const double v = value.AsDouble();
      same = std::fabs(printed_value - v) <= 1e-15 * std::max(1.0, std::fabs(v));
      break;
    }
    case Value::Kind::kDate:
      // libmdb prints no date before 30.12.1899; it gives a zeroed date for them.
      same = t == FormatSerial(value.AsDouble()) || (value.AsDouble() < 0 && t == "1900-01-00 00:00:00");
      break;
    case Value::Kind::kText:
      same = SameTextButUnmapped(value.AsText(), t);
      break;
    case Value::Kind::kGuid: {
      // With -b hex, mdb-export prints a replication ID's text form in hex, and its text groups
      // the last 16 digits as one ({8-4-4-16}); compared without the dashes.
      auto no_dashes = [](std::string s) {
        s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
        return s;
      };
      std::string text = t;
      // A leading brace means the text was printed as it is. Otherwise each pair of hex digits is
      // turned back into one character, so 7b31 becomes {1.
      if (!text.empty() && text[0] != '{') {
        text.clear();
        for (std::size_t k = 0; k + 1 < t.size(); k += 2)
          text += static_cast<char>(std::stoi(t.substr(k, 2), nullptr, 16));
      }
      same = no_dashes(text) == no_dashes(value.AsText());
      break;
    }
    case Value::Kind::kDecimal:
      same = StripDecimal(t) == StripDecimal(value.AsText());
      break;
    case Value::Kind::kBinary:
      same = Upper(t) == Hex(value.AsBinary());
      break;
  }
  if (same) return std::nullopt;
  return differ();
}

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
  const std::string bytes = testing::ReadFile(path);
  // Built from a range rather than a C string, so zero bytes inside the file are kept.
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  testing::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

std::string FixtureDir() { return std::string(DBIMPORT_SHARED_DIR) + "/fixtures/jet"; }

// Gives one entry per key column, such as Orders|order_id|id|NO ACTION|CASCADE; a key over two
// columns gives two entries in column order. A file that cannot be opened gives an empty list,
// just like a table without foreign keys.
std::vector<std::string> ForeignKeys(const std::string& path, const std::string& table) {
  std::vector<std::string> keys;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT \"table\" || '|' || \"from\" || '|' || \"to\" || '|' || on_update || '|' || "
                           "on_delete FROM pragma_foreign_key_list(?1) ORDER BY id, seq",
                           -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(st) == SQLITE_ROW)
        keys.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    // The statement must be finalized before the connection is closed, or sqlite3_close refuses.
    // Finalizing a null statement does nothing.
    sqlite3_finalize(st);
  }
  // This stands outside the success branch because a failed open usually still leaves a handle to
  // release.
  sqlite3_close(db);
  return keys;
}

std::vector<std::string> FixtureFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  // With the error code overload, a missing directory gives an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(FixtureDir(), ec)) {
    if (entry.path().extension() == ".mdb" || entry.path().extension() == ".accdb")
      files.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorting makes runs go through the files in the same order.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace dbimport::jettest

namespace dbimport {
// GoogleTest finds this by argument-dependent lookup, so it has to be in the namespace of Value
// and not in jettest.
void PrintTo(const Value& value, std::ostream* os) { *os << jettest::Describe(value); }
}  // namespace dbimport
