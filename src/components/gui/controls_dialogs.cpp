/*
 * Opens a colour, file or message dialog when input 0 is triggered, waits for the answer and
 * reports it through the outputs. Answers are stored in a member before the outputs are triggered,
 * because receivers respond by pulling the value back. The optional inputs are pulled at the
 * moment of the trigger, and unlinked ones fall back to defaults. The rest is a log that turns
 * triggers and redraw requests into lines of text, and a button that sends a trigger.
 */
#include "components/gui/controls_dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "modules/primmodule.h"
#include "platform/archive.h"
#include "platform/colourdialog.h"
#include "platform/filedialog.h"
#include "platform/msgbox.h"
#include "platform/ownedmsgbox.h"
#include "platform/codepage.h"
#include "platform/pathparse.h"

QV_REGISTER_COMPONENT(CInstButtonTrigger, 17);
QV_REGISTER_COMPONENT(CInstMsgBox, 18);
QV_REGISTER_COMPONENT(CInstMsgLog, 68);
QV_REGISTER_COMPONENT(CInstGTest, 70);
QV_REGISTER_COMPONENT(CInstFileDialog, 103);
QV_REGISTER_COMPONENT(CInstColourDialog, 171);

namespace {

// ARGB and the system dialogs' 0x00BBGGRR form.
uint32_t ArgbToBgr(uint32_t argb) {
  // Internal linkage keeps this separate from the global function of the same name in colours.cpp.
  return ((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16);
}

// A missing input and an unlinked one count the same, so callers use their default for both.
bool Linked(CInstInput* in) { return in && in->GetLinkCount() > 0; }

void SendOut(CInst* c, int out, int changeId) {
  if (CInstOutput* o = c->Output(out)) o->Send(changeId);
}

void InvalidateWholeView(CInst* c) {
  if (CSynth* s = c->GetSynth()) s->InvalidateView(RedrawRequest{});
}

}  // namespace

// ---- Colour dialog

uint32_t* CInstColourDialog::R2L_GetColor(int changeId, int) {
  int32_t alpha = 255;
  if (Linked(Input(1))) alpha = std::clamp<int32_t>(Input(1)->GetInt(changeId), 0, 255);
  // m_chosen has no alpha, so it is added here from input 1, or 255 if that is unlinked. With
  // m_chosen 0x00332211 and alpha 128 the result is 0x80112233.
  m_working = (uint32_t(alpha) << 24) | ((m_chosen & 0xFF) << 16) | (m_chosen & 0xFF00) | ((m_chosen >> 16) & 0xFF);
  return &m_working;
}

void CInstColourDialog::L2R_TriggerId(int changeId, int in) {
  // A trigger on input 2 only refreshes the working colour; no dialog opens.
  if (in == 2) {
    if (Input(2))
      if (uint32_t* c = Input(2)->GetColour(changeId)) m_working = *c;
    return;
  }
  if (in != 0) return;
  // The dialog starts from the colour on input 2, or from the last working colour if that input
  // gives none.
  uint32_t initial = m_working;
  if (Input(2))
    if (uint32_t* c = Input(2)->GetColour(changeId)) initial = *c;
  CSynth* s = GetSynth();
  const std::optional<uint32_t> answer =
      qv::ChooseColour(ArgbToBgr(initial), s && s->m_pView ? s->m_pView->ChildWindowParent() : 0);
  if (answer) {
    // Stored before the sends, so a receiver that pulls in answer to output 0 or 1 gets the new
    // colour. Cancel triggers output 2 alone.
    m_chosen = *answer & 0x00FFFFFFu;
    SendOut(this, 0, changeId);
    SendOut(this, 1, changeId);
    InvalidateWholeView(this);
  } else {
    SendOut(this, 2, changeId);
  }
}

void CInstColourDialog::ApplyPropertyValue(const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) return;
  m_chosen = uint32_t(std::strtoul(args[0].c_str(), nullptr, 0)) & 0x00FFFFFFu;
}

