// The audio reference of the idle bench: a bare JACK client with two output ports joined to
// the server's playback ports, whose cycle only writes silence. What the demo's audio thread
// costs above it is the demo's own work per cycle.
//
// usage: bench_app_jack_peer (the server from JACK_DEFAULT_SERVER; ends on SIGTERM)
#include <jack/jack.h>

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

jack_port_t* g_out[2];
volatile std::sig_atomic_t g_stop = 0;

int Process(jack_nframes_t frames, void*) {
  for (jack_port_t* p : g_out)
    std::memset(jack_port_get_buffer(p, frames), 0, frames * sizeof(jack_default_audio_sample_t));
  return 0;
}

void OnTerm(int) { g_stop = 1; }

}  // namespace

int main() {
  jack_client_t* c = jack_client_open("bench-jack-peer", JackNoStartServer, nullptr);
  if (!c) return 1;
  g_out[0] = jack_port_register(c, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  g_out[1] = jack_port_register(c, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  if (!g_out[0] || !g_out[1]) return 1;
  jack_set_process_callback(c, Process, nullptr);
  std::signal(SIGTERM, OnTerm);
  if (jack_activate(c)) return 1;
  jack_connect(c, jack_port_name(g_out[0]), "system:playback_1");
  jack_connect(c, jack_port_name(g_out[1]), "system:playback_2");
  while (!g_stop) pause();
  jack_client_close(c);
  return 0;
}
