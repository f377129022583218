#include "devices/stream/document_handles.hpp"

namespace quorvane::devices {

std::string no_such_handle_text(Handle handle) { return "There is no open device handle " + std::to_string(handle) + "."; }

std::string earlier_document_handle_text(Handle handle) {
  return "The device handle " + std::to_string(handle) +
         " belonged to a document that was replaced or reloaded; open the device again.";
}

}  // namespace quorvane::devices
