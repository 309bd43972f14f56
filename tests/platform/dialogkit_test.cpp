#include "platform/dialogkit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/mainloop.h"
#include "platform/msgbox.h"

using namespace qv;

namespace {
DialogContent Sample() {
  DialogContent c;
  c.templateId = 131;
  c.title = "Sample";
  DlgControl name{1000, DlgKind::Text, "Name", "first"};
  DlgControl check{1080, DlgKind::Check, "Launch", "", 1};
  DlgControl button{1042, DlgKind::Button, "Default", ""};
  DlgControl header{1091, DlgKind::SectionHeader, "Application", ""};
  c.controls = {header, name, check, button};
  return c;
}
}  // namespace

TEST(DialogKit, HeadlessRecordsEachShowingAndTheHookAnswers) {
  SetMessageBoxesHeadless(true);
  ClearRecordedDialogs();
  SetDialogHook(nullptr);
  DialogContent c = Sample();
  EXPECT_TRUE(RunDialog(&c));  // no hook: OK with the values as shown
  EXPECT_EQ(c.Text(1000), "first");

  SetDialogHook([](DialogContent* d) {
    d->SetText(1000, "second");
    d->SetValue(1080, 0);
    return d->templateId == 131;
  });
  EXPECT_TRUE(RunDialog(&c));
  EXPECT_EQ(c.Text(1000), "second");
  EXPECT_EQ(c.Value(1080), 0);
  // OK refused by the dialog's own check turns into Cancel.
  c.onOk = [](DialogContent* d) { return !d->Text(1000).empty() && d->Text(1000) != "second"; };
  EXPECT_FALSE(RunDialog(&c));
  SetDialogHook(nullptr);

  const auto rec = RecordedDialogs();
  ASSERT_EQ(rec.size(), 3u);
  EXPECT_EQ(rec[0].templateId, 131);
  EXPECT_TRUE(rec[0].ok);
  EXPECT_EQ(rec[1].controls[1].text, "first");  // recorded as shown, before the answer
  EXPECT_FALSE(rec[2].ok);
  ClearRecordedDialogs();
}

TEST(DialogKit, ModelessCancelFromTheHookRunsOnce) {
  SetMessageBoxesHeadless(true);
  ClearRecordedDialogs();
  DialogContent c;
  c.templateId = 181;
  c.controls = {DlgControl{1006, DlgKind::Label, "", "Working"}, DlgControl{1048, DlgKind::Progress, "", ""}};
  int cancels = 0;
  SetModelessDialogHook([](const DialogContent& d) { return d.Value(1048) >= 3; });
  {
    ModelessDialog dlg(c);
    dlg.onCancel = [&] { ++cancels; };
    dlg.Show();
    dlg.SetProgressRange(1048, 0, 10);
    for (int i = 1; i <= 6; ++i) dlg.SetProgressPos(1048, i);
    EXPECT_EQ(dlg.Content().Value(1048), 6);
  }
  SetModelessDialogHook(nullptr);
  EXPECT_EQ(cancels, 1);
  const auto rec = RecordedDialogs();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_TRUE(rec[0].modeless);
  EXPECT_EQ(rec[0].templateId, 181);
}

// With widgets: the controls carry their ids as object names; a push button's handler may
// change the content, which the dialog shows; OK reads the controls back.
TEST(DialogKit, RealDialogControlsByIdAndButtons) {
  ASSERT_TRUE(EnsureApplication());
  SetMessageBoxesHeadless(false);
  ClearRecordedDialogs();
  DialogContent c = Sample();
  c.onButton = [](DialogContent* d, int id) {
    if (id == 1042) d->SetText(1000, "from button");
  };
  bool seen = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dlg || seen) return;
    seen = true;
    EXPECT_EQ(dlg->objectName(), "131");
    auto* box = dlg->findChild<QCheckBox*>("1080");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());
    box->setChecked(false);
    dlg->findChild<QPushButton*>("1042")->click();
    EXPECT_EQ(dlg->findChild<QLineEdit*>("1000")->text(), "from button");
    dlg->findChild<QPushButton*>("1")->click();
  });
  poll.start(10);
  const bool ok = RunDialog(&c);
  poll.stop();
  SetMessageBoxesHeadless(true);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(ok);
  EXPECT_EQ(c.Value(1080), 0);
  EXPECT_EQ(c.Text(1000), "from button");
}

