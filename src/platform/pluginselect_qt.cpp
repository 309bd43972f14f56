// Qt adapter of the plug-in selection dialog.
#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/codepage.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/pluginselect.h"

namespace qv {

void CDlgVstSelect::OnSelChange(int index) {
  m_nSel = index;
  m_strSel = index >= 0 && size_t(index) < m_items.size() ? m_items[size_t(index)] : std::string();
}

int CDlgVstSelect::DoModal() {
  if (!IsMainThread() || MessageBoxesHeadless() || IsHeadlessDisplay() || !EnsureApplication() || !HasWidgets())
    return IDCANCEL;
  QDialog d;
  d.setWindowTitle("Select Plug-in");
  auto* layout = new QVBoxLayout(&d);
  auto* list = new QListWidget(&d);
  list->setObjectName("1043");
  Fill();
  for (const std::string& s : m_items) list->addItem(QString::fromStdString(CodePageToUtf8(s)));
  layout->addWidget(list);
  auto* fill = new QPushButton("Refresh", &d);
  fill->setObjectName("1044");
  QObject::connect(fill, &QPushButton::clicked, &d, [this]() { Fill(); });
  layout->addWidget(fill);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
  layout->addWidget(buttons);
  // The list's selection, not its current row: Qt makes the first row current when the list
  // takes the focus, which is no choice of the user's (OK untouched chooses nothing).
  QObject::connect(list, &QListWidget::itemSelectionChanged, &d, [this, list]() {
    const QList<QListWidgetItem*> chosen = list->selectedItems();
    OnSelChange(chosen.isEmpty() ? -1 : list->row(chosen.front()));
  });
  ModalLoopScope modal;
  return d.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

}  // namespace qv
