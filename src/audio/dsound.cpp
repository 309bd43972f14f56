/*
 * Plays and captures 16-bit audio through ALSA devices behind a device-table and stream interface.
 * CDXLMain opens the one host stream through CDirectSound, and starting it fills part of the
 * playback ring before a timer thread takes over. At each tick that thread works out how many
 * blocks fit and passes them through a callback, which takes the engine lock and lets the current
 * engine read input and fill output. The engine pointer, the mute flag and the stop flags are
 * atomics because the timer thread reads them while other threads set them. A stream has to be
 * opened, then started, then closed; closing joins the timer thread before the devices and the
 * stream are freed.
 */
#include "audio/dsound.h"

#include <alsa/asoundlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "audio/engineside.h"
#include "core/audiomail.h"
#include "core/synth.h"
#include "platform/locks.h"
#include "platform/msgbox.h"

namespace {

constexpr uint32_t kStreamMagic = 0x18273645;
const char* const kStartFailure =
    "Direct Sound could not be started.\nThe most likely reason for this is that you have an application running "
    "that is using ASIO.\nTo solve the problem, close the application that is using ASIO or change it so that it "
    "uses Direct Sound instead.";

// ---- Device table ----

struct DeviceTable {
  // A device id is an index into this vector, so ids hold only until the table is cleared or built
  // again.
  std::vector<DirectSoundDeviceRecord> records;
  // Counts the holders of the table: Initialize calls, plus one taken by EnsureTable when it
  // builds the table itself. Terminate drops the records when the count reaches 0.
  int initCount = 0;
  // Id of the "default" record of the capture pass, not of the playback record with the same name;
  // -1 until a table is built.
  int defaultInput = -1;
  bool built = false;
};
DeviceTable& Table() {
  static DeviceTable t;
  return t;
}
std::recursive_mutex& TableMutex() {
  static std::recursive_mutex m;
  return m;
}

int g_lastHostError = 0;
std::string g_lastHostErrorText;

// Takes a negative ALSA code. Zero clears the text too, which StartStream uses when the thread
// cannot be made, since no ALSA code belongs to that failure.
void SetHostError(int err) {
  g_lastHostError = err;
  g_lastHostErrorText = err ? snd_strerror(err) : "";
}

// Replaces alsa-lib's own handler, which prints to stderr. Probing many devices makes failures
// ordinary, and they are read from return codes instead.
void SilentAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// What one device offers in one direction. When `ok` is false the device could not be opened or
// queried, and the other fields stay zero.
struct PcmCaps {
  bool ok = false;
  unsigned channelsMax = 0;
  unsigned rateMin = 0, rateMax = 0;
  bool rates[3] = {false, false, false};  // 11025, 22050, 44100
};

// Opens the device just long enough to query it. The open is non-blocking, so a device held by
// another program fails at once instead of holding up the table build.
PcmCaps ReadCaps(const std::string& name, snd_pcm_stream_t dir) {
  PcmCaps c;
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, name.c_str(), dir, SND_PCM_NONBLOCK) < 0) return c;
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  if (snd_pcm_hw_params_any(pcm, hw) >= 0) {
    c.ok = true;
    snd_pcm_hw_params_get_channels_max(hw, &c.channelsMax);
    int d = 0;
    snd_pcm_hw_params_get_rate_min(hw, &c.rateMin, &d);
    snd_pcm_hw_params_get_rate_max(hw, &c.rateMax, &d);
    const unsigned probe[3] = {11025, 22050, 44100};
    for (int i = 0; i < 3; ++i) {
      // Each rate is tested on a fresh copy, because setting the format narrows the parameter set
      // it is applied to and `hw` has to stay complete for the next round.
      snd_pcm_hw_params_t* t;
      snd_pcm_hw_params_alloca(&t);
      snd_pcm_hw_params_copy(t, hw);
      c.rates[i] = snd_pcm_hw_params_set_format(pcm, t, SND_PCM_FORMAT_S16_LE) >= 0 &&
                   snd_pcm_hw_params_test_rate(pcm, t, probe[i], 0) >= 0;
    }
  }
  snd_pcm_close(pcm);
  return c;
}

// ALSA descriptions may run over several lines; joined by spaces they fit a one-line list, so
// "Card\nFront" becomes "Card Front". Without a description the PCM name stands in.
std::string Describe(const char* name, const char* desc) {
  std::string d = desc ? desc : "";
  std::replace(d.begin(), d.end(), '\n', ' ');
  if (d.empty()) d = std::strcmp(name, "default") == 0 ? "Default" : name;
  return d;
}

