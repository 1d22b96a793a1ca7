// jetwrite --jet3|--jet4|--ace [--password=PW] [--key=HEX] IN.sqlite OUT.mdb: test-only writer of
// Jet files. Writes the tables of a SQLite database (column types from the declared types) as a
// Jet 3, Jet 4 or ACE 14 (Access 2010: Jet 4's pages under the ACE header) file from scratch:
// the definition page, the system catalog MSysObjects, a table definition page per table, data
// pages, usage maps and long-value pages for memos and OLE values. The input's indexes become
// index definitions in the table definition (its primary key "PrimaryKey", unique or plain indexes
// under their names; no index pages), and a table whose name begins with MSys is written as a
// system table: MSysRelationships (szRelationship, grbit, ccolumn, icolumn, szObject, szColumn,
// szReferencedObject, szReferencedColumn) so gives the file its relationships. No properties.
// Layout facts follow mdbtools' format notes (HACKING.md). --password sets the
// database password (Jet 3: code page bytes; later: UTF-16LE masked with the creation date);
// --key sets the database key and RC4-encodes every page after the first with it, as an "encoded"
// Jet database has them (with --ace it is the mark of an encrypted file; pages stay as they are).
//
// Declared types: INTEGER/INT/LONG Long, SMALLINT Integer, BIGINT large number (ACE 16), TINYINT/BYTE Byte, BOOLEAN/BIT
// Yes/No, REAL/DOUBLE/FLOAT Double, SINGLE Single, CURRENCY/MONEY Currency, DATE/DATETIME Date/Time (text 'YYYY-MM-DD[
// HH:MM:SS]' or a day serial), TEXT/VARCHAR(n)/CHAR(n) Text (255 without a size), MEMO/LONGTEXT Memo, BLOB OLE, GUID
// Replication ID (text '{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}'), DECIMAL(p,s)/NUMERIC(p,s) Decimal (Jet 4 only; text
// '-123.45', at most s decimals). Currency and Decimal values given as text are taken exactly; since SQLite's numeric
// affinity turns such text into a double, the exact text can also come as a blob. A null Yes/No is written as No (Jet
// keeps no null there).
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "jet/jet_header.h"

using dbimport::JetFormatName;
using dbimport::JetRc4;
using dbimport::kJetHeaderCryptStart;
using dbimport::kJetHeaderKey;
using dbimport::WriteJetSignature;

namespace {

enum JetType : int {
  kBool = 1,
  kByte = 2,
  kInt = 3,
  kLong = 4,
  kMoney = 5,
  kFloat = 6,
  kDouble = 7,
  kDate = 8,
  kBinary = 9,
  kText = 10,
  kOle = 11,
  kMemo = 12,
  kGuid = 15,
  kDecimal = 16,
  kBigInt = 19  // ACE 16's large number
};

struct Format {
  bool jet4;
  std::size_t page;         // page size
  std::size_t data_header;  // data page header up to the row offsets
  std::size_t row_count;    // offset of the row count on a data page
};
const Format kJet3{false, 2048, 10, 8};
const Format kJet4{true, 4096, 14, 12};

void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = v & 0xff;
  b[at + 1] = (v >> 8) & 0xff;
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xff;
}
void Add16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(v & 0xff);
  b.push_back((v >> 8) & 0xff);
}
void Add32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xff);
}
void AddRaw(std::vector<std::uint8_t>& b, const void* p, std::size_t n) {
  const auto* c = static_cast<const std::uint8_t*>(p);
  b.insert(b.end(), c, c + n);
}

std::vector<std::uint32_t> Utf8ToCodePoints(const std::string& s) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = 0xfffd;
    std::size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 && i + 1 < s.size()) {
      cp = (c & 0x1fu) << 6 | (s[i + 1] & 0x3f);
      n = 2;
    } else if ((c >> 4) == 14 && i + 2 < s.size()) {
      cp = (c & 0x0fu) << 12 | (s[i + 1] & 0x3f) << 6 | (s[i + 2] & 0x3f);
      n = 3;
    } else if ((c >> 3) == 30 && i + 3 < s.size()) {
      cp = (c & 0x07u) << 18 | (s[i + 1] & 0x3f) << 12 | (s[i + 2] & 0x3f) << 6 | (s[i + 3] & 0x3f);
      n = 4;
    }
    out.push_back(cp);
    i += n;
  }
  return out;
}

constexpr std::uint16_t kCp1252High[32] = {0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
                                           0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008d, 0x017d, 0x008f,
                                           0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
                                           0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178};

// Jet 4 compressed text as Access writes it: FF FE, then one byte per character while the
// characters fit one byte, a zero byte switching to two-byte units and back. Empty when the text
// cannot be stored so (a NUL, or a two-byte unit with a zero low byte, which would read as a switch).
std::vector<std::uint8_t> CompressText(const std::vector<std::uint16_t>& units) {
  std::vector<std::uint8_t> out = {0xff, 0xfe};
  bool narrow = true;
  for (auto u : units) {
    if (u == 0 || (u > 0xff && (u & 0xff) == 0)) return {};
    if ((u <= 0xff) != narrow) {
      out.push_back(0);
      narrow = !narrow;
    }
    if (narrow)
      out.push_back(static_cast<std::uint8_t>(u));
    else
      Add16(out, u);
  }
  return out;
}

