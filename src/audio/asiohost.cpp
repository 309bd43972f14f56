/*
 * Hosts one ASIO-role driver for the whole process and moves its audio between the driver's sample
 * formats and per-channel float buffers. Opening selects a driver from the list, creates its
 * double buffers and starts a worker thread; setting the processing flag and starting the driver
 * then lets buffers flow. A buffer arrives through AsioBufferSwitch, is handled there or on the
 * worker, and goes input conversion, engine callback, output conversion. All functions share the
 * single state behind S(). Stopping has to run in a fixed order: processing off, driver stopped,
 * worker joined, and then the buffers freed.
 */
#include "audio/asiohost.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "audio/devicewatch.h"
#include "audio/engineside.h"
#include "core/audiodriver.h"
#include "core/synth.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"

namespace {

constexpr int kMaxChannels = 32;
// Room for every input and output record at once: 32 + 32 channels.
constexpr int kMaxRecords = 64;

struct DriverInfo {
  std::string name = "No ASIO Driver";
  std::string errorMessage;
  void* systemReference = nullptr;
  int32_t inputChannels = 0;
  int32_t outputChannels = 0;
  int32_t minSize = 0, maxSize = 0, preferredSize = 0, granularity = 0;
  double sampleRate = 0;
  AsioBufferInfo bufferInfos[kMaxRecords];
  AsioChannelInfo channelInfos[kMaxRecords];
};

// An auto-reset event on an atomic flag: Set never blocks nor allocates.
class WakeEvent {
 public:
  // The release store pairs with the acquire in Wait, so whatever the setter wrote beforehand,
  // such as pendingIndex, is visible to the woken thread. Sets made before the waiter wakes merge
  // into a single wake.
  void Set() {
    m_flag.store(true, std::memory_order_release);
    m_flag.notify_one();
  }
  void Wait() {
    m_flag.wait(false, std::memory_order_acquire);
    m_flag.store(false, std::memory_order_relaxed);
  }