// Builds playback records first, then capture records, so a device that does both gets two ids.
// With "default" and one playback-only device the ids are 0 and 1 for playback and 2 for the
// capture side of "default", which makes defaultInput 2. The public functions that get here hold
// TableMutex.
int BuildDeviceTable() {
  auto& t = Table();
  t.defaultInput = -1;
  t.records.clear();
  snd_lib_error_set_handler(&SilentAlsaErrors);
  struct Hint {
    std::string name, desc;
    bool out, in;
  };
  std::vector<Hint> hints;
  void** list = nullptr;
  if (snd_device_name_hint(-1, "pcm", &list) == 0 && list) {
    for (void** h = list; *h; ++h) {
      char* n = snd_device_name_get_hint(*h, "NAME");
      char* d = snd_device_name_get_hint(*h, "DESC");
      char* io = snd_device_name_get_hint(*h, "IOID");
      // "null" is ALSA's device that discards everything, so it is of no use in a list to choose
      // from.
      if (n && std::strcmp(n, "null") != 0) {
        // ALSA leaves IOID out for a device that works in both directions, hence a missing value
        // counts as output and as input.
        const bool out = !io || std::strcmp(io, "Output") == 0;
        const bool in = !io || std::strcmp(io, "Input") == 0;
        hints.push_back({n, Describe(n, d), out, in});
      }
      // The hint strings are allocated for the caller and need freeing one by one; free accepts
      // the null of a missing hint.
      free(n);
      free(d);
      free(io);
    }
    snd_device_name_free_hint(list);
  }
  // "default" is the primary device of both directions, listed first.
  auto def = std::find_if(hints.begin(), hints.end(), [](const Hint& h) { return h.name == "default"; });
  // Copied before the erase below, which would leave `def` pointing at another hint. When ALSA
  // lists no "default", or no hints at all, one is made up so that the table still has a primary
  // device to try.
  Hint primary = def != hints.end() ? *def : Hint{"default", "Default", true, true};
  if (def != hints.end()) hints.erase(def);
  primary.out = primary.in = true;
  hints.insert(hints.begin(), primary);

  for (int pass = 0; pass < 2; ++pass) {
    const bool output = pass == 0;
    for (const auto& h : hints) {
      if (output ? !h.out : !h.in) continue;
      DirectSoundDeviceRecord r;
      r.pcmName = h.name;
      r.primary = h.name == "default";
      r.info.name = h.desc;
      r.info.nativeSampleFormats = kDsInt16;
      // A device that cannot be queried still gets a record and so uses up an id; its channel and
      // rate fields keep their initial values, and readers of the table have to check the channel
      // count.
      const PcmCaps caps = ReadCaps(h.name, output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE);
      if (output) {
        if (caps.ok && caps.channelsMax > 0) {
          r.info.maxOutputChannels = caps.channelsMax >= 2 ? 2 : 1;
          const double mn = caps.rateMin, mx = caps.rateMax;
          r.sampleRates[0] = mn;
          r.sampleRates[1] = mx;
          // Equal limits such as 48000 and 48000 give one rate. Limits of 0 and 0 say nothing, so
          // 11025 to 48000 is assumed with a count of -1. A very wide span such as 8 to 384000
          // also gives -1, while 8000 to 96000 gives 2, with both ends stored.
          if (mn == mx) {
            if (mn != 0) r.info.numSampleRates = 1;
            else r.sampleRates[0] = 11025, r.sampleRates[1] = 48000, r.info.numSampleRates = -1;
          } else if (mn < 1000 && mx > 50000) {
            r.info.numSampleRates = -1;
          } else {
            r.info.numSampleRates = 2;
          }
        }
      } else {
        // Taken before the push_back below, so the current size is the id this record is about to
        // get.
        if (r.primary) t.defaultInput = static_cast<int>(t.records.size());
        if (caps.ok && caps.channelsMax > 0) {
          // Plugin devices can report thousands of channels, hence the cap at 32. The rate list is
          // filled for one or two channels; a device with 8 ends up with numSampleRates 0.
          r.info.maxInputChannels = static_cast<int>(std::min(caps.channelsMax, 32u));
          int n = 0;
          if (r.info.maxInputChannels <= 2) {
            const double rates[3] = {11025, 22050, 44100};
            for (int i = 0; i < 3; ++i)
              if (caps.rates[i]) r.sampleRates[n++] = rates[i];
          }
          r.info.numSampleRates = n;
        }
      }
      t.records.push_back(std::move(r));
    }
  }
  // Set only now, because growing the vector moves the records, and a pointer taken earlier into a
  // record's own rate array would point at its old place.
  for (auto& r : t.records) r.info.sampleRates = r.sampleRates;
  t.built = true;
  return 0;
}

// Lets the query functions work before Initialize. A build made here takes a count of its own:
// after a first query the count is 1, an Initialize and Terminate pair goes to 2 and back to 1,
// and the table survives. The caller holds TableMutex.
void EnsureTable() {
  auto& t = Table();
  if (!t.built) {
    if (t.initCount++ == 0) BuildDeviceTable();
  }
}

// Bytes of one sample. An unlisted format, or several formats combined, gives the error code
// itself, which OpenStream tells from a size by its sign.
int SampleSize(uint32_t format) {
  switch (format) {
    case kDsFloat32: return 4;
    case kDsInt16: return 2;
    case kDsInt32: return 4;
    case kDsInt24In32: return 4;
    case kDsPackedInt24: return 3;
    case kDsInt8: return 1;
    case kDsUInt8: return 1;
    default: return kDsSampleFormatNotSupported;
  }
}

// `given` tells a set value of 0 from no value. A variable that is missing, empty or longer than
// 31 characters counts as not given; text that is no number counts as given and reads as 0.
int EnvInt(const char* name, bool* given) {
  const char* v = std::getenv(name);
  *given = false;
  if (!v) return 0;
  const size_t n = std::strlen(v);
  if (n < 1 || n > 31) return 0;
  *given = true;
  return std::atoi(v);
}

}  // namespace

// ---- Stream ----

struct DirectSoundHostData {
  snd_pcm_t* playback = nullptr;
  snd_pcm_t* capture = nullptr;
  int bytesPerOutputFrame = 0;
  // Size of the playback ring in bytes as asked for in OpenDevices. GetOutputSpace caps its answer
  // with it, and ServiceBuffers subtracts free space from it to learn what is still queued.
  int outputBufferBytes = 0;
  int captureBufferBytes = 0;
  std::atomic<int> underflowCount{0};  // counted on the timer thread, read by the stream's stats
  // True from the start of playback until StopStream. Underflows are counted only while it is set,
  // so the filling before the start does not show up in the stats.
  bool outputRunning = false;
  // Frames the device has accepted since the stream was opened, silence included. framesPlayed
  // follows it by the device's delay and tells a draining stream when its last block has been
  // heard.
  double framesWritten = 0;
  double framesPlayed = 0;
  // One block of interleaved 16-bit samples, sized for the direction with more channels. Capture
  // reads into it, the callback works on it in place and playback writes from it, so its content
  // lasts for one step of the block loop.
  std::vector<int16_t> transfer;
  // Bytes of one block at the larger of the two channel counts; for 256 stereo frames that is 256
  // * 2 * 2 = 1024.
  int bytesPerUserBuffer = 0;
  std::thread timer;
  std::atomic<bool> insideService{false};
  // Keeps a run of failing blocks to a single box. The next block that goes through clears it, so
  // a later failure is shown again.
  bool failureReported = false;
};

