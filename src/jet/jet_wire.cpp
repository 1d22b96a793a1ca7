/*
 * Turns the catalog, values and errors into a flat byte stream in the child and back into objects
 * in the parent. Apart from counts, lengths and kind bytes the stream does not describe itself, so
 * a reader method must take the fields in the very order and width its writer counterpart sends
 * them; change both together. The writer only collects in buf_ until MaybeFlush or Flush sends it.
 * The reader draws on its own buffer and calls Fill when that runs dry.
 */
#include "jet/jet_wire.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/error.h"
#include "jet/jet_header.h"

namespace dbimport::jet {

// ---- the numbers and texts

void WireWriter::Raw(const void* p, std::size_t n) { buf_.append(static_cast<const char*>(p), n); }
// Joins what the pipe has split: with 3 bytes of an 8-byte number left in the buffer, it copies
// those, refills and goes on with the other 5. A text longer than the whole buffer arrives the
// same way.
void WireReader::Read(void* dst, std::size_t n) {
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

// (the reader's numbers: WireReader::Fixed, in the header)
void WireWriter::U8(unsigned char v) { buf_ += static_cast<char>(v); }
void WireWriter::U32(std::uint32_t v) { Raw(&v, 4); }
void WireWriter::I64(std::int64_t v) { Raw(&v, 8); }
void WireWriter::F64(double v) { Raw(&v, 8); }

// The length goes first and there is no terminator, so zero bytes inside a text survive.
void WireWriter::Str(const std::string& s) {
  U32(static_cast<std::uint32_t>(s.size()));
  Raw(s.data(), s.size());
}
std::string WireReader::Str() {
  const std::uint32_t n = U32();
  // pos_ never passes len_, so the difference cannot wrap. An empty text always ends here and
  // never waits for another block.
  if (len_ - pos_ >= n) {  // the whole text in the buffer: one copy
    std::string s(buf_.data() + pos_, n);
    pos_ += n;
    return s;
  }
  std::string s(n, '\0');
  Read(s.data(), s.size());
  return s;
}

void WireWriter::Bytes(const std::vector<std::uint8_t>& b) {
  U32(static_cast<std::uint32_t>(b.size()));
  Raw(b.data(), b.size());
}
// (read back in WireReader::Val, the one place binary data comes in)

// ---- values: the kind, then what the kind holds

void WireWriter::Val(const Value& v) {
  U8(static_cast<unsigned char>(v.kind()));
  // Whole-number kinds, Currency among them, are widened to 64 bits, and Single and Date travel as
  // doubles. The kind byte sent before tells the reader which type to narrow them back to, without
  // loss.
  switch (v.kind()) {
    case Value::Kind::kNull:
      break;
    case Value::Kind::kBoolean:
      U8(v.AsBool() ? 1 : 0);
      break;
    case Value::Kind::kByte:
    case Value::Kind::kInteger:
    case Value::Kind::kLong:
    case Value::Kind::kBigInt:
    case Value::Kind::kCurrency:
      I64(v.AsInt());
      break;
    case Value::Kind::kSingle:
    case Value::Kind::kDouble:
    case Value::Kind::kDate:
      F64(v.AsDouble());
      break;
    case Value::Kind::kText:
    case Value::Kind::kGuid:
    case Value::Kind::kDecimal:
      Str(v.AsText());
      break;
    case Value::Kind::kBinary:
      Bytes(v.AsBinary());
      break;
  }
}
Value WireReader::Val() {
  switch (static_cast<Value::Kind>(U8())) {
    case Value::Kind::kNull:
      return Value::Null();
    case Value::Kind::kBoolean:
      return Value::Boolean(U8() != 0);
    case Value::Kind::kByte:
      return Value::Byte(static_cast<std::uint8_t>(I64()));
    case Value::Kind::kInteger:
      return Value::Integer(static_cast<std::int16_t>(I64()));
    case Value::Kind::kLong:
      return Value::Long(static_cast<std::int32_t>(I64()));
    case Value::Kind::kBigInt:
      return Value::BigInt(I64());
    case Value::Kind::kCurrency:
      return Value::Currency(I64());
    case Value::Kind::kSingle:
      return Value::Single(static_cast<float>(F64()));
    case Value::Kind::kDouble:
      return Value::Double(F64());
    case Value::Kind::kDate:
      return Value::Date(F64());
    case Value::Kind::kText:
      return Value::Text(Str());
    case Value::Kind::kGuid:
      return Value::Guid(Str());
    case Value::Kind::kDecimal:
      return Value::Decimal(Str());
    case Value::Kind::kBinary: {
      std::vector<std::uint8_t> b(U32());
      Read(b.data(), b.size());
      return Value::Binary(std::move(b));
    }
  }
  // Reached when the kind byte matches no case. The switch has no default, so a new kind needs its
  // case both here and in WireWriter::Val.
  Damaged(path_);
}

// ---- the catalog

void WireWriter::Catalog(const std::vector<JetTable>& tables, const std::vector<JetRelation>& relations) {
  // Every list is sent as its count and then its entries. The int fields pass through U32 and are
  // cast back in the reader, so a negative one keeps its bits: -1 travels as FF FF FF FF.
  U32(static_cast<std::uint32_t>(tables.size()));
  for (const auto& t : tables) {
    Str(t.name);
    I64(t.rows);
    U32(static_cast<std::uint32_t>(t.columns.size()));
    for (const auto& c : t.columns) {
      Str(c.name);
      U32(static_cast<std::uint32_t>(c.type));
      U32(static_cast<std::uint32_t>(c.size));
      U32(static_cast<std::uint32_t>(c.attributes));
      Str(c.left_out);
    }
    U32(static_cast<std::uint32_t>(t.indexes.size()));
    for (const auto& i : t.indexes) {
      Str(i.name);
      U8(i.primary ? 1 : 0);
      U8(i.unique ? 1 : 0);
      U32(static_cast<std::uint32_t>(i.columns.size()));
      for (const auto& c : i.columns) Str(c);
    }
  }
  U32(static_cast<std::uint32_t>(relations.size()));
  for (const auto& r : relations) {
    Str(r.name);
    Str(r.table);
    Str(r.foreign_table);
    U32(static_cast<std::uint32_t>(r.attributes));
    U32(static_cast<std::uint32_t>(r.columns.size()));
    // The two column lists are paired by position under one count, so foreign_columns must have at
    // least as many entries as columns.
    for (std::size_t k = 0; k < r.columns.size(); ++k) {
      Str(r.columns[k]);
      Str(r.foreign_columns[k]);
    }
  }
}

void WireReader::Catalog(std::vector<JetTable>& tables, std::vector<JetRelation>& relations) {
  tables.resize(U32());
  for (auto& t : tables) {
    t.name = Str();
    t.rows = I64();
    t.columns.resize(U32());
    for (auto& c : t.columns) {
      c.name = Str();
      c.type = static_cast<int>(U32());
      c.size = static_cast<int>(U32());
      c.attributes = static_cast<int>(U32());
      c.left_out = Str();
    }
    t.indexes.resize(U32());
    for (auto& i : t.indexes) {
      i.name = Str();
      i.primary = U8() != 0;
      i.unique = U8() != 0;
      i.columns.resize(U32());
      for (auto& c : i.columns) c = Str();
    }
  }
  relations.resize(U32());
  for (auto& r : relations) {
    r.name = Str();
    r.table = Str();
    r.foreign_table = Str();
    r.attributes = static_cast<int>(U32());
    const std::uint32_t n = U32();
    // The pairs are appended, unlike the lists above that are resized and overwritten, so the
    // caller must pass in relations empty.
    for (std::uint32_t k = 0; k < n; ++k) {
      r.columns.push_back(Str());
      r.foreign_columns.push_back(Str());
    }
  }
}

// ---- errors

void WireWriter::Error(const std::exception_ptr& error, const std::string& path) {
  // Rethrowing is how the type behind an exception_ptr is found; `error` must hold an exception.
  // The result is only buffered, so the caller still has to flush.
  try {
    std::rethrow_exception(error);
  } catch (const EngineError& e) {
    U8(kTagError);
    U32(static_cast<std::uint32_t>(e.number()));
    Str(e.description());
  } catch (...) {
    U8(kTagError);
    U32(kErrCannotOpen);
    Str(ErrorDescription(kErrCannotOpen, path));
  }
  U8(kTagEnd);
}
void WireReader::ThrowError() {
  // Number and description are read in separate statements because the order in which function
  // arguments are evaluated is not fixed, while the stream's order is.
  const auto number = static_cast<int>(U32());
  std::string description = Str();
  throw EngineError(number, std::move(description), true);
}

// ---- the pipe

void WireWriter::MaybeFlush() {
  // Checked only when called, so a block may grow past 65536 bytes; the reader does not mind, as
  // Read joins pieces of any size.
  if (buf_.size() >= 1 << 16) Flush();
}
void WireWriter::Flush() {
  std::size_t done = 0;
  while (done < buf_.size()) {
    const ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // _exit leaves at once, without destructors or exit handlers. This line sees a closed pipe
    // only where SIGPIPE is ignored or blocked; otherwise the signal itself ends the child.
    if (n <= 0) _exit(3);  // the parent has gone
    done += static_cast<std::size_t>(n);
  }
  buf_.clear();
}
// Call only when pos_ == len_, since the new block overwrites the buffer from its start. The time
// limit counts anew for each block, and also after an interrupted poll, so a slow but steady child
// is not cut off.
void WireReader::Fill() {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, stall_seconds_ * 1000);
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

}  // namespace dbimport::jet
