// Memory buffer components: creation, conversion to and from arrays, Min/Max groups, Mem Get
// At, the reader protocol and the Mem Create record.
#include <cstring>

#include "platform/exec/exec.h"
#include "wave_fixture.h"

using namespace wavetest;


namespace {

// Drives the memory components through their inputs and checks the buffers they hand out. A test
// links value sources to a component made from its type id, changes the source fields, then fires
// an input; results are pulled through the R2L getters or arrive as events in a Recorder. Changing
// a source field alone starts nothing, so the trigger has to follow it. Buffers keep a list of
// their readers, and much of the checking is about who still holds a buffer once it is replaced or
// deleted. The save records are tested with valid and damaged bytes.
class MemComps : public WaveFixture {};

TEST_F(MemComps, CreateSizesStereoAndDelete) {
  // Input 0 carries the size in bytes and input 3 the stereo flag; a trigger on input 1 creates
  // the mem and one on input 2 deletes it.
  CInst* mc = Make(344);
  ASSERT_NE(mc, nullptr);
  auto* size = Value(ConnType::Int);
  auto* stereo = Value(ConnType::Boolean);
  Link(size, 0, mc, 0);
  Link(stereo, 0, mc, 3);
  CInst* toInt = Make(341);
  Link(mc, 0, toInt, 0);
  Recorder* rec = Rec({ConnType::Int, ConnType::Int});
  Link(toInt, 0, rec, 0);
  Link(toInt, 1, rec, 1);

  // Size 0: no mem; Mem to Integer then sends nothing.
  Trigger(mc, 1);
  EXPECT_EQ(mc->R2L_GetMem(0, 0), nullptr);
  EXPECT_TRUE(rec->events.empty());

  size->i = 16;
  Trigger(mc, 1);
  MemBuffer* a = mc->R2L_GetMem(0, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->m_size, 16);
  EXPECT_EQ(a->m_channels, 1);
  EXPECT_TRUE(qv::exec::InArena(a->m_pData));
  ASSERT_EQ(rec->Inputs(), (std::vector<int>{0, 1}));
  // Output 0 sends the data address as a 32-bit integer, so it is compared with Addr32 of the
  // pointer; output 1 sends the size in bytes.
  EXPECT_EQ(uint32_t(rec->events[0].i), qv::exec::Addr32(a->m_pData));
  EXPECT_EQ(rec->events[1].i, 16);

  // Stereo while a mem exists: same data and size, a new object; the old one's readers forget.
  TestReader reader;
  // Take also enters the reader in the mem's list, and through that list the reader hears that the
  // mem is gone.
  reader.link.Take(a);
  void* data = a->m_pData;
  stereo->b = true;
  Trigger(mc, 3);
  MemBuffer* b = mc->R2L_GetMem(0, 0);
  ASSERT_NE(b, nullptr);
  // The data pointer is unchanged because only the MemBuffer object around it is replaced. Code
  // that keeps the old object would hold a dead pointer, hence the forget checked below.
  EXPECT_EQ(b->m_pData, data);
  EXPECT_EQ(b->m_size, 16);
  EXPECT_EQ(b->m_channels, 2);
  EXPECT_EQ(reader.forgets, 1);
  EXPECT_EQ(reader.link.Mem(), nullptr);

  reader.link.Take(b);
  Trigger(mc, 2);
  EXPECT_EQ(mc->R2L_GetMem(0, 0), nullptr);
  EXPECT_EQ(reader.forgets, 2);
  // Size alone does nothing.
  const size_t n = rec->events.size();
  Trigger(mc, 0);
  EXPECT_EQ(rec->events.size(), n);
}

TEST_F(MemComps, CreateRecordRoundTripAndDamage) {
  CInst* mc = Make(344);
  auto* size = Value(ConnType::Int);
  auto* stereo = Value(ConnType::Boolean);
  Link(size, 0, mc, 0);
  Link(stereo, 0, mc, 3);
  // With no mem the record is just a size of 0 in four bytes; no channel field follows.
  EXPECT_EQ(SaveRecord(mc), (std::vector<uint8_t>{0, 0, 0, 0}));
  size->i = 6;
  stereo->b = true;
  Trigger(mc, 1);
  std::memcpy(mc->R2L_GetMem(0, 0)->m_pData, "abcdef", 6);
  const std::vector<uint8_t> rec = SaveRecord(mc);
  std::vector<uint8_t> want;
  // Layout of a current record: size in bytes, channels, then the raw data, here 4 + 4 + 6 = 14
  // bytes.
  Put(want, int32_t(6));
  Put(want, int32_t(2));
  for (char c : std::string("abcdef")) want.push_back(uint8_t(c));
  ASSERT_EQ(rec, want);

  CInst* copy = Make(344);
  LoadRecord(copy, rec);
  MemBuffer* m = copy->R2L_GetMem(0, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->m_channels, 2);
  EXPECT_EQ(std::memcmp(m->m_pData, "abcdef", 6), 0);
  // File version 105 and older: no channel field, channels 1.
  std::vector<uint8_t> old;
  Put(old, int32_t(4));
  Put(old, 1.5f);
  CInst* v105 = Make(344);
  // The last argument is the file version. Read as 105, the four bytes after the size are already
  // data, so 1.5f must not be taken for a channel count.
  LoadRecord(v105, old, 105);
  ASSERT_NE(v105->R2L_GetMem(0, 0), nullptr);
  EXPECT_EQ(v105->R2L_GetMem(0, 0)->m_channels, 1);
  EXPECT_EQ(Floats(v105->R2L_GetMem(0, 0)), std::vector<float>{1.5f});
  // A size beyond the record's bytes fails the load before allocating.
  for (int32_t lie : {7, 0x7FFFFFFF}) {
    std::vector<uint8_t> bad;
    // After size and channels only four data bytes follow, so a claimed 7 is three too many. The
    // huge second value would show up as a giant allocation if the check came too late.
    Put(bad, lie);
    Put(bad, int32_t(1));
    Put(bad, int32_t(0));
    CInst* c = Make(344);
    EXPECT_THROW(LoadRecord(c, bad), SchematicLoadError) << lie;
    EXPECT_EQ(c->R2L_GetMem(0, 0), nullptr);
  }
}

TEST_F(MemComps, ArraysToAndFromMem) {
  MemSource* src = Source();
  float ten[3] = {1.25f, -2.5f, 9.0f};
  // Ten bytes hold two whole floats and two spare bytes, so the conversion gives 10 / 4 = 2
  // elements and 9.0f is left out.
  MemBuffer tenBytes(ten, 10, 1);
  src->mem = &tenBytes;
  CInst* toFa = Make(560);
  Link(src, 0, toFa, 0);
  toFa->AdoptInputType(0);  // a re-link converts at once
  ASSERT_NE(toFa->R2L_GetFloatArray(0, 0), nullptr);
  EXPECT_EQ(*toFa->R2L_GetFloatArray(0, 0), (std::vector<float>{1.25f, -2.5f}));
  EXPECT_EQ(toFa->R2L_GetInt(0, 0), 2);
  src->mem = nullptr;
  Trigger(toFa, 0);
  // Losing the mem leaves an empty array, not a null pointer, so the result can be dereferenced
  // here.
  EXPECT_TRUE(toFa->R2L_GetFloatArray(0, 0)->empty());

  // Int Array to Mem: each integer to the nearest float; channels 1.
  CInst* fromIa = Make(458);
  auto* ia = Value(ConnType::IntArray);
  // 16777217 is 2^24 + 1, which a float cannot hold; it lies halfway between two floats and rounds
  // to the even one, 16777216.
  ia->ia = std::make_unique<CIntArray>(CIntArray{1, -2, 16777217});
  Link(ia, 0, fromIa, 0);
  Trigger(fromIa, 0);
  MemBuffer* m = fromIa->R2L_GetMem(0, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->m_size, 12);
  EXPECT_EQ(m->m_channels, 1);
  EXPECT_EQ(Floats(m), (std::vector<float>{1.0f, -2.0f, 16777216.0f}));
  EXPECT_EQ(fromIa->GetTypeName(), "Int Array to Mem");

  // Float Array to Mem: bits copied; an empty array keeps the previous mem.
  CInst* fromFa = Make(457);
  auto* fa = Value(ConnType::FloatArray);
  fa->fa = std::make_unique<CFloatArray>(CFloatArray{0.5f, -0.0f});
  Link(fa, 0, fromFa, 0);
  // Init converts the linked array by itself, with no trigger needed.
  fromFa->Init();
  MemBuffer* f = fromFa->R2L_GetMem(0, 0);
  ASSERT_NE(f, nullptr);
  // Compared as bytes because -0.0f == 0.0f: a float comparison would not notice a lost sign bit.
  EXPECT_EQ(std::memcmp(f->m_pData, fa->fa->data(), 8), 0);
  fa->fa->clear();
  Trigger(fromFa, 0);
  EXPECT_EQ(fromFa->R2L_GetMem(0, 0), f);
  EXPECT_EQ(fromFa->GetTypeName(), "Float Array to Mem");
}

TEST_F(MemComps, MinMaxGroups) {
  // A step is the number of frames per group, and each group yields one minimum and one maximum
  // per side. For mono data the right side repeats the left.
  struct Case {
    const char* name;
    std::vector<float> data;
    int32_t channels, step;
    std::vector<float> lmin, lmax, rmin, rmax;
  } cases[] = {
      {"mono step 4", {0, 5, -1, 2, 7, 3, 3, 8, -9, 4}, 1, 4,
       {-1, 3, -9}, {5, 8, 4}, {-1, 3, -9}, {5, 8, 4}},
      {"step past the frames", {0, 5, -1, 2}, 1, 100, {-1}, {5}, {-1}, {5}},
      {"channels 0 as pairs", {1, -1, 3, -3, 2, 9}, 0, 2, {1, 2}, {3, 2}, {-3, 9}, {-1, 9}},
      {"stereo step 1", {1, -1, 3, -3}, 2, 1, {1, 3}, {1, 3}, {-1, -3}, {-1, -3}},
      {"no whole frame", {4}, 2, 3, {}, {}, {}, {}},
      {"step 0", {1, 2}, 1, 0, {}, {}, {}, {}},
  };
  // In the first case ten samples at step 4 form groups of 4, 4 and 2, and the short last one {-9,
  // 4} still counts. With channels 0 the data is read as pairs: frames (1,-1), (3,-3), (2,9) at
  // step 2 give left minima 1 and 2, and right minima -3 and 9.
  for (const auto& c : cases) {
    MemSource* src = Source();
    std::vector<float> data = c.data;
    MemBuffer mem(data.data(), int32_t(data.size() * 4), c.channels);
    src->mem = &mem;
    auto* step = Value(ConnType::Int);
    step->i = c.step;
    CInst* mm = Make(347);
    Link(src, 0, mm, 0);
    Link(step, 0, mm, 1);
    Recorder* rec = Rec({ConnType::Trigger, ConnType::Trigger, ConnType::Trigger, ConnType::Trigger, ConnType::Int});
    for (int o = 0; o < 5; ++o) Link(mm, o, rec, o);
    // The step input itself starts the calculation, after which the outputs fire in order 0 to 4.
    Trigger(mm, 1);
    EXPECT_EQ(*mm->R2L_GetFloatArray(0, 0), c.lmin) << c.name;
    EXPECT_EQ(*mm->R2L_GetFloatArray(0, 1), c.lmax) << c.name;
    EXPECT_EQ(*mm->R2L_GetFloatArray(0, 2), c.rmin) << c.name;
    EXPECT_EQ(*mm->R2L_GetFloatArray(0, 3), c.rmax) << c.name;
    // Output 4 answers the number of groups, so it is 0 when there is no whole frame or the step
    // is 0.
    EXPECT_EQ(mm->R2L_GetInt(0, 4), int32_t(c.lmin.size())) << c.name;
    EXPECT_EQ(rec->Inputs(), (std::vector<int>{0, 1, 2, 3, 4})) << c.name;
    // The source stays in the module after this pass, while mem and data end with it; clearing the
    // pointer keeps the source from referring to a dead buffer.
    src->mem = nullptr;
  }
}

TEST_F(MemComps, GetAtHandsOutAndForgets) {
  MemSource* src = Source();
  float x[2] = {1, 2}, y[2] = {3, 4};
  // Allocated with new because the test deletes both itself, one of them while the component still
  // holds it.
  auto* a = new MemBuffer(x, 8, 1);
  auto* b = new MemBuffer(y, 8, 2);
  CMemArray arr{a, nullptr, b};
  src->array = &arr;
  CInst* get = Make(346);
  auto* index = Value(ConnType::Int);
  Link(src, 1, get, 0);
  Link(index, 0, get, 1);
  Recorder* rec = Rec({ConnType::Mem, ConnType::Trigger});
  Link(get, 0, rec, 0);
  Link(get, 1, rec, 1);
  struct Case {
    int32_t index;
    MemBuffer* want;
  } cases[] = {{0, a}, {2, b}, {1, nullptr}, {-1, nullptr}, {3, nullptr}, {0, a}};
  // Index 1 hits the empty slot, and -1 and 3 lie outside the array; all three send a null mem,
  // yet both outputs still fire. The last case returns to index 0 so that the component holds a
  // for the deletion below.
  for (const auto& c : cases) {
    index->i = c.index;
    rec->events.clear();
    Trigger(get, 2);
    ASSERT_EQ(rec->events.size(), 2u) << c.index;
    EXPECT_EQ(rec->events[0].in, 0);
    EXPECT_EQ(rec->events[0].mem, c.want) << c.index;
    EXPECT_EQ(rec->events[1].in, 1);
    // The two outputs go out under separate change ids, so a receiver linked to both would not
    // take the second for a repeat of the first.
    EXPECT_NE(rec->events[0].id, rec->events[1].id);
  }
  // The index alone does nothing; the held mem dying unannounced is forgotten.
  rec->events.clear();
  Trigger(get, 1);
  EXPECT_TRUE(rec->events.empty());
  // The component registers itself as a reader of the mem it hands out, which is how the delete
  // that follows reaches it.
  EXPECT_TRUE(a->HasReader(dynamic_cast<IMemReader*>(get)));
  delete a;
  EXPECT_EQ(get->R2L_GetMem(0, 0), nullptr);
  // The array does not own its mems and is not told of the deletion, so the dangling entry is
  // cleared by hand.
  arr[0] = nullptr;
  delete b;
}

TEST_F(MemComps, ReaderSwitchingLeavesTheOldList) {
  float x = 0;
  auto* a = new MemBuffer(&x, 4, 1);
  auto* b = new MemBuffer(&x, 4, 1);
  TestReader r;
  r.link.Take(a);
  EXPECT_TRUE(a->HasReader(&r));
  r.link.Take(b);
  EXPECT_FALSE(a->HasReader(&r));
  EXPECT_TRUE(b->HasReader(&r));
  // Taking b removed r from the list of a, so this delete must not reach the reader; otherwise it
  // would drop b, which is still alive.
  delete a;
  EXPECT_EQ(r.forgets, 0);
  EXPECT_EQ(r.link.Mem(), b);
  delete b;
  EXPECT_EQ(r.forgets, 1);
}

TEST_F(MemComps, ByteAccessAndIntMems) {
  MemSource* src = Source();
  uint8_t one = 0x80;
  MemBuffer m(&one, 1, 1);
  CInst* rb = Make(378);
  auto* index = Value(ConnType::Int);
  Link(src, 0, rb, 0);
  Link(index, 0, rb, 1);
  // Two different error values: -9999 when there is no mem, and 9999 when the index lies outside
  // it.
  EXPECT_EQ(rb->R2L_GetInt(0, 0), -9999);
  src->mem = &m;
  // The byte 0x80 is read as unsigned, giving 128 and not -128.
  for (auto [i, want] : std::vector<std::pair<int32_t, int32_t>>{{0, 128}, {1, 9999}, {-1, 9999}}) {
    index->i = i;
    EXPECT_EQ(rb->R2L_GetInt(0, 0), want) << i;
  }
  Recorder* rec = Rec({ConnType::Int});
  Link(rb, 0, rec, 0);
  const int id = Id();
  rb->L2R_TriggerId(id, 2);
  ASSERT_EQ(rec->events.size(), 1u);
  // The trigger is passed on under the id it came with, unlike in the Mem Get At test, where the
  // ids of the two outputs differ.
  EXPECT_EQ(rec->events[0].id, id);

  uint8_t four[4] = {0, 0, 0, 0};
  MemBuffer m4(four, 4, 1);
  src->mem = &m4;
  CInst* wb = Make(380);
  auto* value = Value(ConnType::Int);
  Link(src, 0, wb, 0);
  Link(index, 0, wb, 1);
  Link(value, 0, wb, 2);
  index->i = 1;
  value->i = 300;
  // A new value on input 2 must not write by itself; only input 3 does.
  Trigger(wb, 2);
  EXPECT_EQ(four[1], 0);
  Trigger(wb, 3);
  // Only the low byte is stored: 300 - 256 = 44.
  EXPECT_EQ(four[1], 44);
  // Index 4 is one past the last byte of the four, so the write is dropped and the buffer stays as
  // it was.
  index->i = 4;
  Trigger(wb, 3);
  EXPECT_EQ((std::vector<uint8_t>(four, four + 4)), (std::vector<uint8_t>{0, 44, 0, 0}));

  CInst* im = Make(490);
  auto* ia = Value(ConnType::IntArray);
  ia->ia = std::make_unique<CIntArray>(CIntArray{5, -1});
  Link(ia, 0, im, 0);
  im->Init();
  MemBuffer* made = im->R2L_GetMem(0, 0);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->m_size, 8);
  EXPECT_EQ(made->m_channels, 1);
  int32_t w[2];
  // The integers are stored as raw 32-bit values and not converted to float, so -1 comes back
  // exactly.
  std::memcpy(w, made->m_pData, 8);
  EXPECT_EQ(w[0], 5);
  EXPECT_EQ(w[1], -1);
  // An empty array makes no new mem; the previous one remains, as the same object.
  ia->ia->clear();
  Trigger(im, 0);
  EXPECT_EQ(im->R2L_GetMem(0, 0), made);
}

