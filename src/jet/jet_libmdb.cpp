#include "jet/jet_libmdb.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "base/error.h"
#include "jet/jet_values.h"

extern "C" {
#include <mdbtools.h>
}

namespace dbimport::jet {
namespace {

constexpr int kOffsetMask = 0x1fff;  // row offsets carry the delete and lookup flags above
constexpr std::size_t kMemoHeader = 12;

// Column types that came with Access 2007 and later, beyond libmdb's list.
constexpr int kMdbBigInt = 0x13;       // "large number": a signed 64-bit integer
constexpr int kMdbExtDateTime = 0x14;  // extended date/time: 42 characters of text
constexpr std::size_t kExtDateWidth = 42;

// 0 for a column that is left out of the copy (attachments and multi-value fields: their row
// holds only a key into hidden tables).
int MapType(int mdb_type) {
  switch (mdb_type) {
    case MDB_BOOL:
      return kTypeBoolean;
    case MDB_BYTE:
      return kTypeByte;
    case MDB_INT:
      return kTypeInteger;
    case MDB_LONGINT:
      return kTypeLong;
    case MDB_MONEY:
      return kTypeCurrency;
    case MDB_FLOAT:
      return kTypeSingle;
    case MDB_DOUBLE:
      return kTypeDouble;
    case MDB_DATETIME:
      return kTypeDate;
    case MDB_BINARY:
      return kTypeBinary;
    case MDB_TEXT:
      return kTypeText;
    case MDB_OLE:
      return kTypeLongBinary;
    case MDB_MEMO:
      return kTypeMemo;
    case MDB_REPID:
      return kTypeGuid;
    case MDB_NUMERIC:
      return kTypeDecimal;
    case MDB_COMPLEX:
      return 0;
    case kMdbBigInt:
      return kTypeBigInt;
    case kMdbExtDateTime:
      return kTypeDate;
    default:
      return kTypeBinary;  // unknown: passed on as its bytes
  }
}

// Bytes a fixed column of this type needs; 0 for variable ones.
std::size_t FixedWidth(int mdb_type) {
  switch (mdb_type) {
    case MDB_BYTE:
      return 1;
    case MDB_INT:
      return 2;
    case MDB_LONGINT:
    case MDB_FLOAT:
    case MDB_COMPLEX:
      return 4;
    case kMdbBigInt:
    case MDB_MONEY:
    case MDB_DOUBLE:
    case MDB_DATETIME:
      return 8;
    case MDB_REPID:
      return 16;
    case MDB_NUMERIC:
      return 17;
    case kMdbExtDateTime:
      return kExtDateWidth;
    default:
      return 0;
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
    TakeFileSize();
    mdb_ = mdb_open(path_.c_str(), MDB_NOFLAGS);
    if (mdb_ == nullptr) Damaged(path_);
    if (mdb_->fmt == nullptr || static_cast<std::size_t>(mdb_->fmt->pg_size) != header_.page_size) Damaged(path_);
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

  void ReadRows(const std::string& table, const std::function<void(std::vector<Value>&)>& row) const override {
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
    if (catalog_entry->table_pg == 0 || catalog_entry->table_pg * header_.page_size >= FileSize()) Damaged(path_);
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
        case Value::Kind::kByte:
        case Value::Kind::kInteger:
        case Value::Kind::kLong:
        case Value::Kind::kBigInt:
          return static_cast<long>(v.AsInt());
        default:
          return 0L;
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
      std::stable_sort(parts.begin(), parts.end(),
                       [](const Part& a, const Part& b) { return a.position < b.position; });
      for (const Part& p : parts) {
        r.columns.push_back(p.column);
        r.foreign_columns.push_back(p.foreign_column);
      }
      relations_.push_back(std::move(r));
    }
  }

  void ReadDefRows(MdbTableDef* def, const std::function<void(std::vector<Value>&)>& row) const {
    if (def->num_cols == 0) return;
    TakeFileSize();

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

  // The file's size, the bound of every page number and length read from it: taken when the
  // catalog is read and again before each table's rows, not for each value (a stat call per
  // long value and moved row would cost more than reading them).
  std::uint64_t FileSize() const { return file_size_; }
  void TakeFileSize() const {
    struct stat st {};
    file_size_ = ::stat(path_.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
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
      if (std::find(calculated_numbers.begin(), calculated_numbers.end(), col->row_col_num) != calculated_numbers.end())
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

  void ReadMovedRow(MdbTableDef* def, int slot, std::vector<MdbField>& fields, std::vector<Value>& values,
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
      if (found && (start & 0x4000) == 0) CrackAndDeliver(def, start & kOffsetMask, len, fields, values, row);
    } catch (...) {
      restore();
      throw;
    }
    restore();
    if (!found) Damaged(path_);
  }

  void CrackAndDeliver(MdbTableDef* def, int start, std::size_t len, std::vector<MdbField>& fields,
                       std::vector<Value>& values, const std::function<void(std::vector<Value>&)>& row) const {
    if (start + len > header_.page_size || len < static_cast<std::size_t>(header_.wide_text() ? 2 : 1)) Damaged(path_);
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
      case MDB_BYTE:
        return Value::Byte(p[0]);
      case MDB_INT:
        return Value::Integer(static_cast<std::int16_t>(Get16(p)));
      case MDB_LONGINT:
      case MDB_COMPLEX:
        return Value::Long(static_cast<std::int32_t>(Get32(p)));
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
      case MDB_REPID:
        return Value::Guid(DecodeGuid(p));
      case kMdbBigInt:
        return Value::BigInt(static_cast<std::int64_t>(Get32(p) | std::uint64_t{Get32(p + 4)} << 32));
      case kMdbExtDateTime:
        return Value::Date(ExtendedDateSerial(p));
      case MDB_NUMERIC:
        // libmdb 1.0 reads precision and scale into each other's fields; the scale is the
        // smaller of the two whichever way round they come.
        return Value::Decimal(DecodeNumeric(p, std::min(col->col_prec, col->col_scale)));
      case MDB_TEXT:
        return Value::Text(DecodeText(p, static_cast<std::size_t>(f.siz)));
      case MDB_MEMO: {
        const auto bytes = ReadLongValue(p, static_cast<std::size_t>(f.siz));
        return Value::Text(DecodeText(bytes.data(), bytes.size()));
      }
      case MDB_OLE:
        return Value::Binary(ReadLongValue(p, static_cast<std::size_t>(f.siz)));
      default:
        return Value::Binary(std::vector<std::uint8_t>(p, p + f.siz));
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
          mdb_find_pg_row(mdb_, static_cast<int>(pg_row), &buf, &off, &len) != 0 || buf == nullptr || off < 0 ||
          off + len > header_.page_size)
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
  mutable std::uint64_t file_size_ = 0;
};

}  // namespace

std::unique_ptr<JetFile> OpenWithLibmdb(const std::string& path, const HeaderInfo& header) {
  auto reader = std::make_unique<LibmdbReader>(path, header);
  reader->Load();
  return reader;
}

}  // namespace dbimport::jet