 private:
  std::atomic<bool> m_flag{false};
};

// The atomics are touched by the main, driver and worker threads. The driver pointer, the info and
// the float buffers are plain fields that the buffer road reads without a lock of their own, which
// is why StopAsioDriver ends the driver and the worker before it lets DisposeAsioBuffers change
// them.
struct AsioHostState {
  int32_t driverIndex = -1;
  int32_t inputCount = 6;
  int32_t outputCount = 2;
  // Masks and counts belong together: 0x3f has six bits set for inputCount 6, 0x3 has two for
  // outputCount 2. AsioControl code 15 sets all four at once.
  uint32_t inputMask = 0x3f;
  uint32_t outputMask = 0x3;
  std::atomic<CSynth*> activeEngine{nullptr};
  bool started = false;
  std::atomic<bool> paused{false};
  bool loaded = false;
  std::unique_ptr<IAsioDriver> driver;
  DriverInfo info;
  // These vectors own the samples; inputBuffers and outputBuffers point into them. Resizing a
  // vector while buffers run would leave those pointers dangling.
  std::vector<std::vector<float>> inputStore, outputStore;
  float* inputBuffers[kMaxChannels] = {};
  float* outputBuffers[kMaxChannels] = {};
  std::atomic<bool> processing{false};
  std::atomic<bool> quit{false};
  void* window = nullptr;
  AsioEngineCallbackFn engineCallback = nullptr;
  WakeEvent wake;
  std::thread worker;
  // A single slot rather than a queue: if the driver switches again before the worker reads it,
  // the worker processes just the newer index.
  std::atomic<int32_t> pendingIndex{0};
  std::atomic<uint32_t> samplePosition{0};
  AsioCallbacks callbacks;
  std::string openError;
  AsioResetHandler resetHandler = nullptr;
  std::atomic<int> resetRequests{0};
};

// Built on the first call. The state also holds the worker, and destroying a std::thread that is
// still joinable terminates the program, so the host has to be stopped before the process exits.
AsioHostState& S() {
  static AsioHostState s;
  return s;
}

// Bit 31 is left out, matching the ch < 31 test in CreateAsioBuffers: 0xffffffff and 0x7fffffff
// both count as 31.
int CountBits31(uint32_t mask) {
  int n = 0;
  for (int b = 0; b < 31; ++b) n += (mask >> b) & 1;
  return n;
}

// ---- Conversion helpers ----

int32_t SaturateToInt(double v, double lo, double hi) {
  // NaN is caught first because both comparisons below would be false for it. The limits are
  // tested as doubles before the cast, since casting a value outside the int32 range is undefined.
  if (std::isnan(v)) return 0;
  if (v <= lo) return static_cast<int32_t>(lo);
  if (v >= hi) return static_cast<int32_t>(hi);
  return static_cast<int32_t>(v);  // truncation toward zero
}

// Bytes per sample of one channel for the formats that ConvertFloatToAsio does not convert. It
// uses the size to fill such a buffer with zeros, so the output is silent instead of repeating old
// data.
int ZeroBytesPerFrame(int32_t type) {
  switch (type) {
    case kAsioInt16MSB: return 2;
    case kAsioInt24MSB: return 3;
    case kAsioInt32MSB: case kAsioFloat32MSB:
    case kAsioInt32MSB16: case kAsioInt32MSB18: case kAsioInt32MSB20: case kAsioInt32MSB24:
    case kAsioInt32LSB16: case kAsioInt32LSB18: case kAsioInt32LSB20: case kAsioInt32LSB24:
      return 4;
    case kAsioFloat64MSB: case kAsioFloat64LSB: return 8;
    default: return 0;  // undefined types: the buffer stays as it is
  }
}

// ---- Driver callbacks and the buffer road ----

int32_t AsioEngineCallback(float* const* inputs, float* const* outputs, int32_t ins, int32_t outs, int32_t frames,
                           int32_t position) {
  // Runs on the driver's thread or the worker. The order is the engine's audio-callback lock
  // first, then the global engine lock; each return path has to release what it took.
  auto& s = S();
  CSynth* engine = s.activeEngine.load(std::memory_order_acquire);
  auto silence = [&] {
    for (int i = 0; i < outs; ++i) std::memset(outputs[i], 0, sizeof(float) * static_cast<size_t>(frames));
    return 0;
  };
  if (engine) {
    // A stop holds this lock while it ends the driver: give up once processing was cleared
    // rather than block the driver's thread that the stop waits for.
    while (!engine->TryLockAudioCallback()) {
      // StopAsioDriver clears processing before it stops the driver, and this test is what lets
      // the waiting thread leave. Without it the stop could wait for this thread while this thread
      // waits for the lock.
      if (!s.processing.load(std::memory_order_acquire)) return silence();
      std::this_thread::yield();
    }
  }
  // Paused is tested after the lock was taken, so the lock must be given back before answering
  // with silence. Without an engine no lock was taken.
  if (s.paused.load(std::memory_order_acquire) || !engine) {
    if (engine) engine->UnlockAudioCallback();
    return silence();
  }
  // A stream build (a start, a buffer-size change, an edit that relinks) is not waited for:
  // the section it replaces plays this buffer (silence when there is none) and the server's
  // cycle goes on.
  if (!LockEngineForBuffer()) {
    // The standby section still runs under the audio-callback lock; only the global engine lock
    // was not obtained, so UnlockEngine must not be called on this path.
    const bool played = engine->RunStandbyBuffer(outputs, outs, frames);
    engine->UnlockAudioCallback();
    return played ? 0 : silence();
  }
  const int32_t r = audio_engine::AsioBuffer(engine, inputs, outputs, ins, outs, frames, position);
  UnlockEngine();
  engine->UnlockAudioCallback();
  return r;
}

// Handles one half of the double buffer from start to end. It is called from the driver's thread
// for direct processing and from the worker otherwise, and it does nothing while processing is
// off, so buffers arriving between open and run or during a stop are ignored.
void AsioProcessBuffer(int32_t index) {
  auto& s = S();
  if (!s.processing.load(std::memory_order_acquire)) return;
  const int32_t frames = s.info.preferredSize;
  // Keeps the index within the two buffers of a record, whatever the driver passes.
  index &= 1;
  for (int i = 0; i < s.inputCount; ++i)
    ConvertAsioToFloat(s.info.bufferInfos[i].buffers[index], s.info.channelInfos[i].type, frames, s.inputBuffers[i]);
  if (s.engineCallback)
    s.engineCallback(s.inputBuffers, s.outputBuffers, s.inputCount, s.outputCount, frames,
                     static_cast<int32_t>(s.samplePosition.load(std::memory_order_relaxed)));
  for (int i = 0; i < s.outputCount; ++i) {
    // Output records follow the input records in the shared arrays: with 6 inputs, output 0 is
    // record 6 and output 1 is record 7.
    const int r = s.inputCount + i;
    ConvertFloatToAsio(s.outputBuffers[i], s.info.bufferInfos[r].buffers[index], s.info.channelInfos[r].type, frames);
  }
  // Called after the last output was written, since it tells the driver that this half may be
  // played.
  if (s.driver) s.driver->outputReady();
  // The counter is unsigned so that it wraps without undefined behaviour in a long session. It
  // advances after the engine call, so the engine receives the position of the buffer's start.
  s.samplePosition.fetch_add(static_cast<uint32_t>(frames), std::memory_order_relaxed);
}

void AsioBufferSwitch(int32_t index, bool directProcess) {
  auto& s = S();
  if (directProcess) {
    AsioProcessBuffer(index);
    return;
  }
  // The index is stored before the wake; Set's release makes the relaxed store visible to the
  // worker.
  s.pendingIndex.store(index, std::memory_order_relaxed);
  s.wake.Set();
}

void AsioWorkerThread() {
  auto& s = S();
  for (;;) {
    s.wake.Wait();
    // Quit is tested after the wake and before any processing, so EndWorker's wake ends the loop
    // without handling one more buffer.
    if (s.quit.load(std::memory_order_acquire)) break;
    AsioProcessBuffer(s.pendingIndex.load(std::memory_order_relaxed));
  }
}

void DefaultResetHandler(CSynth* engine) {
  // The engine is whichever was active when the posted request ran, so it can be null or no longer
  // use ASIO; in both cases nothing is restarted.
  if (!engine || !audio_engine::IsAsioSelected(engine)) return;
  audio_engine::SyncSampleRate(engine, false);
  audio_engine::StopAsio(engine, false);
  audio_engine::StartAsio(engine, false);
}

void PostResetRequest() {
  auto& s = S();
  s.resetRequests.fetch_add(1);
  // A restart stops the driver and joins the worker, so it is left to the main thread and the
  // thread that brought the request can return at once. The engine is looked up when the post
  // runs, not when it was made.
  qv::PostToMainThread([] {
    auto& st = S();
    CSynth* engine = st.activeEngine.load();
    (st.resetHandler ? st.resetHandler : &DefaultResetHandler)(engine);
    WatchKeptDeviceChoices();  // a server that went away: its return starts the choice again
  });
}

void AsioSampleRateChanged(double rate) {
  CSynth* engine = S().activeEngine.load();
  // The notice reaches the engine on the main thread: the driver's thread never waits on a box.
  qv::PostToMainThread([engine, rate] {
    // The pointer is compared before it is used: an engine that stopped being the active one in
    // the meantime is not touched.
    if (engine && engine == S().activeEngine.load()) audio_engine::AllSampleRateChanged(engine, rate);
  });
}

// ---- Open, buffers, dispose ----

void DisposeAsioBuffers() {
  auto& s = S();
  // The driver gives up its buffers before it is destroyed below. The caller must already have
  // ended the driver's callbacks and the worker, since both use the memory freed here. The info is
  // kept.
  if (s.driver) s.driver->disposeBuffers();
  s.inputStore.clear();
  s.outputStore.clear();
  std::fill(std::begin(s.inputBuffers), std::end(s.inputBuffers), nullptr);
  std::fill(std::begin(s.outputBuffers), std::end(s.outputBuffers), nullptr);
  s.driver.reset();
  s.loaded = false;
  s.driverIndex = -1;
}

// Makes one record per channel picked by the masks, inputs first, then asks the driver for buffers
// and sample types and allocates matching float buffers. Answers 0, -1 when the masks do not fit
// the driver, or the driver's own error.
int32_t CreateAsioBuffers() {
  auto& s = S();
  auto& info = s.info;
  int records = 0;
  int madeIns = 0, madeOuts = 0;
  for (int ch = 0; ch < info.inputChannels && records < kMaxRecords; ++ch)
    if (ch < 31 && ((s.inputMask >> ch) & 1)) {
      info.bufferInfos[records] = AsioBufferInfo{true, ch, {nullptr, nullptr}};
      ++records, ++madeIns;
    }
  for (int ch = 0; ch < info.outputChannels && records < kMaxRecords; ++ch)
    if (ch < 31 && ((s.outputMask >> ch) & 1)) {
      info.bufferInfos[records] = AsioBufferInfo{false, ch, {nullptr, nullptr}};
      ++records, ++madeOuts;
    }
  s.inputCount = std::min(s.inputCount, info.inputChannels);
  s.outputCount = std::min(s.outputCount, info.outputChannels);
  // The picked channels must be as many as the limited counts. Mask 0x7fffffff on a 2-channel
  // driver gives min(31, 2) = 2 and 2 records, which fits. Mask 0x5 on the same driver gives
  // min(2, 2) = 2 but just 1 record, as channel 2 does not exist, so it is refused.
  if (madeIns != s.inputCount || madeOuts != s.outputCount) return -1;
  const int32_t r = s.driver->createBuffers(info.bufferInfos, records, info.preferredSize, &s.callbacks);
  if (r != 0) return r;
  int32_t result = 0;
  for (int i = 0; i < records; ++i) {
    info.channelInfos[i] = AsioChannelInfo{};
    info.channelInfos[i].channel = info.bufferInfos[i].channelNum;
    info.channelInfos[i].isInput = info.bufferInfos[i].isInput;
    // The sample type read here picks the conversion for each buffer. A failed query ends the
    // loop, yet the float buffers below are still made and the error is returned afterwards.
    result = s.driver->getChannelInfo(info.channelInfos[i]);
    if (result != 0) break;
  }
  const size_t frames = static_cast<size_t>(std::max(info.preferredSize, 0));
  s.inputStore.assign(static_cast<size_t>(s.inputCount), std::vector<float>(frames));
  s.outputStore.assign(static_cast<size_t>(s.outputCount), std::vector<float>(frames));
  for (int i = 0; i < s.inputCount; ++i) s.inputBuffers[i] = s.inputStore[i].data();
  for (int i = 0; i < s.outputCount; ++i) s.outputBuffers[i] = s.outputStore[i].data();
  return result;
}

// Answers -1 when the index is out of range, the driver cannot be created or its init fails, with
// the reason in openError. Trouble after a successful init is reported by a posted message box and
// the answer is still 0.
int32_t OpenAsioDriver(int32_t index) {
  auto& s = S();
  s.loaded = false;
  s.driverIndex = index;
  s.openError.clear();
  const auto& list = AsioDriverList::Entries();
  if (index < 0 || index >= static_cast<int32_t>(list.size())) {
    s.openError = "driver " + std::to_string(index) + ": no such driver";
    s.driverIndex = -1;
    return -1;
  }
  const std::string listName = list[static_cast<size_t>(index)].name;
  if (list[static_cast<size_t>(index)].create) s.driver = list[static_cast<size_t>(index)].create();
  if (!s.driver) {
    s.openError = listName + ": the driver could not be created";
    s.driverIndex = -1;
    return -1;
  }
  // Starts from defaults so that nothing of the previous driver remains. Sizes and a rate recorded
  // before the open are lost here too.
  s.info = DriverInfo{};
  s.info.systemReference = s.window;
  if (!s.driver->init(s.window)) {
    std::string why = s.driver->getErrorMessage();
    s.openError = listName + ": " + (why.empty() ? std::string("the driver did not start") : why);
    s.loaded = false;
    s.driver.reset();
    s.driverIndex = -1;
    return -1;
  }
  s.info.name = s.driver->getDriverName();
  s.loaded = true;
  if (s.driver->getChannels(s.info.inputChannels, s.info.outputChannels) != 0) {
    qv::PostMessageBox("getChannels failed", "Error");
  } else {
    // Keeps the channel counts within the fixed arrays: at most 32 inputs and 32 outputs fill the
    // 64 records.
    s.info.inputChannels = std::clamp(s.info.inputChannels, 0, kMaxChannels);
    s.info.outputChannels = std::clamp(s.info.outputChannels, 0, kMaxChannels);
    if (s.driver->getBufferSize(s.info.minSize, s.info.maxSize, s.info.preferredSize, s.info.granularity) != 0) {
      qv::PostMessageBox("getBufferSize failed", "Error");
    } else {
      s.driver->getSampleRate(s.info.sampleRate);
      s.driver->outputReady();
    }
  }
  // The callbacks must be set before CreateAsioBuffers, which hands their address to the driver.
  s.callbacks.bufferSwitch = &AsioBufferSwitch;
  s.callbacks.sampleRateDidChange = &AsioSampleRateChanged;
  s.callbacks.asioMessage = &AsioMessage;
  if (CreateAsioBuffers() != 0) qv::PostMessageBox("", "Failed to create buffers");
  return 0;
}

void EndWorker() {
  auto& s = S();
  // Makes a second call harmless, which StopAsio relies on: it calls this after StopAsioDriver may
  // already have joined the worker.
  if (!s.worker.joinable()) return;
  // Quit is set before the wake so that the woken worker sees it. After the join it is cleared
  // again, or the next worker would leave at its first wake.
  s.quit.store(true, std::memory_order_release);
  s.wake.Set();
  s.worker.join();
  s.quit.store(false, std::memory_order_release);
}

void StopAsioDriver() {
  auto& s = S();
  if (!s.loaded) return;
  // The order matters. Clearing processing frees a callback that spins for the engine's lock,
  // stopping the driver ends new switches, joining the worker ends the last deferred buffer, and
  // after that the buffers can be freed.
  s.processing.store(false, std::memory_order_release);
  if (s.driver) s.driver->stop();
  EndWorker();
  DisposeAsioBuffers();
}

}  // namespace

