// The Pellix board's transport on hidapi's hidraw back end.
#include <hidapi.h>

#include <mutex>

#include "components/devices/boards/tenmora.h"

namespace {

constexpr unsigned short kVendor = 0x04d8, kProduct = 0xfd37, kRelease = 0x1000;

class HidTransport : public TenmoraTransport {
 public:
  ~HidTransport() override { Close(); }
  std::vector<std::string> Enumerate() override {
    std::vector<std::string> paths;
    if (!Init()) return paths;
    hid_device_info* all = hid_enumerate(kVendor, kProduct);
    for (hid_device_info* d = all; d; d = d->next)
      if (d->release_number == kRelease && d->path) paths.push_back(d->path);
    hid_free_enumeration(all);
    return paths;
  }
  bool Open(const std::string& path) override {
    if (!Init()) return false;
    m_dev = hid_open_path(path.c_str());
    return m_dev != nullptr;
  }
  bool Write(const uint8_t* report65) override {
    return m_dev && hid_write(m_dev, report65, 65) == 65;
  }
  int Read(uint8_t* data64, int timeoutMs) override {
    if (!m_dev) return -1;
    const int n = hid_read_timeout(m_dev, data64, 64, timeoutMs);
    return n < 0 ? -1 : n == 0 ? 0 : 1;
  }
  void Close() override {
    if (m_dev) hid_close(m_dev);
    m_dev = nullptr;
  }

 private:
  static bool Init() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = hid_init() == 0; });
    return ok;
  }
  hid_device* m_dev = nullptr;
};

}  // namespace

std::unique_ptr<TenmoraTransport> MakeHidTenmoraTransport() { return std::make_unique<HidTransport>(); }
