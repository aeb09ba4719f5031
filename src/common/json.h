// JSON form of Pagewright's records.
//
// A record lists its fields once:
//   template <class V> void visit(V& v) { v("Key", field); ... }
// and that one list drives reading, writing and log printing.
//
// Writing: compact, fields in declared order, float in the shortest text that reads back to
// the same value (exponent only below 1e-6 or from 1e21), '<' '>' '&' escaped, a list or map
// that was never made written as null. A non-finite float is written as 0 with a log line.
// Reading: exact key first, then ASCII case-insensitive; unknown keys ignored; absent or null
// keeps the field; a value of the wrong kind fails the record (the rest is still read);
// integers refuse fractions, exponents and values out of range.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "record.h"

namespace pw {

using Json = nlohmann::ordered_json;

namespace jsondetail {

void writeString(std::string& out, std::string_view s);
void writeFloat(std::string& out, double v, bool is32, const char* key);
bool asciiEqualFold(std::string_view a, std::string_view b);
const char* kindName(const Json& j);

template <class T>
concept Visitable = requires(T& t) {
  t.visit(std::declval<struct KeyCollector&>());
};

struct KeyCollector {
  std::vector<const char*> keys;
  template <class T>
  void operator()(const char* key, T&) {
    keys.push_back(key);
  }
};

template <class T>
struct IsStdVector : std::false_type {};
template <class T, class A>
struct IsStdVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStdArray : std::false_type {};
template <class T, size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsStdMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsStdMap<std::map<K, V, C, A>> : std::true_type {};

template <class K>
std::string keyText(const K& k) {
  if constexpr (std::is_convertible_v<const K&, std::string_view>) {
    return std::string(k);
  } else {
    static_assert(std::is_integral_v<K>, "map keys are texts or integers");
    return std::to_string(k);
  }
}

template <class T>
void write(std::string& out, const T& v, const char* key = "");

struct FieldWriter {
  std::string* out;
  bool first = true;
  template <class T>
  void operator()(const char* key, const T& v) {
    if (!first) *out += ',';
    first = false;
    writeString(*out, key);
    *out += ':';
    write(*out, v, key);
  }
};

template <class M>
void writeMap(std::string& out, const M& m, const char* key) {
  // Keys are ordered by their text, as the readers of these records expect.
  std::vector<std::pair<std::string, const typename M::mapped_type*>> items;
  for (const auto& [k, val] : m) items.emplace_back(keyText(k), &val);
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out += '{';
  bool first = true;
  for (const auto& [k, val] : items) {
    if (!first) out += ',';
    first = false;
    writeString(out, k);
    out += ':';
    write(out, *val, key);
  }
  out += '}';
}

template <class T>
void write(std::string& out, const T& v, const char* key) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<U>) {
    out += std::to_string(v);
  } else if constexpr (std::is_same_v<U, float>) {
    writeFloat(out, v, true, key);
  } else if constexpr (std::is_floating_point_v<U>) {
    writeFloat(out, static_cast<double>(v), false, key);
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    writeString(out, std::string_view(v));
  } else if constexpr (IsList<U>::value || IsStdVector<U>::value || IsStdArray<U>::value) {
    if constexpr (IsList<U>::value) {
      if (v.isNull()) {
        out += "null";
        return;
      }
    }
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      write(out, e, key);
    }
    out += ']';
  } else if constexpr (IsMap<U>::value) {
    if (v.isNull()) {
      out += "null";
      return;
    }
    writeMap(out, v, key);
  } else if constexpr (IsStdMap<U>::value) {
    writeMap(out, v, key);
  } else if constexpr (Visitable<U>) {
    out += '{';
    FieldWriter w{&out};
    const_cast<U&>(v).visit(w);
    out += '}';
  } else {
    static_assert(sizeof(U) == 0, "no JSON form for this type");
  }
}

struct ReadState {
  std::string error;  // first error only
  void fail(std::string msg) {
    if (error.empty()) error = std::move(msg);
  }
};

template <class T>
void read(const Json& j, T& v, ReadState& st, const char* key);

struct FieldReader {
  std::vector<std::vector<const Json*>>* perField;
  ReadState* st;
  size_t index = 0;
  template <class F>
  void operator()(const char* key, F& field) {
    for (const Json* val : (*perField)[index]) read(*val, field, *st, key);
    ++index;
  }
};

template <class T>
void readRecord(const Json& j, T& rec, ReadState& st, const char* ownKey) {
  if (!j.is_object()) {
    st.fail(std::string("json: cannot read ") + kindName(j) + " into record field " + ownKey);
    return;
  }
  KeyCollector kc;
  rec.visit(kc);
  // Which members go to which field: an exact key wins, else the first case-insensitive match.
  std::vector<std::vector<const Json*>> perField(kc.keys.size());
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& k = it.key();
    int found = -1;
    for (size_t i = 0; i < kc.keys.size(); ++i)
      if (k == kc.keys[i]) {
        found = static_cast<int>(i);
        break;
      }
    if (found < 0)
      for (size_t i = 0; i < kc.keys.size(); ++i)
        if (asciiEqualFold(k, kc.keys[i])) {
          found = static_cast<int>(i);
          break;
        }
    if (found >= 0) perField[static_cast<size_t>(found)].push_back(&it.value());
  }
  FieldReader fr{&perField, &st};
  rec.visit(fr);
}