// Text as stored: Jet 3 in Windows-1252 ('?' for what it cannot hold); Jet 4 as UCS-2, or in the
// compressed form when that is shorter.
std::vector<std::uint8_t> EncodeText(const Format& f, const std::string& utf8, bool allow_compress) {
  const auto cps = Utf8ToCodePoints(utf8);
  std::vector<std::uint8_t> out;
  if (!f.jet4) {
    for (auto cp : cps) {
      std::uint8_t b = '?';
      if (cp < 0x80 || (cp >= 0xa0 && cp < 0x100)) {
        b = static_cast<std::uint8_t>(cp);
      } else {
        for (int i = 0; i < 32; ++i)
          if (kCp1252High[i] == cp) b = static_cast<std::uint8_t>(0x80 + i);
      }
      out.push_back(b);
    }
    return out;
  }
  std::vector<std::uint16_t> units;
  for (auto cp : cps) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xd800 + (cp >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
      units.push_back(static_cast<std::uint16_t>(cp));
    }
  }
  if (allow_compress && !units.empty()) {
    auto compressed = CompressText(units);
    if (!compressed.empty() && compressed.size() < 2 * units.size()) return compressed;
  }
  for (auto u : units) Add16(out, u);
  return out;
}

// "{12345678-9ABC-DEF0-1234-56789ABCDEF0}" as stored: the first three groups little-endian, the
// last eight bytes in order.
bool ParseGuid(const std::string& s, std::vector<std::uint8_t>* out) {
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
  std::vector<std::uint8_t> b;
  for (std::size_t i = 1; i + 1 < s.size();) {
    if (s[i] == '-') {
      ++i;
      continue;
    }
    unsigned v = 0;
    if (std::sscanf(s.c_str() + i, "%2x", &v) != 1) return false;
    b.push_back(static_cast<std::uint8_t>(v));
    i += 2;
  }
  if (b.size() != 16) return false;
  std::reverse(b.begin(), b.begin() + 4);
  std::reverse(b.begin() + 4, b.begin() + 6);
  std::reverse(b.begin() + 6, b.begin() + 8);
  *out = b;
  return true;
}

// "-123.45" in a column with `scale` decimals as stored: a sign byte (0x80 negative), then the
// unscaled magnitude in 128 bits as four little-endian 32-bit words, the most significant first.
bool ParseDecimal(const std::string& s, int scale, std::vector<std::uint8_t>* out) {
  std::size_t i = 0;
  const bool neg = !s.empty() && s[0] == '-';
  if (neg || (!s.empty() && s[0] == '+')) ++i;
  std::string digits;
  int places = -1;
  for (; i < s.size(); ++i) {
    if (s[i] == '.' && places < 0)
      places = 0;
    else if (s[i] >= '0' && s[i] <= '9') {
      digits += s[i];
      if (places >= 0) ++places;
    } else {
      return false;
    }
  }
  if (digits.empty() || places > scale) return false;
  digits.append(static_cast<std::size_t>(scale - std::max(places, 0)), '0');
  std::array<std::uint32_t, 4> words{};  // least significant first
  for (char d : digits) {
    auto carry = static_cast<std::uint64_t>(d - '0');
    for (auto& w : words) {
      const std::uint64_t cur = static_cast<std::uint64_t>(w) * 10 + carry;
      w = static_cast<std::uint32_t>(cur);
      carry = cur >> 32;
    }
    if (carry != 0) return false;
  }
  out->assign(17, 0);
  (*out)[0] = neg ? 0x80 : 0x00;
  for (int g = 0; g < 4; ++g) Put32(*out, 1 + 4 * g, words[3 - g]);
  return true;
}

// "YYYY-MM-DD[ HH:MM:SS]" as days since 30.12.1899 with the time as fraction.
bool ParseDate(const std::string& s, double* serial) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  const int n = std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se);
  if (n != 3 && n != 6) return false;
  // Days from civil (proleptic Gregorian), then shifted to the 1899-12-30 epoch.
  const int yy = mo <= 2 ? y - 1 : y;
  const long era = (yy >= 0 ? yy : yy - 399) / 400;
  const long yoe = yy - era * 400;
  const long doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days = era * 146097 + doe - 719468 + 25569;
  const double frac = (h * 3600 + mi * 60 + se) / 86400.0;
  // Before the epoch the fraction still counts forward within the day, away from zero.
  *serial = days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
  return true;
}

// "-12.3456" as ten-thousandths, exactly.
bool ParseMoney(const std::string& s, std::int64_t* out) {
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  std::int64_t whole = 0, frac = 0;
  int places = 0;
  bool digits = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, digits = true) whole = whole * 10 + (s[i] - '0');
  if (i < s.size() && s[i] == '.')
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, digits = true)
      if (places++ < 4) frac = frac * 10 + (s[i] - '0');
  if (!digits || i != s.size()) return false;
  for (; places < 4; ++places) frac *= 10;
  *out = (whole * 10000 + frac) * (neg ? -1 : 1);
  return true;
}

struct Column {
  std::string name;
  int type = kText;
  int chars = 0;      // Text: characters
  int precision = 0;  // Decimal
  int scale = 0;
  int col_len = 0;  // length in the table definition
  bool fixed = false;
  int fixed_offset = 0;  // within the fixed area of a row
  int var_index = 0;     // position among the variable columns
};

int FixedSize(int type) {
  switch (type) {
    case kByte:
      return 1;
    case kInt:
      return 2;
    case kLong:
    case kFloat:
      return 4;
    case kMoney:
    case kBigInt:
    case kDouble:
    case kDate:
      return 8;
    case kGuid:
      return 16;
    case kDecimal:
      return 17;
    default:
      return 0;
  }
}

