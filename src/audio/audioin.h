// Device audio inputs: ASIO In (158) and Direct Sound In (552). Each engine buffer the back
// end's input is copied into float channel buffers of the component and its read position
// set to 0; the component's part of the output's per-sample routine reads the sample at the
// read position of each channel into lane 0 of its output's slot and advances the position.
// The buffers, the read position and the buffer length lie in the low arena: their
// addresses are written into the code text.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/audioports.h"
#include "core/optionselector.h"

class CCode;

// The stream side shared by both inputs: channel buffers, read position, code and offsets.
class CInputStreamPart {
 public:
  CInputStreamPart();
  ~CInputStreamPart();
  CInputStreamPart(const CInputStreamPart&) = delete;
  CInputStreamPart& operator=(const CInputStreamPart&) = delete;

  // Makes `channels` buffers of `frames` floats (zeroed); false when the arena is full.
  // Buffers that move need new code (BuildCode).
  bool Resize(int channels, int frames);
  void BuildCode(CInst* owner, int outputs);
  void Clear();
  // The hand-over of one device buffer.
  void ReadFloat(const float* const* inputs, int ins, int frames);
  void ReadPcm16(const int16_t* samples, int count);

  void AllocateOffsets(CInst* owner, int passId, int* next);
  void Compile(CInst* owner, QvWord context, int passId, int stage, uint8_t* code, int* pos);
  void InitData2(CInst* owner, int passId, CSoundProcess* process, int lane);
  int GetOffset(int out) const;

  int Channels() const { return m_channels; }
  int Frames() const { return m_frames; }
  float* Buffer(int k) const { return k >= 0 && k < m_channels ? m_buffers + size_t(k) * size_t(m_frames) : nullptr; }
  int32_t ReadPosition() const { return m_state ? m_state[0] : 0; }
  int32_t BufferLength() const { return m_state ? m_state[1] : 0; }
  const std::string& CodeText() const { return m_text; }
  CCode* Code() const { return m_code.get(); }

 private:
  std::unique_ptr<CCode> m_code;
  std::string m_text;
  int32_t* m_state = nullptr;  // [0] read position, [1] buffer length
  float* m_buffers = nullptr;
  int m_channels = 0, m_frames = 0;
  int m_allocGuard = -1, m_initGuard = -1, m_laneGuard = -1;
  int m_stageGuard[4] = {-1, -1, -1, -1};
  std::vector<int32_t> m_offsets;
};

class CInstAsioIn : public CInstOptionSelector, public IAudioInputPort {
 public:
  IAudioInputPort* AudioInputPort() override { return this; }
  CInstAsioIn(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstAsioIn() override;

  std::string GetTypeName() override { return "ASIO In"; }
  std::string GetHelpText() override { return "Allows you to use input data from any ASIO device connected to your PC"; }
  void Init() override;
  int Select(int n, int flag) override;
  void Deselect(int n) override;
  std::string GetEmptyText() override { return "<no devices>"; }
  bool KeepsMissingChoice() const override { return true; }
  int GetRowCount() override;
  void Stop() override;
  void Start() override;
  void Detach() override;
  void Reattach() override;
  void OnPanelEvent(CMouseMsg* ev) override;
  bool PanelHitTest(float x, float y) override;  // the driver button counts
  // The option rows, then the driver's control-panel button (as ASIO Out's).
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  void R2L_AllocateOffsets(int passId, int* pNextOffset, int out) override { m_part.AllocateOffsets(this, passId, pNextOffset); }
  void R2L_Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos, int out) override {
    m_part.Compile(this, context, passId, stage, code, pPos);
  }
  void R2L_InitData2(int passId, CSoundProcess* process, int lane, int out) override {
    m_part.InitData2(this, passId, process, lane);
  }
  int R2L_GetOffset(int out) override { return m_part.GetOffset(out); }

  // IAudioInputPort
  int SelectedDevice() override { return m_selection; }
  void SelectDevice(int device) override { Reset(device); }
  void Deactivate() override;
  void PrepareBuffers(float* const* inputs, int ins, int frames) override { m_part.ReadFloat(inputs, ins, frames); }

  void Reset(int device);
  void ManageChannels();
  void FillDriverOptions();
  CInputStreamPart& Part() { return m_part; }
  const std::vector<CInstOutput*>& ParkedOutputs() const { return m_parked; }

 private:
  void AddMonoOutput();
  void Renumber();
  CInputStreamPart m_part;
  std::vector<CInstOutput*> m_parked;
  // Read from a schematic whose links are still to come: until Init, a driver's start parks
  // none of the outputs (a saved link needs its output, also beyond the driver's channels).
  bool m_awaitingLinks = false;
};

class CInstDirectSoundIn : public CInstOptionSelector, public IAudioInputPort {
 public:
  IAudioInputPort* AudioInputPort() override { return this; }
  CInstDirectSoundIn(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstDirectSoundIn() override;

  std::string GetTypeName() override { return "Direct Sound In"; }
  std::string GetHelpText() override {
    return "Allows you to receive mono data from a DirectSound device connected to your PC. Click to select the "
           "device you want to use";
  }
  void Init() override;
  int Select(int n, int flag) override;
  void Deselect(int n) override;
  std::string GetEmptyText() override { return "<no devices>"; }
  bool KeepsMissingChoice() const override { return true; }
  int GetRowCount() override;
  void Stop() override;
  void Start() override;
  void Detach() override;
  void Reattach() override;
  void R2L_AllocateOffsets(int passId, int* pNextOffset, int out) override { m_part.AllocateOffsets(this, passId, pNextOffset); }
  void R2L_Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos, int out) override {
    m_part.Compile(this, context, passId, stage, code, pPos);
  }
  void R2L_InitData2(int passId, CSoundProcess* process, int lane, int out) override {
    m_part.InitData2(this, passId, process, lane);
  }
  int R2L_GetOffset(int out) override { return m_part.GetOffset(out); }

  int SelectedDevice() override;
  void SelectDevice(int device) override;
  void Deactivate() override;
  void ReadBuffer16(const int16_t* samples, int count) override { m_part.ReadPcm16(samples, count); }

  void FillDeviceOptions();
  CInputStreamPart& Part() { return m_part; }

 private:
  void CreateOutputs();
  CInputStreamPart m_part;
  std::vector<int> m_deviceIds;
};
