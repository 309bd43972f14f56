// Integer and boolean logic, hexadecimal conversions, the Trigger Blocker, the event
// components and the pass-on rule through a real wave.
#include <string>

#include "components/values/values_fixture.h"

using namespace valuestest;
using ConnType::Boolean;
using ConnType::Int;
using ConnType::String;

namespace {
// The tests build components by type number, feed their inputs from Source stubs and pull results
// through the R2L_ calls, while L2R_TriggerId pushes a change id the other way into a Sink that
// records it. Sinks are cleared after linking, so the counts start from that point.
class Logic : public Bench {};
}  // namespace

TEST_F(Logic, IntegerOperators) {
  // Shift counts wrap at 32: 33 acts as 1, so 508 turns 1 into 2, and 32 acts as 0, so 509 leaves
  // -1 alone. A right shift keeps the sign, -8 to -4. With 6 and 3 (110 and 011), 1021 keeps the
  // differing bits, 5, and 507 the common ones, 2.
  struct Case { int type; int32_t a, b, want; } cases[] = {
      {1023, 0, 0, -1}, {1023, 5, 0, ~5}, {1022, 12, 3, 15}, {1021, 6, 3, 5}, {507, 6, 3, 2},
      {508, 1, 33, 2}, {508, 1, 31, INT32_MIN}, {509, -8, 1, -4}, {509, -1, 32, -1}};
  for (const Case& c : cases) {
    CInst* op = Make(c.type);
    ValueComp* a = Source(Int, op, 0);
    a->i = c.a;
    // Type 1023 takes a single operand, so its b of 0 in the table is not used.
    if (op->Input(1)) Source(Int, op, 1)->i = c.b;
    EXPECT_EQ(op->R2L_GetInt(Id(), 0), c.want) << c.type << " " << c.a << " " << c.b;
  }
}

TEST_F(Logic, BooleanOperatorsAndShortCircuit) {
  CInst* orOp = Make(440);
  ValueComp* a = Source(Boolean, orOp, 0);
  ValueComp* b = Source(Boolean, orOp, 1);
  a->b = true;
  EXPECT_TRUE(orOp->R2L_GetBoolean(Id(), 0));
  EXPECT_EQ(b->pulls, 0);  // b is not pulled when a decides
  CInst* andOp = Make(439);
  ValueComp* c = Source(Boolean, andOp, 0);
  ValueComp* d = Source(Boolean, andOp, 1);
  // Only d is set while c stays false, so the false result must come from c alone.
  d->b = true;
  EXPECT_FALSE(andOp->R2L_GetBoolean(Id(), 0));
  EXPECT_EQ(d->pulls, 0);
  c->b = true;
  EXPECT_TRUE(andOp->R2L_GetBoolean(Id(), 0));
  CInst* xorOp = Make(1020);
  Source(Boolean, xorOp, 0)->b = true;
  // Two true inputs are the case that tells this operator from an or.
  Source(Boolean, xorOp, 1)->b = true;
  EXPECT_FALSE(xorOp->R2L_GetBoolean(Id(), 0));
}

TEST_F(Logic, HexConversions) {
  // Leading blanks and a 0x prefix are skipped and reading stops at the first character that is no
  // hex digit: "  1A zz" gives 0x1A = 26, "G1" has no digit to read and gives 0. Eight F digits
  // fill all 32 bits, which is -1 as a signed number.
  struct { const char* in; int32_t want; } toInt[] = {{"ff", 255}, {"0xFF", 255}, {"G1", 0}, {"  1A zz", 26},
                                                     {"FFFFFFFF", -1}, {"", 0}};
  CInst* h2i = Make(511);
  ValueComp* s = Source(String, h2i, 0);
  for (auto c : toInt) {
    s->s = c.in;
    EXPECT_EQ(h2i->R2L_GetInt(Id(), 0), c.want) << c.in;
  }
  // The text has upper case digits, padded to at least two, and a negative number shows its 32-bit
  // pattern.
  struct { int32_t in; const char* want; } toHex[] = {{10, "0A"}, {255, "FF"}, {0, "00"}, {4096, "1000"},
                                                     {-1, "FFFFFFFF"}, {1, "01"}};
  CInst* i2h = Make(510);
  ValueComp* v = Source(Int, i2h, 0);
  for (auto c : toHex) {
    v->i = c.in;
    EXPECT_EQ(i2h->R2L_GetString(Id(), 0), c.want) << c.in;
  }
}

