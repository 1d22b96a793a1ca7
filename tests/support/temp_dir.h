// A fresh temporary directory per test, removed with everything in it (rights a test took away
// are given back first, so that removal succeeds).
#pragma once

#include <set>
#include <string>

namespace dbimport::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return File(name); }
  // The names of the directory's entries.
  std::set<std::string> Entries() const;

 private:
  std::string path_;
};

}  // namespace dbimport::testing