template <class T>
void readInteger(const Json& j, T& v, ReadState& st, const char* key) {
  if (!j.is_number_integer()) {
    st.fail(std::string("json: cannot read ") + kindName(j) + " into integer field " + key);
    return;
  }
  if (j.is_number_unsigned()) {
    uint64_t u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      st.fail(std::string("json: number out of range for field ") + key);
      return;
    }
    v = static_cast<T>(u);
    return;
  }
  int64_t s = j.get<int64_t>();
  if constexpr (std::is_unsigned_v<T>) {
    if (s < 0) {
      st.fail(std::string("json: number out of range for field ") + key);
      return;
    }
    if (static_cast<uint64_t>(s) > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      st.fail(std::string("json: number out of range for field ") + key);
      return;
    }
  } else {
    if (s < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        s > static_cast<int64_t>(std::numeric_limits<T>::max())) {
      st.fail(std::string("json: number out of range for field ") + key);
      return;
    }
  }
  v = static_cast<T>(s);
}

template <class K>
bool parseKey(const std::string& text, K& k) {
  if constexpr (std::is_convertible_v<const K&, std::string_view> || std::is_same_v<K, std::string>) {
    k = text;
    return true;
  } else {
    auto res = std::from_chars(text.data(), text.data() + text.size(), k);
    return res.ec == std::errc() && res.ptr == text.data() + text.size();
  }
}

template <class T>
void read(const Json& j, T& v, ReadState& st, const char* key) {
  using U = std::remove_cvref_t<T>;
  if (j.is_null()) return;  // null keeps the field
  if constexpr (std::is_same_v<U, bool>) {
    if (!j.is_boolean()) {
      st.fail(std::string("json: cannot read ") + kindName(j) + " into bool field " + key);
      return;
    }
    v = j.get<bool>();
  } else if constexpr (std::is_integral_v<U>) {
    readInteger(j, v, st, key);
  } else if constexpr (std::is_floating_point_v<U>) {
    if (!j.is_number()) {
      st.fail(std::string("json: cannot read ") + kindName(j) + " into number field " + key);
      return;
    }
    double d = j.get<double>();
    // A float field takes every value that rounds to a finite float: the largest float is
    // written as 3.4028235e+38, a little above its exact value, and must read back.
    if (!std::isfinite(d) || (std::is_same_v<U, float> && std::fabs(d) >= 0x1.ffffffp127)) {
      st.fail(std::string("json: number out of range for field ") + key);
      return;
    }
    v = static_cast<U>(d);
  } else if constexpr (std::is_same_v<U, std::string>) {
    if (!j.is_string()) {
      st.fail(std::string("json: cannot read ") + kindName(j) + " into text field " + key);
      return;
    }
    v = j.get<std::string>();
  } else if constexpr (IsList<U>::value || IsStdVector<U>::value) {
    if (!j.is_array()) {
      st.fail(std::string("json: cannot read ") + kindName(j) + " into list field " + key);
      return;
    }
    v.clear();
    if constexpr (IsList<U>::value) v.markMade();
    for (const auto& e : j) {
      typename U::value_type item{};
      read(e, item, st, key);
      v.push_back(std::move(item));
    }
  } else if constexpr (IsStdArray<U>::value) {
    if (!j.is_array()) {
      st.fail(std::string("json: cannot read ") + kindName(j) + " into list field " + key);
      return;
    }
    size_t i = 0;
    for (const auto& e : j) {
      if (i >= v.size()) break;
      read(e, v[i++], st, key);
    }
  } else if constexpr (IsMap<U>::value || IsStdMap<U>::value) {
    if (!j.is_object()) {
      st.fail(std::string("json: cannot read ") + kindName(j) + " into table field " + key);
      return;
    }
    if constexpr (IsMap<U>::value) v.markMade();
    for (auto it = j.begin(); it != j.end(); ++it) {
      typename U::key_type k{};
      if (!parseKey(it.key(), k)) {
        st.fail(std::string("json: bad table key ") + it.key() + " in field " + key);
        continue;
      }
      read(it.value(), v[k], st, key);
    }
  } else if constexpr (Visitable<U>) {
    readRecord(j, v, st, key);
  } else {
    static_assert(sizeof(U) == 0, "no JSON form for this type");
  }
}

}  // namespace jsondetail

// The JSON text of a value (record, list, number, ...).
template <class T>
std::string toJson(const T& v) {
  std::string out;
  jsondetail::write(out, v);
  return out;
}

// Reads an already parsed JSON value into v. Returns an empty text on success, else the first error.
template <class T>
std::string fromJsonValue(const Json& j, T& v) {
  jsondetail::ReadState st;
  jsondetail::read(j, v, st, "");
  return st.error;
}

// Parses text and reads it into v. Returns an empty text on success, else the first error
// (a syntax error leaves v untouched).
template <class T>
std::string fromJson(std::string_view text, T& v) {
  Json j;
  try {
    j = Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return std::string("json: ") + e.what();
  }
  return fromJsonValue(j, v);
}

}  // namespace pw
