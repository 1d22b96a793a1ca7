// What every benchmark needs alike: the median of its alternating pairs, elapsed seconds, and the
// settings store with one tub suggestion that a whole run takes over.
#ifndef DBIMPORT_BENCH_BENCH_SUPPORT_H_
#define DBIMPORT_BENCH_BENCH_SUPPORT_H_

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace dbimport::bench {

// The middle value (the mean of the two middle ones for an even count); `v` must not be empty.
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes a settings store at `path` holding one tub suggestion, "Wanne".
inline void WriteOneSuggestionStore(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fputs(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\raruvo\\vorschlag]\r\n"
      "\"Anzahl\"=\"1\"\r\n\"1\"=\"Wanne\"\r\n",
      f);
  std::fclose(f);
}

}  // namespace dbimport::bench

#endif  // DBIMPORT_BENCH_BENCH_SUPPORT_H_
