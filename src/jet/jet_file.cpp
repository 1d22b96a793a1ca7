// Jet files through libmdb. libmdb walks the pages (catalog, table definitions, usage maps, rows,
// long values); the values are decoded here from the raw field bytes, because libmdb's text forms
// round doubles, drop the seconds' fractions of dates and cannot tell a null from an empty text.
// libmdb trusts the file, so the header is checked before libmdb sees it, and every offset it
// hands back is checked against the page before a byte is read.
#include "jet/jet_file.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "base/error.h"
#include "base/text.h"
#include "jet/jet_header.h"

extern "C" {
#include <mdbtools.h>
}

namespace dbimport {

namespace {

constexpr int kOffsetMask = 0x1fff;  // row offsets carry the delete and lookup flags above
constexpr std::size_t kMemoHeader = 12;

std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

[[noreturn]] void Damaged(const std::string& path) { throw EngineError(kErrCannotOpen, path); }

// Access 2007 and later encrypt the whole file (Office's AES-based forms) when it has a password;
// this reader has no such decryption.
[[noreturn]] void Encrypted(const std::string& path) {
  throw EngineError(kErrUnrecognizedFormat,
                    "Die Datenbank '" + path +
                        "' ist verschlüsselt (Verschlüsselung von Access 2007 und später) und kann "
                        "nicht gelesen werden.",
                    true);
}

struct HeaderInfo {
  int version = 0;  // 3, 4, or the ACE version 12 to 17 (read as Jet 4)
  std::size_t page_size = 0;
  int code_page = 1252;
  bool wide_text() const { return version != 3; }
};

// iconv_open's failure value is (iconv_t)-1; compared as a number, not made from one.
bool IconvFailed(iconv_t cd) { return reinterpret_cast<std::intptr_t>(cd) == -1; }

// The password as the header keeps it: UTF-16LE from Jet 4 on; in Jet 3 the file's code page.
// A password with characters the code page lacks gets 21 bytes, which match no stored one.
std::string EncodePassword(std::string_view password, bool wide, int code_page) {
  if (wide) return EncodeUtf16Le(password);
  std::string no_match(21, '\0');
  if (code_page == 1252) {
    Cp1252Encoded e = EncodeCp1252(password, Cp1252Unassigned::kUnmappable, std::nullopt);
    if (e.stopped_at == std::string_view::npos) return std::move(e.bytes);
    return no_match;
  }
  const std::string name = "CP" + std::to_string(code_page);
  iconv_t cd = iconv_open(name.c_str(), "UTF-8");
  if (IconvFailed(cd)) return no_match;
  std::string out(password.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(password.data());
  std::size_t in_left = password.size();
  char* dst = out.data();
  std::size_t out_left = out.size();
  const bool ok = iconv(cd, &in, &in_left, &dst, &out_left) != static_cast<std::size_t>(-1) && in_left == 0;
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return ok ? out : no_match;
}

// Checks the definition page and the file size; throws the error the caller reports.
HeaderInfo CheckHeader(const unsigned char* data, std::size_t available, std::uint64_t file_size,
                       const std::string& path, std::string_view password) {
  const JetFormatName format_name = JetSignatureOf(data, std::min<std::uint64_t>(available, file_size));
  if (format_name == JetFormatName::kNone) throw EngineError(kErrUnrecognizedFormat, path);
  HeaderInfo info;
  const std::uint32_t raw_version = Get32(data + 0x14);
  if (raw_version == 0) {
    info.version = 3;
    info.page_size = 2048;
  } else if (raw_version == 1) {
    info.version = 4;
    info.page_size = 4096;
  } else if (data[0x14] >= 2 && data[0x14] <= 6 && format_name == JetFormatName::kAce) {
    // Access 2007 (ACE 12), 2010 (14), 2013 (15), 2016 (16), 2019 (17): Jet 4's pages. The
    // version is one byte here; Access writes other flags after it.
    static constexpr int kAce[] = {12, 14, 15, 16, 17};
    info.version = kAce[data[0x14] - 2];
    info.page_size = 4096;
  } else {
    throw EngineError(kErrUnrecognizedFormat, path);
  }
  // The definition page and the first usage map must be whole; a file that ends inside a page
  // has been cut short.
  if (file_size < 2 * info.page_size || available < info.page_size || file_size % info.page_size != 0)
    Damaged(path);

  std::array<unsigned char, 128> clear;
  const std::size_t crypt_len = info.version == 3 ? 126 : 128;
  std::memcpy(clear.data(), data + kJetHeaderCryptStart, crypt_len);
  JetRc4(kJetHeaderKey, clear.data(), crypt_len);
  auto at = [&](std::size_t offset) { return clear.data() + (offset - kJetHeaderCryptStart); };

  const int code_page = Get16(at(0x3c));
  if (code_page != 0) info.code_page = code_page;
  // A non-zero database key: in Jet 3 and 4 the pages are RC4-encoded with it, which libmdb
  // undoes page by page; from ACE on it marks Office's encryption of the file.
  if (info.version >= 12 && Get32(at(0x3e)) != 0) Encrypted(path);
  // The database password: 20 bytes in Jet 3; 40 from Jet 4 on, there also masked with the whole
  // days of the creation date. A file with one opens only with it; a password given for a file
  // without one is not needed and passes.
  std::array<unsigned char, 40> stored{};
  const std::size_t stored_len = info.version == 3 ? 20 : 40;
  std::array<unsigned char, 4> mask{};
  if (info.version != 3) {
    double created = 0;
    std::memcpy(&created, at(0x72), sizeof created);
    if (created >= -2147483648.0 && created < 2147483648.0) {
      const auto days = static_cast<std::uint32_t>(static_cast<std::int32_t>(created));
      for (int i = 0; i < 4; ++i) mask[i] = static_cast<unsigned char>(days >> (8 * i));
    }
  }
  bool protected_file = false;
  for (std::size_t i = 0; i < stored_len; ++i) {
    stored[i] = *at(0x42 + i) ^ mask[i % 4];
    protected_file = protected_file || stored[i] != 0;
  }
  if (protected_file) {
    std::string given = EncodePassword(password, info.wide_text(), info.code_page);
    bool match = given.size() <= stored_len;
    for (std::size_t i = 0; match && i < stored_len; ++i)
      match = stored[i] == (i < given.size() ? static_cast<unsigned char>(given[i]) : 0);
    std::fill(given.begin(), given.end(), 0);
    std::fill(stored.begin(), stored.end(), 0);
    if (!match) throw EngineError(kErrNotValidPassword);
  }
  return info;
}

// Jet 4 text: UCS-2 little endian, or after the marker FF FE the compressed form where a zero
// byte toggles between one byte per character (high byte zero) and two.
std::string DecodeJet4Text(const unsigned char* p, std::size_t n) {
  if (n >= 2 && p[0] == 0xff && p[1] == 0xfe) {
    std::string units(2 * n, '\0');  // UTF-16LE, written in place (the high bytes stay zero)
    std::size_t w = 0;
    bool compressed = true;
    for (std::size_t i = 2; i < n;) {
      if (p[i] == 0) {
        compressed = !compressed;
        ++i;
      } else if (compressed) {
        units[w] = static_cast<char>(p[i]);
        w += 2;
        ++i;
      } else {
        if (i + 1 >= n) break;
        units[w] = static_cast<char>(p[i]);
        units[w + 1] = static_cast<char>(p[i + 1]);
        w += 2;
        i += 2;
      }
    }
    units.resize(w);
    return DecodeUtf16Le(units, LoneSurrogate::kReplace).text;
  }
  // A last odd byte is no character and is left out.
  return DecodeUtf16Le(std::string_view(reinterpret_cast<const char*>(p), n), LoneSurrogate::kReplace).text;
}

// Jet 3 text in the file's code page.
class CodePageDecoder {
 public:
  explicit CodePageDecoder(int code_page) : code_page_(code_page) {
    if (code_page_ != 1252) {
      const std::string name = "CP" + std::to_string(code_page_);
      const iconv_t cd = iconv_open("UTF-8", name.c_str());
      if (!IconvFailed(cd)) cd_ = cd;
    }
  }
  ~CodePageDecoder() {
    if (cd_) iconv_close(*cd_);
  }
  CodePageDecoder(const CodePageDecoder&) = delete;
  CodePageDecoder& operator=(const CodePageDecoder&) = delete;

  std::string Decode(const unsigned char* p, std::size_t n) const {
    if (cd_) {
      std::string out(n * 4 + 4, '\0');
      char* in = const_cast<char*>(reinterpret_cast<const char*>(p));
      std::size_t in_left = n;
      char* dst = out.data();
      std::size_t out_left = out.size();
      iconv(*cd_, nullptr, nullptr, nullptr, nullptr);
      if (iconv(*cd_, &in, &in_left, &dst, &out_left) != static_cast<std::size_t>(-1) && in_left == 0) {
        out.resize(out.size() - out_left);
        return out;
      }
    }
    // 1252, and the fallback for a code page iconv does not know or bytes it refuses.
    return DecodeCp1252(std::string_view(reinterpret_cast<const char*>(p), n));
  }

 private:
  int code_page_;
  std::optional<iconv_t> cd_;  // none for 1252, or a code page iconv does not know
};

// Decimal: a sign byte, then a 128-bit magnitude as four little-endian 32-bit words, the most
// significant word first; `scale` digits of it are decimals.
std::string DecodeNumeric(const unsigned char* p, int scale) {
  std::array<std::uint32_t, 4> words;
  for (std::size_t g = 0; g < 4; ++g) words[g] = Get32(p + 1 + 4 * g);
  std::string digits;
  auto is_zero = [&] { return words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0; };
  while (!is_zero()) {
    std::uint64_t rem = 0;
    for (auto& w : words) {
      const std::uint64_t cur = rem << 32 | w;
      w = static_cast<std::uint32_t>(cur / 10);
      rem = cur % 10;
    }
    digits.insert(digits.begin(), static_cast<char>('0' + rem));
  }
  if (scale < 0) scale = 0;
  if (scale > 38) scale = 38;
  if (digits.size() <= static_cast<std::size_t>(scale))
    digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
  if (scale > 0) digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
  const bool negative = (p[0] & 0x80) != 0 && !std::all_of(digits.begin(), digits.end(), [](char c) {
    return c == '0' || c == '.';
  });
  return negative ? "-" + digits : digits;
}

std::string DecodeGuid(const unsigned char* p) {
  char buf[40];
  std::snprintf(buf, sizeof buf,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", p[3], p[2],
                p[1], p[0], p[5], p[4], p[7], p[6], p[8], p[9], p[10], p[11], p[12], p[13], p[14],
                p[15]);
  return buf;
}

// Column types that came with Access 2007 and later, beyond libmdb's list.
constexpr int kMdbBigInt = 0x13;       // "large number": a signed 64-bit integer
constexpr int kMdbExtDateTime = 0x14;  // extended date/time: 42 characters of text
constexpr std::size_t kExtDateWidth = 42;

// 0 for a column that is left out of the copy (attachments and multi-value fields: their row
// holds only a key into hidden tables).
int MapType(int mdb_type) {
  switch (mdb_type) {
    case MDB_BOOL: return kTypeBoolean;
    case MDB_BYTE: return kTypeByte;
    case MDB_INT: return kTypeInteger;
    case MDB_LONGINT: return kTypeLong;
    case MDB_MONEY: return kTypeCurrency;
    case MDB_FLOAT: return kTypeSingle;
    case MDB_DOUBLE: return kTypeDouble;
    case MDB_DATETIME: return kTypeDate;
    case MDB_BINARY: return kTypeBinary;
    case MDB_TEXT: return kTypeText;
    case MDB_OLE: return kTypeLongBinary;
    case MDB_MEMO: return kTypeMemo;
    case MDB_REPID: return kTypeGuid;
    case MDB_NUMERIC: return kTypeDecimal;
    case MDB_COMPLEX: return 0;
    case kMdbBigInt: return kTypeBigInt;
    case kMdbExtDateTime: return kTypeDate;
    default: return kTypeBinary;         // unknown: passed on as its bytes
  }
}

// Bytes a fixed column of this type needs; 0 for variable ones.
std::size_t FixedWidth(int mdb_type) {
  switch (mdb_type) {
    case MDB_BYTE: return 1;
    case MDB_INT: return 2;
    case MDB_LONGINT:
    case MDB_FLOAT:
    case MDB_COMPLEX: return 4;
    case kMdbBigInt:
    case MDB_MONEY:
    case MDB_DOUBLE:
    case MDB_DATETIME: return 8;
    case MDB_REPID: return 16;
    case MDB_NUMERIC: return 17;
    case kMdbExtDateTime: return kExtDateWidth;
    default: return 0;
  }
}

class LibmdbReader final : public JetFile {
 public:
  LibmdbReader(std::string path, const HeaderInfo& header)
      : path_(std::move(path)), header_(header), decoder_(header.code_page) {}
  LibmdbReader(const LibmdbReader&) = delete;
  LibmdbReader& operator=(const LibmdbReader&) = delete;

  ~LibmdbReader() override {
    for (auto* t : defs_) mdb_free_tabledef(t);
    if (mdb_ != nullptr) mdb_close(mdb_);
  }

  void Load() {
    mdb_ = mdb_open(path_.c_str(), MDB_NOFLAGS);
    if (mdb_ == nullptr) Damaged(path_);
    if (mdb_->fmt == nullptr || static_cast<std::size_t>(mdb_->fmt->pg_size) != header_.page_size)
      Damaged(path_);
    if (mdb_read_catalog(mdb_, MDB_TABLE) == nullptr) Damaged(path_);
    // The catalog lists itself; without that entry libmdb read nothing of it (a missing or
    // damaged catalog page reads as an empty catalog).
    bool catalog_lists_itself = false;
    for (unsigned i = 0; i < mdb_->num_catalog; ++i) {
      auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb_->catalog, i));
      if (entry != nullptr && entry->object_type == MDB_TABLE && entry->table_pg == 2 &&
          std::strcmp(entry->object_name, "MSysObjects") == 0)
        catalog_lists_itself = true;
    }
    if (!catalog_lists_itself) Damaged(path_);
    for (unsigned i = 0; i < mdb_->num_catalog; ++i) {
      auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb_->catalog, i));
      if (entry == nullptr || entry->object_type != MDB_TABLE || !mdb_is_user_table(entry)) continue;
      if (entry->table_pg == 0 || entry->table_pg * header_.page_size >= FileSize()) Damaged(path_);
      MdbTableDef* def = mdb_read_table(entry);
      if (def == nullptr) Damaged(path_);
      defs_.push_back(def);
      if (mdb_read_columns(def) == nullptr || def->columns == nullptr || def->num_cols != def->columns->len)
        Damaged(path_);
      mdb_read_indices(def);
      if (header_.version >= 12) FindCalculatedColumns(entry, def);
      tables_.push_back(Describe(entry, def));
    }
    LoadRelations();
  }

  int Version() const override { return header_.version; }
  const std::vector<JetTable>& Tables() const override { return tables_; }
  const std::vector<JetRelation>& Relations() const override { return relations_; }

  void ReadRows(const std::string& table,
                const std::function<void(std::vector<Value>&)>& row) const override {
    MdbTableDef* def = nullptr;
    for (std::size_t i = 0; i < tables_.size(); ++i)
      if (tables_[i].name == table) def = defs_[i];
    if (def == nullptr) throw EngineError(kErrTableNotFound, table);
    ReadDefRows(def, row);
  }

 private:
  // MSysRelationships has a row per column of each relationship: its name, grbit, the column's
  // position in the key (icolumn), the many side (szObject, szColumn) and the one side
  // (szReferencedObject, szReferencedColumn). Relationships that involve a system table (the
  // navigation pane's own) are left out.
  void LoadRelations() {
    MdbCatalogEntry* catalog_entry = nullptr;
    for (unsigned i = 0; i < mdb_->num_catalog; ++i) {
      auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb_->catalog, i));
      if (entry != nullptr && entry->object_type == MDB_TABLE &&
          std::strcmp(entry->object_name, "MSysRelationships") == 0)
        catalog_entry = entry;
    }
    if (catalog_entry == nullptr) return;  // a file without relationships may lack the table
    if (catalog_entry->table_pg == 0 || catalog_entry->table_pg * header_.page_size >= FileSize())
      Damaged(path_);
    MdbTableDef* def = mdb_read_table(catalog_entry);
    if (def == nullptr) Damaged(path_);
    defs_.push_back(def);  // freed with the others; not one of the user tables
    if (mdb_read_columns(def) == nullptr || def->columns == nullptr || def->num_cols != def->columns->len)
      Damaged(path_);
    auto position = [&](const char* name) {
      for (unsigned c = 0; c < def->num_cols; ++c) {
        auto* col = static_cast<MdbColumn*>(g_ptr_array_index(def->columns, c));
        if (std::strcmp(col->name, name) == 0) return static_cast<int>(c);
      }
      return -1;
    };
    const int name = position("szRelationship"), grbit = position("grbit"), icolumn = position("icolumn");
    const int many = position("szObject"), many_column = position("szColumn");
    const int one = position("szReferencedObject"), one_column = position("szReferencedColumn");
    if (name < 0 || grbit < 0 || icolumn < 0 || many < 0 || many_column < 0 || one < 0 || one_column < 0) return;

    struct Part {
      long position;
      std::string column, foreign_column;
    };
    std::vector<std::pair<JetRelation, std::vector<Part>>> found;
    auto text = [](const Value& v) { return v.kind() == Value::Kind::kText ? v.AsText() : std::string(); };
    auto number = [](const Value& v) {
      switch (v.kind()) {
        case Value::Kind::kByte: case Value::Kind::kInteger: case Value::Kind::kLong: case Value::Kind::kBigInt:
          return static_cast<long>(v.AsInt());
        default: return 0L;
      }
    };
    auto is_user_table = [&](const std::string& t) {
      return std::any_of(tables_.begin(), tables_.end(), [&](const JetTable& u) { return u.name == t; });
    };
    ReadDefRows(def, [&](std::vector<Value>& v) {
      const std::string rel = text(v[name]);
      if (rel.empty() || !is_user_table(text(v[many])) || !is_user_table(text(v[one]))) return;
      auto it = std::find_if(found.begin(), found.end(), [&](const auto& f) { return f.first.name == rel; });
      if (it == found.end()) {
        JetRelation r;
        r.name = rel;
        r.table = text(v[one]);
        r.foreign_table = text(v[many]);
        r.attributes = static_cast<int>(number(v[grbit]));
        found.emplace_back(std::move(r), std::vector<Part>{});
        it = std::prev(found.end());
      }
      it->second.push_back(Part{number(v[icolumn]), text(v[one_column]), text(v[many_column])});
    });
    for (auto& [r, parts] : found) {
      std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.position < b.position; });
      for (const Part& p : parts) {
        r.columns.push_back(p.column);
        r.foreign_columns.push_back(p.foreign_column);
      }
      relations_.push_back(std::move(r));
    }
  }

  void ReadDefRows(MdbTableDef* def, const std::function<void(std::vector<Value>&)>& row) const {
    if (def->num_cols == 0) return;

    const int row_count_offset = mdb_->fmt->row_count_offset;
    std::vector<MdbField> fields(def->num_cols);
    std::vector<Value> values(def->num_cols);
    std::vector<unsigned char> page(header_.page_size);
    const std::uint64_t max_pages = FileSize() / header_.page_size;
    std::uint64_t pages_seen = 0;
    std::uint64_t delivered = 0;

    mdb_rewind_table(def);
    while (mdb_read_next_dpg(def) != 0) {
      // libmdb falls back to a scan of every page when the usage map is unknown; that scan
      // ends at the end of the file, and this bound catches a map that loops.
      if (++pages_seen > max_pages) Damaged(path_);
      const int rows = Get16(mdb_->pg_buf + row_count_offset);
      if (row_count_offset + 2 + 2 * rows > static_cast<int>(header_.page_size)) Damaged(path_);
      for (int r = 0; r < rows; ++r) {
        int start = 0;
        std::size_t len = 0;
        if (mdb_find_row(mdb_, r, &start, &len) != 0 || len == 0) continue;
        // 0x8000: deleted, or the new home of a moved row (reached through its pointer).
        if (start & 0x8000) continue;
        if (start & 0x4000) {
          // The row has moved to another page; this slot holds its page/row pointer.
          ReadMovedRow(def, start & kOffsetMask, fields, values, row);
          ++delivered;
          continue;
        }
        CrackAndDeliver(def, start & kOffsetMask, len, fields, values, row);
        ++delivered;
      }
    }
    // libmdb ends a scan silently when a page cannot be read; a page that the table's usage map
    // still lists means the file was cut short or is damaged, and so do fewer rows than the
    // table definition counts. (More can be sound: Access does not always count a row that it
    // added last.)
    if (def->usage_map != nullptr &&
        mdb_map_find_next(mdb_, def->usage_map, static_cast<unsigned>(def->map_sz), def->cur_phys_pg) > 0)
      Damaged(path_);
    if (delivered < def->num_rows) Damaged(path_);
  }

  std::uint64_t FileSize() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
  }

  // ACE marks a calculated column in the extra flags byte of its descriptor on the table
  // definition pages (after the flags byte), which libmdb does not keep; the descriptors are
  // read again here, matched to libmdb's columns by their number in the row.
  void FindCalculatedColumns(MdbCatalogEntry* entry, MdbTableDef* def) {
    const MdbFormatConstants* fmt = mdb_->fmt;
    if (mdb_read_pg(mdb_, entry->table_pg) != fmt->pg_size) Damaged(path_);
    int pos = fmt->tab_cols_start_offset + static_cast<int>(def->num_real_idxs) * fmt->tab_ridx_entry_size;
    const auto page_size = static_cast<std::size_t>(fmt->pg_size);
    std::uint64_t hops = 0;
    // The definition runs on through pages linked by the pointer at 4, their bytes from 8 on.
    auto next_page = [&] {
      const std::uint32_t next = Get32(mdb_->pg_buf + 4);
      if (next == 0 || next * page_size >= FileSize() || ++hops > FileSize() / page_size ||
          mdb_read_pg(mdb_, next) != fmt->pg_size)
        Damaged(path_);
    };
    auto read = [&](unsigned char* out, std::size_t n) {
      while (n > 0) {
        while (static_cast<std::size_t>(pos) >= page_size) {
          pos -= static_cast<int>(page_size - 8);
          next_page();
        }
        const std::size_t take = std::min(n, page_size - static_cast<std::size_t>(pos));
        std::memcpy(out, mdb_->pg_buf + pos, take);
        out += take;
        n -= take;
        pos += static_cast<int>(take);
      }
    };
    std::vector<unsigned char> desc(fmt->tab_col_entry_size);
    std::vector<int> calculated_numbers;
    for (unsigned c = 0; c < def->num_cols; ++c) {
      read(desc.data(), desc.size());
      if (desc[fmt->col_flags_offset + 1u] & 0xc0)
        calculated_numbers.push_back(Get16(desc.data() + fmt->tab_row_col_num_offset));
    }
    for (unsigned c = 0; c < def->num_cols; ++c) {
      auto* col = static_cast<MdbColumn*>(g_ptr_array_index(def->columns, c));
      if (std::find(calculated_numbers.begin(), calculated_numbers.end(), col->row_col_num) !=
          calculated_numbers.end())
        calculated_.push_back(col);
    }
  }

  bool IsCalculated(const MdbColumn* col) const {
    return std::find(calculated_.begin(), calculated_.end(), col) != calculated_.end();
  }

  JetTable Describe(MdbCatalogEntry* entry, MdbTableDef* def) const {
    JetTable t;
    t.name = entry->object_name;
    t.rows = def->num_rows;
    for (unsigned c = 0; c < def->num_cols; ++c) {
      auto* col = static_cast<MdbColumn*>(g_ptr_array_index(def->columns, c));
      JetColumn jc;
      jc.name = col->name;
      jc.type = MapType(col->col_type);
      if (IsCalculated(col)) {
        // Its value follows from the other fields; the result's storage form depends on a
        // property, and libmdb reads none of it.
        jc.type = 0;
        jc.left_out = "calculated field";
      } else if (jc.type == 0) {
        jc.left_out = "attachment or multi-value field";
      }
      if (col->col_type == MDB_TEXT)
        jc.size = header_.wide_text() ? col->col_size / 2 : col->col_size;
      else if (col->col_type == MDB_BINARY)
        jc.size = col->col_size;
      if (col->is_fixed || FixedWidth(col->col_type) > 0) jc.attributes |= kFixedField;
      if (col->is_long_auto) jc.attributes |= kAutoIncrField;
      t.columns.push_back(std::move(jc));
    }
    if (def->indices != nullptr) {
      for (unsigned i = 0; i < def->indices->len; ++i) {
        auto* idx = static_cast<MdbIndex*>(g_ptr_array_index(def->indices, i));
        if (idx == nullptr || idx->index_type == 2) continue;  // the many side of a relation
        JetIndex ji;
        ji.name = idx->name;
        ji.primary = idx->index_type == 1;
        ji.unique = ji.primary || (idx->flags & MDB_IDX_UNIQUE) != 0;
        bool valid = idx->num_keys > 0 && idx->num_keys <= MDB_MAX_IDX_COLS;
        for (unsigned k = 0; valid && k < idx->num_keys; ++k) {
          const int n = idx->key_col_num[k];
          if (n < 1 || n > static_cast<int>(def->num_cols)) {
            valid = false;
            break;
          }
          ji.columns.push_back(t.columns[static_cast<std::size_t>(n - 1)].name);
        }
        if (valid) t.indexes.push_back(std::move(ji));
      }
    }
    return t;
  }

  void ReadMovedRow(MdbTableDef* def, int slot, std::vector<MdbField>& fields,
                    std::vector<Value>& values,
                    const std::function<void(std::vector<Value>&)>& row) const {
    if (slot + 4 > static_cast<int>(header_.page_size)) Damaged(path_);
    const std::uint32_t pg_row = Get32(mdb_->pg_buf + slot);
    const std::uint32_t pg = pg_row >> 8;
    if (pg == 0 || static_cast<std::uint64_t>(pg) * header_.page_size >= FileSize()) Damaged(path_);
    // Crack the row on its own page; long values read on the way reuse the spare buffer, so the
    // current page is kept aside and put back afterwards.
    std::vector<unsigned char> saved(mdb_->pg_buf, mdb_->pg_buf + header_.page_size);
    if (mdb_read_alt_pg(mdb_, pg) != static_cast<ssize_t>(header_.page_size)) Damaged(path_);
    mdb_swap_pgbuf(mdb_);
    auto restore = [&] { std::memcpy(mdb_->pg_buf, saved.data(), saved.size()); };
    int start = 0;
    std::size_t len = 0;
    const bool found = mdb_find_row(mdb_, static_cast<int>(pg_row & 0xff), &start, &len) == 0 && len > 0;
    try {
      if (found && (start & 0x4000) == 0)
        CrackAndDeliver(def, start & kOffsetMask, len, fields, values, row);
    } catch (...) {
      restore();
      throw;
    }
    restore();
    if (!found) Damaged(path_);
  }

  void CrackAndDeliver(MdbTableDef* def, int start, std::size_t len, std::vector<MdbField>& fields,
                       std::vector<Value>& values,
                       const std::function<void(std::vector<Value>&)>& row) const {
    if (start + len > header_.page_size || len < static_cast<std::size_t>(header_.wide_text() ? 2 : 1))
      Damaged(path_);
    const int n = mdb_crack_row(def, start, len, fields.data());
    if (n < 0) Damaged(path_);
    for (auto& v : values) v = Value::Null();
    for (int i = 0; i < n && i < static_cast<int>(def->num_cols); ++i) {
      const MdbField& f = fields[static_cast<std::size_t>(i)];
      if (f.colnum < 0 || f.colnum >= static_cast<int>(def->num_cols)) Damaged(path_);
      auto* col = static_cast<MdbColumn*>(g_ptr_array_index(def->columns, f.colnum));
      values[static_cast<std::size_t>(f.colnum)] = DecodeField(col, f);
    }
    row(values);
  }

  // The bytes of a field, checked to lie inside the page buffer.
  const unsigned char* FieldBytes(const MdbField& f, std::size_t need) const {
    if (f.start < 0 || f.siz < 0 || static_cast<std::size_t>(f.siz) < need ||
        static_cast<std::size_t>(f.start) + static_cast<std::size_t>(f.siz) > header_.page_size)
      Damaged(path_);
    return mdb_->pg_buf + f.start;
  }

  Value DecodeField(MdbColumn* col, const MdbField& f) const {
    if (col->col_type == MDB_BOOL) return Value::Boolean(!f.is_null);  // kept in the null mask
    if (f.is_null || col->col_type == MDB_COMPLEX || IsCalculated(col)) return Value::Null();
    const std::size_t width = FixedWidth(col->col_type);
    const unsigned char* p = FieldBytes(f, width);
    switch (col->col_type) {
      case MDB_BYTE: return Value::Byte(p[0]);
      case MDB_INT: return Value::Integer(static_cast<std::int16_t>(Get16(p)));
      case MDB_LONGINT:
      case MDB_COMPLEX: return Value::Long(static_cast<std::int32_t>(Get32(p)));
      case MDB_MONEY: {
        const std::uint64_t raw = Get32(p) | static_cast<std::uint64_t>(Get32(p + 4)) << 32;
        return Value::Currency(static_cast<std::int64_t>(raw));
      }
      case MDB_FLOAT: {
        float v;
        std::memcpy(&v, p, 4);
        return Value::Single(v);
      }
      case MDB_DOUBLE:
      case MDB_DATETIME: {
        double v;
        std::memcpy(&v, p, 8);
        return col->col_type == MDB_DOUBLE ? Value::Double(v) : Value::Date(v);
      }
      case MDB_REPID: return Value::Guid(DecodeGuid(p));
      case kMdbBigInt: return Value::BigInt(static_cast<std::int64_t>(Get32(p) | std::uint64_t{Get32(p + 4)} << 32));
      case kMdbExtDateTime: return Value::Date(ExtendedDateSerial(p));
      case MDB_NUMERIC:
        // libmdb 1.0 reads precision and scale into each other's fields; the scale is the
        // smaller of the two whichever way round they come.
        return Value::Decimal(DecodeNumeric(p, std::min(col->col_prec, col->col_scale)));
      case MDB_TEXT: return Value::Text(DecodeText(p, static_cast<std::size_t>(f.siz)));
      case MDB_MEMO: {
        const auto bytes = ReadLongValue(p, static_cast<std::size_t>(f.siz));
        return Value::Text(DecodeText(bytes.data(), bytes.size()));
      }
      case MDB_OLE: return Value::Binary(ReadLongValue(p, static_cast<std::size_t>(f.siz)));
      default: return Value::Binary(std::vector<std::uint8_t>(p, p + f.siz));
    }
  }

  // "DDDDDDDDDDDDDDDDDDD:TTTTTTTTTTTTTTTTTTT:7": days since 0001-01-01, then the time of day in
  // units of 100 ns; as a day serial of the engine's Date/Time (to about a microsecond).
  double ExtendedDateSerial(const unsigned char* p) const {
    auto number = [&](std::size_t at) {
      std::uint64_t v = 0;
      for (std::size_t i = at; i < at + 19; ++i) {
        if (p[i] < '0' || p[i] > '9') Damaged(path_);
        v = v * 10 + (p[i] - '0');
      }
      return v;
    };
    if (p[19] != ':' || p[39] != ':') Damaged(path_);
    const std::uint64_t days = number(0);
    const std::uint64_t ticks = number(20);
    constexpr std::uint64_t kTicksPerDay = 864000000000;
    constexpr std::int64_t kDaysTo18991230 = 693593;
    if (days > 3652058 || ticks >= kTicksPerDay) Damaged(path_);  // after 9999-12-31
    const auto day = static_cast<std::int64_t>(days) - kDaysTo18991230;
    const double time = static_cast<double>(ticks) / static_cast<double>(kTicksPerDay);
    // Before 1899-12-30 the serial counts the days down and the time of day up.
    return day < 0 ? static_cast<double>(day) - time : static_cast<double>(day) + time;
  }

  std::string DecodeText(const unsigned char* p, std::size_t n) const {
    return header_.wide_text() ? DecodeJet4Text(p, n) : decoder_.Decode(p, n);
  }

  // A memo or OLE value: its 12-byte header gives the length and says whether the bytes follow
  // inline, sit in one row of a long-value page, or run through a chain of such rows.
  std::vector<std::uint8_t> ReadLongValue(const unsigned char* p, std::size_t size) const {
    if (size < kMemoHeader) return {};  // an empty value stores no header
    const std::uint32_t head = Get32(p);
    const std::uint32_t total = head & 0x3fffffff;
    const std::uint32_t flags = head & 0xc0000000;
    if (flags == 0x80000000) {
      if (total > size - kMemoHeader) Damaged(path_);
      return std::vector<std::uint8_t>(p + kMemoHeader, p + kMemoHeader + total);
    }
    if (total > FileSize()) Damaged(path_);
    std::vector<std::uint8_t> out;
    out.reserve(total);
    std::uint32_t pg_row = Get32(p + 4);
    const bool chained = flags == 0;
    if (flags != 0x40000000 && !chained) Damaged(path_);
    const std::uint64_t max_steps = FileSize() / header_.page_size * 256 + 1;
    for (std::uint64_t step = 0; out.size() < total; ++step) {
      if (pg_row >> 8 == 0 || step > max_steps) Damaged(path_);
      void* buf = nullptr;
      int off = 0;
      std::size_t len = 0;
      if (static_cast<std::uint64_t>(pg_row >> 8) * header_.page_size >= FileSize() ||
          mdb_find_pg_row(mdb_, static_cast<int>(pg_row), &buf, &off, &len) != 0 || buf == nullptr ||
          off < 0 || off + len > header_.page_size)
        Damaged(path_);
      // Only a long-value page may hold long values: page type 1 and "LVAL" where a data page
      // names its table.
      const auto* lval_page = static_cast<const unsigned char*>(buf);
      if (lval_page[0] != 0x01 || std::memcmp(lval_page + 4, "LVAL", 4) != 0) Damaged(path_);
      const auto* row = lval_page + off;
      std::size_t skip = 0;
      if (chained) {
        if (len < 4) Damaged(path_);
        pg_row = Get32(row);
        skip = 4;
      }
      const std::size_t take = std::min<std::size_t>(len - skip, total - out.size());
      out.insert(out.end(), row + skip, row + skip + take);
      if (!chained) break;
      if (take == 0 && out.size() < total && pg_row == 0) break;
    }
    if (out.size() != total) Damaged(path_);
    return out;
  }

  std::string path_;
  HeaderInfo header_;
  CodePageDecoder decoder_;
  MdbHandle* mdb_ = nullptr;
  std::vector<MdbTableDef*> defs_;
  std::vector<JetTable> tables_;
  std::vector<const MdbColumn*> calculated_;
  std::vector<JetRelation> relations_;
};

