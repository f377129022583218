#include "config/bundle_record.hpp"

namespace quorvane::config {
namespace {

struct Record {
  char marker[bundle_record_marker.size() + 1];
  char kind[bundle_record_slot_size];
};

// Volatile: the compiler must read the slot at run time instead of folding the build's default in,
// and must keep the record even though nothing else names it.
[[gnu::used]] volatile const Record record{"quorvane package kind record:", QUORVANE_RECORDED_BUNDLE_TYPE};

}  // namespace

std::string recorded_bundle_type() {
  std::string kind;
  for (std::size_t i = 0; i < bundle_record_slot_size && record.kind[i] != '\0'; ++i) kind += record.kind[i];
  return kind;
}

}  // namespace quorvane::config