// ---- Conversion ----

void ConvertAsioToFloat(const void* source, int32_t sampleType, int32_t frames, float* dest) {
  // A channel without a float buffer is skipped.
  if (!dest || frames <= 0) return;
  const auto* b = static_cast<const uint8_t*>(source);
  // A null source is sent to the default branch, which writes silence.
  if (!b) sampleType = -1;
  switch (sampleType) {
    case kAsioInt16LSB:
      for (int i = 0; i < frames; ++i) {
        int16_t v;
        std::memcpy(&v, b + 2 * i, 2);
        dest[i] = static_cast<float>(v) * (1.0f / 32768.0f);
      }
      break;
    case kAsioInt24LSB:
      for (int i = 0; i < frames; ++i) {
        const uint8_t* p = b + 3 * i;
        int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                         (static_cast<uint32_t>(p[2]) << 16));
        // Extends the sign of a 24-bit value: bytes 00 00 80 give 8388608, minus 16777216 is
        // -8388608, which scales to -1.0.
        if (v & 0x800000) v -= 0x1000000;
        dest[i] = static_cast<float>(v) * (1.0f / 8388608.0f);
      }
      break;
    case kAsioInt32LSB:
      for (int i = 0; i < frames; ++i) {
        int32_t v;
        std::memcpy(&v, b + 4 * i, 4);
        dest[i] = static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
      }
      break;
    case kAsioFloat32LSB:
      std::memcpy(dest, b, sizeof(float) * static_cast<size_t>(frames));
      break;
    default:
      std::memset(dest, 0, sizeof(float) * static_cast<size_t>(frames));
      break;
  }
}

