#include "platform/audio/wasapi/wasapi_device_layer.hpp"

// windows.h must come first, initguid.h before the property keys.
// clang-format off
#include <windows.h>
#include <initguid.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <functiondiscoverykeys_devpkey.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quillmark {
namespace {

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, spelled out so no GUID library is needed.
constexpr GUID kIeeeFloatSubtype = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Owns one COM reference.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~ComPtr() { reset(); }

  void reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Joins the calling thread to the multithreaded apartment for a scope. The
// layer's MTA usage cookie keeps the apartment (and so the objects made in
// it) alive between scopes and across threads.
class ComScope {
 public:
  ComScope() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
  ~ComScope() {
    if (ok_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool ok_;
};

std::string narrow(const wchar_t* text) {
  if (text == nullptr) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();  // the terminating NUL
  return out;
}

// The text the capture prints for a failed stream.
std::string describe(HRESULT hr) {
  switch (hr) {
    case AUDCLNT_E_DEVICE_INVALIDATED:
      return "The requested device is no longer available. For example, it has been unplugged.";
    case AUDCLNT_E_UNSUPPORTED_FORMAT:
      return "The requested stream configuration is not supported by the device.";
    case AUDCLNT_E_DEVICE_IN_USE:
      return "The requested device is already in use.";
    case AUDCLNT_E_SERVICE_NOT_RUNNING:
      return "The Windows audio service is not running.";
    default:
      break;
  }
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text;
  if (length != 0 && message != nullptr) {
    text = narrow(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
  }
  if (message != nullptr) LocalFree(message);
  if (text.empty()) {
    char code[64];
    std::snprintf(code, sizeof code, "audio engine error 0x%08lX",
                  static_cast<unsigned long>(static_cast<DWORD>(hr)));
    text = code;
  }
  return text;
}

// The endpoint's friendly name ("Microphone (USB Headset)"); empty when it
// has none.
std::wstring friendly_name(IMMDevice& device) {
  ComPtr<IPropertyStore> properties;
  if (FAILED(device.OpenPropertyStore(STGM_READ, properties.put()))) return {};
  PROPVARIANT value;
  PropVariantInit(&value);
  std::wstring name;
  if (SUCCEEDED(properties->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR &&
      value.pwszVal != nullptr) {
    name = value.pwszVal;
  }
  PropVariantClear(&value);
  return name;
}

class WasapiDevice final : public AudioDevice {
 public:
  // `loopback` is false only for a capture endpoint standing in for a render
  // endpoint: it reports Render but is recorded directly.
  WasapiDevice(ComPtr<IMMDevice> device, DataFlow flow, bool loopback)
      : device_(std::move(device)), flow_(flow), loopback_(loopback) {}

  DataFlow data_flow() const override { return flow_; }

  expected<StreamConfig, std::string> default_config() const override {
    ComScope com;
    ComPtr<IAudioClient> client;
    HRESULT hr = device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void());
    if (FAILED(hr)) return unexpected(describe(hr));
    WAVEFORMATEX* mix = nullptr;
    hr = client->GetMixFormat(&mix);
    if (FAILED(hr) || mix == nullptr) return unexpected(describe(hr));
    const StreamConfig config{static_cast<std::uint32_t>(mix->nSamplesPerSec),
                              static_cast<std::uint16_t>(mix->nChannels)};
    CoTaskMemFree(mix);
    return config;
  }

  std::string name() const override {
    ComScope com;
    return narrow(friendly_name(*device_.get()).c_str());
  }

  // The endpoint id, which stays the same for an endpoint for as long as it
  // is installed.
  std::string id() const override {
    ComScope com;
    wchar_t* id = nullptr;
    if (FAILED(device_->GetId(&id)) || id == nullptr) return {};
    std::string text = narrow(id);
    CoTaskMemFree(id);
    return text;
  }

  IMMDevice* get() const { return device_.get(); }
  bool loopback() const { return loopback_; }

 private:
  ComPtr<IMMDevice> device_;
  DataFlow flow_;
  bool loopback_;
};

// Hears the engine's endpoint notifications, on the engine's own threads,
// which must not wait: each only tells the watcher and returns. A COM object
// is destroyed only by its own Release, never through the interface, whose
// destructor is not virtual by COM's design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class EndpointNotifications final : public IMMNotificationClient {
 public:
  explicit EndpointNotifications(std::function<void()> changed) : changed_(std::move(changed)) {}
  EndpointNotifications(const EndpointNotifications&) = delete;
  EndpointNotifications& operator=(const EndpointNotifications&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMNotificationClient)) {
      *out = static_cast<IMMNotificationClient*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

  // The capture follows the console role's defaults, as it opens them.
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole role, LPCWSTR) override {
    if (role == eConsole) changed_();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override {
    changed_();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override {
    changed_();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override {
    changed_();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override {
    return S_OK;
  }

 private:
  ~EndpointNotifications() = default;

  std::atomic<ULONG> references_{1};
  std::function<void()> changed_;
};
#pragma GCC diagnostic pop

class EndpointWatch final : public DeviceWatch {
 public:
  EndpointWatch(ComPtr<IMMDeviceEnumerator> enumerator, EndpointNotifications* notifications)
      : enumerator_(std::move(enumerator)), notifications_(notifications) {}
  EndpointWatch(const EndpointWatch&) = delete;
  EndpointWatch& operator=(const EndpointWatch&) = delete;
  ~EndpointWatch() override {
    ComScope com;
    enumerator_->UnregisterEndpointNotificationCallback(notifications_);
    notifications_->Release();
  }

 private:
  ComPtr<IMMDeviceEnumerator> enumerator_;
  EndpointNotifications* notifications_;
};

class HandleOwner {
 public:
  explicit HandleOwner(HANDLE handle = nullptr) : handle_(handle) {}
  HandleOwner(const HandleOwner&) = delete;
  HandleOwner& operator=(const HandleOwner&) = delete;
  HandleOwner(HandleOwner&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  HandleOwner& operator=(HandleOwner&&) = delete;
  ~HandleOwner() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

class WasapiStream final : public AudioStream {
 public:
  WasapiStream(ComPtr<IAudioClient> client, ComPtr<IAudioCaptureClient> capture,
               HandleOwner packet_event, HandleOwner stop_event, StreamConfig config,
               std::unique_ptr<StreamCallbacks> callbacks)
      : client_(std::move(client)),
        capture_(std::move(capture)),
        packet_event_(std::move(packet_event)),
        stop_event_(std::move(stop_event)),
        channels_(config.channels),
        rate_(config.sample_rate),
        callbacks_(std::move(callbacks)) {}

  // Drop: stop delivery, end the thread, and release the callbacks before
  // returning.
  ~WasapiStream() override {
    SetEvent(stop_event_.get());
    if (thread_.joinable()) thread_.join();
    if (started_) client_->Stop();
    callbacks_.reset();
  }

  // A stream thread that cannot be created throws (std::system_error), like
  // an event that cannot be: the capture thread then ends as failed.
  expected<void, std::string> start() override {
    ComScope com;
    const HRESULT hr = client_->Start();
    if (FAILED(hr)) return unexpected(describe(hr));
    started_ = true;
    thread_ = std::thread([this] { deliver(); });
    return {};
  }

 private:
  // The stream's own thread: waits for the engine's signal and hands every
  // packet to the data callback, until drop or a failure.
  void deliver() {
    ComScope com;
    const HANDLE waits[2] = {stop_event_.get(), packet_event_.get()};
    for (;;) {
      const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 2000);
      if (woke == WAIT_OBJECT_0) return;  // dropped
      if (woke == WAIT_FAILED) return fail(HRESULT_FROM_WIN32(GetLastError()));
      // On a time-out the packets are checked anyway: a device that went
      // away reports it on the next call, and some engines signal late.
      HRESULT hr = S_OK;
      try {
        hr = drain();
      } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;  // the silence buffer; never past this thread
      }
      if (FAILED(hr)) return fail(hr);
    }
  }

  HRESULT drain() {
    for (;;) {
      UINT32 frames_next = 0;
      HRESULT hr = capture_->GetNextPacketSize(&frames_next);
      if (FAILED(hr)) return hr;
      if (frames_next == 0) return S_OK;

      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      UINT64 position = 0;
      UINT64 qpc = 0;
      hr = capture_->GetBuffer(&data, &frames, &flags, &position, &qpc);
      if (FAILED(hr)) return hr;
      const PacketTiming timing = packet_timing(flags, position, qpc);
      const std::size_t samples = static_cast<std::size_t>(frames) * channels_;
      if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0U || data == nullptr) {
        // The engine says "silence" without filling the buffer.
        if (silence_.size() < samples) silence_.resize(samples, 0.0F);
        callbacks_->on_data(std::span<const float>(silence_.data(), samples), timing);
      } else {
        callbacks_->on_data(std::span<const float>(reinterpret_cast<const float*>(data), samples),
                            timing);
      }
      hr = capture_->ReleaseBuffer(frames);
      if (FAILED(hr)) return hr;
    }
  }

  // When the packet was captured: the engine stamps each packet with the
  // performance counter's time of its first frame (in 100 ns units), which
  // is turned into the capture's clock by its age. A packet whose stamp the
  // engine marks as wrong is placed by its device position instead, from
  // the last packet whose stamp was right. The engine's discontinuity flag
  // on a packet after the first says audio was lost before it (the first
  // packet of a stream carries it for the start itself).
  PacketTiming packet_timing(DWORD flags, UINT64 position, UINT64 qpc) {
    PacketTiming timing;
    timing.discontinuity = (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0U && origin_;
    const auto at_position = [&] {
      return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(static_cast<double>(position) / rate_));
    };
    if ((flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) != 0U) {
      if (origin_) timing.captured = *origin_ + at_position();
      return timing;
    }
    const auto now = std::chrono::steady_clock::now();
    LARGE_INTEGER counter{};
    LARGE_INTEGER frequency{};
    if (QueryPerformanceCounter(&counter) == 0 || QueryPerformanceFrequency(&frequency) == 0 ||
        frequency.QuadPart <= 0) {
      return timing;
    }
    const double now_100ns =
        static_cast<double>(counter.QuadPart) * 1e7 / static_cast<double>(frequency.QuadPart);
    const double age_seconds = (now_100ns - static_cast<double>(qpc)) / 1e7;
    const auto captured = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(age_seconds));
    origin_ = captured - at_position();
    timing.captured = captured;
    return timing;
  }

  // After an error the stream delivers nothing more and lets go of its
  // callbacks at once, so the source's queue ends now rather than at drop.
  void fail(HRESULT hr) {
    callbacks_->on_error(describe(hr));
    callbacks_.reset();
  }

  ComPtr<IAudioClient> client_;
  ComPtr<IAudioCaptureClient> capture_;
  HandleOwner packet_event_;
  HandleOwner stop_event_;
  std::uint16_t channels_;
  std::uint32_t rate_;
  std::unique_ptr<StreamCallbacks> callbacks_;
  std::vector<float> silence_;
  // When device position 0 was captured, by the last packet whose time
  // stamp was right. Only on the stream's thread.
  std::optional<std::chrono::steady_clock::time_point> origin_;
  std::thread thread_;
  bool started_ = false;
};

ComPtr<IMMDeviceEnumerator> make_enumerator() {
  ComPtr<IMMDeviceEnumerator> enumerator;
  CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                   enumerator.put_void());
  return enumerator;
}

// The active capture endpoint whose friendly name contains `name`.
ComPtr<IMMDevice> find_capture_endpoint(IMMDeviceEnumerator& enumerator, const std::wstring& name) {
  ComPtr<IMMDeviceCollection> endpoints;
  if (FAILED(enumerator.EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, endpoints.put()))) {
    return {};
  }
  UINT count = 0;
  endpoints->GetCount(&count);
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    if (FAILED(endpoints->Item(i, device.put()))) continue;
    if (friendly_name(*device.get()).find(name) != std::wstring::npos) return device;
  }
  return {};
}

}  // namespace

