#include "app/display_check.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace dbimport {

namespace {

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    const std::size_t end = s.find(sep, start);
    const std::string part = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty()) out.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsSet(const EnvironmentLookup& env, const std::string& name) { return env(name).has_value(); }

std::string Value(const EnvironmentLookup& env, const std::string& name) { return env(name).value_or(""); }

// The plugins Qt would try, in order, each by its name (arguments after ":" dropped). Without
// QT_QPA_PLATFORM, Qt puts xcb first when DISPLAY is set and wayland before it when a Wayland
// display or session is announced, then the built-in default.
std::vector<std::string> Candidates(const EnvironmentLookup& env, const std::string& default_platform) {
  std::string names = Value(env, "QT_QPA_PLATFORM");
  if (names.empty()) {
    std::vector<std::string> order;
    const std::string base = Lower(Split(default_platform + ":", ':').front());
    const bool default_is_xcb = base == "xcb";
    const bool default_is_wayland = !default_is_xcb && base.rfind("wayland", 0) == 0;
    bool default_taken = false;
    if (IsSet(env, "DISPLAY")) {
      order.push_back(default_is_xcb ? default_platform : "xcb");
      default_taken = default_taken || default_is_xcb;
    }
    if (IsSet(env, "WAYLAND_DISPLAY") || Value(env, "XDG_SESSION_TYPE") == "wayland") {
      order.insert(order.begin(), default_is_wayland ? default_platform : "wayland");
      default_taken = default_taken || default_is_wayland;
    }
    if (!default_taken) order.push_back(default_platform);
    std::string joined;
    for (const std::string& n : order) joined += n + ";";
    names = joined;
  }
  std::vector<std::string> out;
  for (const std::string& entry : Split(names, ';')) {
    const std::vector<std::string> parts = Split(entry, ':');
    if (!parts.empty()) out.push_back(Lower(parts.front()));
  }
  return out;
}

// What the plugin `name` lacks to show a window here; empty when it lacks nothing.
std::string WhatIsMissing(const EnvironmentLookup& env, const std::string& name) {
  if (name == "xcb") {
    // libxcb connects to $DISPLAY; without it there is no X server to reach.
    return Value(env, "DISPLAY").empty() ? "xcb: DISPLAY is not set" : "";
  }
  if (name.rfind("wayland", 0) == 0) {
    // libwayland-client: a socket handed over in WAYLAND_SOCKET, else $WAYLAND_DISPLAY (default
    // "wayland-0"), an absolute path or a name in $XDG_RUNTIME_DIR.
    if (IsSet(env, "WAYLAND_SOCKET")) return "";
    std::string display = Value(env, "WAYLAND_DISPLAY");
    if (display.empty()) display = "wayland-0";
    std::string socket = display;
    if (display.front() != '/') {
      const std::string runtime = Value(env, "XDG_RUNTIME_DIR");
      if (runtime.empty()) return name + ": WAYLAND_DISPLAY and XDG_RUNTIME_DIR are not set";
      socket = runtime + "/" + display;
    }
    struct stat st {};
    if (::stat(socket.c_str(), &st) != 0) return name + ": no Wayland display at " + socket;
    return "";
  }
  // offscreen, minimal, vnc, linuxfb, eglfs and the like draw without a display server.
  return "";
}

}  // namespace

std::optional<std::string> ProcessEnvironment(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string MissingDisplay(const EnvironmentLookup& env, const std::string& default_platform) {
  std::string missing;
  for (const std::string& name : Candidates(env, default_platform)) {
    const std::string what = WhatIsMissing(env, name);
    if (what.empty()) return "";
    missing += (missing.empty() ? "" : "; ") + what;
  }
  if (missing.empty()) missing = "no Qt platform";
  return "dbimport: no display to show the window on (" + missing + "); with --headless it runs without one";
}

}  // namespace dbimport
