#pragma once
// The origin the tests' records belong to; their journals live in a unit::Scratch folder.
#include <string>

#include "scratch_folder.hpp"

namespace quorvane::journal {

inline const std::string shop = "https://pos.quorvane.app";

}  // namespace quorvane::journal