WasapiDeviceLayer::WasapiDeviceLayer(WasapiOptions options) : options_(std::move(options)) {
  CO_MTA_USAGE_COOKIE cookie = nullptr;
  if (SUCCEEDED(CoIncrementMTAUsage(&cookie))) mta_cookie_ = cookie;
}

WasapiDeviceLayer::~WasapiDeviceLayer() {
  if (mta_cookie_ != nullptr) {
    CoDecrementMTAUsage(static_cast<CO_MTA_USAGE_COOKIE>(mta_cookie_));
  }
}

std::unique_ptr<AudioDevice> WasapiDeviceLayer::default_device(DataFlow flow) {
  ComScope com;
  ComPtr<IMMDeviceEnumerator> enumerator = make_enumerator();
  if (!enumerator) return nullptr;

  if (flow == DataFlow::Render && !options_.render_stand_in_name.empty()) {
    ComPtr<IMMDevice> stand_in =
        find_capture_endpoint(*enumerator.get(), options_.render_stand_in_name);
    if (!stand_in) return nullptr;
    return std::make_unique<WasapiDevice>(std::move(stand_in), DataFlow::Render, false);
  }

  ComPtr<IMMDevice> device;
  const EDataFlow wanted = flow == DataFlow::Capture ? eCapture : eRender;
  if (FAILED(enumerator->GetDefaultAudioEndpoint(wanted, eConsole, device.put()))) return nullptr;

  // The endpoint's own word on its data flow, not the one asked for.
  ComPtr<IMMEndpoint> endpoint;
  EDataFlow actual = wanted;
  if (SUCCEEDED(device->QueryInterface(__uuidof(IMMEndpoint), endpoint.put_void()))) {
    endpoint->GetDataFlow(&actual);
  }
  const DataFlow reported = actual == eRender ? DataFlow::Render : DataFlow::Capture;
  return std::make_unique<WasapiDevice>(std::move(device), reported, reported == DataFlow::Render);
}

