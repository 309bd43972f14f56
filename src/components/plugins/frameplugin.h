// plugin (150): hosts a frame plug-in, a library of this program's own interface that
// processes a sound process's data block in frames of 256 samples. The plug-in declares the
// component's connectors; the frame base's code calls ProcessFrame every 256 samples and the
// component passes it on for every active voice lane. Nothing of the plug-in is saved.
#pragma once
#include <cstdint>
#include <string>

#include "core/dynbase.h"

// The frame plug-in's interface: ten operations in this order (a plug-in built for it
// derives from this class), then its destructor.
class ZTPluginInterface {
 public:
  virtual int InputCount() = 0;
  virtual int OutputCount() = 0;
  virtual const char* InputName(int i) = 0;
  virtual const char* OutputName(int i) = 0;
  virtual int InputType(int i) = 0;
  virtual int OutputType(int i) = 0;
  virtual void Trigger(int changeId, int input) = 0;
  virtual void Process(uint8_t* dataBlock, int frames, int lane) = 0;
  virtual void AllocateFrameState(int* nextOffset) = 0;
  virtual void InitFrameLane(uint8_t* dataBlock, int lane) = 0;
  virtual ~ZTPluginInterface() = default;
};

// What the host hands to the plug-in's "main": two offset functions and the component.
struct ZTPluginHostRecord {
  int (*outputOffset)(void* component, int index);  // data-block offset of an output; 0 none
  int (*inputOffset)(void* component, int index);   // offset feeding an input; 0 out of range
  void* component;
};
using ZTPluginEntry = ZTPluginInterface* (*)(ZTPluginHostRecord* host);

class CInstZTPlugin : public CInstFrameBase {
 public:
  CInstZTPlugin(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y);
  ~CInstZTPlugin() override;
  std::string GetTypeName() override { return "plugin"; }
  // Loads install folder/ZTPlugins/name; false (a message box said why) when it fails.
  bool LoadPlugin(const std::string& name);
  void BuildConnectors();
  void ProcessFrame() override;
  // The passes for one data block (ProcessFrame reads the running one).
  void ProcessFrameOf(uint8_t* dataBlock);
  void AllocateFrameData(int* nextOffset) override;
  void InitFrameLane(uint8_t* dataBlock, int lane) override;
  void L2R_TriggerId(int changeId, int in) override;
  bool PanelHitTest(float x, float y) override;
  void OnPanelEvent(CMouseMsg* ev) override;
  void GetRect(int& left, int& top, int& width, int& height, float zoom) override;
  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  bool Loaded() const { return m_loaded; }
  ZTPluginInterface* Plugin() const { return m_plugin; }

  static int OutputOffsetOf(void* component, int index);
  static int InputOffsetOf(void* component, int index);

 private:
  void* m_library = nullptr;
  bool m_libraryOk = true;
  float m_faceW = 6.0f, m_faceH = 6.0f;
  ZTPluginInterface* m_plugin = nullptr;
  ZTPluginHostRecord* m_hostRecord = nullptr;
  bool m_loaded = false;
};