// One open stream. It owns `host`, and CloseStream frees both.
struct DirectSoundStream {
  uint32_t magic = 0;
  uint32_t framesPerBuffer = 0;
  uint32_t numberOfBuffers = 0;
  double sampleRate = 0;
  int inputChannels = 0;
  int outputChannels = 0;
  int inputDevice = -1;
  int outputDevice = -1;
  uint32_t inputFormat = 0;
  uint32_t outputFormat = 0;
  DirectSoundHostData* host = nullptr;
  DirectSoundCallback callback = nullptr;
  void* userData = nullptr;
  uint32_t flags = 0;
  // The timer loop runs while this is set. stopSoon lets the queued audio play out first, while
  // stopNow ends the loop without waiting for it.
  std::atomic<int> active{0};
  std::atomic<int> stopSoon{0};
  std::atomic<int> stopNow{0};
  std::vector<uint8_t> userInput, userOutput;
  std::atomic<double> frameCount{0};  // advanced on the timer thread, read by the stream's stats
  unsigned periodMs = 0;
  unsigned buffersPerTick = 0;
};

namespace {

// Set while the host tries a stream with capture first: a failure then shows no box.
bool g_quietOpen = false;

// Set while a stream stops: a tick waiting for the engine gives up instead of blocking the stop.
std::atomic<bool> g_streamStopping{false};

// The box of a failed block, made on the main thread.
struct BlockFailure {
  int err;
  const char* what;  // a literal
};
void ShowBlockFailure(const BlockFailure& f) {
  SetHostError(f.err);
  qv::PostMessageBox(std::string("Direct Sound ") + f.what + " failed: " + snd_strerror(f.err));
}

// Called for a failed block on either thread: StartStream services its first blocks on the
// caller's thread, later ones run on the timer thread.
void ReportBlockFailure(DirectSoundHostData* h, int err, const char* what) {
  const bool main = audiomail::OnMainThread();
  if (main) SetHostError(err);
  if (h->failureReported) return;
  h->failureReported = true;
  const BlockFailure f{err, what};
  // The timer thread neither allocates nor posts boxes: the main thread does both.
  if (main || !audiomail::PostValue(
                  [](void*, const void* p) {
                    // The message arrives as raw bytes, so BlockFailure has to stay trivially
                    // copyable, and `what` has to outlive the post, which a literal does.
                    BlockFailure g;
                    std::memcpy(&g, p, sizeof g);
                    ShowBlockFailure(g);
                  },
                  nullptr, f))
    ShowBlockFailure(f);
}

// Free bytes of the playback ring; an underflow restarts the ring from the write position.
int GetOutputSpace(DirectSoundStream* s) {
  auto* h = s->host;
  snd_pcm_sframes_t avail = snd_pcm_avail_update(h->playback);
  if (avail < 0) {
    if (h->outputRunning) ++h->underflowCount;
    snd_pcm_prepare(h->playback);
    if (h->outputRunning) snd_pcm_start(h->playback);
    avail = snd_pcm_avail_update(h->playback);
    if (avail < 0) avail = 0;
  }
  // The delay is what was written but not yet heard: 10240 frames written with a delay of 2048
  // means 8192 played. The max keeps the count from going backwards.
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(h->playback, &delay) == 0 && delay >= 0)
    h->framesPlayed = std::max(h->framesPlayed, h->framesWritten - static_cast<double>(delay));
  return static_cast<int>(std::min<snd_pcm_sframes_t>(avail * h->bytesPerOutputFrame, h->outputBufferBytes));
}

// Returns 0 or a negative ALSA code. After an underrun the device refuses data until it is
// prepared again, so the write is tried a second time; the explicit start is needed because
// ConfigurePcm keeps writes from starting the device.
int WriteOutput(DirectSoundStream* s, const void* src, uint32_t frames) {
  auto* h = s->host;
  snd_pcm_sframes_t w = snd_pcm_writei(h->playback, src, frames);
  if (w == -EPIPE) {
    if (h->outputRunning) ++h->underflowCount;
    snd_pcm_prepare(h->playback);
    w = snd_pcm_writei(h->playback, src, frames);
    if (w >= 0 && h->outputRunning) snd_pcm_start(h->playback);
  }
  if (w < 0) return static_cast<int>(w);
  // Counts the frames the device took rather than those offered, so that the played position
  // worked out from it stays true.
  h->framesWritten += static_cast<double>(w);
  return 0;
}

void SilenceFreeSpace(DirectSoundStream* s) {
  auto* h = s->host;
  const int freeBytes = GetOutputSpace(s);
  if (freeBytes <= 0 || h->bytesPerOutputFrame <= 0) return;
  // The transfer buffer, zeroed, is the silence (no buffer is made on the timer thread); the
  // callback no longer runs while the stream stops.
  std::fill(h->transfer.begin(), h->transfer.end(), int16_t(0));
  // Output frames that fit the transfer buffer: for 256 stereo frames, 512 samples * 2 bytes / 4
  // bytes per frame = 256. It is larger when the input has more channels than the output.
  const uint32_t chunk = static_cast<uint32_t>(h->transfer.size() * sizeof(int16_t) / size_t(h->bytesPerOutputFrame));
  uint32_t frames = static_cast<uint32_t>(freeBytes / h->bytesPerOutputFrame);
  while (frames > 0 && chunk > 0) {
    const uint32_t n = std::min(frames, chunk);
    if (WriteOutput(s, h->transfer.data(), n) < 0) return;
    frames -= n;
  }
}

// With 16-bit formats `in` and `out` are the same memory, so a callback has to finish with its
// input before it writes output.
int RunCallback(DirectSoundStream* s) {
  auto* h = s->host;
  const void* in = s->inputChannels > 0 ? (s->inputFormat == kDsInt16 ? h->transfer.data() : nullptr) : nullptr;
  void* out = s->outputChannels > 0 ? (s->outputFormat == kDsInt16 ? static_cast<void*>(h->transfer.data())
                                                                   : static_cast<void*>(s->userOutput.data()))
                                    : nullptr;
  int r = 0;
  // An exception leaving the timer thread would end the program. It is caught here, `r` stays 0
  // and the stream goes on with the next block.
  try {
    r = s->callback(in, out, s->framesPerBuffer, s->frameCount, s->userData);
  } catch (...) {
    auto box = [](void*, const void*) { qv::PostMessageBox("Error closing Direct Sound"); };
    if (audiomail::OnMainThread() || !audiomail::Post(box, nullptr)) box(nullptr, nullptr);
  }
  s->frameCount += s->framesPerBuffer;
  return r;
}

