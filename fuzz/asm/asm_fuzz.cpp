// libFuzzer target for the assemblers (see asm_fuzz_one.h).
#include "asm_fuzz_one.h"
#include "platform/msgbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (qv::SetMessageBoxesHeadless(true), true);
  (void)once;
  asmfuzz::FuzzOne(data, size);
  qv::ClearRecordedMessageBoxes();
  return 0;
}
