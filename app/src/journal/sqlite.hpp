#pragma once
// Small owning helpers over SQLite's C interface for the journal's statements.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "common/handle.hpp"

namespace quorvane::journal::sqlite {

using Statement = Unique<sqlite3_stmt*, sqlite3_finalize>;

std::string error_of(sqlite3* db);
// The path as SQLite takes it: UTF-8 on every target (Windows user folders may hold any letter).
std::string file_name(const std::filesystem::path& path);
std::expected<Statement, std::string> prepare(sqlite3* db, std::string_view sql);
// Runs statements that return no rows.
std::expected<void, std::string> exec(sqlite3* db, const char* sql);
void bind(sqlite3_stmt* statement, int index, std::string_view text);
void bind(sqlite3_stmt* statement, int index, std::int64_t value);
std::string column_text(sqlite3_stmt* statement, int column);

}  // namespace quorvane::journal::sqlite