void ConvertFloatToAsio(const float* source, void* dest, int32_t sampleType, int32_t frames) {
  if (!dest || !source || frames <= 0) return;
  auto* b = static_cast<uint8_t*>(dest);
  switch (sampleType) {
    case kAsioInt16LSB:
      for (int i = 0; i < frames; ++i) {
        // The factor is just under 32767.5 and the cast truncates: 1.0 gives 32767.49999, held at
        // 32767; -1.0 gives -32767; 0.5 gives 16383. Louder samples stop at the limits instead of
        // wrapping.
        const int16_t v = static_cast<int16_t>(SaturateToInt(source[i] * 32767.49999, -32768, 32767));
        std::memcpy(b + 2 * i, &v, 2);
      }
      return;
    case kAsioInt24LSB:
      for (int i = 0; i < frames; ++i) {
        const int32_t v = SaturateToInt(static_cast<double>(source[i]) * 8388607.0, -8388608, 8388607);
        b[3 * i] = static_cast<uint8_t>(v);
        b[3 * i + 1] = static_cast<uint8_t>(v >> 8);
        b[3 * i + 2] = static_cast<uint8_t>(v >> 16);
      }
      return;
    case kAsioInt32LSB:
      for (int i = 0; i < frames; ++i) {
        const int32_t v = SaturateToInt(static_cast<double>(source[i]) * 2147483647.49999, -2147483648.0, 2147483647.0);
        std::memcpy(b + 4 * i, &v, 4);
      }
      return;
    case kAsioFloat32LSB:
      // Float samples are copied unchanged, so values beyond 1.0 reach the driver without
      // limiting.
      std::memcpy(b, source, sizeof(float) * static_cast<size_t>(frames));
      return;
    default: {
      // Formats without a conversion are silenced when their size is known; for an unknown type
      // the size is 0 and the buffer is left alone, because writing a guessed length could run
      // past its end.
      const int z = ZeroBytesPerFrame(sampleType);
      if (z) std::memset(b, 0, static_cast<size_t>(z) * static_cast<size_t>(frames));
      return;
    }
  }
}

