// The stream from the isolated reader's child to the parent: tags, numbers, texts and values,
// the catalog of tables and relations, rows and errors. Each kind's encoding (WireWriter, in the
// child) stands beside its decoding (WireReader, in the parent) in jet_wire.cpp. Numbers go in
// the machine's own byte order: both ends are the same program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "base/value.h"
#include "jet/jet_file.h"

namespace dbimport::jet {

enum Tag : unsigned char { kTagTables = 'T', kTagRow = 'R', kTagEnd = 'E', kTagError = 'X' };

// The child's end: buffers what it writes and sends it in blocks. A parent that has gone ends
// the child.
class WireWriter {
 public:
  explicit WireWriter(int fd) : fd_(fd) {}
  void U8(unsigned char v);
  void U32(std::uint32_t v);
  void I64(std::int64_t v);
  void F64(double v);
  void Str(const std::string& s);
  void Bytes(const std::vector<std::uint8_t>& b);
  void Val(const Value& v);
  // The tables and relations, after kTagTables and before kTagEnd.
  void Catalog(const std::vector<JetTable>& tables, const std::vector<JetRelation>& relations);
  // An error as the child sends it: the error tag, number and description, and the end tag. An
  // error that is no EngineError is sent as a damaged file (3049 for `path`).
  void Error(const std::exception_ptr& error, const std::string& path);
  void MaybeFlush();  // sends a full block
  void Flush();

 private:
  void Raw(const void* p, std::size_t n);
  int fd_;
  std::string buf_;
};

// The parent's end: reads the child's stream, waiting at most `stall_seconds` for each block.
// A child that is stuck, that dies before the end of its stream or that sends what no writer
// writes means a damaged file: EngineError 3049 for `path`.
class WireReader {
 public:
  WireReader(std::string path, int stall_seconds) : path_(std::move(path)), stall_seconds_(stall_seconds) {}
  void Attach(int fd) { fd_ = fd; }
  unsigned char U8() { return Fixed<unsigned char>(); }
  std::uint32_t U32() { return Fixed<std::uint32_t>(); }
  std::int64_t I64() { return Fixed<std::int64_t>(); }
  double F64() { return Fixed<double>(); }
  std::string Str();
  Value Val();
  void Catalog(std::vector<JetTable>& tables, std::vector<JetRelation>& relations);
  // After an error tag: rethrows the child's error.
  [[noreturn]] void ThrowError();

 protected:
  const std::string& path() const { return path_; }

 private:
  // A number of the stream; straight from the buffer while it holds the whole number (the rows
  // are read field by field, so this is the reader's hot path).
  template <typename T>
  T Fixed() {
    T v;
    if (len_ - pos_ >= sizeof v) {
      std::memcpy(&v, buf_.data() + pos_, sizeof v);
      pos_ += sizeof v;
    } else {
      Read(&v, sizeof v);
    }
    return v;
  }
  void Read(void* dst, std::size_t n);
  void Fill();

  std::string path_;
  int stall_seconds_;
  int fd_ = -1;
  std::array<char, 1 << 16> buf_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

}  // namespace dbimport::jet
