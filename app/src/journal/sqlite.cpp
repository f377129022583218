#include "journal/sqlite.hpp"

namespace quorvane::journal::sqlite {

std::string error_of(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

std::string file_name(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::expected<Statement, std::string> prepare(sqlite3* db, std::string_view sql) {
  Statement statement;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), statement.put(), nullptr) != SQLITE_OK)
    return std::unexpected(error_of(db));
  return statement;
}

std::expected<void, std::string> exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(error_of(db));
  return {};
}

void bind(sqlite3_stmt* statement, int index, std::string_view text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void bind(sqlite3_stmt* statement, int index, std::int64_t value) { sqlite3_bind_int64(statement, index, value); }

std::string column_text(sqlite3_stmt* statement, int column) {
  const auto* text = sqlite3_column_text(statement, column);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
              : std::string();
}

}  // namespace quorvane::journal::sqlite
