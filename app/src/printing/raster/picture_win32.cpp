#include <windows.h>
#include <wincodec.h>

#include "common/handle.hpp"
#include "printing/raster/picture.hpp"

namespace quorvane::printing::raster {
namespace {

void add_reference(IUnknown* object) { object->AddRef(); }
void drop_reference(IUnknown* object) { object->Release(); }
template <class T>
using Com = Shared<T, add_reference, drop_reference>;

std::string failed(const char* step, HRESULT result) {
  char code[16];
  wsprintfA(code, "0x%08lX", static_cast<unsigned long>(result));
  return std::string("the picture cannot be read: ") + step + " failed (" + code + ")";
}

// COM for this call on a thread that may have none; a thread that has it keeps its own.
class ComScope {
 public:
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT result_;
};

}  // namespace

std::expected<GreyImage, std::string> read_picture(std::span<const std::uint8_t> bytes, PictureKind) {
  ComScope com;
  Com<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory, reinterpret_cast<void**>(factory.put()));
  if (FAILED(hr)) return std::unexpected(failed("the imaging component", hr));
  Com<IWICStream> stream;
  if (FAILED(hr = factory->CreateStream(stream.put()))) return std::unexpected(failed("a stream", hr));
  if (FAILED(hr = stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()))))
    return std::unexpected(failed("a stream", hr));
  Com<IWICBitmapDecoder> decoder;
  if (FAILED(hr = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put())))
    return std::unexpected(failed("the decoder", hr));
  Com<IWICBitmapFrameDecode> frame;
  if (FAILED(hr = decoder->GetFrame(0, frame.put()))) return std::unexpected(failed("the first frame", hr));
  UINT width = 0, height = 0;
  if (FAILED(hr = frame->GetSize(&width, &height))) return std::unexpected(failed("the size", hr));
  if (auto why = unprintable_size(width, height)) return std::unexpected(*why);
  // Premultiplied RGBA over black would darken what is transparent; straight RGBA is composed
  // over white by grey_of_rgba.
  Com<IWICBitmapSource> rgba;
  if (FAILED(hr = WICConvertBitmapSource(GUID_WICPixelFormat32bppRGBA, frame.get(), rgba.put())))
    return std::unexpected(failed("the conversion", hr));
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  if (FAILED(hr = rgba->CopyPixels(nullptr, width * 4, static_cast<UINT>(pixels.size()), pixels.data())))
    return std::unexpected(failed("decoding", hr));
  return grey_of_rgba(static_cast<int>(width), static_cast<int>(height), pixels);
}

}  // namespace quorvane::printing::raster
