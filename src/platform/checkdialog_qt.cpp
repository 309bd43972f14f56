/*
 * Builds and runs a modal check box dialog from a content record, unless an installed hook answers
 * in its place. Texts arrive in the code page and are converted to UTF-8 for Qt. The record's
 * check state goes into the box beforehand and comes back only on OK.
 */
#include "platform/checkdialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include "platform/mainloop.h"
#include "platform/codepage.h"

namespace qv {

namespace {
std::function<bool(CheckDialogContent*)> g_hook;
}

void SetCheckDialogHook(std::function<bool(CheckDialogContent*)> hook) { g_hook = std::move(hook); }

bool RunCheckDialog(CheckDialogContent* content) {
  if (!content) return false;
  // Tested before the display check, so a hook can answer without any widgets. Its result is
  // returned as is, and changes it makes to the content stay even when it answers false.
  if (g_hook) return g_hook(content);
  if (!HasWidgets() || IsHeadlessDisplay()) return false;
  // Lives on the stack and is the parent of the widgets made below, which are deleted with it at
  // return.
  QDialog dlg;
  dlg.setWindowTitle(QString::fromStdString(CodePageToUtf8(content->title)));
  auto* layout = new QVBoxLayout(&dlg);
  if (!content->text.empty()) {
    auto* label = new QLabel(QString::fromStdString(CodePageToUtf8(content->text)), &dlg);
    label->setWordWrap(true);
    layout->addWidget(label);
  }
  if (!content->linkText.empty()) {
    auto* link = new QLabel(QString::fromStdString(CodePageToUtf8(content->linkText)), &dlg);
    // Keeps Qt from guessing the format, so characters that look like markup are shown literally.
    link->setTextFormat(Qt::PlainText);
    link->setTextInteractionFlags(Qt::TextSelectableByMouse);
    link->setWordWrap(true);
    layout->addWidget(link);
  }
  auto* box = new QCheckBox(QString::fromStdString(CodePageToUtf8(content->checkText)), &dlg);
  box->setChecked(content->checked);
  layout->addWidget(box);
  if (!content->sliderText.empty()) {
    layout->addWidget(new QLabel(QString::fromStdString(CodePageToUtf8(content->sliderText)), &dlg));
    auto* slider = new QSlider(Qt::Horizontal, &dlg);
    // The slider's value is not read back; only the check box reaches the caller.
    layout->addWidget(slider);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  layout->addWidget(buttons);
  int answer;
  {
    // The scope covers just the nested event loop and ends before the answer is examined.
    ModalLoopScope modal;
    answer = dlg.exec();
  }
  if (answer != QDialog::Accepted) return false;
  content->checked = box->isChecked();
  return true;
}

}  // namespace qv
