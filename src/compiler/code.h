// The compiled-code object: four stage buffers of machine code, the variables the code uses
// with every place where their data address must be written, the connectors the code text
// declared, wave-table references, and (for event-language code) event handlers and event
// variables.
//
// Stage indices: 0 init code (joined into the init routine), 1, 2, 3 (per-sample code, joined
// in the order 2, 1, 3: source stage 1, then the main code, then source stage 3). Source texts and dumps number them 0, 2, 1, 3: the source
// statement "stage2;" and the dump heading "----- stage2 -----" name index 1, "stage1" names
// index 2.
//
// Every stage buffer knows its capacity: the assemblers and the patchers never write past it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compiler/var.h"

class CInst;
namespace qv {
class CArchive;
}

class CCodeEventHandler {
 public:
  CCodeEventHandler(const std::string& kind, const std::string& connector, const std::string& body)
      : m_kind(kind), m_connector(connector), m_body(body) {}
  // "\r\n***** connector.kind *****\r\n" followed by the body (the handler's head as the
  // source writes it, as in "a.trigger").
  std::string GetText() const;
  std::string m_kind;       // "trigger" or "midievent"
  std::string m_connector;
  std::string m_body;
};

// What event code reaches of the component that owns a code object: its outputs, by label.
// A component owning a CCode implements it (the component core's CodeOutputSender does it
// for any component) and hands itself to the code with SetEventOwner.
class ICodeOwner {
 public:
  // A trigger on every output whose label equals name, each with a fresh change id.
  virtual void SendCodeTrigger(const std::string& name) = 0;
  // A MIDI event (status; channel 0, data 64 and 100) on the same outputs.
  virtual void SendCodeMidi(const std::string& name, uint8_t status) = 0;

 protected:
  ~ICodeOwner() = default;
};

class CCode {
 public:
  CCode();  // no owner, no buffers
  // Stage buffer i gets size_i + 1 bytes; every byte count starts at 0.
  CCode(CInst* owner, int size0, int size1, int size2, int size3);
  ~CCode();
  CCode(const CCode&) = delete;
  CCode& operator=(const CCode&) = delete;

  // --- stage buffers -------------------------------------------------------------------
  uint8_t* GetStage(int i) const { return (i >= 0 && i < 4) ? m_stage[i] : nullptr; }
  int32_t GetStageSize(int i) const { return (i >= 0 && i < 4) ? m_stageSize[i] : 0; }
  // Bytes the buffer can hold (its allocation, the spare byte included).
  int32_t GetStageCapacity(int i) const { return (i >= 0 && i < 4) ? m_stageCap[i] : 0; }
  void SetStageSize(int i, int32_t size);  // clamped to the capacity
  // Replaces buffer i by a new owned one of size + 1 bytes (zeroed); byte count 0.
  void AllocStage(int i, int32_t size);
  // Points buffer i at a caller's buffer of `capacity` bytes (not owned), byte count 0.
  void AttachStage(int i, uint8_t* buffer, int32_t capacity);
  // Forgets buffer i without freeing it (for an attached buffer).
  void DetachStage(int i);

  // --- variables -----------------------------------------------------------------------
  CVar* FindVar(const std::string& name) const;
  void AddVar(std::unique_ptr<CVar> v) { m_vars.push_back(std::move(v)); }
  const std::vector<std::unique_ptr<CVar>>& Vars() const { return m_vars; }
  // Stores the address and writes address + 4*addend at every reference. References whose
  // field does not lie wholly inside the written bytes of its stage are skipped (and counted
  // in the answer, which is the number of references not patched).
  int SetVarAddress(const std::string& name, int32_t address);

  // --- wave tables ---------------------------------------------------------------------
  // id = 1 sine, 2 sawtooth, 3 triangle, 0 other; +50 for stage 2, +100 for stage 3; stage 0
  // goes to the init lists.
  void AddTableReference(const std::string& tableName, int offset, int stage);
  // Writes the current table addresses at every recorded reference (building the tables
  // first); references outside the written bytes of their stage are skipped.
  void PatchTableReferences();

