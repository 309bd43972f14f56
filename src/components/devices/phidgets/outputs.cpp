// The Phidgets output and identification boards: analog outputs (1029), 64 LEDs (576), text
// LCD (567), RFID reader (580) and IR transmitter and receiver (571).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "catalogue/conntype.h"
#include "components/devices/phidgets/phidgets.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/libprobes.h"

using phidgets::Resolve;

namespace {
// Each byte becomes exactly two lowercase digits, so {0x0a, 0xff} gives "0aff"; the four-byte
// buffer holds the two digits and the terminator. A count of zero or less gives an empty string.
std::string Hex(const unsigned char* d, int n) {
  std::string s;
  char b[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    s += b;
  }
  return s;
}
}  // namespace

// Shared by the five: the create call, the accepted ids, the names.
class CInstPhidgetsOut : public CInstPhidgets {
 public:
  // The create name, display name and help text are kept as bare pointers, so callers must pass
  // strings that outlive the instance; the derived classes pass literals. The create name is
  // looked up only when CreateHandle runs.
  CInstPhidgetsOut(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y, const char* create, std::vector<int> ids,
                   const char* name, const char* help)
      : CInstPhidgets(e, p, s, x, y), m_create(create), m_ids(std::move(ids)), m_name(name), m_help(help) {}
  // Each board class below already clears the context in its own destructor, so this call runs
  // again on a context that has been cleared.
  ~CInstPhidgetsOut() override { m_ctx->Clear(); }
  void CreateHandle() override {
    // Resolve answers null when the library lacks the entry point or the name is not listed with
    // this type; m_handle then stays as it was, which is why the other methods test it before use.
    if (auto create = Resolve<PhidgetCreateFn>(m_create)) create(&m_handle);
  }
  bool IsExpectedDevice(int id) override { return std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end(); }
  std::string GetTypeName() override { return m_name; }
  std::string GetHelpText() override { return m_help; }

 protected:
  // The library check comes last, so it is reached only when there is a synth, a connected board
  // and a handle. Callers drop the incoming value when this is false; nothing is queued for a
  // later connection.
  bool Writable() { return GetSynth() && m_connected && m_handle && devlib::CheckPhidgetsLibrary(true, true); }

 private:
  const char* m_create;
  std::vector<int> m_ids;
  const char* m_name;
  const char* m_help;
};

