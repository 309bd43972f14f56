/*
 * Builds dialogs from a list of controls and keeps list and widgets in step. Widgets::Build makes
 * one widget per control, Write copies the content into the widgets and Read copies the user's
 * input back. Handlers run between a Read and a Write, so they work on the content alone.
 * RunDialog blocks until it has an answer, while ModelessDialog keeps its own content and pushes
 * each change to the screen through Update. Without a display both skip the widgets and rely on
 * the hooks and the recorded list.
 */
#include "platform/dialogkit.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <mutex>

#include "platform/codepage.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/qt_text.h"

namespace qv {

DlgControl* DialogContent::Find(int id) {
  for (auto& c : controls)
    if (c.id == id) return &c;
  return nullptr;
}
// The cast is sound because the other Find changes nothing.
const DlgControl* DialogContent::Find(int id) const { return const_cast<DialogContent*>(this)->Find(id); }
std::string DialogContent::Text(int id) const {
  const DlgControl* c = Find(id);
  return c ? c->text : std::string();
}
int DialogContent::Value(int id) const {
  const DlgControl* c = Find(id);
  return c ? c->value : 0;
}
void DialogContent::SetText(int id, const std::string& t) {
  if (DlgControl* c = Find(id)) c->text = t;
}
void DialogContent::SetValue(int id, int v) {
  if (DlgControl* c = Find(id)) c->value = v;
}

namespace {
std::mutex g_mutex;
std::vector<RecordedDialog> g_recorded;
std::function<bool(DialogContent*)> g_hook;
std::function<bool(const DialogContent&)> g_modelessHook;

void Record(const DialogContent& c, bool ok, bool modeless) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_recorded.push_back(RecordedDialog{c.templateId, c.controls, ok, modeless});
}

bool Headless() { return MessageBoxesHeadless() || !HasWidgets(); }

// Content strings hold code-page bytes and Qt wants Unicode; Q and S convert at that border, and
// what the user types outside the code page comes back as '?'.
QString Q(const std::string& s) { return QString::fromStdString(CodePageToUtf8(s)); }
std::string S(const QString& s) { return Utf8ToCodePage(s.toStdString()); }

int DialogTitleWidth(const std::string& title) {
  // The title bar's font, bold as desktops draw titles, and room for the bar's icon and its
  // three buttons (each about a square of the bar's height, with margins).
  QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  font.setBold(true);
  const QFontMetrics fm(font);
  // Example: with a font height of 16 the allowance beside the text is 4 * (16 + 12) = 112 pixels.
  return fm.horizontalAdvance(Q(title)) + 4 * (fm.height() + 12);
}

// A dialog at least as wide as its title needs: narrower, the desktop cuts the title short
// ("Create S...lication").
void FitTitle(QDialog* d, const std::string& title) {
  d->setMinimumWidth(std::max(d->minimumWidth(), DialogTitleWidth(title)));
}

void SetPicture(QLabel* label, const std::string& file) {
  QPixmap pm;
  if (!file.empty()) pm.load(Q(file));
  // Fits the picture into 48 x 48 without distortion: 96 x 48 becomes 48 x 24. An empty name or a
  // failed load leaves a null pixmap, which clears the label.
  if (!pm.isNull()) pm = pm.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  label->setPixmap(pm);
}

// The widgets of a content, by control id.
struct Widgets {
  // Ids must be unique within a content: a later control would replace an earlier one here, and
  // Write and Read cast the widget by the control's kind.
  std::map<int, QWidget*> byId;
  QDialog* dlg = nullptr;

