// Host-information components (values a plug-in host knows: tempo, time signature,
// transport, positions, sample rate, the editor's state) and the delay compensation and
// start folder components. The values live in one process-wide block in low-arena memory,
// whose addresses the stream versions compile into their code; nothing in this program but
// the components and the engine's sample-rate notices writes it.
#pragma once
#include <cstdint>
#include <vector>

class CInst;

struct HostInfoBlock {
  float playing = 0.0f;
  float tempo = 120.0f;
  float numerator = 4.0f;
  float denominator = 4.0f;
  int32_t ppq = 96;
  float barStart = 0.0f;
  float offline = 0.0f;
  float sampleRate = 0.0f;
};
// The block (made on first use).
HostInfoBlock& HostInfo();

// The registration lists a host interface walks.
struct HostInfoLists {
  std::vector<CInst*> isPlaying, tempo, offline, sampleRate, timeSignature;
};
HostInfoLists& HostInfoRegistrations();
