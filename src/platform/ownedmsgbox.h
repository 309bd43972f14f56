// A message box that belongs to a window: kept over it as its dialog. Otherwise as
// qv::MessageBox (platform/msgbox.h): the same flags, answers, posting and headless record.
#pragma once
#include <cstdint>
#include <string>

namespace qv {

// owner: the window's id (WindowId, as IEngineView::ChildWindowParent gives it); 0 none.
int MessageBoxOwnedBy(uintptr_t owner, const std::string& text, const std::string& caption, unsigned flags);

}  // namespace qv
