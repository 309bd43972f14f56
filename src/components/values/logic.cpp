// Bitwise integer operators, boolean operators, hexadecimal conversions and the Trigger
// Blocker. All but the blocker are stateless: computed at each pull, passing a trigger wave on
// once per change id.
#include <cstdio>
#include <string>

#include "core/factory.h"
#include "components/values/valuecommon.h"

using namespace values;

// Two-input integer operators pull b before a.
#define QV_INT_OP(Class, Name, Help, Expr)                                      \
  class Class : public CInstPassOn {                                            \
   public:                                                                      \
    using CInstPassOn::CInstPassOn;                                             \
    int32_t R2L_GetInt(int id, int) override {                                  \
      const int32_t b = PullInt(this, 1, id);                                   \
      const int32_t a = PullInt(this, 0, id);                                   \
      return Expr;                                                              \
    }                                                                           \
    std::string GetTypeName() override { return Name; }                         \
    std::string GetHelpText() override { return Help; }                         \
  };

// In each expression a is the first input and b the second. The shifts mask the count to 0..31,
// because a shift by 32 or more is undefined in C++: a count of 33 shifts by 1. The left shift
// works on unsigned bits so that a set top bit causes no trouble, while the right shift keeps the
// sign, so -8 shifted by 1 gives -4.
QV_INT_OP(CInstIntOr, "Int Or", "Calculates the bitwise OR of two integer values", a | b)
QV_INT_OP(CInstIntXOr, "Int XOr", "Calculates the bitwise XOR of two integer values", a ^ b)
QV_INT_OP(CInstIntAnd, "Int And", "Calculates the bitwise AND of two integer values", a & b)
QV_INT_OP(CInstIntShiftLeft, "Int Shift Left",
          "Shifts the bits in the first input to the left by the number in the second input",
          static_cast<int32_t>(static_cast<uint32_t>(a) << (b & 31)))
QV_INT_OP(CInstIntShiftRight, "Int Shift Right",
          "Shifts the bits in the first input to the right by the number in the second input", a >> (b & 31))
#undef QV_INT_OP

class CInstIntNot : public CInstPassOn {
 public:
  using CInstPassOn::CInstPassOn;
  // Flips all 32 bits, which in two's complement equals -x - 1: 0 gives -1 and 5 gives -6.
  int32_t R2L_GetInt(int id, int) override { return ~PullInt(this, 0, id); }
  std::string GetTypeName() override { return "Int Not"; }
  std::string GetHelpText() override { return "Calculates the bitwise NOT of an integer value"; }
};

class CInstBooleanXOr : public CInstPassOn {
 public:
  using CInstPassOn::CInstPassOn;
  // Both inputs are pulled whatever their values, the second one first. For two booleans, being
  // unequal is the same as exclusive or.
  bool R2L_GetBoolean(int id, int) override {
    const bool b = PullBool(this, 1, id);
    return PullBool(this, 0, id) != b;
  }
  std::string GetTypeName() override { return "Boolean XOr"; }
  std::string GetHelpText() override { return "Calculates the logical XOR of two boolean values"; }
};

class CInstBooleanOr : public CInstPassOn {
 public:
  using CInstPassOn::CInstPassOn;
  // The second input is pulled only when the first is false. Whatever sits behind it is not
  // evaluated otherwise, so it must not be relied on to run at each pull.
  bool R2L_GetBoolean(int id, int) override { return PullBool(this, 0, id) || PullBool(this, 1, id); }
  std::string GetTypeName() override { return "Boolean Or"; }
  std::string GetHelpText() override { return "Calculates the logical OR of two boolean values"; }
};

class CInstBooleanAnd : public CInstPassOn {
 public:
  using CInstPassOn::CInstPassOn;
  // The mirror case of Boolean Or: a false first input settles the result, and the second is left
  // unpulled.
  bool R2L_GetBoolean(int id, int) override { return PullBool(this, 0, id) && PullBool(this, 1, id); }
  std::string GetTypeName() override { return "Boolean And"; }
  std::string GetHelpText() override { return "Calculates the logical AND of two boolean values"; }
};

class CInstHexToInt : public CInstPassOn {
 public:
  using CInstPassOn::CInstPassOn;
  // The text goes to ScanHexC as it is, without trimming or checking here, so that function alone
  // decides what malformed text yields.
  int32_t R2L_GetInt(int id, int) override { return ScanHexC(PullString(this, 0, id)); }
  std::string GetTypeName() override { return "Hex to Int"; }
  std::string GetHelpText() override { return "Calculates the decimal integer equivalent of a hexadecimal number"; }
};

class CInstIntToHex : public CInstPassOn {
 public:
  using CInstPassOn::CInstPassOn;
  // Produces upper-case digits without a prefix, always an even number of them so that the text
  // splits into whole bytes.
  std::string R2L_GetString(int id, int, void*) override {
    char buf[16];
    // The cast gives %X the unsigned argument it needs, so negative numbers appear in two's
    // complement: -1 becomes FFFFFFFF. Eight digits and the terminator are the longest case and
    // fit the buffer.
    std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(PullInt(this, 0, id)));
    std::string s = buf;
    // An odd length gets one leading zero: 10 becomes 0A, 256 becomes 0100 and 0 becomes 00.
    if (s.size() % 2) s.insert(s.begin(), '0');
    return s;
  }
  std::string GetTypeName() override { return "Int to Hex"; }
  std::string GetHelpText() override { return "Calculates the hexadecimal equivalent of a decimal integer"; }
};

// Passes every pull through; triggers stop here.
class CInstTriggerBlocker : public CInst {
 public:
  using CInst::CInst;
  // The consumer chooses the getter, and each getter pulls the input in the same form, so no
  // conversion is added here. The value is fetched anew under the caller's change id, which keeps
  // pulled values current although no trigger announces them.
  float R2L_GetFloat(int id, int) override { return PullFloat(this, 0, id); }
  int32_t R2L_GetInt(int id, int) override { return PullInt(this, 0, id); }
  std::string R2L_GetString(int id, int, void*) override { return PullString(this, 0, id); }
  bool R2L_GetBoolean(int id, int) override { return PullBool(this, 0, id); }
  std::string GetTypeName() override { return "Trigger Blocker"; }
  std::string GetHelpText() override { return "Prevents a change from propagating through a schematic"; }
};

// These registrations tie each class to its numeric type id. The numbers follow no order, so a new
// operator needs an id of its own and cannot take the next one by position.
QV_REGISTER_COMPONENT(CInstIntNot, 1023);
QV_REGISTER_COMPONENT(CInstIntOr, 1022);
QV_REGISTER_COMPONENT(CInstIntXOr, 1021);
QV_REGISTER_COMPONENT(CInstIntAnd, 507);
QV_REGISTER_COMPONENT(CInstIntShiftLeft, 508);
QV_REGISTER_COMPONENT(CInstIntShiftRight, 509);
QV_REGISTER_COMPONENT(CInstBooleanXOr, 1020);
QV_REGISTER_COMPONENT(CInstBooleanOr, 440);
QV_REGISTER_COMPONENT(CInstBooleanAnd, 439);
QV_REGISTER_COMPONENT(CInstHexToInt, 511);
QV_REGISTER_COMPONENT(CInstIntToHex, 510);
// One class serves three type ids. Nothing in it looks at the id, so all three behave alike and
// differ only outside this class.
QV_REGISTER_COMPONENT(CInstTriggerBlocker, 561, 562, 563);
