// The application object, the main thread's event loop, work posted to the main thread and
// main-thread timers.
//
// All schematic logic that is not audio runs on the main thread, driven by its event loop:
// timers (the event queue's 10 ms drain, component timers and tickers, window refreshes)
// and work posted from other threads. Timers keep firing inside modal dialogs and menus,
// whose nested loops dispatch them like the main loop does.
//
// Timers go through one process-wide TimerService: the real one runs on the event loop;
// tests install a VirtualTimerService and advance its clock by hand.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qv {

// ---- Application ----

// Creates the application object (widgets) when there is none yet; only the process's main
// thread can (elsewhere the answer is false). Without a display (no DISPLAY / WAYLAND_DISPLAY and no
// platform chosen) it runs headless on the offscreen platform. Numbers stay in the "C"
// locale afterwards. Safe to call again; answers false when the application could not be
// created on this thread (another thread owns it).
bool EnsureApplication();
// The same with the program's command line (call once, early in main).
bool InitApplication(int& argc, char** argv);
bool HasApplication();
// True when the application object can show widgets (dialogs, message boxes).
bool HasWidgets();
// True on the thread that runs the main loop (before any application: the thread that ran
// static initialisation, which is the process's main thread).
bool IsMainThread();
// True when windows are not really shown: no display, the offscreen or minimal platform.
bool IsHeadlessDisplay();
// Runs the main loop until QuitMainLoop; answers its exit code.
int RunMainLoop();
void QuitMainLoop(int exitCode = 0);
// Handles pending events (posted work, due timers, window events) for up to maxMs
// milliseconds, without waiting when maxMs is 0. Main thread only.
void ProcessEvents(int maxMs = 0);
// Handles pending repaints and due timers only: no user input and no posted work (progress
// bars during long loads). Main thread only.
void ProcessPaintAndTimerEvents();
// The same with user input as well: for a pump under an application-modal window (a
// progress dialog's Cancel and Escape), whose modality keeps input from every other window.
void ProcessPaintTimerAndInputEvents();

// ---- Exit signals ----

// Installs handlers for SIGINT, SIGTERM and SIGHUP (a closed terminal) that only note the
// signal. The program's main loop takes it and leaves by its exit road; a message box open
// when it comes, or opened after it, closes at once with its way-out answer, so no box keeps
// the program from ending.
void CatchExitSignals();
// The first exit signal caught, 0 while none came. It stays set: the program is ending.
int ExitSignalCaught();
// Main thread: fn runs once on the main loop when the first exit signal is caught (soon, when
// one was caught already); the loop is not woken for it before.
void WhenExitSignalCaught(std::function<void()> fn);

// ---- Work for the main thread ----

// Queues fn to run on the main thread after the current call returns; calls run in posting
// order. Callable from any thread; never blocks. Queued work runs once the main thread's
// event loop (or ProcessEvents, or a nested modal loop) runs.
void PostToMainThread(std::function<void()> fn);
// Runs fn on the main thread and waits for it to finish: at once when already there.
void RunOnMainThread(const std::function<void()>& fn);
// Runs every queued call now (main thread only); answers how many ran. For tests and for
// loops that do not go through the event loop.
int RunPostedCalls();

// A doorbell of the main thread: Ring, from any thread (a real-time thread or a signal
// handler too: one non-blocking write to an event descriptor, no lock, no allocation), has
// the main thread's loop call onRing once for every run of rings since its last call. Until
// the application exists the rings wait. Made and destroyed on the main thread.
class Doorbell {
 public:
  explicit Doorbell(std::function<void()> onRing);
  ~Doorbell();
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;
  void Ring() const;
  struct Impl;

 private:
  Impl* m_impl;
};

// ---- Modal loops ----

// A modal loop (a box, a dialog, a file chooser, a menu) waits inside the call that opened
// it: whatever its opener holds (the engine's GUI lock when a component opened it) stays held
// while nothing runs under it. ModalLoopScope marks such a wait on the main thread. While one
// is open, RingModalWait (any thread; one write, never blocks) has the loop call the
// modal-wait hook soon, once per run of rings: work that waits for what the opener holds
// (device MIDI) goes on from there, as between the items of a paint.
class ModalLoopScope {
 public:
  ModalLoopScope();
  ~ModalLoopScope();
  ModalLoopScope(const ModalLoopScope&) = delete;
  ModalLoopScope& operator=(const ModalLoopScope&) = delete;

