// Stored arrays, Get At, appends, the Array Builder, switches, sample-and-hold and history.
#include <array>
#include <memory>
#include <string>

#include "components/values/valuecommon.h"
#include "components/values/values_fixture.h"
#include "platform/archive.h"

using namespace valuestest;
using ConnType::Float;
using ConnType::FloatArray;
using ConnType::Int;
using ConnType::IntArray;
using ConnType::String;
using ConnType::StringArray;
using ConnType::Trigger;

namespace {
// Tests components that store arrays, by setting their sources, firing an input as the command and
// then checking both the contents and which outputs sent a trigger. On the Float Array, input 2
// sets, 3 clears, 5 inserts and 6 deletes, using the value and index sources at that moment.
// FloatArray3 has to run before Fired or A, because it fills the members they use. The other tests
// build their own components, and some of them also link as the editor does or pass the state
// through an archive.
class Arrays : public Bench {
 protected:
  // A Float Array with sources on value and index, and sinks on its three outputs.
  void FloatArray3() {
    arr = Make(350);
    value = Source(Float, arr, 0);
    index = Source(Int, arr, 1);
    for (int o = 0; o < 3; ++o) {
      sinks[o] = SinkOf(arr->Output(o)->GetType(), arr, o);
      // Triggers recorded while linking are dropped, so the first Fired call reports just what the
      // test fired.
      sinks[o]->triggers.clear();
    }
  }
  // Gives the numbers of the outputs that triggered since the last call, in output order: "02"
  // means the first and third did. Reading also clears the sinks, so a call whose result is
  // ignored serves as a reset.
  std::string Fired() {
    std::string s;
    for (int o = 0; o < 3; ++o) {
      if (!sinks[o]->triggers.empty()) s += std::to_string(o);
      sinks[o]->triggers.clear();
    }
    return s;
  }
  // Pulls again at each use and refers to the component's own array, so it shows the state after
  // the latest fire.
  CFloatArray& A() { return *arr->R2L_GetFloatArray(Id(), 0); }
  CInst* arr = nullptr;
  ValueComp *value = nullptr, *index = nullptr;
  Sink* sinks[3] = {};
};
}  // namespace

TEST_F(Arrays, FloatArraySetInsertDeleteClear) {
  FloatArray3();
  value->f = 7, index->i = 5;
  // Setting past the end grows the array: index 5 on an empty one gives six elements, the new ones
  // before it being 0.
  Fire(arr, 2);
  EXPECT_EQ(A(), (CFloatArray{0, 0, 0, 0, 0, 7}));
  EXPECT_EQ(Fired(), "012");
  value->f = 8, index->i = 5;
  Fire(arr, 2);
  EXPECT_EQ(Fired(), "01");  // same size: no size trigger
  // A negative index changes nothing and sends nothing.
  index->i = -1;
  Fire(arr, 2);
  EXPECT_EQ(Fired(), "");
  index->i = values::kMaxArrayElements;  // beyond the cap: nothing
  Fire(arr, 2);
  Fire(arr, 5);
  EXPECT_EQ(Fired(), "");
  EXPECT_EQ(A().size(), 6u);
  value->f = 9, index->i = 6;  // Insert at the count appends
  Fire(arr, 5);
  EXPECT_EQ(A().back(), 9.0f);
  // Inserting at 0 moves the rest up. With the append before it, the six elements have become
  // eight.
  value->f = 1, index->i = 0;
  Fire(arr, 5);
  EXPECT_EQ(A().front(), 1.0f);
  EXPECT_EQ(A().size(), 8u);
  // Discards the triggers of the two inserts, so that the refused delete can be seen to send none.
  Fired();
  index->i = 8;  // Delete one past the end
  Fire(arr, 6);
  EXPECT_EQ(Fired(), "");
  index->i = 0;
  Fire(arr, 6);
  EXPECT_EQ(Fired(), "012");
  EXPECT_EQ(A().size(), 7u);
  Fire(arr, 3);
  EXPECT_TRUE(A().empty());
  EXPECT_EQ(Fired(), "02");  // Clear: not the change trigger
  EXPECT_EQ(arr->R2L_GetInt(Id(), 2), 0);
}

