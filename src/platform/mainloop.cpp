#include "platform/mainloop.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>

#include "platform/locks.h"
#include "platform/workers.h"

#if defined(__SANITIZE_THREAD__)
#define QV_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_TSAN 1
#endif
#endif
#ifdef QV_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace qv {
namespace {

// The next id for a timer without a window: ids count up and wrap, skipping 0 and the ids
// such timers already use. Callers hold the timer table's lock.
template <typename Timers>
TimerId NextFreeTimerId(TimerId& nextId, const Timers& timers) {
  TimerId id;
  do {
    id = nextId++;
    if (nextId == 0) nextId = 1;
  } while (id == 0 || timers.count({kNoWindow, id}));
  return id;
}

// ---- Posted calls ----

const QEvent::Type kPostedCallEvent = QEvent::Type(QEvent::registerEventType());

// The queue of posted calls is never destroyed: a thread may post while the process exits.
struct PostedQueue {
  std::mutex mu;
  std::deque<std::function<void()>> calls;
};
PostedQueue& Posted() {
  static PostedQueue* q = new PostedQueue;
  return *q;
}
// Set when the program's end begins (EndWorkers): posted calls are only queued from then on.
std::atomic<bool> g_ending{false};

class PostedCallReceiver : public QObject {
 public:
  bool event(QEvent* e) override {
#ifdef QV_TSAN
    // The event may come from another thread, through Qt's queue, whose futex-based lock
    // ThreadSanitizer cannot see: its posting is ordered before its delivery here.
    __tsan_acquire(e);
#endif
    if (e->type() != kPostedCallEvent) return QObject::event(e);
    // One call per event: events are delivered in posting order, and a call that runs a
    // nested loop (a modal box) lets the later calls go on in that loop.
    std::function<void()> fn;
    {
      PostedQueue& q = Posted();
      std::lock_guard<std::mutex> l(q.mu);
      if (q.calls.empty()) return true;
      fn = std::move(q.calls.front());
      q.calls.pop_front();
    }
    fn();
    return true;
  }
};

std::atomic<PostedCallReceiver*> g_receiver{nullptr};

// ---- Application ----

QCoreApplication* g_app = nullptr;
std::atomic<bool> g_appReady{false};
int g_defaultArgc = 1;
char g_defaultName[] = "quorvane";
char* g_defaultArgv[] = {g_defaultName, nullptr};

bool ThreadIsProcessMain() { return syscall(SYS_gettid) == getpid(); }

void ApplyPendingTimers();
void AttachPendingDoorbells();
void AnswerRungDoorbells();
std::recursive_mutex g_createMu;

bool CreateApplication(int& argc, char** argv) {
  std::lock_guard<std::recursive_mutex> l(g_createMu);
  if (g_appReady.load()) return QThread::currentThread() == g_app->thread();
  if (QCoreApplication::instance()) {
    // Someone else made the application object (a program's or test's own): adopt it.
    // Without widgets (a plain core or GUI application) dialogs are not shown.
    g_app = QCoreApplication::instance();
    if (QThread::currentThread() != g_app->thread()) return false;
  } else {
    if (!ThreadIsProcessMain()) return false;  // the windowing system wants the main thread
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    // An X server may refuse a connection for a moment (its queue of connections waiting to
    // be accepted full): Qt tries the platforms of a list in order, so X is named three times,
    // and only a display that refuses three times in a row is given up.
    if (!qpa || !*qpa) {
      // Headless without a display; with one that cannot be reached, headless rather than
      // failing.
      if (w && *w) setenv("QT_QPA_PLATFORM", "wayland;xcb;xcb;xcb;offscreen", 1);
      else if (x && *x) setenv("QT_QPA_PLATFORM", "xcb;xcb;xcb;offscreen", 1);
      else setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else if (std::strcmp(qpa, "xcb") == 0) {
      setenv("QT_QPA_PLATFORM", "xcb;xcb;xcb", 1);
    }
    g_app = new QApplication(argc, argv);  // lives until the process ends
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
  }
  // Qt takes the user's locale for everything; numbers must stay "C".
  std::setlocale(LC_NUMERIC, "C");
  auto* r = new PostedCallReceiver;
  g_receiver.store(r);
  g_appReady.store(true);
  // Calls posted before the application existed.
  size_t pending;
  {
    PostedQueue& q = Posted();
    std::lock_guard<std::mutex> l(q.mu);
    pending = q.calls.size();
  }
  for (size_t i = 0; i < pending; ++i) QCoreApplication::postEvent(r, new QEvent(kPostedCallEvent));
  ApplyPendingTimers();
  AttachPendingDoorbells();
  return true;
}

// An application object made elsewhere (e.g. by the drawing layer) is taken over the first
// time its own thread comes here, so that timers and posted calls run on its loop.
bool TryAdopt() {
  if (g_appReady.load()) return true;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return false;
  return CreateApplication(g_defaultArgc, g_defaultArgv);
}

// ---- Real timers ----

class RealTimerService : public TimerService {
 public:
  using Key = std::pair<WindowId, TimerId>;
  struct Entry {
    unsigned period;
    std::shared_ptr<TimerCallback> cb;
    QPointer<QTimer> timer;  // main thread only
  };

  TimerId SetTimer(WindowId window, TimerId id, unsigned periodMs, TimerCallback cb) override {
    if (!cb) return 0;
    if (periodMs < kMinTimerPeriodMs) periodMs = kMinTimerPeriodMs;
    Key key;
    {
      std::lock_guard<std::mutex> l(m_mu);
      if (window != kNoWindow && id == 0) return 0;
      if (window == kNoWindow && id == 0) id = NextFreeTimerId(m_nextId, m_timers);
      key = {window, id};
      Entry& e = m_timers[key];
      e.period = periodMs;
      e.cb = std::make_shared<TimerCallback>(std::move(cb));
    }
    Apply(key);
    return id;
  }

  bool KillTimer(WindowId window, TimerId id) override {
    QPointer<QTimer> t;
    {
      std::lock_guard<std::mutex> l(m_mu);
      auto it = m_timers.find({window, id});
      if (it == m_timers.end()) return false;
      t = it->second.timer;
      m_timers.erase(it);
    }
    Drop(t);
    return true;
  }

  void KillWindowTimers(WindowId window) override {
    std::vector<QPointer<QTimer>> drop;
    {
      std::lock_guard<std::mutex> l(m_mu);
      for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->first.first == window) {
          drop.push_back(it->second.timer);
          it = m_timers.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& t : drop) Drop(t);
  }

  bool HasTimer(WindowId window, TimerId id) const override {
    std::lock_guard<std::mutex> l(m_mu);
    return m_timers.count({window, id}) != 0;
  }

  size_t TimerCount() const override {
    std::lock_guard<std::mutex> l(m_mu);
    return m_timers.size();
  }

  bool DispatchOneWaiting() override {
    if (!IsMainThread()) return false;
    Key key;
    QPointer<QTimer> t;
    unsigned period = 0;
    {
      std::lock_guard<std::mutex> l(m_mu);
      for (auto& [k, e] : m_timers)
        if (e.timer && e.timer->isActive() && e.timer->remainingTime() == 0) {
          key = k;
          t = e.timer;
          period = e.period;
          break;
        }
    }
    if (!t) return false;
    t->start(int(period));  // its period starts again from now
    Fire(key, t);
    return true;
  }

  // Creates or updates the Qt timer of an entry; on the main thread once the application
  // exists, otherwise later (posted, or when the application is created).
  void Apply(const Key& key) {
    if (!TryAdopt() && !g_appReady.load()) return;
    if (!IsMainThread()) {
      PostToMainThread([this, key] { Apply(key); });
      return;
    }
    std::lock_guard<std::mutex> l(m_mu);
    auto it = m_timers.find(key);
    if (it == m_timers.end()) return;
    Entry& e = it->second;
    if (!e.timer) {
      auto* t = new QTimer;
      t->setTimerType(Qt::PreciseTimer);
      QObject::connect(t, &QTimer::timeout, t, [this, key, t] { Fire(key, t); });
      e.timer = t;
    }
    e.timer->start(int(e.period));  // setting a timer again restarts its period
  }

  void ApplyAll() {
    std::vector<Key> keys;
    {
      std::lock_guard<std::mutex> l(m_mu);
      for (auto& kv : m_timers) keys.push_back(kv.first);
    }
    for (auto& k : keys) Apply(k);
  }

 private:
  void Fire(const Key& key, QTimer* t) {
    std::shared_ptr<TimerCallback> cb;
    {
      std::lock_guard<std::mutex> l(m_mu);
      auto it = m_timers.find(key);
      if (it == m_timers.end() || it->second.timer != t) return;
      cb = it->second.cb;
    }
    (*cb)(key.first, key.second);
  }

  static void Drop(QPointer<QTimer> t) {
    if (!t) return;
    if (IsMainThread()) {
      t->stop();
      t->deleteLater();  // the timer may be inside its own callback
    } else {
      PostToMainThread([t] {
        if (t) {
          t->stop();
          t->deleteLater();
        }
      });
    }
  }

  mutable std::mutex m_mu;
  std::map<Key, Entry> m_timers;
  TimerId m_nextId = 1;
};

RealTimerService& Real() {
  static RealTimerService* s = new RealTimerService;  // outlives every static user
  return *s;
}

std::atomic<TimerService*> g_service{nullptr};

void ApplyPendingTimers() { Real().ApplyAll(); }

}  // namespace

bool DispatchOneWaitingTimer() {
  static bool running = false;
  if (running) return false;
  running = true;
  const bool ran = Timers().DispatchOneWaiting();
  running = false;
  return ran;
}

// ---- Application ----

bool EnsureApplication() { return CreateApplication(g_defaultArgc, g_defaultArgv); }

bool InitApplication(int& argc, char** argv) { return CreateApplication(argc, argv); }

bool HasApplication() { return TryAdopt() || g_appReady.load(); }

bool HasWidgets() { return HasApplication() && qobject_cast<QApplication*>(g_app) != nullptr; }

bool IsMainThread() {
  if (g_appReady.load()) return QThread::currentThread() == g_app->thread();
  return ThreadIsProcessMain();
}

bool IsHeadlessDisplay() {
  QString name;
  if (g_appReady.load()) {
    if (!qobject_cast<QGuiApplication*>(g_app)) return true;  // no windows at all
    name = QGuiApplication::platformName();
  } else {
    if (!ThreadIsProcessMain()) return false;  // the windowing system wants the main thread
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    if (qpa && *qpa) {
      name = QString::fromLocal8Bit(qpa);
    } else {
      const char* x = std::getenv("DISPLAY");
      const char* w = std::getenv("WAYLAND_DISPLAY");
      return (!x || !*x) && (!w || !*w);
    }
  }
  return name.startsWith(QLatin1String("offscreen")) || name.startsWith(QLatin1String("minimal"));
}

int RunMainLoop() {
  if (!EnsureApplication()) return -1;
  int rc = QCoreApplication::exec();
  std::setlocale(LC_NUMERIC, "C");
  return rc;
}

void QuitMainLoop(int exitCode) {
  if (g_appReady.load()) QCoreApplication::exit(exitCode);
}

namespace {
std::atomic<int> g_exitSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores without a lock");
std::atomic<const Doorbell*> g_exitBell{nullptr};  // rung by the handler (a write is signal-safe)

void OnExitSignal(int sig) {
  int none = 0;
  g_exitSignal.compare_exchange_strong(none, sig);
  if (const Doorbell* bell = g_exitBell.load()) bell->Ring();
}
}  // namespace

void CatchExitSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnExitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // a read or write under way goes on
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

int ExitSignalCaught() { return g_exitSignal.load(); }

void WhenExitSignalCaught(std::function<void()> fn) {
  if (!fn || !IsMainThread()) return;
  static std::vector<std::function<void()>>* calls = new std::vector<std::function<void()>>;
  static bool answered = false;
  if (answered) {
    PostToMainThread(std::move(fn));
    return;
  }
  calls->push_back(std::move(fn));
  if (!g_exitBell.load()) {
    // Never destroyed: the handler may ring it while the process ends.
    g_exitBell.store(new Doorbell([] {
      if (answered || !g_exitSignal.load()) return;
      answered = true;
      const std::vector<std::function<void()>> now = std::move(*calls);
      calls->clear();
      for (const auto& f : now) f();
    }));
  }
  if (g_exitSignal.load()) g_exitBell.load()->Ring();  // caught before anyone asked
}

void ProcessPaintAndTimerEvents() {
  TryAdopt();
  if (!g_appReady.load() || !IsMainThread()) return;
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
  AnswerRungDoorbells();
}

void ProcessPaintTimerAndInputEvents() {
  TryAdopt();
  if (!g_appReady.load() || !IsMainThread()) return;
  QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
  AnswerRungDoorbells();
}

void ProcessEvents(int maxMs) {
  TryAdopt();
  if (!g_appReady.load() || !IsMainThread()) {
    if (IsMainThread()) RunPostedCalls();
    return;
  }
  if (maxMs <= 0) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return;
  }
  QEventLoop loop;
  QTimer::singleShot(maxMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// ---- Posted calls ----

void PostToMainThread(std::function<void()> fn) {
  if (!fn) return;
  {
    PostedQueue& q = Posted();
    std::lock_guard<std::mutex> l(q.mu);
    q.calls.push_back(std::move(fn));
  }
  if (g_ending.load()) return;  // the program ends: Qt may be going, the call never runs
  if (PostedCallReceiver* r = g_receiver.load()) {
    auto* e = new QEvent(kPostedCallEvent);
#ifdef QV_TSAN
    __tsan_release(e);  // (see PostedCallReceiver::event)
#endif
    QCoreApplication::postEvent(r, e);
  } else {
    TryAdopt();  // on the application's thread: take it over, which posts the waiting calls
  }
}

void RunOnMainThread(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  Event done(true, false);
  PostToMainThread([&] {
    fn();
    done.Set();
  });
  done.Wait();
}

int RunPostedCalls() {
  if (!IsMainThread()) return 0;
  int n = 0;
  for (;;) {
    std::function<void()> fn;
    {
      PostedQueue& q = Posted();
      std::lock_guard<std::mutex> l(q.mu);
      if (q.calls.empty()) break;
      fn = std::move(q.calls.front());
      q.calls.pop_front();
    }
    fn();
    ++n;
  }
  return n;
}

// ---- Workers ----

namespace {
// Never destroyed: a worker abandoned at the end still counts itself out while the process
// exits.
struct WorkerBook {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
};
WorkerBook& Book() {
  static WorkerBook* b = new WorkerBook;
  return *b;
}

void EndWorkersAtExit() { EndWorkers(kEndWorkersWaitMs); }
}  // namespace

bool StartWorker(std::function<void()> fn) {
  if (!fn) return false;
  // Registered before the first worker exists: an exit that does not come through EndProgram
  // waits for them before the static state registered earlier goes.
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(EndWorkersAtExit); });
  WorkerBook& b = Book();
  {
    std::lock_guard<std::mutex> l(b.mu);
    ++b.running;
  }
  try {
    std::thread([fn = std::move(fn)]() mutable {
      fn();
      fn = nullptr;  // its captures go before it counts itself out
      WorkerBook& book = Book();
      std::lock_guard<std::mutex> l(book.mu);
      --book.running;
      book.cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> l(b.mu);
    --b.running;
    b.cv.notify_all();
    return false;
  }
  return true;
}

int RunningWorkers() {
  WorkerBook& b = Book();
  std::lock_guard<std::mutex> l(b.mu);
  return b.running;
}

bool EndWorkers(unsigned waitMs) {
  g_ending.store(true);
  WorkerBook& b = Book();
  std::unique_lock<std::mutex> l(b.mu);
  return b.cv.wait_for(l, std::chrono::milliseconds(waitMs), [&] { return b.running == 0; });
}

int EndProgram(int rc) {
  if (EndWorkers(kEndWorkersWaitMs)) return rc;
  std::fflush(nullptr);
  std::quick_exit(rc);
}

// ---- Doorbells ----

struct Doorbell::Impl {
  int fd = -1;
  std::function<void()> onRing;
  QSocketNotifier* notifier = nullptr;  // main thread, once the application exists
};

namespace {

std::vector<Doorbell::Impl*> g_waitingBells;  // made before the application (under g_createMu)
std::vector<Doorbell::Impl*> g_attachedBells;  // main thread

// Main thread: onRing once when the bell was rung since the last answer.
void AnswerDoorbell(Doorbell::Impl* b) {
  uint64_t count = 0;
  if (::read(b->fd, &count, sizeof count) != ssize_t(sizeof count)) return;  // not rung
  if (b->onRing) b->onRing();
}

void AttachDoorbell(Doorbell::Impl* b) {
  if (b->fd < 0 || b->notifier) return;
  b->notifier = new QSocketNotifier(qintptr(b->fd), QSocketNotifier::Read);
  QObject::connect(b->notifier, &QSocketNotifier::activated, b->notifier, [b] { AnswerDoorbell(b); });
  g_attachedBells.push_back(b);
}

// The pumps that leave socket notifiers out (a load's progress) answer the bells themselves,
// as the timers they run did.
void AnswerRungDoorbells() {
  const std::vector<Doorbell::Impl*> bells = g_attachedBells;
  for (Doorbell::Impl* b : bells)
    if (std::find(g_attachedBells.begin(), g_attachedBells.end(), b) != g_attachedBells.end()) AnswerDoorbell(b);
}

void AttachPendingDoorbells() {
  std::lock_guard<std::recursive_mutex> l(g_createMu);
  for (Doorbell::Impl* b : g_waitingBells) AttachDoorbell(b);
  g_waitingBells.clear();
}

}  // namespace

Doorbell::Doorbell(std::function<void()> onRing) : m_impl(new Impl) {
  m_impl->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  m_impl->onRing = std::move(onRing);
  std::lock_guard<std::recursive_mutex> l(g_createMu);
  if (TryAdopt() && IsMainThread()) AttachDoorbell(m_impl);
  else g_waitingBells.push_back(m_impl);
}

Doorbell::~Doorbell() {
  {
    std::lock_guard<std::recursive_mutex> l(g_createMu);
    g_waitingBells.erase(std::remove(g_waitingBells.begin(), g_waitingBells.end(), m_impl), g_waitingBells.end());
  }
  g_attachedBells.erase(std::remove(g_attachedBells.begin(), g_attachedBells.end(), m_impl), g_attachedBells.end());
  delete m_impl->notifier;
  if (m_impl->fd >= 0) ::close(m_impl->fd);
  delete m_impl;
}

void Doorbell::Ring() const {
  if (m_impl->fd < 0) return;
  const uint64_t one = 1;
  ssize_t r = ::write(m_impl->fd, &one, sizeof one);  // full (never in practice): rung already
  (void)r;
}

// ---- Modal loops ----

namespace {
std::atomic<int> g_modalDepth{0};
std::atomic<void (*)()> g_modalWaitHook{nullptr};
std::atomic<const Doorbell*> g_modalBell{nullptr};  // made by the first modal loop, never destroyed
std::atomic<void (*)()> g_modalStartHook{nullptr};
}  // namespace

ModalLoopScope::ModalLoopScope() {
  if (!IsMainThread()) return;
  if (!g_modalBell.load()) g_modalBell.store(new Doorbell([] {
    if (g_modalDepth.load() > 0)
      if (void (*hook)() = g_modalWaitHook.load()) hook();
  }));
  m_counted = true;
  g_modalDepth.fetch_add(1);
  if (void (*hook)() = g_modalStartHook.load()) hook();
}

ModalLoopScope::~ModalLoopScope() {
  if (m_counted) g_modalDepth.fetch_sub(1);
}

void SetModalStartHook(void (*hook)()) { g_modalStartHook.store(hook); }

bool InModalLoop() { return g_modalDepth.load(std::memory_order_relaxed) > 0; }

void SetModalWaitHook(void (*hook)()) { g_modalWaitHook.store(hook); }

void RingModalWait() {
  if (g_modalDepth.load(std::memory_order_relaxed) <= 0) return;
  if (const Doorbell* bell = g_modalBell.load()) bell->Ring();
}

// ---- Timers ----

TimerService& RealTimers() { return Real(); }

TimerService& Timers() {
  TimerService* s = g_service.load();
  return s ? *s : Real();
}

TimerService* SetTimerService(TimerService* service) {
  TimerService* prev = g_service.exchange(service);
  return prev ? prev : &Real();
}

TimerId SingleShot(unsigned delayMs, std::function<void()> fn) {
  auto f = std::make_shared<std::function<void()>>(std::move(fn));
  TimerService* svc = &Timers();
  return svc->SetTimer(kNoWindow, 0, delayMs, [svc, f](WindowId w, TimerId id) {
    svc->KillTimer(w, id);
    (*f)();
  });
}

// ---- Virtual timers ----

TimerId VirtualTimerService::SetTimer(WindowId window, TimerId id, unsigned periodMs, TimerCallback cb) {
  if (!cb) return 0;
  if (periodMs < kMinTimerPeriodMs) periodMs = kMinTimerPeriodMs;
  std::lock_guard<std::mutex> l(m_mu);
  if (window != kNoWindow && id == 0) return 0;
  if (window == kNoWindow && id == 0) id = NextFreeTimerId(m_nextId, m_timers);
  m_timers[{window, id}] = Entry{periodMs, m_now + periodMs, m_seq++, std::make_shared<TimerCallback>(std::move(cb))};
  return id;
}

bool VirtualTimerService::KillTimer(WindowId window, TimerId id) {
  std::lock_guard<std::mutex> l(m_mu);
  return m_timers.erase({window, id}) != 0;
}

void VirtualTimerService::KillWindowTimers(WindowId window) {
  std::lock_guard<std::mutex> l(m_mu);
  for (auto it = m_timers.begin(); it != m_timers.end();) {
    if (it->first.first == window) it = m_timers.erase(it);
    else ++it;
  }
}

bool VirtualTimerService::HasTimer(WindowId window, TimerId id) const {
  std::lock_guard<std::mutex> l(m_mu);
  return m_timers.count({window, id}) != 0;
}

size_t VirtualTimerService::TimerCount() const {
  std::lock_guard<std::mutex> l(m_mu);
  return m_timers.size();
}

uint64_t VirtualTimerService::Now() const {
  std::lock_guard<std::mutex> l(m_mu);
  return m_now;
}

int VirtualTimerService::Advance(uint64_t ms) {
  int fired = 0;
  std::unique_lock<std::mutex> l(m_mu);
  const uint64_t target = m_now + ms;
  for (;;) {
    auto best = m_timers.end();
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
      const Entry& e = it->second;
      if (e.due > target) continue;
      if (best == m_timers.end()) { best = it; continue; }
      const Entry& b = best->second;
      if (e.due < b.due || (e.due == b.due && (e.period < b.period || (e.period == b.period && e.seq < b.seq))))
        best = it;
    }
    if (best == m_timers.end()) break;
    Entry& e = best->second;
    m_now = e.due;
    e.due += e.period;
    auto key = best->first;
    auto cb = e.cb;
    l.unlock();
    (*cb)(key.first, key.second);
    ++fired;
    l.lock();
  }
  m_now = target;
  return fired;
}

}  // namespace qv
