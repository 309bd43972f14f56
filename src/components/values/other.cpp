// "Http Post" and "XBox360".
// The checked forms of curl_easy_setopt and curl_easy_getinfo are macros; the calls here go
// through the table below.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "components/values/gamepad.h"
#include "components/values/httppost.h"
#include "components/values/valuecommon.h"
#include "core/factory.h"
#include "core/libprobes.h"
#include "core/syncevent.h"
#include "core/ticker100.h"
#include "platform/dynlib.h"
#include "platform/msgbox.h"

using namespace values;

namespace values {

namespace {
// Atomic because the worker thread reads the port inside Post while SetHttpPostPort may run on
// another thread.
std::atomic<int> g_httpPort{80};
}  // namespace

void SetHttpPostPort(int port) { g_httpPort = port; }
int HttpPostPort() { return g_httpPort; }

// Accepts only letters, digits, '-' and '.', so a host cannot bring its own port, path or user
// part into the URL that Post builds: "example.com" passes, "example.com:81" and "a..b" fail.
bool IsBareHost(const std::string& host) {
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.' || host.front() == '-')
    return false;
  for (size_t i = 0; i < host.size(); ++i) {
    // The cast matters because std::isalnum is undefined for the negative values a plain char may
    // hold.
    const unsigned char c = static_cast<unsigned char>(host[i]);
    if (!(std::isalnum(c) || c == '-' || c == '.')) return false;
    // Reading host[i + 1] stays inside the text, since a host ending in '.' was refused above.
    if (c == '.' && host[i + 1] == '.') return false;
  }
  return true;
}

}  // namespace values

namespace {
// libcurl's entry points, opened at the first post (libcurl is not linked: the program does
// not load it and the libraries behind it at every start); all null when it is missing, and
// nothing is posted then.
#define QV_CURL_CALLS(X) \
  X(curl_easy_cleanup) X(curl_easy_escape) X(curl_easy_getinfo) X(curl_easy_init) \
  X(curl_easy_perform) X(curl_easy_setopt) X(curl_free) X(curl_global_init) X(curl_slist_append) \
  X(curl_slist_free_all)

QV_ENTRY_POINTS(CurlCalls, Curl, "libcurl.so.4", QV_CURL_CALLS)

bool IsCleanPage(const std::string& page) {
  // Refuses spaces, control characters and bytes above 127, so no line break or blank can get into
  // the request line. An empty page passes here; the caller tests for that separately.
  return std::all_of(page.begin(), page.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// Keeps at most 3 bytes of the answer, then stops reading.
size_t KeepThree(char* data, size_t size, size_t n, void* user) {
  auto* kept = static_cast<std::string*>(user);
  // Room left of the three bytes: with 2 kept and 5 arriving, room is 1, one byte is appended and
  // the next return is 0.
  const size_t room = kept->size() < 3 ? 3 - kept->size() : 0;
  kept->append(data, std::min(room, size * n));
  // Returning less than was offered makes libcurl end the transfer with a write error. Post still
  // counts that as an answer, because it looks at the response code and not at the result of the
  // transfer.
  return kept->size() >= 3 ? 0 : size * n;
}

// Ends a transfer once its component is going away.
int AbandonCheck(void* abandon, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes libcurl abort the transfer.
  return static_cast<const std::atomic<bool>*>(abandon)->load() ? 1 : 0;
}

// POSTs the body (on the component's worker thread); answers whether a response arrived.
bool Post(const std::string& host, const std::string& page, const std::string& body, std::atomic<bool>* abandon) {
  static std::once_flag once;
  // Global setup must not be run by two threads at once, and each component has its own worker,
  // hence one flag for the whole process.
  std::call_once(once, [] { Curl().curl_global_init(CURL_GLOBAL_DEFAULT); });
  // The entry point needs no null test here: a job is queued only after the trigger has obtained a
  // handle through the same pointer.
  CURL* curl = Curl().curl_easy_init();
  if (!curl) return false;
  // The port is read when the post is sent, not when it was queued, so a change of port also
  // affects waiting posts.
  const std::string url = "http://" + host + ":" + std::to_string(HttpPostPort()) + page;
  curl_slist* headers = Curl().curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  std::string kept;
  Curl().curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  Curl().curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  Curl().curl_easy_setopt(curl, CURLOPT_USERAGENT, "Posting");
  Curl().curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  Curl().curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying the text, so body must live until the transfer has
  // ended.
  Curl().curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  Curl().curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  Curl().curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  Curl().curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  // Keeps libcurl from using signals for its timeouts, which would be unsuitable on a worker
  // thread.
  Curl().curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  Curl().curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &KeepThree);
  Curl().curl_easy_setopt(curl, CURLOPT_WRITEDATA, &kept);
  // Progress calls are off by default; without this line AbandonCheck would never run and the
  // destructor could wait for the full timeout.
  Curl().curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  Curl().curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &AbandonCheck);
  Curl().curl_easy_setopt(curl, CURLOPT_XFERINFODATA, abandon);
  Curl().curl_easy_perform(curl);
  long code = 0;
  // The code stays 0 when no response came. Any status counts as an answer, so a 404 gives true as
  // well.
  Curl().curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  // The list is used by the handle during the transfer, so it is freed only afterwards.
  Curl().curl_slist_free_all(headers);
  Curl().curl_easy_cleanup(curl);
  return code > 0;
}

// Percent-encodes one name or value so that its own '&' or '=' cannot be taken for a separator: "a
// b&c" becomes "a%20b%26c". A failed encoding gives an empty text.
std::string FormEncode(CURL* curl, const std::string& s) {
  char* e = Curl().curl_easy_escape(curl, s.c_str(), static_cast<int>(s.size()));
  std::string out = e ? e : "";
  Curl().curl_free(e);
  return out;
}
}  // namespace

