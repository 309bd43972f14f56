/*
 * Runs a VST 2 plug-in as one component of a schematic. LoadPlugin makes the host object and its
 * buffers aside, publishes them under the engine lock, adds matching pins and has BuildCode write
 * stream code that moves one sample per run between the pins and a ring for each channel. On the
 * audio thread ProcessBuffer hands queued MIDI and the rings to the plug-in and rewinds them, so
 * the output pins read what the previous Process call produced. Plug-in callbacks may arrive on
 * that thread and are posted to the main one, where the editor window and its idle timer live.
 */
#include "components/plugins/vsthost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "catalogue/symbol.h"
#include "core/audiomail.h"
#include "core/drawhelpers.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/midievent.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/appsettings.h"
#include "platform/archive.h"
#include "platform/draw/draw.h"
#include "platform/exec/exec.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/pluginselect.h"
#include "platform/vsteditor.h"

namespace {

// Buffer blocks of deleted hosts: section routines hold their addresses until the next
// stream build replaces them, so they are freed during a later build, under the engine lock.
std::vector<void*>& RetiredBlocks() {
  // Callers hold EngineLockGuard while they use the vector, which has no lock of its own.
  static std::vector<void*> v;
  return v;
}

int Addr(const void* p) { return static_cast<int>(qv::exec::Addr32(p)); }

static_assert(CInstVst2::kRingLength >= CSynth::kLongestHookBuffer, "a buffer part fits the rings");

}  // namespace

// ------------------------------------------------------------------------------------------
// MIDI queue

CVstMidiQueue::CVstMidiQueue() {
  // A slot whose seq equals a position is free for the producer that claims that position, so slot
  // i starts out waiting for position i. Relaxed order is enough while no other thread knows the
  // queue.
  for (int i = 0; i < kSize; ++i) m_slots[i].seq.store(uint64_t(i), std::memory_order_relaxed);
}

// Several threads may push at once. A difference of 0 means the slot is free, below 0 that it
// still holds an event from the previous round, above 0 that another producer has claimed the
// position. Example with 64 slots: at position 64, slot 0 still has seq 1 if it was not drained,
// so the difference is -63 and the event is dropped; once drained, its seq is 64 and the push
// succeeds.
bool CVstMidiQueue::Push(const vst2::MidiEvent& ev) {
  uint64_t pos = m_enqueue.load(std::memory_order_relaxed);
  for (;;) {
    Slot& s = m_slots[pos % kSize];
    const uint64_t seq = s.seq.load(std::memory_order_acquire);
    const int64_t diff = int64_t(seq) - int64_t(pos);
    if (diff == 0) {
      // Claims the position before the slot is written. On failure compare_exchange_weak loads the
      // current value into pos and the loop tries again.
      if (m_enqueue.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        s.ev = ev;
        // The release store publishes the copied event; it pairs with the acquire load in Drain,
        // which must not see the new seq before the data.
        s.seq.store(pos + 1, std::memory_order_release);
        return true;
      }
    } else if (diff < 0) {
      m_dropped.fetch_add(1);
      return false;  // 64 wait: dropped
    } else {
      pos = m_enqueue.load(std::memory_order_relaxed);
    }
  }
}

// For a single consumer; out needs room for kSize events. It stops at the first slot that is not
// complete, even if later ones are, so events come out in the order their positions were claimed.
int CVstMidiQueue::Drain(vst2::MidiEvent* out) {
  int n = 0;
  while (n < kSize) {
    Slot& s = m_slots[m_dequeue % kSize];
    if (s.seq.load(std::memory_order_acquire) != m_dequeue + 1) break;
    out[n++] = s.ev;
    // Frees the slot for the position one round later, and so must follow the copy: a producer may
    // overwrite the slot from here on.
    s.seq.store(m_dequeue + kSize, std::memory_order_release);
    ++m_dequeue;
  }
  return n;
}

// ------------------------------------------------------------------------------------------
// Life

CInstVst2::CInstVst2(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
  m_param.value = 1.1f;
  m_param.name = "Test";
  m_param.label = "Hz";
  m_param.display = "2.20";
  // The pointers are set once and ProcessBuffer only changes numEvents. They refer to this
  // object's own m_records, so the object must not be moved or copied bytewise.
  for (int i = 0; i < CVstMidiQueue::kSize; ++i) m_events.events[i] = reinterpret_cast<vst2::Event*>(&m_records[i]);
  if (CSynth* e = GetSynth()) {
    e->AddVstPlugin(this);
    e->AddSampleRateListener(this);
  }
}