// Runs as many whole blocks as the devices allow now. Returns 0 to go on, or the callback's
// nonzero result, which OnTimer turns into a draining stop. StartStream calls it once before the
// device runs, to fill the ring.
int ServiceBuffers(DirectSoundStream* s) {
  auto* h = s->host;
  if (!h) return kDsInternalError;
  int inBytes = 0, outBytes = 0;
  if (s->inputChannels > 0 && h->capture) {
    snd_pcm_sframes_t a = snd_pcm_avail_update(h->capture);
    // An overrun stops capture. It is prepared and started again, and this tick counts no input.
    if (a < 0) {
      snd_pcm_prepare(h->capture);
      snd_pcm_start(h->capture);
      a = 0;
    }
    inBytes = static_cast<int>(a * s->inputChannels * 2);
  }
  if (s->outputChannels > 0 && h->playback) outBytes = GetOutputSpace(s);
  long bytes;
  if (s->inputChannels > 0 && s->outputChannels > 0) bytes = std::min(inBytes, outBytes);
  else bytes = s->inputChannels > 0 ? inBytes : outBytes;
  long blocks = h->bytesPerUserBuffer > 0 ? bytes / h->bytesPerUserBuffer : 0;
  // At most half the ring per call. With 1024-byte blocks, 5000 free bytes give 4 blocks; an empty
  // ring of 21 blocks gives 10 rather than 21, which also limits the filling before the start.
  blocks = std::min<long>(blocks, s->numberOfBuffers / 2);
  blocks = std::max<long>(blocks, 0);
  int result = 0;
  for (long b = 0; b < blocks; ++b) {
    if (s->inputChannels > 0 && h->capture) {
      snd_pcm_sframes_t r = snd_pcm_readi(h->capture, h->transfer.data(), s->framesPerBuffer);
      if (r < 0) {
        ReportBlockFailure(h, static_cast<int>(r), "capture");
        return result;
      }
    }
    result = RunCallback(s);
    if (result == kDsCallbackLater) {
      result = 0;
      // Asked again at the next tick while the device holds two blocks or more: a build that
      // holds the engine a moment longer then costs no silent block (the blocks of a tick come
      // back to back, and each would be answered at once).
      const long queued = long(h->outputBufferBytes) - (outBytes - b * long(h->bytesPerUserBuffer));
      // With a ring of 21504 bytes and 17408 free, 4096 are queued, at least two blocks of 1024,
      // so the block is put off. Below 2048 the silence the callback left in the buffer is written
      // instead. With capture the block is not put off, as its input has already been read.
      if (s->inputChannels == 0 && queued >= 2L * h->bytesPerUserBuffer) {
        // RunCallback has already advanced the count for a block that will not be written.
        s->frameCount -= s->framesPerBuffer;
        return 0;
      }
    }
    // A nonzero result ends the loop before the write, so the block that came with it is not
    // played.
    if (result != 0) return result;
    if (s->outputChannels > 0 && h->playback) {
      const int w = WriteOutput(s, h->transfer.data(), s->framesPerBuffer);
      if (w < 0) {
        ReportBlockFailure(h, w, "playback");
        return result;
      }
    }
    h->failureReported = false;
  }
  return result;
}

// One tick. A stop flag is looked at before any block is run, and insideService turns away a call
// that arrives while another is still servicing.
void OnTimer(DirectSoundStream* s) {
  auto* h = s ? s->host : nullptr;
  if (!h) return;
  if (h->insideService.load() || !s->active.load()) {
    if (s->active.load() && (s->stopNow.load() || s->stopSoon.load())) s->active.store(0);
    return;
  }
  if (s->stopNow.load()) {
    s->active.store(0);
    return;
  }
  if (s->stopSoon.load()) {
    if (s->outputChannels > 0 && h->playback) {
      // Silence behind the last real block keeps the ring from running dry while it plays out. The
      // call also refreshes framesPlayed, which the next line needs: with frameCount at 25600, the
      // stream ends once 25600 frames have been heard.
      SilenceFreeSpace(s);
      if (s->frameCount <= h->framesPlayed) s->active.store(0);
    } else {
      s->active.store(0);
    }
    return;
  }
  h->insideService.store(true);
  if (ServiceBuffers(s) != 0) s->stopSoon.store(1);
  h->insideService.store(false);
}

// Priority of the timer thread: real time where the system grants it (below JACK's usual
// process threads), so a busy machine does not starve the device.
constexpr int kTimerPriority = 70;

// Sleeps to absolute deadlines, so the time a tick takes does not add to the period, and a late
// tick is followed by a shorter sleep instead of lasting drift.
void TimerThread(DirectSoundStream* s) {
  qv::Thread::SetCurrentName("qv-alsa");
  qv::Thread::SetCurrentRealtime(kTimerPriority);
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  const long periodNs = static_cast<long>(s->periodMs) * 1000000L;
  while (s->active.load() && !s->stopNow.load()) {
    // The carry below is required: clock_nanosleep rejects a nanosecond part of a full second or
    // more and would return at once.
    next.tv_nsec += periodNs;
    while (next.tv_nsec >= 1000000000L) next.tv_nsec -= 1000000000L, ++next.tv_sec;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    // A stop set during the sleep skips the tick. StopStream therefore waits for at most the rest
    // of one period, or for the tick already under way.
    if (s->stopNow.load()) break;
    OnTimer(s);
  }
}

