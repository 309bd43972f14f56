/*
 * Gives schematics the values a plug-in host knows, in two forms. Stream components compile the
 * address of a value into their code text, so the running code reads memory directly; value
 * components look the value up when an R2L pull asks for it. Apart from the song position and the
 * editor's state, which the engine holds, these values sit in the block behind HostInfo(), whose
 * address has to stay fixed once any code text names it. Value components also join lists of raw
 * pointers, here or in the engine, and must be out of them before they are destroyed.
 */
#include "components/plugins/hostinfo.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "core/dynbase.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "core/ticker100.h"
#include "platform/appsettings.h"
#include "platform/exec/exec.h"
#include "platform/pathparse.h"
#include "platform/runmode.h"

// The static initialiser runs once even when several threads make the first call together. The
// block is not freed afterwards, because compiled stream code may hold its address at any later
// time.
HostInfoBlock& HostInfo() {
  static HostInfoBlock* block = [] {
    void* mem = qv::exec::AllocData(sizeof(HostInfoBlock));
    static HostInfoBlock fallback;  // the arena is full: values still answer pulls
    return mem ? new (mem) HostInfoBlock() : &fallback;
  }();
  return *block;
}

// A function static is built on the first call, so the lists are ready whatever the order of
// static initialisers in other files. The vectors own nothing: whoever joins has to leave before
// it is deleted.
HostInfoLists& HostInfoRegistrations() {
  static HostInfoLists lists;
  return lists;
}

static void Join(std::vector<CInst*>& list, CInst* c) { list.push_back(c); }
// Takes out each occurrence of c and does nothing when it is absent, so Stop and a destructor may
// both call it.
static void Leave(std::vector<CInst*>& list, CInst* c) { list.erase(std::remove(list.begin(), list.end(), c), list.end()); }
static bool Partner() { return RunningModeFlags::partnerHost != 0; }
// The code text prints addresses with %d, hence the int. An address with its top bit set appears
// as a negative number with the same 32 bits.
static int Addr(const void* p) { return static_cast<int>(qv::exec::Addr32(p)); }

// The text that writes the float at an address into the four lanes of an output.
static std::string LanesFrom(const void* address, int out) {
  // With an address of 11 characters and a one-digit output number the text is 91 characters long,
  // well inside the buffer.
  char b[200];
  // fst stores the value and keeps it on the x87 stack for the next lane; the last store is fstp,
  // which pops it. Without that pop each run would leave one more value on a stack that holds
  // eight.
  std::snprintf(b, sizeof b,
                "mov eax,%d;\r\nfld [eax];\r\nfst out%d[0];\r\nfst out%d[1];\r\nfst out%d[2];\r\nfstp out%d[3];\r\n",
                Addr(address), out, out, out, out);
  return b;
}

// ------------------------------------------------------------------------------------------
// Stream versions

class CInstHostStream : public CInstDynBase2 {
 public:
  // a0 feeds output 0 and the optional a1 output 1. Only the numbers of the addresses go into the
  // text, so the memory behind them has to outlive the compiled code. Without an engine nothing is
  // compiled.
  CInstHostStream(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y, const void* a0, const void* a1 = nullptr)
      : CInstDynBase2(c, p, s, x, y) {
    if (!GetSynth()) return;
    m_codeText = LanesFrom(a0, 0);
    if (a1) m_codeText += LanesFrom(a1, 1);
    Recompile();
  }
};