// ---------------------------------------------------------------------------------------------
// Isolation. libmdb has no defence against a damaged file: it can crash, loop or allocate without
// bound on one. So libmdb only ever runs in a child process: the child opens the file, reads the
// catalog or one table and streams the results through a pipe; the parent turns them back into
// tables and values. A child that dies, or that sends nothing for kStallSeconds, means a damaged
// file (3049). The child's standard output and error go to /dev/null, where libmdb's warnings
// and page dumps belong.

// Bounds the child's address space, so that a damaged length cannot make libmdb take the
// machine's memory; the allocation then fails and the child dies. Not under AddressSanitizer,
// whose shadow memory needs far more address space than this.
#if defined(__SANITIZE_ADDRESS__)
#define DBIMPORT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DBIMPORT_ASAN 1
#endif
#endif
#ifndef DBIMPORT_ASAN
constexpr int kStallSeconds = 10;
constexpr rlim_t kChildAddressSpace = rlim_t{4} << 30;
void LimitChildMemory() {
  rlimit limit{kChildAddressSpace, kChildAddressSpace};
  ::setrlimit(RLIMIT_AS, &limit);
}
#else
// Without the memory bound a stuck child may allocate for as long as it is given: give it less
// time (about a gigabyte and a half under the sanitizer's allocator).
constexpr int kStallSeconds = 3;
void LimitChildMemory() {}
#endif

