// VST Plugin (140): hosts one VST 2 plug-in in a stream section. The per-sample code
// writes each audio input into a ring buffer and reads each output from one; once per audio
// buffer (PluginHostHook, audio thread, engine lock) the queued MIDI goes to the plug-in
// and the plug-in processes the buffer, so its output reaches the streams one buffer after
// its input left them. The plug-in's bank chunk is saved with the schematic.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/plugins/vstplugin.h"
#include "core/dynbase.h"

namespace qv {
class VstEditorWindow;
class Bitmap;
}  // namespace qv

// A bounded multi-producer, single-consumer queue of MIDI events for the plug-in: pushes
// come from any thread without a lock, the audio thread empties it once per buffer; an
// event arriving when 64 wait is dropped.
class CVstMidiQueue {
 public:
  static constexpr int kSize = 64;
  CVstMidiQueue();
  bool Push(const vst2::MidiEvent& ev);
  // Moves the waiting events into out (at most kSize), oldest first; answers their count.
  int Drain(vst2::MidiEvent* out);
  int Dropped() const { return m_dropped.load(); }

 private:
  struct Slot {
    std::atomic<uint64_t> seq;
    vst2::MidiEvent ev;
  };
  Slot m_slots[kSize];
  std::atomic<uint64_t> m_enqueue{0};
  uint64_t m_dequeue = 0;
  std::atomic<int> m_dropped{0};
};

class CInstVst2 : public CInstDynBase2, public IVstPluginOwner {
 public:
  static constexpr int kRingLength = 4096;
  CInstVst2(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y);
  ~CInstVst2() override;

  std::string GetTypeName() override { return "VST plugin"; }
  std::string GetHelpText() override;
  // Loads the plug-in named relative to "Plugins Folder"; false (nothing changed) when it
  // does not load.
  bool LoadPlugin(const std::string& name);
  void PluginHostHook(QvWord frames) override;  // the per-buffer processing
  void ProcessBuffer(int frames);
  void PluginEditorIdle() override;             // effEditIdle while the editor is shown
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;
  void SendPluginMidi(int status, int channel, int data1, int data2) override;
  // Counts the request, repaints the shown editor (at once on the GUI thread, else at the
  // next idle tick) and sends output 0.
  void OnUpdateDisplay() override;
  // Pushes the parameter change (index, value) along every output with one fresh change id,
  // on the main thread (posted there from another).
  void OnAutomate(int index, float value) override;
  bool R2L_GetVstCanDo(QvWord a, std::string query, int out) override;
  CVstParameterInfo* R2L_GetVstParameterText(QvWord a, QvWord b, int out) override;
  int32_t R2L_GetInt(int changeId, int out) override { return m_displayUpdates; }
  void R2L_StreamPrepass(int changeId, QvWord arg, int out) override;
  void OnSampleRateChanged() override;
  // Taken out by an edit: the links go, the engine stops calling the buffer hook, the idle
  // timer stops and the editor hides; Reattach (undo) brings all of them back.
  void Detach() override;
  void Reattach() override;
  bool Detached() const { return m_detached; }
  // A build replaces the routines that held retired ring blocks: they are freed here.
  void R2L_AllocateOffsets(int passId, int* pNextOffset, int out) override;
  void R2L_Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos, int out) override;
  // Ring blocks of destroyed hosts waiting for the next build (tests).
  static size_t RetiredBlockCount();
  void SaveProperties(qv::CArchive& ar) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override;
  void GetRect(int& left, int& top, int& width, int& height, float zoom) override;
  bool PanelHitTest(float x, float y) override;
  void OnPanelEvent(CMouseMsg* ev) override;
  void ShowEditor();
  void HideEditor();

  CVSTPlugin* Host() const { return m_host.load(); }
  const std::string& PluginName() const { return m_pluginName; }
  bool LoadFailed() const { return m_loadFailed; }
  int PluginMidiOutput() const { return m_midiOut; }
  int DisplayUpdates() const { return m_displayUpdates; }
  int DroppedEvents() const { return m_queue.Dropped(); }
  int SkippedBuffers() const { return m_skippedBuffers; }
  qv::VstEditorWindow* EditorWindow() const { return m_editor.get(); }
  bool EditorCreated() const { return m_editorCreated; }
  bool EditorOpen() const { return m_editorOpen; }
  bool IdleRunning() const { return m_idleTimer != 0; }
  // The snapshot of the editor window (ARGB), empty until the first show.
  const std::vector<uint32_t>& Snapshot(int* w, int* h) const {
    *w = m_snapW;
    *h = m_snapH;
    return m_snapshot;
  }
  // The ring buffers (null when out of range) and the ring position.
  float* InputRing(int i) const { return i >= 0 && i < int(m_buf.in.size()) ? m_buf.in[size_t(i)] : nullptr; }
  float* OutputRing(int i) const { return i >= 0 && i < int(m_buf.out.size()) ? m_buf.out[size_t(i)] : nullptr; }
  float FaceWidth() const { return m_faceW; }
  float FaceHeight() const { return m_faceH; }
  // Where a failed load looks for the plug-in (for the message on click).
  std::string FullPath() const;

 private:
  // Everything the generated code addresses absolutely: the ring position, then the
  // buffers (inputs first), in one low-arena block.
  struct Buffers {
    int32_t* ringPos = nullptr;
    std::vector<float*> in, out;
    void* block = nullptr;
  };
  void OpenEditor();
  void FocusView();
  void StartIdle();
  void StopIdle();
  void TakeSnapshot();
  void DrawLoadLabel(qv::Graphics* g, float zoom);
  CInstInput* AddInput(int type, int x);
  CInstOutput* AddOutput(int type, int x);
  void BuildCode();

  std::atomic<CVSTPlugin*> m_host{nullptr};
  float m_faceW = 10.0f;
  float m_faceH = 6.0f;
  std::unique_ptr<qv::VstEditorWindow> m_editor;
  bool m_editorCreated = false;
  bool m_editorOpen = false;
  std::vector<uint32_t> m_snapshot;
  int m_snapW = 0, m_snapH = 0;
  std::unique_ptr<qv::Bitmap> m_snapBitmap;
  CVstMidiQueue m_queue;
  vst2::Events<CVstMidiQueue::kSize> m_events{};
  vst2::MidiEvent m_records[CVstMidiQueue::kSize]{};
  Buffers m_buf;
  int m_inputCount = 0;
  int m_outputCount = 0;
  std::string m_pluginName;
  CVstParameterInfo m_param;
  int32_t m_passGuard = -1;
  bool m_loadFailed = false;
  int m_midiOut = -1;
  int m_firstIsMidiIn = 0;
  std::vector<uint8_t> m_pendingChunk;
  int m_displayUpdates = 0;
  int m_skippedBuffers = 0;
  uint32_t m_idleTimer = 0;
  std::atomic<bool> m_repaintWanted{false};
  bool m_detached = false;
  bool m_shownAtDetach = false;
  bool m_inSection = false;  // some section routine took the ring addresses
  vst2::Rect m_rect{};
  bool m_haveRect = false;

 public:
  // The editor rectangle the plug-in reported (false before the editor opened).
  bool EditorRect(vst2::Rect* r) const {
    *r = m_rect;
    return m_haveRect;
  }
};