// Reads the engine's own song position and not the shared block. Output 0 is a stream; output 1 is
// a float, announced with Send and answered by R2L_GetFloat.
class CInstPPQPos : public CInstDynBase2 {
 public:
  CInstPPQPos(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    CSynth* e = GetSynth();
    // Returning here leaves m_started false, so a later Stop takes nothing off a client count that
    // was not raised.
    if (!e || !e->SongPosition()) return;
    m_codeText = LanesFrom(&e->SongPosition()->quarterPosition, 0);
    Recompile();
    Start();
  }
  // The engine's client list would otherwise keep a pointer to a deleted component.
  ~CInstPPQPos() override { Stop(); }
  std::string GetTypeName() override { return "PPQ Position"; }
  std::string GetHelpText() override {
    return Partner() ? "Outputs the current song's quarter position as a stream and as a float value.\nFor the Float "
                       "output you will receive an updated value trigger at a rate given by the PPQ value. This value "
                       "is provided at the 3rd output. The PPQ (pulses per quarter) is defined in the project general "
                       "settings in Orvell"
                     : "Outputs the current song's quarter position when your VST is used within a host. This is a "
                       "floating point value, for more details see the VST sdk documentation";
  }
  void Start() override {
    CSynth* e = GetSynth();
    // The constructor and Reattach both come here. m_started keeps a repeated call from joining
    // the list and raising clientCount a second time, which a single Stop could not undo.
    if (!e || m_started) return;
    m_started = true;
    e->m_pClientLists->AddSongPositionClient(this);
    if (e->SongPosition()) ++e->SongPosition()->clientCount;
    // Announces the position on joining, so receivers need not wait for the next update.
    if (GetOutputCount() > 1) Output(1)->Send(NewChangeId());
  }
  void Stop() override {
    CSynth* e = GetSynth();
    if (!e || !m_started) return;
    m_started = false;
    e->m_pClientLists->RemoveSongPositionClient(this);
    if (e->SongPosition()) --e->SongPosition()->clientCount;
  }
  // Leaves the client list before the base class detaches; Reattach goes the other way round, base
  // first and list second.
  void Detach() override {
    Stop();
    CInstDynBase2::Detach();
  }
  void Reattach() override {
    CInstDynBase2::Reattach();
    Start();
  }
  float R2L_GetFloat(int, int) override {
    CSynth* e = GetSynth();
    return e && e->SongPosition() ? e->SongPosition()->quarterPosition : 0.0f;
  }

 private:
  bool m_started = false;
};

class CInstBarStartPos : public CInstHostStream {
 public:
  CInstBarStartPos(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstHostStream(c, p, s, x, y, &HostInfo().barStart) {}
  std::string GetTypeName() override { return "Bar Start Position"; }
  std::string GetHelpText() override {
    return "Outputs the current song's bar start position (in 1 pulse (unit) per quarter) when your VST is used "
           "within a host. For more details see the VST sdk documentation";
  }
};

static const char* TimeSignatureHelp() {
  return Partner() ? "Outputs the time signature used by Orvell.\nThis is represented by a numerator and denominator "
                     "(for example, numerator=1 & denominator=4 for time signature of 1/4 )"
                   : "Outputs the current song's time signature when your VST is used within a host. This is "
                     "represented by a numerator and denominator (for example, numerator=1 & denominator=4 for time "
                     "signature of 1/4 ). For more details see the VST sdk documentation";
}

// In 6/8 time the block holds 6 and 8, which puts 6 on the four lanes of output 0 and 8 on those
// of output 1. Until something writes the block both are 4.
class CInstTimeSignature : public CInstHostStream {
 public:
  CInstTimeSignature(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstHostStream(c, p, s, x, y, &HostInfo().numerator, &HostInfo().denominator) {}
  std::string GetTypeName() override { return "Time Signature"; }
  std::string GetHelpText() override { return TimeSignatureHelp(); }
};

static const char* TempoHelp() {
  return Partner() ? "Outputs the tempo used by Orvell" : "Outputs the current song's tempo when your VST is used within a host";
}

class CInstTempo : public CInstHostStream {
 public:
  CInstTempo(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstHostStream(c, p, s, x, y, &HostInfo().tempo) {}
  std::string GetTypeName() override { return "Tempo"; }
  std::string GetHelpText() override { return TempoHelp(); }
};

// The flag is a float in the block because the stream code loads it with fld, a floating-point
// load. CInstIsPlayingBool tests the same field against 0.
class CInstIsPlaying : public CInstHostStream {
 public:
  CInstIsPlaying(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstHostStream(c, p, s, x, y, &HostInfo().playing) {}
  std::string GetTypeName() override { return "Is Playing"; }
  std::string GetHelpText() override {
    return Partner() ? "This component will output 1.0 when Orvell is playing and 0.0 otherwise"
                     : "When your VST is used within a host this component will output 1.0 when the host is playing "
                       "and 0.0 otherwise";
  }
};

// ------------------------------------------------------------------------------------------
// Value versions

// A component in one of the registration lists from construction to destruction, out of it
// while detached.
class CInstListed : public CInst {
 public:
  // Start called from this constructor resolves to CInstListed::Start, even if a derived class
  // overrides it. A class whose Start does more has to pass a null list and call Start from its
  // own constructor, as CInstSampleRate does.
  CInstListed(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y, std::vector<CInst*>* list)
      : CInst(c, p, s, x, y), m_list(list) {
    if (GetSynth()) Start();
  }
  // Leaves whatever m_in says; after a Detach the component is already out and the call changes
  // nothing.
  ~CInstListed() override {
    if (m_list) Leave(*m_list, this);
  }
  void Start() override {
    // m_in keeps a component from standing in its list twice when Start is repeated.
    if (!m_list || m_in) return;
    Join(*m_list, this);
    m_in = true;
  }
  void Stop() override {
    if (m_list) Leave(*m_list, this);
    m_in = false;
  }
  void Detach() override {
    // Stop is virtual, so a CInstSampleRate gives up its engine listener here as well, and Start
    // in Reattach restores both.
    Stop();
    CInst::Detach();
  }
  void Reattach() override {
    CInst::Reattach();
    Start();
  }

