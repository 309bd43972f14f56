// Shared by the libvlc components (includes libvlc's header): libvlc's entry points, sources,
// the probe. libvlc is opened at the first VLC probe, not linked: the program does not load it
// at every start.
#pragma once
#include <vlc/vlc.h>

#include <string>

#include "platform/dynlib.h"

namespace vlcsource {

#define QV_VLC_CALLS(X)                                                                                    \
  X(libvlc_new) X(libvlc_release) X(libvlc_media_new_location) X(libvlc_media_new_path)                    \
  X(libvlc_media_release) X(libvlc_media_add_option) X(libvlc_media_player_new)                           \
  X(libvlc_media_player_new_from_media) X(libvlc_media_player_release) X(libvlc_media_player_set_media)  \
  X(libvlc_media_player_event_manager) X(libvlc_event_attach) X(libvlc_media_player_play)                 \
  X(libvlc_media_player_stop) X(libvlc_media_player_pause) X(libvlc_media_player_next_frame)              \
  X(libvlc_media_player_get_state) X(libvlc_media_player_get_position) X(libvlc_audio_set_mute)           \
  X(libvlc_video_set_callbacks) X(libvlc_video_set_format) X(libvlc_video_set_format_callbacks)           \
  X(libvlc_video_get_size)

// libvlc's entry points, opened at the first call; all null when libvlc is missing. The
// components call them only after a VLC probe passed or on handles libvlc gave them.
QV_ENTRY_POINTS(VlcCalls, Vlc, "libvlc.so.5", QV_VLC_CALLS)

// White space cut at both ends.
std::string Trim(const std::string& s);
// A media for a source text: a location when it holds "://" (http://, file://, rtsp://),
// else a local path. Null when libvlc refuses it.
libvlc_media_t* NewMedia(libvlc_instance_t* instance, const std::string& source);

}  // namespace vlcsource