// The post runs on a worker thread, so that a slow or silent server never holds the main
// thread; Ok and its trigger follow when the answer (or the failure) is in. Posts submitted
// meanwhile wait in order, up to a bound; a submit beyond it fails at once.
class CInstHttpPost : public CSyncInst {
 public:
  using CSyncInst::CSyncInst;
  ~CInstHttpPost() override {
    {
      std::lock_guard<std::mutex> l(m_lock);
      // Set under the lock so that the worker cannot miss the wake-up between testing its
      // condition and going to sleep.
      m_stop = true;
      m_jobs.clear();
    }
    m_abandon = true;  // a running transfer ends at its next progress call
    m_wake.notify_all();
    // The worker uses this object's members, so it must have ended before they are destroyed.
    if (m_worker.joinable()) m_worker.join();
  }
  bool R2L_GetBoolean(int, int out) override { return out == 0 && m_ok; }
  void L2R_TriggerId(int, int in) override {
    if (in != 4) return;
    // Ok reads false from here until OnSyncEvent brings the result.
    m_ok = false;
    const int id = NewChangeId();
    const std::string host = PullString(this, 0, id);
    std::string page = PullString(this, 1, id);
    CStringArray* names = PullStringArray(this, 2, id);
    CStringArray* vals = PullStringArray(this, 3, id);
    if (!host.empty() && !page.empty() && IsBareHost(host) && IsCleanPage(page)) {
      if (page[0] != '/') page.insert(page.begin(), '/');
      std::string body;
      // This handle serves only the encoding; Post opens its own on the worker.
      if (CURL* enc = Curl().curl_easy_init ? Curl().curl_easy_init() : nullptr) {
        // Pairs up to the shorter list: three names and two values give two fields, and a missing
        // array gives an empty body.
        const size_t n = names && vals ? std::min(names->size(), vals->size()) : 0;
        for (size_t i = 0; i < n; ++i) {
          if (i) body += '&';
          body += FormEncode(enc, (*names)[i]) + "=" + FormEncode(enc, (*vals)[i]);
        }
        Curl().curl_easy_cleanup(enc);
        if (Queue(Job{host, page, std::move(body)})) return;  // Ok's trigger comes with the answer
      }
    }
    // Reached when nothing was queued: refused host or page, no libcurl, or a full queue. Ok is
    // still false then.
    SendOn(this, 0, id);
  }
  // Main thread: a post has ended.
  void OnSyncEvent(SyncEvent* e) override {
    const bool* ok = e->GetBool();
    if (!ok) return;
    m_ok = *ok;
    SendOn(this, 0, NewChangeId());
  }
  std::string GetTypeName() override { return "Http Post"; }
  std::string GetHelpText() override { return "Allows you to send data to a web server using http post"; }
  bool WantsLinkChangeTrigger(int) override { return false; }

 private:
  struct Job {
    std::string host, page, body;
  };
  static constexpr size_t kMaxWaitingPosts = 16;

  bool Queue(Job job) {
    std::lock_guard<std::mutex> l(m_lock);
    // Counts only waiting posts; the one being sent has already left the queue.
    if (m_jobs.size() >= kMaxWaitingPosts) return false;
    m_jobs.push_back(std::move(job));
    // The single worker starts with the first post and then stays, which keeps the posts in order.
    if (!m_worker.joinable()) m_worker = std::thread([this] { Run(); });
    m_wake.notify_one();
    return true;
  }
  void Run() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> l(m_lock);
        m_wake.wait(l, [this] { return m_stop || !m_jobs.empty(); });
        if (m_stop) return;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
      }
      // Runs without the lock, so the main thread can queue more posts during a slow transfer.
      const bool ok = Post(job.host, job.page, job.body, &m_abandon);
      // The component is being destroyed, so no event is posted to it.
      if (m_abandon) return;
      PostEvent(new SyncEventBool(ok, 0));
    }
  }

  bool m_ok = false;
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<Job> m_jobs;  // posts waiting for the worker, oldest first
  bool m_stop = false;
  std::atomic<bool> m_abandon{false};
  std::thread m_worker;
};

