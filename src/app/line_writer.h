// Output lines through a buffer: the transcript and the headless front-end's printout. The buffer
// is handed to the file at every Flush (the shells flush at every message box and at the end),
// when a second has passed since the last flush, and when it grows large, so a crash loses at
// most the lines of one second. Every line reaches the file whole or not at all: when the file
// takes only part of a flush (a full disk, a file size limit), a regular file is cut back to its
// last whole line and nothing more is written to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace dbimport {

class LineWriter {
 public:
  // `out` is not owned and may be null (nothing is written). Whatever stdio holds for it is
  // flushed first; from here on the lines go to its descriptor.
  explicit LineWriter(std::FILE* out);
  ~LineWriter();  // flushes
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Whole lines, each ending in "\n".
  void Write(std::string_view lines);
  // Flushes when a second has passed since the last flush.
  void FlushIfDue();
  // False once a write has failed; nothing is written after that.
  bool Flush();
  bool failed() const { return failed_; }

 private:
  bool Due() const;

  int fd_ = -1;
  bool regular_ = false;
  bool failed_ = false;
  std::string buffer_;
  std::chrono::steady_clock::time_point last_flush_;
};

}  // namespace dbimport
