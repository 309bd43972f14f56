/*
 * Builds assembly text that reads or writes elements of a mem at a stream index, and the
 * components that run it. TakeMem pulls the mem from input 0 and publishes its address and last
 * index in a small block, which the compiled code reaches through fixed addresses, so a new mem
 * changes data and not code. Simple readers and writers compile their own text in the constructor;
 * 451 and 532 compile placeholder text into shared slots and patch it. The block changes under the
 * engine lock, and a deleted component's block outlives it until a later stream build.
 */
#include "components/wave/streams/wavereaders.h"

#include <cstdio>
#include <cstring>

#include "catalogue/conntype.h"
#include "compiler/code.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "platform/exec/exec.h"

namespace wavereaders {

namespace {

// Passes k six times, so a format may name the lane in up to six places; snprintf ignores the
// arguments it does not use. A piece longer than 255 characters would be cut off, so long
// sequences have to be split.
std::string Lane(const char* fmt, int k) {
  char b[256];
  std::snprintf(b, sizeof b, fmt, k, k, k, k, k, k);
  return b;
}

}  // namespace

std::string ReaderText(Element e, uint32_t dataAddr, uint32_t lastAddr, bool gate, uint32_t mask, bool sse2,
                       bool hopMono) {
  // Int and Nibbles take an index stream of 32-bit integers; the other elements take floats. This
  // decides the type of zero, the way of limiting and whether a conversion is needed.
  const bool intIndex = e == Element::Int || e == Element::Nibbles;
  std::string t = "float waveindex=0;\r\nfloat protected=0;\r\n";
  t += intIndex ? "int zero=0;\r\n" : "float zero=0;\r\n";
  if (e == Element::Byte || intIndex) t += "int ttt=0;\r\n";
  t += "push eax;\r\npush ebx;\r\n";
  // With mask 3 the body runs when ecx is 0, 4, 8 and so on. On the samples between, the jump
  // skips the output stores too, so this code leaves the outputs as they were.
  if (gate) t += "mov eax,ecx;\r\nand eax," + std::to_string(mask) + ";\r\ncmp eax,0;\r\njnz end;\r\n";
  const std::string data = std::to_string(dataAddr);
  // The slot's own address is a constant in the text; the second mov fetches the data address held
  // there now. Zero means no readable mem, and the jump comes before anything is read through it.
  t += "mov eax," + data + ";\r\nmov eax,[eax];\r\ncmp eax,0;\r\njz end;\r\n";
  t += "mov eax," + std::to_string(lastAddr) + ";\r\nmovaps xmm0,in1;\r\n";
  // Example with last index 5: an index of 9 gives a mask of all ones, so 5 is taken; an index of
  // 3 gives zeros and stays 3. The second mask clears lanes that are not above 0, so -3 becomes 0.
  if (intIndex) {
    // min(in1, last) and max(.., 0) as signed integers, through comparison masks.
    t += "movaps xmm1,[eax];\r\nmovaps xmm2,xmm0;\r\npcmpgtd xmm2,xmm1;\r\nandps xmm1,xmm2;\r\n"
         "andnps xmm2,xmm0;\r\norps xmm2,xmm1;\r\nmovaps xmm3,zero;\r\nmovaps xmm1,xmm2;\r\n"
         "pcmpgtd xmm1,xmm3;\r\nandps xmm2,xmm1;\r\nmovaps waveindex,xmm2;\r\n";
  } else {
    // minps first: a lane that is not a number takes the last index.
    t += "minps xmm0,[eax];\r\nmaxps xmm0,zero;\r\n";
    // Both conversions round by the current rounding mode, by default to the nearest integer and
    // to the even one on a tie, so 2.5 reads element 2 and 3.5 element 4. They do not truncate.
    if (sse2) {
      t += "cvtps2dq xmm0,xmm0;\r\nmovaps waveindex,xmm0;\r\n";
    } else {
      t += "movaps protected,xmm0;\r\n";
      for (int k = 0; k < 4; ++k) t += Lane("fld protected[%d];\r\nfistp waveindex[%d];\r\n", k);
    }
  }
  // Expects the byte offset in ebx and leaves the element's address in eax. The data slot is read
  // again for every lane because eax is overwritten in between.
  const std::string base = "mov eax," + data + ";\r\nmov eax,[eax];\r\nadd eax,ebx;\r\n";
  // Here ebx keeps the data address for all four lanes, so the slot is loaded once. The lane code
  // of this variant must therefore leave ebx alone.
  if (hopMono) t += "mov eax," + data + ";\r\nmov ebx,[eax];\r\n";
  for (int k = 0; k < 4; ++k) {
    switch (e) {
      // A frame is 8 bytes: index 5 gives offset 40, with the left float at 40 and the right one
      // at 44.
      case Element::Frame:
        t += Lane("mov eax,waveindex[%d];\r\nshl eax,3;\r\nmov ebx,eax;\r\n", k) + base +
             Lane("fld [eax];\r\nfstp out0[%d];\r\nadd eax,4;\r\nfld [eax];\r\nfstp out1[%d];\r\n", k);
        break;
      case Element::FloatBoth:
        // fst stores without popping and fstp pops, so one load feeds both outputs and leaves the
        // x87 stack level.
        t += Lane("mov eax,waveindex[%d];\r\nshl eax,2;\r\nmov ebx,eax;\r\n", k) + base +
             Lane("fld [eax];\r\nfst out0[%d];\r\nfstp out1[%d];\r\n", k);
        break;
      case Element::FloatLeft:
        if (hopMono)
          t += Lane("mov eax,waveindex[%d];\r\nshl eax,2;\r\nadd eax,ebx;\r\nfld [eax];\r\nfstp out0[%d];\r\n", k);
        else
          t += Lane("mov eax,waveindex[%d];\r\nshl eax,2;\r\nmov ebx,eax;\r\n", k) + base +
               Lane("fld [eax];\r\nfstp out0[%d];\r\n", k);
        break;
      case Element::Byte:
        // The and keeps the addressed byte, which is the lowest one of the loaded word on a
        // little-endian machine. fild can load from memory but not from a register, hence the
        // detour through ttt: byte 200 comes out as 200.0.
        t += Lane("mov eax,waveindex[%d];\r\nmov ebx,eax;\r\n", k) + base +
             Lane("mov eax,[eax];\r\nand eax,255;\r\nmov ttt[%d],eax;\r\nfild ttt[%d];\r\nfstp out0[%d];\r\n", k);
        break;
      case Element::Int:
        // The word travels through an integer register, so its bits arrive unchanged; an x87 load
        // and store could alter patterns that are NaNs when seen as floats.
        t += Lane("mov eax,waveindex[%d];\r\nshl eax,2;\r\nmov ebx,eax;\r\n", k) + base +
             Lane("mov eax,[eax];\r\nmov out0[%d],eax;\r\n", k);
        break;
      case Element::Nibbles:
        // Byte 0xA7 gives 10 on out0 and 7 on out1, both as integers. ebx can serve as the second
        // copy because the next lane sets it anew.
        t += Lane("mov eax,waveindex[%d];\r\nmov ebx,eax;\r\n", k) + base +
             Lane("mov eax,[eax];\r\nand eax,255;\r\nmov ebx,eax;\r\nshr eax,4;\r\nmov out0[%d],eax;\r\n"
                  "and ebx,15;\r\nmov out1[%d],ebx;\r\n",
                  k);
        break;
    }
  }
  // Both early jumps are taken after the two pushes, so every path has to pass these pops, in
  // reverse order, to keep the stack level.
  t += "end:\r\npop ebx;\r\npop eax;\r\n";
  return t;
}

// Copies the value inputs to the outputs before the first jump, so they pass through even when
// nothing is written. Then it turns lane 0 of the index into an integer, tests it against the
// bound and stores one element.
std::string WriterText(WriteElement e, uint32_t dataAddr, uint32_t lastAddr, uint32_t lastIntAddr,
                       uint32_t storeByteStub) {
  const std::string data = std::to_string(dataAddr), lastInt = std::to_string(lastIntAddr);
  std::string t = "float waveindex=0;\r\nfloat protected=0;\r\n";
  if (e == WriteElement::Byte) {
    t += "int zero=0;\r\nint ttt=0;\r\nmovaps xmm0,in2;\r\nmovaps out0,xmm0;\r\n";
  } else {
    // top: the largest float below 2^31, so that no index converts to the integer that
    // stands for "out of range" (which would pass the bound test as a negative number).
    t += "float zero=0;\r\nfloat top=2147483520;\r\nmovaps xmm0,in2;\r\nmovaps out0,xmm0;\r\n";
    if (e == WriteElement::Frame) t += "movaps xmm1,in3;\r\nmovaps out1,xmm1;\r\n";
  }
  // ecx is saved as well, because the byte variant hands its value to the store stub in it.
  t += "push eax;\r\npush ebx;\r\npush ecx;\r\n";
  t += "mov eax," + data + ";\r\nmov eax,[eax];\r\ncmp eax,0;\r\njz end;\r\n";
  // The byte writer limits its index, the float-index writers skip instead: with last index 5, an
  // index of 9 stores a byte at 5 here, but stores no float or frame.
  if (e == WriteElement::Byte) {
    // Lane 0 of the index limited to 0..last as signed integers (as Wave Read Int does).
    t += "mov eax," + std::to_string(lastAddr) +
         ";\r\nmovaps xmm0,in1;\r\nmovaps xmm1,[eax];\r\nmovaps xmm2,xmm0;\r\npcmpgtd xmm2,xmm1;\r\n"
         "andps xmm1,xmm2;\r\nandnps xmm2,xmm0;\r\norps xmm2,xmm1;\r\nmovaps xmm3,zero;\r\n"
         "movaps xmm1,xmm2;\r\npcmpgtd xmm1,xmm3;\r\nandps xmm2,xmm1;\r\nmovaps waveindex,xmm2;\r\n";
  } else {
    // Lane 0 only; not a number counts as 0. Past the last index nothing is written, however
    // far past it.
    t += "movaps xmm0,in1;\r\nmaxps xmm0,zero;\r\nminps xmm0,top;\r\nmovaps protected,xmm0;\r\nfld protected[0];\r\n"
         "fistp waveindex[0];\r\n";
  }
  // The index stays in eax for the store below. With last index 5, a float index of 5.4 has been
  // rounded to 5 and is written, while 5.6 has become 6 and jumps to the end. An index equal to
  // the bound is valid.
  t += "mov eax," + lastInt + ";\r\nmov ebx,[eax];\r\nmov eax,waveindex[0];\r\ncmp eax,ebx;\r\njg end;\r\n";
  switch (e) {
    case WriteElement::Frame:
      t += "shl eax,3;\r\nmov ebx,eax;\r\nmov eax," + data +
           ";\r\nmov eax,[eax];\r\nadd eax,ebx;\r\nfld in2[0];\r\nfstp [eax];\r\nadd eax,4;\r\n"
           "fld in3[0];\r\nfstp [eax];\r\n";
      break;
    case WriteElement::Float:
      t += "shl eax,2;\r\nmov ebx,eax;\r\nmov eax," + data +
           ";\r\nmov eax,[eax];\r\nadd eax,ebx;\r\nfld in2[0];\r\nfstp [eax];\r\n";
      break;
    case WriteElement::Byte:
      // One byte is stored, through the store stub (address in ebx, value in ecx): the code's
      // instruction set has no byte store, and rewriting the byte's whole word would touch the
      // three bytes after it, which may belong to someone else or change at the same moment.
      if (!storeByteStub) break;
      // The address is worked out in eax and then moved to ebx, because eax must be free to carry
      // the stub's address for the call.
      t += "mov ebx,eax;\r\nmov eax," + data +
           ";\r\nmov eax,[eax];\r\nadd eax,ebx;\r\nmov ebx,eax;\r\nmov ecx,in2[0];\r\nand ecx,255;\r\n"
           "mov eax," + std::to_string(storeByteStub) + ";\r\ncall eax;\r\n";
      break;
  }
  t += "end:\r\npop ecx;\r\npop ebx;\r\npop eax;\r\n";
  return t;
}

// Steps one byte at a time, since an immediate can start at any offset inside an instruction.
// Positions come out in ascending order, which PatchOwnCode relies on. A null stage or one shorter
// than 4 bytes gives an empty list.
std::vector<int> FindImmediates(const uint8_t* stage, int size, uint32_t value) {
  std::vector<int> at;
  uint8_t v[4];
  std::memcpy(v, &value, 4);
  for (int i = 0; stage && i + 4 <= size; ++i)
    if (std::memcmp(stage + i, v, 4) == 0) at.push_back(i);
  return at;
}

namespace {

// Called from the generated code through the stub. The write is exactly one byte wide, so the
// neighbouring bytes are not touched, and an address that maps to null is skipped.
uint32_t StoreByte(void*, uint32_t address, uint32_t value, uint32_t) {
  if (void* p = qv::exec::FromAddr32(address)) *static_cast<volatile uint8_t*>(p) = uint8_t(value);
  return 0;
}

}  // namespace

uint32_t StoreByteStub() {
  // Initialised once, on the first call, and safe when threads race for it. A result of 0 is
  // remembered too: a failed attempt is not repeated.
  static const uint32_t stub = [] {
    // Only the address of this variable matters: it gives the handle something unique and lasting
    // to stand for. StoreByte ignores its first argument.
    static int anchor = 0;
    const uint32_t handle = qv::exec::RegisterHandle(&anchor);
    return handle ? qv::exec::CreateEntryStub(&StoreByte, handle) : 0u;
  }();
  return stub;
}

}  // namespace wavereaders