// ------------------------------------------------------------------------------------------
class CInstXBox360 : public CInstTicker100 {
 public:
  CInstXBox360(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInstTicker100(e, p, s, x, y) {
    AddToSynthList();
  }
  void Init() override {
    for (int o = 0; o < GetOutputCount(); ++o) SendOn(this, o, NewChangeId());
  }
  // Outputs 15 to 20 map to m_axes 0 to 5, so output 17 reads m_axes[2].
  float R2L_GetFloat(int, int out) override { return out >= 15 && out <= 20 ? m_axes[out - 15] : 0.0f; }
  bool R2L_GetBoolean(int, int out) override {
    if (out == 0) return m_connected;
    return out >= 1 && out <= 14 ? m_buttons[out - 1] : false;
  }
  void L2R_TriggerId(int id, int in) override {
    const GamePadService* pad = GetGamePadService();
    if (in == 0) {
      // The XInput probe: its message is shown once per run for the whole family.
      if (!devlib::CheckXInputLibrary(true, true)) return;
      const int cid = NewChangeId();
      // Only pad 0 is tried; -1 marks that none is open and keeps OnTick from polling.
      m_index = pad && pad->open && pad->open(0) ? 0 : -1;
      if (m_index >= 0) {
        m_connected = true;
        for (int i = 1; i <= 2; ++i)
          if (HasLinks(this, i)) L2R_TriggerId(cid, i);
      } else {
        m_connected = false;
      }
      SendOn(this, 0, cid);
    } else if (in == 1 || in == 2) {
      auto level = [&](int i) {
        float v = PullFloat(this, i, id);
        v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
        return static_cast<uint16_t>(FloatToInt32(v * 65535.0f));
      };
      // Both levels are pulled whichever input was triggered, since vibrate takes the pair.
      // Clamping first keeps the product within 16 bits: 1.0 gives 65535.
      const uint16_t left = level(1), right = level(2);
      if (pad && pad->vibrate && m_index >= 0) pad->vibrate(m_index, left, right);
    }
  }
  std::string GetTypeName() override { return "XBox360"; }
  std::string GetHelpText() override {
    return "Allows you to use input from an XBox360 controller that is connected to your PC";
  }
  bool WantsLinkChangeTrigger(int in) override { return in != 0; }
  void Stop() override {}
  bool IsGamePad() override { return true; }
  void OnTick() override {
    const GamePadService* pad = GetGamePadService();
    GamePadState st;
    const bool answers = m_index >= 0 && pad && pad->poll && pad->poll(m_index, &st);
    // After this block m_connected equals answers, so st is read below only when poll succeeded.
    // m_index is kept on a failed poll, so a pad that answers again is reported as connected
    // again.
    if (answers != m_connected) {
      m_connected = !m_connected;
      SendOn(this, 0, NewChangeId());
    }
    if (!m_connected) return;
    // The position in the table sets the output: entry 0, mask 0x1000, drives output 1.
    static const uint16_t kBits[14] = {0x1000, 0x2000, 0x4000, 0x8000, 0x0001, 0x0002, 0x0004,
                                       0x0008, 0x0100, 0x0200, 0x0010, 0x0020, 0x0040, 0x0080};
    const int bid = NewChangeId();
    for (int b = 0; b < 14; ++b) {
      const bool on = (st.buttons & kBits[b]) != 0;
      // Only buttons that changed are sent, and those of one tick share a change id.
      if (on != m_buttons[b]) {
        m_buttons[b] = on;
        SendOn(this, b + 1, bid);
      }
    }
    // The lowest 16-bit value, -32768, would give slightly less than -1, hence the lower bound.
    auto stick = [](int16_t v) { return std::max(-1.0f, static_cast<float>(v) / 32767.0f); };
    m_axes[0] = stick(st.thumbLX);
    m_axes[1] = stick(st.thumbLY);
    m_axes[2] = stick(st.thumbRX);
    m_axes[3] = stick(st.thumbRY);
    m_axes[4] = static_cast<float>(st.leftTrigger) / 255.0f;
    m_axes[5] = static_cast<float>(st.rightTrigger) / 255.0f;
    const int aid = NewChangeId();
    for (int o = 13; o <= 20; ++o) SendOn(this, o, aid);
    SendOn(this, 17, NewChangeId());
  }

  int m_index = -1;
  bool m_connected = false;
  bool m_buttons[14] = {};
  float m_axes[6] = {};
};

QV_REGISTER_COMPONENT(CInstHttpPost, 605);
QV_REGISTER_COMPONENT(CInstXBox360, 591);