int32_t AsioMessage(int32_t selector, int32_t value) {
  switch (selector) {
    // Selector 1 asks whether the selector in value is answered here. The list has to match the
    // cases below: 4 is missing from both and gets 0.
    case 1: return (value == 2 || value == 3 || value == 5 || value == 6 || value == 7) ? 1 : 0;
    case 2: return 2;
    case 3:
      PostResetRequest();
      return 1;
    case 5: case 6: case 7: return 1;
    default: return 0;
  }
}

// ---- Operations ----

int32_t AsioControl(int32_t code, intptr_t a, intptr_t b) {
  // Code picks the operation; a and b are integers or pointers cast to intptr_t, so a caller must
  // pass exactly the type that the case casts back to.
  auto& s = S();
  switch (code) {
    case 0:
      s.engineCallback = reinterpret_cast<AsioEngineCallbackFn>(a);
      s.window = reinterpret_cast<void*>(b);
      return 0;
    case 1: {
      if (OpenAsioDriver(static_cast<int32_t>(a)) != 0) return -1;
      s.quit.store(false);
      s.worker = std::thread(&AsioWorkerThread);
      return s.driver->start();
    }
    case 2:
      StopAsioDriver();
      return 0;
    case 3:
      // Starts one buffer below zero: with 256 frames the first buffer is handed -256 and the
      // second 0. The negative value is stored wrapped in the unsigned counter and cast back when
      // read.
      s.samplePosition.store(static_cast<uint32_t>(-s.info.preferredSize));
      s.processing.store(true, std::memory_order_release);
      return 0;
    case 4:
      s.processing.store(false, std::memory_order_release);
      return 0;
    case 5:
      StopAsioDriver();
      EndWorker();
      return 0;
    case 6:
      ShowAsioControlPanel();
      return static_cast<int32_t>(AsioDriverList::Entries().size());
    case 7:
      return static_cast<int32_t>(AsioDriverList::Entries().size());
    case 8: {
      auto* out = reinterpret_cast<std::string*>(b);
      const auto& list = AsioDriverList::Entries();
      if (a < 0 || a >= static_cast<intptr_t>(list.size())) {
        if (out) *out = "Out Of Range";
        return -1;
      }
      std::string name = list[static_cast<size_t>(a)].name;
      // Limits a name to 127 characters: one of 130 becomes its first 124 plus three dots.
      if (name.size() > 127) name = name.substr(0, 124) + "...";
      if (out) *out = name;
      return 0;
    }
    case 9:
      if (a != 0) {
        s.info.preferredSize = static_cast<int32_t>(a);
        return 0;
      }
      switch (b) {
        case 0: return s.info.preferredSize;
        case 1: return s.info.minSize;
        case 2: return s.info.maxSize;
        case 3: return s.info.granularity;
        default: return 0;
      }
    case 10:
      if (a != 0) {
        s.info.sampleRate = static_cast<double>(a);
        if (s.driver) {
          s.driver->setSampleRate(static_cast<double>(a));
          // Reads the rate back, since the driver may refuse the request or settle on another one.
          s.driver->getSampleRate(s.info.sampleRate);
        }
        return 0;
      }
      if (auto* out = reinterpret_cast<float*>(b)) *out = static_cast<float>(s.info.sampleRate);
      return 0;
    case 13: {
      auto* ins = reinterpret_cast<int32_t*>(a);
      auto* outs = reinterpret_cast<int32_t*>(b);
      if (s.driver) {
        if (ins) *ins = s.info.inputChannels;
        if (outs) *outs = s.info.outputChannels;
        return 0;
      }
      if (ins) *ins = 0;
      if (outs) *outs = 0;
      return -1;
    }
    case 14:
      if (auto* out = reinterpret_cast<std::string*>(b)) *out = GetAsioOutputChannelName(static_cast<int>(a));
      return 0;
    case 15:
      s.inputMask = static_cast<uint32_t>(a);
      s.outputMask = static_cast<uint32_t>(b);
      // The counts are the channels asked for; CreateAsioBuffers lowers them to what the driver
      // has.
      s.inputCount = CountBits31(s.inputMask);
      s.outputCount = CountBits31(s.outputMask);
      return 0;
    case 16:
      if (auto* out = reinterpret_cast<std::string*>(b)) *out = GetAsioInputChannelName(static_cast<int>(a));
      return 0;
    default:
      return 0;
  }
}