// The order counts: first the engine's lists, so that the hook is not called again, then the
// timer, whose callback captures this, then the plug-in's editor and its window, and the buffers
// and host last.
CInstVst2::~CInstVst2() {
  CSynth* e = GetSynth();
  if (e) {
    e->RemoveVstPlugin(this);
    e->RemoveSampleRateListener(this);
  }
  StopIdle();
  // The editor closes while its window still exists.
  if (CVSTPlugin* host = m_host.load()) host->CloseEditor();
  m_editor.reset();
  CVSTPlugin* host = nullptr;
  {
    EngineLockGuard lock;
    host = m_host.exchange(nullptr);
    if (m_buf.block) {
      // Once a section was compiled its code may still read and write the rings, so the block is
      // retired and not freed.
      if (m_inSection)
        RetiredBlocks().push_back(m_buf.block);
      else
        qv::exec::FreeData(m_buf.block);  // no routine ever read it
    }
    m_buf = Buffers();
  }
  // Deleted outside the lock, so the plug-in's own shutdown does not hold up the engine.
  delete host;
  // Comes after the delete, so that what the plug-in posts while closing is forgotten too and no
  // posted call reaches a dead object.
  audiomail::Forget(this);  // MIDI or a display update that process() sent last
}

size_t CInstVst2::RetiredBlockCount() {
  EngineLockGuard lock;
  return RetiredBlocks().size();
}

// The retired list is shared by all these components, so a block waits until any one of them takes
// part in a build. The guard is taken although the build already holds the lock, which relies on
// it nesting on one thread.
void CInstVst2::R2L_AllocateOffsets(int passId, int* pNextOffset, int out) {
  // A build runs under the engine lock and replaces the routines that held retired blocks.
  {
    EngineLockGuard lock;
    for (void* b : RetiredBlocks()) qv::exec::FreeData(b);
    RetiredBlocks().clear();
  }
  CInstDynBase2::R2L_AllocateOffsets(passId, pNextOffset, out);
}

void CInstVst2::R2L_Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos, int out) {
  // From here on compiled code can hold the ring addresses; the destructor looks at this to choose
  // between retiring and freeing the block.
  m_inSection = true;
  CInstDynBase2::R2L_Compile(context, passId, stage, code, pPos, out);
}

// ------------------------------------------------------------------------------------------
// Taken out by an edit and put back

void CInstVst2::Detach() {
  // The plug-in and its buffers stay loaded while detached, so that Reattach can bring the
  // component back with its state.
  if (CoreSettings().appClosing || m_detached) return;
  m_detached = true;
  // Out of the engine's list first: the audio thread calls the hook no more.
  if (CSynth* e = GetSynth()) e->RemoveVstPlugin(this);
  StopIdle();
  // Read before HideEditor, after which the answer would always be false.
  m_shownAtDetach = m_editor && m_editor->IsVisible();
  HideEditor();
  CInstDynBase2::Detach();
}

void CInstVst2::Reattach() {
  // A call without an earlier Detach must not add the plug-in to the engine's list again, as the
  // constructor has already done that.
  if (!m_detached) {
    CInstDynBase2::Reattach();
    return;
  }
  m_detached = false;
  CInstDynBase2::Reattach();
  if (CSynth* e = GetSynth()) e->AddVstPlugin(this);
  if (m_editor) StartIdle();
  // Undo may run under the engine lock: the window shows again without the snapshot's pump.
  if (m_shownAtDetach && m_editor) {
    m_editor->Show();
    FocusView();
  }
  m_shownAtDetach = false;
}

std::string CInstVst2::GetHelpText() {
  return "Hosts a VST plugin. Drag to a schematic then click to get a list of available plugins (plugin DLLs must "
         "be placed in a folder called VST inside your install folder";
}

// Trailing slashes are dropped so that "/vst//" and "a.so" give "/vst/a.so"; a lone "/" is kept.
std::string CInstVst2::FullPath() const {
  std::string folder = qv::GetAppSettings().pluginsFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/" + m_pluginName;
}

// ------------------------------------------------------------------------------------------
// Loading