  // The handlers connected here keep this object and the content by address, so both must stay in
  // place as long as the dialog can send signals.
  void Build(QDialog* d, DialogContent* c, QVBoxLayout* layout) {
    dlg = d;
    std::map<int, QButtonGroup*> groups;
    QFormLayout* form = nullptr;
    for (DlgControl& k : c->controls) {
      QWidget* w = nullptr;
      switch (k.kind) {
        case DlgKind::Text: {
          // Text fields share one form layout until a section header ends it, even with other
          // controls listed between them.
          if (!form) {
            form = new QFormLayout();
            layout->addLayout(form);
          }
          auto* e = new QLineEdit(d);
          form->addRow(Q(k.caption), e);
          const int id = k.id;
          QObject::connect(e, &QLineEdit::editingFinished, d, [this, c, id]() {
            if (!c->onLeave) return;
            // Read first, so the handler sees what is typed in all fields; Write then shows
            // whatever it changed.
            Read(c);
            c->onLeave(c, id);
            Write(c);
          });
          w = e;
          break;
        }
        case DlgKind::Check: w = new QCheckBox(Q(k.caption), d); break;
        case DlgKind::Radio: {
          auto* r = new QRadioButton(Q(k.caption), d);
          auto*& g = groups[k.group];
          // The first radio of a group number makes the button group; the buttons in it exclude
          // each other.
          if (!g) g = new QButtonGroup(d);
          g->addButton(r);
          w = r;
          break;
        }
        case DlgKind::Picture: w = new QLabel(d); break;
        case DlgKind::Progress: w = new QProgressBar(d); break;
        case DlgKind::Button: {
          auto* b = new QPushButton(Q(k.caption), d);
          const int id = k.id;
          QObject::connect(b, &QPushButton::clicked, d, [this, c, id]() {
            Read(c);
            if (c->onButton) c->onButton(c, id);
            Write(c);
          });
          w = b;
          break;
        }
        case DlgKind::SectionHeader: {
          // A section header: bold Tahoma of a 13-pixel cell, dark grey, nothing painted
          // behind it.
          auto* l = new QLabel(Q(k.caption), d);
          l->setFont(CellFont("Tahoma", 13, 1));
          QPalette pal = l->palette();
          pal.setColor(QPalette::WindowText, QColor(64, 64, 64));
          l->setPalette(pal);
          l->setAutoFillBackground(false);
          l->setFrameShape(QFrame::NoFrame);
          w = l;
          // The next text field starts a new form below this header instead of joining the one
          // above.
          form = nullptr;
          break;
        }
        case DlgKind::Label: {
          auto* l = new QLabel(Q(k.caption), d);
          l->setWordWrap(true);
          w = l;
          break;
        }
      }
      w->setObjectName(QString::number(k.id));
      // A text field was already placed by its form row; adding it to the layout too would move it
      // out of there.
      if (k.kind != DlgKind::Text) {
        layout->addWidget(w);
        if (k.kind == DlgKind::SectionHeader) {
          auto* line = new QFrame(d);
          line->setFrameShape(QFrame::HLine);
          layout->addWidget(line);
        }
      }
      byId[k.id] = w;
    }
    Write(c);
  }

  void Write(const DialogContent* c) {
    for (const DlgControl& k : c->controls) {
      // The look-up adds a null entry for an id that has no widget, such as a control a handler
      // has just added; such controls are skipped.
      QWidget* w = byId[k.id];
      if (!w) continue;
      w->setVisible(!k.hidden);
      switch (k.kind) {
        case DlgKind::Text: static_cast<QLineEdit*>(w)->setText(Q(k.text)); break;
        case DlgKind::Check: static_cast<QCheckBox*>(w)->setChecked(k.value == 1); break;
        // Qt ignores unchecking the checked button of an exclusive group. The selection moves when
        // the control with a nonzero value is checked.
        case DlgKind::Radio: static_cast<QRadioButton*>(w)->setChecked(k.value != 0); break;
        case DlgKind::Picture: SetPicture(static_cast<QLabel*>(w), k.text); break;
        case DlgKind::Progress: {
          auto* p = static_cast<QProgressBar*>(w);
          p->setRange(k.low, k.high);
          p->setValue(k.value);
          break;
        }
        // A label shows its text when it has one, otherwise its caption, so clearing the text
        // brings the caption back.
        case DlgKind::Label: static_cast<QLabel*>(w)->setText(Q(k.text.empty() ? k.caption : k.text)); break;
        default: break;
      }
    }
  }

  // Only text fields, checks and radios take input; the other kinds keep their content values.
  void Read(DialogContent* c) {
    for (DlgControl& k : c->controls) {
      QWidget* w = byId[k.id];
      if (!w) continue;
      switch (k.kind) {
        case DlgKind::Text: k.text = S(static_cast<QLineEdit*>(w)->text()); break;
        case DlgKind::Check: k.value = static_cast<QCheckBox*>(w)->isChecked() ? 1 : 0; break;
        case DlgKind::Radio: k.value = static_cast<QRadioButton*>(w)->isChecked() ? 1 : 0; break;
        default: break;
      }
    }
  }
};
}  // namespace

void SetDialogHook(std::function<bool(DialogContent*)> hook) { g_hook = std::move(hook); }
void SetModelessDialogHook(std::function<bool(const DialogContent&)> hook) { g_modelessHook = std::move(hook); }

std::vector<RecordedDialog> RecordedDialogs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_recorded;
}
void ClearRecordedDialogs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_recorded.clear();
}

