// A held key on X: the server repeats it as a release and a press of one time, unless the
// client asks for XKB's detectable auto-repeat, where it sends the repeated presses alone.
// Asked for, a held note key can never be heard as released: telling a repeat's release
// from a real one by the press queued behind it fails whenever that press reaches the
// program late (a busy machine), and each such release would end the note and strike it
// again.
#include <QApplication>
#include <QGuiApplication>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "platform/qt_keys.h"

namespace qv {

void UseDetectableAutoRepeat() {
  static bool asked = false;
  if (asked) return;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app || QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  Display* d = x11 ? x11->display() : nullptr;
  if (!d) return;
  asked = true;
  Bool supported = False;
  XkbSetDetectableAutoRepeat(d, True, &supported);
  XFlush(d);
}

}  // namespace qv
