// The X10 component (594, "X10 Active Home") and its ActiveHome wrapper.
//
// The ActiveHome scripting server is a Windows COM object with no counterpart here, so the
// wrapper talks to an installable back end (a factory set with SetActiveHomeBackEnd): it
// carries out actions ("sendplc", "sendrf" with an argument text) and reports received
// events through CActiveHome::OnReceivedEvent from any thread. No back end ships: the
// ActiveHome probe then answers false (its message once per run) and Send does nothing.
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "components/devices/iobase.h"

class CActiveHome;

class CActiveHomeBackEnd {
 public:
  virtual ~CActiveHomeBackEnd() = default;
  // Carries out an action; false with the error description (possibly empty) on a refusal.
  virtual bool Send(const std::string& action, const std::string& argument, std::string* error) = 0;
};
// Makes a back end for a wrapper (whose OnReceivedEvent it may call until it is destroyed).
using ActiveHomeFactory = std::function<std::unique_ptr<CActiveHomeBackEnd>(CActiveHome* wrapper)>;
// Installs (or, with an empty function, removes) the back end; the ActiveHome probe answers
// whether one is installed.
void SetActiveHomeBackEnd(ActiveHomeFactory factory);

class CActiveHome {
 public:
  explicit CActiveHome(CSyncInst* owner) : m_owner(owner) {}
  ~CActiveHome() { Close(); }
  void Create();
  void Close();
  bool SendCommand(bool powerLine, const std::string& argument, std::string* error);
  // Any thread: the seven texts of an event; posts the event's text to the owner as event 1.
  void OnReceivedEvent(const std::array<std::string, 7>& args);
  bool IsCreated() const { return m_backEnd != nullptr; }

 private:
  std::unique_ptr<CActiveHomeBackEnd> m_backEnd;
  std::mutex m_ownerLock;
  CSyncInst* m_owner;
};

class CInstX10 : public CInstIOComponentBase {
 public:
  CInstX10(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstX10() override;

  std::string R2L_GetString(int changeId, int out, void* extra) override;
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "X10 Active Home"; }
  std::string GetHelpText() override { return "Allows you to control X10 home automation modules"; }
  bool WantsLinkChangeTrigger(int in) override { return in == 1; }
  void Stop() override;
  void Start() override;
  void OnSyncEvent(SyncEvent* event) override;

  void Send(int changeId);
  CActiveHome& Wrapper() { return m_home; }

 private:
  void Register();
  std::string m_received;
  std::string m_error;
  CActiveHome m_home;
};
