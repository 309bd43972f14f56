// The Custom Dialog: the modal window offscreen with mouse events sent as the window system
// does, painting of the linked panel, Hide, sizing, and the GUI lock left free for other
// threads while the dialog is open.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "modules/customdlg.h"
#include "modules/instcustom.h"
#include "platform/draw/brush.h"
#include "platform/draw/customdialog.h"
#include "platform/draw/graphics.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"

namespace {

// A panel item on a View input: the left 5 x 5 grid squares.
class Item : public CInst {
 public:
  explicit Item(CInstCustom* parent) : CInst(nullptr, parent, nullptr, 0, 0) {
    auto* in = new CInstInput(this, 0, 1);
    in->SetPin(GetInputPinTemplate(ConnType::View));
    m_inputs.push_back(in);
  }
  bool L2R_HitTest(QvWord, int, float x, float y, int) override { return x < 5 && y < 5; }
  // A press on the item captures the path back to the dialog, as GUI components do.
  void L2R_Mouse(int id, CMouseMsg* m, int) override {
    kinds.push_back(m->m_kind);
    if (m->m_kind == CMouseMsg::LeftDown && m->m_x < 5 && m->m_y < 5) Input(0)->AttachView(id);
  }
  void L2R_Draw(int, qv::Graphics* g, float ox, float oy, float zoom, int, CInst*, const float*) override {
    qv::SolidBrush red(qv::Color(0xFFFF0000u));
    g->FillRectangle(&red, ox, oy, 5 * zoom, 5 * zoom);
    ++draws;
  }
  std::vector<int> kinds;
  int draws = 0;
};

class Size : public CInst {
 public:
  Size(CInstCustom* parent, float v) : CInst(nullptr, parent, nullptr, 0, 0), value(v) {
    auto* o = new CInstOutput(this, 3, 1);
    o->SetPin(GetOutputPinTemplate(ConnType::Float));
    m_outputs.push_back(o);
  }
  float R2L_GetFloat(int, int) override { return value; }
  float value;
};

class CustomDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
    if (!qv::EnsureApplication() || !qv::HasWidgets()) GTEST_SKIP() << "no widget application";
    root.reset(NewRootModule(&engine));
    dlg = static_cast<CInstCustomDlg*>(root->CreateChildByType(&engine, root.get(), 285, 2, 2));
    root->Contents().AddComponent(dlg);
    item = new Item(root.get());
    root->Contents().AddComponent(item);
    root->AddLink(dlg, item, 0, 0);
  }
  void TearDown() override {
    qv::CustomDialog::SetShownHook(nullptr);
    root.reset();
  }
  CSynth engine;
  std::unique_ptr<CInstCustom> root;
  CInstCustomDlg* dlg = nullptr;
  Item* item = nullptr;
};

TEST_F(CustomDialog, MouseKindsPaintAndHide) {
  unsigned inside = 0, outside = 1;
  qv::CustomDialog::SetShownHook([&](qv::CustomDialog* d) {
    EXPECT_EQ(CInstCustomDlg::OpenDialog(), dlg);
    d->SendMouse(0, 16, 16);  // on the item
    d->SendMouse(3, 20, 20);
    d->SendMouse(1, 20, 20);
    d->SendMouse(0, 100, 100);  // beside it
    d->SendMouse(3, 110, 100);
    d->SendMouse(1, 110, 100);
    inside = d->PixelAfterPaint(10, 10);
    outside = d->PixelAfterPaint(60, 60);
    dlg->R2L_Redraw(0, 0);
    engine.InvalidateView(dlg);
    dlg->L2R_TriggerId(dlg->NewChangeId(), 4);  // Hide
  });
  dlg->L2R_TriggerId(dlg->NewChangeId(), 3);
  EXPECT_FALSE(dlg->IsOpen());
  EXPECT_EQ(CInstCustomDlg::OpenDialog(), nullptr);
  EXPECT_EQ(item->kinds, (std::vector<int>{0, 4, 2, 0, 3, 1}));
  EXPECT_EQ(inside, 0xFFFF0000u);
  EXPECT_NE(outside, 0xFFFF0000u);
  EXPECT_EQ(engine.m_pCustomDialog, nullptr);
  float x = 1, y = 2, w = 3, h = 4;
  EXPECT_TRUE(dlg->R2L_GetWndArea(0, x, y, w, h, 0));
  EXPECT_FLOAT_EQ(h, 32.0f);
}

TEST_F(CustomDialog, SizedByWidthAndHeight) {
  auto* w = new Size(root.get(), 20);
  auto* h = new Size(root.get(), 10);
  root->Contents().AddComponent(w);
  root->Contents().AddComponent(h);
  root->AddLink(w, dlg, 0, 0);
  root->AddLink(h, dlg, 0, 1);
  unsigned in = 0, beyond = 1;
  qv::CustomDialog::SetShownHook([&](qv::CustomDialog* d) {
    in = d->PixelAfterPaint(159, 79);
    beyond = d->PixelAfterPaint(161, 10);
    d->Close();
  });
  dlg->L2R_TriggerId(dlg->NewChangeId(), 3);
  EXPECT_NE(in, 0u);
  EXPECT_EQ(beyond, 0u);
}

TEST_F(CustomDialog, AnotherThreadTakesTheGuiLockWhileTheDialogIsOpen) {
  // A timer wave holds the GUI lock while it triggers Show.
  engine.LockGui();
  bool otherGotIt = false;
  qv::CustomDialog::SetShownHook([&](qv::CustomDialog* d) {
    auto done = std::async(std::launch::async, [&] {
      engine.LockGui();
      engine.UnlockGui();
      return true;
    });
    otherGotIt = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    d->Close();
    if (!otherGotIt) engine.UnlockGui();  // let the helper thread finish before failing
  });
  dlg->L2R_TriggerId(dlg->NewChangeId(), 3);
  EXPECT_TRUE(otherGotIt);
  // The wave's hold is back after the dialog.
  auto probe = std::async(std::launch::async, [&] { return engine.TryLockGui(); });
  EXPECT_FALSE(probe.get());
  engine.UnlockGui();
}

}  // namespace
