// The program's cursors by id: each resource id shows the pointer its role calls for.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "platform/window.h"

namespace {

TEST(WindowCursor, ResourceIdsShowTheirRoles) {
  qv::Window w(nullptr, nullptr, qv::Window::kVisible);
  QWidget* widget = nullptr;
  for (QWidget* t : QApplication::topLevelWidgets())
    if (t->isVisible()) widget = t;
  ASSERT_TRUE(widget);
  const struct {
    int id;
    Qt::CursorShape shape;
  } cases[] = {
      {169, Qt::IBeamCursor},          // a name label, an item's text area
      {104, Qt::PointingHandCursor},   // a front-panel item
      {165, Qt::ForbiddenCursor},      // a refused link drop
      {155, Qt::ClosedHandCursor},     // panning
      {156, Qt::OpenHandCursor},       // ready to pan
      {qv::kCursorArrow, Qt::ArrowCursor},
  };
  for (const auto& c : cases) {
    w.SetCursor(c.id);
    EXPECT_EQ(widget->cursor().shape(), c.shape) << c.id;
  }
}

}  // namespace
