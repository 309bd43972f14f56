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
  // Two handles to the board: the reader thread's reads on one, the main thread's writes on
  // the other, so a write never waits behind a blocked read.
  bool Open(const std::string& path) override {
    if (!Init()) return false;
    Close();
    m_read = hid_open_path(path.c_str());
    m_write = m_read ? hid_open_path(path.c_str()) : nullptr;
    if (!m_write) Close();
    return m_write != nullptr;
  }
  bool Write(const uint8_t* report65) override {
    return m_write && hid_write(m_write, report65, 65) == 65;
  }
  int Read(uint8_t* data64, int timeoutMs) override {
    if (!m_read) return -1;
    const int n = hid_read_timeout(m_read, data64, 64, timeoutMs);
    return n < 0 ? -1 : n == 0 ? 0 : 1;
  }
  void Close() override {
    if (m_read) hid_close(m_read);
    if (m_write) hid_close(m_write);
    m_read = m_write = nullptr;
  }

 private:
  static bool Init() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = hid_init() == 0; });
    return ok;
  }
  hid_device* m_read = nullptr;
  hid_device* m_write = nullptr;
};

}  // namespace

std::unique_ptr<TenmoraTransport> MakeHidTenmoraTransport() { return std::make_unique<HidTransport>(); }
