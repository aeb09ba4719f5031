// What the web service's database says, read beside the running service: row counts, and the
// blobs it marks stored checked against their files.
#pragma once

#include <sqlite3.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto.h"

namespace pw::test {

// The result rows of one query on the database file, every column as text; throws when the
// database cannot answer.
inline std::vector<std::vector<std::string>> queryRows(const std::string& file, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  std::string error;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    error = "cannot open " + file;
  } else {
    sqlite3_busy_timeout(db, 10000);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) error = sqlite3_errmsg(db);
    int rc;
    while (error.empty() && (rc = sqlite3_step(st)) != SQLITE_DONE) {
      if (rc != SQLITE_ROW) {
        error = sqlite3_errmsg(db);
        break;
      }
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const auto* t = sqlite3_column_text(st, c);
        row.push_back(t ? reinterpret_cast<const char*>(t) : "");
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  if (!error.empty()) throw std::runtime_error(sql + ": " + error);
  return rows;
}

// Every table with its number of rows.
inline std::map<std::string, long> rowCounts(const std::string& file) {
  std::map<std::string, long> counts;
  for (const auto& t : queryRows(file, "SELECT name FROM sqlite_master WHERE type='table'"))
    counts[t[0]] = std::stol(queryRows(file, "SELECT COUNT(*) FROM \"" + t[0] + "\"").at(0).at(0));
  return counts;
}

// The blobs that the database marks stored whose file in blobsDir does not hold exactly the size
// and SHA-256 of their row, one line each; also the number of stored blobs checked.
inline std::vector<std::string> storedBlobsNotOnDisk(const std::string& file, const std::string& blobsDir,
                                                     size_t* checked = nullptr) {
  std::vector<std::string> bad;
  const auto rows = queryRows(file, "SELECT id, size, sha256 FROM blobs WHERE stored=1");
  if (checked) *checked = rows.size();
  for (const auto& r : rows) {
    std::ifstream in(blobsDir + "/" + r[0], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string bytes = ss.str();
    if (!in.is_open() || std::to_string(bytes.size()) != r[1] || ws::sha256Hex(bytes) != r[2])
      bad.push_back(r[0] + ": row " + r[1] + " bytes, file " +
                    (in.is_open() ? std::to_string(bytes.size()) : "missing"));
  }
  return bad;
}

}  // namespace pw::test
