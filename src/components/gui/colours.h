// Colours and colour matrices: Colour (with its swatch and the colour dialog), Colour
// Switch, Colour To Int, Int to Colour, Colour Matrix (parsed from text) and Colour Matrix
// Set.
#pragma once
#include <string>

#include "modules/propbinding.h"

// Colours in the system dialogs' 0x00BBGGRR form and back (opaque).
uint32_t ArgbToBgr(uint32_t argb);
uint32_t BgrToArgb(uint32_t bgr);

// A property with one ARGB colour, set by the dialog, by property text, by its bound panel or by a
// load. The dialog and the panel also send on output 0.
class CInstColour : public CInstProperty {
 public:
  using CInstProperty::CInstProperty;
  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override;
  void OnPanelEvent(CMouseMsg* ev) override;
  bool PanelHitTest(float x, float y) override;
  void SaveProperties(qv::CArchive& ar) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  // Hands out the member's own address, so a receiver that keeps the pointer sees later changes.
  uint32_t* R2L_GetColor(int changeId, int out) override { return &m_colour; }
  void ApplyPropertyValue(const std::vector<std::string>& args) override;
  void OnPropertyTrigger(int changeId, int value) override;
  void CreatePropertyLink() override;
  std::string GetTypeName() override { return "Colour"; }
  std::string GetHelpText() override { return "Defines a colour. Click on the colour swatch to change it"; }
  void RepaintIfShown();
  uint32_t m_colour = 0xFF000000u;
  // Used by OnPropertyTrigger to recognise a change id it has already handled.
  int32_t m_lastChangeId = 0;
};

// Keeps a copy of the colour from the input that last triggered, so a pull need not go back to
// that input.
class CInstLSwitchColour : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int changeId, int in) override;
  uint32_t* R2L_GetColor(int changeId, int out) override;
  void Init() override;
  void SaveProperties(qv::CArchive& ar) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  std::string GetTypeName() override { return "Colour Switch"; }
  std::string GetHelpText() override { return "Outputs data from the input which most recently changed"; }
  // Input index, 0 or 1, and the only state saved. A load turns larger values into 0.
  uint8_t m_selected = 0;
  // -1 means that no pull or trigger has been recorded yet, which makes the first pull read the
  // input.
  int32_t m_lastChangeId = -1;
  uint32_t m_colour = 0xFF000000u;
  // Above 0 while a send in fresh-id mode is running.
  int32_t m_reentry = 0;
};

class CInstColourToInt : public CInst {
 public:
  using CInst::CInst;
  int32_t R2L_GetInt(int changeId, int out) override;
  // The whole number as a float, not scaled to 0 to 1: 128 becomes 128.0.
  float R2L_GetFloat(int changeId, int out) override { return static_cast<float>(R2L_GetInt(changeId, out)); }
  std::string GetTypeName() override { return "Colour To Int"; }
  std::string GetHelpText() override {
    return "Splits a colour into alpha (transparenecy level), red, green and blue components";
  }
};

class CInstIntToColour : public CInst {
 public:
  using CInst::CInst;
  uint32_t* R2L_GetColor(int changeId, int out) override;
  std::string GetTypeName() override { return "Int to Colour"; }
  std::string GetHelpText() override {
    return "Specifies a colour by providing alpha (transparenecy level), red, green and blue components";
  }
  // Rebuilt on each pull; it is a member so that the returned pointer stays valid after the call.
  uint32_t m_colour = 0xFF000000u;
};

// The colour-matrix text: 25 comma-separated numbers into the process-wide parse buffer.
// Answers success; the numbers read before a failure are stored all the same.
bool ParseColourMatrixText(const std::string& text);
// Shared by each parse in the process, so copy the values out before another text is parsed.
float* ColourMatrixParseBuffer();  // 25 floats
// Set to 0 when a parse starts. After a failure it tells how many numbers were stored before the
// text stopped matching.
int& ColourMatrixParseCount();

class CInstColourMatrix : public CInst {
 public:
  CInstColourMatrix(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y);
  void L2R_TriggerId(int changeId, int in) override;
  void Init() override;
  // Output 1 reports whether the last parse succeeded; other outputs answer false.
  bool R2L_GetBoolean(int changeId, int out) override { return out == 1 && m_success; }
  CColourMatrix* R2L_GetColourMatrix(int changeId, int out) override;
  std::string GetTypeName() override { return "Colour Matrix"; }
  std::string GetHelpText() override {
    return "Creates a Colour Matrix from a string of comma separated matrix entries";
  }
  void Parse(int changeId);
  // The matrix as last parsed, kept apart from the copy that is handed out.
  CColourMatrix m_matrix;
  // The copy given to receivers, which may edit it; the next pull restores it from m_matrix.
  CColourMatrix m_output;
  bool m_success = false;
};

// Owns no matrix: it edits the one pulled from input 0 and answers null when there is none.
class CInstColourMatrixSet : public CInst {
 public:
  using CInst::CInst;
  CColourMatrix* R2L_GetColourMatrix(int changeId, int out) override;
  std::string GetTypeName() override { return "Colour Matrix Set"; }
  std::string GetHelpText() override { return "Sets a single element of a colour matrix to a particular value"; }
};
