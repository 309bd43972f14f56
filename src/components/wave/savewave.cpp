// Save Wave (539): writes a mem of float samples to a WAV file in one of four sample formats.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "components/wave/wavecodec.h"
#include "components/wave/wavecommon.h"
#include "core/factory.h"
#include "platform/pathparse.h"
#include "platform/safefile.h"
#include "platform/textfile.h"

using namespace wave;

class CInstWriteWave : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Save Wave"; }
  std::string GetHelpText() override { return "Saves data from a mem to a .wav file"; }
  void L2R_TriggerId(int id, int in) override {
    if (in == 1) Save(id);
  }

 private:
  void Save(int id) {
    MemBuffer* m = PinMem(this, 0, id);
    if (!m) return;
    const std::string path = PinString(this, 2, NewChangeId());
    const std::string folder = qv::GetFolderOfPath(path);
    if (folder.empty()) return;  // no folder named: nothing is saved
    // A missing folder is created with its missing levels, and the file written at once.
    qv::CreateFolderPath(folder);
    std::string name = qv::GetFileNameOfPath(path);
    qv::SplitFileExtension(name);
    if (name.empty()) return;
    const std::string file = folder + "\\" + name + ".wav";
    const int32_t rate = PinInt(this, 3, NewChangeId());
    const wavecodec::WriteFormat f = wavecodec::ParseWriteFormat(PinString(this, 4, NewChangeId()));
    const float* samples = MemFloats(m);
    const size_t n = size_t(MemFloatCount(m));
    std::vector<uint8_t> bytes;
    if (!wavecodec::EncodeHeader(n, m->m_channels, rate, f, &bytes)) {
      WaveMessage("Save Wave", std::to_string(n) + " samples do not fit a WAV file; " + file + " is not written");
      return;
    }
    // The take goes to a temporary beside the file and replaces it only when written whole: a
    // failed write (a full disk) ends the save with no message box, the previous take stays,
    // and why it failed goes to stderr once.
    qv::SafeFileWriter out;
    if (!out.Open(qv::TextFileNativePath(file))) {
      std::fprintf(stderr, "Save Wave: %s\n", out.Error().c_str());
      return;
    }
    // The samples are converted and written a block at a time: a long take needs no second copy.
    constexpr size_t kBlock = size_t(1) << 16;
    size_t next = 0;
    while (out.Write(bytes.data(), bytes.size()) && next < n) {
      const size_t count = std::min(kBlock, n - next);
      bytes.clear();
      wavecodec::EncodeSamples(samples + next, count, f, &bytes);
      next += count;
    }
    if (!out.Commit()) std::fprintf(stderr, "Save Wave: %s\n", out.Error().c_str());
  }
};
QV_REGISTER_COMPONENT(CInstWriteWave, 539);
