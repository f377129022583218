#include "common/unattended.hpp"

#include <atomic>

namespace quorvane {
namespace {
std::atomic<bool> unattended{false};
}  // namespace

void set_unattended_start() { unattended = true; }
bool unattended_start() { return unattended; }

}  // namespace quorvane