TEST_F(MemComps, SplitterPartsPointIntoTheSource) {
  CInst* mc = Make(344);
  auto* size = Value(ConnType::Int);
  Link(size, 0, mc, 0);
  // With 256 on input 1 a part takes 256 * 4 = 1024 bytes, so 4100 bytes give four parts and the
  // last 4 bytes belong to none.
  size->i = 4100;
  Trigger(mc, 1);
  MemBuffer* src = mc->R2L_GetMem(0, 0);
  ASSERT_NE(src, nullptr);
  CInst* split = Make(362);
  auto* k = Value(ConnType::Int);
  Link(mc, 0, split, 0);
  Link(k, 0, split, 1);
  k->i = 256;
  Trigger(split, 1);
  CMemArray* parts = split->R2L_GetMemArray(0, 0);
  ASSERT_NE(parts, nullptr);
  ASSERT_EQ(parts->size(), 4u);
  for (size_t j = 0; j < 4; ++j) {
    // The parts are views at offsets 0, 1024, 2048 and 3072 into the source data, not copies, so
    // they cannot outlive it.
    EXPECT_EQ((*parts)[j]->m_pData, static_cast<uint8_t*>(src->m_pData) + 1024 * j);
    EXPECT_EQ((*parts)[j]->m_size, 1024);
    EXPECT_EQ((*parts)[j]->m_channels, 0);
  }
  // rfind with position 0 matches only at the start, so this checks the beginning of the dump and
  // leaves the other rows open.
  EXPECT_EQ(split->R2L_GetString(0, 0, nullptr).rfind("n waves=4\r\nindex\tsize in bytes\r\n0\t\t1024\t\r\n", 0), 0u);
  // GetAt over the parts; index 4 answers null.
  CInst* get = Make(361);
  auto* index = Value(ConnType::Int);
  Link(split, 0, get, 0);
  Link(index, 0, get, 1);
  index->i = 3;
  // This component answers on the pull with whatever index is set now; no trigger is fired between
  // the two reads.
  EXPECT_EQ(get->R2L_GetMem(0, 0), (*parts)[3]);
  index->i = 4;
  EXPECT_EQ(get->R2L_GetMem(0, 0), nullptr);
  // A reader of a part; the source deleted by its producer takes the parts with it.
  TestReader reader;
  reader.link.Take((*parts)[1]);
  Trigger(mc, 2);
  // The reader held only a part, yet deleting the source through its producer still reaches it,
  // and just once.
  EXPECT_EQ(reader.forgets, 1);
  EXPECT_EQ(split->R2L_GetMemArray(0, 0), nullptr);
  // Size 0: no parts, the dump shows the count 0 and the header; the source stays held.
  Trigger(mc, 1);
  k->i = 0;
  Trigger(split, 1);
  EXPECT_EQ(split->R2L_GetMemArray(0, 0), nullptr);
  EXPECT_EQ(split->R2L_GetString(0, 0, nullptr), "n waves=0\r\nindex\tsize in bytes\r\n");
  // Being still listed as a reader means the splitter will hear of the source's end even though it
  // has no parts at the moment.
  EXPECT_TRUE(mc->R2L_GetMem(0, 0)->HasReader(dynamic_cast<IMemReader*>(split)));
}