using namespace wavereaders;

namespace {

// Blocks of deleted readers: section routines keep their addresses until the next stream
// build replaces them, so they are freed during a later build, under the engine lock.
std::vector<void*>& RetiredBlocks() {
  static std::vector<void*> v;
  return v;
}

// Uses a fresh change id for every pull. A component without input 0 counts as having no mem.
MemBuffer* PullMem(CInst* c) {
  CInstInput* in = c->Input(0);
  return in ? in->GetMem(c->NewChangeId()) : nullptr;
}

// The lock of the engine when the component has one.
struct MaybeEngineLock {
  // The decision is stored in held, so the destructor unlocks exactly when the constructor locked,
  // even if GetSynth would answer differently by then.
  explicit MaybeEngineLock(CInst* c) : held(c->GetSynth() != nullptr) {
    if (held) LockEngine();
  }
  ~MaybeEngineLock() {
    if (held) UnlockEngine();
  }
  bool held;
};

}  // namespace

CInstWaveReaderBase::CInstWaveReaderBase(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y, bool intIndex)
    : CInstDynBase2(c, p, s, x, y), m_intIndex(intIndex) {
  // The block needs an address that fits in 32 bits, because that address is written into the code
  // as an immediate. A null block is a state the other methods must allow for: the address getters
  // then return 0 and TakeMem publishes nothing.
  m_block = static_cast<WaveReaderBlock*>(qv::exec::AllocData(sizeof(WaveReaderBlock)));
  if (!m_block) std::fprintf(stderr, "Wave Read: no room for the reader's block\n");
  AddToSynthList();
}

