// One SQLite connection behind one lock. Every statement takes its values as bound
// parameters, so nothing from a request ever becomes part of the SQL text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;

namespace ws {

struct Value {
  std::variant<std::nullptr_t, int64_t, double, std::string> v;
  Value() : v(nullptr) {}
  Value(std::nullptr_t) : v(nullptr) {}
  Value(int x) : v(int64_t(x)) {}
  Value(int64_t x) : v(x) {}
  Value(double x) : v(x) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(std::string s) : v(std::move(s)) {}
  bool null() const { return v.index() == 0; }
  int64_t i() const;
  double d() const;
  std::string s() const;
};

using Row = std::vector<Value>;
using Rows = std::vector<Row>;

class Store {
 public:
  // Opens (creating when missing) the database file; throws on failure.
  explicit Store(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Rows query(const std::string& sql, std::initializer_list<Value> args = {});
  Rows query(const std::string& sql, const std::vector<Value>& args);
  // Runs a statement and returns the number of rows changed.
  int64_t exec(const std::string& sql, std::initializer_list<Value> args = {});
  void script(const std::string& sql);

  // Holds the connection for several statements in one transaction.
  std::recursive_mutex& lock() { return mu_; }

 private:
  sqlite3* db_ = nullptr;
  std::recursive_mutex mu_;
};

// A transaction that rolls back unless committed.
class Tx {
 public:
  explicit Tx(Store& s);
  ~Tx();
  void commit();

 private:
  Store& s_;
  std::lock_guard<std::recursive_mutex> g_;
  bool done_ = false;
};

}  // namespace ws
