// The image download against a python3 HTTP peer on 127.0.0.1, with virtual timers that
// follow real time: complete, short, unannounced and missing responses, the temp file,
// and the schemes that are never fetched.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "components/devices/comms/httpget.h"
#include "comms_bench.h"
#include "platform/draw/image.h"
#include "platform/mainloop.h"
#include "platform/paths.h"

extern char** environ;

namespace {

class Http : public commstest::CommsBench {
 protected:
  void SetUp() override {
    CommsBench::SetUp();
    char tmpl[] = "/tmp/qvhttpXXXXXX";
    dir = mkdtemp(tmpl);
    requests = dir + "/requests";
    std::string script = std::string(std::getenv("QV_SOURCE_DIR")) + "/tests/components/devices/comms/http_peer.py";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    const char* argv[] = {"/usr/bin/python3", script.c_str(), requests.c_str(), nullptr};
    ASSERT_EQ(posix_spawn(&peer, argv[0], &fa, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    port = std::atoi(line.c_str());
    ASSERT_GT(port, 0);
    get = dynamic_cast<CInstHttpGet*>(Add(653));
    ASSERT_NE(get, nullptr);
    url = SourceTo(get, 0, ConnType::String);
    image = RecordFrom(get, 0);
  }
  void TearDown() override {
    if (get) Remove(get);
    kill(peer, SIGTERM);
    waitpid(peer, nullptr, 0);
    std::system(("rm -rf " + dir).c_str());
    CommsBench::TearDown();
  }
  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // Triggers a download and lets real and virtual time run until it is over.
  void Fetch(const std::string& address) {
    url->s = address;
    get->L2R_TriggerId(get->NewChangeId(), 1);
    Run([&] { return !get->IsBusy(); });
  }
  bool Run(const std::function<bool()>& done, int ms = 5000) {
    for (int t = 0; t < ms; t += 5) {
      if (done()) return true;
      usleep(5000);
      timers->Advance(5);
    }
    return done();
  }
  qv::Bitmap* Picture() { return get->R2L_GetBitmap(0, 0); }
  std::string Requests() {
    std::ifstream f(requests);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  qv::ScopedVirtualTimers timers;
  std::string dir, requests;
  pid_t peer = -1;
  int port = 0;
  CInstHttpGet* get = nullptr;
  devtest::Source* url = nullptr;
  commstest::Recorder* image = nullptr;
};

TEST_F(Http, CompleteShortUnannouncedMissing) {
  Fetch(Url("/big.png"));
  ASSERT_NE(Picture(), nullptr);
  EXPECT_EQ(Picture()->GetWidth(), 40u);
  EXPECT_EQ(Picture()->GetHeight(), 30u);
  EXPECT_EQ(image->texts.size(), 1u);
  size_t big = get->Data().size();
  // Fewer bytes than announced: no new picture, not busy.
  Fetch(Url("/short.png"));
  EXPECT_FALSE(get->IsBusy());
  EXPECT_EQ(image->texts.size(), 1u);
  EXPECT_EQ(Picture()->GetWidth(), 40u);
  // 404 keeps the previous picture.
  Fetch(Url("/nothing"));
  EXPECT_EQ(image->texts.size(), 1u);
  EXPECT_EQ(Picture()->GetWidth(), 40u);
  // No length and a clean end: complete. The shorter picture keeps no bytes of the first.
  Fetch(Url("/nolength.png"));
  ASSERT_EQ(image->texts.size(), 2u);
  EXPECT_EQ(Picture()->GetWidth(), 2u);
  EXPECT_EQ(Picture()->GetHeight(), 3u);
  EXPECT_LT(get->Data().size(), big);
  struct stat st;
  ASSERT_EQ(stat(get->TempPath().c_str(), &st), 0);
  EXPECT_EQ(size_t(st.st_size), get->Data().size());
  EXPECT_EQ(get->Data()[1], 'P');
  // A body that is no picture still gives a bitmap object, one that is not valid.
  Fetch(Url("/text"));
  ASSERT_EQ(image->texts.size(), 3u);
  ASSERT_NE(Picture(), nullptr);
  EXPECT_NE(Picture()->GetLastStatus(), qv::Ok);
  // No Referer line is sent.
  EXPECT_EQ(Requests().find("-\n") != std::string::npos, true);
  EXPECT_EQ(Requests().find("http"), std::string::npos);
}

// A write to the temp file that fails part way (the file-size limit stands in for a full disk)
// is no complete download, even when no length was announced: no picture is sent.
TEST_F(Http, AFailedWriteToTheTempFileIsNoDownload) {
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Fetch(Url("/nolength.png"));
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(get->IsBusy());
  EXPECT_TRUE(image->texts.empty());
  EXPECT_EQ(Picture(), nullptr);
  // With room again the same download completes.
  Fetch(Url("/nolength.png"));
  ASSERT_EQ(image->texts.size(), 1u);
  EXPECT_EQ(Picture()->GetWidth(), 2u);
}

TEST_F(Http, BusyIgnoresASecondTrigger) {
  url->s = Url("/slow.png");
  get->L2R_TriggerId(get->NewChangeId(), 1);
  EXPECT_TRUE(get->IsBusy());
  url->s = Url("/small.png");
  get->L2R_TriggerId(get->NewChangeId(), 1);
  ASSERT_TRUE(Run([&] { return !get->IsBusy(); }));
  EXPECT_EQ(Picture()->GetWidth(), 40u);
  EXPECT_EQ(Requests(), "/slow.png -\n");
}

TEST_F(Http, OnlyHttpAndHttpsAreFetched) {
  struct Case {
    std::string url;
    bool message;
  };
  const Case cases[] = {{"file:///etc/hostname", true}, {"file://localhost/etc/hostname", false},
                        {"ftp://127.0.0.1/x.png", false},
                        {Url("/tofile"), false}, {"not a url", true}, {"", true}};
  for (const Case& c : cases) {
    qv::ClearRecordedMessageBoxes();
    Fetch(c.url);
    EXPECT_FALSE(get->IsBusy()) << c.url;
    EXPECT_EQ(Picture(), nullptr) << c.url;
    EXPECT_EQ(Boxes().size(), c.message ? 1u : 0u) << c.url;
    if (c.message) { EXPECT_EQ(Boxes()[0], "This url is not valid"); }
  }
  EXPECT_TRUE(comms::UrlIsA("http://a"));
  EXPECT_FALSE(comms::UrlIsA("http://"));
  EXPECT_FALSE(comms::UrlIsA("://a"));
  EXPECT_FALSE(comms::UrlIsA("1http://a"));
}

// An endless body ends at the size bound and a stall mid-body at the stall bound, each as a
// failed download that clears busy; a good picture then comes in the same run.
TEST_F(Http, EndlessAndStalledBodiesEndAsFailures) {
  comms::DownloadLimits& limits = comms::GetDownloadLimits();
  const comms::DownloadLimits saved = limits;
  EXPECT_EQ(saved.maxBytes, int64_t(64) << 20);  // as the README says
  EXPECT_EQ(saved.stallSeconds, 30);
  url->s = Url("/endless");
  get->L2R_TriggerId(get->NewChangeId(), 1);
  ASSERT_TRUE(Run([&] { return !get->IsBusy(); }, 120000));
  EXPECT_EQ(Picture(), nullptr);
  struct stat st;
  ASSERT_EQ(stat(get->TempPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);  // what the failure left is dropped
  // A stall, with the stall bound lowered so the test does not wait half a minute.
  limits.stallSeconds = 2;
  url->s = Url("/stall");
  get->L2R_TriggerId(get->NewChangeId(), 1);
  EXPECT_TRUE(get->IsBusy());
  ASSERT_TRUE(Run([&] { return !get->IsBusy(); }, 60000));
  EXPECT_EQ(Picture(), nullptr);
  limits = saved;
  Fetch(Url("/big.png"));
  ASSERT_NE(Picture(), nullptr);
  EXPECT_EQ(Picture()->GetWidth(), 40u);
  EXPECT_EQ(Requests(), "/endless -\n/stall -\n/big.png -\n");
  // An announced length above the bound is refused before any body arrives.
  limits.maxBytes = 10;
  Fetch(Url("/big.png"));
  EXPECT_FALSE(get->IsBusy());
  EXPECT_EQ(image->texts.size(), 1u);
  limits = saved;
}

// Schemes are restricted by the scheme lists, else by the older protocol masks; with
// neither there is no download.
TEST(HttpSchemes, ListsThenMasksElseRefused) {
  struct Case {
    bool lists, masks, restricted;
    std::vector<std::string> tried;
  };
  const Case cases[] = {
      {true, true, true, {"list:http,https", "list:http,https"}},
      {false, true, true, {"list:http,https", "mask:3", "mask:3"}},
      {false, false, false, {"list:http,https", "mask:3"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> tried;
    const bool ok = comms::RestrictToHttp([&](int, const char* text, long number) {
      tried.push_back(text ? std::string("list:") + text : "mask:" + std::to_string(number));
      return text ? c.lists : c.masks;
    });
    EXPECT_EQ(ok, c.restricted);
    EXPECT_EQ(tried, c.tried);
  }
}

TEST_F(Http, DeletingTheComponentDeletesItsTempFile) {
  std::string path = get->TempPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.rfind(qv::TempFolder() + "/t", 0), 0u);
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  // Even in the middle of a download.
  url->s = Url("/slow.png");
  get->L2R_TriggerId(get->NewChangeId(), 1);
  Remove(get);
  get = nullptr;
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

}  // namespace