CInstWaveReaderBase::~CInstWaveReaderBase() {
  m_link.Drop();
  if (!m_block) return;
  // Routines built earlier may still use this block's address. With data at 0 they take their jump
  // to the end, and the memory itself is kept on the retired list, which all instances share,
  // until a build frees it.
  EngineLockGuard lock;
  m_block->data = 0;
  RetiredBlocks().push_back(m_block);
}

void CInstWaveReaderBase::R2L_AllocateOffsets(int passId, int* next, int out) {
  // A build runs under the engine lock and replaces the routines that held retired blocks.
  for (void* b : RetiredBlocks()) qv::exec::FreeData(b);
  // The first reader or writer reached in a build frees the blocks of all deleted ones; emptying
  // the list keeps the next one from freeing them twice.
  RetiredBlocks().clear();
  CInstDynBase2::R2L_AllocateOffsets(passId, next, out);
}

// These addresses end up in compiled code, so they must not change while the instance lives: the
// block is allocated once and refilled in place.
uint32_t CInstWaveReaderBase::DataSlotAddress() const { return m_block ? qv::exec::Addr32(&m_block->data) : 0; }
uint32_t CInstWaveReaderBase::LastIndexIntAddress() const {
  return m_block ? qv::exec::Addr32(&m_block->lastIndexInt) : 0;
}
uint32_t CInstWaveReaderBase::LastIndexAddress() const { return m_block ? qv::exec::Addr32(m_block->lastIndex) : 0; }