 private:
  bool m_counted = false;
};
// True while a modal loop marked by ModalLoopScope waits (any thread may ask).
bool InModalLoop();
void SetModalWaitHook(void (*hook)());
// Called as a modal loop starts, before its windows show: the window holding the mouse lets it
// go (the button released meanwhile goes to the blocked window, and the loop's own windows
// would get no click).
void SetModalStartHook(void (*hook)());
void RingModalWait();

// ---- Timers ----

// Opaque owner of window timers (a window's id); kNoWindow for timers without a window.
using WindowId = std::uintptr_t;
constexpr WindowId kNoWindow = 0;
using TimerId = std::uint32_t;  // 0 is never a timer
using TimerCallback = std::function<void(WindowId window, TimerId id)>;

// Shortest period: shorter periods run at 10 ms, as the platform's timers did.
constexpr unsigned kMinTimerPeriodMs = 10;

class TimerService {
 public:
  virtual ~TimerService() = default;
  // Starts (or restarts with new period and callback) a timer firing every periodMs on the
  // main thread. With a window, id is the caller's (non-zero) and (window, id) names the
  // timer; setting it again replaces it. Without a window, id 0 asks for a fresh id and a
  // non-zero id replaces that timer. Answers the timer id, 0 on failure.
  virtual TimerId SetTimer(WindowId window, TimerId id, unsigned periodMs, TimerCallback cb) = 0;
  // Stops a timer; false when there was none. A callback may kill its own timer.
  virtual bool KillTimer(WindowId window, TimerId id) = 0;
  // Stops every timer of a window (when the window goes away).
  virtual void KillWindowTimers(WindowId window) = 0;
  virtual bool HasTimer(WindowId window, TimerId id) const = 0;
  virtual size_t TimerCount() const = 0;
  // Runs one timer whose period has run out and that waits for the event loop, restarting
  // its period; false when none waits. Main thread.
  virtual bool DispatchOneWaiting() { return false; }
};

// The process-wide timer service: the real one unless a test installed another.
TimerService& Timers();
// Installs a service (nullptr: back to the real one); answers the previous one.
TimerService* SetTimerService(TimerService* service);
TimerService& RealTimers();

// Shorthands on the process-wide service.
inline TimerId SetTimer(WindowId window, TimerId id, unsigned periodMs, TimerCallback cb) {
  return Timers().SetTimer(window, id, periodMs, std::move(cb));
}
inline bool KillTimer(WindowId window, TimerId id) { return Timers().KillTimer(window, id); }
// One waiting timer run now (a stream of input messages must not starve the timers); false
// when none waited or one is being run this way already.
bool DispatchOneWaitingTimer();
// Runs fn once after delayMs (a timer without a window that kills itself when it fires).
TimerId SingleShot(unsigned delayMs, std::function<void()> fn);

// Timer service on a virtual clock. Nothing fires on its own: Advance(ms) moves the clock
// and fires every timer that falls due on the way, earliest due time first (ties: shorter
// period, then older timer), each as often as it falls due. Callbacks may set and kill
// timers, also their own. Thread-safe; callbacks run on the thread calling Advance.
class VirtualTimerService : public TimerService {
 public:
  TimerId SetTimer(WindowId window, TimerId id, unsigned periodMs, TimerCallback cb) override;
  bool KillTimer(WindowId window, TimerId id) override;
  void KillWindowTimers(WindowId window) override;
  bool HasTimer(WindowId window, TimerId id) const override;
  size_t TimerCount() const override;

  // Advances the clock by ms; answers how many callbacks ran.
  int Advance(uint64_t ms);
  uint64_t Now() const;

 private:
  struct Entry {
    unsigned period;
    uint64_t due;
    uint64_t seq;
    std::shared_ptr<TimerCallback> cb;
  };
  mutable std::mutex m_mu;
  std::map<std::pair<WindowId, TimerId>, Entry> m_timers;
  uint64_t m_now = 0;
  uint64_t m_seq = 0;
  TimerId m_nextId = 1;
};

// Installs a virtual timer service for the lifetime of the object (tests).
class ScopedVirtualTimers {
 public:
  ScopedVirtualTimers() : m_prev(SetTimerService(&m_service)) {}
  ~ScopedVirtualTimers() { SetTimerService(m_prev); }
  ScopedVirtualTimers(const ScopedVirtualTimers&) = delete;
  ScopedVirtualTimers& operator=(const ScopedVirtualTimers&) = delete;
  VirtualTimerService& operator*() { return m_service; }
  VirtualTimerService* operator->() { return &m_service; }

 private:
  VirtualTimerService m_service;
  TimerService* m_prev;
};

}  // namespace qv