Column MakeColumn(const Format& f, const std::string& name, std::string decl) {
  for (auto& c : decl) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  int size = 0, scale = 0;
  const std::size_t paren = decl.find('(');
  if (paren != std::string::npos) {
    size = std::atoi(decl.c_str() + paren + 1);
    if (const std::size_t comma = decl.find(',', paren); comma != std::string::npos)
      scale = std::atoi(decl.c_str() + comma + 1);
    decl.resize(paren);
  }
  while (!decl.empty() && decl.back() == ' ') decl.pop_back();
  Column c;
  c.name = name;
  if (decl == "INTEGER" || decl == "INT" || decl == "LONG")
    c.type = kLong;
  else if (decl == "SMALLINT")
    c.type = kInt;
  else if (decl == "BIGINT")
    c.type = kBigInt;
  else if (decl == "TINYINT" || decl == "BYTE")
    c.type = kByte;
  else if (decl == "BOOLEAN" || decl == "BIT")
    c.type = kBool;
  else if (decl == "REAL" || decl == "DOUBLE" || decl == "FLOAT")
    c.type = kDouble;
  else if (decl == "SINGLE")
    c.type = kFloat;
  else if (decl == "CURRENCY" || decl == "MONEY")
    c.type = kMoney;
  else if (decl == "DATE" || decl == "DATETIME")
    c.type = kDate;
  else if (decl == "MEMO" || decl == "LONGTEXT")
    c.type = kMemo;
  else if (decl == "BLOB")
    c.type = kOle;
  else if (decl == "GUID")
    c.type = kGuid;
  else if (decl == "DECIMAL" || decl == "NUMERIC")
    c.type = kDecimal;
  else
    c.type = kText;
  if (c.type == kDecimal) {
    if (!f.jet4) throw std::runtime_error("Decimal columns need Jet 4: " + name);
    c.precision = size > 0 ? size : 18;
    c.scale = scale;
    if (c.precision > 28 || c.scale < 0 || c.scale > c.precision)
      throw std::runtime_error("bad precision or scale for " + name);
  }
  if (c.type == kText) {
    c.chars = size > 0 && size <= 255 ? size : 255;
    c.col_len = f.jet4 ? 2 * c.chars : c.chars;
  } else {
    c.col_len = FixedSize(c.type);
  }
  c.fixed = c.type != kText && c.type != kMemo && c.type != kOle && c.type != kBinary;
  return c;
}

void LayOut(std::vector<Column>& cols) {
  int fixed = 0, var = 0;
  for (auto& c : cols) {
    if (c.fixed) {
      c.fixed_offset = fixed;
      fixed += FixedSize(c.type);
    } else {
      c.var_index = var++;
    }
  }
}

// One cell, already encoded: fixed bytes, variable bytes, or a long value still to be placed.
struct Cell {
  bool null = true;
  bool flag = false;                     // Yes/No
  std::vector<std::uint8_t> bytes;       // fixed or variable data
  std::vector<std::uint8_t> long_value;  // memo/OLE content
  bool is_long = false;
};

// An index as the table definition describes it (no index pages are written: readers of the
// definition, libmdb's schema among them, need none).
struct IndexDef {
  std::string name;
  std::vector<int> columns;  // column numbers
  bool primary = false;
  bool unique = false;
};

class JetWriter {
 public:
  explicit JetWriter(const Format& f) : f_(f) { pages_.resize(3, std::vector<std::uint8_t>(f_.page, 0)); }

  std::uint32_t NewPage() {
    pages_.emplace_back(f_.page, 0);
    return static_cast<std::uint32_t>(pages_.size() - 1);
  }

  // A data page (or long-value page when `tdef` is 0 and `lval`) in its empty state.
  void InitDataPage(std::uint32_t pg, std::uint32_t tdef, bool lval) {
    auto& p = pages_[pg];
    p[0] = 0x01;
    p[1] = 0x01;
    if (lval)
      std::memcpy(&p[4], "LVAL", 4);
    else
      Put32(p, 4, tdef);
    Put16(p, f_.row_count, 0);
    Put16(p, 2, static_cast<std::uint32_t>(f_.page - f_.data_header));
  }

  std::size_t FreeSpace(std::uint32_t pg) const {
    const auto& p = pages_[pg];
    const std::size_t rows = p[f_.row_count] | p[f_.row_count + 1] << 8;
    const std::size_t end = rows == 0 ? f_.page : (p[f_.row_count + 2 * rows] | p[f_.row_count + 1 + 2 * rows] << 8);
    const std::size_t used = f_.data_header + 2 * rows;
    return end > used ? end - used : 0;
  }
  std::size_t Rows(std::uint32_t pg) const { return pages_[pg][f_.row_count] | pages_[pg][f_.row_count + 1] << 8; }

  // Appends a row; returns its row number. The caller checks the space first.
  std::uint32_t AddRow(std::uint32_t pg, const std::vector<std::uint8_t>& row) {
    auto& p = pages_[pg];
    const std::size_t rows = Rows(pg);
    const std::size_t end = rows == 0 ? f_.page : (p[f_.row_count + 2 * rows] | p[f_.row_count + 1 + 2 * rows] << 8);
    const std::size_t start = end - row.size();
    std::memcpy(&p[start], row.data(), row.size());
    Put16(p, f_.row_count + 2 + 2 * rows, static_cast<std::uint32_t>(start));
    Put16(p, f_.row_count, static_cast<std::uint32_t>(rows + 1));
    Put16(p, 2, static_cast<std::uint32_t>(FreeSpace(pg)));
    return static_cast<std::uint32_t>(rows);
  }

  std::size_t MaxRow() const { return f_.page - f_.data_header - 2; }

