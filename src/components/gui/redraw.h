// Redraw requests (Redraw, Redraw Area), the Redraw Limiter and Suspend Redraws, Ticker 40,
// and the components that act on the program's window: Exe Quit, Exe Zoom, Full Screen,
// Show Cursor and the HTML dialog.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/customtimer.h"
#include "core/drawredraw.h"

// Declared but not defined here, so the constructor and destructor of CInstDHtmlDialog must stay
// in the source file, where its unique_ptr can see the whole type.
class CZTDHtmlDialog;

// Redraw (132) and Redraw Area (131): the View output carries only the capture requests
// back to the panel; draws, mouse messages and hit tests end here.
class CInstDrawInvalidate : public CInstDrawRedraw {
 public:
  using CInstDrawRedraw::CInstDrawRedraw;
  void L2R_TriggerId(int changeId, int in) override;
  void Init() override;
  void L2R_ReLink(int changeId, int in) override;
  void L2R_Draw(int, qv::Graphics*, float, float, float, int, CInst*, const float*) override {}
  void L2R_Mouse(int, CMouseMsg*, int) override {}
  bool L2R_HitTest(QvWord, int, float, float, int) override { return false; }
  std::string GetTypeName() override { return "Redraw"; }
  std::string GetHelpText() override { return "Causes a complete redraw of a View"; }
  void DoRedraw() override;
  // Index of the trigger input. The on-demand flag is read from the input after it, so a derived
  // class moves both by overriding this: 1 and 2 here, 2 and 3 in Redraw Area, where input 1 is
  // the area.
  virtual int DoItInput() const { return 1; }
  void ReadOnDemand();
  // Cached value of the on-demand input, refreshed by Init, by a relink and by a trigger of that
  // input.
  bool m_onDemand = false;
};

class CInstDrawInvalidateArea : public CInstDrawInvalidate {
 public:
  using CInstDrawInvalidate::CInstDrawInvalidate;
  int DoItInput() const override { return 2; }
  void RequestRedraw() override;
  void DoRedraw() override;
  std::string GetTypeName() override { return "Redraw Area"; }
  std::string GetHelpText() override { return "Causes a redraw of only a specific Area of a View"; }
  // Area captured by RequestRedraw, as left, top, width, height. It counts only while
  // m_hasPendingArea is true; DoRedraw merges it and clears the flag.
  float m_pendingArea[4] = {0, 0, 0, 0};
  bool m_hasPendingArea = false;
  // The area last redrawn, kept so that DoRedraw still has one when input 1 gives none. Once
  // m_hasRegion is set it stays set.
  float m_region[4] = {0, 0, 0, 0};
  bool m_hasRegion = false;
};

// Passes a trigger on at once when idle, then merges those that follow into one send at the next
// tick.
class CInstRedrawLimiter : public CInstTicker100 {
 public:
  using CInstTicker100::CInstTicker100;
  void L2R_TriggerId(int changeId, int in) override;
  void OnTick() override;
  virtual void Request();
  std::string GetTypeName() override { return "Redraw Limiter"; }
  std::string GetHelpText() override {
    return "Limits triggers to the same as the redraw rate. Note that this also means that triggers will not be sent "
           "when redraws are disabled due to the window being hidden in an exported plugin or during preset changes";
  }
  void SendNow();
  // True from a trigger until the next tick, if redraws were not suspended at that trigger. While
  // it is set, new triggers wait.
  bool m_armed = false;
  // At least one trigger came in while armed. It is a flag and not a count, so ten waiting
  // triggers still make one send.
  bool m_pending = false;
};

// Holds no state: a pull reads the engine's suspend count at that moment, and without an engine
// the answer is false.
class CInstSuspendRedraws : public CInst {
 public:
  using CInst::CInst;
  bool R2L_GetBoolean(int changeId, int out) override;
  std::string GetTypeName() override { return "Suspend Redraws"; }
  std::string GetHelpText() override { return "Returns True if redraws have been suspended"; }
};

// Ticker 40: every registered instance ticks from one hidden 25 ms driver, each under its
// own engine's GUI lock.
class CInstTicker40 : public CInstCustomTimer {
 public:
  CInstTicker40(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstTicker40() override;
  void L2R_TriggerId(int, int) override {}
  void Stop() override;
  void Start() override;
  void StopTimer() override;
  void OnTimer() override;
  // Runs for one instance with that instance's GUI lock already held by OnTimer. An override
  // replaces the trigger sent on output 0.
  virtual void Tick();
  std::string GetTypeName() override { return "Ticker 40"; }
  std::string GetHelpText() override {
    return "Sends triggers 40 times per second. Use this for GUI refreshes or as part of a counter";
  }
  void Register();
  void Unregister();
  static std::vector<CInstTicker40*>& List();
  static CInstTicker40* Driver();
  static bool Running();

 private:
  // Private tag that picks the driver's constructor, so code outside this class cannot make a
  // second driver.
  struct DriverTag {};
  CInstTicker40(DriverTag, CSymbol* symbol);
  bool m_isDriver = false;
};

// Sends a notification code to the view window's owner (exported-program mode only).
void NotifyViewOwner(CInst* c, int code);

class CInstQuitExe : public CInst {
 public:
  using CInst::CInst;
  // A trigger on any input quits, since the input number is not looked at.
  void L2R_TriggerId(int changeId, int in) override { NotifyViewOwner(this, 999); }
  std::string GetTypeName() override { return "Exe Quit"; }
  std::string GetHelpText() override { return "Allows you to quit an exported exe"; }
};

class CInstExeZoom : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Exe Zoom"; }
  std::string GetHelpText() override { return "Allows you to set the zoom in an exported exe"; }
};

class CInstFullScreen : public CInst {
 public:
  using CInst::CInst;
  // Code 5 lies just below the zoom codes, which start at 6; this is why Exe Zoom must turn
  // negative options away.
  void L2R_TriggerId(int changeId, int in) override { NotifyViewOwner(this, 5); }
  std::string GetTypeName() override { return "Full Screen"; }
  std::string GetHelpText() override {
    return "Allows you to toggle full screen mode on and off in an exported exe";
  }
};

class CInstShowCursor : public CInst {
 public:
  CInstShowCursor(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Show Cursor"; }
  std::string GetHelpText() override {
    return "Shows or hides the mouse cursor. You can also hold the cursor position while it is hidden\nUse this with "
           "care";
  }
  // One flag for the whole process, as there is one mouse cursor: an instance can show what
  // another has hidden.
  static bool& CursorShown();
  // Screen position taken when the cursor was hidden. It is used on the next show, and only by an
  // instance whose m_holding is true.
  int32_t m_holdX = 0, m_holdY = 0;
  bool m_holding = false;
};

class CInstDHtmlDialog : public CInst {
 public:
  CInstDHtmlDialog(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstDHtmlDialog() override;
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "DHtml Dialog"; }
  std::string GetHelpText() override { return "Displays a DHtml dialog using specified HTML"; }
  // Empty until the first trigger on input 1. The component owns the dialog and hides it before
  // destroying it.
  std::unique_ptr<CZTDHtmlDialog> m_dialog;
};