expected<std::unique_ptr<AudioStream>, std::string> WasapiDeviceLayer::build_input_stream(
    AudioDevice& device, StreamConfig config, std::unique_ptr<StreamCallbacks> callbacks) {
  auto& wasapi = static_cast<WasapiDevice&>(device);
  ComScope com;

  ComPtr<IAudioClient> client;
  HRESULT hr =
      wasapi.get()->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void());
  if (FAILED(hr)) return unexpected(describe(hr));

  WAVEFORMATEXTENSIBLE format{};
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = config.channels;
  format.Format.nSamplesPerSec = config.sample_rate;
  format.Format.wBitsPerSample = 32;
  format.Format.nBlockAlign = static_cast<WORD>(config.channels * 4U);
  format.Format.nAvgBytesPerSec = config.sample_rate * format.Format.nBlockAlign;
  format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  format.Samples.wValidBitsPerSample = 32;
  format.dwChannelMask = 0;
  format.SubFormat = kIeeeFloatSubtype;

  WAVEFORMATEX* closest = nullptr;
  hr = client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, &format.Format, &closest);
  if (closest != nullptr) CoTaskMemFree(closest);
  if (hr == S_FALSE) return unexpected(describe(AUDCLNT_E_UNSUPPORTED_FORMAT));
  if (FAILED(hr)) return unexpected(describe(hr));

  DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
  if (wasapi.loopback()) flags |= AUDCLNT_STREAMFLAGS_LOOPBACK;
  hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, 0, 0, &format.Format, nullptr);
  if (FAILED(hr)) return unexpected(describe(hr));

  HandleOwner packet_event(make_event(false));
  HandleOwner stop_event(make_event(true));
  hr = client->SetEventHandle(packet_event.get());
  if (FAILED(hr)) return unexpected(describe(hr));

  ComPtr<IAudioCaptureClient> capture;
  hr = client->GetService(__uuidof(IAudioCaptureClient), capture.put_void());
  if (FAILED(hr)) return unexpected(describe(hr));
  return std::unique_ptr<AudioStream>(
      std::make_unique<WasapiStream>(std::move(client), std::move(capture), std::move(packet_event),
                                     std::move(stop_event), config, std::move(callbacks)));
}

std::unique_ptr<DeviceWatch> WasapiDeviceLayer::watch_devices(std::function<void()> changed) {
  ComScope com;
  ComPtr<IMMDeviceEnumerator> enumerator = make_enumerator();
  if (!enumerator) return nullptr;
  auto* notifications = new EndpointNotifications(std::move(changed));
  if (FAILED(enumerator->RegisterEndpointNotificationCallback(notifications))) {
    notifications->Release();
    return nullptr;
  }
  return std::make_unique<EndpointWatch>(std::move(enumerator), notifications);
}

// An event the stream cannot run without. Its failure is the system's (out of
// handles or memory), not the device's: the source is not left out quietly
// as for a device that refuses, the capture thread ends as failed instead.
void* WasapiDeviceLayer::make_event(bool manual_reset) {
  const unsigned number = events_made_.fetch_add(1, std::memory_order_relaxed) + 1;
  HANDLE event = nullptr;
  if (number == options_.failing_event) {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
  } else {
    event = CreateEventW(nullptr, manual_reset ? TRUE : FALSE, FALSE, nullptr);
  }
  if (event == nullptr) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "the audio stream's event could not be created");
  }
  return event;
}

}  // namespace quillmark