// Callers hold the engine lock when there is an engine. Zeroed lanes suit both kinds of reader,
// since all-zero bits are integer 0 as well as 0.0f.
void CInstWaveReaderBase::ClearBlock() {
  if (!m_block) return;
  m_block->data = 0;
  m_block->dataBytes = 0;
  m_block->lastIndexInt = 0;
  std::memset(m_block->lastIndex, 0, sizeof m_block->lastIndex);
}

void CInstWaveReaderBase::L2R_TriggerId(int, int in) {
  if (in == 0) TakeMem();
}

void CInstWaveReaderBase::Detach() {
  // Detaching the links may re-link the inputs: leave the mem afterwards, and take none while
  // detached.
  m_detached = true;
  CInstDynBase2::Detach();
  MaybeEngineLock lock(this);
  m_link.Drop();
  ClearBlock();
}

void CInstWaveReaderBase::Reattach() {
  // The flag has to fall first, as TakeMem returns at once while it is set. If re-linking has
  // already taken the mem, the last call finds it held and does nothing.
  m_detached = false;
  CInstDynBase2::Reattach();
  TakeMem();
}

// Reports the last index, not a sample. A float-index reader stores float bits in an int32 lane,
// so they are copied out bit by bit; a cast would turn the bits of 5.0f into a huge number.
float CInstWaveReaderBase::R2L_GetFloat(int, int) {
  if (!m_block) return 0.0f;
  if (m_intIndex) return float(m_block->lastIndex[0]);
  float f;
  std::memcpy(&f, &m_block->lastIndex[0], 4);
  return f;
}

