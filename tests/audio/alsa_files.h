// A private ALSA configuration whose devices are file PCMs over the null device: what a
// stream plays lands in a raw file, what it captures comes from one.
#pragma once
#include <alsa/asoundlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class AlsaFiles {
 public:
  AlsaFiles() {
    m_dir = std::filesystem::temp_directory_path() / ("qv-alsa-" + std::to_string(getpid()));
    std::filesystem::create_directories(m_dir);
  }
  ~AlsaFiles() {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  std::filesystem::path Path(const std::string& name) const { return m_dir / name; }
  // Writes the configuration and makes ALSA read it afresh.
  void Configure(bool withCapture) {
    std::ofstream c(Path("asound.conf"));
    c << "pcm.null { type null }\n";
    c << "pcm.outfile { type file slave.pcm \"null\" file \"" << Path("out.raw").string() << "\" format \"raw\"";
    if (withCapture) c << " infile \"" << Path("in.raw").string() << "\"";
    c << " }\n";
    // Without capture the default device only plays.
    if (withCapture) c << "pcm.!default { type plug slave.pcm \"outfile\"";
    else c << "pcm.!default { type asym playback.pcm \"outfile\"";
    c << " hint { show on description \"Test default\" } }\n";
    c << "pcm.second { type file slave.pcm \"null\" file \"" << Path("second.raw").string()
      << "\" format \"raw\" hint { show on description \"Second\" } }\n";
    c.close();
    setenv("ALSA_CONFIG_PATH", Path("asound.conf").c_str(), 1);
    snd_config_update_free_global();
  }
  std::vector<int16_t> Read(const std::string& name) const {
    std::ifstream f(Path(name), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> r(bytes.size() / 2);
    std::memcpy(r.data(), bytes.data(), r.size() * 2);
    return r;
  }

 private:
  std::filesystem::path m_dir;
};
