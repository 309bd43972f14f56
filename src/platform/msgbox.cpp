// Provisional headless implementation; the main-thread dialog and posting come with the
// main loop.
#include "platform/msgbox.h"

#include <cstdio>
#include <mutex>

namespace qv {
namespace {
std::mutex g_mu;
std::vector<RecordedMessageBox> g_boxes;

int DefaultResult(unsigned flags) {
  unsigned set = flags & 0xF;
  int def = (flags >> 8) & 0xF;
  static const int order[][3] = {{IDOK, IDOK, IDOK}, {IDOK, IDCANCEL, IDCANCEL}, {IDABORT, IDRETRY, IDIGNORE},
                                 {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO, IDNO}, {IDRETRY, IDCANCEL, IDCANCEL}};
  if (set > 5) set = 0;
  if (def > 2) def = 0;
  return order[set][def];
}
}  // namespace

bool MessageBoxesHeadless() { return true; }
void SetMessageBoxesHeadless(bool) {}

int MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  int r = DefaultResult(flags);
  std::lock_guard<std::mutex> l(g_mu);
  g_boxes.push_back({text, caption, flags, r});
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  return r;
}

void PostMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  MessageBox(text, caption, flags);
}

std::vector<RecordedMessageBox> RecordedMessageBoxes() {
  std::lock_guard<std::mutex> l(g_mu);
  return g_boxes;
}

void ClearRecordedMessageBoxes() {
  std::lock_guard<std::mutex> l(g_mu);
  g_boxes.clear();
}

}  // namespace qv