  // Places `row` on the table's current data page or a new one; returns the page.
  std::uint32_t PlaceRow(std::uint32_t tdef, std::vector<std::uint32_t>& data_pages,
                         const std::vector<std::uint8_t>& row) {
    if (row.size() > MaxRow()) throw std::runtime_error("row too long for one page");
    if (data_pages.empty() || FreeSpace(data_pages.back()) < row.size() + 2 || Rows(data_pages.back()) >= 255) {
      const std::uint32_t pg = NewPage();
      InitDataPage(pg, tdef, false);
      data_pages.push_back(pg);
    }
    AddRow(data_pages.back(), row);
    return data_pages.back();
  }

  // Stores a long value in long-value pages; returns the 12-byte memo header.
  std::vector<std::uint8_t> PlaceLongValue(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> head;
    const std::size_t cap = MaxRow();
    if (data.size() + 2 <= cap) {
      // One row in a long-value page.
      if (lval_page_ == 0 || FreeSpace(lval_page_) < data.size() + 2 || Rows(lval_page_) >= 255) {
        lval_page_ = NewPage();
        InitDataPage(lval_page_, 0, true);
      }
      const std::uint32_t row = AddRow(lval_page_, data);
      Add32(head, static_cast<std::uint32_t>(data.size()) | 0x40000000u);
      Add32(head, lval_page_ << 8 | row);
      Add32(head, 0);
      return head;
    }
    // A chain of rows, each on a page of its own, each starting with the pointer to the next.
    const std::size_t chunk = cap - 4;
    std::uint32_t next = 0;
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    for (std::size_t at = 0; at < data.size(); at += chunk) pieces.emplace_back(at, std::min(chunk, data.size() - at));
    std::reverse(pieces.begin(), pieces.end());  // written last first, so each knows its successor
    for (const auto& piece : pieces) {
      const std::uint32_t pg = NewPage();
      InitDataPage(pg, 0, true);
      std::vector<std::uint8_t> row;
      Add32(row, next);
      row.insert(row.end(), data.begin() + static_cast<long>(piece.first),
                 data.begin() + static_cast<long>(piece.first + piece.second));
      const std::uint32_t r = AddRow(pg, row);
      next = pg << 8 | r;
    }
    Add32(head, static_cast<std::uint32_t>(data.size()));
    Add32(head, next);
    Add32(head, 0);
    return head;
  }

