// What the media family shows its tests and tools (no OpenCV, VLC or SDL here).
#pragma once
#include <cstdint>
#include <string>

class CInst;

namespace media {

// The flags word the last Haar detection passed to the detector (1 Canny pruning, 4 biggest
// object, 8 rough search).
int LastHaarFlags();

// The buffer sizes of a VLC component (657 or 603): ring frames, output buffer frames.
struct VlcBuffers {
  int ringFrames = 0;
  int outputFrames = 0;
};
VlcBuffers VlcBufferSizes(CInst* vlc);
// Its compiled code text (addresses in decimal).
std::string VlcCodeText(CInst* vlc);
// Whether a VLC component is running.
bool VlcRunning(CInst* vlc);
// Its output buffer of a channel (0 left, 1 right), filled by OnAudioBuffer.
const float* VlcOutputBuffer(CInst* vlc, int channel);

// Video components (661, 660): how many size probes ran in this process.
int VideoProbeCount();

}  // namespace media

namespace media {

// The PS2 pad's device record (DirectInput's 36-byte layout): four axes, the hat in
// hundredths of a degree (0xFFFFFFFF centred), twelve button bytes.
struct PadRecord {
  uint32_t axes[4];
  uint32_t hat;
  uint8_t buttons[12];
  uint8_t padding[4];
};
static_assert(sizeof(PadRecord) == 36, "the record is 36 bytes");
// The D-pad angle of a hat value (-1 released) and the four stick values of the axes
// (LThumbX, LThumbY, RThumbX, RThumbY).
int DPadOf(uint32_t hat);
void SticksOf(const uint32_t axes[4], float out[4]);

// The XInput-style pad reader: motor speeds of Vibrate(left, right) in 0..1.
void VibrationSpeeds(float left, float right, uint16_t* low, uint16_t* high);

}  // namespace media
