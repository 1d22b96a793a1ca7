/* Preloaded into a child process by the flush tests: notes every fsync and fdatasync (with the
   path of the file or directory) and every rename, link and unlink, in the order they happen, one
   line each, into the file named by DBIMPORT_SYNC_LOG. The calls themselves go on unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void note(const char* what, const char* a, const char* b, int result) {
  const char* log = getenv("DBIMPORT_SYNC_LOG");
  if (log == NULL) return;
  char line[8400];
  const int n = snprintf(line, sizeof line, "%s %s%s%s = %d\n", what, a, b ? " " : "", b ? b : "", result);
  const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (n > 0) (void)!write(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
  close(fd);
}

static const char* path_of(int fd, char* buffer, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, buffer, size - 1);
  buffer[n < 0 ? 0 : n] = '\0';
  return buffer;
}

typedef int (*FdCall)(int);
typedef int (*PathCall)(const char*);
typedef int (*RenameCall)(const char*, const char*);
typedef int (*RenameAtCall)(int, const char*, int, const char*);
typedef int (*LinkAtCall)(int, const char*, int, const char*, int);

/* The next definition of `name` (the C library's); copied, since ISO C has no cast from an object
   pointer to a function pointer. */
static void next_of(const char* name, void* function_pointer, size_t size) {
  void* symbol = dlsym(RTLD_NEXT, name);
  memcpy(function_pointer, &symbol, size);
}

int fsync(int fd) {
  static FdCall real_fsync;
  if (!real_fsync) next_of("fsync", &real_fsync, sizeof real_fsync);
  char path[4096];
  path_of(fd, path, sizeof path);
  const int result = real_fsync(fd);
  note("fsync", path, NULL, result);
  return result;
}

int fdatasync(int fd) {
  static FdCall real_fdatasync;
  if (!real_fdatasync) next_of("fdatasync", &real_fdatasync, sizeof real_fdatasync);
  char path[4096];
  path_of(fd, path, sizeof path);
  const int result = real_fdatasync(fd);
  note("fsync", path, NULL, result);
  return result;
}

int rename(const char* from, const char* to) {
  static RenameCall real_rename;
  if (!real_rename) next_of("rename", &real_rename, sizeof real_rename);
  const int result = real_rename(from, to);
  note("rename", from, to, result);
  return result;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static RenameAtCall real_renameat;
  if (!real_renameat) next_of("renameat", &real_renameat, sizeof real_renameat);
  const int result = real_renameat(from_dir, from, to_dir, to);
  note("rename", from, to, result);
  return result;
}

int link(const char* from, const char* to) {
  static RenameCall real_link;
  if (!real_link) next_of("link", &real_link, sizeof real_link);
  const int result = real_link(from, to);
  note("link", from, to, result);
  return result;
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  static LinkAtCall real_linkat;
  if (!real_linkat) next_of("linkat", &real_linkat, sizeof real_linkat);
  const int result = real_linkat(from_dir, from, to_dir, to, flags);
  note("link", from, to, result);
  return result;
}

int unlink(const char* path) {
  static PathCall real_unlink;
  if (!real_unlink) next_of("unlink", &real_unlink, sizeof real_unlink);
  const int result = real_unlink(path);
  note("unlink", path, NULL, result);
  return result;
}
