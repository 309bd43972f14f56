// The "Key Down" and "Key Up" components: while their enable input reads true they are in
// the engine's key-down (key-up) list, and every key event the engine passes them is stored
// and announced by triggers on outputs 0 "Char", 1 "RepCnt" and 2 "Flags", all with one
// change id. The outputs give the last event's values (0 before the first).
#pragma once
#include <cstdint>
#include <string>

#include "core/inst.h"

// What both key components share: the stored event and its announcement.
class CInstKeyEvent : public CInst {
 public:
  CInstKeyEvent(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstKeyEvent() override;

  void Init() override;
  int32_t R2L_GetInt(int changeId, int out) override;
  void L2R_TriggerId(int changeId, int in) override;

  // Called by the engine for every key event while registered.
  void OnKey(int key, int repeatCount, int flags);

  bool m_enabled = false;
  int32_t m_key = 0;
  int32_t m_repeatCount = 0;
  int32_t m_keyFlags = 0;

 protected:
  // Joins or leaves the engine's list of this kind.
  virtual void Register(CSynth* engine) = 0;
  virtual void Unregister(CSynth* engine) = 0;

 private:
  // Reads the enable input and registers or unregisters accordingly.
  void ReadEnable();
};

class CInstKeyDown : public CInstKeyEvent {
 public:
  using CInstKeyEvent::CInstKeyEvent;
  ~CInstKeyDown() override;
  std::string GetTypeName() override { return "Key Down"; }
  std::string GetHelpText() override { return "Handles key down events"; }

 protected:
  void Register(CSynth* engine) override;
  void Unregister(CSynth* engine) override;
};

class CInstKeyUp : public CInstKeyEvent {
 public:
  using CInstKeyEvent::CInstKeyEvent;
  ~CInstKeyUp() override;
  std::string GetTypeName() override { return "Key Up"; }
  std::string GetHelpText() override { return "Handles key up events"; }

 protected:
  void Register(CSynth* engine) override;
  void Unregister(CSynth* engine) override;
};
