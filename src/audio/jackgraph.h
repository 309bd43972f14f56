// The program's JACK clients share the following of the server's graph, so that a program is
// one client of its server: the audio driver's client, while it is active, carries the
// notices of ports that come and go and the MIDI device listings; without it the MIDI layer
// follows through its own client (the one that carries the MIDI ports, or, before the first
// port, the same client opened without ports or a cycle).
#pragma once
#include <jack/jack.h>

#include <string>
#include <vector>

// The audio driver's client of `server` (its graph callbacks set by FollowJackGraph before its
// activation), active now; null when it goes (closed, or its server gone). Any thread.
void PublishJackAudioClient(const std::string& server, jack_client_t* client);
// Sets the callbacks that flag device changes on a client, before its activation.
void FollowJackGraph(jack_client_t* client);
// The names of the MIDI ports with `flags` through the published audio client of `server`;
// false when none is published.
bool ListJackMidiPortsThroughAudio(const std::string& server, unsigned long flags, std::vector<std::string>* names);
bool JackAudioClientPublished(const std::string& server);
