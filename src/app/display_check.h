// Whether a window can be shown at all: Qt picks its platform plugin from the environment, and a
// plugin that needs a display and finds none ends the process with an abort. The check reads the
// same variables in the same order, so that the program can say what is missing instead.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace dbimport {

// Reads one environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process's own environment.
std::optional<std::string> ProcessEnvironment(const std::string& name);

// Empty when the platform Qt will choose can show a window (or needs no display, as offscreen,
// minimal or vnc); else one line for standard error naming what is missing and that --headless
// runs without a display. `default_platform` is the plugin Qt uses when nothing else decides.
std::string MissingDisplay(const EnvironmentLookup& env, const std::string& default_platform = "xcb");

}  // namespace dbimport