  // --- declared connectors -------------------------------------------------------------
  std::vector<std::string> m_inputNames;
  std::vector<uint16_t> m_inputTypes;
  std::vector<std::string> m_outputNames;
  std::vector<uint16_t> m_outputTypes;

  // --- event code ----------------------------------------------------------------------
  void AddEventHandler(const std::string& kind, const std::string& connector, const std::string& body);
  void RemoveEventHandlers();
  std::string FindEventHandlerText(const std::string& kind, const std::string& connector) const;
  std::string GetEventCodeText() const;
  void FireEventTrigger(const std::string& connector);
  void FireEventMidi(const std::string& connector, uint8_t status, uint8_t channel, uint8_t data1, uint8_t data2);
  // Through the event owner; without one nothing is sent.
  void SendEventTrigger(const std::string& name);
  void SendEventMidi(const std::string& name, uint8_t status);
  void SetEventOwner(ICodeOwner* owner) { m_pEventOwner = owner; }
  ICodeOwner* GetEventOwner() const { return m_pEventOwner; }
  void SetEventVar(const std::string& name, float value);
  float GetEventVar(const std::string& name) const;
  CEventVarFloat* FindEventVar(const std::string& name) const;

  // --- copy, records, text forms -------------------------------------------------------
  std::unique_ptr<CCode> Clone(CInst* owner) const;
  void Store(qv::CArchive& ar) const;
  // Reads a record at a schematic file version. A damaged record (a size or offset that does
  // not fit) is refused: the object is left empty of code and a CArchiveException(badSchema)
  // with a clear text is thrown; truncated input throws endOfFile. Never writes outside a
  // buffer.
  void Load(qv::CArchive& ar, int version);
  std::string Dump() const;
  std::string WriteCppSource(const std::string& title) const;
  // Puts the text on the platform clipboard; an empty text leaves the clipboard alone.
  static void CopyTextToClipboard(const std::string& text);
  void AddSCode1(const std::string& hex) { AddSCode(1, hex); }
  void AddSCode2(const std::string& hex) { AddSCode(2, hex); }
  void AddSCode3(const std::string& hex) { AddSCode(3, hex); }
  void AddSVar(const std::string& text);

  std::vector<uint16_t> m_tableRefIds;
  std::vector<uint16_t> m_tableRefOffsets;
  std::vector<uint16_t> m_initTableRefIds;
  std::vector<uint16_t> m_initTableRefOffsets;
  std::vector<std::unique_ptr<CVar>> m_vars;
  std::vector<std::unique_ptr<CCodeEventHandler>> m_eventHandlers;
  std::string m_eventGlobals;
  std::string m_eventSource;
  CInst* m_pOwner = nullptr;
  ICodeOwner* m_pEventOwner = nullptr;  // not owned; usually the owning component
  // Where the variables that string edit boxes stand for begin in the variable list: a string
  // pull that comes with this object answers the variable at (the box's variable index + this).
  int32_t m_firstVarPosition = 0;
  std::vector<std::unique_ptr<CEventVarFloat>> m_eventVars;
  uint8_t m_midiStatus = 0, m_midiChannel = 0, m_midiData1 = 0, m_midiData2 = 0;

  // The hook through which event code runs (set by the event-code interpreter at static
  // initialisation; without it firing a handler does nothing).
  struct Hooks {
    // Runs event code (a handler body) for a code object.
    void (*runEventCode)(const std::string& body, CCode* code) = nullptr;
  };
  static Hooks& GetHooks();

 private:
  void AddSCode(int stage, const std::string& hex);
  void FreeStage(int i);
  uint8_t* m_stage[4] = {nullptr, nullptr, nullptr, nullptr};
  int32_t m_stageSize[4] = {0, 0, 0, 0};
  int32_t m_stageCap[4] = {0, 0, 0, 0};
  bool m_stageOwned[4] = {false, false, false, false};
};