// ---- Analog outputs
class CInstPhidgetsAnalog : public CInstPhidgetsOut {
 public:
  // Library callbacks find nothing before this class's members go (a base clears too late).
  ~CInstPhidgetsAnalog() override { m_ctx->Clear(); }
  CInstPhidgetsAnalog(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstPhidgetsOut(e, p, s, x, y, "CPhidgetAnalog_create", {55}, "Ph Analog",
                         "Communicates with the Phidgets Analog board to control up to 4 output voltages from -10V to "
                         "+10V") {}
  // Inputs 2 to 9 form four pairs, one for each analog output: the even input enables the output,
  // the odd one sets its voltage. Other inputs go to the base.
  void L2R_TriggerId(int changeId, int in) override {
    if (in >= 2 && in <= 9) {
      if (!Writable()) return;
      CInstInput* input = Input(in);
      // Integer division gives both inputs of a pair the same channel: 2 and 3 give 0, 4 and 5
      // give 1, 8 and 9 give 3. Voltages are clamped, so 12.5 is sent as 10.
      // PhidgetIndexedDoubleSetFn2 is the same type as the listed PhidgetIndexedDoubleSetFn, so
      // Resolve's type check passes.
      const int k = (in - 2) / 2;
      if (in % 2 == 0) {
        if (auto set = Resolve<PhidgetSetIndexedIntFn>("CPhidgetAnalog_setEnabled"))
          set(m_handle, k, input->GetBoolean(changeId) ? 1 : 0);
      } else if (auto set = Resolve<PhidgetIndexedDoubleSetFn2>("CPhidgetAnalog_setVoltage")) {
        set(m_handle, k, std::clamp(double(input->GetFloat(changeId)), -10.0, 10.0));
      }
      return;
    }
    CInstPhidgets::L2R_TriggerId(changeId, in);
  }
};

// ---- LED board
class CInstPhidgetsLED : public CInstPhidgetsOut {
 public:
  // Library callbacks find nothing before this class's members go (a base clears too late).
  ~CInstPhidgetsLED() override { m_ctx->Clear(); }
  CInstPhidgetsLED(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstPhidgetsOut(e, p, s, x, y, "CPhidgetLED_create", {74, 76}, "Ph LED 64",
                         "Communicates with the Phidgets LED board") {}
  int32_t R2L_GetInt(int, int out) override { return out == 1 ? m_count : out == 2 ? m_level : 0; }
  // On event 0 the base does its part first, then the LED count is read again and sent. Without a
  // handle or entry point the previous count is sent unchanged.
  void OnSyncEvent(SyncEvent* e) override {
    CInstPhidgets::OnSyncEvent(e);
    if (e->m_id != 0) return;
    if (m_handle)
      if (auto get = Resolve<PhidgetGetIntFn>("CPhidgetLED_getLEDCount")) get(m_handle, &m_count);
    SendOut(1, NewChangeId());
  }
  // Input 2 selects an LED and input 3 sets the level of the selected one, so the selection has to
  // arrive first; until then the level goes to LED 0. Inputs 4 and 5 concern the whole board.
  void L2R_TriggerId(int changeId, int in) override {
    if (in >= 2 && in <= 5) {
      if (!Writable()) return;
      const int v = Input(in)->GetInt(changeId);
      switch (in) {
        case 2:
          m_led = v;
          // Reading the level back makes output 2 show the newly selected LED rather than the one
          // before it. If the entry point is missing, m_level keeps its old value.
          if (auto get = Resolve<PhidgetIndexedIntGetFn>("CPhidgetLED_getDiscreteLED")) get(m_handle, m_led, &m_level);
          SendOut(2, changeId);
          break;
        case 3:
          // The clamped value is stored, so output 2 reports what was sent to the board: an input
          // of 130 reads back as 100.
          m_level = std::clamp(v, 0, 100);
          if (auto set = Resolve<PhidgetSetIndexedIntFn>("CPhidgetLED_setDiscreteLED")) set(m_handle, m_led, m_level);
          SendOut(2, changeId);
          break;
        case 4:
          // The input counts from 0 while the library is given 1 to 4: 0 becomes 1, 3 becomes 4,
          // and 9 is held at 4. The current limit below is mapped the same way.
          if (auto set = Resolve<PhidgetIntSetFn>("CPhidgetLED_setVoltage")) set(m_handle, std::clamp(v + 1, 1, 4));
          break;
        case 5:
          if (auto set = Resolve<PhidgetIntSetFn>("CPhidgetLED_setCurrentLimit")) set(m_handle, std::clamp(v + 1, 1, 4));
          break;
      }
      return;
    }
    CInstPhidgets::L2R_TriggerId(changeId, in);
  }

 private:
  // m_led is the index that input 3 writes to; m_count and m_level are the values behind outputs 1
  // and 2.
  int m_led = 0, m_count = 0, m_level = 0;
};

// ---- Text LCD: two rows of 20 characters.
class CInstPhidgets8_8_8LCD : public CInstPhidgetsOut {
 public:
  // Library callbacks find nothing before this class's members go (a base clears too late).
  ~CInstPhidgets8_8_8LCD() override { m_ctx->Clear(); }
  CInstPhidgets8_8_8LCD(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstPhidgetsOut(e, p, s, x, y, "CPhidgetTextLCD_create", {381}, "Ph Text LCD",
                         "Communicates with the Phidgets Text LCD board") {}
  void L2R_TriggerId(int changeId, int in) override {
    if (in >= 2 && in <= 7) {
      if (!devlib::CheckPhidgetsLibrary(true, true) || !Writable()) return;
      CInstInput* input = Input(in);
      // The library takes switches as integers, so true is passed as 1 and false as 0. A missing
      // entry point makes the call do nothing.
      auto setBool = [&](const char* name, bool v) {
        if (auto set = Resolve<PhidgetIntSetFn>(name)) set(m_handle, v ? 1 : 0);
      };
      switch (in) {
        case 2: {
          CInstInput* pos = Input(3);
          int p = pos ? pos->GetInt(changeId) : 0;
          // An unconnected position input that reads 0 means "no position", so the text fills the
          // display. A linked input that delivers 0 really means the first cell, and only one
          // character is written there.
          if (pos && pos->GetLinkCount() == 0 && p == 0) p = -1;
          WriteText(input->GetString(changeId), p);
          break;
        }
        case 4: {
          // One number drives two settings: 0 turns the cursor off, 1 shows it steady, 2 or more
          // makes it blink as well.
          const int c = input->GetInt(changeId);
          setBool("CPhidgetTextLCD_setCursorOn", c != 0);
          setBool("CPhidgetTextLCD_setCursorBlink", c > 1);
          break;
        }
        case 5: setBool("CPhidgetTextLCD_setBacklight", input->GetBoolean(changeId)); break;
        case 6:
          // Contrast is inverted before it is sent: 0 goes out as 255, 200 as 55, and 300 would be
          // -45 and is held at 0. Brightness below is clamped but not inverted.
          if (auto set = Resolve<PhidgetIntSetFn>("CPhidgetTextLCD_setContrast"))
            set(m_handle, std::clamp(255 - input->GetInt(changeId), 0, 255));
          break;
        case 7:
          if (auto set = Resolve<PhidgetIntSetFn>("CPhidgetTextLCD_setBrightness"))
            set(m_handle, std::clamp(input->GetInt(changeId), 0, 255));
          break;
        // Input 3 ends here: a new position writes nothing by itself and is picked up when the
        // next text arrives on input 2.
        default: break;
      }
      return;
    }
    CInstPhidgets::L2R_TriggerId(changeId, in);
  }

 private:
  // The text is taken by value because the library wants a non-const char*; data() gives it a
  // writable, terminated buffer that lives until the call returns.
  void Row(int row, std::string text) {
    if (auto set = Resolve<PhidgetStringRowFn>("CPhidgetTextLCD_setDisplayString")) set(m_handle, row, text.data());
  }
  // Position -1 spreads the text over both rows, 0 to 39 writes only its first character into one
  // cell, and 40 or more writes nothing. An empty text blanks both rows whatever the position is,
  // and must be handled first because the later branches read t[0].
  void WriteText(std::string t, int p) {
    if (t.empty()) {
      Row(0, "");
      Row(1, "");
      return;
    }
    // Reducing line ends to a single character keeps a stray carriage return off the end of the
    // first row: "AB\r\nCD" splits into "AB" and "CD".
    for (size_t k; (k = t.find("\r\n")) != std::string::npos;) t.replace(k, 2, "\n");
    if (p < 0 || p >= 40) {
      if (p >= 40) return;
      if (p != -1) {  // other negative positions reach the library as given
        if (auto set = Resolve<PhidgetCharFn>("CPhidgetTextLCD_setDisplayCharacter"))
          set(m_handle, p / 20, p % 20, static_cast<unsigned char>(t[0]));
        return;
      }
      std::string r0, r1;
      // An explicit line break decides the split, whatever the lengths. Without one, a text of 25
      // characters gives 20 to the first row and 5 to the second.
      const size_t k = t.find('\n');
      if (k != std::string::npos) {
        r0 = t.substr(0, k);
        r1 = t.substr(k + 1);
      } else if (t.size() <= 20) {
        r0 = t;
      } else {
        r0 = t.substr(0, 20);
        r1 = t.substr(20);
      }
      if (r0.empty()) return;
      Row(0, r0);
      // The second row is written even when it is empty, so a short text does not leave the
      // previous second row standing.
      Row(1, r1);
      return;
    }
    // Cells are numbered row by row: position 25 is row 1, column 5.
    if (auto set = Resolve<PhidgetCharFn>("CPhidgetTextLCD_setDisplayCharacter"))
      set(m_handle, p / 20, p % 20, static_cast<unsigned char>(t[0]));
  }
};

// ---- RFID reader
class CInstPhidgetsRFID : public CInstPhidgetsOut {
 public:
  // Library callbacks find nothing before this class's members go (a base clears too late).
  ~CInstPhidgetsRFID() override { m_ctx->Clear(); }
  CInstPhidgetsRFID(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstPhidgetsOut(e, p, s, x, y, "CPhidgetRFID_create", {48, 49}, "Ph RFID",
                         "Communicates with the Phidgets RFID board") {}
  // The callbacks get m_ctx rather than the instance, so a late call goes through the context that
  // the destructor clears. The lambdas capture nothing, which lets them convert to the library's
  // plain function pointers.
  void SetHandlers() override {
    using SetTag = int (*)(PhidgetHandle, PhidgetTagFn, void*);
    if (auto set = Resolve<SetTag>("CPhidgetRFID_set_OnTag_Handler"))
      set(m_handle, [](PhidgetHandle, void* ctx, unsigned char* tag) { return Forward(ctx, tag, true); }, m_ctx);
    if (auto set = Resolve<SetTag>("CPhidgetRFID_set_OnTagLost_Handler"))
      set(m_handle, [](PhidgetHandle, void* ctx, unsigned char* tag) { return Forward(ctx, tag, false); }, m_ctx);
    CInstPhidgets::SetHandlers();
  }
  // Runs inside the library's callback, so it changes no members and only posts events. Their ids
  // 2 and 3 are also the output numbers that OnSyncEvent updates; the found flag is posted before
  // the tag text.
  virtual void OnTag(const std::string& text) {
    PostEvent(new SyncEventBool(true, 2));
    PostEvent(new SyncEventString(text, 3));
  }
  virtual void OnTagLost() {
    PostEvent(new SyncEventBool(false, 2));
    PostEvent(new SyncEventString(std::string(), 3));
  }
  bool R2L_GetBoolean(int id, int out) override {
    if (out == 1) return m_antenna;
    if (out == 2) return m_found;
    return CInstPhidgets::R2L_GetBoolean(id, out);
  }
  std::string R2L_GetString(int, int out, void*) override { return out == 3 ? m_tag : std::string(); }
  // Events 2 and 3 carry what OnTag and OnTagLost posted; here the members change and the outputs
  // fire. Events 0 and -1 go to the base first, then the antenna state is read again.
  void OnSyncEvent(SyncEvent* e) override {
    if (e->m_id == 2) {
      if (bool* b = e->GetBool()) m_found = *b;
      SendOut(2, NewChangeId());
    } else if (e->m_id == 3) {
      if (std::string* s = e->GetString()) m_tag = *s;
      SendOut(3, NewChangeId());
    } else if (e->m_id == 0 || e->m_id == -1) {
      CInstPhidgets::OnSyncEvent(e);
      // Starting from 0 makes the antenna count as off when there is no handle or the entry point
      // is missing.
      int on = 0;
      if (m_handle)
        if (auto get = Resolve<PhidgetGetIntFn>("CPhidgetRFID_getAntennaOn")) get(m_handle, &on);
      m_antenna = on == 1;
      SendOut(1, NewChangeId());
    }
  }
  // Input 2 switches the antenna, input 3 the LED, and inputs 4 and 5 the board's outputs 0 and 1.
  // Unlike Writable, the check here asks for a handle but not for m_connected.
  void L2R_TriggerId(int changeId, int in) override {
    if (in >= 2 && in <= 5) {
      if (!GetSynth() || !m_handle || !devlib::CheckPhidgetsLibrary(true, true)) return;
      const bool v = Input(in)->GetBoolean(changeId);
      if (in == 2) {
        // The state is stored before the library call, so output 1 reports the requested state and
        // not one read back from the board.
        m_antenna = v;
        if (auto set = Resolve<PhidgetIntSetFn>("CPhidgetRFID_setAntennaOn")) set(m_handle, v ? 1 : 0);
        SendOut(1, NewChangeId());
      } else if (in == 3) {
        if (auto set = Resolve<PhidgetIntSetFn>("CPhidgetRFID_setLEDOn")) set(m_handle, v ? 1 : 0);
      } else if (auto set = Resolve<PhidgetSetIndexedIntFn>("CPhidgetRFID_setOutputState")) {
        set(m_handle, in - 4, v ? 1 : 0);
      }
      return;
    }
    CInstPhidgets::L2R_TriggerId(changeId, in);
  }

 private:
  // The tag is read as five bytes, giving ten hex digits, and is turned into text before the
  // instance is looked up. The cast to this class holds because only its own SetHandlers installs
  // Forward, together with its own m_ctx.
  static int Forward(void* ctx, unsigned char* tag, bool found) {
    const std::string text = found && tag ? Hex(tag, 5) : std::string();
    static_cast<DeviceCallbackContext*>(ctx)->With([&](CSyncInst* o) {
      auto* c = static_cast<CInstPhidgetsRFID*>(o);
      if (found) c->OnTag(text);
      else c->OnTagLost();
    });
    return 0;
  }
  bool m_antenna = false, m_found = false;
  std::string m_tag;
};

// ---- IR transmitter and receiver
class CInstPhidgetsIR : public CInstPhidgetsOut {
 public:
  // Library callbacks find nothing before this class's members go (a base clears too late).
  ~CInstPhidgetsIR() override { m_ctx->Clear(); }
  CInstPhidgetsIR(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstPhidgetsOut(e, p, s, x, y, "CPhidgetIR_create", {77}, "Ph IR Transmit and Receive",
                         "Communicates with the Phidgets IR Tx/Rx board") {}

  // The code description as text; the toggle mask is at most its 16 bytes.
  static std::string DescribeCode(const QvPhidgetIRCodeInfo& c) {
    // Eleven integers of at most 11 characters and ten commas need 131 characters, so 256 leaves
    // ample room.
    char b[256];
    std::snprintf(b, sizeof b, "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", c.bitCount, c.encoding, c.length, c.gap, c.trail,
                  c.header[0], c.header[1], c.one[0], c.one[1], c.zero[0], c.zero[1]);
    std::string s = b;
    // The repeat list ends at its first zero, written as "|". When all 26 entries are non-zero no
    // "|" is written, and ParseCode then relies on the count instead.
    for (int i = 0; i < 26; ++i) {
      if (c.repeat[i] == 0) {
        s += ",|";
        break;
      }
      s += "," + std::to_string(c.repeat[i]);
    }
    // The mask may fill all 16 bytes without a terminator, so the search for its end is bounded by
    // the array size.
    const size_t maskLen = strnlen(reinterpret_cast<const char*>(c.toggleMask), sizeof c.toggleMask);
    s += "," + std::to_string(c.minRepeat) + "," + std::string(reinterpret_cast<const char*>(c.toggleMask), maskLen) +
         "," + std::to_string(c.carrierFrequency) + "," + std::to_string(c.dutyCycle);
    return s;
  }
  // Reads a description back; false when it does not parse.
  static bool ParseCode(const std::string& text, QvPhidgetIRCodeInfo& c) {
    // Clearing first leaves zeros in repeat entries and mask bytes that the text does not supply.
    c = QvPhidgetIRCodeInfo{};
    std::vector<std::string> f = SplitConnection(text);
    // The shortest valid description has 16 fields: 11 timing values, the "|" of an empty repeat
    // list, and 4 closing fields.
    if (f.size() < 16) return false;
    // The order must match the format in DescribeCode, since fields are matched by position alone.
    // A field that is not a number becomes 0 and does not make the parse fail.
    int* first[11] = {&c.bitCount, &c.encoding, &c.length, &c.gap,     &c.trail,  &c.header[0],
                      &c.header[1], &c.one[0],   &c.one[1], &c.zero[0], &c.zero[1]};
    for (int i = 0; i < 11; ++i) *first[i] = std::atoi(f[size_t(i)].c_str());
    size_t k = 11;
    int n = 0;
    for (;;) {
      if (k >= f.size()) return false;
      // Testing for "|" before the limit of 26 also accepts a full list that is followed by a "|";
      // without one, the next field is taken as minRepeat.
      if (f[k] == "|") {
        ++k;
        break;
      }
      if (n == 26) break;
      c.repeat[n++] = std::atoi(f[k++].c_str());
    }
    if (f.size() - k < 4) return false;
    c.minRepeat = std::atoi(f[k].c_str());
    std::memcpy(c.toggleMask, f[k + 1].data(), std::min<size_t>(f[k + 1].size(), 16));
    c.carrierFrequency = std::atoi(f[k + 2].c_str());
    c.dutyCycle = std::atoi(f[k + 3].c_str());
    return true;
  }

  void SetHandlers() override {
    using SetCode = int (*)(PhidgetHandle, PhidgetIRCodeFn, void*);
    using SetLearn = int (*)(PhidgetHandle, PhidgetIRLearnFn, void*);
    if (auto set = Resolve<SetCode>("CPhidgetIR_set_OnCode_Handler"))
      set(m_handle,
          [](PhidgetHandle, void* ctx, unsigned char* data, int length, int, int repeat) {
            // The bytes are copied into text during the callback, so nothing posted later refers
            // to the library's buffer. The bit count passed by the library is not used.
            const std::string hex = data && length > 0 ? Hex(data, length) : std::string();
            static_cast<DeviceCallbackContext*>(ctx)->With(
                [&](CSyncInst* o) { static_cast<CInstPhidgetsIR*>(o)->OnCode(hex, {}, repeat, false); });
            return 0;
          },
          m_ctx);
    if (auto set = Resolve<SetLearn>("CPhidgetIR_set_OnLearn_Handler"))
      set(m_handle,
          [](PhidgetHandle, void* ctx, unsigned char* data, int length, QvPhidgetIRCodeInfo* info) {
            const std::string hex = data && length > 0 ? Hex(data, length) : std::string();
            // The hex data goes in front of the description, which is the form input 3 takes apart
            // at the first comma, so a learned code can be fed back through input 2 and sent.
            const std::string code = info ? hex + "," + DescribeCode(*info) : hex;
            static_cast<DeviceCallbackContext*>(ctx)->With(
                [&](CSyncInst* o) { static_cast<CInstPhidgetsIR*>(o)->OnCode(hex, code, 0, true); });
            return 0;
          },
          m_ctx);
    CInstPhidgets::SetHandlers();
  }
  // Library thread: a code received or learned.
  virtual void OnCode(const std::string& hex, const std::string& code, int repeat, bool learned) {
    // Event ids equal output numbers: the hex text goes out on 1 in both cases, then a learned
    // code on 2 or a repeat value on 3.
    PostEvent(new SyncEventString(hex, 1));
    if (learned) PostEvent(new SyncEventString(code, 2));
    else PostEvent(new SyncEventInt(repeat, 3));
  }
  void OnSyncEvent(SyncEvent* e) override {
    switch (e->m_id) {
      case 1:
        if (std::string* s = e->GetString()) m_hex = *s;
        SendOut(1, NewChangeId());
        break;
      case 2:
        if (std::string* s = e->GetString()) m_code = *s;
        SendOut(2, NewChangeId());
        break;
      case 3:
        // Values of 1 or more add to a running total and anything lower resets it: 0, 1, 1 gives
        // 0, 1, 2.
        if (int32_t* v = e->GetInt()) m_repeat = *v < 1 ? 0 : m_repeat + *v;
        SendOut(3, NewChangeId());
        break;
      default: CInstPhidgets::OnSyncEvent(e); break;
    }
  }
  std::string R2L_GetString(int, int out, void*) override {
    return out == 1 ? m_hex : out == 2 ? m_code : std::string();
  }
  int32_t R2L_GetInt(int, int out) override { return out == 3 ? m_repeat : 0; }
  void L2R_TriggerId(int changeId, int in) override {
    // Input 3 is the send trigger and the code is fetched from input 2 at that moment. Whatever
    // value arrives on input 3 is not looked at.
    if (in == 3) {
      if (!m_connected || !m_handle || !devlib::CheckPhidgetsLibrary(true, true)) return;
      CInstInput* codeIn = Input(2);
      std::string t = codeIn ? codeIn->GetString(NewChangeId()) : std::string();
      // Line ends count as field separators. The ones after a comma must go first: "a,\r\nb"
      // becomes "a,b", whereas the second replacement alone would give "a,,b" with an empty field.
      for (size_t k; (k = t.find(",\r\n")) != std::string::npos;) t.replace(k, 3, ",");
      for (size_t k; (k = t.find("\r\n")) != std::string::npos;) t.replace(k, 2, ",");
      const size_t a = t.find_first_not_of(" \t\r\n");
      t = a == std::string::npos ? std::string() : t.substr(a, t.find_last_not_of(" \t\r\n") - a + 1);
      const size_t comma = t.find(',');
      if (comma == std::string::npos) return;
      QvPhidgetIRCodeInfo info;
      if (!ParseCode(t.substr(comma + 1), info)) return;
      const std::string hex = t.substr(0, comma);
      std::vector<unsigned char> bytes;
      // Digits are taken in pairs and a last odd one is ignored: "a1b" gives the single byte 0xa1.
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
      bytes.push_back(0);  // never an empty buffer
      // The library reads as many bytes as the bit count asks for: a description counting more
      // bits than the text gave data for is sent with zero bytes after the data (never a read
      // past the buffer); a negative count or one past 64 KiB of data is no code and is not sent.
      if (info.bitCount < 0 || info.bitCount > 8 * 65536) return;
      // The bit count is rounded up to whole bytes, so 12 bits need 2. The buffer only ever grows
      // here; data longer than the bit count is kept.
      bytes.resize(std::max(bytes.size(), size_t(info.bitCount + 7) / 8), 0);
      if (auto send = Resolve<PhidgetIRTransmitFn>("CPhidgetIR_Transmit")) send(m_handle, bytes.data(), &info);
      return;
    }
    CInstPhidgets::L2R_TriggerId(changeId, in);
  }

 private:
  // m_hex holds the data last received or learned, m_code the last learned code with its
  // description, and m_repeat the running total for output 3.
  std::string m_hex, m_code;
  int32_t m_repeat = 0;
};

// These numbers identify the components, not the hardware: the LED board is component 576, while
// the device ids it accepts are the 74 and 76 given to its constructor.
QV_REGISTER_IO_COMPONENT(CInstPhidgetsAnalog, 1029);
QV_REGISTER_IO_COMPONENT(CInstPhidgetsLED, 576);
QV_REGISTER_IO_COMPONENT(CInstPhidgets8_8_8LCD, 567);
QV_REGISTER_IO_COMPONENT(CInstPhidgetsRFID, 580);
QV_REGISTER_IO_COMPONENT(CInstPhidgetsIR, 571);
