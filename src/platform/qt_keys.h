// The keyboard handed back by the platform's passing windows (in-place boxes, multi-line edit
// windows, the menu bar), for the Qt adapters of src/platform only. It declares Qt types
// without including Qt.
//
// One road for all of them: a box remembers, when it opens, the widget that has the keys (or,
// when the program's window has them from the desktop but the toolkit has not heard of it, as
// after a window manager maps a window again, the widget of that window that would take them);
// when the box ends while it holds the keys, that widget has them back at once.
//
//   KeysOwner(near)         the widget that has the keyboard now; else the focus widget of the
//                           window of `near` (or `near` itself)
//   HoldsKeys(w)            w has the keyboard, or (a child widget) would have it as its
//                           window's focus widget
//   GiveKeysBack(back, activate)
//                           back takes the keyboard (its window first made active when
//                           `activate`, as after a box that was a window of its own)
//   UseDetectableAutoRepeat()
//                           on X, a held key repeats as presses alone (no release between
//                           them); asked once, when the first window is made
#pragma once

class QWidget;

namespace qv {

QWidget* KeysOwner(QWidget* near);
bool HoldsKeys(const QWidget* w);
void GiveKeysBack(QWidget* back, bool activate);
void UseDetectableAutoRepeat();

}  // namespace qv
