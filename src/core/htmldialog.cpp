/*
 * Reduces HTML to plain formatting markup and shows it in a rich-text dialog. Text passes through
 * one left-to-right scan that copies text, drops some elements and rebuilds the remaining tags
 * from their parsed attributes; the result is stored and handed to the window. The window is made
 * on first use, by the installed factory or else by the platform's own dialog, so the dialog's
 * calls need no set order. A state-machine record's destructor, which frees its transitions, also
 * lives here.
 */
#include "core/htmldialog.h"

#include <algorithm>
#include <cctype>

#include "platform/msgbox.h"
#include "platform/richtextdialog.h"
#include "platform/text.h"

namespace {

// Read only when a dialog makes its window, so changing it leaves existing windows as they are.
RichTextDialogFactory g_factory = nullptr;

// The platform's rich-text dialog (headless it keeps the text and answers OK).
class PlatformWindow : public IRichTextDialogWindow {
 public:
  void SetRichText(const std::string& text) override { m_dialog.SetRichText(text); }
  int RunModal() override { return m_dialog.RunModal(); }
  void Show(bool show) override { m_dialog.Show(show); }
  void Repaint() override { m_dialog.Repaint(); }

 private:
  qv::RichTextDialog m_dialog;
};

std::string Lower(std::string s) {
  return qv::ToLower(s);  // ASCII only: names match under any locale
}

// Elements removed with everything inside them.
bool IsDroppedWithContent(const std::string& name) {
  // The comparison is exact, so callers pass the name already in lower case.
  static const char* names[] = {"script", "style", "object", "embed", "applet", "iframe", "frame",
                                "frameset", "noscript", "template", "svg", "math", "audio", "video"};
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// Elements removed on their own (their content, if any, stays as text).
bool IsDroppedTag(const std::string& name) {
  // Opening and closing tags both go: <button>Go</button> leaves Go.
  static const char* names[] = {"link", "meta", "base", "form", "input", "button", "select", "textarea",
                                "source", "track", "param", "img", "image", "picture"};
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

bool IsUrlAttribute(const std::string& name) {
  static const char* names[] = {"src", "href", "background", "action", "formaction", "lowsrc", "dynsrc",
                                "data", "poster", "srcset", "codebase", "cite", "longdesc", "usemap", "xlink:href"};
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// Rewrites one tag's attributes, keeping the harmless ones.
std::string CleanTag(const std::string& name, const std::string& attrs, bool closing, bool selfClosing) {
  std::string out = "<";
  if (closing) out += "/";
  out += name;
  size_t i = 0, n = attrs.size();
  // A closing tag gets no attributes: </b class=x> becomes </b>.
  while (!closing && i < n) {
    while (i < n && (std::isspace(static_cast<unsigned char>(attrs[i])) || attrs[i] == '/')) ++i;
    size_t ns = i;
    while (i < n && !std::isspace(static_cast<unsigned char>(attrs[i])) && attrs[i] != '=' && attrs[i] != '/' &&
           attrs[i] != '>')
      ++i;
    std::string an = Lower(attrs.substr(ns, i - ns));
    // No name starts here, as with a stray '='. Stepping over one character keeps the loop moving.
    if (an.empty()) {
      if (i < n) ++i;
      continue;
    }
    while (i < n && std::isspace(static_cast<unsigned char>(attrs[i]))) ++i;
    std::string value;
    bool hasValue = false;
    if (i < n && attrs[i] == '=') {
      hasValue = true;
      ++i;
      while (i < n && std::isspace(static_cast<unsigned char>(attrs[i]))) ++i;
      if (i < n && (attrs[i] == '"' || attrs[i] == '\'')) {
        char q = attrs[i++];
        size_t vs = i;
        while (i < n && attrs[i] != q) ++i;
        value = attrs.substr(vs, i - vs);
        if (i < n) ++i;
      } else {
        // An unquoted value ends only at whitespace, so a slash inside it stays part of the value.
        size_t vs = i;
        while (i < n && !std::isspace(static_cast<unsigned char>(attrs[i]))) ++i;
        value = attrs.substr(vs, i - vs);
      }
    }
    // The tests below use a copy in lower case without whitespace, so "Java Script:" is matched as
    // "javascript:". The output keeps the original value.
    std::string lv = Lower(value);
    lv.erase(std::remove_if(lv.begin(), lv.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }),
             lv.end());
    bool plainName = std::all_of(an.begin(), an.end(), [](char ch) {
      return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == ':';
    });
    // The checks come after the value is parsed, so that each continue drops name and value
    // together and the scan resumes at the next attribute.
    if (!plainName) continue;
    if (an.rfind("on", 0) == 0) continue;  // event handlers
    // Of the URL attributes only an href to a place in the same page stays, such as href="#top".
    if (IsUrlAttribute(an) && !(an == "href" && !lv.empty() && lv[0] == '#')) continue;
    if (an == "style" && (lv.find("url(") != std::string::npos || lv.find("expression(") != std::string::npos ||
                          lv.find("@import") != std::string::npos))
      continue;
    if (lv.find("javascript:") != std::string::npos || lv.find("vbscript:") != std::string::npos) continue;
    out += " " + an;
    if (hasValue) {
      std::string esc;
      // Output is always in double quotes, while the source may have used single ones: title='a
      // "b"' becomes title="a &quot;b&quot;".
      for (char c : value) esc += c == '"' ? std::string("&quot;") : std::string(1, c);
      out += "=\"" + esc + "\"";
    }
  }
  if (selfClosing) out += " /";
  out += ">";
  return out;
}

}  // namespace

void SetRichTextDialogFactory(RichTextDialogFactory factory) { g_factory = factory; }

std::string MakeInertRichText(const std::string& html) {
  std::string out;
  size_t i = 0, n = html.size();
  while (i < n) {
    char c = html[i];
    if (c != '<') {
      out += c;
      ++i;
      continue;
    }
    // Comments and declarations (conditional comments can hold markup) go entirely.
    if (html.compare(i, 4, "<!--") == 0) {
      // The search starts after the four opening characters. An unclosed comment swallows the rest
      // of the input.
      size_t e = html.find("-->", i + 4);
      i = e == std::string::npos ? n : e + 3;
      continue;
    }
    if (i + 1 < n && (html[i + 1] == '!' || html[i + 1] == '?')) {
      size_t e = html.find('>', i);
      i = e == std::string::npos ? n : e + 1;
      continue;
    }
    size_t j = i + 1;
    bool closing = false;
    if (j < n && html[j] == '/') {
      closing = true;
      ++j;
    }
    size_t ns = j;
    while (j < n && (std::isalnum(static_cast<unsigned char>(html[j])) || html[j] == ':' || html[j] == '-')) ++j;
    if (j == ns) {  // a lone '<' is text
      out += "&lt;";
      ++i;
      continue;
    }
    std::string name = Lower(html.substr(ns, j - ns));
    // The end of the tag, skipping quoted attribute values.
    size_t k = j;
    // Holds the quote character that is open, or 0 outside quotes. In <b title="x>y"> the first
    // '>' is therefore skipped and the second ends the tag.
    char quote = 0;
    while (k < n) {
      if (quote) {
        if (html[k] == quote) quote = 0;
      } else if (html[k] == '"' || html[k] == '\'') {
        quote = html[k];
      } else if (html[k] == '>') {
        break;
      }
      ++k;
    }
    std::string attrs = html.substr(j, (k < n ? k : n) - j);
    // The slash is taken off here and written back by CleanTag, so <br/> comes out as <br />.
    bool selfClosing = !attrs.empty() && attrs.back() == '/';
    if (selfClosing) attrs.pop_back();
    // Set before the element is judged, so every path below goes on after this tag, or at the end
    // of the input when the tag was never closed.
    i = k < n ? k + 1 : n;
    if (IsDroppedWithContent(name)) {
      if (!closing && !selfClosing) {
        // The search copy begins at i, so e is an offset from i and i + e is the position in html.
        // Without a closing tag, everything that follows is dropped.
        std::string lower = Lower(html.substr(i));
        size_t e = lower.find("</" + name);
        if (e == std::string::npos) {
          i = n;
        } else {
          size_t gt = html.find('>', i + e);
          i = gt == std::string::npos ? n : gt + 1;
        }
      }
      continue;
    }
    if (IsDroppedTag(name)) continue;
    out += CleanTag(name, attrs, closing, selfClosing);
  }
  return out;
}

// ---- CZTDHtmlDialog ----

CZTDHtmlDialog::CZTDHtmlDialog(void* parentWindow) : m_parent(parentWindow) {}

CZTDHtmlDialog::~CZTDHtmlDialog() = default;

bool CZTDHtmlDialog::OnInitDialog() {
  // Does nothing once a window exists, so repeated calls keep it. A factory that answers null
  // falls back to the platform window.
  if (!m_window) {
    if (g_factory) m_window = g_factory(m_parent);
    if (!m_window) m_window = std::make_unique<PlatformWindow>();
  }
  return true;
}

void CZTDHtmlDialog::SetText(const std::string& text) {
  if (!m_window) OnInitDialog();
  if (!m_window) {
    qv::MessageBox("CZTDHtmlDialog::SetText> pDoc==NULL");
    return;
  }
  // The page keeps the reduced markup, not the caller's text, and so matches what the window was
  // given.
  m_page = MakeInertRichText(text);
  m_window->SetRichText(m_page);
  m_window->Repaint();
}

int CZTDHtmlDialog::DoModal() {
  if (!m_window) OnInitDialog();
  m_result = 0;
  int r = m_window->RunModal();
  // Any answer other than IDCANCEL counts as IDOK. This overwrites whatever a button handler
  // stored during the run.
  m_result = r == qv::IDCANCEL ? qv::IDCANCEL : qv::IDOK;
  return m_result;
}

void CZTDHtmlDialog::ShowWindow(bool show) {
  if (!m_window) OnInitDialog();
  m_window->Show(show);
}

int CZTDHtmlDialog::OnButtonOK() {
  // Records the answer and hides the window without destroying it, so it can be shown again.
  m_result = qv::IDOK;
  if (m_window) m_window->Show(false);
  return 0;
}

int CZTDHtmlDialog::OnButtonCancel() {
  m_result = qv::IDCANCEL;
  if (m_window) m_window->Show(false);
  return 0;
}

// ---- State-machine records ----

CSMachState::~CSMachState() {
  // The state owns its transitions, so a transition may stand in one state's list only, and only
  // once; otherwise it would be deleted twice.
  for (CSMachTransition* t : m_transitions) delete t;
  m_transitions.clear();
}