// Each step narrows what the device may do, and the first error skips the rest. The caller keeps
// ownership of `pcm` and closes it on failure.
bool ConfigurePcm(snd_pcm_t* pcm, int channels, unsigned rate, snd_pcm_uframes_t bufferFrames,
                  snd_pcm_uframes_t periodFrames, bool playback, int* err) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  int e = snd_pcm_hw_params_any(pcm, hw);
  if (e >= 0) e = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (e >= 0) e = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE);
  if (e >= 0) e = snd_pcm_hw_params_set_channels(pcm, hw, static_cast<unsigned>(channels));
  // Direction 0 asks for exactly this rate. A device without it fails here, and OpenDevices moves
  // on to the next candidate.
  if (e >= 0) e = snd_pcm_hw_params_set_rate(pcm, hw, rate, 0);
  if (e >= 0) {
    snd_pcm_uframes_t p = periodFrames;
    // The period size is only a wish, so its result is ignored; a buffer size that cannot be set
    // counts as a failure.
    snd_pcm_hw_params_set_period_size_near(pcm, hw, &p, nullptr);
    snd_pcm_uframes_t b = bufferFrames;
    e = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &b);
  }
  if (e >= 0) e = snd_pcm_hw_params(pcm, hw);
  if (e >= 0) {
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    e = snd_pcm_sw_params_current(pcm, sw);
    // The boundary is far larger than the ring, so a start threshold of that size cannot be
    // reached by writing. After each prepare the device waits for snd_pcm_start.
    snd_pcm_uframes_t boundary = 0;
    if (e >= 0) e = snd_pcm_sw_params_get_boundary(sw, &boundary);
    // Started by hand once prefilled (playback); capture starts at StartStream.
    if (e >= 0) e = snd_pcm_sw_params_set_start_threshold(pcm, sw, playback ? boundary : boundary);
    if (e >= 0) e = snd_pcm_sw_params(pcm, sw);
  }
  *err = e;
  return e >= 0;
}

// Drops queued audio instead of draining it, and clears the handles so that a second call does
// nothing. The timer thread must have ended by then, because it uses the same handles.
void ReleaseDevices(DirectSoundStream* s) {
  auto* h = s->host;
  if (!h) return;
  if (h->playback) {
    snd_pcm_drop(h->playback);
    snd_pcm_close(h->playback);
    h->playback = nullptr;
  }
  if (h->capture) {
    snd_pcm_drop(h->capture);
    snd_pcm_close(h->capture);
    h->capture = nullptr;
  }
}

// Allocates the host data, sizes the ring and opens playback before capture. Any failure closes
// what is already open and leaves `host` null, a state CloseStream accepts.
int OpenDevices(DirectSoundStream* s) {
  auto* h = new (std::nothrow) DirectSoundHostData();
  if (!h) return kDsInsufficientMemory;
  s->host = h;
  const int maxCh = std::max(s->inputChannels, s->outputChannels);
  auto fail = [&](int err) {
    ReleaseDevices(s);
    delete s->host;
    s->host = nullptr;
    if (!g_quietOpen) qv::MessageBox(kStartFailure);
    return err;
  };
  if (maxCh < 1) return fail(kDsInvalidChannelCount);
  h->bytesPerUserBuffer = maxCh * static_cast<int>(s->framesPerBuffer) * 2;
  h->transfer.assign(static_cast<size_t>(maxCh) * s->framesPerBuffer, 0);
  // The caller's count is a lower limit. The host passes 0, so the latency decides: 256 frames at
  // 44100 Hz give 21 blocks.
  s->numberOfBuffers = std::max<uint32_t>(s->numberOfBuffers,
                                          static_cast<uint32_t>(CDirectSound::BufferCount(s->framesPerBuffer, s->sampleRate)));
  const uint64_t deviceBytes = static_cast<uint64_t>(h->bytesPerUserBuffer) * s->numberOfBuffers;
  if (deviceBytes < 4) return fail(kDsBufferTooSmall);
  if (deviceBytes >= 0x10000000ull) return fail(kDsBufferTooBig);
  const unsigned rate = static_cast<unsigned>(std::lround(s->sampleRate));
  auto& t = Table();
  auto openOne = [&](int device, int channels, bool playback, snd_pcm_t** out, int* bytes) -> int {
    const snd_pcm_stream_t dir = playback ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
    // Back to frames, counted at the larger channel number: 21 blocks of 1024 bytes are 21504
    // bytes, or 5376 stereo frames, about 122 ms at 44100 Hz.
    const snd_pcm_uframes_t bufferFrames = deviceBytes / static_cast<uint64_t>(maxCh * 2);
    int err = 0;
    // The requested device goes first, then the others with enough channels in table order. Sound
    // may thus come from another device than the one asked for, while the stream keeps the
    // requested id.
    std::vector<int> order{device};
    for (int i = 0; i < static_cast<int>(t.records.size()); ++i) {
      const auto& info = t.records[static_cast<size_t>(i)].info;
      if (i != device && (playback ? info.maxOutputChannels : info.maxInputChannels) >= channels) order.push_back(i);
    }
    for (int id : order) {
      snd_pcm_t* pcm = nullptr;
      err = snd_pcm_open(&pcm, t.records[static_cast<size_t>(id)].pcmName.c_str(), dir, SND_PCM_NONBLOCK);
      if (err < 0) continue;
      if (!ConfigurePcm(pcm, channels, rate, bufferFrames, s->framesPerBuffer, playback, &err)) {
        snd_pcm_close(pcm);
        continue;
      }
      *out = pcm;
      *bytes = static_cast<int>(bufferFrames) * channels * 2;
      return 0;
    }
    // The error kept is that of the last candidate tried.
    SetHostError(err);
    return kDsHostError;
  };
  if (s->outputDevice >= 0 && s->outputChannels > 0) {
    h->bytesPerOutputFrame = s->outputChannels * 2;
    if (openOne(s->outputDevice, s->outputChannels, true, &h->playback, &h->outputBufferBytes) != 0)
      return fail(kDsHostError);
    snd_pcm_prepare(h->playback);
    s->frameCount = h->framesWritten;
  }
  if (s->inputDevice >= 0 && s->inputChannels > 0) {
    if (openOne(s->inputDevice, s->inputChannels, false, &h->capture, &h->captureBufferBytes) != 0)
      return fail(kDsHostError);
  }
  return 0;
}

}  // namespace

