// The poly chain: MIDI to Poly (a voice source that gives every sounding note a lane of a
// sound process) and Poly to Mono (ends the poly section: builds its per-sample and init
// routines, sets up voice lanes, and adds to the mono routine the code that runs the poly
// routine over every process and sums the masked lanes).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "components/streams/soundprocess.h"
#include "core/inst.h"
#include "core/inst_output.h"
#include "core/sectionbuild.h"

struct CodeSink;

class CInstPolyToMono : public CInst {
 public:
  static constexpr int kMaxProcesses = 1000;
  CInstPolyToMono(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstPolyToMono() override;
  // Engine lists: joined at Start (and Reattach), left at Stop (and Detach), so that a
  // component deleted in the editor takes no part until the delete is undone.
  void Start() override;
  void Stop() override;
  void Detach() override;
  void Reattach() override;
  std::string GetTypeName() override { return "Poly to Mono"; }
  std::string GetHelpText() override {
    return "Converts a collection of multi-channel signals into one single channel signal";
  }

  void L2R_GetCompileInsts(int passId, CInstList* list, int in) override;
  bool IsCompiledIn(int passId) override { return passId == m_collectPass; }
  void MonoSectionAllocateOffsets(int passId, int* pNextOffset) override;
  // The voice block size; 0 for a section refused for its data (no voice gets its block).
  int GetMonoOffset(QvWord) override { return SectionDataFits(m_polyDataSize) ? m_polyDataSize : 0; }
  void R2L_AllocateOffsets(int passId, int* pNextOffset, int out) override;
  int R2L_GetOffset(int out) override { return m_monoOffset; }
  void VoiceStreamSetup(int passId, uint8_t* activeBlock) override;
  void R2L_Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos, int out) override;
  void RemoveListener(void* process) override;
  void L2R_StreamReLink(int passId, int in) override;
  void L2R_ReLink(int passId, int in) override;
  void Init() override;
  std::string R2L_GetString(int changeId, int out, void* extra) override;

  void BuildPolyCode(int passId);
  void RunVoiceInitPass(int passId, bool reset);
  // Voice lane set-up, called by the voice source.
  void LaneStart(int passId, CSoundProcess* p, int lane);     // a voice takes the lane
  void LaneInit(int passId, CSoundProcess* p, int lane);      // initial values, one lane
  void ProcessInit(int passId, CSoundProcess* p);             // initial values, new process
  void AddProcess(CSoundProcess* p);                          // the process joins
  void LaneAttack(int passId, CSoundProcess* p, int lane);    // an existing voice strikes again
  void LaneReleased(CSoundProcess* p, int lane);
  void RenewLaneEnvelopes(int passId);
  // Copies the processes' data addresses into the table the generated code reads.
  virtual void RefreshProcessTable();
  bool IsFull() const { return m_processes.size() >= size_t(kMaxProcesses); }
  int ProcessCount() const { return static_cast<int>(m_processes.size()); }
  VoiceInitRecord& Record() { return m_record; }
  CInst* VoiceSource() const { return m_voiceSource; }
  const CSectionCode& PolyCode() const { return m_code; }

 protected:
  // The per-sample code: runs the poly routine on each process in the table and adds its
  // active lanes into the mono value; with sumLanes the four lanes are then summed into all.
  void EmitCollect(CodeSink* sink, CInstInput* in, uint8_t* code, int* pPos, bool sumLanes);
  void WriteLaneValues(CSoundProcess* p, int lane);
  void SetVoiceStart(CSoundProcess* p);
  // The frame components of the section point the lane's frame buffers into the block.
  void PointVoiceFrames(CSoundProcess* p, int lane);
  // Fields the generated summing code reads by address (low arena).
  struct Shared {
    uint32_t routine;
    uint32_t count;
    uint32_t table[kMaxProcesses];
  };
  Shared* m_shared = nullptr;
  // The poly routine built last (its init serves new voices). The routine the mono code runs
  // changes to it only once it is complete, and when an output's standby covers the build, at
  // the output's hand-over to its new section (stored by the buffer that takes over; TakeOver
  // gives the old one back after); until then the one it replaces stays in m_running.
  CSectionCode m_code;
  CSectionCode m_running;
  uint32_t m_nextRoutine = 0;
  bool m_takeOverPending = false;
  bool m_routineHandedOver = false;  // the output's hand-over stores m_nextRoutine
  static void TakeOver(void* self);
  int32_t m_polyDataSize = 0;
  VoiceInitRecord m_record;
  int32_t m_offsetsPass = -1, m_compilePass = -1, m_collectPass = -1;
  int32_t m_monoOffset = 0;
  std::vector<CSoundProcess*> m_processes;
  CInst* m_voiceSource = nullptr;
};

