#include "admin/diagnostics.hpp"

#include <ostream>

#include "context.hpp"
#include "insight/diagnostics/gather.hpp"

namespace quorvane::admin {

int diagnostics(std::span<const std::string> args, Streams& streams) {
  if (args.size() != 1 || args.front().empty()) {
    streams.err << "diagnostics takes one argument: the ZIP file to write\n";
    return 2;
  }
  const auto context = create_context();
  if (!context) {
    streams.err << "diagnostics: the built-in configuration cannot be read: " << context.error() << "\n";
    return 1;
  }
  const auto written = insight::diagnostics::write_diagnostics(args.front(), context->config);
  if (!written) {
    streams.err << "diagnostics: " << written.error() << "\n";
    return 1;
  }
  streams.out << "diagnostics written to " << args.front() << ":\n";
  for (const auto& name : *written) streams.out << "  " << name << "\n";
  return 0;
}

}  // namespace quorvane::admin
