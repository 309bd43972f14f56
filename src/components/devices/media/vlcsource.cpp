#include "components/devices/media/vlcsource.h"

#include "core/libprobes.h"

namespace vlcsource {

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

libvlc_media_t* NewMedia(libvlc_instance_t* instance, const std::string& source) {
  if (!instance || source.empty()) return nullptr;
  if (source.find("://") != std::string::npos) return Vlc().libvlc_media_new_location(instance, source.c_str());
  return Vlc().libvlc_media_new_path(instance, source.c_str());
}

namespace {

// The VLC probe: libvlc opens and an instance with the fixed arguments answers.
const bool g_installed = [] {
  devlib::SetDeviceLibraryCheck(devlib::Family::VLC, [] {
    static bool answered = false;  // an instance that answered once stays the answer (main thread)
    if (answered) return devlib::CheckAnswer::Present;
    if (!Vlc().libvlc_new) return devlib::CheckAnswer::Missing;
    const char* args[] = {"-I", "dummy", "--ignore-config", "--quiet"};
    libvlc_instance_t* i = Vlc().libvlc_new(4, args);
    if (!i) return devlib::CheckAnswer::Failed;
    Vlc().libvlc_release(i);
    answered = true;
    return devlib::CheckAnswer::Present;
  });
  return true;
}();

}  // namespace

}  // namespace vlcsource