// What a partner-host voice component (types 486 and 1019) offers the voice source that places
// its voices: it is told the process and lane of each new voice, and it reports its voice and
// stolen-note counts for the debug text.
class IPartnerHostVoices {
 public:
  virtual ~IPartnerHostVoices() = default;
  virtual void AttachProcess(CSoundProcess* process, int lane, int voiceId) = 0;
  virtual int VoiceCount() const = 0;
  virtual int StolenCount() const = 0;
  // The component's interface when it is one of the two partner-host voice types, else null.
  static IPartnerHostVoices* Of(CInst* component);
};

class CInstMidiToPoly : public CInst {
 public:
  CInstMidiToPoly(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstMidiToPoly() override;
  // Engine lists: joined at Start (and Reattach), left at Stop (and Detach), so that a
  // component deleted in the editor takes no part until the delete is undone.
  void Start() override;
  void Stop() override;
  void Detach() override;
  void Reattach() override;
  std::string GetTypeName() override { return "MIDI to Poly"; }
  std::string GetHelpText() override { return "Converts MIDI notes to multi-channel frequency and pitch data"; }

  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;
  void L2R_MidiAllNotesOff(QvWord arg, int in) override;
  void R2L_AllocateOffsets(int passId, int* pNextOffset, int out) override;
  int R2L_GetOffset(int out) override;
  void R2L_Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos, int out) override;
  void R2L_InitData(int passId, void* record, int out) override;
  void R2L_InitData2(int passId, CSoundProcess* process, int lane, int out) override;
  void VoiceStreamSetup(int passId, uint8_t* activeBlock) override;
  void RemoveListener(void* process) override;
  void RefreshVoices() override;
  std::string R2L_GetString(int changeId, int out, void* extra) override;

  void RelinkSection(int passId);
  // Writes value into four lanes at offset of every process's block and of the template.
  void SetFloatAtOffset(int offset, float value);
  const std::vector<CSoundProcess*>& Processes() const { return m_processes; }
  // A voice owner goes away: its processes no longer name it.
  void ForgetOwner(CInst* owner);
  const std::vector<CInstPolyToMono*>& Clients() const { return m_clients; }

 protected:
  // Places a voice on a free lane, or on lane 0 of a new process (voice id 0: a note).
  // Places a voice in the first free lane, else in a new process. The float form (partner-host
  // voices) stores fine pitch and pan as the lane's value A and B and leaves its note alone.
  void PlaceVoice(int voiceId, int note, int velocity, int tag, CInst* owner);
  void PlaceFloatVoice(int voiceId, float finePitch, float pan, int velocity, int tag, CInst* owner);
  void PlaceVoiceIn(int voiceId, int note, bool keepNote, float valueA, float valueB, int velocity, int tag,
                    CInst* owner);
  void NoteOn(int note, int velocity);
  void NoteOff(int channel, int note, int velocity);
  void CollectClients(int passId);
  void RebuildTemplate();
  std::vector<uint8_t> m_template;  // 16 spare bytes for alignment
  uint8_t* m_templateBlock = nullptr;
  int32_t m_templateSize = 0;
  int32_t m_offsetsPass = -1, m_sectionPass = -1, m_gatePass = -1;
  std::vector<int32_t> m_outOffsets;
  std::vector<CSoundProcess*> m_processes;
  std::vector<CInstPolyToMono*> m_clients;
  struct Parked {
    int channel, note, velocity;
  };
  std::vector<Parked> m_parked;
  bool m_sustain = false;
  // The notes the player holds (their velocity; 0: up), from note-on to the note-off that
  // ends them (a parked note-off still holds). A rebuild that reset the voices strikes them
  // again once the new routines have taken over, so that a held note outlives an edit.
  uint8_t m_heldNotes[128] = {};
  static void RestrikeHeld(void* self);
};
