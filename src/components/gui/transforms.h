// Components that change how the rest of a View chain is drawn or reached: clip, smoothing,
// translate, rotate, scale, the draw loop and the mouse area. Each restores the surface
// (clip, smoothing, world transform) and the mouse message (x, y) after the components
// after it have been called.
#pragma once
#include <string>

#include "core/drawbase.h"

class CInstDrawClip : public CInstDrawBase {
 public:
  using CInstDrawBase::CInstDrawBase;
  void L2R_Draw(int changeId, qv::Graphics* g, float originX, float originY, float zoom, int in, CInst* drawState,
                const float* clip) override;
  std::string GetTypeName() override { return "Clip"; }
  std::string GetHelpText() override { return "Clips all drawing to a particular rectangular area"; }
};

class CInstSmooth : public CInstDrawBase {
 public:
  using CInstDrawBase::CInstDrawBase;
  void L2R_Draw(int changeId, qv::Graphics* g, float originX, float originY, float zoom, int in, CInst* drawState,
                const float* clip) override;
  std::string GetTypeName() override { return "Smooth"; }
  std::string GetHelpText() override { return "Switches graphics smoothing on or off"; }
};

class CInstDrawTranslate : public CInstDrawBase {
 public:
  using CInstDrawBase::CInstDrawBase;
  void L2R_Draw(int changeId, qv::Graphics* g, float originX, float originY, float zoom, int in, CInst* drawState,
                const float* clip) override;
  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override;
  bool L2R_HitTest(QvWord flag, int changeId, float x, float y, int in) override;
  bool R2L_GetWndArea(int changeId, float& x, float& y, float& w, float& h, int out) override;
  void R2L_RedrawArea(QvWord arg, float* area, int out) override;
  std::string GetTypeName() override { return "Translate"; }
  std::string GetHelpText() override {
    return "Performs a translation transformation on any GUI components connected to it";
  }
  void Offset(float& dx, float& dy);
};

class CInstDrawRotate : public CInstDrawBase {
 public:
  using CInstDrawBase::CInstDrawBase;
  void L2R_Draw(int changeId, qv::Graphics* g, float originX, float originY, float zoom, int in, CInst* drawState,
                const float* clip) override;
  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override;
  bool L2R_HitTest(QvWord flag, int changeId, float x, float y, int in) override;
  void R2L_RedrawArea(QvWord arg, float* area, int out) override;
  std::string GetTypeName() override { return "Rotate"; }
  std::string GetHelpText() override {
    return "Performs a rotate transformation on any GUI components connected to it";
  }
  // Pivot and angle (degrees clockwise) pulled with fresh change ids; false when not finite.
  bool Params(float& ox, float& oy, float& angle);
};

// Rotates (x, y) about (ox, oy) by `degrees` clockwise (screen axes, y down).
void RotatePoint(float& x, float& y, float ox, float oy, float degrees);

class CInstDrawScale : public CInstDrawBase {
 public:
  using CInstDrawBase::CInstDrawBase;
  void L2R_Draw(int changeId, qv::Graphics* g, float originX, float originY, float zoom, int in, CInst* drawState,
                const float* clip) override;
  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override;
  bool L2R_HitTest(QvWord flag, int changeId, float x, float y, int in) override;
  void R2L_RedrawArea(QvWord arg, float* area, int out) override;
  std::string GetTypeName() override { return "Scale"; }
  std::string GetHelpText() override {
    return "Performs a scale transformation on any GUI components connected to it. Scaling is about the origin of "
           "the View";
  }
  // False when a factor is 0 or not finite: nothing is drawn or passed then.
  bool Factors(float& sx, float& sy);
};

class CInstDrawLoop : public CInstDrawBase {
 public:
  using CInstDrawBase::CInstDrawBase;
  void L2R_Draw(int changeId, qv::Graphics* g, float originX, float originY, float zoom, int in, CInst* drawState,
                const float* clip) override;
  float R2L_GetFloat(int changeId, int out) override { return m_current; }
  int32_t R2L_GetInt(int changeId, int out) override;
  std::string GetTypeName() override { return "Draw Loop"; }
  std::string GetHelpText() override {
    return "Runs a loop between two float values causing a draw at the View output at each stage. The current "
           "value is available at the float output";
  }
  float m_current = 0.0f;
  static constexpr int kMaxPasses = 1001;
};

class CInstDrawMArea : public CInstDrawBase {
 public:
  using CInstDrawBase::CInstDrawBase;
  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override;
  bool L2R_HitTest(QvWord flag, int changeId, float x, float y, int in) override;
  int L2R_GetMouseCursor(int changeId, int in, float x, float y) override;
  std::string GetTypeName() override { return "Mouse Area"; }
  std::string GetHelpText() override {
    return "Makes an area of a View receive mouse messages. Use this to create hot-spots where you can click and "
           "interact";
  }
  // Inside the area, borders included; false without an area.
  bool Contains(int changeId, float x, float y);
};