 protected:
  // Points into HostInfoRegistrations() and is not owned. While it is null, Start and Stop leave
  // the lists alone.
  std::vector<CInst*>* m_list;
  bool m_in = false;
};

class CInstSampleRate : public CInstListed {
 public:
  // The base gets a null list so that its own call of Start returns at once. Given the real list
  // it would set m_in, and the Start below would then return before adding the sample-rate
  // listener.
  CInstSampleRate(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstListed(c, p, s, x, y, nullptr) {
    m_list = &HostInfoRegistrations().sampleRate;
    if (GetSynth()) Start();
  }
  // The base destructor only leaves the registration list, so the listener has to be removed here.
  ~CInstSampleRate() override {
    if (CSynth* e = GetSynth()) e->RemoveSampleRateListener(this);
  }
  std::string GetTypeName() override { return "Sample Rate"; }
  std::string GetHelpText() override {
    return Partner() ? "Outputs the current sample rate in use in Orvell" : "Outputs the current sample rate";
  }
  float R2L_GetFloat(int, int) override { return HostInfo().sampleRate; }
  void OnSampleRateChanged() override {
    CSynth* e = GetSynth();
    if (!e) return;
    // The block is written before the Send, because R2L_GetFloat answers from the block and a
    // receiver that pulls at once would otherwise get the old rate.
    HostInfo().sampleRate = e->GetSampleRate();
    if (GetOutputCount() > 0) Output(0)->Send(NewChangeId());
  }
  void Start() override {
    CSynth* e = GetSynth();
    // Repeats the base's conditions because CInstListed::Start does not report whether it joined;
    // the listener must be added only together with a real join.
    if (!e || !m_list || m_in) return;
    CInstListed::Start();
    e->AddSampleRateListener(this);
    // The block starts with a rate of 0, so joining fetches the engine's current rate without
    // waiting for a change.
    OnSampleRateChanged();
  }
  void Stop() override {
    CInstListed::Stop();
    if (CSynth* e = GetSynth()) e->RemoveSampleRateListener(this);
  }
};

class CInstOfflineMode : public CInstListed {
 public:
  CInstOfflineMode(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstListed(c, p, s, x, y, &HostInfoRegistrations().offline) {}
  std::string GetTypeName() override { return "Offline Mode"; }
  std::string GetHelpText() override {
    return "When used inside an exported VST this component will determine whether the host is in offline mode or "
           "not";
  }
  // Flags are floats in the block: the default 0 is False and anything else True.
  bool R2L_GetBoolean(int, int) override { return HostInfo().offline != 0.0f; }
};

class CInstTempoFloat : public CInstListed {
 public:
  CInstTempoFloat(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstListed(c, p, s, x, y, &HostInfoRegistrations().tempo) {}
  std::string GetTypeName() override { return "Tempo"; }
  std::string GetHelpText() override { return TempoHelp(); }
  float R2L_GetFloat(int, int) override { return HostInfo().tempo; }
};

class CInstTimeSignatureFloat : public CInstListed {
 public:
  CInstTimeSignatureFloat(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstListed(c, p, s, x, y, &HostInfoRegistrations().timeSignature) {}
  std::string GetTypeName() override { return "Time Signature"; }
  std::string GetHelpText() override { return TimeSignatureHelp(); }
  // Output 0 gives the numerator and any other index the denominator.
  float R2L_GetFloat(int, int out) override { return out == 0 ? HostInfo().numerator : HostInfo().denominator; }
  // Pulses per quarter are an integer, answered for output 2 alone and 96 by default; an integer
  // pull on another output gives 0.
  int32_t R2L_GetInt(int, int out) override { return out == 2 ? HostInfo().ppq : 0; }
};

// SetPending only marks a change and OnTick sends it, so several changes between two ticks end in
// one Send. The value is read from the block when it is pulled and is therefore the latest one.
class CInstIsPlayingBool : public CInstTicker100 {
 public:
  CInstIsPlayingBool(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstTicker100(c, p, s, x, y) {
    // Joins by hand, since this class derives from the ticker and not from CInstListed. It is the
    // destructor that leaves the list.
    if (GetSynth()) Join(HostInfoRegistrations().isPlaying, this);
  }
  ~CInstIsPlayingBool() override { Leave(HostInfoRegistrations().isPlaying, this); }
  std::string GetTypeName() override { return "Is Playing"; }
  std::string GetHelpText() override {
    return Partner() ? "This component will output True when Orvell is playing and False otherwise"
                     : "When your VST is used within a host this component will output 1.0 when the host is playing "
                       "and 0.0 otherwise";
  }
  bool R2L_GetBoolean(int, int) override { return HostInfo().playing != 0.0f; }
  // A host interface sets it when the transport changes; the next tick sends output 0.
  void SetPending() { m_pending = true; }
  void OnTick() override {
    // Without an engine the mark stays set for a later tick; without an output it is cleared and
    // nothing is sent.
    if (m_pending && GetSynth()) {
      if (GetOutputCount() > 0) Output(0)->Send(NewChangeId());
      m_pending = false;
    }
  }
  void Detach() override {
    StopTimer();
    Unregister();
    RemoveFromModuleList();
    CInstTicker100::Detach();
  }
  void Reattach() override {
    CInstTicker100::Reattach();
    Register();
    AddToModuleList();
  }

 private:
  bool m_pending = false;
};

// Both the list it joins and the answer it gives, m_editorOpen, are held by the engine. Without an
// engine it answers False.
class CInstVSTEditorOpen : public CInst {
 public:
  CInstVSTEditorOpen(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInst(c, p, s, x, y) { Start(); }
  ~CInstVSTEditorOpen() override { Stop(); }
  std::string GetTypeName() override { return Partner() ? "Editor Open" : "VST Editor Open"; }
  std::string GetHelpText() override {
    return Partner() ? "Returns True if the window for this plugin is open in Orvell"
                     : "Returns True if the editor window for an exported VST is open in a host";
  }
  bool R2L_GetBoolean(int, int) override {
    CSynth* e = GetSynth();
    return e ? e->m_editorOpen : false;
  }
  void Start() override {
    CSynth* e = GetSynth();
    // m_in is set only after a real join, so a component built without an engine can still join on
    // a later Start.
    if (!e || m_in) return;
    e->m_editorOpenInsts.push_back(this);
    m_in = true;
  }
  void Stop() override {
    CSynth* e = GetSynth();
    if (e) Leave(e->m_editorOpenInsts, this);
    m_in = false;
  }
  void Detach() override {
    Stop();
    CInst::Detach();
  }
  void Reattach() override {
    CInst::Reattach();
    Start();
  }

 private:
  bool m_in = false;
};

class CInstVSTDelayCompensation : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Delay Compensation"; }
  std::string GetHelpText() override {
    return Partner() ? "Allows you to send latency delay compensation to Orvell. The delay time is expressed as a "
                       "number of samples.\nYou should only use this component once."
                     : "Allows you to send latency delay compensation to a host in an exported plugin. In line with "
                       "the VST SDK, the delay time is expressed as a number of samples.\nYou should only use this "
                       "component once per plugin";
  }
  // The delay is stored before the engine is looked up, so it is kept even without one. The
  // partner host is tested first and gets the address of both fields with callback code 9; an
  // exported plug-in passes on the number alone. In other modes the value is only kept. A missing
  // input counts as a delay of 0.
  void L2R_TriggerId(int changeId, int) override {
    m_fields.delay = Input(0) ? Input(0)->GetInt(changeId) : 0;
    m_fields.reported = 1;
    CSynth* e = GetSynth();
    if (!e) return;
    if (RunningModeFlags::partnerHost) {
      e->CallPartnerHost(9, &m_fields);
    } else if (RunningModeFlags::exported) {
      e->SetHostDelayCompensation(m_fields.delay);
    }
  }
  // The partner host gets this record by address, so its layout is part of that interface: delay
  // at byte 0 and reported at byte 4. reported turns 1 with the first trigger and stays so, which
  // tells a delay of 0 that was sent from one that was not.
  struct Fields {
    int32_t delay = 0;
    int32_t reported = 0;
  } m_fields;
};

class CInstPluginFolder : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Start Folder"; }
  std::string GetHelpText() override {
    return "Gives you the folder where your plugin or standalone exe resides.\nWhen working inside the main "
           "application you can provide a fixed folder path for testing purposes otherwise the folder used is your "
           "currently set export folder";
  }
  // An exported plug-in uses the document folder and ignores the input. Otherwise an input without
  // links gives the plug-ins folder from the settings, and a linked input gives its own text, even
  // an empty one.
  std::string R2L_GetString(int changeId, int, void*) override {
    if (RunningModeFlags::exported) return qv::GetDocumentFolder();
    CInstInput* in = Input(0);
    if (!in || in->GetLinkCount() == 0) return qv::GetAppSettings().pluginsFolder;
    return in->GetString(changeId);
  }
  void L2R_TriggerId(int changeId, int in) override {
    // Passes on the incoming change id and does not make a new one, so the output stays part of
    // the wave that triggered it.
    if (in == 0 && GetOutputCount() > 0) Output(0)->Send(changeId);
  }
};


// Three type names occur twice, once for the stream and once for the value version, and differ
// here by number: Time Signature 469 and 495, Tempo 470 and 474, Is Playing 471 and 475.
QV_REGISTER_COMPONENT(CInstPPQPos, 467);
QV_REGISTER_COMPONENT(CInstBarStartPos, 468);
QV_REGISTER_COMPONENT(CInstTimeSignature, 469);
QV_REGISTER_COMPONENT(CInstTempo, 470);
QV_REGISTER_COMPONENT(CInstIsPlaying, 471);
QV_REGISTER_COMPONENT(CInstSampleRate, 472);
QV_REGISTER_COMPONENT(CInstOfflineMode, 473);
QV_REGISTER_COMPONENT(CInstTempoFloat, 474);
QV_REGISTER_COMPONENT(CInstIsPlayingBool, 475);
QV_REGISTER_COMPONENT(CInstVSTEditorOpen, 476);
QV_REGISTER_COMPONENT(CInstTimeSignatureFloat, 495);
QV_REGISTER_COMPONENT(CInstVSTDelayCompensation, 453);
QV_REGISTER_COMPONENT(CInstPluginFolder, 456);
