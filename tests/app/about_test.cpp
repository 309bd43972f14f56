// The About dialog (its texts from the exported-application header) and the document's
// answer to the ASIO driver's reset request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/aboutdlg.h"
#include "app/exedoc.h"
#include "app/mainframe.h"
#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "core/audiodriver.h"
#include "core/audioports.h"
#include "core/synth.h"
#include "modules/container.h"
#include "modules/instcustom.h"
#include "platform/aboutdialog.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "schematic_bytes.h"

namespace {

std::vector<uint8_t> Stream(const std::string& appName, const std::string& about) {
  InitSymbolLibrary();
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  ExportedAppHeader h;
  h.appName = appName;
  h.aboutText = about;
  return SchematicBytes(root.get(), h);
}

struct ProbeScope {
  std::vector<qv::AboutDialogContents> seen;
  ProbeScope() {
    qv::SetAboutDialogProbe([this](const qv::AboutDialogContents& c) {
      seen.push_back(c);
      return qv::IDOK;
    });
  }
  ~ProbeScope() { qv::SetAboutDialogProbe(nullptr); }
};

void ResetAboutTexts() {
  AboutText().clear();
  AboutCaption() = "About This Application";
}

TEST(ShellAbout, DialogShowsTheHeaderTextsAsPlainText) {
  ASSERT_TRUE(qv::EnsureApplication());
  struct Row {
    std::string appName, about, caption, text;
  } rows[] = {
      // Empty header texts keep the initial caption and the empty text.
      {"", "", "About This Application", ""},
      {"Synth", "", "About Synth", ""},
      // Markup is shown as it stands; CR LF separates lines.
      {"<b>X</b>", "<i>made</i> by me\r\nline 2", "About <b>X</b>", "<i>made</i> by me\nline 2"},
  };
  for (const Row& r : rows) {
    ResetAboutTexts();
    CEXEDoc doc;
    Load(doc, Stream(r.appName, r.about));
    ProbeScope probe;
    CMainFrame frame(200, 100, false, 0);
    frame.OnCommand(ID_APP_ABOUT);
    ASSERT_EQ(probe.seen.size(), 1u) << r.appName;
    const qv::AboutDialogContents& c = probe.seen[0];
    EXPECT_EQ(c.caption, r.caption);
    EXPECT_EQ(c.text, r.text);
    EXPECT_TRUE(c.readOnly);
    EXPECT_TRUE(c.verticalScrollBar);
    EXPECT_TRUE(c.bordered);
    EXPECT_EQ(c.buttonText, "Close");
    EXPECT_EQ(c.lines, r.text.find('\n') == std::string::npos ? 1 : 2);
    // The text box and the button inside the dialog; the button below the box, at the right.
    EXPECT_GT(c.editW, 0);
    EXPECT_GT(c.buttonW, 0);
    EXPECT_LE(c.editX + c.editW, c.width);
    EXPECT_LE(c.buttonX + c.buttonW, c.width);
    EXPECT_LE(c.buttonY + c.buttonH, c.height);
    EXPECT_GT(c.buttonY, c.editY + c.editH);
    EXPECT_GT(c.buttonX, c.width / 2);
  }
  ResetAboutTexts();
}

TEST(ShellAbout, HeadlessWithoutProbeAnswersAtOnce) {
  ASSERT_TRUE(qv::MessageBoxesHeadless());
  EXPECT_EQ(CAboutDlg().DoModal(), qv::IDOK);
}

// An ASIO output that is selected on device 0 (the engine only asks these questions).
struct FakeAsioOut : CInst, IAudioOutputPort {
  FakeAsioOut() : CInst(nullptr, nullptr, GetModuleSymbol(), 0, 0) {}
  IAudioOutputPort* AudioOutputPort() override { return this; }
  int device = 0;
  int SelectedDevice() override { return device; }
  void SelectDevice(int d) override { device = d; }
  void Deselect() override { device = -1; }
  void CompileSection(int) override {}
  void ProcessBuffer(float* const*, int, int) override {}
  CSoundProcess* GetSoundProcess() override { return nullptr; }
  int64_t SampleCounter() override { return 0; }
  int BlockSize() override { return 64; }
};

std::vector<std::string> g_calls;

TEST(ShellAsioReset, SyncsTheRateStopsAndStartsWhenAsioIsSelected) {
  InitSymbolLibrary();
  AudioDriverHooks saved = AudioDrivers();
  AudioDriverHooks& d = AudioDrivers();
  d = AudioDriverHooks();
  d.startAsio = [](int, int, int, void*) -> int32_t {
    g_calls.push_back("start");
    return 0;
  };
  d.stopAsio = [] { g_calls.push_back("stop"); };
  d.setAsioSampleRate = [](int) { return true; };
  d.getAsioSampleRate = []() -> float {
    g_calls.push_back("rate");
    return 48000.0f;
  };
  {
    CEXEDoc doc;
    CSynth* s = doc.Synth();
    FakeAsioOut out;
    s->m_pAsioOut = &out;
    // Not selected: nothing happens.
    out.device = -1;
    doc.OnAsioResetRequest();
    EXPECT_TRUE(g_calls.empty());
    // Selected and running: rate, stop, start, in this order.
    out.device = 0;
    ASSERT_EQ(s->StartAsio(false), 1);
    g_calls.clear();
    doc.OnAsioResetRequest();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"rate", "stop", "start"}));
    EXPECT_EQ(s->GetSampleRate(), 48000);
    // The frame's command 2011 reaches the same handler.
    g_calls.clear();
    CMainFrame frame(200, 100, false, 0);
    frame.m_pDoc = &doc;
    frame.OnCommand(ID_ASIO_RESET_REQUEST);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"rate", "stop", "start"}));
    s->StopAsio(true);
    s->m_pAsioOut = nullptr;
  }
  d = saved;
  g_calls.clear();
}

}  // namespace