  std::vector<std::uint8_t> PackRow(const std::vector<Column>& cols, std::vector<Cell>& cells) {
    // Long values: short ones inline, the rest in long-value pages.
    for (std::size_t i = 0; i < cols.size(); ++i) {
      Cell& c = cells[i];
      if (!c.is_long || c.null) continue;
      if (c.long_value.empty()) {
        c.bytes.clear();
      } else if (c.long_value.size() <= 64) {
        Add32(c.bytes, static_cast<std::uint32_t>(c.long_value.size()) | 0x80000000u);
        Add32(c.bytes, 0);
        Add32(c.bytes, 0);
        c.bytes.insert(c.bytes.end(), c.long_value.begin(), c.long_value.end());
      } else {
        c.bytes = PlaceLongValue(c.long_value);
      }
    }
    const std::size_t n = cols.size();
    std::size_t fixed_size = 0;
    std::size_t nvar = 0;
    for (const auto& c : cols) {
      if (c.fixed)
        fixed_size += FixedSize(c.type);
      else
        ++nvar;
    }
    std::vector<std::uint8_t> row;
    if (f_.jet4)
      Add16(row, static_cast<std::uint32_t>(n));
    else
      row.push_back(static_cast<std::uint8_t>(n));
    const std::size_t fixed_start = row.size();
    row.resize(fixed_start + fixed_size, 0);
    std::vector<std::uint8_t> null_mask((n + 7) / 8, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const Column& col = cols[i];
      const Cell& cell = cells[i];
      const bool present = col.type == kBool ? cell.flag : !cell.null;
      if (present) null_mask[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
      if (col.fixed && col.type != kBool && !cell.null)
        std::memcpy(&row[fixed_start + col.fixed_offset], cell.bytes.data(), cell.bytes.size());
    }
    std::vector<std::size_t> offsets;  // per variable column, then the end of the data
    for (std::size_t i = 0; i < n; ++i) {
      if (cols[i].fixed) continue;
      offsets.push_back(row.size());
      if (!cells[i].null) row.insert(row.end(), cells[i].bytes.begin(), cells[i].bytes.end());
    }
    const std::size_t eod = row.size();
    if (nvar == 0) {
      row.insert(row.end(), null_mask.begin(), null_mask.end());
      return row;
    }
    if (f_.jet4) {
      Add16(row, static_cast<std::uint32_t>(eod));
      for (std::size_t k = offsets.size(); k-- > 0;) Add16(row, static_cast<std::uint32_t>(offsets[k]));
      Add16(row, static_cast<std::uint32_t>(nvar));
      row.insert(row.end(), null_mask.begin(), null_mask.end());
      return row;
    }
    // Jet 3: one-byte offsets; a jump table gives the 256-byte segment where each begins.
    offsets.push_back(eod);
    std::size_t jumps = 0;
    for (;;) {
      const std::size_t len = eod + offsets.size() + jumps + 1 + null_mask.size();
      const std::size_t need = (len - 1) / 256;
      if (need == jumps) break;
      jumps = need;
    }
    for (std::size_t k = offsets.size(); k-- > 0;) row.push_back(static_cast<std::uint8_t>(offsets[k] & 0xff));
    // Jump entries, last first: entry j names the first offset at or beyond 256 * (j + 1).
    std::vector<std::uint8_t> jump(jumps, 0xff);
    for (std::size_t j = 0; j < jumps; ++j)
      for (std::size_t k = 0; k < offsets.size(); ++k)
        if (offsets[k] >= 256 * (j + 1)) {
          jump[j] = static_cast<std::uint8_t>(k);
          break;
        }
    for (std::size_t j = jumps; j-- > 0;) row.push_back(jump[j]);
    row.push_back(static_cast<std::uint8_t>(nvar));
    row.insert(row.end(), null_mask.begin(), null_mask.end());
    return row;
  }

  // The table definition page of a table with these columns.
  void WriteTdef(std::uint32_t pg, const std::vector<Column>& cols, std::uint32_t num_rows, std::uint32_t usage_map,
                 std::uint32_t free_map, bool system, const std::vector<IndexDef>& indexes = {}) {
    std::vector<std::uint8_t> t;
    t.push_back(0x02);
    t.push_back(0x01);
    if (f_.jet4)
      Add16(t, 0);
    else
      AddRaw(t, "VC", 2);
    Add32(t, 0);  // next definition page
    Add32(t, 0);  // length, set below
    std::size_t nvar = 0;
    for (const auto& c : cols) nvar += c.fixed ? 0 : 1;
    if (f_.jet4) {
      Add32(t, 0);
      Add32(t, num_rows);
      Add32(t, 0);  // next autonumber
      t.push_back(0x01);
      t.insert(t.end(), 3, 0);
      Add32(t, 0);
      t.insert(t.end(), 8, 0);
    } else {
      Add32(t, num_rows);
      Add32(t, 0);
    }
    t.push_back(system ? 0x53 : 0x4e);
    Add16(t, static_cast<std::uint32_t>(cols.size()));  // max columns
    Add16(t, static_cast<std::uint32_t>(nvar));
    Add16(t, static_cast<std::uint32_t>(cols.size()));
    Add32(t, static_cast<std::uint32_t>(indexes.size()));  // logical indexes
    Add32(t, static_cast<std::uint32_t>(indexes.size()));  // real indexes, one per logical one
    Add32(t, usage_map);
    Add32(t, free_map);
    for (std::size_t i = 0; i < indexes.size(); ++i) {
      // Real index entries: the row count (Jet 4: between two unknown words).
      if (f_.jet4) Add32(t, 0);
      Add32(t, num_rows);
      Add32(t, 0);
    }
    for (std::size_t i = 0; i < cols.size(); ++i) {
      const Column& c = cols[i];
      const auto flags = static_cast<std::uint8_t>((c.fixed ? 0x01 : 0x00) | 0x02);
      t.push_back(static_cast<std::uint8_t>(c.type));
      if (f_.jet4) {
        Add32(t, 0);
        Add16(t, static_cast<std::uint32_t>(i));
        Add16(t, static_cast<std::uint32_t>(c.fixed ? 0 : c.var_index));
        Add16(t, static_cast<std::uint32_t>(i + 1));
        if (c.type == kDecimal) {
          t.push_back(static_cast<std::uint8_t>(c.precision));
          t.push_back(static_cast<std::uint8_t>(c.scale));
        } else {
          Add16(t, 0x409);  // general sort order
        }
        Add16(t, 0);
        t.push_back(flags);
        t.push_back(c.type == kText || c.type == kMemo ? 0x01 : 0x00);  // compressed unicode
        Add32(t, 0);
        Add16(t, static_cast<std::uint32_t>(c.fixed ? c.fixed_offset : 0));
        Add16(t, static_cast<std::uint32_t>(c.col_len));
      } else {
        Add16(t, static_cast<std::uint32_t>(i));
        Add16(t, static_cast<std::uint32_t>(c.fixed ? 0 : c.var_index));
        Add16(t, static_cast<std::uint32_t>(i));
        Add16(t, static_cast<std::uint32_t>(i + 1));
        Add16(t, 0x409);
        Add16(t, 1252);
        t.push_back(flags);
        Add16(t, static_cast<std::uint32_t>(c.fixed ? c.fixed_offset : 0));
        Add16(t, static_cast<std::uint32_t>(c.col_len));
      }
    }
    for (const auto& c : cols) {
      const auto name = EncodeText(f_, c.name, false);
      if (f_.jet4)
        Add16(t, static_cast<std::uint32_t>(name.size()));
      else
        t.push_back(static_cast<std::uint8_t>(name.size()));
      t.insert(t.end(), name.begin(), name.end());
    }
    // Real indexes: ten (column number, order) slots, the first index page (none: 0), flags.
    for (const auto& ix : indexes) {
      if (f_.jet4) Add32(t, 0);
      for (std::size_t k = 0; k < 10; ++k) {
        Add16(t, k < ix.columns.size() ? static_cast<std::uint32_t>(ix.columns[k]) : 0xffff);
        t.push_back(k < ix.columns.size() ? 0x01 : 0x00);  // ascending
      }
      Add32(t, 0);  // used pages
      Add32(t, 0);  // first index page
      if (f_.jet4) Add32(t, 0);
      // Flags: 0x01 unique, 0x08 required (a primary key is both); Jet 4 pads the entry to 52.
      t.push_back(static_cast<std::uint8_t>((ix.unique || ix.primary ? 0x01 : 0x00) | (ix.primary ? 0x08 : 0x00)));
      if (f_.jet4) t.insert(t.end(), 5, 0);
    }
    // Logical indexes: number, its real index, no relation, type (1 primary).
    for (std::size_t i = 0; i < indexes.size(); ++i) {
      if (f_.jet4) Add32(t, 0);
      Add32(t, static_cast<std::uint32_t>(i));
      Add32(t, static_cast<std::uint32_t>(i));
      t.push_back(0);
      Add32(t, 0xffffffffu);
      Add32(t, 0);
      t.push_back(0);
      t.push_back(0);
      t.push_back(indexes[i].primary ? 0x01 : 0x00);
      if (f_.jet4) Add32(t, 0);
    }
    for (const auto& ix : indexes) {
      const auto name = EncodeText(f_, ix.name, false);
      if (f_.jet4)
        Add16(t, static_cast<std::uint32_t>(name.size()));
      else
        t.push_back(static_cast<std::uint8_t>(name.size()));
      t.insert(t.end(), name.begin(), name.end());
    }
    Add16(t, 0xffff);  // no long-value column maps
    if (t.size() > f_.page) throw std::runtime_error("table definition longer than one page");
    Put32(t, 8, static_cast<std::uint32_t>(t.size() - 8));
    if (f_.jet4) Put16(t, 2, static_cast<std::uint32_t>(f_.page - t.size() - 8));
    auto& p = pages_[pg];
    std::memcpy(p.data(), t.data(), t.size());
  }

  // A type-0 usage map row with the pages set.
  std::vector<std::uint8_t> UsageMap(const std::vector<std::uint32_t>& pages) const {
    std::vector<std::uint8_t> m;
    m.push_back(0);
    const std::uint32_t first = pages.empty() ? 0 : pages.front();
    Add32(m, first);
    const std::size_t span = pages.empty() ? 1 : pages.back() - first + 1;
    m.resize(5 + (span + 7) / 8, 0);
    for (auto pg : pages) m[5 + (pg - first) / 8] |= static_cast<std::uint8_t>(1u << ((pg - first) % 8));
    if (m.size() > MaxRow()) throw std::runtime_error("table too large for one usage map");
    return m;
  }

  // Puts a map row on a map page; returns its page/row pointer.
  std::uint32_t PlaceMap(const std::vector<std::uint8_t>& map) {
    if (map_page_ == 0 || FreeSpace(map_page_) < map.size() + 2 || Rows(map_page_) >= 255) {
      map_page_ = NewPage();
      InitDataPage(map_page_, 0, false);
    }
    const std::uint32_t row = AddRow(map_page_, map);
    return map_page_ << 8 | row;
  }

  struct HeaderOptions {
    bool ace = false;
    std::string password;  // UTF-8; Jet 3 takes its bytes as they are (ASCII and 1252)
    std::uint32_t key = 0;
  };

  void WriteHeader(const HeaderOptions& o) {
    auto& p = pages_[0];
    WriteJetSignature(p.data(), o.ace ? JetFormatName::kAce : JetFormatName::kJet);
    Put32(p, 0x14, o.ace ? 3 : f_.jet4 ? 1 : 0);
    std::vector<std::uint8_t> clear(f_.page, 0);
    const std::uint8_t seq[24] = {0, 1, 0, 0, 1, 1, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0};
    std::memcpy(&clear[0x18], seq, sizeof seq);
    Put16(clear, 0x3c, 1252);  // code page
    if (f_.jet4) {
      Put16(clear, 0x6e, 0x409);  // sort order
    } else {
      Put16(clear, 0x38, 1);
      Put16(clear, 0x3a, 0x409);
    }
    Put32(clear, 0x3e, o.key);
    if (f_.jet4) {
      const double created = 36526.75;  // 01.01.2000 18:00: its whole days mask the password
      std::memcpy(&clear[0x72], &created, sizeof created);
      const std::uint32_t days = 36526;
      std::vector<std::uint8_t> pw;
      for (std::uint32_t cp : Utf8ToCodePoints(o.password)) Add16(pw, cp);
      for (std::size_t i = 0; i < 40; ++i)
        clear[0x42 + i] = static_cast<std::uint8_t>((i < pw.size() ? pw[i] : 0) ^ ((days >> (8 * (i % 4))) & 0xff));
    } else {
      for (std::size_t i = 0; i < 20 && i < o.password.size(); ++i)
        clear[0x42 + i] = static_cast<std::uint8_t>(o.password[i]);
    }
    const std::size_t n = f_.jet4 ? 128 : 126;
    JetRc4(kJetHeaderKey, &clear[kJetHeaderCryptStart], n);
    std::memcpy(&p[kJetHeaderCryptStart], &clear[kJetHeaderCryptStart], n);
    // An encoded database: every page after the definition page under RC4, keyed with the
    // database key XOR the page number (little endian).
    if (o.key != 0 && !o.ace) {
      for (std::size_t pg = 1; pg < pages_.size(); ++pg) {
        const std::uint32_t k = o.key ^ static_cast<std::uint32_t>(pg);
        const std::array<unsigned char, 4> page_key = {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8),
                                                       static_cast<std::uint8_t>(k >> 16),
                                                       static_cast<std::uint8_t>(k >> 24)};
        JetRc4(page_key, pages_[pg].data(), pages_[pg].size());
      }
    }
    if (f_.jet4) {
      std::memcpy(&p[0x9c], "4.0", 3);
    }
  }

