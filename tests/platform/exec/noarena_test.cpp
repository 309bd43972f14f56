// When the low arena cannot be reserved: one clear message, no memory, no generated code runs.
#include <gtest/gtest.h>

#include "platform/exec/exec.h"
#include "platform/msgbox.h"

TEST(ExecNoArena, OneMessageAndNothingRuns) {
  qv::exec::FailReservationForTest();  // this process has not touched the arena yet
  qv::ClearRecordedMessageBoxes();
  EXPECT_FALSE(qv::exec::Available());
  EXPECT_FALSE(qv::exec::Available());
  EXPECT_EQ(qv::exec::AllocCode(100), nullptr);
  EXPECT_EQ(qv::exec::AllocData(100), nullptr);
  EXPECT_EQ(qv::exec::CreateEntryStub([](void*, uint32_t, uint32_t, uint32_t) -> uint32_t { return 1; }, 0), 0u);
  static const unsigned char ret[] = {0xC3};
  EXPECT_EQ(qv::exec::Call(ret, nullptr, 0), 0u);
  auto boxes = qv::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("could not be reserved"), std::string::npos);
}