CInstInput* CInstVst2::AddInput(int type, int x) {
  // Position and index come from the count before the pin is appended: the first pin sits at y 3
  // with index 0, the second at 5 with index 1.
  auto* in = new CInstInput(this, x, 2 * GetInputCount() + 3);
  in->SetIndex(GetInputCount());
  in->m_yOffset = static_cast<int16_t>(2 * GetInputCount() + 3);
  in->SetPin(GetInputPinTemplate(type));
  m_inputs.push_back(in);
  return in;
}

CInstOutput* CInstVst2::AddOutput(int type, int x) {
  auto* out = new CInstOutput(this, x, 2 * GetOutputCount() + 3);
  out->SetIndex(GetOutputCount());
  out->m_yOffset = static_cast<uint8_t>(2 * GetOutputCount() + 3);
  out->SetPin(GetOutputPinTemplate(type));
  m_outputs.push_back(out);
  return out;
}

// Nothing is published and no pin is added until the plug-in has loaded and its buffers exist.
// Pins are appended to those already there, so it is meant for a component without any.
bool CInstVst2::LoadPlugin(const std::string& name) {
  (void)qv::InstallFolder();
  std::string path;
  if (!ResolvePluginPath(qv::GetAppSettings().pluginsFolder, name, &path)) return false;
  CSynth* engine = GetSynth();
  const double rate = engine ? engine->GetSampleRate() : 44100.0;
  // Built aside: the audio thread sees the host only once buffers and counts exist.
  auto host = std::make_unique<CVSTPlugin>(this, rate);
  // On this return m_pendingChunk is still intact, so SaveProperties can write the chunk back
  // unchanged.
  if (host->Load(path) != 0) return false;
  if (!m_pendingChunk.empty()) host->SetChunk(m_pendingChunk);
  m_pendingChunk.clear();
  m_pendingChunk.shrink_to_fit();

  const int ins = host->InputCount(), outs = host->OutputCount();
  // One block holds a 16-byte header, whose first int32 is the ring position, followed by the
  // input rings and then the output rings. With two inputs and two outputs and rings of 4096
  // floats that is 16 + 4 * 4096 * 4 = 65552 bytes.
  const size_t bytes = 16 + size_t(ins + outs) * kRingLength * sizeof(float);
  Buffers buf;
  buf.block = qv::exec::AllocData(bytes);
  if (!buf.block) return false;
  buf.ringPos = static_cast<int32_t*>(buf.block);
  auto* floats = reinterpret_cast<float*>(static_cast<uint8_t*>(buf.block) + 16);
  for (int i = 0; i < ins; ++i) {
    buf.in.push_back(floats + size_t(i) * kRingLength);
    std::fill(buf.in.back(), buf.in.back() + kRingLength, 1.0f);
  }
  for (int i = 0; i < outs; ++i) buf.out.push_back(floats + size_t(ins + i) * kRingLength);  // zeroed
  // Gives data() real storage even without channels, so a synth with no inputs is not handed a
  // null pointer array.
  buf.in.reserve(1);
  buf.out.reserve(1);

  // A synth gets a MIDI input even when it does not claim to receive events.
  const bool midiIn = host->CanReceiveVstMidiEvent() || host->IsSynth();
  const bool midiOut = host->CanSendVstMidiEvent();
  {
    // Buffers, counts and host change together under the lock. The old block is retired, since the
    // current stream code still uses it. The host is stored last because ProcessBuffer takes a
    // host that is not null as the sign that the rest is ready.
    EngineLockGuard lock;
    if (m_buf.block) RetiredBlocks().push_back(m_buf.block);
    m_buf = std::move(buf);
    m_inputCount = ins;
    m_outputCount = outs;
    m_host.store(host.release());
  }
  m_firstIsMidiIn = 0;
  if (midiIn) {
    AddInput(ConnType::Midi, 0);
    m_firstIsMidiIn = GetInputCount() == 1 ? 1 : 0;
  }
  if (midiOut) {
    AddOutput(ConnType::Midi, 14);
    m_midiOut = GetOutputCount() - 1;
  }
  // The audio pins follow the MIDI pins, and BuildCode relies on that: it looks for MIDI at index
  // 0 only and shifts the others by one.
  for (int i = 0; i < ins; ++i) AddInput(ConnType::Mono, 0);
  for (int i = 0; i < outs; ++i) AddOutput(ConnType::Mono, 14);
  m_pluginName = name;
  ShowEditor();
  if (engine) engine->InvalidateView(this);
  // Needs both the published buffers and the pins, whose addresses and numbers go into the text.
  BuildCode();
  return true;
}