TEST_F(Arrays, LinkingClearActsOnFloatArrayOnly) {
  CInst* f = Make(350);
  Source(Float, f, 0);
  ValueComp* idx = Source(Int, f, 1);
  idx->i = 2;
  Fire(f, 2);
  EXPECT_EQ(f->R2L_GetFloatArray(Id(), 0)->size(), 3u);
  Source(Trigger, f, 3);  // a new link on Clear clears at once
  // Source makes the link but the action on linking comes from ReLink, so the test has to call it
  // itself.
  f->Input(3)->ReLink();
  EXPECT_TRUE(f->R2L_GetFloatArray(Id(), 0)->empty());
  // The Int Array gets the same steps, but a link on its Clear input leaves the three elements in
  // place.
  CInst* i = Make(336);
  Source(Int, i, 0);
  ValueComp* ii = Source(Int, i, 1);
  ii->i = 2;
  Fire(i, 2);
  Source(Trigger, i, 3);
  i->Input(3)->ReLink();
  EXPECT_EQ(i->R2L_GetIntArray(Id(), 0)->size(), 3u);
  ValueComp* assign = Source(IntArray, i, 4);  // Assign acts on linking
  (void)assign;
  // Nothing was put into the assign source, so taking its array over on linking leaves this one
  // empty.
  i->Input(4)->ReLink();
  EXPECT_TRUE(i->R2L_GetIntArray(Id(), 0)->empty());
}

TEST_F(Arrays, TextFormsAndRecords) {
  CInst* s = Make(338);
  ValueComp* v = Source(String, s, 0);
  ValueComp* idx = Source(Int, s, 1);
  v->s = "a", idx->i = 0;
  Fire(s, 2);
  v->s = "b", idx->i = 1;
  Fire(s, 2);
  // As text, the strings are joined with nothing between them, while the integers below each end
  // with a line break, the last one included.
  EXPECT_EQ(s->R2L_GetString(Id(), 0), "ab");
  CInst* i = Make(336);
  ValueComp* iv = Source(Int, i, 0);
  ValueComp* ix = Source(Int, i, 1);
  iv->i = 1, ix->i = 0;
  Fire(i, 2);
  iv->i = 2, ix->i = 1;
  Fire(i, 2);
  EXPECT_EQ(i->R2L_GetString(Id(), 0), "1\r\n2\r\n");
  // Records: back and forth, an old version reads nothing, a damaged count throws.
  qv::CMemFile f;
  {
    // The block ends the archive before the file is rewound and read.
    qv::CArchive ar(&f, qv::CArchive::store);
    s->SaveProperties(ar);
  }
  f.SeekToBegin();
  CInst* s2 = Make(338);
  {
    qv::CArchive ar(&f, qv::CArchive::load);
    s2->LoadProperties(ar, 115);
  }
  EXPECT_EQ(*s2->R2L_GetStringArray(Id(), 0), (CStringArray{"a", "b"}));
  f.SeekToBegin();
  CInst* s3 = Make(338);
  {
    qv::CArchive ar(&f, qv::CArchive::load);
    // These are the same bytes as above; just the version number passed in differs.
    s3->LoadProperties(ar, 69);
  }
  EXPECT_TRUE(s3->R2L_GetStringArray(Id(), 0)->empty());
  qv::CMemFile bad;
  {
    qv::CArchive ar(&bad, qv::CArchive::store);
    // The count claims 2147483647 elements but a single float follows, so loading has to fail with
    // an archive exception.
    ar << int32_t{0x7FFFFFFF} << 1.0f;
  }
  bad.SeekToBegin();
  CInst* fa = Make(350);
  qv::CArchive ar(&bad, qv::CArchive::load);
  EXPECT_THROW(fa->LoadProperties(ar, 115), qv::CArchiveException);
}

TEST_F(Arrays, GetAtAndAppend) {
  CInst* g = Make(348);
  ValueComp* src = Source(FloatArray, g, 0);
  src->fa = std::make_unique<CFloatArray>(CFloatArray{1, 2, 3});
  ValueComp* idx = Source(Int, g, 1);
  Sink* v = SinkOf(Float, g, 0);
  Sink* done = SinkOf(Trigger, g, 1);
  idx->i = 1;
  Fire(g, 2);
  EXPECT_EQ(g->R2L_GetFloat(Id(), 0), 2.0f);
  // Index 3 is one past the end: the value becomes 0 instead of staying 2, and both outputs still
  // trigger, which makes two triggers on each.
  idx->i = 3;
  Fire(g, 2);
  EXPECT_EQ(g->R2L_GetFloat(Id(), 0), 0.0f);
  EXPECT_EQ(v->triggers.size(), 2u);
  EXPECT_EQ(done->triggers.size(), 2u);
  CInst* app = Make(1010);
  ValueComp* a = Source(FloatArray, app, 0);
  ValueComp* b = Source(FloatArray, app, 1);
  a->fa = std::make_unique<CFloatArray>(CFloatArray{1, 2});
  b->fa = std::make_unique<CFloatArray>(CFloatArray{3});
  EXPECT_EQ(*app->R2L_GetFloatArray(Id(), 0), (CFloatArray{1, 2, 3}));
  // With the first input unlinked, the result is the second array alone.
  CInst* only = Make(1012);
  ValueComp* ib = Source(IntArray, only, 1);
  ib->ia = std::make_unique<CIntArray>(CIntArray{4, 5});
  EXPECT_EQ(*only->R2L_GetIntArray(Id(), 0), (CIntArray{4, 5}));
}