int32_t OpenAsio(int driverIndex, int32_t, int32_t, void* window) {
  auto& s = S();
  if (s.started) return 0;
  s.window = window;
  // The two channel limits in the signature are unnamed and unused: the masks ask for channels 0
  // to 30 in both directions. The call must come before the open, which reads the masks while it
  // makes the buffers.
  AsioControl(15, 0x7fffffff, 0x7fffffff);
  if (OpenAsioDriver(driverIndex) != 0) {
    StopAsioDriver();
    return -1;
  }
  s.quit.store(false);
  s.worker = std::thread(&AsioWorkerThread);
  // Processing is still off here, so no buffer can reach the callback before RunAsio.
  AsioControl(0, reinterpret_cast<intptr_t>(&AsioEngineCallback), reinterpret_cast<intptr_t>(window));
  s.started = true;
  return 0;
}

int32_t RunAsio() {
  auto& s = S();
  if (!s.started || !s.driver) return -1;
  // Processing is on before the first buffer: the driver's first cycle reaches the engine.
  AsioControl(3);
  const int32_t r = s.driver->start();
  if (r != 0) {
    // A driver that did not start leaves the host stopped, with nothing running.
    const std::string why = s.driver->getErrorMessage();
    // The driver's message is fetched before StopAsio destroys the driver. StopAsio does not clear
    // openError, so the reason can still be read afterwards.
    s.openError = s.info.name + ": " + (why.empty() ? "the driver did not start" : why);
    StopAsio();
  }
  return r;
}