void CInstVst2::BuildCode() {
  const int A = Addr(m_buf.ringPos);
  // m and n shift the pin numbers past a MIDI pin: with one at input 0, ring 0 is fed from in1.
  const int m = (GetInputCount() > 0 && Input(0)->GetType() == ConnType::Midi) ? 1 : 0;
  const int n = (GetOutputCount() > 0 && Output(0)->GetType() == ConnType::Midi) ? 1 : 0;
  char b[160];
  std::string text;
  // Turns the ring position into a byte offset: position 4097 becomes 4097 & 4095 = 1, then 4
  // after the shift. The mask works only while kRingLength is a power of two.
  std::snprintf(b, sizeof b, "mov eax,%d;\r\nmov eax,[eax];\r\nand eax,%d;\r\nshl eax,2;\r\n", A, kRingLength - 1);
  text += b;
  for (int i = 0; i < m_inputCount; ++i) {
    // push and pop preserve the offset in eax for the next channel, as adding the ring's address
    // overwrites it.
    std::snprintf(b, sizeof b, "push eax;\r\nadd eax,%d;\r\nfld in%d[0];\r\nfstp [eax];\r\npop eax;\r\n",
                  Addr(m_buf.in[size_t(i)]), i + m);
    text += b;
  }
  for (int i = 0; i < m_outputCount; ++i) {
    // Reads the same index the inputs were just written to, which holds the result of the last
    // Process call and not of this sample.
    std::snprintf(b, sizeof b, "push eax;\r\nadd eax,%d;\r\nfld [eax];\r\nfstp out%d[0];\r\npop eax;\r\n",
                  Addr(m_buf.out[size_t(i)]), i + n);
    text += b;
  }
  // The position moves on only after all channels are done, so they share one index per run. It is
  // not masked here; ProcessBuffer sets it back to 0.
  std::snprintf(b, sizeof b, "mov eax,%d;\r\ninc [eax];\r\n", A);
  text += b;
  m_codeText = text;
  Recompile();
}

// ------------------------------------------------------------------------------------------
// Audio thread

void CInstVst2::PluginHostHook(QvWord frames) { ProcessBuffer(static_cast<int>(frames)); }

// Runs on the audio thread. Without a host it returns before draining, so events stay queued until
// the queue is full.
void CInstVst2::ProcessBuffer(int frames) {
  CVSTPlugin* host = m_host.load();
  if (!host) return;
  const int n = m_queue.Drain(m_records);
  if (n > 0) {
    m_events.numEvents = n;
    m_events.reserved = 0;
    // Events go out before Process, so that they apply to the buffer about to be computed.
    host->Dispatch(vst2::effProcessEvents, 0, 0, &m_events, 0.0f);
  }
  if (m_outputCount <= 0) return;
  if (frames > kRingLength || frames <= 0) {
    // The rings hold 4096 samples: the engine runs longer driver buffers in parts, and a
    // longer call than that is not processed.
    ++m_skippedBuffers;
    *m_buf.ringPos = 0;
    return;
  }
  // The plug-in reads and writes from index 0 of each ring, which is why the position must be 0
  // again before the next samples are streamed.
  host->Process(m_buf.in.data(), m_buf.out.data(), frames);
  *m_buf.ringPos = 0;
}

void CInstVst2::L2R_Midi(int, const MidiEvent& ev, int) {
  // Value-initialised, so deltaFrames is 0 and the event counts as falling on the start of the
  // buffer.
  vst2::MidiEvent e{};
  e.type = vst2::kMidiType;
  e.byteSize = 24;
  e.midiData[0] = static_cast<uint8_t>(ev.status & 0xFF);
  e.midiData[1] = static_cast<uint8_t>(ev.data1 & 0xFF);
  e.midiData[2] = static_cast<uint8_t>(ev.data2 & 0xFF);
  // A full queue drops the event and counts it in m_dropped; the sender is not told.
  m_queue.Push(e);
}

