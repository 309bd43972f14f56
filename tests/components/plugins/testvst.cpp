// A VST 2 plug-in built by the tests for what no Debian peer shows: a library without an
// entry (TESTVST_NO_ENTRY), an instance with a foreign magic (TESTVST_BAD_MAGIC), and by
// default a plug-in that gives no effect name, has an editor flag off, one input and two
// outputs, and on process calls the host with requests the tests choose (see TestVstAsk);
// it counts its instances not yet closed (TestVstLive) and keeps its last chunk (TestVstChunk).
// With TESTVST_EDITOR=FILE in the environment it has an editor and a chunk ("gain=0.25"): once
// FILE exists, its next editor idle moves the parameter as a user's drag would, telling the
// host (audioMasterAutomate) and changing the chunk to "gain=0.75".
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "components/plugins/vstabi.h"

namespace {

vst2::HostCallback g_host = nullptr;
[[maybe_unused]] vst2::Effect g_effect{};
int g_ask = 0;  // bit 0: 17 and 22 from process; bit 1: events through 8; bit 2: 42
int g_live = 0;  // instances made by the entry and not yet closed
std::string g_chunk;  // the last chunk, read as text up to its NUL as some plug-ins do
const char* g_editorGo = nullptr;  // TESTVST_EDITOR: the file whose presence moves the parameter
bool g_editorOpen = false;
std::string g_state = "gain=0.25";  // the chunk given to the host
vst2::Rect g_rect{0, 0, 100, 200};

[[maybe_unused]] intptr_t Dispatcher(vst2::Effect* e, int32_t opcode, int32_t, intptr_t, void* ptr, float) {
  if (opcode == vst2::effGetEffectName) return 0;  // no name: the host derives one
  if (g_editorGo) {
    if (opcode == vst2::effEditOpen) g_editorOpen = true;
    if (opcode == vst2::effEditGetRect && ptr) *static_cast<vst2::Rect**>(ptr) = &g_rect;
    if (opcode == vst2::effEditIdle && g_editorOpen && g_state != "gain=0.75" && access(g_editorGo, F_OK) == 0) {
      g_state = "gain=0.75";
      g_host(e, vst2::amAutomate, 0, 0, nullptr, 0.75f);
    }
    if (opcode == vst2::effGetChunk && ptr) {
      *static_cast<void**>(ptr) = g_state.data();
      return intptr_t(g_state.size());
    }
  }
  if (opcode == vst2::effClose) --g_live;
  if (opcode == vst2::effSetChunk && ptr) g_chunk = static_cast<const char*>(ptr);
  if (opcode == vst2::effCanDo && ptr) return std::strcmp(static_cast<const char*>(ptr), "receiveVstMidiEvent") == 0 ? 1 : 0;
  return 0;
}

[[maybe_unused]] void Process(vst2::Effect* e, float** in, float** out, int32_t frames) {
  for (int32_t i = 0; i < frames; ++i) {
    out[0][i] = in[0][i];
    out[1][i] = -in[0][i];
  }
  if (g_ask & 1) {
    g_host(e, vst2::amGetBlockSize, 0, 0, nullptr, 0.0f);
    g_host(e, vst2::amWillReplaceOrAccumulate, 0, 0, nullptr, 0.0f);
  }
  if (g_ask & 2) {
    vst2::MidiEvent note{};
    note.type = vst2::kMidiType;
    note.byteSize = 32;
    note.midiData[0] = 0x93;
    note.midiData[1] = 0x3C;
    note.midiData[2] = 0x64;
    vst2::MidiEvent sysex{};
    sysex.type = 6;
    sysex.byteSize = 32;
    vst2::Events<2> list{};
    list.numEvents = 2;
    list.events[0] = reinterpret_cast<vst2::Event*>(&sysex);
    list.events[1] = reinterpret_cast<vst2::Event*>(&note);
    g_host(e, vst2::amProcessEvents, 0, 0, &list, 0.0f);
  }
  if (g_ask & 4) g_host(e, vst2::amUpdateDisplay, 0, 0, nullptr, 0.0f);
}

[[maybe_unused]] float GetParameter(vst2::Effect*, int32_t index) { return 0.25f * float(index); }

}  // namespace

extern "C" __attribute__((visibility("default"))) void TestVstAsk(int bits) { g_ask = bits; }
extern "C" __attribute__((visibility("default"))) int TestVstLive() { return g_live; }
extern "C" __attribute__((visibility("default"))) const char* TestVstChunk() { return g_chunk.c_str(); }

#ifndef TESTVST_NO_ENTRY
extern "C" __attribute__((visibility("default"))) vst2::Effect* VSTPluginMain(vst2::HostCallback host) {
  g_host = host;
  // A request from inside the entry, before the host object exists.
  host(nullptr, vst2::amVersion, 0, 0, nullptr, 0.0f);
  g_effect = vst2::Effect{};
  ++g_live;
#ifdef TESTVST_BAD_MAGIC
  g_effect.magic = 0x12345678;
#else
  g_effect.magic = vst2::kMagic;
#endif
  g_effect.dispatcher = &Dispatcher;
  g_effect.processReplacing = &Process;
  g_effect.getParameter = &GetParameter;
  g_effect.numParams = 2;
  g_effect.numInputs = 1;
  g_effect.numOutputs = 2;
  g_effect.flags = vst2::effFlagsCanReplacing;
  g_editorGo = std::getenv("TESTVST_EDITOR");
  if (g_editorGo) g_effect.flags |= vst2::effFlagsHasEditor;
  return &g_effect;
}
#endif
