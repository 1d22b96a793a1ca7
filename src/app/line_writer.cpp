#include "app/line_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dbimport {

namespace {

constexpr std::size_t kFlushSize = std::size_t{64} * 1024;
constexpr auto kFlushInterval = std::chrono::seconds(1);

}  // namespace

LineWriter::LineWriter(std::FILE* out) : last_flush_(std::chrono::steady_clock::now()) {
  if (out == nullptr) return;
  std::fflush(out);
  fd_ = ::fileno(out);
  struct stat st {};
  regular_ = fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

LineWriter::~LineWriter() { Flush(); }

void LineWriter::Write(std::string_view lines) {
  if (fd_ < 0 || failed_) return;
  buffer_.append(lines);
  if (buffer_.size() >= kFlushSize || Due()) Flush();
}

void LineWriter::FlushIfDue() {
  if (!buffer_.empty() && Due()) Flush();
}

bool LineWriter::Due() const { return std::chrono::steady_clock::now() - last_flush_ >= kFlushInterval; }

bool LineWriter::Flush() {
  last_flush_ = std::chrono::steady_clock::now();
  if (fd_ < 0 || failed_) return !failed_;
  if (buffer_.empty()) return true;
  // Where this flush starts, to cut a regular file back to its last whole line.
  off_t start = -1;
  if (regular_) start = ::lseek(fd_, 0, (::fcntl(fd_, F_GETFL) & O_APPEND) ? SEEK_END : SEEK_CUR);
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
    // A regular file that takes less than it was given is full: a second try would only fail
    // (or, beyond a file size limit, end the process).
    if (regular_ && done < buffer_.size()) break;
  }
  if (done == buffer_.size()) {
    buffer_.clear();
    return true;
  }
  failed_ = true;
  const std::size_t newline = done == 0 ? std::string::npos : buffer_.rfind('\n', done - 1);
  const std::size_t whole = newline == std::string::npos ? 0 : newline + 1;
  if (whole < done && start >= 0) {
    const off_t keep = start + static_cast<off_t>(whole);
    if (::ftruncate(fd_, keep) == 0) ::lseek(fd_, keep, SEEK_SET);
  }
  buffer_.clear();
  return false;
}

}  // namespace dbimport