// A plug-in's MIDI and display updates may come from its process() on the audio thread: the
// event wave they start runs on the main thread, in the order they came, with their values.
void CInstVst2::SendPluginMidi(int status, int channel, int data1, int data2) {
  CInstOutput* out = Output(m_midiOut);
  if (m_midiOut < 0 || !out) return;
  // Away from the main thread the four numbers are copied into the post. The posted function calls
  // this method again, now on the main thread and under the GUI lock. If posting fails, the event
  // is sent from the current thread.
  if (!audiomail::OnMainThread()) {
    const int32_t v[4] = {status, channel, data1, data2};
    auto run = [](void* o, const void* p) {
      auto* c = static_cast<CInstVst2*>(o);
      int32_t w[4];
      std::memcpy(w, p, sizeof w);
      GuiLockGuard gui(c->GetSynth());
      c->SendPluginMidi(w[0], w[1], w[2], w[3]);
    };
    if (audiomail::PostValue(run, this, v)) return;
  }
  MidiEvent ev;
  ev.status = static_cast<uint16_t>(status);
  // The plug-in's channel counts from 0 and the schematic's from 1, so channel 0 becomes 1.
  ev.channel = static_cast<uint16_t>(channel + 1);
  ev.data1 = static_cast<uint16_t>(data1);
  ev.data2 = static_cast<uint16_t>(data2);
  ev.port = -1;
  out->SendMidi(NewChangeId(), ev);
}

void CInstVst2::OnUpdateDisplay() {
  ++m_displayUpdates;
  // The window belongs to the GUI thread: from the audio thread the idle tick repaints it.
  if (audiomail::OnMainThread()) {
    // The repaint happens right here, so an earlier request to the idle tick is withdrawn.
    m_repaintWanted.store(false);
    if (m_editor) m_editor->Repaint();
  } else {
    m_repaintWanted.store(true);
    auto run = [](void* o, const void*) {
      auto* c = static_cast<CInstVst2*>(o);
      GuiLockGuard gui(c->GetSynth());
      // Sends directly and does not call OnUpdateDisplay again, which would count the update twice
      // and repaint once more.
      if (c->GetOutputCount() > 0) c->Output(0)->Send(c->NewChangeId());
    };
    if (audiomail::Post(run, this)) return;
  }
  // Reached on the main thread, or when the update could not be posted.
  if (GetOutputCount() > 0) Output(0)->Send(NewChangeId());
}

void CInstVst2::OnAutomate(int index, float value) {
  if (!audiomail::OnMainThread()) {
    struct Change {
      int32_t index;
      float value;
    } v{index, value};
    // Captures nothing, so it can be posted as a plain function; index and value travel as a
    // bytewise copy, which is why Change holds only simple fields.
    auto run = [](void* o, const void* p) {
      auto* c = static_cast<CInstVst2*>(o);
      Change w;
      std::memcpy(&w, p, sizeof w);
      GuiLockGuard gui(c->GetSynth());
      c->OnAutomate(w.index, w.value);
    };
    if (audiomail::PostValue(run, this, v)) return;
  }
  // One change id serves all outputs, so that they carry the same change.
  const int id = NewChangeId();
  for (int i = 0; i < GetOutputCount(); ++i)
    if (CInstOutput* o = Output(i)) o->SetVstParameter(id, index, value);
}

// ------------------------------------------------------------------------------------------
// Queries

bool CInstVst2::R2L_GetVstCanDo(QvWord, std::string query, int) {
  CVSTPlugin* host = m_host.load();
  return host && host->CanDo(query);
}

CVstParameterInfo* CInstVst2::R2L_GetVstParameterText(QvWord a, QvWord, int) {
  CVSTPlugin* host = m_host.load();
  if (!host) return nullptr;
  // A value outside the int range becomes -1 and is not cut to 32 bits, where 4294967296 would
  // turn into 0 and name the first parameter.
  const int i = (a < INT32_MIN || a > INT32_MAX) ? -1 : static_cast<int>(a);
  m_param.name = host->GetParamName(i);
  m_param.display = host->GetParamDisplay(i);
  m_param.label = host->GetParamLabel(i);
  m_param.value = host->GetParameter(i);
  // Points at a member that the next query overwrites, so a caller that needs the values longer
  // must copy them. It stays owned by this component.
  return &m_param;
}

void CInstVst2::R2L_StreamPrepass(int changeId, QvWord arg, int) {
  // A component reached over several links takes part once per pass; the guard also ends loops.
  if (changeId == m_passGuard) return;
  m_passGuard = changeId;
  for (CInstInput* in : m_inputs)
    if (in->GetType() != ConnType::Midi) in->StreamPrepass(changeId, arg);
  // Appended after its inputs were visited, so whatever feeds this component comes before it in
  // the list.
  if (auto* list = reinterpret_cast<std::vector<CInst*>*>(arg)) list->push_back(this);
}