TEST_F(MemComps, WaveArraySetCopiesAndConverts) {
  CInst* set = Make(537);
  auto* n = Value(ConnType::Int);
  auto* index = Value(ConnType::Int);
  auto* mono = Value(ConnType::Boolean);
  MemSource* src = Source();
  Link(n, 0, set, 0);
  Link(index, 0, set, 3);
  Link(src, 0, set, 4);
  Link(mono, 0, set, 6);
  mono->b = true;
  // The mono flag is taken over before there are any slots, and output 2 then answers 1.
  Trigger(set, 6);
  EXPECT_EQ(set->R2L_GetInt(0, 2), 1);
  n->i = 4;
  // Input 1 sets the number of slots from input 0, here four empty ones.
  Trigger(set, 1);
  std::vector<float> st(200);
  for (int j = 0; j < 200; ++j) st[size_t(j)] = float(j);
  // 200 floats are 800 bytes, or 100 stereo frames.
  MemBuffer wave(st.data(), 800, 2);
  src->mem = &wave;
  // Input 5 stores the wave in the slot chosen by input 3, still 0 here.
  Trigger(set, 5);
  MemBuffer* slot = (*set->R2L_GetMemArray(0, 0))[0];
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(slot->m_size, 400);
  // Mono is the mean of each pair, which halves 800 bytes to 400. Frame 7 comes from samples 14
  // and 15, so it is 14.5.
  EXPECT_EQ(Floats(slot)[7], (15.0f + 14.0f) * 0.5f);
  // Output 1 lists the length of each slot in frames, with 0 for an empty slot.
  EXPECT_EQ(*set->R2L_GetIntArray(0, 1), (CIntArray{100, 0, 0, 0}));
  // Stereo again: slot 1 stays empty and Del still works there.
  mono->b = false;
  Trigger(set, 6);
  EXPECT_EQ((*set->R2L_GetMemArray(0, 0))[1], nullptr);
  EXPECT_EQ((*set->R2L_GetMemArray(0, 0))[0]->m_size, 800);
  index->i = 1;
  Trigger(set, 2);
  // Input 2 on an empty slot leaves the number of slots at four.
  EXPECT_EQ(set->R2L_GetMemArray(0, 0)->size(), 4u);
  // Record: 2 slots, the second empty.
  n->i = 2;
  // Going from four slots to two keeps slot 0 and its wave, as the dump of the loaded copy shows
  // with 800 bytes.
  Trigger(set, 1);
  const std::vector<uint8_t> rec = SaveRecord(set);
  CInst* copy = Make(537);
  LoadRecord(copy, rec);
  ASSERT_EQ(copy->R2L_GetMemArray(0, 0)->size(), 2u);
  EXPECT_NE((*copy->R2L_GetMemArray(0, 0))[0], nullptr);
  EXPECT_EQ((*copy->R2L_GetMemArray(0, 0))[1], nullptr);
  // Saving the copy again must give the same bytes, which covers the empty slot as well.
  EXPECT_EQ(SaveRecord(copy), rec);
  EXPECT_EQ(copy->R2L_GetString(0, 0, nullptr),
            "2 Waves\r\nindex\tbytes\tsamples\tchannels\r\n0\t\t800\t100\t2\r\n1\t\t<empty>\r\n");
  std::vector<uint8_t> bad;
  // The record announces two slots, but only eight more bytes follow, the integers 3 and 5, so
  // loading has to throw.
  Put(bad, int32_t(2));
  Put(bad, int32_t(3));
  Put(bad, int32_t(5));
  EXPECT_THROW(LoadRecord(Make(537), bad), SchematicLoadError);
}

}  // namespace
