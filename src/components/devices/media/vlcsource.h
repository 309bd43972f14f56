// Shared by the libvlc components (includes libvlc): sources, argument lists, the probe.
#pragma once
#include <vlc/vlc.h>

#include <string>

namespace vlcsource {

// White space cut at both ends.
std::string Trim(const std::string& s);
// A media for a source text: a location when it holds "://" (http://, file://, rtsp://),
// else a local path. Null when libvlc refuses it.
libvlc_media_t* NewMedia(libvlc_instance_t* instance, const std::string& source);

}  // namespace vlcsource