enum Tag : unsigned char { kTagTables = 'T', kTagRow = 'R', kTagEnd = 'E', kTagError = 'X' };

class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  void U8(unsigned char v) { buf_ += static_cast<char>(v); }
  void U32(std::uint32_t v) { Raw(&v, 4); }
  void I64(std::int64_t v) { Raw(&v, 8); }
  void F64(double v) { Raw(&v, 8); }
  void Str(const std::string& s) {
    U32(static_cast<std::uint32_t>(s.size()));
    Raw(s.data(), s.size());
  }
  void Bytes(const std::vector<std::uint8_t>& b) {
    U32(static_cast<std::uint32_t>(b.size()));
    Raw(b.data(), b.size());
  }
  void Val(const Value& v) {
    U8(static_cast<unsigned char>(v.kind()));
    switch (v.kind()) {
      case Value::Kind::kNull: break;
      case Value::Kind::kBoolean: U8(v.AsBool() ? 1 : 0); break;
      case Value::Kind::kByte:
      case Value::Kind::kInteger:
      case Value::Kind::kLong:
      case Value::Kind::kBigInt:
      case Value::Kind::kCurrency: I64(v.AsInt()); break;
      case Value::Kind::kSingle:
      case Value::Kind::kDouble:
      case Value::Kind::kDate: F64(v.AsDouble()); break;
      case Value::Kind::kText:
      case Value::Kind::kGuid:
      case Value::Kind::kDecimal: Str(v.AsText()); break;
      case Value::Kind::kBinary: Bytes(v.AsBinary()); break;
    }
  }
  void MaybeFlush() {
    if (buf_.size() >= 1 << 16) Flush();
  }
  void Flush() {
    std::size_t done = 0;
    while (done < buf_.size()) {
      const ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) _exit(3);  // the parent has gone
      done += static_cast<std::size_t>(n);
    }
    buf_.clear();
  }

 private:
  void Raw(const void* p, std::size_t n) { buf_.append(static_cast<const char*>(p), n); }
  int fd_;
  std::string buf_;
};

