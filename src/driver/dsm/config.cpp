/*
 * Turns the JSON file named by PW_TWAIN_CONFIG into a DsmConfig, and lists picture folders in page
 * order. loadConfig hands each entry of "sources" to source, which builds its fields from small
 * typed readers and from pageList and answer. All of these report bad input by throwing, and the
 * catch in loadConfig turns the exception into false and a reason prefixed with the path. Nothing
 * is kept between calls.
 */
#include "config.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace twdsm {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A missing key and an explicit null both give the default; a value of another type throws and is
// not converted.
std::string str(const json& j, const char* key, const std::string& def = {}) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return def;
  if (!it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" must be a string");
  return it->get<std::string>();
}

bool flag(const json& j, const char* key, bool def) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return def;
  if (!it->is_boolean()) throw std::runtime_error(std::string("\"") + key + "\" must be true or false");
  return it->get<bool>();
}

// The bounds are inclusive and keep the callers' narrowing casts free of loss. They apply to a
// given value only, not to def. A number written as 3.0 is refused because the parser stores it as
// floating point.
long long integer(const json& j, const char* key, long long def, long long lo, long long hi) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return def;
  if (!it->is_number_integer()) throw std::runtime_error(std::string("\"") + key + "\" must be an integer");
  long long v = it->get<long long>();
  if (v < lo || v > hi) throw std::runtime_error(std::string("\"") + key + "\" out of range");
  return v;
}

void oneOf(const std::string& v, std::initializer_list<const char*> allowed, const char* key) {
  for (const char* a : allowed)
    if (v == a) return;
  throw std::runtime_error(std::string("\"") + key + "\" has an unknown value \"" + v + "\"");
}

// A string is kept as a folder and a list as files in the order given. Paths are not checked here,
// and an empty list is a valid batch without files.
PageList pageList(const json& j) {
  PageList p;
  if (j.is_string()) {
    p.isFolder = true;
    p.folder = j.get<std::string>();
  } else if (j.is_array()) {
    for (const auto& f : j) {
      if (!f.is_string()) throw std::runtime_error("page lists hold file paths");
      p.files.push_back(f.get<std::string>());
    }
  } else {
    throw std::runtime_error("pages are a folder or a list of files");
  }
  return p;
}

LevelAnswer answer(const json& j) {
  if (!j.is_object()) throw std::runtime_error("a brightness or contrast answer is an object");
  LevelAnswer a;
  std::string kind = str(j, "answer", "enumeration");
  oneOf(kind, {"enumeration", "range", "onevalue", "refused"}, "answer");
  if (kind == "enumeration") {
    a.kind = LevelAnswer::Enumeration;
    if (j.contains("items")) {
      for (const auto& v : j.at("items")) {
        if (!v.is_number()) throw std::runtime_error("\"items\" are numbers");
        a.items.push_back(v.get<double>());
      }
    } else {
      long long n = integer(j, "count", 11, 0, 4096);
      // n values spread evenly over -1000..1000, the standard's brightness scale.
      for (long long i = 0; i < n; ++i)
        a.items.push_back(n == 1 ? 0.0 : -1000.0 + 2000.0 * static_cast<double>(i) / static_cast<double>(n - 1));
    }
    a.current = static_cast<uint32_t>(integer(j, "current", 0, 0, 1u << 30));
    // An empty enumeration skips this test, as no index could lie inside it.
    if (!a.items.empty() && a.current >= a.items.size()) throw std::runtime_error("\"current\" lies outside the items");
  } else if (kind == "range") {
    a.kind = LevelAnswer::Range;
  } else if (kind == "onevalue") {
    a.kind = LevelAnswer::OneValue;
    if (j.contains("value")) a.value = j.at("value").get<double>();
  } else {
    a.kind = LevelAnswer::Refused;
  }
  return a;
}

