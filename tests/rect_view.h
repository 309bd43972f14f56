// An engine view that records the rectangles the engine asks it to repaint.
#pragma once
#include <array>
#include <vector>

#include "core/synth.h"

class RectView : public IEngineView {
 public:
  bool IsVisible() const override { return true; }
  void RedrawItem(CInst*) override {}
  void RedrawItemRect(int l, int t, int r, int b) override { rects.push_back({l, t, r, b}); }
  void UpdateNow() override {}
  void RedrawNavigator(bool) override {}
  std::vector<std::array<int, 4>> rects;
};