  void Save(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& p : pages_)
      out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
  }

  std::vector<std::vector<std::uint8_t>>& pages() { return pages_; }

 private:
  Format f_;
  std::vector<std::vector<std::uint8_t>> pages_;
  std::uint32_t lval_page_ = 0;
  std::uint32_t map_page_ = 0;
};

Cell Encode(const Format& f, const Column& col, sqlite3_stmt* st, int i) {
  Cell c;
  const int kind = sqlite3_column_type(st, i);
  if (kind == SQLITE_NULL) return c;
  c.null = false;
  switch (col.type) {
    case kBool:
      c.flag = sqlite3_column_int64(st, i) != 0;
      break;
    case kByte:
      c.bytes = {static_cast<std::uint8_t>(sqlite3_column_int64(st, i))};
      break;
    case kInt:
      Add16(c.bytes, static_cast<std::uint32_t>(sqlite3_column_int64(st, i)));
      break;
    case kLong:
      Add32(c.bytes, static_cast<std::uint32_t>(sqlite3_column_int64(st, i)));
      break;
    case kBigInt: {
      const auto v = static_cast<std::uint64_t>(sqlite3_column_int64(st, i));
      Add32(c.bytes, static_cast<std::uint32_t>(v));
      Add32(c.bytes, static_cast<std::uint32_t>(v >> 32));
      break;
    }
    case kMoney: {
      std::int64_t v = 0;
      if (kind == SQLITE_TEXT || kind == SQLITE_BLOB) {
        if (!ParseMoney(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), &v))
          throw std::runtime_error("not a currency value in " + col.name);
      } else {
        v = static_cast<std::int64_t>(std::llround(sqlite3_column_double(st, i) * 10000.0));
      }
      Add32(c.bytes, static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
      Add32(c.bytes, static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
      break;
    }
    case kFloat: {
      const auto v = static_cast<float>(sqlite3_column_double(st, i));
      AddRaw(c.bytes, &v, 4);
      break;
    }
    case kDouble: {
      const double v = sqlite3_column_double(st, i);
      AddRaw(c.bytes, &v, 8);
      break;
    }
    case kDate: {
      double v = 0;
      if (kind == SQLITE_TEXT) {
        if (!ParseDate(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), &v))
          throw std::runtime_error("not a date in " + col.name);
      } else {
        v = sqlite3_column_double(st, i);
      }
      AddRaw(c.bytes, &v, 8);
      break;
    }
    case kGuid:
      if (!ParseGuid(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), &c.bytes))
        throw std::runtime_error("not a GUID in " + col.name);
      break;
    case kDecimal:
      if (!ParseDecimal(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), col.scale, &c.bytes))
        throw std::runtime_error("not a decimal of scale " + std::to_string(col.scale) + " in " + col.name);
      break;
    case kText: {
      const std::string s(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                          static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
      c.bytes = EncodeText(f, s, true);
      break;
    }
    case kMemo: {
      const std::string s(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                          static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
      c.is_long = true;
      // Only short memos may be compressed.
      c.long_value = EncodeText(f, s, Utf8ToCodePoints(s).size() <= 64);
      break;
    }
    case kOle: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
      c.is_long = true;
      c.long_value.assign(p, p + sqlite3_column_bytes(st, i));
      break;
    }
    default:
      break;
  }
  return c;
}

