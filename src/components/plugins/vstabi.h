// Our declarations of the VST 2 plug-in interface as x86-64 Linux plug-ins see it: the
// instance record, events, time information and editor rectangle, with the opcodes and flags
// this host uses. Layouts are checked by static_assert against the published offsets.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vst2 {

struct Effect;
using HostCallback = intptr_t (*)(Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                  float opt);
using DispatcherProc = intptr_t (*)(Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                    float opt);
using ProcessProc = void (*)(Effect* effect, float** inputs, float** outputs, int32_t frames);
using SetParameterProc = void (*)(Effect* effect, int32_t index, float value);
using GetParameterProc = float (*)(Effect* effect, int32_t index);
using EntryProc = Effect* (*)(HostCallback host);

// The plug-in instance ("AEffect").
struct Effect {
  // The pointer after it needs 8-byte alignment, so four bytes of padding follow and dispatcher
  // lands at offset 8.
  int32_t magic;
  DispatcherProc dispatcher;
  ProcessProc process;
  SetParameterProc setParameter;
  GetParameterProc getParameter;
  int32_t numPrograms;
  int32_t numParams;
  int32_t numInputs;
  int32_t numOutputs;
  int32_t flags;
  intptr_t reserved1;
  intptr_t reserved2;
  int32_t initialDelay;
  int32_t realQualities;
  int32_t offQualities;
  float ioRatio;
  void* object;
  void* user;
  int32_t uniqueId;
  int32_t version;
  ProcessProc processReplacing;
};
// A plug-in is compiled apart from this program, so a shifted field would be misread without any
// message; these checks turn that into a compile error. For example, int32 fields at 80, 84 and 88
// put ioRatio at 92 and object at 96.
static_assert(offsetof(Effect, dispatcher) == 8 && offsetof(Effect, process) == 16);
static_assert(offsetof(Effect, setParameter) == 24 && offsetof(Effect, getParameter) == 32);
static_assert(offsetof(Effect, numPrograms) == 40 && offsetof(Effect, numParams) == 44);
static_assert(offsetof(Effect, numInputs) == 48 && offsetof(Effect, numOutputs) == 52);
static_assert(offsetof(Effect, flags) == 56 && offsetof(Effect, reserved1) == 64);
static_assert(offsetof(Effect, reserved2) == 72 && offsetof(Effect, initialDelay) == 80);
static_assert(offsetof(Effect, ioRatio) == 92 && offsetof(Effect, object) == 96);
static_assert(offsetof(Effect, user) == 104 && offsetof(Effect, uniqueId) == 112);
static_assert(offsetof(Effect, version) == 116 && offsetof(Effect, processReplacing) == 120);

constexpr int32_t kMagic = 0x56737450;  // "VstP"

// The general form of an event, 16 bytes of header and 16 of data. MidiEvent begins with the same
// four fields and is also 32 bytes long, so a list of Event pointers can refer to MIDI records;
// type tells the reader which one it has.
struct Event {
  int32_t type;
  int32_t byteSize;
  int32_t deltaFrames;
  int32_t flags;
  uint8_t data[16];
};
struct MidiEvent {
  int32_t type;  // 1
  int32_t byteSize;
  int32_t deltaFrames;
  int32_t flags;
  int32_t noteLength;
  int32_t noteOffset;
  uint8_t midiData[4];
  int8_t detune;
  uint8_t noteOffVelocity;
  uint8_t reserved1;
  uint8_t reserved2;
};
// Six int32 fields make 24 bytes; four MIDI bytes and four single-byte fields bring the record to
// 32.
static_assert(sizeof(MidiEvent) == 32 && offsetof(MidiEvent, midiData) == 24);
constexpr int32_t kMidiType = 1;

// An event list with room for N pointers (the published record declares two).
template <int N>
struct Events {
  // Four bytes of count, four of padding and eight reserved put events at offset 16 for any N. The
  // reader goes by numEvents, which must not exceed N.
  int32_t numEvents;
  intptr_t reserved;
  Event* events[N];
};
static_assert(offsetof(Events<2>, events) == 16);

// Eight doubles take 64 bytes and six int32 fields another 24, which gives 88 without padding.
struct TimeInfo {
  double samplePos;
  double sampleRate;
  double nanoSeconds;
  double ppqPos;
  double tempo;
  double barStartPos;
  double cycleStartPos;
  double cycleEndPos;
  int32_t timeSigNumerator;
  int32_t timeSigDenominator;
  int32_t smpteOffset;
  int32_t smpteFrameRate;
  int32_t samplesToNextClock;
  int32_t flags;
};
static_assert(sizeof(TimeInfo) == 88 && offsetof(TimeInfo, timeSigNumerator) == 64);

// Holds edges and not sizes, with top before left: the width is right - left.
struct Rect {
  int16_t top, left, bottom, right;
};
static_assert(sizeof(Rect) == 8);

// Dispatcher opcodes.
enum : int32_t {
  // The numbers are fixed by the interface, so entries may be added but not renumbered.
  effOpen = 0,
  effClose = 1,
  effSetProgram = 2,
  effGetParamLabel = 6,
  effGetParamDisplay = 7,
  effGetParamName = 8,
  effSetSampleRate = 10,
  effSetBlockSize = 11,
  effMainsChanged = 12,
  effEditGetRect = 13,
  effEditOpen = 14,
  effEditClose = 15,
  effEditIdle = 19,
  effEditTop = 20,
  effGetChunk = 23,
  effSetChunk = 24,
  effProcessEvents = 25,
  effGetEffectName = 45,
  effCanDo = 51,
};

// Host opcodes.
enum : int32_t {
  // These come from the plug-in through HostCallback and overlap the dispatcher's numbers: 6 is
  // amWantMidi here and effGetParamLabel there. The direction of the call decides the meaning.
  amAutomate = 0,
  amVersion = 1,
  amCurrentId = 2,
  amIdle = 3,
  amPinConnected = 4,
  amWantMidi = 6,
  amGetTime = 7,
  amProcessEvents = 8,
  amTempoAt = 10,
  amGetParameterQuantization = 12,
  amNeedIdle = 14,
  amGetSampleRate = 16,
  amGetBlockSize = 17,
  amWillReplaceOrAccumulate = 22,
  amGetVendorString = 32,
  amGetProductString = 33,
  amGetVendorVersion = 34,
  amVendorSpecific = 35,
  amCanDo = 37,
  amGetLanguage = 38,
  amUpdateDisplay = 42,
};

// Instance flags.
enum : int32_t {
  // Single bits of Effect::flags, to be tested with &. A synth with an editor and replacing
  // support has 1 + 16 + 256 = 273.
  effFlagsHasEditor = 1 << 0,
  effFlagsCanReplacing = 1 << 4,
  effFlagsIsSynth = 1 << 8,
};

}  // namespace vst2
