#include "components/devices/comms/httpget.h"

// The checked forms of curl_easy_setopt and curl_easy_getinfo are macros; the calls here go
// through the table below.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "platform/draw/image.h"
#include "platform/dynlib.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/safefile.h"

namespace comms {

namespace {
const char kUserAgent[] =
    "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.1; WOW64; Trident/4.0; SLCC2; .NET CLR 2.0.50727; .NET CLR "
    "3.5.30729; .NET CLR 3.0.30729; Media Center PC 6.0; .NET4.0C; .NET4.0E; MS-RTC LM 8)";

// libcurl's entry points, opened at the first download (libcurl is not linked: the program
// does not load it and the libraries behind it at every start); all null when it is missing,
// and a download then ends at once, failed.
#define QV_CURL_CALLS(X) \
  X(curl_easy_cleanup) X(curl_easy_getinfo) X(curl_easy_init) X(curl_easy_perform) \
  X(curl_easy_setopt) X(curl_global_init) X(curl_slist_append) X(curl_slist_free_all)

QV_ENTRY_POINTS(CurlCalls, Curl, "libcurl.so.4", QV_CURL_CALLS)

// Main thread, before the first worker starts.
void CurlOnce() {
  static const bool done = Curl().curl_global_init && Curl().curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)done;
}
}  // namespace

DownloadLimits& GetDownloadLimits() {
  static DownloadLimits limits;
  return limits;
}

bool RestrictToHttp(const OptionSetter& set) {
  if (set(CURLOPT_PROTOCOLS_STR, "http,https", 0) && set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https", 0)) return true;
  // A library older than the scheme lists (7.85) still knows the protocol masks.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const long mask = CURLPROTO_HTTP | CURLPROTO_HTTPS;
  return set(CURLOPT_PROTOCOLS, nullptr, mask) && set(CURLOPT_REDIR_PROTOCOLS, nullptr, mask);
#pragma GCC diagnostic pop
}

bool UrlIsA(const std::string& url) {
  size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  size_t host = colon + 3;
  return host < url.size() && url[host] != '/' && url[host] != '?' && url[host] != '#';
}

HttpDownload::HttpDownload(std::string url, std::string userAgent)
    : m_url(std::move(url)), m_userAgent(std::move(userAgent)), m_limits(GetDownloadLimits()) {
  CurlOnce();
  m_worker = std::thread([this] { Run(); });
}

HttpDownload::~HttpDownload() {
  m_abandon = true;
  if (m_worker.joinable()) m_worker.join();
}

std::vector<uint8_t> HttpDownload::TakeReceived() {
  std::lock_guard<std::mutex> l(m_lock);
  std::vector<uint8_t> out;
  out.swap(m_received);
  return out;
}

size_t HttpDownload::OnData(char* data, size_t size, size_t count, void* self) {
  auto* d = static_cast<HttpDownload*>(self);
  const size_t n = size * count;
  // A body past the bound ends the transfer (a short count is a write error to libcurl).
  if (d->m_total + int64_t(n) > d->m_limits.maxBytes) {
    d->m_tooLarge = true;
    return 0;
  }
  d->m_total += int64_t(n);
  std::lock_guard<std::mutex> l(d->m_lock);
  d->m_received.insert(d->m_received.end(), data, data + n);
  return n;
}

int HttpDownload::OnProgress(void* self, int64_t, int64_t, int64_t, int64_t) {
  return static_cast<HttpDownload*>(self)->m_abandon ? 1 : 0;
}

void HttpDownload::Run() {
  CURL* c = Curl().curl_easy_init ? Curl().curl_easy_init() : nullptr;
  if (!c) {
    m_finished = true;
    return;
  }
  struct curl_slist* headers = Curl().curl_slist_append(nullptr, "Accept: */*");
  Curl().curl_easy_setopt(c, CURLOPT_URL, m_url.c_str());
  Curl().curl_easy_setopt(c, CURLOPT_USERAGENT, m_userAgent.c_str());
  Curl().curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  // Never another scheme: without the restriction there is no download.
  const auto setopt = [c](int option, const char* text, long number) {
    const CURLoption o = CURLoption(option);
    return (text ? Curl().curl_easy_setopt(c, o, text) : Curl().curl_easy_setopt(c, o, number)) == CURLE_OK;
  };
  if (!RestrictToHttp(setopt)) {
    Curl().curl_slist_free_all(headers);
    Curl().curl_easy_cleanup(c);
    m_finished = true;
    return;
  }
  Curl().curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  Curl().curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  Curl().curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  Curl().curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  Curl().curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  Curl().curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // Bounds: an announced length above the size bound is refused at once (OnData cuts an
  // unannounced one), and a peer that sends less than a byte a second for the stall time
  // ends the transfer.
  Curl().curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_limits.maxBytes));
  Curl().curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  Curl().curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(m_limits.stallSeconds));
  Curl().curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HttpDownload::OnData);
  Curl().curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
  Curl().curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  Curl().curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &HttpDownload::OnProgress);
  Curl().curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
  CURLcode rc = Curl().curl_easy_perform(c);
  long status = 0;
  curl_off_t length = -1;
  Curl().curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  Curl().curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  Curl().curl_slist_free_all(headers);
  Curl().curl_easy_cleanup(c);
  m_status = status;
  m_expected = length < 0 ? 0 : length;
  m_ok = rc == CURLE_OK && !m_tooLarge;
  m_finished = true;  // after the fields: the main thread reads them once it sees this
}

}  // namespace comms