int32_t StartAsio(int driverIndex, int32_t maxInputs, int32_t maxOutputs, void* window) {
  if (S().started) return 0;
  const int32_t r = OpenAsio(driverIndex, maxInputs, maxOutputs, window);
  return r != 0 ? r : RunAsio();
}

void StopAsio() {
  auto& s = S();
  if (!s.started) return;
  s.processing.store(false, std::memory_order_release);
  StopAsioDriver();
  EndWorker();
  s.started = false;
  // Stopping also forgets the engine, so a later start has to record it again before buffers can
  // reach it.
  s.activeEngine.store(nullptr);
}

// Hands ASIO over to another engine. Null stops the host; otherwise the old engine is stopped
// first, and the new one is started unless it replaces an old one and has no ASIO device selected,
// in which case it is just recorded.
void SetAsioEngine(CSynth* engine) {
  auto& s = S();
  CSynth* active = s.activeEngine.load();
  if (engine == active) return;
  if (active) {
    if (!engine) {
      if (s.started) StopAsio();
      s.activeEngine.store(nullptr);
      return;
    }
    audio_engine::StopAsio(active, false);
    if (!audio_engine::IsAsioSelected(engine)) {
      s.activeEngine.store(engine);
      return;
    }
  }
  s.activeEngine.store(engine);
  audio_engine::StartAsio(engine, true);
  // Stored a second time because a StopAsio during the start, such as RunAsio makes when the
  // driver refuses, sets the active engine to null.
  s.activeEngine.store(engine);
}

