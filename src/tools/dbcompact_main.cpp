// dbcompact [OPTION]... SOURCE DEST: the engine's CompactDatabase from the shell, so that an old
// database (a Jet or ACE file, or an engine database) can be read with SQLite tools.
//
// DEST is made in a private directory beside it and moved into place only when the copy is
// complete: an interrupted compaction (a signal, a failure) leaves DEST as it was, or absent, and
// removes its partial copy. Exit 0 on success; 1 with the engine's number and text on standard
// error; 64 for a wrong command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "engine/engine.h"

#ifndef DBIMPORT_VERSION
#define DBIMPORT_VERSION "0"
#endif

namespace {

using dbimport::EngineError;

constexpr const char* kUsage =
    "Usage: dbcompact [OPTION]... SOURCE DEST\n"
    "Copies the database SOURCE (a Jet 3 or Jet 4 .mdb file, an Access 2007 or later .accdb file,\n"
    "or a file of dbimport's own engine) into the new engine file DEST, an SQLite 3 database:\n"
    "every user table with its rows, its indexes and the relations between the tables. SOURCE is\n"
    "only read. DEST is written under a temporary name and renamed when the copy is complete.\n"
    "\n"
    "  --password=PW  the database password of a password-protected SOURCE\n"
    "  --force        replace an existing DEST (refused with error 3204 otherwise)\n"
    "  --quiet        no progress line and no summary\n"
    "  --help         show this text and exit\n"
    "  --version      show the version and exit\n"
    "  --             end of options: a SOURCE or DEST beginning with -- follows\n"
    "\n"
    "While it works, a progress line is shown on standard error when that is a terminal. At the\n"
    "end a one-line summary goes to standard output.\n"
    "Exit status: 0 done; 1 the compaction failed (the engine's error number and text on standard\n"
    "error); 64 a wrong command line.\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "dbcompact: %s\nTry 'dbcompact --help'.\n", message.c_str());
  return 64;
}

int Failure(int number, const std::string& description) {
  std::fprintf(stderr, "%d: %s\n", number, description.c_str());
  return 1;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// --- The private directory of the partial copy, removed on every way out ---------------------

char g_work_dir[4096];  // empty when there is none; read by the signal handler

// Removes the directory's entries and the directory, with system calls only, so that the signal
// handler may do it too.
void RemoveWorkDir() {
  if (g_work_dir[0] == '\0') return;
  const int dir = ::open(g_work_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    alignas(8) char buf[4096];
    for (;;) {
      const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
      if (n <= 0) break;
      for (long pos = 0; pos < n;) {
        const char* entry = buf + pos;
        unsigned short reclen;
        std::memcpy(&reclen, entry + 16, sizeof reclen);
        const char* name = entry + 19;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) ::unlinkat(dir, name, 0);
        pos += reclen;
      }
    }
    ::close(dir);
  }
  ::rmdir(g_work_dir);
  g_work_dir[0] = '\0';
}

