#include "jet/jet_isolated.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "jet/jet_libmdb.h"
#include "jet/jet_wire.h"

namespace dbimport::jet {
namespace {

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

// The parent's end of a child: reads its stream with the stall limit, and on destruction kills
// the child if it still runs and reaps it.
class Child : public WireReader {
 public:
  // Starts the child, which runs `work` with its stream to the parent and the read end of the
  // parent's requests, and ends when `work` returns.
  Child(const std::string& path, const std::function<void(WireWriter&, int requests)>& work)
      : WireReader(path, kStallSeconds) {
    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw EngineError(kErrCannotOpenFile, path);
    if (::pipe2(in, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      throw EngineError(kErrCannotOpenFile, path);
    }
    pid_ = ::fork();
    if (pid_ < 0) {
      for (int fd : {out[0], out[1], in[0], in[1]}) ::close(fd);
      throw EngineError(kErrCannotOpenFile, path);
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
      WireWriter w(out[1]);
      try {
        work(w, in[0]);
      } catch (...) {
        w.Error(std::current_exception(), path);
      }
      w.Flush();
      _exit(0);
    }
    ::close(out[1]);
    ::close(in[0]);
    // Room for a few of the child's 64 KB writes, so that it reads on while the parent stores.
    ::fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
    fd_ = out[0];
    Attach(fd_);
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

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int request_fd_ = -1;
};

// One child per open file: it reads the catalog once and sends the tables, then reads the tables
// the parent asks for, one request (a table's number) at a time, each answered by its rows and
// the end tag, or by an error. After an error, or when the child has gone, the next request starts
// a new child.
class IsolatedJetFile final : public JetFile {
 public:
  IsolatedJetFile(std::string path, const HeaderInfo& header) : path_(std::move(path)), header_(header) { Start(true); }

  int Version() const override { return header_.version; }
  const std::vector<JetTable>& Tables() const override { return tables_; }
  const std::vector<JetRelation>& Relations() const override { return relations_; }

  void ReadRows(const std::string& table, const std::function<void(std::vector<Value>&)>& row) const override {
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
    auto child = std::make_unique<Child>(path_, [this](WireWriter& w, int requests) { Serve(w, requests); });
    const unsigned char tag = child->U8();
    if (tag == kTagError) child->ThrowError();
    if (tag != kTagTables) Damaged(path_);
    std::vector<JetTable> tables;
    std::vector<JetRelation> relations;
    child->Catalog(tables, relations);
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
  void Serve(WireWriter& w, int requests) const {
    const std::unique_ptr<JetFile> reader = OpenWithLibmdb(path_, header_);
    w.U8(kTagTables);
    w.Catalog(reader->Tables(), reader->Relations());
    w.U8(kTagEnd);
    w.Flush();
    while (const auto number = Child::NextRequest(requests)) {
      try {
        if (*number >= reader->Tables().size()) Damaged(path_);
        reader->ReadRows(reader->Tables()[*number].name, [&](std::vector<Value>& values) {
          w.U8(kTagRow);
          for (const auto& v : values) w.Val(v);
          w.MaybeFlush();
        });
        w.U8(kTagEnd);
      } catch (...) {
        w.Error(std::current_exception(), path_);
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

std::unique_ptr<JetFile> OpenIsolated(const std::string& path, const HeaderInfo& header) {
  return std::make_unique<IsolatedJetFile>(path, header);
}

}  // namespace dbimport::jet