// The parent's end of a child: reads its stream with the stall limit, and on destruction kills
// the child if it still runs and reaps it.
class Child {
 public:
  // Starts the child, which runs `work` with its stream to the parent and the read end of the
  // parent's requests, and ends when `work` returns.
  Child(std::string path, const std::function<void(Writer&, int requests)>& work) : path_(std::move(path)) {
    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw EngineError(kErrCannotOpenFile, path_);
    if (::pipe2(in, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      throw EngineError(kErrCannotOpenFile, path_);
    }
    pid_ = ::fork();
    if (pid_ < 0) {
      for (int fd : {out[0], out[1], in[0], in[1]}) ::close(fd);
      throw EngineError(kErrCannotOpenFile, path_);
    }
    if (pid_ == 0) {
      ::close(out[0]);
      ::close(in[1]);
      LimitChildMemory();
      const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null_fd >= 0) {
        // libmdb writes warnings and page dumps to both; neither belongs to the caller's output.
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
      }
      Writer w(out[1]);
      try {
        work(w, in[0]);
      } catch (...) {
        WriteError(w, std::current_exception(), path_);
      }
      w.Flush();
      _exit(0);
    }
    ::close(out[1]);
    ::close(in[0]);
    // Room for a few of the child's 64 KB writes, so that it reads on while the parent stores.
    ::fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
    fd_ = out[0];
    request_fd_ = in[1];
  }
  ~Child() {
    if (fd_ >= 0) ::close(fd_);
    if (request_fd_ >= 0) ::close(request_fd_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  // An error as the child sends it: the error tag, number and description, and the end tag.
  static void WriteError(Writer& w, const std::exception_ptr& error, const std::string& path) {
    try {
      std::rethrow_exception(error);
    } catch (const EngineError& e) {
      w.U8(kTagError);
      w.U32(static_cast<std::uint32_t>(e.number()));
      w.Str(e.description());
    } catch (...) {
      w.U8(kTagError);
      w.U32(kErrCannotOpen);
      w.Str(ErrorDescription(kErrCannotOpen, path));
    }
    w.U8(kTagEnd);
  }
  // Sends a request to the child; false when it has gone.
  bool Request(std::uint32_t v) {
    const char* p = reinterpret_cast<const char*>(&v);
    std::size_t done = 0;
    while (done < sizeof v) {
      const ssize_t n = ::write(request_fd_, p + done, sizeof v - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // In the child: the next request, or nullopt when the parent has closed its end.
  static std::optional<std::uint32_t> NextRequest(int fd) {
    std::uint32_t v = 0;
    auto* p = reinterpret_cast<char*>(&v);
    std::size_t done = 0;
    while (done < sizeof v) {
      const ssize_t n = ::read(fd, p + done, sizeof v - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      done += static_cast<std::size_t>(n);
    }
    return v;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  unsigned char U8() {
    unsigned char v;
    Read(&v, 1);
    return v;
  }
  std::uint32_t U32() {
    std::uint32_t v;
    Read(&v, 4);
    return v;
  }
  std::int64_t I64() {
    std::int64_t v;
    Read(&v, 8);
    return v;
  }
  double F64() {
    double v;
    Read(&v, 8);
    return v;
  }
  std::string Str() {
    std::string s(U32(), '\0');
    Read(s.data(), s.size());
    return s;
  }
  Value Val() {
    switch (static_cast<Value::Kind>(U8())) {
      case Value::Kind::kNull: return Value::Null();
      case Value::Kind::kBoolean: return Value::Boolean(U8() != 0);
      case Value::Kind::kByte: return Value::Byte(static_cast<std::uint8_t>(I64()));
      case Value::Kind::kInteger: return Value::Integer(static_cast<std::int16_t>(I64()));
      case Value::Kind::kLong: return Value::Long(static_cast<std::int32_t>(I64()));
      case Value::Kind::kBigInt: return Value::BigInt(I64());
      case Value::Kind::kCurrency: return Value::Currency(I64());
      case Value::Kind::kSingle: return Value::Single(static_cast<float>(F64()));
      case Value::Kind::kDouble: return Value::Double(F64());
      case Value::Kind::kDate: return Value::Date(F64());
      case Value::Kind::kText: return Value::Text(Str());
      case Value::Kind::kGuid: return Value::Guid(Str());
      case Value::Kind::kDecimal: return Value::Decimal(Str());
      case Value::Kind::kBinary: {
        std::vector<std::uint8_t> b(U32());
        Read(b.data(), b.size());
        return Value::Binary(std::move(b));
      }
    }
    Damaged(path_);
  }
  // After an error tag: rethrows the child's error.
  [[noreturn]] void ThrowError() {
    const auto number = static_cast<int>(U32());
    std::string description = Str();
    throw EngineError(number, std::move(description), true);
  }

 private:
  void Read(void* dst, std::size_t n) {
    auto* out = static_cast<char*>(dst);
    while (n > 0) {
      if (pos_ == len_) Fill();
      const std::size_t take = std::min(n, len_ - pos_);
      std::memcpy(out, buf_.data() + pos_, take);
      pos_ += take;
      out += take;
      n -= take;
    }
  }
  void Fill() {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, kStallSeconds * 1000);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) Damaged(path_);  // the child is stuck
      const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Damaged(path_);  // the child died before the end of its stream
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      return;
    }
  }

  std::string path_;
  pid_t pid_ = -1;
  int fd_ = -1;
  int request_fd_ = -1;
  std::array<char, 1 << 16> buf_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// One child per open file: it reads the catalog once and sends the tables, then reads the tables
// the parent asks for, one request (a table's number) at a time, each answered by its rows and
// the end tag, or by an error. After an error, or when the child has gone, the next request starts
// a new child.
class IsolatedJetFile final : public JetFile {
 public:
  IsolatedJetFile(std::string path, const HeaderInfo& header) : path_(std::move(path)), header_(header) {
    Start(true);
  }

  int Version() const override { return header_.version; }
  const std::vector<JetTable>& Tables() const override { return tables_; }
  const std::vector<JetRelation>& Relations() const override { return relations_; }

  void ReadRows(const std::string& table,
                const std::function<void(std::vector<Value>&)>& row) const override {
    std::size_t number = tables_.size();
    for (std::size_t i = 0; i < tables_.size(); ++i)
      if (tables_[i].name == table) number = i;
    if (number == tables_.size()) throw EngineError(kErrTableNotFound, table);
    if (!child_ || !child_->Request(static_cast<std::uint32_t>(number))) {
      Start(false);
      if (!child_->Request(static_cast<std::uint32_t>(number))) Damaged(path_);
    }
    std::vector<Value> values(tables_[number].columns.size());
    try {
      for (;;) {
        const unsigned char tag = child_->U8();
        if (tag == kTagEnd) return;
        if (tag == kTagError) child_->ThrowError();
        if (tag != kTagRow) Damaged(path_);
        for (auto& v : values) v = child_->Val();
        row(values);
      }
    } catch (...) {
      child_.reset();  // the stream is not at a reply's end any more
      throw;
    }
  }

 private:
  // Starts the child and reads its catalog; the first time it becomes the file's tables, later
  // it must be the same (the file may have changed since).
  void Start(bool first) const {
    child_.reset();
    auto child = std::make_unique<Child>(path_, [this](Writer& w, int requests) { Serve(w, requests); });
    const unsigned char tag = child->U8();
    if (tag == kTagError) child->ThrowError();
    if (tag != kTagTables) Damaged(path_);
    std::vector<JetTable> tables(child->U32());
    for (auto& t : tables) {
      t.name = child->Str();
      t.rows = child->I64();
      t.columns.resize(child->U32());
      for (auto& c : t.columns) {
        c.name = child->Str();
        c.type = static_cast<int>(child->U32());
        c.size = static_cast<int>(child->U32());
        c.attributes = static_cast<int>(child->U32());
        c.left_out = child->Str();
      }
      t.indexes.resize(child->U32());
      for (auto& i : t.indexes) {
        i.name = child->Str();
        i.primary = child->U8() != 0;
        i.unique = child->U8() != 0;
        i.columns.resize(child->U32());
        for (auto& c : i.columns) c = child->Str();
      }
    }
    std::vector<JetRelation> relations(child->U32());
    for (auto& r : relations) {
      r.name = child->Str();
      r.table = child->Str();
      r.foreign_table = child->Str();
      r.attributes = static_cast<int>(child->U32());
      const std::uint32_t n = child->U32();
      for (std::uint32_t k = 0; k < n; ++k) {
        r.columns.push_back(child->Str());
        r.foreign_columns.push_back(child->Str());
      }
    }
    if (child->U8() != kTagEnd) Damaged(path_);
    if (first) {
      tables_ = std::move(tables);
      relations_ = std::move(relations);
    } else {
      bool same = tables.size() == tables_.size();
      for (std::size_t i = 0; same && i < tables.size(); ++i)
        same = tables[i].name == tables_[i].name && tables[i].columns.size() == tables_[i].columns.size();
      if (!same) Damaged(path_);
    }
    child_ = std::move(child);
  }

  // The child's side.
  void Serve(Writer& w, int requests) const {
    LibmdbReader reader(path_, header_);
    reader.Load();
    w.U8(kTagTables);
    w.U32(static_cast<std::uint32_t>(reader.Tables().size()));
    for (const auto& t : reader.Tables()) {
      w.Str(t.name);
      w.I64(t.rows);
      w.U32(static_cast<std::uint32_t>(t.columns.size()));
      for (const auto& c : t.columns) {
        w.Str(c.name);
        w.U32(static_cast<std::uint32_t>(c.type));
        w.U32(static_cast<std::uint32_t>(c.size));
        w.U32(static_cast<std::uint32_t>(c.attributes));
        w.Str(c.left_out);
      }
      w.U32(static_cast<std::uint32_t>(t.indexes.size()));
      for (const auto& i : t.indexes) {
        w.Str(i.name);
        w.U8(i.primary ? 1 : 0);
        w.U8(i.unique ? 1 : 0);
        w.U32(static_cast<std::uint32_t>(i.columns.size()));
        for (const auto& c : i.columns) w.Str(c);
      }
    }
    w.U32(static_cast<std::uint32_t>(reader.Relations().size()));
    for (const auto& r : reader.Relations()) {
      w.Str(r.name);
      w.Str(r.table);
      w.Str(r.foreign_table);
      w.U32(static_cast<std::uint32_t>(r.attributes));
      w.U32(static_cast<std::uint32_t>(r.columns.size()));
      for (std::size_t k = 0; k < r.columns.size(); ++k) {
        w.Str(r.columns[k]);
        w.Str(r.foreign_columns[k]);
      }
    }
    w.U8(kTagEnd);
    w.Flush();
    while (const auto number = Child::NextRequest(requests)) {
      try {
        if (*number >= reader.Tables().size()) Damaged(path_);
        reader.ReadRows(reader.Tables()[*number].name, [&](std::vector<Value>& values) {
          w.U8(kTagRow);
          for (const auto& v : values) w.Val(v);
          w.MaybeFlush();
        });
        w.U8(kTagEnd);
      } catch (...) {
        Child::WriteError(w, std::current_exception(), path_);
      }
      w.Flush();
    }
  }

  std::string path_;
  HeaderInfo header_;
  mutable std::vector<JetTable> tables_;
  mutable std::unique_ptr<Child> child_;
  mutable std::vector<JetRelation> relations_;
};

}  // namespace

bool JetFile::HasJetSignature(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[kJetSignatureSize];
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  return n > 0 && JetSignatureOf(head, static_cast<std::size_t>(n)) != JetFormatName::kNone;
}

std::unique_ptr<JetFile> JetFile::Open(const std::string& path, std::string_view password) {
  struct stat st {};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) {
    if (errno == EACCES) throw EngineError(kErrCannotOpenFile, path);
    throw EngineError(kErrFileNotFound, path);
  }
  if (!S_ISREG(st.st_mode)) throw EngineError(kErrCannotOpenFile, path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EngineError(kErrCannotOpenFile, path);
  std::vector<unsigned char> head(4096);
  const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
  ::close(fd);
  if (n < 0) throw EngineError(kErrCannotOpenFile, path);
  const HeaderInfo info = CheckHeader(head.data(), static_cast<std::size_t>(n),
                                      static_cast<std::uint64_t>(st.st_size), path, password);
  return std::make_unique<IsolatedJetFile>(path, info);
}

bool JetFile::LockFileHeld(const std::string& path) {
  // The lock file has the database's base name and the extension .ldb.
  const std::string ldb = WithoutExtension(path) + ".ldb";
  const int fd = ::open(ldb.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  bool held = false;
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  query.l_start = 0;
  query.l_len = 0;  // the whole file, as far as it may grow
  if (::fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK) held = true;
  if (!held) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      held = errno == EWOULDBLOCK;
    } else {
      ::flock(fd, LOCK_UN);
    }
  }
  ::close(fd);
  return held;
}

}  // namespace dbimport