TEST_F(Arrays, ArrayBuilderGrowsShrinksAndReusesItsPool) {
  CInst* b = Make(1009);
  ASSERT_EQ(b->GetInputCount(), 2);
  EXPECT_EQ(b->Input(0)->GetType(), Float);
  // The last input is an open slot of type Template that takes its type when something is linked,
  // so the input count is the number of typed inputs plus one.
  EXPECT_EQ(b->Input(1)->GetType(), ConnType::Template);
  EXPECT_EQ(b->Output(0)->GetType(), FloatArray);
  // Linking as the editor does: ask for the input to link, then link and relink.
  std::vector<CLink*> links;
  // The component decides which input a new link goes to and may add one for it, so the link uses
  // the index of the returned input, not i. ReLink comes after Connect, because the component
  // reacts to a link that already exists.
  auto linkTo = [&](int i, float v) {
    CInstInput* in = b->GetInputToLink(i);
    ValueComp* s = Source(Float);
    s->f = v;
    links.push_back(mod->Connect(s, 0, b, in->GetIndex()));
    in->ReLink();
  };
  linkTo(0, 1);
  linkTo(1, 2);
  linkTo(2, 3);
  EXPECT_EQ(b->GetInputCount(), 4);
  EXPECT_EQ(*b->R2L_GetFloatArray(Id(), 0), (CFloatArray{1, 2, 3}));
  // An unlinked input between linked ones keeps its place and counts as 0, so the later values do
  // not move.
  Unlink(links[1]);  // the middle one: its neighbours are linked
  EXPECT_EQ(b->GetInputCount(), 4);
  EXPECT_EQ(*b->R2L_GetFloatArray(Id(), 0), (CFloatArray{1, 0, 3}));
  // Remembers the address of this input, to show later that growing again brings back the same
  // object instead of a new one.
  CInstInput* third = b->Input(2);
  // With the last links gone the inputs shrink to the starting two, one typed and one open.
  Unlink(links[2]);
  Unlink(links[0]);
  EXPECT_EQ(b->GetInputCount(), 2);
  EXPECT_EQ(b->Input(1)->GetType(), ConnType::Template);
  linkTo(0, 5);
  linkTo(1, 6);
  EXPECT_EQ(b->GetInputCount(), 3);
  EXPECT_EQ(b->Input(2), third);  // a pooled input came back
  EXPECT_EQ(*b->R2L_GetFloatArray(Id(), 0), (CFloatArray{5, 6}));
  // The record: extra inputs and the two types; a damaged one gives the loader's error.
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    b->SaveProperties(ar);
  }
  f.SeekToBegin();
  CInst* c = Make(1009);
  {
    qv::CArchive ar(&f, qv::CArchive::load);
    c->LoadProperties(ar, 115);
  }
  // No links were made on this copy, so its third input comes from the record alone.
  EXPECT_EQ(c->GetInputCount(), 3);
  // The three records have too many extra inputs, an array type that does not fit the Float
  // element type, and a negative count. The fields are written in the order they are loaded.
  for (auto bad : {std::array<int32_t, 3>{255, ConnType::FloatArray, Float},
                   std::array<int32_t, 3>{1, ConnType::IntArray, Float}, std::array<int32_t, 3>{-1, ConnType::FloatArray, Float}}) {
    qv::CMemFile bf;
    {
      qv::CArchive ar(&bf, qv::CArchive::store);
      ar << bad[0] << bad[1] << bad[2];
    }
    bf.SeekToBegin();
    CInst* d = Make(1009);
    qv::CArchive ar(&bf, qv::CArchive::load);
    EXPECT_THROW(d->LoadProperties(ar, 115), qv::CArchiveException) << bad[0];
  }
  EXPECT_NE(Make(1007)->GetHelpText().find("a String Array"), std::string::npos);
}