int32_t CInstWaveReaderBase::R2L_GetInt(int, int) { return m_intIndex && m_block ? m_block->lastIndex[0] : 0; }

void CInstWaveReaderBase::ForgetMem(MemBuffer* mem) {
  // Runs under the engine lock (the mem is destroyed inside ReleaseMemBuffer).
  if (m_link.Forget(mem)) ClearBlock();
}

// The pull happens before the lock is taken. If it yields the mem already held, nothing is done,
// so the block is refilled only when the pointer changes.
void CInstWaveReaderBase::TakeMem() {
  if (m_detached) return;
  MemBuffer* mem = PullMem(this);
  if (mem == m_link.Mem()) return;
  CSynth* synth = GetSynth();
  MaybeEngineLock lock(this);
  // Link and block change inside one locked stretch, so running code cannot meet the new link with
  // the old address. The block stays cleared through any rebuild below and is filled last.
  m_link.Take(mem);
  ClearBlock();
  if (!mem) return;
  const int32_t last = LastIndexOf(mem);
  if (FollowsChannels()) {
    const int32_t ch = mem->m_channels == 2 ? 2 : 1;  // 0 counts as mono
    if (ch != m_channels) {
      // Must be set before BuildCodeText, which picks the variant from m_channels. Changed code
      // then needs new stream routines, and the outputs are re-linked under one shared change id.
      m_channels = ch;
      BuildCodeText();
      if (synth) {
        synth->RebuildStreams(true);
        const int id = NewChangeId();
        for (int o = 0; o < GetOutputCount(); ++o)
          if (CInstOutput* out = Output(o)) out->ReLink(id);
      }
    }
  }
  if (!m_block) return;
  m_block->dataBytes = mem->m_size;
  // A mem below one element is held, but read from nowhere.
  m_block->data = last >= 0 ? qv::exec::Addr32(mem->m_pData) : 0;
  // A 4-byte mem read as 8-byte frames gives 4 / 8 - 1 = -1. The bound is raised to 0 so that it
  // stays a legal index, while data at 0 does the actual blocking.
  const int32_t l = last < 0 ? 0 : last;
  m_block->lastIndexInt = l;
  // The limit is applied to four lanes at once, so the same value is repeated in each. For last
  // index 5 an integer reader gets 5 and a float reader the bits of 5.0f.
  for (int32_t& lane : m_block->lastIndex) {
    if (m_intIndex) {
      lane = l;
    } else {
      const float f = float(l);
      std::memcpy(&lane, &f, 4);
    }
  }
}

// 342, 349, 379, 491, 482: own text with the real member addresses.
class CInstFixedWaveReader : public CInstWaveReaderBase {
 public:
  CInstFixedWaveReader(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y, Element e)
      : CInstWaveReaderBase(c, p, s, x, y, e == Element::Int || e == Element::Nibbles), m_element(e) {
    // Without a block there is no address to compile in, so the component keeps no code text. With
    // one, the text is built once here and stays valid for every later mem.
    if (!m_block) return;
    m_codeText = ReaderText(e, DataSlotAddress(), LastIndexAddress(), false, 0, false);
    Recompile();
  }

 protected:
  Element m_element;
};