void ReleaseAsioEngine(CSynth* engine) {
  auto& s = S();
  // An engine that does not own ASIO must not stop the one that does.
  if (!engine || s.activeEngine.load() != engine) return;
  if (s.started) StopAsio();
  s.activeEngine.store(nullptr);
}

CSynth* GetAsioEngine() { return S().activeEngine.load(); }
void SetActiveAsioEngine(CSynth* engine) { S().activeEngine.store(engine); }

bool SetAsioSampleRate(int32_t rate) {
  auto& s = S();
  s.info.sampleRate = rate;
  // Without a driver the rate is just recorded and counts as accepted, and the next open replaces
  // it.
  if (!s.driver) return true;
  const int32_t r = s.driver->setSampleRate(rate);
  s.driver->getSampleRate(s.info.sampleRate);
  return r == 0;
}

// The info outlives the driver: after a stop the rate and size getters still give the last
// driver's values, while the channel counts below check the driver and drop to 0.
float GetAsioSampleRate() { return static_cast<float>(S().info.sampleRate); }
int32_t GetAsioBufferSize() { return S().info.preferredSize; }
int32_t GetAsioMinBufferSize() { return S().info.minSize; }
int32_t GetAsioMaxBufferSize() { return S().info.maxSize; }
int32_t GetAsioBufferGranularity() { return S().info.granularity; }
int32_t GetAsioInputCount() { return S().driver ? std::min(S().info.inputChannels, kMaxChannels) : 0; }
int32_t GetAsioOutputCount() { return S().driver ? std::min(S().info.outputChannels, kMaxChannels) : 0; }

namespace {
std::string ChannelName(int channel, bool input) {
  auto& s = S();
  if (!s.driver) return {};
  AsioChannelInfo ci;
  ci.channel = channel;
  ci.isInput = input;
  if (s.driver->getChannelInfo(ci) != 0) return {};
  return ci.name.substr(0, 31);
}
}  // namespace

std::string GetAsioInputChannelName(int channel) { return ChannelName(channel, true); }
std::string GetAsioOutputChannelName(int channel) { return ChannelName(channel, false); }

void FillAsioDriverNames(std::vector<std::string>& names) {
  names.clear();
  const int n = static_cast<int>(AsioDriverList::Entries().size());
  for (int i = 0; i < n; ++i) {
    std::string name;
    // Goes through AsioControl so that long names are shortened the same way. Position in the list
    // equals driver index, which callers use to open a driver.
    AsioControl(8, i, reinterpret_cast<intptr_t>(&name));
    names.push_back(name);
  }
}

void ShowAsioControlPanel() {
  auto& s = S();
  if (!s.driver) {
    qv::MessageBox("No driver open", "ASIO Panel");
    return;
  }
  s.driver->controlPanel();
  // The user may have changed the rate in the panel, so it is read again.
  s.driver->getSampleRate(s.info.sampleRate);
}

std::string AsioOpenError() { return S().openError; }
bool IsAsioStarted() { return S().started; }
bool IsAsioProcessing() { return S().processing.load(); }
void SetAsioPaused(bool paused) { S().paused.store(paused, std::memory_order_release); }
bool IsAsioPaused() { return S().paused.load(); }
int32_t AsioSamplePosition() { return static_cast<int32_t>(S().samplePosition.load()); }
int64_t AsioXrunCount() { return S().driver ? S().driver->xrunCount() : 0; }
int32_t AsioDriverIndex() { return S().driverIndex; }
void SetAsioResetHandler(AsioResetHandler handler) { S().resetHandler = handler; }
int AsioResetRequests() { return S().resetRequests.load(); }