namespace CDirectSound {

// Every call adds a holder, even when a query has already built the table, and needs a Terminate
// of its own.
int Initialize() {
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  auto& t = Table();
  if (t.initCount++ == 0 && !t.built) return BuildDeviceTable();
  return 0;
}

// When the last holder leaves, the records go, and pointers from GetDeviceRecord and GetDeviceInfo
// go with them. Calls beyond the count do nothing.
int Terminate() {
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  auto& t = Table();
  if (t.initCount > 0 && --t.initCount == 0) {
    t.records.clear();
    t.built = false;
  }
  return 0;
}

int CountDevices() {
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  EnsureTable();
  return static_cast<int>(Table().records.size());
}

// Returns null for an id outside the table. The pointer leads into the table itself and is good
// only while the table stands.
const DirectSoundDeviceRecord* GetDeviceRecord(int id) {
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  EnsureTable();
  auto& r = Table().records;
  return id >= 0 && id < static_cast<int>(r.size()) ? &r[static_cast<size_t>(id)] : nullptr;
}

const DirectSoundDeviceInfo* GetDeviceInfo(int id) {
  const auto* r = GetDeviceRecord(id);
  return r ? &r->info : nullptr;
}

int DefaultInputDevice() {
  bool given = false;
  const int v = EnvInt("PA_RECOMMENDED_INPUT_DEVICE", &given);
  // The number from the environment is not compared with the table; OpenDirectSound finds out
  // through GetDeviceInfo, which gives null for an unknown id.
  if (given && v >= 0) return v;
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  EnsureTable();
  return Table().defaultInput;
}

int DefaultLatencyMs() { return 120; }

// Blocks needed to cover the latency, at least 2. For 256 frames at 44100 Hz a block lasts 5.8 ms,
// and floor(120 / 5.8 + 1) is 21; for 8192 frames it lasts 186 ms and the result 1 becomes 2.
int BufferCount(uint32_t framesPerBuffer, double sampleRate) {
  const double msPerBuffer = framesPerBuffer * 1000.0 / sampleRate;
  bool given = false;
  int latency = EnvInt("PA_MIN_LATENCY_MSEC", &given);
  if (!given) latency = DefaultLatencyMs();
  const double count = std::floor(latency / msPerBuffer + 1.0);
  // Written as a negation so that NaN, which fails every comparison, also ends up as 2. The cap
  // below keeps an infinite count out of the integer conversion.
  if (!(count >= 2)) return 2;
  return count > 1e6 ? 1000000 : static_cast<int>(count);
}

// Checks the arguments before anything is allocated. `*slot` is null on every failure past its own
// null check and receives the stream only once the devices are open.
int OpenStream(DirectSoundStream** slot, int inputDevice, int inputChannels, uint32_t inputFormat,
               const void* inputDriverInfo, int outputDevice, int outputChannels, uint32_t outputFormat,
               const void* outputDriverInfo, double sampleRate, uint32_t framesPerBuffer, uint32_t numberOfBuffers,
               uint32_t streamFlags, DirectSoundCallback callback, void* userData) {
  if (streamFlags > 3) return kDsInvalidFlag;
  if (!slot) return kDsBadStreamPtr;
  *slot = nullptr;
  if (inputDriverInfo || outputDriverInfo) return kDsHostError;
  if (inputDevice < 0 && outputDevice < 0) return kDsInvalidDevice;
  const int count = CountDevices();
  if (outputDevice >= count || inputDevice >= count) {
    qv::MessageBox("CDirectSound::OpenStream> invalid device id");
    return kDsInvalidDevice;
  }
  if (inputChannels <= 0 && outputChannels <= 0) return kDsInvalidChannelCount;
  int inSize = 0, outSize = 0;
  // Device and channel count have to agree in each direction: a device needs at least one channel,
  // and channels without a device are refused.
  if (inputDevice >= 0) {
    inSize = SampleSize(inputFormat);
    if (inSize < 0) return inSize;
    if (inputChannels <= 0) return kDsInvalidChannelCount;
  } else if (inputChannels > 0) {
    return kDsInvalidChannelCount;
  }
  if (outputDevice >= 0) {
    outSize = SampleSize(outputFormat);
    if (outSize < 0) return outSize;
    if (outputChannels <= 0) return kDsInvalidChannelCount;
  } else if (outputChannels > 0) {
    return kDsInvalidChannelCount;
  }
  if (!callback) return kDsNullCallback;
  auto* s = new (std::nothrow) DirectSoundStream();
  if (!s) return kDsInsufficientMemory;
  s->magic = kStreamMagic;
  s->framesPerBuffer = framesPerBuffer;
  s->numberOfBuffers = numberOfBuffers;
  s->sampleRate = sampleRate;
  s->inputChannels = std::max(inputChannels, 0);
  s->outputChannels = std::max(outputChannels, 0);
  s->inputDevice = inputDevice;
  s->outputDevice = outputDevice;
  s->inputFormat = inputFormat;
  s->outputFormat = outputFormat;
  s->callback = callback;
  s->userData = userData;
  s->flags = streamFlags;
  // From here on a failure has a stream to free; CloseStream copes with one whose host data does
  // not exist yet.
  auto failAfterAlloc = [&](int err) {
    CloseStream(s);
    return err;
  };
  // NaN passes both range comparisons, so isfinite has to catch it.
  if (sampleRate < 1000 || sampleRate > 200000 || !std::isfinite(sampleRate)) return failAfterAlloc(kDsInvalidSampleRate);
  if (framesPerBuffer == 0 || framesPerBuffer > 1u << 20) return failAfterAlloc(kDsBufferTooSmall);
  if (s->inputChannels > 0) s->userInput.assign(static_cast<size_t>(inSize) * s->inputChannels * framesPerBuffer, 0);
  if (s->outputChannels > 0) s->userOutput.assign(static_cast<size_t>(outSize) * s->outputChannels * framesPerBuffer, 0);
  const int r = OpenDevices(s);
  if (r < 0) return failAfterAlloc(r);
  *slot = s;
  return 0;
}

// Starts capture, fills and starts playback, then launches the timer thread. The first callbacks
// therefore run on the calling thread, before this function returns.
int StartStream(DirectSoundStream* s) {
  if (!s) return kDsBadStreamPtr;
  auto* h = s->host;
  if (!h) return kDsInternalError;
  s->frameCount = 0;
  g_streamStopping.store(false);
  if (s->inputChannels > 0 && h->capture) {
    int e = snd_pcm_prepare(h->capture);
    if (e >= 0) e = snd_pcm_start(h->capture);
    if (e < 0) {
      SetHostError(e);
      return kDsHostError;
    }
  }
  if (s->outputChannels > 0 && h->playback) {
    const int r = ServiceBuffers(s);
    if (r < 0) return r;
    if (r == 0) {
      h->framesPlayed = 0;
      const int e = snd_pcm_start(h->playback);
      // An error from a device that is running all the same is not treated as a failure.
      if (e < 0 && snd_pcm_state(h->playback) != SND_PCM_STATE_RUNNING) {
        SetHostError(e);
        return kDsHostError;
      }
      h->outputRunning = true;
    }
  }
  // These flags are set before the thread exists, because its loop ends at once if it finds
  // `active` at 0 or an old stopNow.
  s->active.store(1);
  s->stopSoon.store(0);
  s->stopNow.store(0);
  // A tick covers about a quarter of the ring. With 21 blocks of 256 frames at 44100 Hz that is 5
  // blocks, or 29 ms; with 2 blocks it is one block of 5 ms, which the clamp raises to 10.
  s->buffersPerTick = std::max<uint32_t>(s->numberOfBuffers / 4, 1);
  unsigned period = static_cast<unsigned>(s->buffersPerTick * s->framesPerBuffer * 1000u /
                                          static_cast<unsigned>(s->sampleRate));
  s->periodMs = std::clamp(period, 10u, 100u);
  try {
    h->timer = std::thread(&TimerThread, s);
  } catch (...) {
    s->active.store(0);
    SetHostError(0);
    return kDsHostError;
  }
  return 0;
}

// Can be called again on a stopped stream. It must not run on the timer thread, which cannot join
// itself; a callback ends its stream by returning a nonzero value.
int StopStream(DirectSoundStream* s, bool) {
  if (!s) return kDsBadStreamPtr;
  auto* h = s->host;
  if (h && (s->inputChannels > 0 || s->outputChannels > 0)) {
    // The tick may wait for the engine lock this thread holds: it gives up when told, so the
    // join never waits on it.
    g_streamStopping.store(true);
    s->stopNow.store(1);
    // The devices are touched only after the join, since a tick still under way may be reading or
    // writing them.
    if (h->timer.joinable()) h->timer.join();
    s->active.store(0);
    g_streamStopping.store(false);
    if (s->inputChannels > 0 && h->capture) snd_pcm_drop(h->capture);
    if (s->outputChannels > 0 && h->playback) {
      h->outputRunning = false;
      snd_pcm_drop(h->playback);
    }
  }
  return 0;
}

// The order matters: the stop joins the timer thread, and only then are the handles, the host data
// and the stream freed. OpenStream also uses it for a half-made stream.
int CloseStream(DirectSoundStream* s) {
  if (!s) return kDsBadStreamPtr;
  StopStream(s, false);
  ReleaseDevices(s);
  delete s->host;
  s->host = nullptr;
  s->magic = 0;
  delete s;
  return 0;
}

std::string LastHostErrorText() { return g_lastHostErrorText; }
int LastHostError() { return g_lastHostError; }

// Usable while the stream plays: the counters the timer thread changes are atomic, and the period
// values are set before that thread starts. A null stream gives the default values.
StreamStats GetStreamStats(const DirectSoundStream* s) {
  StreamStats st;
  if (!s) return st;
  st.framesPerBuffer = s->framesPerBuffer;
  st.numberOfBuffers = s->numberOfBuffers;
  st.timerPeriodMs = s->periodMs;
  st.buffersPerTick = s->buffersPerTick;
  st.frameCount = s->frameCount.load();
  st.underflows = s->host ? s->host->underflowCount.load() : 0;
  st.active = s->active.load() != 0;
  st.inputChannels = s->inputChannels;
  st.outputChannels = s->outputChannels;
  return st;
}

}  // namespace CDirectSound