// A wave reaching both inputs leaves once; the same id again is ignored, a new one passes.
TEST_F(Logic, PassOnOncePerChangeId) {
  CInst* op = Make(1022);
  Source(Int, op, 0);
  Source(Int, op, 1);
  Sink* out = SinkOf(Int, op);
  out->triggers.clear();
  // Fixed ids replace Id() here because the same id has to arrive on both inputs.
  op->L2R_TriggerId(500, 0);
  op->L2R_TriggerId(500, 1);
  op->L2R_TriggerId(500, 0);
  op->L2R_TriggerId(501, 1);
  ASSERT_EQ(out->triggers.size(), 2u);
  EXPECT_EQ(out->triggers[0].first, 500);
  EXPECT_EQ(out->triggers[1].first, 501);
}

TEST_F(Logic, TriggerBlockerStopsTriggersButPassesPulls) {
  struct { int type, conn; } kinds[] = {{561, String}, {562, Int}, {563, Boolean}};
  for (auto k : kinds) {
    CInst* blk = Make(k.type);
    ValueComp* src = Source(k.conn, blk, 0);
    Sink* out = SinkOf(k.conn, blk);
    out->triggers.clear();
    // All three fields are set so that one setup serves whichever kind the link carries.
    src->s = "x", src->i = 9, src->b = true;
    blk->L2R_TriggerId(Id(), 0);
    EXPECT_TRUE(out->triggers.empty()) << k.type;
    if (k.conn == String) { EXPECT_EQ(blk->R2L_GetString(Id(), 0), "x"); }
    if (k.conn == Int) { EXPECT_EQ(blk->R2L_GetInt(Id(), 0), 9); }
    if (k.conn == Boolean) { EXPECT_TRUE(blk->R2L_GetBoolean(Id(), 0)); }
    EXPECT_EQ(blk->GetTypeName(), "Trigger Blocker");
  }
}

TEST_F(Logic, AfterLoadAndAfterDuplicate) {
  CInst* load = Make(258);
  Sink* loaded = SinkOf(ConnType::Trigger, load);
  CInst* dup = Make(551);
  Sink* duplicated = SinkOf(ConnType::Trigger, dup);
  loaded->triggers.clear();
  duplicated->triggers.clear();
  // The start list is filled when the component is made. Only type 258 enters it; type 551 fires
  // from its own Init instead.
  EXPECT_EQ(std::count(synth->m_startInsts.begin(), synth->m_startInsts.end(), load), 1);
  EXPECT_EQ(std::count(synth->m_startInsts.begin(), synth->m_startInsts.end(), dup), 0);
  synth->TriggerStartInsts();
  EXPECT_EQ(loaded->triggers.size(), 1u);
  EXPECT_TRUE(duplicated->triggers.empty());  // a load does not fire it
  dup->Init();                                 // a module initialised outside a load
  EXPECT_EQ(duplicated->triggers.size(), 1u);
  load->Detach();
  EXPECT_EQ(std::count(synth->m_startInsts.begin(), synth->m_startInsts.end(), load), 0);
  // The second Reattach must not add a second entry, or one TriggerStartInsts would reach the
  // component twice.
  load->Reattach();
  load->Reattach();
  EXPECT_EQ(std::count(synth->m_startInsts.begin(), synth->m_startInsts.end(), load), 1);
  EXPECT_FALSE(load->WantsLinkChangeTrigger(0));
}