class CInstPolyWaveRead : public CInstFixedWaveReader {
 public:
  CInstPolyWaveRead(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstFixedWaveReader(c, p, s, x, y, Element::Frame) {}
  std::string GetTypeName() override { return "Wave Read"; }
  std::string GetHelpText() override { return "Reads two samples for left and right channels from a stereo wave file"; }
  void Init() override {
    L2R_ReLink(NewChangeId(), 1);
    TakeMem();
  }
  // The index input asks its sources for a Poly stream; other inputs re-link nothing.
  void L2R_ReLink(int changeId, int in) override {
    if (in == 1 && Input(1)) Input(1)->SetInOutType(NewChangeId(), ConnType::Poly);
    (void)changeId;
  }

 protected:
  // The integer division drops an incomplete frame: 44 bytes hold 5 whole frames, so the last
  // index is 4. A mem below 8 bytes gives -1, which TakeMem handles.
  int32_t LastIndexOf(const MemBuffer* m) const override { return m->m_size / 8 - 1; }
};

class CInstPolyWaveReadMono : public CInstPolyWaveRead {
 public:
  CInstPolyWaveReadMono(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstPolyWaveRead(c, p, s, x, y) {
    if (!m_block) return;
    // The base constructor has already compiled the frame text; this replaces it with the
    // one-float read and compiles again. LastIndexOf has to change along with it, as both depend
    // on the element size.
    m_codeText = ReaderText(Element::FloatLeft, DataSlotAddress(), LastIndexAddress(), false, 0, false);
    Recompile();
  }
  std::string GetHelpText() override { return "Reads one sample from a mono wave file"; }

 protected:
  int32_t LastIndexOf(const MemBuffer* m) const override { return m->m_size / 4 - 1; }
};

class CInstPolyWaveReadByte : public CInstFixedWaveReader {
 public:
  CInstPolyWaveReadByte(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstFixedWaveReader(c, p, s, x, y, Element::Byte) {}
  std::string GetTypeName() override { return "Wave Read Byte"; }
  std::string GetHelpText() override { return "Reads data from a mem in byte (8 bit) size chunks"; }

 protected:
  // The bound depends on the channel count: 100 bytes give 49 for a two-channel mem and 99
  // otherwise.
  int32_t LastIndexOf(const MemBuffer* m) const override { return m->m_channels == 2 ? m->m_size / 2 - 1 : m->m_size - 1; }
};

class CInstPolyWaveReadInt : public CInstFixedWaveReader {
 public:
  CInstPolyWaveReadInt(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstFixedWaveReader(c, p, s, x, y, Element::Int) {}
  std::string GetTypeName() override { return "Wave Read Int"; }
  std::string GetHelpText() override { return "Reads data from a mem in int size chunks (32 bit)"; }

 protected:
  // For 80 bytes the last index is 9 with two channels and 19 otherwise.
  int32_t LastIndexOf(const MemBuffer* m) const override {
    return m->m_channels == 2 ? m->m_size / 8 - 1 : m->m_size / 4 - 1;
  }
};

class CInstPolyWaveReadNibbles : public CInstFixedWaveReader {
 public:
  CInstPolyWaveReadNibbles(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstFixedWaveReader(c, p, s, x, y, Element::Nibbles) {}
  std::string GetTypeName() override { return "Wave Read Nibbles"; }
  std::string GetHelpText() override {
    return "Reads data from a mem in byte (8 bit) size chunks and outpust this byte as two 4bit nibbles";
  }

 protected:
  int32_t LastIndexOf(const MemBuffer* m) const override { return m->m_channels == 2 ? m->m_size / 2 - 1 : m->m_size - 1; }
};

// ------------------------------------------------------------------------------------------
// Writers: 345 and 355 (float index, lane 0) and 377 (integer index). They hold their mem as
// readers do, so they never write into a mem that has gone.

class CInstMonoWaveWrite : public CInstWaveReaderBase {
 public:
  CInstMonoWaveWrite(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y, WriteElement e = WriteElement::Frame)
      : CInstWaveReaderBase(c, p, s, x, y, e == WriteElement::Byte), m_element(e) {
    if (!m_block) return;
    // Asking for the stub twice is cheap, as it is made once per process. If it is 0 the text
    // lacks the store but still passes in2 on to out0.
    m_codeText = WriterText(e, DataSlotAddress(), LastIndexAddress(), LastIndexIntAddress(),
                            e == WriteElement::Byte ? StoreByteStub() : 0);
    if (e == WriteElement::Byte && !StoreByteStub())
      std::fprintf(stderr, "Wave Write Byte: no store stub; the writer writes nothing\n");
    Recompile();
  }
  std::string GetTypeName() override { return "Wave Write Stereo"; }
  std::string GetHelpText() override { return "Writes stereo data to memory in a specified location"; }
  void Init() override {
    for (int in = 1; in < GetInputCount(); ++in) L2R_ReLink(NewChangeId(), in);
    TakeMem();
  }
  // Stream inputs ask their sources for a Mono stream; input 0 re-links nothing.
  void L2R_ReLink(int, int in) override {
    if (in > 0 && Input(in) && m_element != WriteElement::Byte) Input(in)->SetInOutType(NewChangeId(), ConnType::Mono);
  }

