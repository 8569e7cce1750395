// Reads numbers out of a recording bundle's events database, the way an
// outside reader of the bundle would: read-only, through SQLite itself.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bundle_test {

// The first column of the first row of `sql` on the bundle's database; -1 on failure.
inline int64_t query(const std::filesystem::path& bundle, const std::string& sql) {
  sqlite3* db = nullptr;
  int64_t out = -1;
  if (sqlite3_open_v2((bundle / "events.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      out = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

// Calls `each(stmt)` for every row of `sql` on the bundle's database; no
// call on failure.
template <class Each>
void for_each_row(const std::filesystem::path& bundle, const std::string& sql, Each each) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((bundle / "events.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) each(stmt);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
}

// The first column of every row of `sql`, as integers.
inline std::vector<int64_t> column(const std::filesystem::path& bundle, const std::string& sql) {
  std::vector<int64_t> out;
  for_each_row(bundle, sql, [&](sqlite3_stmt* stmt) { out.push_back(sqlite3_column_int64(stmt, 0)); });
  return out;
}

}  // namespace bundle_test