void CInstVst2::OnSampleRateChanged() {
  CSynth* e = GetSynth();
  if (!e) return;
  // Holds the engine lock so that the rate does not change in the middle of a buffer.
  EngineLockGuard lock;
  if (CVSTPlugin* host = m_host.load()) host->SetSampleRate(e->GetSampleRate());
}

// ------------------------------------------------------------------------------------------
// Record

void CInstVst2::SaveProperties(qv::CArchive& ar) {
  int32_t size = 0;
  const uint8_t* bytes = nullptr;
  if (CVSTPlugin* host = m_host.load()) {
    void* chunk = nullptr;
    intptr_t n = host->Dispatch(vst2::effGetChunk, 0, 0, &chunk, 0.0f);
    if (chunk && n > 0 && n < INT32_MAX) {
      size = static_cast<int32_t>(n);
      bytes = static_cast<const uint8_t*>(chunk);
    }
  } else if (!m_pendingChunk.empty()) {
    // A plug-in that did not load keeps the chunk it was saved with.
    size = static_cast<int32_t>(m_pendingChunk.size());
    bytes = m_pendingChunk.data();
  }
  ar << size;
  if (size > 0) ar.Write(bytes, size_t(size));
  ar << m_pluginName;
  ar << static_cast<uint8_t>(std::min(GetInputCount(), 255));
  ar << static_cast<uint8_t>(std::min(GetOutputCount(), 255));
}

void CInstVst2::LoadProperties(qv::CArchive& ar, int) {
  int32_t size = 0;
  ar >> size;
  // Checked before the allocation, so a damaged size cannot ask for up to 2 GB.
  if (size < 0 || uint64_t(size) > ar.Remaining())
    throw SchematicLoadError("Schematic Load: a VST plugin's chunk size " + std::to_string(size) +
                             " does not fit its record");
  std::vector<uint8_t> chunk(static_cast<size_t>(size));
  if (size > 0) ar.Read(chunk.data(), chunk.size());
  // Has to be in place before LoadPlugin, which hands it to the plug-in or leaves it here if the
  // load fails.
  m_pendingChunk = std::move(chunk);
  std::string name;
  uint8_t ins = 0, outs = 0;
  ar >> name >> ins >> outs;
  m_pluginName = name;
  // A component saved before any plug-in was chosen names none: it stays empty, and a click
  // on its face lists the folder (only a named plug-in that is missing fails).
  if (name.empty() && ins == 0 && outs == 0) return;
  if (LoadPlugin(name)) {
    m_loadFailed = false;
    // LoadPlugin shows the editor, which is not wanted when a schematic is opened.
    HideEditor();
    return;
  }
  m_loadFailed = true;
  // Fills up with template pins to the saved counts, so the component keeps its number of pins and
  // saves the same counts again.
  for (int k = GetInputCount(); k < ins; ++k) {
    CInstInput* in = AddInput(ConnType::Template, 0);
    in->m_yOffset = static_cast<int16_t>(2 * k + 1);
  }
  for (int k = GetOutputCount(); k < outs; ++k) {
    CInstOutput* out = AddOutput(ConnType::Template, 8);
    out->m_yOffset = static_cast<uint8_t>(2 * k + 1);
  }
}

// ------------------------------------------------------------------------------------------
// Editor window

void CInstVst2::ShowEditor() {
  // The window is created at most once; later calls only show it again.
  if (!m_editorCreated) {
    m_editorCreated = true;  // also when the window cannot be made
    auto w = std::make_unique<qv::VstEditorWindow>();
    if (w->Create(m_pluginName.c_str())) {
      m_editor = std::move(w);
      OpenEditor();
      // While detached the timer stays off; Reattach starts it.
      if (!m_detached) StartIdle();
    }
  }
  if (!m_editor) return;
  m_editor->Show();
  if (m_snapshot.empty()) TakeSnapshot();
  FocusView();
  m_faceW = 10.0f;
  // Scales the snapshot to a face 10 units wide: 500 by 300 pixels give 300 / (500 / 10) = 6 units
  // of height.
  if (m_snapW > 0 && m_snapH > 0) m_faceH = float(m_snapH) / (float(m_snapW) / 10.0f);
}

void CInstVst2::HideEditor() {
  if (m_editor) m_editor->Hide();
}

