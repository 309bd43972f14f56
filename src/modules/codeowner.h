// What code objects reach of the component that owns them: event code's triggers and MIDI
// events go out on the owner's outputs whose label equals the name the code gives.
#pragma once
#include <cstdint>
#include <string>

#include "compiler/code.h"

class CInst;

// Sends on a component's outputs by label. A component owning a CCode keeps one (or derives
// from it) and hands it to the code with CCode::SetEventOwner.
class CodeOutputSender : public ICodeOwner {
 public:
  explicit CodeOutputSender(CInst* component) : m_pComponent(component) {}
  // Every output whose label equals name exactly, in index order, each with its own fresh
  // change id from the component.
  void SendCodeTrigger(const std::string& name) override;
  // The same outputs each send a MidiEvent: status, channel 0, data 64 and 100, values 0,
  // tag -1.
  void SendCodeMidi(const std::string& name, uint8_t status) override;

 private:
  CInst* m_pComponent;
};