CInstHttpGet::CInstHttpGet(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(engine, parent, symbol, x, y) {
  std::string pattern = qv::TempFolder() + "/tXXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd >= 0) {
    close(fd);
    m_tempPath = pattern;
  }
}

CInstHttpGet::~CInstHttpGet() {
  DeleteDownloads();
  if (m_monitor) qv::KillTimer(qv::kNoWindow, m_monitor);
  if (!m_tempPath.empty()) unlink(m_tempPath.c_str());
}

void CInstHttpGet::DeleteDownloads() {
  if (m_notify) qv::KillTimer(qv::kNoWindow, m_notify);
  m_notify = 0;
  m_download.reset();
}

void CInstHttpGet::L2R_TriggerId(int changeId, int in) {
  if (in == 1 && !m_busy) StartDownload();
}

void CInstHttpGet::AppendToFile(const std::vector<uint8_t>& bytes) {
  if (bytes.empty() || m_tempPath.empty()) return;
  if (m_writeFailed) return;
  int fd = open(m_tempPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    m_writeFailed = true;
    return;
  }
  qv::ScopedIgnoreFileSizeSignal quiet;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t k = write(fd, bytes.data() + done, bytes.size() - done);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      m_writeFailed = true;
      break;
    }
    done += size_t(k);
  }
  if (close(fd) != 0) m_writeFailed = true;
}

void CInstHttpGet::StartDownload() {
  DeleteDownloads();
  m_writeFailed = false;
  if (!m_tempPath.empty()) {
    int fd = open(m_tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    else m_writeFailed = true;
  }
  std::string url = Input(0)->GetString(NewChangeId());
  if (!comms::UrlIsA(url)) qv::MessageBox("This url is not valid");
  m_busy = true;
  m_download = std::make_unique<comms::HttpDownload>(url, comms::kUserAgent);
  // The end of the transfer is looked for every 10 ms on the main thread.
  m_notify = qv::SetTimer(qv::kNoWindow, 0, 10, [this](qv::WindowId, qv::TimerId) {
    if (m_download && m_download->Finished()) OnDownloadFinished();
  });
  if (m_monitor) qv::KillTimer(qv::kNoWindow, m_monitor);
  m_monitor = qv::SetTimer(qv::kNoWindow, 0, 500, [this](qv::WindowId, qv::TimerId) { OnMonitorTick(); });
}

void CInstHttpGet::OnMonitorTick() {
  if (!m_download) {
    qv::KillTimer(qv::kNoWindow, m_monitor);
    m_monitor = 0;
    return;
  }
  AppendToFile(m_download->TakeReceived());
}

void CInstHttpGet::OnDownloadFinished() {
  AppendToFile(m_download->TakeReceived());
  long status = m_download->Status();
  int64_t expected = m_download->ExpectedLength();
  bool normal = m_download->EndedNormally();
  DeleteDownloads();  // the finished download is removed
  struct stat st;
  uint32_t size = (!m_tempPath.empty() && stat(m_tempPath.c_str(), &st) == 0) ? uint32_t(st.st_size) : 0;
  // A short write to the temp file is never taken for the whole body, announced or not.
  bool complete = !m_writeFailed && (status == 200 || status == 206) &&
                  ((expected == 0 && normal) || (expected > 0 && int64_t(size) == expected));
  if (complete) {
    LoadFile();
    MakeBitmap();
  } else if (!m_tempPath.empty()) {
    truncate(m_tempPath.c_str(), 0);  // what a failed download left is of no use
  }
  m_busy = false;
}

void CInstHttpGet::LoadFile() {
  m_data.clear();
  FILE* f = m_tempPath.empty() ? nullptr : std::fopen(m_tempPath.c_str(), "rb");
  if (!f) return;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) m_data.insert(m_data.end(), buf, buf + n);
  std::fclose(f);
}

void CInstHttpGet::MakeBitmap() {
  m_bitmap.reset(qv::Bitmap::FromMemory(m_data.data(), m_data.size()));
  Output(0)->Send(NewChangeId());
}

QV_REGISTER_IO_COMPONENT(CInstHttpGet, 653);
