// The manager's call log: one JSON line per call (triplet, return and condition codes, states
// before and after, and for capabilities the number, container, item type and values), and
// one line per refused memory call. Written only when the configuration names a file.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace twdsm {

void logOpen(const std::string& path);  // empty: no log
void logClose();
void logLine(const nlohmann::json& line);
void logMemoryRefusal(const char* call, const std::string& handle, const char* reason);

}  // namespace twdsm
