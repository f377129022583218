#pragma once
// The stand-in engine's shared pieces: the test's connection, the UI-thread queue and the record
// of what the program did. Everything here runs inside the program's process.
#include <windows.h>
#include <objbase.h>

#ifndef DECLSPEC_XFGVIRT
#define DECLSPEC_XFGVIRT(base, func)
#endif
#include <WebView2.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace standin {

using nlohmann::json;

// Tells the test about a call the stand-in does not offer; the program gets E_NOTIMPL.
HRESULT unsupported(const char* method);

// One line to the test: an event ({"event": ...}) or the answer to a command ({"re": id, ...}).
void send(const json& message);

// Runs `work` on the thread that created the environment (the program's UI thread), later.
void post_to_ui(std::function<void()> work);

std::string utf8(const wchar_t* text);
std::wstring wide(std::string_view text);
// A copy of `text` in memory the caller frees with CoTaskMemFree, as WebView2 getters hand out.
LPWSTR co_string(std::string_view text);

// Reference counting shared by every object of the stand-in.
template <class Base>
class Counted : public Base {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  virtual ~Counted() = default;

 protected:
  // QueryInterface over the interfaces the object offers (one inheritance chain, so one
  // pointer serves them all); anything else is refused and recorded.
  HRESULT answer_query(const char* object, REFIID riid, void** out, std::initializer_list<const IID*> offered) {
    if (!out) return E_POINTER;
    bool found = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : offered) found = found || IsEqualIID(riid, *iid);
    if (found) {
      *out = static_cast<Base*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    record_refused(object, riid);
    return E_NOINTERFACE;
  }

 private:
  static void record_refused(const char* object, REFIID riid);
  std::atomic<ULONG> references_{1};
};

std::string iid_text(REFIID riid);

template <class Base>
void Counted<Base>::record_refused(const char* object, REFIID riid) {
  send(json{{"event", "no_interface"}, {"object", object}, {"iid", iid_text(riid)}});
}

}  // namespace standin
