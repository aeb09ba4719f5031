#include "store.h"

#include <sqlite3.h>

#include <stdexcept>

namespace ws {

int64_t Value::i() const {
  if (auto p = std::get_if<int64_t>(&v)) return *p;
  if (auto p = std::get_if<double>(&v)) return static_cast<int64_t>(*p);
  if (auto p = std::get_if<std::string>(&v)) {
    try { return std::stoll(*p); } catch (...) { return 0; }
  }
  return 0;
}

double Value::d() const {
  if (auto p = std::get_if<double>(&v)) return *p;
  if (auto p = std::get_if<int64_t>(&v)) return static_cast<double>(*p);
  if (auto p = std::get_if<std::string>(&v)) {
    try { return std::stod(*p); } catch (...) { return 0; }
  }
  return 0;
}

std::string Value::s() const {
  if (auto p = std::get_if<std::string>(&v)) return *p;
  if (auto p = std::get_if<int64_t>(&v)) return std::to_string(*p);
  if (auto p = std::get_if<double>(&v)) return std::to_string(*p);
  return {};
}

Store::Store(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string e = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot open " + path + ": " + e);
  }
  sqlite3_busy_timeout(db_, 5000);
  script("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA secure_delete=ON;");
}

Store::~Store() { sqlite3_close(db_); }

void Store::script(const std::string& sql) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string e = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error("sql: " + e);
  }
}

Rows Store::query(const std::string& sql, std::initializer_list<Value> args) {
  return query(sql, std::vector<Value>(args));
}

Rows Store::query(const std::string& sql, const std::vector<Value>& args) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("sql prepare: ") + sqlite3_errmsg(db_));
  int i = 1;
  for (const Value& a : args) {
    if (auto p = std::get_if<int64_t>(&a.v)) sqlite3_bind_int64(st, i, *p);
    else if (auto p = std::get_if<double>(&a.v)) sqlite3_bind_double(st, i, *p);
    else if (auto p = std::get_if<std::string>(&a.v))
      sqlite3_bind_text(st, i, p->data(), static_cast<int>(p->size()), SQLITE_TRANSIENT);
    else sqlite3_bind_null(st, i);
    ++i;
  }
  Rows rows;
  for (;;) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      std::string e = sqlite3_errmsg(db_);
      sqlite3_finalize(st);
      throw std::runtime_error("sql step: " + e);
    }
    Row r;
    int n = sqlite3_column_count(st);
    for (int c = 0; c < n; ++c) {
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER: r.emplace_back(static_cast<int64_t>(sqlite3_column_int64(st, c))); break;
        case SQLITE_FLOAT: r.emplace_back(sqlite3_column_double(st, c)); break;
        case SQLITE_NULL: r.emplace_back(nullptr); break;
        default: {
          auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
          r.emplace_back(std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, c))));
        }
      }
    }
    rows.push_back(std::move(r));
  }
  sqlite3_finalize(st);
  return rows;
}

int64_t Store::exec(const std::string& sql, std::initializer_list<Value> args) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  query(sql, args);
  return sqlite3_changes(db_);
}

// Savepoints nest, so a transaction may run inside another one on the same thread.
Tx::Tx(Store& s) : s_(s), g_(s.lock()) { s_.script("SAVEPOINT tx"); }
Tx::~Tx() {
  if (!done_) {
    try { s_.script("ROLLBACK TO tx; RELEASE tx"); } catch (...) {}
  }
}
void Tx::commit() {
  s_.script("RELEASE tx");
  done_ = true;
}

}  // namespace ws