void OnSignal(int sig) {
  RemoveWorkDir();
  static const char kEnd[] = "\r\033[K";
  if (::isatty(2)) [[maybe_unused]]
    auto ignored = ::write(2, kEnd, sizeof kEnd - 1);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// --- Progress on a terminal ------------------------------------------------------------------

class Reporter : public dbimport::CompactListener {
 public:
  explicit Reporter(bool show_progress) : show_progress_(show_progress) {}

  void Progress(const std::string& table, std::int64_t done, std::int64_t total) override {
    if (!show_progress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (line_shown_ && done != 0 && done < total && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    std::fprintf(stderr, "\r\033[K%s: %lld of %lld rows (%d%%)", table.c_str(), static_cast<long long>(done),
                 static_cast<long long>(total), percent);
    std::fflush(stderr);
    line_shown_ = true;
  }

  void Notice(const std::string& line) override {
    ClearLine();
    std::fprintf(stderr, "dbcompact: %s\n", line.c_str());
  }

  void ClearLine() {
    if (!line_shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    line_shown_ = false;
  }

 private:
  bool show_progress_;
  bool line_shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

std::string Counted(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> operands;
  std::string password;
  bool has_password = false, force = false, quiet = false, options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_ended || arg.compare(0, 2, "--") != 0 || arg.size() == 2) {
      if (arg == "--" && !options_ended) {
        options_ended = true;
        continue;
      }
      if (!options_ended && arg.size() > 1 && arg[0] == '-') return UsageError("unknown option '" + arg + "'");
      operands.push_back(arg);
    } else if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("dbcompact %s\n", DBIMPORT_VERSION);
      return 0;
    } else if (arg.compare(0, 11, "--password=") == 0) {
      password = arg.substr(11);
      has_password = true;
      // Not left readable in the process's command line (ps, /proc/PID/cmdline).
      std::memset(argv[i] + 11, 'x', std::strlen(argv[i] + 11));
    } else if (arg == "--force") {
      force = true;
    } else if (arg == "--quiet") {
      quiet = true;
    } else {
      return UsageError("unknown option '" + arg.substr(0, arg.find('=')) + "'");
    }
  }
  if (operands.size() < 2) return UsageError(operands.empty() ? "missing SOURCE and DEST" : "missing DEST");
  if (operands.size() > 2) return UsageError("too many operands: only SOURCE and DEST are taken");
  if (has_password && (password.find(';') != std::string::npos || password.find('\0') != std::string::npos))
    return UsageError("a password with ';' cannot be given");
  const std::string& source = operands[0];
  const std::string& dest = operands[1];
  if (dest.empty()) return UsageError("DEST is empty");

  struct stat src_st {
  }, dst_st{};
  const bool dest_exists = ::lstat(dest.c_str(), &dst_st) == 0;
  if (dest_exists && ::stat(source.c_str(), &src_st) == 0 && ::stat(dest.c_str(), &dst_st) == 0 &&
      src_st.st_dev == dst_st.st_dev && src_st.st_ino == dst_st.st_ino)
    return UsageError("SOURCE and DEST are the same file");
  if (dest_exists && !force)
    return Failure(dbimport::kErrDatabaseExists, dbimport::ErrorDescription(dbimport::kErrDatabaseExists, dest));
  if (dest_exists && S_ISDIR(dst_st.st_mode))
    return Failure(dbimport::kErrInvalidPath, dbimport::ErrorDescription(dbimport::kErrInvalidPath, dest));

  // The private directory beside DEST, so that the final rename stays on one file system.
  std::string work = DirectoryOf(dest) + "/.dbcompact-XXXXXX";
  if (work.size() >= sizeof g_work_dir - 64)
    return Failure(dbimport::kErrInvalidPath, dbimport::ErrorDescription(dbimport::kErrInvalidPath, dest));
  // The handlers go in first and the directory is made with every signal blocked, so that no
  // signal can fall between its creation and the handler that knows to remove it.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
  sigset_t all_signals, mask_before;
  sigfillset(&all_signals);
  ::sigprocmask(SIG_BLOCK, &all_signals, &mask_before);
  const bool made = ::mkdtemp(work.data()) != nullptr;
  const int mkdtemp_errno = errno;
  if (made) std::memcpy(g_work_dir, work.c_str(), work.size() + 1);
  ::sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  if (!made) {
    const int number =
        mkdtemp_errno == ENOENT || mkdtemp_errno == ENOTDIR ? dbimport::kErrInvalidPath : dbimport::kErrCannotOpenFile;
    return Failure(number, dbimport::ErrorDescription(number, dest));
  }
  const std::string partial = work + "/copy.db";

  Reporter reporter(!quiet && ::isatty(2) == 1);
  const auto started = std::chrono::steady_clock::now();
  int status = 0;
  dbimport::CompactSummary summary;
  try {
    summary =
        dbimport::DBEngine::Instance().CompactDatabase(source, partial, dbimport::kLangGeneral, dbimport::kDbVersion30,
                                                       has_password ? ";PWD=" + password : "", &reporter);
    // Into place; without --force only where no DEST has appeared meanwhile. No signal between
    // the move and the removal of the private directory.
    sigset_t all, before;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before);
    const int rc = force ? ::rename(partial.c_str(), dest.c_str()) : ::link(partial.c_str(), dest.c_str());
    const int err = errno;
    RemoveWorkDir();
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (rc != 0) {
      const int number = err == EEXIST ? dbimport::kErrDatabaseExists : dbimport::kErrCannotOpenFile;
      throw EngineError(number, dest);
    }
    const int dir = ::open(DirectoryOf(dest).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  } catch (const EngineError& e) {
    reporter.ClearLine();
    status = Failure(e.number(), e.description());
  } catch (const std::exception& e) {
    reporter.ClearLine();
    status = Failure(dbimport::kErrInternal, e.what());
  }
  RemoveWorkDir();
  std::fill(password.begin(), password.end(), '\0');
  if (status != 0) return status;
  reporter.ClearLine();
  if (!quiet) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("dbcompact: %s, %s, %s in %.2f seconds\n", Counted(summary.tables, "table", "tables").c_str(),
                Counted(summary.rows, "row", "rows").c_str(),
                Counted(summary.relations, "relation", "relations").c_str(), seconds);
  }
  return 0;
}
