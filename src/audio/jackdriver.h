// JACK servers as drivers of the ASIO role: one driver-list entry per server, "JACK (<server>)".
// The list holds the server named by $JACK_DEFAULT_SERVER (else "default"), then the names of
// the setting "JACK Servers" (comma-separated). A driver is one JACK client of its server; it
// never starts a server.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/audiodriver.h"

// The servers of the list, in order.
std::vector<std::string> JackServerNames();
// Adds the JACK servers to the ASIO driver list (source key "jack").
void InstallJackDrivers();
std::unique_ptr<IAsioDriver> CreateJackDriver(const std::string& server);

// What a short-lived client reads of a server (for device listings).
struct JackServerProbe {
  std::string server;
  bool running = false;
  int rate = 0;
  int frames = 0;
  std::vector<std::string> inputs;   // physical capture ports (short names)
  std::vector<std::string> outputs;  // physical playback ports (short names)
  std::string error;
};
JackServerProbe ProbeJackServer(const std::string& server);

// The device the program plays through when nothing was chosen: the first JACK server of the
// list that answers (none is ever started), else ALSA's "default" device, else none.
struct DefaultAudioChoice {
  enum Kind { Jack, Alsa, None } kind = None;
  std::string server;  // the JACK server's name
  std::string reason;  // why none
};
DefaultAudioChoice ChooseDefaultAudio();
