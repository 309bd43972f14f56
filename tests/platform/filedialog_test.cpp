// The file dialog: a real (non-native) dialog answered inside its modal loop, and headless.
#include "platform/filedialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/mainloop.h"
#include "platform/msgbox.h"

using namespace qv;

namespace {

QFileDialog* OpenFileDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
  return nullptr;
}

// Runs `act` on the open file dialog once it shows.
void WhenOpen(std::function<void(QFileDialog*)> act, int tries = 200) {
  QTimer::singleShot(10, [act, tries] {
    if (QFileDialog* d = OpenFileDialog()) return act(d);
    if (tries > 0) WhenOpen(act, tries - 1);
  });
}

struct Shown {
  Shown() {
    SetMessageBoxesHeadless(false);
    EnsureApplication();
  }
  ~Shown() { SetMessageBoxesHeadless(true); }
};

std::filesystem::path TempFolder() {
  auto p = std::filesystem::temp_directory_path() / ("qv_filedlg_" + std::to_string(::getpid()));
  std::filesystem::create_directories(p);
  return p;
}

}  // namespace

TEST(FileDialog, RealDialogTakesTitleFiltersFolderAndTypedPath) {
  Shown shown;
  const auto dir = TempFolder();
  FileDialogQuestion q;
  q.save = true;
  q.title = "Save Wave";
  q.filter = "Wave (*.wav)|*.wav|All|*.*||";
  q.folder = dir.string();
  q.name = "filename.wav";
  q.ext = "wav";
  QString title, folder, typed;
  QStringList filters;
  bool native = true;
  WhenOpen([&](QFileDialog* d) {
    title = d->windowTitle();
    filters = d->nameFilters();
    folder = d->directory().absolutePath();
    native = !d->testOption(QFileDialog::DontUseNativeDialog);
    if (auto* edit = d->findChild<QLineEdit*>()) typed = edit->text();
    d->selectFile(QString::fromStdString((dir / "take").string()));
    static_cast<QDialog*>(d)->accept();  // QFileDialog::accept, as the Save button
  });
  const auto answer = AskFileName(q);
  EXPECT_EQ(title, "Save Wave");
  EXPECT_EQ(filters, (QStringList{"Wave (*.wav) (*.wav)", "All (*.*)"}));
  EXPECT_EQ(folder.toStdString(), std::filesystem::canonical(dir).string());
  EXPECT_FALSE(native);
  EXPECT_EQ(typed, "filename.wav");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(std::filesystem::path(*answer).filename(), "take.wav");  // default extension added
  std::filesystem::remove_all(dir);
}

// The dialog belongs to the window that asks (its owner) and speaks the code page: a start
// folder named in Windows-1252 bytes opens that folder, and the chosen path comes back in
// the code page.
TEST(FileDialog, RealDialogBelongsToItsOwnerAndSpeaksTheCodePage) {
  Shown shown;
  const auto dir = TempFolder() / "caf\xC3\xA9";  // "café" on disk (UTF-8)
  std::filesystem::create_directories(dir);
  QWidget owner;
  owner.show();
  FileDialogQuestion q;
  q.save = true;
  q.title = "Save";
  q.folder = (TempFolder() / "caf\xE9").string();  // the same folder in the code page
  q.owner = uintptr_t(owner.winId());
  QWidget* parent = nullptr;
  QString folder;
  WhenOpen([&](QFileDialog* d) {
    parent = d->parentWidget();
    folder = d->directory().absolutePath();
    d->selectFile(QString::fromStdString((dir / "r\xC3\xA9sum\xC3\xA9.txt").string()));
    static_cast<QDialog*>(d)->accept();
  });
  const auto answer = AskFileName(q);
  EXPECT_EQ(parent, &owner);
  EXPECT_EQ(folder.toStdString(), std::filesystem::canonical(dir).string());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, std::filesystem::canonical(TempFolder()).string() + "/caf\xE9/r\xE9sum\xE9.txt");
  std::filesystem::remove_all(TempFolder());
}

TEST(FileDialog, RealDialogCancelled) {
  Shown shown;
  FileDialogQuestion q;
  q.title = "Choose File";
  q.filter = "All files (*.*)|*.*||";
  WhenOpen([](QFileDialog* d) { d->reject(); });
  EXPECT_FALSE(AskFileName(q).has_value());
}

TEST(FileDialog, HeadlessAnswersFromTheQueueAndRecords) {
  SetMessageBoxesHeadless(true);
  ClearFileAnswers();
  ClearRecordedFileQuestions();
  QueueFileAnswer(std::string("/tmp/a.txt"));
  FileDialogQuestion q;
  q.title = "T";
  EXPECT_EQ(AskFileName(q).value_or(""), "/tmp/a.txt");
  EXPECT_FALSE(AskFileName(q).has_value());  // empty queue: Cancel
  ASSERT_EQ(RecordedFileQuestions().size(), 2u);
  EXPECT_EQ(RecordedFileQuestions()[0].question.title, "T");
}