 protected:
  // Must agree with the offset scaling in WriterText. For 80 bytes the last index is 9 for frames,
  // 19 for floats and 79 for bytes, whatever the channel count.
  int32_t LastIndexOf(const MemBuffer* m) const override {
    return m_element == WriteElement::Frame ? m->m_size / 8 - 1 : m_element == WriteElement::Float ? m->m_size / 4 - 1
                                                                                                   : m->m_size - 1;
  }
  WriteElement m_element;
};

class CInstMonoWaveWrite1 : public CInstMonoWaveWrite {
 public:
  CInstMonoWaveWrite1(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstMonoWaveWrite(c, p, s, x, y, WriteElement::Float) {}
  std::string GetTypeName() override { return "Wave Write Mono"; }
  std::string GetHelpText() override { return "Writes mono data to memory in a specified location"; }
};

class CInstMonoWaveWriteByte : public CInstMonoWaveWrite {
 public:
  CInstMonoWaveWriteByte(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstMonoWaveWrite(c, p, s, x, y, WriteElement::Byte) {}
  std::string GetTypeName() override { return "Wave Write Byte"; }
  std::string GetHelpText() override {
    return "Writes a float value as a byte (8 bit) value to memory in a specified location";
  }
  // Two default re-links downstream, each with a fresh change id, then the mem.
  void Init() override {
    // The qualified call goes past the override in CInstMonoWaveWrite, which does nothing for
    // input 0.
    CInst::L2R_ReLink(NewChangeId(), 0);
    CInst::L2R_ReLink(NewChangeId(), 0);
    TakeMem();
  }
};

// ------------------------------------------------------------------------------------------
// 451 and 532

namespace {

// The shared code objects: [hop][stereo][sse2].
CCode*& SharedSlot(bool hop, bool stereo, bool sse2) {
  static CCode* slots[2][2][2] = {};
  return slots[hop][stereo][sse2];
}

}  // namespace

CInstPolyWaveRead2::CInstPolyWaveRead2(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y)
    : CInstWaveReaderBase(c, p, s, x, y, false) {
  // During this constructor IsHop still resolves to this class and says false, so a 532 would get
  // code without its gate. Its own constructor builds the text instead.
  if (GetTypeId() != 532) BuildCodeText();
}

std::string CInstPolyWaveRead2::GetHelpText() {
  return "Reads samples from a wave and sends them to the left and right channels. If the supplied wave is mono the "
         "same sample is sent to each channel.";
}

int32_t CInstPolyWaveRead2::LastIndexOf(const MemBuffer* m) const {
  return m->m_channels == 2 ? m->m_size / 8 - 1 : m->m_size / 4 - 1;
}

void CInstPolyWaveRead2::BuildCodeText() {
  const bool stereo = m_channels == 2;
  const bool sse2 = IsHop() && CSynth::s_sse2;
  // 451 sends a mono sample to both outputs, while 532 writes out0 alone. PatchOwnCode repeats
  // this choice in its fallback, so the two must be changed together.
  const Element e = stereo ? Element::Frame : IsHop() ? Element::FloatLeft : Element::FloatBoth;
  m_codeText = ReaderText(e, kAddressPlaceholder, kAddressPlaceholder, IsHop(), kMaskPlaceholder, sse2,
                          IsHop() && !stereo);
  // Without an engine or a block the text is set but neither compiled nor patched.
  if (!GetSynth() || !m_block) return;
  CompileCodeInto(&SharedSlot(IsHop(), stereo, sse2));
  PatchOwnCode();
}

void CInstPolyWaveRead2::PatchOwnCode() {
  m_dataPatches.clear();
  m_lastPatches.clear();
  m_maskPatches.clear();
  uint8_t* stage = m_pCode ? m_pCode->GetStage(1) : nullptr;
  const int size = m_pCode ? m_pCode->GetStageSize(1) : 0;
  // The text holds the address placeholder six times: the null test, the last index and one load
  // per lane. The mono hop variant has three, as it loads the data address once. The mask appears
  // once with a gate and not at all without.
  std::vector<int> addr = FindImmediates(stage, size, kAddressPlaceholder);
  std::vector<int> mask = FindImmediates(stage, size, kMaskPlaceholder);
  // In text order: the data slot (null test), the last index, then the data slot again.
  if (addr.size() < 3 || mask.size() != (IsHop() ? 1u : 0u)) {
    // An encoding that hides a placeholder: compile this instance's own text instead.
    std::fprintf(stderr, "Wave Read: placeholders not found, compiling the instance's own code\n");
    const bool stereo = m_channels == 2;
    // Real addresses and the real mask go into this text, so nothing remains to be patched and the
    // position lists stay empty.
    m_codeText = ReaderText(stereo ? Element::Frame : IsHop() ? Element::FloatLeft : Element::FloatBoth,
                            DataSlotAddress(), LastIndexAddress(), IsHop(), Mask(), IsHop() && CSynth::s_sse2,
                            IsHop() && !stereo);
    Recompile();
    return;
  }
  // Positions ascend in text order, so the second one is the last index and the rest are data
  // slots. A change in the order of ReaderText's address loads would break this.
  m_lastPatches.push_back(addr[1]);
  for (size_t i = 0; i < addr.size(); ++i)
    if (i != 1) m_dataPatches.push_back(addr[i]);
  m_maskPatches = mask;
  const uint32_t data = DataSlotAddress(), last = LastIndexAddress(), m = Mask();
  // memcpy because the positions are not aligned to 4 bytes.
  for (int at : m_dataPatches) std::memcpy(stage + at, &data, 4);
  for (int at : m_lastPatches) std::memcpy(stage + at, &last, 4);
  for (int at : m_maskPatches) std::memcpy(stage + at, &m, 4);
}

CInstPolyWaveReadHop::CInstPolyWaveReadHop(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y)
    : CInstPolyWaveRead2(c, p, s, x, y) {
  // The hop has to be known first, because BuildCodeText patches Mask() into the code.
  UpdateHop();
  BuildCodeText();
}

std::string CInstPolyWaveReadHop::GetHelpText() {
  return "Similar to the Wave Read in that this reads samples from a wave and sends them to the left and right "
         "channels. However, for efficiency you may apply a hop to the lookup.\nThe hop is specified as a power of "
         "2. 0=no hop, 1=lookup every 2 samples, 2=lookup every 4 and so on.\nAs with the Wave Read, if the "
         "supplied wave is mono the same sample is sent to each channel.";
}

// The hop is limited to 0..12 here, while m_hop keeps the raw value. Hop 3 gives mask 7, one
// lookup every 8 samples; hop 20 counts as 12 and gives 4095; a negative hop gives 0, so every
// sample is looked up.
uint32_t CInstPolyWaveReadHop::Mask() const {
  const int32_t h = m_hop < 0 ? 0 : m_hop > 12 ? 12 : m_hop;
  return (1u << h) - 1u;
}

bool CInstPolyWaveReadHop::UpdateHop() {
  CInstInput* in = Input(2);
  const int32_t h = in ? in->GetInt(NewChangeId()) : 0;
  const bool changed = h != m_hop;
  m_hop = h;
  return changed;
}

void CInstPolyWaveReadHop::Init() {
  TakeMem();
  if (UpdateHop()) RebuildForHop();
}

void CInstPolyWaveReadHop::L2R_TriggerId(int, int in) {
  if (in == 0) TakeMem();
  if (in == 2 && UpdateHop()) RebuildForHop();
}

void CInstPolyWaveReadHop::RebuildForHop() {
  // The mask is an immediate in the code, so a new hop needs new code as well as new stream
  // routines. The lock spans both steps.
  MaybeEngineLock lock(this);
  BuildCodeText();
  if (CSynth* s = GetSynth()) {
    s->RebuildStreams(true);
    const int id = NewChangeId();
    for (int o = 0; o < GetOutputCount(); ++o)
      if (CInstOutput* out = Output(o)) out->ReLink(id);
  }
}

static const ComponentRegistrar kRegRead("CInstPolyWaveRead", {342}, &ConstructComponent<CInstPolyWaveRead>);
static const ComponentRegistrar kRegReadMono("CInstPolyWaveReadMono", {349}, &ConstructComponent<CInstPolyWaveReadMono>);
static const ComponentRegistrar kRegRead2("CInstPolyWaveRead2", {451}, &ConstructComponent<CInstPolyWaveRead2>);
// The id has to stay 532, since the constructor of CInstPolyWaveRead2 tests for it to leave the
// build to this class.
static const ComponentRegistrar kRegHop("CInstPolyWaveReadHop", {532}, &ConstructComponent<CInstPolyWaveReadHop>);
static const ComponentRegistrar kRegByte("CInstPolyWaveReadByte", {379}, &ConstructComponent<CInstPolyWaveReadByte>);
static const ComponentRegistrar kRegInt("CInstPolyWaveReadInt", {491}, &ConstructComponent<CInstPolyWaveReadInt>);
static const ComponentRegistrar kRegWrite("CInstMonoWaveWrite", {345}, &ConstructComponent<CInstMonoWaveWrite>);
static const ComponentRegistrar kRegWrite1("CInstMonoWaveWrite1", {355}, &ConstructComponent<CInstMonoWaveWrite1>);
static const ComponentRegistrar kRegWriteB("CInstMonoWaveWriteByte", {377}, &ConstructComponent<CInstMonoWaveWriteByte>);
static const ComponentRegistrar kRegNib("CInstPolyWaveReadNibbles", {482}, &ConstructComponent<CInstPolyWaveReadNibbles>);
