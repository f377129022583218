// The Windows network service against a stand-in terminal, for the Wine test. Reads commands on
// its standard input, one a line, and answers each with one line:
//   exchange HOST PORT PAYLOAD   a framed request (STX payload ETX LRC); the answer frame's payload,
//                                "closed: <reason>" or "no answer"
//   echo HOST PORT               all 256 byte values out and back: "echoed 256" or what came
//   connect HOST PORT            "connected <remote address>" or the refusal text
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "common/base64.hpp"
#include "devices/net/service.hpp"

using namespace quorvane::devices;
using namespace std::chrono_literals;

namespace {

// The service's event loop: posted work runs here, and events are kept per handle.
struct Loop {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> work;
  std::string data;
  std::string closed;

  net::NetHost host() {
    return {[this](std::function<void()> w) {
              std::lock_guard lock(mutex);
              work.push_back(std::move(w));
              wake.notify_all();
            },
            [this](std::string_view event, const nlohmann::json& payload, std::string_view) {
              if (event == "net-data") {
                const auto bytes = *quorvane::decode_base64(payload["data"].get<std::string>());
                data.append(bytes.begin(), bytes.end());
              } else {
                closed = payload["reason"].get<std::string>();
              }
            }};
  }
  // Runs posted work until `done` holds or `limit` passes.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::unique_lock lock(mutex);
      if (!wake.wait_until(lock, end, [this] { return !work.empty(); })) return done();
      auto next = std::move(work.front());
      work.pop_front();
      lock.unlock();
      next();
    }
    return true;
  }
};

std::string frame(const std::string& payload) {
  std::string out = "\x02" + payload + "\x03";
  char lrc = 0;
  for (std::size_t i = 1; i < out.size(); ++i) lrc ^= out[i];
  return out + lrc;
}

// The payload of the first whole STX ... ETX LRC frame in `bytes`, if there is one.
std::optional<std::string> first_frame(const std::string& bytes) {
  const auto start = bytes.find('\x02');
  const auto end = start == std::string::npos ? std::string::npos : bytes.find('\x03', start);
  if (end == std::string::npos || end + 1 >= bytes.size()) return std::nullopt;
  return bytes.substr(start + 1, end - start - 1);
}

nlohmann::json send_args(Handle handle, const std::string& bytes) {
  return {{"handle", handle},
          {"data", quorvane::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))}};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> entries(argv + 1, argv + argc);
  std::vector<std::string> ignored;
  auto service = std::make_shared<net::NetService>(net::device_rules(entries, ignored));
  Loop loop;
  service->attach(loop.host());
  std::cout << "ready" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command, host, payload;
    int port = 0;
    words >> command >> host >> port >> payload;
    loop.data.clear();
    loop.closed.clear();
    const auto opened = service->connect("main", {{"host", host}, {"port", port}, {"timeout_ms", 3000}});
    if (!opened) {
      std::cout << opened.error() << std::endl;
      continue;
    }
    const Handle handle = (*opened)["handle"];
    if (command == "connect") {
      std::cout << "connected " << (*opened)["remote_address"].get<std::string>() << std::endl;
    } else if (command == "exchange") {
      if (auto sent = service->send("main", send_args(handle, frame(payload))); !sent) std::cout << sent.error() << std::endl;
      loop.run_until([&] { return first_frame(loop.data) || !loop.closed.empty(); }, 4000ms);
      if (const auto answer = first_frame(loop.data)) std::cout << *answer << std::endl;
      else if (!loop.closed.empty()) std::cout << "closed: " << loop.closed << std::endl;
      else std::cout << "no answer" << std::endl;
    } else if (command == "echo") {
      std::string all;
      for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
      service->send("main", send_args(handle, all));
      loop.run_until([&] {
        if (loop.data.size() >= 256) return true;
        return false;
      }, 5000ms);
      // What the page would do as it reads: acknowledge.
      service->acknowledge("main", {{"handle", handle}, {"bytes", loop.data.size()}});
      std::cout << (loop.data == all ? std::string("echoed 256") : "got " + std::to_string(loop.data.size()) + " bytes") << std::endl;
    }
    service->close("main", {{"handle", handle}});
  }
  return 0;
}
