#include "shell/network_events.hpp"

#include <windows.h>
#include <netlistmgr.h>
#include <ocidl.h>

#include "common/log.hpp"
#include "shell/win32/com_object.hpp"
#include "shell/win32/com_ptr.hpp"

namespace quorvane::shell {

namespace {

using win32::ComObject;
using win32::ComPtr;
using win32::query;

bool available(NLM_CONNECTIVITY connectivity) { return connectivity != NLM_CONNECTIVITY_DISCONNECTED; }

class Sink final : public ComObject<Sink, INetworkListManagerEvents> {
 public:
  explicit Sink(std::function<void(bool)> changed)
      : ComObject(IID_INetworkListManagerEvents), changed_(std::move(changed)) {}

  HRESULT STDMETHODCALLTYPE ConnectivityChanged(NLM_CONNECTIVITY connectivity) override {
    if (changed_) changed_(available(connectivity));
    return S_OK;
  }
  void stop() { changed_ = nullptr; }

 private:
  std::function<void(bool)> changed_;
};

}  // namespace

struct NetworkEvents::State {
  ComPtr<IConnectionPoint> point;
  ComPtr<Sink> sink;
  DWORD cookie = 0;
};

std::unique_ptr<NetworkEvents> NetworkEvents::start(std::function<void(bool available)> changed) {
  ComPtr<INetworkListManager> manager;
  HRESULT result = CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                                    reinterpret_cast<void**>(manager.put()));
  auto points = query<IConnectionPointContainer>(manager, IID_IConnectionPointContainer);
  auto state = std::make_unique<State>();
  if (SUCCEEDED(result) && points) result = points->FindConnectionPoint(IID_INetworkListManagerEvents, state->point.put());
  if (FAILED(result) || !points || !state->point) {
    log::info("navigation", "network changes are not reported on this system");
    return nullptr;
  }
  state->sink = ComPtr<Sink>(new Sink(changed));
  if (FAILED(state->point->Advise(state->sink.get(), &state->cookie))) {
    log::info("navigation", "network changes are not reported on this system");
    return nullptr;
  }
  NLM_CONNECTIVITY connectivity = NLM_CONNECTIVITY_DISCONNECTED;
  if (SUCCEEDED(manager->GetConnectivity(&connectivity)) && changed) changed(available(connectivity));
  return std::unique_ptr<NetworkEvents>(new NetworkEvents(std::move(state)));
}

NetworkEvents::NetworkEvents(std::unique_ptr<State> state) : state_(std::move(state)) {}

NetworkEvents::~NetworkEvents() {
  state_->sink->stop();
  state_->point->Unadvise(state_->cookie);
}

}  // namespace quorvane::shell