// The input table's indexes: its primary key (also an INTEGER PRIMARY KEY, which SQLite keeps as
// the row id) as "PrimaryKey", then its other indexes under their names, unique or not.
std::vector<IndexDef> ReadIndexes(sqlite3* db, const std::string& table) {
  // Rows of `sql` with ?1 bound to `arg`: each row's columns as texts.
  auto rows = [&](const char* sql, const std::string& arg) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_bind_text(st, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto& row = out.emplace_back();
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        row.emplace_back(t ? t : "");
      }
    }
    sqlite3_finalize(st);
    return out;
  };
  std::vector<IndexDef> out;
  IndexDef primary{"PrimaryKey", {}, true, true};
  for (const auto& r : rows("SELECT cid FROM pragma_table_info(?1) WHERE pk > 0 ORDER BY pk", table))
    primary.columns.push_back(std::stoi(r[0]));
  if (!primary.columns.empty()) out.push_back(primary);
  for (const auto& r :
       rows("SELECT name, \"unique\" FROM pragma_index_list(?1) WHERE origin <> 'pk' ORDER BY seq DESC", table)) {
    IndexDef ix{r[0], {}, false, r[1] != "0"};
    for (const auto& c : rows("SELECT cid FROM pragma_index_info(?1) ORDER BY seqno", ix.name))
      ix.columns.push_back(std::stoi(c[0]));
    if (!ix.columns.empty() && ix.columns.size() <= 10) out.push_back(std::move(ix));
  }
  return out;
}

struct Catalog {
  std::string name;
  std::uint32_t id;
  std::uint32_t parent;
  int type;
  std::uint32_t flags;
};