void CInstVst2::FocusView() {
  // The keyboard stays with the schematic.
  if (CSynth* e = GetSynth())
    if (e->m_pView) qv::FocusWindow(e->m_pView->ChildWindowParent());
}

void CInstVst2::StartIdle() {
  // One timer at most. Its callback captures this, so StopIdle has to run before the object goes
  // away.
  if (m_idleTimer) return;
  m_idleTimer = qv::SetTimer(qv::kNoWindow, 0, 30, [this](qv::WindowId, qv::TimerId) { PluginEditorIdle(); });
}

void CInstVst2::StopIdle() {
  if (!m_idleTimer) return;
  qv::KillTimer(qv::kNoWindow, m_idleTimer);
  m_idleTimer = 0;
}

void CInstVst2::OpenEditor() {
  if (!OpenVstEditor(m_host.load(), m_editor.get(), &m_rect, &m_haveRect)) return;
  m_editorOpen = true;
}

// Returns true once effEditOpen was sent, even if the plug-in reports no rectangle; haveRect tells
// that apart.
bool OpenVstEditor(CVSTPlugin* host, qv::VstEditorWindow* window, vst2::Rect* rect, bool* haveRect) {
  *haveRect = false;
  if (!host || !host->Effect() || !window || !(host->Effect()->flags & vst2::effFlagsHasEditor)) return false;
  const uintptr_t id = window->NativeId();
  if (!id) return false;  // never a made-up window id
  window->SetPluginPaints(true);
  // The window id itself travels in the pointer argument, not the address of a variable holding
  // it.
  host->Dispatch(vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(id), 0.0f);
  host->Dispatch(vst2::effEditTop, 0, 0, nullptr, 0.0f);
  // The plug-in sets r to a record of its own, so the contents are copied and the pointer is not
  // kept.
  vst2::Rect* r = nullptr;
  host->Dispatch(vst2::effEditGetRect, 0, 0, &r, 0.0f);
  if (r) {
    *rect = *r;
    *haveRect = true;
    window->PlaceClient(r->right - r->left, r->bottom - r->top);
  }
  return true;
}

void CInstVst2::PluginEditorIdle() {
  CVSTPlugin* host = m_host.load();
  if (host && m_editorOpen && m_editor && m_editor->IsVisible())
    host->Dispatch(vst2::effEditIdle, 0, 0, nullptr, 0.0f);
  // exchange reads and clears in one step, so a request made by the audio thread during the
  // repaint waits for the next tick and is not lost.
  if (m_repaintWanted.exchange(false) && m_editor) m_editor->Repaint();
}

void CInstVst2::TakeSnapshot() {
  if (!m_editor) return;
  std::vector<uint32_t> pixels;
  int w = 0, h = 0;
  // A failed grab keeps the earlier snapshot.
  if (!m_editor->Grab(&pixels, &w, &h) || w <= 0 || h <= 0) return;
  // Moved into the member first, because the bitmap below is built on the member's pixel memory,
  // which outlives this call.
  m_snapshot = std::move(pixels);
  m_snapW = w;
  m_snapH = h;
  m_snapBitmap = std::make_unique<qv::Bitmap>(w, h, w * 4, qv::PixelFormat32bppARGB,
                                              reinterpret_cast<qv::BYTE*>(m_snapshot.data()));
}

// ------------------------------------------------------------------------------------------
// Face and clicks

void CInstVst2::GetRect(int& left, int& top, int& width, int& height, float zoom) {
  const float X = GetGridX(), Y = GetGridY();
  const int nI = GetInputCount(), nO = GetOutputCount();
  left = int(std::trunc((X - 1) * zoom));
  top = int(std::trunc(Y * zoom));
  width = int(std::trunc((m_faceW + 6) * zoom));
  const int byPins = std::max(int(std::trunc((2 * nI + 2) * zoom)), int(std::trunc((2 * nO + 2) * zoom))) + 1;
  height = std::max(byPins, int(std::trunc((m_faceH + 3) * zoom)));
}

void CInstVst2::Draw(qv::Graphics* g, float zoom, CInst*, const float*) {
  const float X = GetGridX(), Y = GetGridY();
  DrawOverlay(g, X * zoom, Y * zoom, zoom);
  DrawLabelTag(g, 0x80FFFFFFu, GetCaption(), X * zoom, (Y - 1.5f) * zoom, 1.1f * zoom, std::trunc(m_faceW * zoom));
}

