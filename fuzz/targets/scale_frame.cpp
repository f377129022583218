// The scale decoders (Toledo 8217 and NCI), readers of whatever a device on a serial port sends:
// any answer is taken, refused with a text, or waits for more, and never more than a frame's
// length; bit 7 of each byte (a 7E1 scale's parity read at 8N1) never changes the outcome; a
// reading's weight is a finite number; an answer that waits for more stays a prefix of a frame.
#include <cmath>

#include "devices/scale/scale_protocols.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::devices::scale;
  using quorvane::fuzz::check;
  const std::span<const std::uint8_t> answer(data, size);
  std::vector<std::uint8_t> flipped(data, data + size);
  for (auto& byte : flipped) byte ^= 0x80;
  for (const auto protocol : {Protocol::toledo_8217, Protocol::nci}) {
    const Assumed assumed{size % 2 ? Unit::lb : Unit::kg, static_cast<int>(size % 7)};
    const auto decoded = decode(protocol, answer, assumed);
    check(decoded == decode(protocol, flipped, assumed), "bit 7 changed the outcome");
    if (std::holds_alternative<Incomplete>(decoded)) check(size <= max_answer_bytes, "waited past a frame's length");
    if (const auto* reading = std::get_if<Reading>(&decoded)) {
      check(size > 0, "read an empty answer");
      if (reading->weight) check(std::isfinite(*reading->weight), "a weight that is not a number");
      // A complete frame is not complete one byte earlier.
      check(!std::holds_alternative<Reading>(decode(protocol, answer.first(size - 1), assumed)),
            "a frame read before its end");
    }
    if (const auto* fault = std::get_if<std::string>(&decoded)) check(!fault->empty(), "a refusal without a text");
  }
  return 0;
}
