// Modules as values (connector type Pointer): Pointer (121) outputs its own module, Child
// (124) finds a child module by caption, Reference (120) shows the module on its Pointer
// input as that module's symbol and keeps copies of its string variables, Sync (126) has
// one String input and no behaviour.
#pragma once
#include <vector>

#include "core/inst.h"

class CRefVarBase;

class CInstPointer : public CInst {
 public:
  using CInst::CInst;
  CInstCustom* R2L_GetInstCustom(int changeId, int out) override { return GetParent(); }
};

class CInstChild : public CInst {
 public:
  using CInst::CInst;
  CInstCustom* R2L_GetInstCustom(int changeId, int out) override;
  std::string GetTypeName() override { return "Child"; }
};

class CInstSync : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Sync"; }
};

class CInstReference : public CInst {
 public:
  using CInst::CInst;
  ~CInstReference() override;

  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  void GetRect(int& left, int& top, int& width, int& height, float zoom) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  void Init() override { ClearStringVars(); }
  // Connector upkeep after an edit.
  void TreeVisitA() override;
  bool IsReference() override { return true; }

  // Pulls input 0 afresh; on a change of module mirrors its input types and recollects the
  // string variables. Answers the module (or none).
  CInstCustom* ResolveModule();
  CRefVarBase* GetStringVar(int index);
  void ClearStringVars();
  void ManageInputs();
  void ManageOutputs();

  std::vector<CRefVarBase*> m_stringVars;
  CInstCustom* m_module = nullptr;

 private:
  CInstInput* NewInput(int type);
  CInstOutput* NewOutput(int type);
};
