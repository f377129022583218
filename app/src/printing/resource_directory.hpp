#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace quorvane::printing {

// Resolves the application's resource folder through the window shell; its failure text is the
// shell's own ("unknown path" when it cannot tell where the executable lies).
using ResourceDirectory = std::function<std::expected<std::filesystem::path, std::string>()>;

}  // namespace quorvane::printing
