// Module borders: the components inside a module that stand for its connectors. An input
// border's output 0 carries what arrives at the module input it serves; an output border's
// input 0 feeds the module output it serves.
#pragma once
#include <string>

#include "core/inst.h"
#include "modules/forward_ops.h"

// Keeps the module's connector arrays in step when a border is deleted or put back.
class CInstCustomIn : public CInst {
 public:
  using CInst::CInst;
  void SetInIndex(int index) override { m_inIndex = index; }
  void Detach() override;
  void Reattach() override;
  CInstInput* m_savedConnector = nullptr;
  int m_inIndex = -1;
  ~CInstCustomIn() override;
};

class CInstCustomOut : public CInst {
 public:
  using CInst::CInst;
  void SetOutIndex(int index) override { m_outIndex = index; }
  void Detach() override;
  void Reattach() override;
  CInstOutput* m_savedConnector = nullptr;
  int m_outIndex = -1;
  ~CInstCustomOut() override;
};

// Type flags of the borders.
enum BorderTypeFlags : uint8_t { kBorderDeclared = 1, kBorderStream = 2, kBorderBoolStream = 4 };

class CInstAllIn : public CInstCustomIn {
 public:
  using CInstCustomIn::CInstCustomIn;
  ~CInstAllIn() override;
  virtual bool IsPropertyForwarder() { return false; }
  bool IsInputBorder(QvWord) override;
  bool IsOutputTemplate(int out) override;
  bool IsOutputStream(int out) override;
  bool IsOutputStreamBoolean(int out) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  std::string GetTypeName() override;
  std::string GetHelpText() override;
  void SetOutputType(int out, int type) override;
  void AdoptOutputType(int out) override;
  void R2L_SetInOutType(int changeId, int type, int out) override;
  CInst* Duplicate(CInstCustom* target) override;
  bool IsFixedPolyMono();
  bool IsFixedBoolPolyMono();
  QV_MODULE_PULLS(QV_DECLARE_FORWARD)

  uint8_t m_typeFlags = 0;
  std::string m_label;
  bool m_presetPassing = false;  // a preset call is being passed on (cycle guard)
};

class CInstAllOut : public CInstCustomOut {
 public:
  using CInstCustomOut::CInstCustomOut;
  ~CInstAllOut() override;
  virtual bool IsPropertyForwarder() { return false; }
  bool IsOutputBorder(QvWord) override;
  bool IsInputTemplate(int in) override;
  bool IsInputStream(int in) override;
  bool IsInputStreamBoolean(int in) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  std::string GetTypeName() override;
  std::string GetHelpText() override;
  void Init() override;
  void SetInputType(int in, int type) override;
  void AdoptInputType(int in) override;
  void ApplyInputType(int in, int type, bool setFlags);
  CInst* Duplicate(CInstCustom* target) override;
  void L2R_ReLink(int changeId, int in) override;
  void R2L_SetInOutType(int changeId, int type, int out) override;
  void L2R_RelinkInLinksChanged(int changeId, int in) override;
  bool L2R_AmIRunning(QvWord arg, int in) override;
  void L2R_TriggerId2(QvWord a, QvWord b, QvWord c, int in) override;
  bool IsFixedPolyMono();
  bool IsFixedBoolPolyMono();
  bool IsBooleanKind() const { return (m_typeFlags & kBorderBoolStream) != 0; }
  static void DrawThrough(CInstOutput* c, int changeId, qv::Graphics* g, float ox, float oy, float zoom,
                          CInst* drawState, const float* clip);
  QV_MODULE_PUSHES(QV_DECLARE_FORWARD)

  int m_lastId = -1;
  uint8_t m_typeFlags = 0;
  bool m_presetPassing = false;  // a preset call is being passed on (cycle guard)
};
