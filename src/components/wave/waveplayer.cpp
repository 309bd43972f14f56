#include "components/wave/waveplayer.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/factory.h"
#include "core/inst_input.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/archive.h"
#include "platform/exec/exec.h"

namespace {

// Buffer blocks of deleted players: section routines hold their addresses until the next
// stream build replaces them, so they are freed during a later build, under the engine lock.
std::vector<void*>& RetiredBlocks() {
  static std::vector<void*> v;
  return v;
}

int Addr(const void* p) { return static_cast<int>(qv::exec::Addr32(p)); }

}  // namespace

CInstWaveFile::CInstWaveFile(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
  m_block = static_cast<Block*>(qv::exec::AllocData(sizeof(Block)));  // zero-filled
  if (!m_block) return;
  const int pos = Addr(&m_block->position), left = Addr(m_block->left), right = Addr(m_block->right);
  char b[512];
  std::snprintf(b, sizeof b,
                "mov eax,%d;\r\nmov eax,[eax];\r\nand eax,65535;\r\nshl eax,2;\r\npush eax;\r\nadd eax,%d;\r\n"
                "fld [eax];\r\nfstp out%d[0];\r\npop eax;\r\npush eax;\r\nadd eax,%d;\r\nfld [eax];\r\n"
                "fstp out%d[0];\r\npop eax;\r\nmov eax,%d;\r\ninc [eax];\r\n",
                pos, left, 0, right, 1, pos);
  m_codeText = b;
  Recompile();
}

CInstWaveFile::~CInstWaveFile() {
  if (!m_block) return;
  EngineLockGuard lock;
  if (m_inSection)
    RetiredBlocks().push_back(m_block);
  else
    qv::exec::FreeData(m_block);  // no routine ever read it
}

void CInstWaveFile::R2L_Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos, int out) {
  m_inSection = true;
  CInstDynBase2::R2L_Compile(context, passId, stage, code, pPos, out);
}

void CInstWaveFile::R2L_AllocateOffsets(int passId, int* next, int out) {
  // A build runs under the engine lock: the routines that held retired blocks are replaced.
  for (void* b : RetiredBlocks()) qv::exec::FreeData(b);
  RetiredBlocks().clear();
  CInstDynBase2::R2L_AllocateOffsets(passId, next, out);
}

void CInstWaveFile::L2R_TriggerId(int changeId, int in) {
  if (in != 0 || !Input(0)) return;
  LoadFile(Input(0)->GetString(changeId));
}

bool CInstWaveFile::LoadFile(const std::string& path) {
  m_reader = std::make_unique<WaveFile>();
  WaveFormat format;
  if (m_reader->Open(path, &format, 1) != 0) return false;
  m_path = path;
  m_sampleRate = static_cast<int32_t>(format.samplesPerSec);
  m_channels = format.channels;
  m_dataSize = static_cast<int32_t>(m_reader->GetSize());
  // The data are taken as interleaved 16-bit stereo frames whatever the format says.
  const uint32_t frames = std::min<uint32_t>(m_reader->GetSize() / 4, kFrames);
  // Bytes the file does not deliver (a chunk shorter than its size field) stay zero.
  std::vector<int16_t> temp(size_t(frames) * 2, 0);
  m_reader->Rewind();
  uint32_t got = 0;
  m_reader->Read(reinterpret_cast<uint8_t*>(temp.data()), frames * 4, &got);
  if (!m_block) return true;
  EngineLockGuard lock;
  m_frameCount = static_cast<int32_t>(frames);
  std::memset(m_block->left, 0, sizeof m_block->left);
  std::memset(m_block->right, 0, sizeof m_block->right);
  for (uint32_t j = 0; j < frames; ++j) {
    m_block->left[j] = float(temp[2 * j]) / 32767.0f;
    m_block->right[j] = float(temp[2 * j + 1]) / 32767.0f;
  }
  return true;
}

void CInstWaveFile::SaveProperties(qv::CArchive& ar) {
  const int32_t n = m_block ? m_frameCount : 0;
  ar << n;
  for (int32_t j = 0; j < n; ++j) ar << m_block->left[j] << m_block->right[j];
}

void CInstWaveFile::LoadProperties(qv::CArchive& ar, int) {
  int32_t n = 0;
  ar >> n;
  if (n < 0 || n > kFrames)
    throw SchematicLoadError("Schematic Load: a Wave File's sample count " + std::to_string(n) +
                             " lies outside 0-65536");
  std::vector<float> pairs(size_t(n) * 2);
  for (auto& v : pairs) ar >> v;
  m_frameCount = n;
  if (!m_block) return;
  EngineLockGuard lock;
  for (int32_t j = 0; j < n; ++j) {
    m_block->left[j] = pairs[2 * j];
    m_block->right[j] = pairs[2 * j + 1];
  }
}

QV_REGISTER_COMPONENT(CInstWaveFile, 156);