int Main(int argc, char** argv) {
  JetWriter::HeaderOptions header;
  std::vector<const char*> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--password=", 11) == 0)
      header.password = argv[i] + 11;
    else if (std::strncmp(argv[i], "--key=", 6) == 0)
      header.key = static_cast<std::uint32_t>(std::strtoul(argv[i] + 6, nullptr, 16));
    else
      args.push_back(argv[i]);
  }
  if (args.size() != 3 || (std::strcmp(args[0], "--jet3") != 0 && std::strcmp(args[0], "--jet4") != 0 &&
                           std::strcmp(args[0], "--ace") != 0)) {
    std::fprintf(stderr, "usage: jetwrite --jet3|--jet4|--ace [--password=PW] [--key=HEX] IN.sqlite OUT.mdb\n");
    return 64;
  }
  header.ace = std::strcmp(args[0], "--ace") == 0;
  argv = const_cast<char**>(args.data()) - 1;  // argv[1..3] as without the options
  const Format& f = std::strcmp(argv[1], "--jet3") == 0 ? kJet3 : kJet4;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[2], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "jetwrite: cannot open %s\n", argv[2]);
    sqlite3_close(db);
    return 1;
  }
  JetWriter w(f);
  std::vector<std::string> tables;
  {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                       "ORDER BY rowid",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
      tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
  }
  auto quote = [](const std::string& s) {
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
  };

  constexpr std::uint32_t kTablesContainer = 0x0F000001;
  std::vector<Catalog> catalog = {{"Tables", kTablesContainer, 0x0F000000, 3, 0x80000000u},
                                  {"MSysObjects", 2, kTablesContainer, 1, 0x80000000u}};
  struct Pending {
    std::uint32_t tdef;
    std::vector<Column> cols;
    std::vector<std::uint32_t> data_pages;
    std::uint32_t rows = 0;
    std::vector<IndexDef> indexes;
  };
  std::vector<Pending> pending;
  for (const auto& name : tables) {
    Pending p;
    sqlite3_stmt* info = nullptr;
    sqlite3_prepare_v2(db, ("PRAGMA table_info(" + quote(name) + ")").c_str(), -1, &info, nullptr);
    while (sqlite3_step(info) == SQLITE_ROW) {
      const char* decl = reinterpret_cast<const char*>(sqlite3_column_text(info, 2));
      p.cols.push_back(MakeColumn(f, reinterpret_cast<const char*>(sqlite3_column_text(info, 1)), decl ? decl : ""));
    }
    sqlite3_finalize(info);
    LayOut(p.cols);
    p.indexes = ReadIndexes(db, name);
    p.tdef = w.NewPage();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, ("SELECT * FROM " + quote(name) + " ORDER BY rowid").c_str(), -1, &st, nullptr) !=
            SQLITE_OK &&
        sqlite3_prepare_v2(db, ("SELECT * FROM " + quote(name)).c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
    std::vector<Cell> cells(p.cols.size());
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (std::size_t i = 0; i < p.cols.size(); ++i) cells[i] = Encode(f, p.cols[i], st, static_cast<int>(i));
      w.PlaceRow(p.tdef, p.data_pages, w.PackRow(p.cols, cells));
      ++p.rows;
    }
    sqlite3_finalize(st);
    // MSysRelationships and other MSys tables of the input are the file's system tables.
    catalog.push_back({name, p.tdef, kTablesContainer, 1, name.rfind("MSys", 0) == 0 ? 0x80000002u : 0u});
    pending.push_back(std::move(p));
  }
  sqlite3_close(db);

  // The catalog: MSysObjects with its own definition on page 2.
  std::vector<Column> sys = {MakeColumn(f, "Id", "LONG"),
                             MakeColumn(f, "ParentId", "LONG"),
                             MakeColumn(f, "Name", "TEXT(255)"),
                             MakeColumn(f, "Type", "SMALLINT"),
                             MakeColumn(f, "DateCreate", "DATE"),
                             MakeColumn(f, "DateUpdate", "DATE"),
                             MakeColumn(f, "Owner", "BLOB"),
                             MakeColumn(f, "Flags", "LONG"),
                             MakeColumn(f, "Database", "MEMO"),
                             MakeColumn(f, "Connect", "MEMO"),
                             MakeColumn(f, "ForeignName", "TEXT(255)"),
                             MakeColumn(f, "RmtInfoShort", "BLOB"),
                             MakeColumn(f, "RmtInfoLong", "BLOB"),
                             MakeColumn(f, "Lv", "BLOB"),
                             MakeColumn(f, "LvProp", "BLOB"),
                             MakeColumn(f, "LvModule", "BLOB"),
                             MakeColumn(f, "LvExtra", "BLOB")};
  sys[6].type = kBinary;  // Owner: short binary
  sys[6].col_len = 255;
  sys[6].fixed = false;
  LayOut(sys);
  Pending catalog_table{2, sys, {}, 0, {}};
  const double created = 36526.0;  // 01.01.2000
  for (const auto& e : catalog) {
    std::vector<Cell> cells(sys.size());
    auto set_long = [&](int i, std::uint32_t v) {
      cells[i].null = false;
      Add32(cells[i].bytes, v);
    };
    set_long(0, e.id);
    set_long(1, e.parent);
    cells[2].null = false;
    cells[2].bytes = EncodeText(f, e.name, true);
    cells[3].null = false;
    Add16(cells[3].bytes, static_cast<std::uint32_t>(e.type));
    for (int i : {4, 5}) {
      cells[i].null = false;
      AddRaw(cells[i].bytes, &created, 8);
    }
    cells[6].null = false;
    cells[6].bytes = {0};  // owner: the admin account's SID byte
    set_long(7, e.flags);
    for (std::size_t i = 8; i < sys.size(); ++i)
      if (sys[i].type == kMemo || sys[i].type == kOle) cells[i].is_long = true;
    w.PlaceRow(2, catalog_table.data_pages, w.PackRow(sys, cells));
    ++catalog_table.rows;
  }
  pending.insert(pending.begin(), std::move(catalog_table));

  for (auto& p : pending) {
    const std::uint32_t used = w.PlaceMap(w.UsageMap(p.data_pages));
    const std::uint32_t free_map = w.PlaceMap(w.UsageMap({}));
    w.WriteTdef(p.tdef, p.cols, p.rows, used, free_map, p.tdef == 2, p.indexes);
  }
  // Page 1: the file's own usage map, every page in use.
  {
    const std::size_t bits = std::min<std::size_t>(w.pages().size(), (w.MaxRow() - 5) * 8);
    std::vector<std::uint8_t> map(5 + (bits + 7) / 8, 0);
    for (std::size_t pg = 0; pg < bits; ++pg) map[5 + pg / 8] |= static_cast<std::uint8_t>(1u << (pg % 8));
    w.InitDataPage(1, 0, false);
    w.AddRow(1, map);
  }
  w.WriteHeader(header);
  w.Save(argv[3]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "jetwrite: %s\n", e.what());
    return 1;
  }
}
