// Save Wave (539): writes a mem of float samples to a WAV file in one of four sample formats.
#include <unistd.h>

#include <string>

#include "components/wave/wavecodec.h"
#include "components/wave/wavecommon.h"
#include "core/factory.h"
#include "platform/pathparse.h"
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
    const std::vector<uint8_t> bytes =
        wavecodec::EncodeFile(MemFloats(m), size_t(MemFloatCount(m)), m->m_channels, rate, f);
    const int fd = qv::OpenRegularFileForWriting(qv::TextFileNativePath(file));
    if (fd < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (w <= 0) break;  // a failed write ends the save silently
      done += size_t(w);
    }
    ::close(fd);
  }
};
QV_REGISTER_COMPONENT(CInstWriteWave, 539);