void CInstVst2::DrawLoadLabel(qv::Graphics* g, float zoom) {
  const float X = GetGridX(), Y = GetGridY();
  const qv::RectF r((X + 2.5f) * zoom, (Y + 2.2f) * zoom + 0.1f * zoom, (m_faceW - 2.5f) * zoom, 1.6f * zoom);
  std::string text = "Load plugin...";
  qv::RectF box;
  MeasureTextRect(&box, g, text, "Arial", 1.1f * zoom, 0, 10000.0f);
  if (box.Width >= r.Width - 0.25f * zoom) {
    std::string best = "...";
    // Drops one character at a time from the end until the text and its dots fit with a small
    // margin. If no length fits, the bare dots are drawn.
    for (size_t n = text.size(); n > 0; --n) {
      const std::string t = text.substr(0, n) + "...";
      MeasureTextRect(&box, g, t, "Arial", 1.1f * zoom, 0, 10000.0f);
      if (box.Width < r.Width - 0.25f * zoom) {
        best = t;
        break;
      }
    }
    text = best;
  }
  DrawTextInRect(g, text, "Arial", 1.1f * zoom, 0xFFFFFFFFu, 0, 1, r, 0, true);
}

void CInstVst2::DrawOverlay(qv::Graphics* g, float x, float y, float zoom) {
  const float X = GetGridX(), Y = GetGridY();
  const int nI = GetInputCount(), nO = GetOutputCount();
  const float bw = (m_faceW + 4) * zoom;
  const float bh = std::max(m_faceH + 2, float(2 * std::max(nI, nO) + 3)) * zoom;
  const uint32_t shadow = 0x80808080u, body = 0xFF606060u, band = 0xFFFFFFFFu;
  // Drawn from back to front: shadow, body, picture or load label, connectors, then the title
  // band, which covers what lies beneath it.
  FillRoundRectColour(g, &shadow, x + 0.4f * zoom, y + 0.4f * zoom, bw, bh, zoom);
  FillRoundRectColour(g, &body, x, y, bw, bh, zoom);
  if (!m_host.load()) {
    DrawLoadLabel(g, zoom);
  } else if (m_editorCreated && m_snapBitmap && m_snapW > 0) {
    g->DrawImage(m_snapBitmap.get(), (X + 2) * zoom, (Y + 2) * zoom, 10 * zoom,
                 (float(m_snapH) / (float(m_snapW) / 10.0f)) * zoom);
  }
  DrawConnectors(g, zoom);
  FillRoundRectColour(g, &band, x, y, bw, 1.5f * zoom, zoom);
  std::string title = GetSymbol() ? GetSymbol()->GetName() : GetTypeName();
  DrawTextInRect(g, title, "Arial", 1.1f * zoom, 0xFF000000u, 1, 1, qv::RectF(x, y + zoom / 8, bw, 1.5f * zoom), 0,
                 true);
}

bool CInstVst2::PanelHitTest(float x, float y) {
  // Coordinates are in grid units from the component's corner. The area starts at 2, 2, where
  // DrawOverlay puts the snapshot, and its edges count as inside.
  return x >= 2 && x <= m_faceW + 2 && y >= 2 && y <= m_faceH + 2;
}

void CInstVst2::OnPanelEvent(CMouseMsg* ev) {
  if (!ev || ev->m_kind != CMouseMsg::LeftDown) return;
  // After a failed load a click shows the message again and offers no list. If a host exists by
  // now, the click only clears the flag, and the next one opens the editor.
  if (m_loadFailed) {
    if (m_host.load()) {
      m_loadFailed = false;
    } else {
      char b[2048];
      // snprintf cuts a very long path to fit the buffer, so the message may end early but does
      // not overrun.
      std::snprintf(b, sizeof b, "Failed to load the VST plugin:\n %s\n\nCopy %s to the VST folder and restart ZT.",
                    FullPath().c_str(), m_pluginName.c_str());
      EngineMessageBox(b);
    }
    return;
  }
  if (m_host.load()) {
    ShowEditor();
    return;
  }
  qv::CDlgVstSelect dlg;
  dlg.m_items = ListPluginFiles(qv::GetAppSettings().pluginsFolder);
  // Cancelling, or confirming without a selection, leaves the component empty and the list
  // available on the next click.
  if (dlg.DoModal() == qv::IDOK && !dlg.m_strSel.empty()) LoadPlugin(dlg.m_strSel);
}

QV_REGISTER_COMPONENT(CInstVst2, 140);