// ---- Host object ----

namespace {
// State of the one host stream. `running` means that the stream is open, whether or not it has
// been started.
struct HostState {
  std::atomic<CSynth*> engine{nullptr};
  int defaultInput = -1;
  DirectSoundStream* stream = nullptr;
  bool running = false;
  std::atomic<bool> muted{false};
};
HostState& H() {
  static HostState h;
  return h;
}
}  // namespace

namespace CDXLMain {

// Opens without starting. Returns 0 when open, -1 when a stream is open already, 2 for a refused
// sample rate and 1 for other failures.
int OpenDirectSound(int outputDevice, int sampleRate) {
  auto& h = H();
  if (h.running) return -1;
  h.defaultInput = CDirectSound::DefaultInputDevice();
  if (CDirectSound::Initialize() != 0) {
    CDirectSound::Terminate();
    return 1;
  }
  // Capture from the default input device; a machine without a usable one still plays.
  int inputDevice = h.defaultInput;
  const DirectSoundDeviceInfo* in = CDirectSound::GetDeviceInfo(inputDevice);
  // Capture is opened with two channels, so a mono input, or an id that is not in the table,
  // leaves the stream with playback alone.
  if (!in || in->maxInputChannels < 2) inputDevice = -1;
  g_quietOpen = inputDevice >= 0 && outputDevice >= 0;
  int r = CDirectSound::OpenStream(&h.stream, inputDevice, inputDevice >= 0 ? 2 : 0, kDsInt16, nullptr, outputDevice,
                                   2, kDsInt16, nullptr, static_cast<double>(sampleRate), 256, 0, 1, &StreamCallback,
                                   nullptr);
  g_quietOpen = false;
  // Only a device error leads to a second try without capture; a bad rate or id would fail the
  // same way again. This try is not quiet, so its failure does show the box.
  if (r == kDsHostError && inputDevice >= 0 && outputDevice >= 0) {
    r = CDirectSound::OpenStream(&h.stream, -1, 0, kDsInt16, nullptr, outputDevice, 2, kDsInt16, nullptr,
                                 static_cast<double>(sampleRate), 256, 0, 1, &StreamCallback, nullptr);
  }
  if (r == 0) {
    h.running = true;  // open: StopDirectSound closes it, started or not
    return 0;
  }
  if (h.stream) {
    CDirectSound::CloseStream(h.stream);
    h.stream = nullptr;
  }
  CDirectSound::Terminate();
  return r == kDsInvalidSampleRate ? 2 : 1;
}

int RunDirectSound() {
  auto& h = H();
  if (!h.running || !h.stream) return 1;
  if (CDirectSound::StartStream(h.stream) == 0) return 0;
  StopDirectSound();
  return 1;
}

// Opens and starts in one go; nonzero results are those of OpenDirectSound, or 1 when the start
// fails, in which case the stream is closed again.
int StartDirectSound(int outputDevice, int sampleRate) {
  const int r = OpenDirectSound(outputDevice, sampleRate);
  return r != 0 ? r : RunDirectSound();
}

void StopDirectSound() {
  auto& h = H();
  int err = 0;
  if (h.running) {
    err = CDirectSound::CloseStream(h.stream);
    h.stream = nullptr;
  }
  CDirectSound::Terminate();
  if (err == 0) h.running = false;
  else qv::MessageBox("CDXLMain::StopDirectSound> error");
}

// Does nothing for an engine that is not the current one. The stream is stopped before the pointer
// is cleared, and since stopping joins the timer thread, no callback is still using the engine on
// return.
void ReleaseEngine(CSynth* engine) {
  auto& h = H();
  if (!engine || h.engine.load() != engine) return;
  if (h.running) StopDirectSound();
  h.engine.store(nullptr);
}

double GetSampleRate() { return H().running && H().stream ? H().stream->sampleRate : 0.0; }
bool IsRunning() { return H().running; }

// Appends to both lists in step. The ids are needed because devices without outputs are skipped,
// so a position in the list is not a device id.
void ListOutputDevices(std::vector<std::string>& names, std::vector<int>* ids) {
  const int n = CDirectSound::CountDevices();
  for (int id = 0; id < n; ++id) {
    const auto* info = CDirectSound::GetDeviceInfo(id);
    if (info && info->maxOutputChannels > 0) {
      names.push_back(info->name);
      if (ids) ids->push_back(id);
    }
  }
}

constexpr int kEngineWaitSliceMs = 5;

// Fills one block of 16-bit stereo: 256 frames are 512 samples, the count the engine calls take,
// and 1024 bytes, hence the factors 2 and 4. Returns 0 to go on or kDsCallbackLater to be asked
// again.
int StreamCallback(const void* input, void* output, uint32_t frames, double, void*) {
  auto& h = H();
  CSynth* engine = h.engine.load(std::memory_order_acquire);
  auto silence = [&] {
    if (output) std::memset(output, 0, static_cast<size_t>(frames) * 4);
    return 0;
  };
  if (!engine) return silence();
  // Take the engine lock here (recursively again inside the engine). The wait sleeps in the
  // lock itself (so priority inheritance lifts a holder while this real-time thread waits),
  // in short slices, so that a stop holding the lock never waits for this tick longer than
  // one slice. A stream build is not waited for: the section it replaces plays these blocks
  // (silence when none stands by) and the device plays on.
  if (!LockEngineForBuffer(kEngineWaitSliceMs, &g_streamStopping)) {
    if (g_streamStopping.load(std::memory_order_acquire) || !output || h.muted.load(std::memory_order_acquire))
      return silence();
    if (audio_engine::DirectSoundStandby(engine, static_cast<int32_t>(frames * 2), static_cast<int16_t*>(output)))
      return 0;
    // Nothing stands by (a build without a section standing by): asked again later, or
    // silent when the device runs low.
    silence();
    // With capture the answer is 0, because the input block has already been taken from the device
    // and cannot be offered again.
    return input ? 0 : kDsCallbackLater;
  }
  // Input goes first because both pointers may lead to the same buffer, which the output then
  // overwrites. It is passed on while muted too.
  if (input) audio_engine::DirectSoundInput(engine, static_cast<int32_t>(frames * 2), static_cast<const int16_t*>(input));
  if (output) {
    if (h.muted.load(std::memory_order_acquire)) std::memset(output, 0, static_cast<size_t>(frames) * 4);
    else audio_engine::DirectSoundBuffer(engine, static_cast<int32_t>(frames * 2), static_cast<int16_t*>(output));
  }
  // Balances the lock taken by LockEngineForBuffer; the returns above happen where it was not
  // obtained.
  qv::EngineLock().Unlock();
  return 0;
}

void SetMuted(bool muted) { H().muted.store(muted, std::memory_order_release); }
bool IsMuted() { return H().muted.load(); }
const DirectSoundStream* CurrentStream() { return H().stream; }

}  // namespace CDXLMain