// A text field left after a change: the handler sees the typed text and what it sets shows.
TEST(DialogKit, LeavingAChangedTextFieldRunsTheLeaveHandler) {
  ASSERT_TRUE(EnsureApplication());
  SetMessageBoxesHeadless(false);
  DialogContent c = Sample();
  std::vector<std::string> seenTexts;
  c.onLeave = [&](DialogContent* d, int id) {
    seenTexts.push_back(std::to_string(id) + ":" + d->Text(id));
    if (!d->Text(id).empty() && d->Text(id).back() == '/') d->SetText(id, d->Text(id).substr(0, d->Text(id).size() - 1));
  };
  bool seen = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dlg || seen) return;
    seen = true;
    auto* edit = dlg->findChild<QLineEdit*>("1000");
    ASSERT_NE(edit, nullptr);
    edit->setText("typed/");
    Q_EMIT edit->editingFinished();
    EXPECT_EQ(edit->text(), "typed");
    dlg->findChild<QPushButton*>("1")->click();
  });
  poll.start(10);
  const bool ok = RunDialog(&c);
  poll.stop();
  SetMessageBoxesHeadless(true);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(ok);
  // Leaving the field as the dialog closes may run the handler again, on the shown text.
  ASSERT_FALSE(seenTexts.empty());
  EXPECT_EQ(seenTexts[0], "1000:typed/");
  for (size_t i = 1; i < seenTexts.size(); ++i) EXPECT_EQ(seenTexts[i], "1000:typed");
  EXPECT_EQ(c.Text(1000), "typed");
}

// A dialog narrower than its title (the export's options are a column of short fields) is
// widened so that the desktop shows the title whole in its bold title font beside the title
// bar's icon and three buttons.
TEST(DialogKit, DialogIsWideEnoughForItsTitle) {
  ASSERT_TRUE(EnsureApplication());
  SetMessageBoxesHeadless(false);
  DialogContent c = Sample();
  c.title = "Create Standalone Application";
  int width = 0, needed = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dlg || width) return;
    width = dlg->width();
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    const QFontMetrics fm(font);
    needed = fm.horizontalAdvance(dlg->windowTitle()) + 3 * fm.height();
    dlg->findChild<QPushButton*>("1")->click();
  });
  poll.start(10);
  RunDialog(&c);
  poll.stop();
  SetMessageBoxesHeadless(true);
  ASSERT_GT(width, 0) << "the dialog did not show";
  EXPECT_GE(width, needed);
}

// A section header: its text in bold Tahoma of a 13-pixel cell, dark grey (64, 64, 64), on the
// dialog's own background (nothing painted behind it).
TEST(DialogKit, SectionHeaderIsDarkGreyBoldTahoma) {
  ASSERT_TRUE(EnsureApplication());
  SetMessageBoxesHeadless(false);
  DialogContent c = Sample();
  bool seen = false;
  QImage shot;
  QFont font;
  bool filled = true;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dlg || seen) return;
    seen = true;
    auto* header = dlg->findChild<QLabel*>("1091");
    if (header) {
      font = header->font();
      filled = header->autoFillBackground();
      shot = header->grab().toImage();
    }
    dlg->findChild<QPushButton*>("1")->click();
  });
  poll.start(10);
  RunDialog(&c);
  poll.stop();
  SetMessageBoxesHeadless(true);
  ASSERT_TRUE(seen);
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(font.bold());
  EXPECT_EQ(font.family().toStdString(), "Tahoma");
  const QFontMetricsF fm(font);
  EXPECT_NEAR(fm.ascent() + fm.descent(), 13.0, 1.0);
  EXPECT_FALSE(filled);
  // The darkest pixel of the text is its own colour (antialiased edges are only lighter).
  int darkest = 255 * 3;
  QRgb ink = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QRgb p = shot.pixel(x, y);
      if (qRed(p) + qGreen(p) + qBlue(p) < darkest) darkest = qRed(p) + qGreen(p) + qBlue(p), ink = p;
    }
  EXPECT_EQ(qRed(ink), 64);
  EXPECT_EQ(qGreen(ink), 64);
  EXPECT_EQ(qBlue(ink), 64);
}
