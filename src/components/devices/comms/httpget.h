// The image download (653, "Image Download"): an HTTP GET on a libcurl worker thread whose
// received bytes a 500 ms monitor timer moves into a temporary file; the end of the
// transfer reaches the main thread through a 10 ms notification timer, and a complete
// response is decoded into the Bitmap output.
//
// Only http and https are fetched (redirects included), TLS peers are verified, and no
// Referer line is sent. A download is bounded: a body above 64 MiB, or a peer that sends
// less than a byte a second for 30 s, ends it as a failed download (busy cleared).
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/inst.h"
#include "platform/mainloop.h"

namespace comms {

// The bounds of one download, read when it starts (tests lower them).
struct DownloadLimits {
  int64_t maxBytes = int64_t(64) << 20;  // far above any picture a panel shows
  long stallSeconds = 30;               // below one byte a second this long ends it
};
DownloadLimits& GetDownloadLimits();

// Restricts a libcurl handle to http and https, for the first request and redirects: the
// scheme lists, else (libcurl before 7.85) the protocol masks. `set` sets one option (a
// text, or the number when the text is null) and answers whether the library took it.
// False when neither form holds.
using OptionSetter = std::function<bool(int option, const char* text, long number)>;
bool RestrictToHttp(const OptionSetter& set);

// One transfer: its worker thread and what it has received and learnt.
class HttpDownload {
 public:
  HttpDownload(std::string url, std::string userAgent);
  ~HttpDownload();  // abandons the transfer and joins the worker
  // Answers and clears the bytes received since the last take.
  std::vector<uint8_t> TakeReceived();
  bool Finished() const { return m_finished; }
  long Status() const { return m_status; }
  int64_t ExpectedLength() const { return m_expected; }
  bool EndedNormally() const { return m_ok; }
  bool TooLarge() const { return m_tooLarge; }

 private:
  void Run();
  static size_t OnData(char* data, size_t size, size_t count, void* self);
  static int OnProgress(void* self, int64_t, int64_t, int64_t, int64_t);

  std::string m_url, m_userAgent;
  std::mutex m_lock;
  std::vector<uint8_t> m_received;
  std::atomic<bool> m_abandon{false};
  std::atomic<bool> m_finished{false};
  const DownloadLimits m_limits;
  int64_t m_total = 0;  // worker thread only
  std::atomic<bool> m_tooLarge{false};
  long m_status = 0;
  int64_t m_expected = 0;
  bool m_ok = false;
  std::thread m_worker;
};

// "scheme://host...": the form a URL must have.
bool UrlIsA(const std::string& url);

}  // namespace comms

class CInstHttpGet : public CInst {
 public:
  CInstHttpGet(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstHttpGet() override;

  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Image Download"; }
  std::string GetHelpText() override { return "Transfers an image from a web server using the http get protocol"; }
  bool WantsLinkChangeTrigger(int in) override { return false; }
  qv::Bitmap* R2L_GetBitmap(int changeId, int out) override { return m_bitmap.get(); }

  void StartDownload();
  void OnMonitorTick();
  void OnDownloadFinished();
  void LoadFile();
  void MakeBitmap();

  const std::string& TempPath() const { return m_tempPath; }
  const std::vector<uint8_t>& Data() const { return m_data; }
  bool IsBusy() const { return m_busy; }

 private:
  void AppendToFile(const std::vector<uint8_t>& bytes);
  void DeleteDownloads();

  std::string m_tempPath;
  qv::TimerId m_monitor = 0;
  qv::TimerId m_notify = 0;
  std::unique_ptr<qv::Bitmap> m_bitmap;
  std::vector<uint8_t> m_data;
  bool m_busy = false;
  // A write to the temp file failed during this download: it is not complete, whatever the
  // server said.
  bool m_writeFailed = false;
  std::unique_ptr<comms::HttpDownload> m_download;
};