TEST_F(Arrays, SwitchesAndSampleAndHold) {
  CInst* sw = Make(450);
  ValueComp* a = Source(FloatArray, sw, 0);
  ValueComp* b = Source(FloatArray, sw, 1);
  a->fa = std::make_unique<CFloatArray>(CFloatArray{1});
  b->fa = std::make_unique<CFloatArray>(CFloatArray{2});
  // The ids are fixed numbers here, not fresh ones from Id(), because the switch compares them to
  // recognise a repeated trigger. A trigger selects its input and copies that input's array.
  sw->L2R_TriggerId(900, 0);
  sw->L2R_TriggerId(901, 1);
  EXPECT_EQ(*sw->R2L_GetFloatArray(Id(), 0), (CFloatArray{2}));
  // The source changes without a new id, so a pull still answering {2} proves that the repeated
  // trigger was ignored.
  b->fa = std::make_unique<CFloatArray>(CFloatArray{3});
  sw->L2R_TriggerId(901, 1);  // the same id on the selected input: ignored
  EXPECT_EQ(*sw->R2L_GetFloatArray(Id(), 0), (CFloatArray{2}));
  sw->L2R_TriggerId(901, 0);  // the same id on the other input switches back
  EXPECT_EQ(*sw->R2L_GetFloatArray(Id(), 0), (CFloatArray{1}));
  const int pulls = a->pulls;
  sw->R2L_GetFloatArray(Id(), 0);
  sw->R2L_GetFloatArray(Id(), 0);
  EXPECT_EQ(a->pulls, pulls);  // pulls answer the held copy
  a->fa.reset();
  sw->L2R_TriggerId(902, 0);  // no array: the held one stays
  EXPECT_EQ(*sw->R2L_GetFloatArray(Id(), 0), (CFloatArray{1}));
  CInst* sh = Make(496);
  Sink* out = SinkOf(FloatArray, sh);
  // Nothing is linked to the array input: the fire still sends one trigger, and the pull answers
  // an empty array, not null.
  Fire(sh, 1);
  EXPECT_TRUE(sh->R2L_GetFloatArray(Id(), 0)->empty());
  EXPECT_EQ(out->triggers.size(), 1u);
}

TEST_F(Arrays, FloatHistory) {
  CInst* h = Make(449);
  ValueComp* size = Source(Int, h, 0);
  ValueComp* value = Source(Float, h, 1);
  ValueComp* rev = Source(ConnType::Boolean, h, 3);
  Sink* out = SinkOf(FloatArray, h);
  out->triggers.clear();
  value->f = 5;
  Fire(h, 2);  // size 0: stays empty, still fires
  EXPECT_TRUE(h->R2L_GetFloatArray(Id(), 0)->empty());
  EXPECT_EQ(out->triggers.size(), 1u);
  // A new size takes effect when input 0 is fired, not when the source changes.
  size->i = 3;
  Fire(h, 0);
  for (float v : {1.0f, 2.0f, 3.0f, 4.0f}) {
    value->f = v;
    Fire(h, 2);
  }
  // The newest value comes first. Of 1, 2, 3, 4 in three places the 1 has dropped out.
  EXPECT_EQ(*h->R2L_GetFloatArray(Id(), 0), (CFloatArray{4, 3, 2}));
  // The order is applied on the pull: the flag changes the answer without a fire, and the stored
  // values stay as they are.
  rev->b = true;
  EXPECT_EQ(*h->R2L_GetFloatArray(Id(), 0), (CFloatArray{2, 3, 4}));
  rev->b = false;
  // Growing keeps the values and adds zeros at the oldest end; shrinking to 1 further down keeps
  // the newest value, 4.
  size->i = 5;
  Fire(h, 0);
  EXPECT_EQ(*h->R2L_GetFloatArray(Id(), 0), (CFloatArray{4, 3, 2, 0, 0}));
  size_t fired = out->triggers.size();
  Fire(h, 0);
  EXPECT_EQ(out->triggers.size(), fired);  // same size: nothing
  size->i = 1;
  Fire(h, 0);
  EXPECT_EQ(*h->R2L_GetFloatArray(Id(), 0), (CFloatArray{4}));
  size->i = values::kMaxArrayElements + 1;  // out of range: nothing
  Fire(h, 0);
  EXPECT_EQ(h->R2L_GetFloatArray(Id(), 0)->size(), 1u);
}
