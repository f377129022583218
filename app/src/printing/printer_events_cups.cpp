// The CUPS side of the printer events: a pull subscription ("ippget") on the server for printer
// events, asked for its events a few times a second on a connection of its own, renewed before
// its lease ends and made again whenever the server stops knowing it (a restarted cupsd).
#include <cups/cups.h>

#include <thread>

#include "common/handle.hpp"
#include "printing/printer_events.hpp"

namespace quorvane::printing {

namespace {

using Clock = std::chrono::steady_clock;
using Connection = Unique<http_t*, httpClose>;
using Ipp = Unique<ipp_t*, ippDelete>;

constexpr int lease_seconds = 120;
constexpr auto renew_after = std::chrono::seconds(60);
constexpr const char* server_uri = "ipp://localhost/";
constexpr const char* printer_events[] = {"printer-added",   "printer-deleted",  "printer-state-changed",
                                          "printer-modified", "printer-config-changed"};

bool ok(const Ipp& response) { return response && ippGetStatusCode(response.get()) <= IPP_STATUS_OK_EVENTS_COMPLETE; }

ipp_t* request_for(ipp_op_t operation) {
  ipp_t* request = ippNewRequest(operation);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server_uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

class CupsChangeSource final : public ChangeSource {
 public:
  ~CupsChangeSource() override {
    if (http_ && subscription_ != 0) {
      ipp_t* request = request_for(IPP_OP_CANCEL_SUBSCRIPTION);
      ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", subscription_);
      const Ipp response(cupsDoRequest(http_.get(), request, "/"));
    }
  }

  bool wait(std::chrono::milliseconds limit) override {
    const auto until = Clock::now() + limit;
    bool changed = false;
    if (subscription_ == 0) {
      // Whatever happened while there was no subscription is looked at once there is one.
      changed = subscribe();
    } else if (Clock::now() >= renew_at_ && !renew()) {
      drop();
      changed = true;
    } else {
      const auto events = fetch_events();
      if (!events) drop();
      changed = !events || *events;
    }
    std::this_thread::sleep_until(until);
    return changed;
  }

 private:
  void drop() {
    http_.reset();
    subscription_ = 0;
  }

  bool subscribe() {
    http_ = Connection(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr));
    if (!http_) return false;
    ipp_t* request = request_for(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
    ippAddStrings(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events",
                  static_cast<int>(std::size(printer_events)), nullptr, printer_events);
    ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", lease_seconds);
    const Ipp response(cupsDoRequest(http_.get(), request, "/"));
    ipp_attribute_t* id = ok(response) ? ippFindAttribute(response.get(), "notify-subscription-id", IPP_TAG_INTEGER) : nullptr;
    if (id == nullptr) {
      drop();
      return false;
    }
    subscription_ = ippGetInteger(id, 0);
    sequence_ = 1;
    renew_at_ = Clock::now() + renew_after;
    return true;
  }

  bool renew() {
    ipp_t* request = request_for(IPP_OP_RENEW_SUBSCRIPTION);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", subscription_);
    ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", lease_seconds);
    const Ipp response(cupsDoRequest(http_.get(), request, "/"));
    if (!ok(response)) return false;
    renew_at_ = Clock::now() + renew_after;
    return true;
  }

  // Whether events arrived; nullopt when the server no longer answers for the subscription.
  std::optional<bool> fetch_events() {
    ipp_t* request = request_for(IPP_OP_GET_NOTIFICATIONS);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", subscription_);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", sequence_);
    ippAddBoolean(request, IPP_TAG_OPERATION, "notify-wait", 0);
    const Ipp response(cupsDoRequest(http_.get(), request, "/"));
    if (!ok(response)) return std::nullopt;
    bool any = false;
    for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a != nullptr; a = ippNextAttribute(response.get())) {
      const char* name = ippGetName(a);
      if (ippGetGroupTag(a) != IPP_TAG_EVENT_NOTIFICATION || name == nullptr) continue;
      if (std::string_view(name) == "notify-sequence-number") {
        sequence_ = std::max(sequence_, ippGetInteger(a, 0) + 1);
        any = true;
      }
    }
    return any;
  }

  Connection http_;
  int subscription_ = 0;
  int sequence_ = 1;
  Clock::time_point renew_at_;
};

}  // namespace

std::unique_ptr<ChangeSource> system_change_source() { return std::make_unique<CupsChangeSource>(); }

}  // namespace quorvane::printing