SourceConfig source(const json& j) {
  if (!j.is_object()) throw std::runtime_error("a source is an object");
  SourceConfig s;
  s.kind = str(j, "kind", "folder");
  oneOf(s.kind, {"folder", "sane"}, "kind");
  s.device = str(j, "device");
  s.manufacturer = str(j, "manufacturer", s.kind == "folder" ? "Picture Folder" : "");
  s.productFamily = str(j, "productFamily", s.kind == "folder" ? "Folder" : "");
  s.productName = str(j, "productName", s.kind == "folder" ? "Picture Folder" : s.device);
  // Unlike the typed readers, contains is true for a null, so "pages": null throws in pageList
  // instead of counting as absent.
  if (j.contains("pages")) s.batches.push_back(pageList(j.at("pages")));
  if (j.contains("batches")) {
    if (!j.at("batches").is_array()) throw std::runtime_error("\"batches\" is a list");
    // Each element is a whole batch: "batches": ["a", "b"] means two folders, while [["1.png",
    // "2.png"]] is one batch of two files.
    for (const auto& b : j.at("batches")) s.batches.push_back(pageList(b));
  }
  if (s.kind == "sane" && s.device.empty()) throw std::runtime_error("a SANE source names its \"device\"");
  s.isDefault = flag(j, "default", false);
  // Compared without oneOf, so any string other than "failure" leaves opening enabled.
  s.openFails = str(j, "open", "success") == "failure";
  s.enable = str(j, "enable", "success");
  oneOf(s.enable, {"success", "checkstatus", "failure"}, "enable");
  s.wait = str(j, "wait", "xferready");
  oneOf(s.wait, {"xferready", "never", "closedsreq", "closedsok", "deviceevent"}, "wait");
  s.waitDelayMs = static_cast<int>(integer(j, "waitDelayMs", 0, 0, 600000));
  if (j.contains("brightness")) s.brightness = answer(j.at("brightness"));
  if (j.contains("contrast")) s.contrast = answer(j.at("contrast"));
  if (j.contains("refuse")) {
    for (const auto& r : j.at("refuse")) {
      RefusedValue v;
      v.cap = static_cast<uint16_t>(integer(r, "cap", 0, 0, 0xFFFF));
      if (r.contains("value")) {
        if (!r.at("value").is_number()) throw std::runtime_error("a refused \"value\" is a number");
        v.value = r.at("value").get<double>();
      }
      s.refused.push_back(v);
    }
  }
  s.failAtPage = static_cast<int>(integer(j, "failAtPage", 0, 0, 1 << 30));
  s.cancelAtPage = static_cast<int>(integer(j, "cancelAtPage", 0, 0, 1 << 30));
  s.preferredSize = static_cast<uint32_t>(integer(j, "preferredSize", 65536, 1, 0xFFFFFFFFll));
  s.holdAtPage = static_cast<int>(integer(j, "holdAtPage", 0, 0, 1 << 30));
  s.holdUntil = str(j, "holdUntil");
  if (s.holdAtPage > 0 && s.holdUntil.empty())
    throw std::runtime_error("\"holdAtPage\" needs \"holdUntil\", a file path");
  return s;
}

// The first run of digits of a name, as a number comparable by (length, text).
std::optional<std::string> firstNumber(const std::string& name) {
  auto b = std::find_if(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (b == name.end()) return std::nullopt;
  auto e = std::find_if(b, name.end(), [](char c) { return c < '0' || c > '9'; });
  // Kept as text so that a long run of digits cannot overflow. Leading zeros go, because the order
  // compares lengths first: "page007b2" gives "7", and "000" gives "0".
  std::string digits(b, e);
  auto nz = digits.find_first_not_of('0');
  return nz == std::string::npos ? std::string("0") : digits.substr(nz);
}

}  // namespace

std::vector<std::string> listPictureFolder(const std::string& folder) {
  struct Entry {
    std::string number, name, path;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  // The error_code overloads keep this from throwing on a bad folder: a missing one gives an empty
  // list, and an error midway ends the list with what was found.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    // A separate code, so that one entry whose status cannot be read is skipped without ending the
    // loop through ec.
    std::error_code sec;
    if (!it->is_regular_file(sec)) continue;
    auto num = firstNumber(name);
    if (!num) continue;  // scan.ini and other companions carry no page number
    entries.push_back({*num, name, it->path().string()});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // Without leading zeros the shorter number is the smaller: "9" comes before "10", which plain
    // text order would reverse.
    if (a.number.size() != b.number.size()) return a.number.size() < b.number.size();
    if (a.number != b.number) return a.number < b.number;
    // Equal numbers, as in "01.png" and "1.png", fall back to the name, since directory order is
    // unspecified.
    return a.name < b.name;
  });
  std::vector<std::string> out;
  for (auto& e : entries) out.push_back(e.path);
  return out;
}

bool loadConfig(DsmConfig& out, std::string& error) {
  // Reset first, so nothing of an earlier load remains. After a failure out may be partly filled,
  // and only the return value tells.
  out = DsmConfig{};
  const char* path = std::getenv("PW_TWAIN_CONFIG");
  if (!path || !*path) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::string("cannot read ") + path;
    return false;
  }
  try {
    json j = json::parse(in);
    if (!j.is_object()) throw std::runtime_error("the configuration is a JSON object");
    out.logPath = str(j, "log");
    out.entryPoint = flag(j, "entryPoint", true);
    out.openDsmFails = str(j, "openDsm", "success") == "failure";
    out.getDefaultFails = str(j, "getDefault", "success") == "failure";
    if (j.contains("sources")) {
      if (!j.at("sources").is_array()) throw std::runtime_error("\"sources\" is a list");
      // The key's presence decides, not its content: an empty list leaves no sources at all, SANE
      // devices included.
      out.saneDevices = false;
      for (const auto& s : j.at("sources")) out.sources.push_back(source(s));
    }
  } catch (const std::exception& e) {
    error = std::string(path) + ": " + e.what();
    return false;
  }
  return true;
}

}  // namespace twdsm