void CInstColourDialog::SaveProperties(qv::CArchive& ar) {
  // The low byte holds red, so the bytes go out as red, green, blue: 0x00332211 is written as 11
  // 22 33.
  ar << uint8_t(m_chosen & 0xFF) << uint8_t((m_chosen >> 8) & 0xFF) << uint8_t((m_chosen >> 16) & 0xFF);
}

void CInstColourDialog::LoadProperties(qv::CArchive& ar, int) {
  uint8_t r = 0, g = 0, b = 0;
  ar >> r >> g >> b;
  m_chosen = uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16);
}

// ---- File dialog

std::string CInstFileDialog::DefaultName(const std::string& filter, bool filtersPresent) {
  std::string name = "filename";
  if (filtersPresent) {
    const size_t dot = filter.find('.');
    // Takes the first dot and the three characters after it: "Text (*.txt)|*.txt||" gives
    // "filename.txt".
    if (dot != std::string::npos) name += filter.substr(dot, 4);
  }
  return name;
}

void CInstFileDialog::L2R_TriggerId(int changeId, int in) {
  if (in != 0) return;
  const int id = changeId;
  qv::FileDialogQuestion q;
  std::string filter = Input(1) ? Input(1)->GetString(id) : std::string();
  // Noted before the built-in filter is put in, because DefaultName would otherwise cut ".*)|" out
  // of that filter.
  const bool filtersPresent = !filter.empty();
  if (!filtersPresent) filter = "All files (*.*)|*.*||";
  q.filter = filter;
  // An unlinked input means an open dialog; saving needs a linked input that gives 0.
  q.save = Linked(Input(2)) && Input(2)->GetInt(id) == 0;
  q.title = Linked(Input(3)) ? Input(3)->GetString(id) : std::string("Choose File");
  CSynth* s = GetSynth();
  if (Linked(Input(4))) {
    q.folder = Input(4)->GetString(id);
    if (s) {
      // The question's texts are in the code page (the dialog converts them once): the
      // engine's native folder joins them in that form.
      const std::string base = qv::Utf8ToCodePage(s->GetFileFolder());
      qv::CParsePath pp(q.folder);
      // A folder text without a directory part is replaced by the engine's folder, and a relative
      // one is joined to it. An absolute one is kept, as is a relative one that cannot be
      // resolved.
      if (pp.GetDirectory().empty()) {
        q.folder = base;
      } else if (pp.IsRelative()) {
        const std::string abs = pp.GetAbsolutePath(base);
        if (!abs.empty()) q.folder = abs;
      }
    }
    // The path parser works in the schematic's form ("\\" separators): the dialog opens
    // the folder in the file system's form.
    q.folder = qv::ToNativePath(q.folder);
  }
  q.name = Linked(Input(5)) ? Input(5)->GetString(id) : DefaultName(filter, filtersPresent);
  if (Linked(Input(6))) q.ext = Input(6)->GetString(id);
  if (s && s->m_pView) q.owner = s->m_pView->ChildWindowParent();  // the view owns the dialog
  const std::optional<std::string> answer = qv::AskFileName(q);
  if (answer) {
    // The window records the change as an undoable action that applies it; without one
    // that records, the path is applied here.
    const std::string old = m_path;
    if (!(s && s->m_pView && s->m_pView->SetTextFromFileDialog(this, old, *answer))) ApplyPropertyValue({*answer});
    SendOut(this, 1, NewChangeId());
  } else {
    SendOut(this, 2, NewChangeId());
  }
  InvalidateWholeView(this);
}

void CInstFileDialog::ApplyPropertyValue(const std::vector<std::string>& args) {
  if (args.empty()) return;
  // Stored before output 0 is triggered, so the receiver's pull returns the new path.
  m_path = args[0];
  SendOut(this, 0, NewChangeId());
}

// ---- Message box