// Hands the host stream to another engine. Null stops the stream and leaves no engine; a new
// engine replacing an old one starts only if it has Direct Sound selected, while the first engine
// starts without that question.
void SetDirectSoundEngine(CSynth* engine) {
  auto& h = H();
  CSynth* prev = h.engine.load();
  if (engine == prev) return;
  if (prev && !engine) {
    if (h.running) CDXLMain::StopDirectSound();
    h.engine.store(nullptr);
    return;
  }
  if (prev) {
    audio_engine::StopDirectSound(prev, false);
    if (!audio_engine::IsDirectSoundSelected(engine)) {
      h.engine.store(engine);
      return;
    }
  }
  // Stored before the start, since the blocks that fill the ring ask for the current engine and
  // would be silent without one.
  h.engine.store(engine);
  audio_engine::StartDirectSound(engine, false);
}

CSynth* GetDirectSoundEngine() { return H().engine.load(); }

// Changes only the pointer: a stream that is playing goes on and takes its next block from the new
// engine.
void AdoptDirectSoundEngine(CSynth* engine) { H().engine.store(engine); }

// Tries only whether the default playback device opens, without setting a format or rate. A busy
// device fails at once, and `why` is written only on failure.
bool AlsaDefaultOpens(std::string* why) {
  snd_lib_error_set_handler(&SilentAlsaErrors);
  snd_pcm_t* pcm = nullptr;
  const int e = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (e < 0) {
    if (why) *why = snd_strerror(e);
    return false;
  }
  snd_pcm_close(pcm);
  return true;
}
