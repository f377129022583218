#pragma once
// The commands that let the hosted application's pages hold a ready update back, ask for its
// state and install it at a moment of their choosing.
#include <memory>
#include <vector>

#include "shell/commands.hpp"
#include "update_service/update_service.hpp"

namespace quorvane {

inline constexpr const char* update_control_permission = "allow-update-control";

std::vector<shell::Command> update_commands(std::shared_ptr<UpdateService> service);

}  // namespace quorvane