bool RunDialog(DialogContent* content) {
  if (!content) return false;
  if (Headless()) {
    // Copied before the hook can change the content, so the record holds the values as shown.
    DialogContent shown = *content;
    bool ok = g_hook ? g_hook(content) : true;
    // The final check applies to a hook's OK as well, and its refusal turns the answer into
    // Cancel.
    if (ok && content->onOk && !content->onOk(content)) ok = false;
    Record(shown, ok, false);
    return ok;
  }
  QDialog dlg;
  dlg.setObjectName(QString::number(content->templateId));
  dlg.setWindowTitle(Q(content->title));
  auto* layout = new QVBoxLayout(&dlg);
  Widgets w;
  w.Build(&dlg, content, layout);
  auto* buttons = new QDialogButtonBox(
      content->cancelButton ? QDialogButtonBox::Ok | QDialogButtonBox::Cancel : QDialogButtonBox::Ok, &dlg);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  if (content->cancelButton) buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  // OK reads the controls before onOk judges them. On a refusal the content is written back, so
  // corrections made by onOk appear. Cancel reads nothing, but changes from earlier onButton or
  // onLeave calls stay in the content.
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, [&]() {
    w.Read(content);
    if (content->onOk && !content->onOk(content)) {
      w.Write(content);
      return;
    }
    dlg.accept();
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  layout->addWidget(buttons);
  FitTitle(&dlg, content->title);
  bool ok;
  {
    ModalLoopScope modal;
    ok = dlg.exec() == QDialog::Accepted;
  }
  // Unlike the headless path, this records the content as it stands after the dialog has closed.
  Record(*content, ok, false);
  return ok;
}

struct ModelessDialog::Impl {
  QDialog* dlg = nullptr;
  Widgets w;
};

ModelessDialog::ModelessDialog(DialogContent content) : m_content(std::move(content)), m_impl(new Impl) {}

ModelessDialog::~ModelessDialog() { Close(); }

void ModelessDialog::Show() {
  // Recorded before the test below, so a headless showing, or a repeated one while the dialog is
  // open, is listed too.
  Record(m_content, true, true);
  if (Headless() || m_impl->dlg) return;
  auto* d = new QDialog();
  d->setObjectName(QString::number(m_content.templateId));
  d->setWindowTitle(Q(m_content.title));
  auto* layout = new QVBoxLayout(d);
  // The widgets' handlers point at m_content and m_impl->w, which live as long as this object;
  // Close hides the dialog before they go.
  m_impl->w.Build(d, &m_content, layout);
  if (m_content.cancelButton) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, d);
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    QObject::connect(buttons, &QDialogButtonBox::rejected, d, [this]() { Cancel(); });
    layout->addWidget(buttons);
  }
  // Escape and the window's close button reject the dialog: that is Cancel as well.
  QObject::connect(d, &QDialog::rejected, d, [this]() { Cancel(); });
  FitTitle(d, m_content.title);
  if (m_content.applicationModal) d->setWindowModality(Qt::ApplicationModal);
  m_impl->dlg = d;
  d->show();
}

void ModelessDialog::Update() {
  if (m_impl->dlg) m_impl->w.Write(&m_content);
  // The hook is asked after the content has changed, and no more once the dialog is cancelled.
  if (!m_cancelled && g_modelessHook && g_modelessHook(m_content)) Cancel();
}

void ModelessDialog::Cancel() {
  // The Cancel button, a rejected dialog and the hook all lead here; the flag lets onCancel run
  // only for the first. It is set before the call, so a handler that updates the dialog cannot
  // start a second cancel.
  if (m_cancelled) return;
  m_cancelled = true;
  if (onCancel) onCancel();
  // Close still uses this object after onCancel returns, so the handler must not destroy it.
  Close();
}

void ModelessDialog::SetText(int id, const std::string& text) {
  m_content.SetText(id, text);
  Update();
}
void ModelessDialog::SetProgressRange(int id, int low, int high) {
  if (DlgControl* c = m_content.Find(id)) {
    c->low = low;
    c->high = high;
  }
  Update();
}
void ModelessDialog::SetProgressPos(int id, int pos) {
  m_content.SetValue(id, pos);
  Update();
}

void ModelessDialog::Close() {
  if (m_impl && m_impl->dlg) {
    // Disconnected first, so that taking the dialog down cannot count as a Cancel.
    QObject::disconnect(m_impl->dlg, &QDialog::rejected, nullptr, nullptr);
    m_impl->dlg->hide();
    // Close may run inside one of the dialog's own signals, so deletion waits for the event loop.
    // The child widgets go with the dialog, hence the cleared map.
    m_impl->dlg->deleteLater();
    m_impl->dlg = nullptr;
    m_impl->w.byId.clear();
  }
}

}  // namespace qv