void CInstMsgBox::L2R_TriggerId(int changeId, int in) {
  CSynth* s = GetSynth();
  if (in != 0 || !s) return;
  const std::string text = Input(1) ? Input(1)->GetString(changeId) : std::string();
  std::string caption = Input(2) ? Input(2)->GetString(changeId) : std::string();
  // The product name stands in only for an unlinked title; a linked input that gives an empty text
  // keeps the caption empty.
  if (caption.empty() && !Linked(Input(2))) caption = s_productName ? s_productName() : std::string("Quorvane");
  unsigned flags = qv::MB_OK;
  const int32_t type = Input(4) ? Input(4)->GetInt(changeId) : 0;
  if (type == 1) flags = qv::MB_OKCANCEL;
  else if (type == 2) flags = qv::MB_YESNO;
  // Numbers outside 1 to 4 show no icon, just as a type other than 1 or 2 leaves the plain OK box.
  switch (Input(3) ? Input(3)->GetInt(changeId) : 0) {
    case 1: flags |= qv::MB_ICONINFORMATION; break;
    case 2: flags |= qv::MB_ICONQUESTION; break;
    case 3: flags |= qv::MB_ICONWARNING; break;
    case 4: flags |= qv::MB_ICONERROR; break;
    default: break;
  }
  // The box belongs to the engine's view window.
  if (s->m_pView) m_result = qv::MessageBoxOwnedBy(s->m_pView->ChildWindowParent(), text, caption, flags);
  // Sent whichever button was pressed; receivers learn which by pulling the boolean, true for
  // results 1 and 6 (OK and Yes).
  SendOut(this, 0, changeId);
}

// ---- Message log

// The log keeps its newest lines within a bound: a trigger or a redraw on every tick would
// otherwise grow it (and each pull's copy of it) for as long as the program runs.
void CInstMsgLog::Append(const char* line) {
  m_log += line;
  if (m_log.size() <= kMaxLogBytes) return;
  // The search starts where exactly kMaxLogBytes would remain, and the cut falls after the next
  // line break, so the log begins with a whole line. At 262154 bytes it starts at 10; a break
  // found at 30 removes 32 bytes.
  size_t cut = m_log.find("\r\n", m_log.size() - kMaxLogBytes);
  // With no line break in the part to be kept, the whole log is dropped.
  cut = cut == std::string::npos ? m_log.size() : cut + 2;
  m_log.erase(0, cut);
}

void CInstMsgLog::L2R_TriggerId(int changeId, int in) {
  if (in == 0) {
    char line[64];
    std::snprintf(line, sizeof line, "L2R_Trigger(%d,%d)\r\n", changeId, 0);
    Append(line);
    SendOut(this, 0, changeId);
    SendOut(this, 1, changeId);
  } else if (in == 1) {
    // Clearing triggers only output 1; output 0 passes on just the triggers from input 0.
    m_log.clear();
    SendOut(this, 1, changeId);
  }
}

void CInstMsgLog::R2L_Redraw(QvWord arg, int out) {
  if (out != 0) return;
  // A redraw request carries its change id in the argument word.
  const int changeId = int(arg);
  char line[64];
  std::snprintf(line, sizeof line, "R2L_Invalidate(%d,%d)\r\n", changeId, 0);
  Append(line);
  SendOut(this, 1, changeId);
}

// ---- Trigger button

void CInstButtonTrigger::OnPanelEvent(CMouseMsg* ev) {
  if (!ev || ev->m_kind != CMouseMsg::LeftDown) return;
  // A click starts a new change, whereas a trigger from the bound panel keeps the id it came with.
  SendOut(this, 0, NewChangeId());
}

void CInstButtonTrigger::OnPropertyTrigger(int changeId, int) {
  if (m_pBinding) SendOut(this, 0, changeId);
}

void CInstButtonTrigger::CreatePropertyLink() {
  // A panel is created only when the binding has none, so an existing one is not replaced.
  if (m_pBinding && !m_pBinding->GetPanel())
    if (CInstCustom* panel = CreateModuleFromResource(186, GetSynth())) m_pBinding->SetTarget(panel);
}

void CInstButtonTrigger::LoadProperties(qv::CArchive& ar, int fileVersion) {
  // Up to version 58 nothing is read from the archive for this component.
  if (fileVersion > 58) CInstProperty::LoadProperties(ar, fileVersion);
}
