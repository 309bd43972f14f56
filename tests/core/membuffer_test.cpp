// The memory-buffer protocol between a producer and its readers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/membuffer.h"
#include "core/synth.h"

namespace {
std::vector<std::string> g_calls;

struct Reader : IMemReader {
  explicit Reader(std::string n) : name(std::move(n)) {}
  void ForgetMem(MemBuffer* mem) override {
    g_calls.push_back(name);
    link.Forget(mem);
  }
  std::string name;
  MemReaderLink link{this};
};
}  // namespace

TEST(MemBuffer, ReadersForgetOnceEachInRegistrationOrder) {
  g_calls.clear();
  std::vector<float> data(8, 1.0f);
  auto* mem = new MemBuffer(data.data(), 32, 1);
  Reader a("a"), b("b");
  EXPECT_TRUE(b.link.Take(mem));
  EXPECT_TRUE(a.link.Take(mem));
  EXPECT_FALSE(a.link.Take(mem));  // the same mem again: no second entry
  EXPECT_EQ(mem->m_readers.size(), 2u);
  EXPECT_EQ(a.link.Data(), data.data());
  EXPECT_EQ(a.link.Size(), 32);
  bool freed = false;
  ReleaseMemBuffer(mem, [&] { freed = true; });
  EXPECT_EQ(g_calls, (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(freed);
  EXPECT_EQ(a.link.Mem(), nullptr);
  EXPECT_EQ(a.link.Data(), nullptr);
  EXPECT_EQ(b.link.Size(), 0);
}

// A reader that switched mems, was detached or was deleted is not called by its old mem.
TEST(MemBuffer, SwitchedDetachedAndDeletedReadersAreNotCalled) {
  g_calls.clear();
  auto* m1 = new MemBuffer(nullptr, 0, 0);
  auto* m2 = new MemBuffer(nullptr, 0, 0);
  Reader switched("switched"), detached("detached"), kept("kept");
  auto deleted = std::make_unique<Reader>("deleted");
  switched.link.Take(m1);
  detached.link.Take(m1);
  kept.link.Take(m1);
  deleted->link.Take(m1);
  switched.link.Take(m2);
  detached.link.Drop();
  deleted.reset();
  EXPECT_EQ(m1->m_readers.size(), 1u);
  delete m1;
  EXPECT_EQ(g_calls, (std::vector<std::string>{"kept"}));
  EXPECT_EQ(switched.link.Mem(), m2);
  switched.link.Take(nullptr);  // an unlinked input forgets
  EXPECT_EQ(switched.link.Data(), nullptr);
  EXPECT_TRUE(m2->m_readers.empty());
  g_calls.clear();
  delete m2;  // nobody reads it: no calls
  EXPECT_TRUE(g_calls.empty());
}

TEST(MemBuffer, ReleaseRunsUnderTheEngineLock) {
  bool held = false;
  ReleaseMemBuffer(new MemBuffer(nullptr, 0, 0), [&] { held = IsEngineLockHeld(); });
  EXPECT_TRUE(held);
  EXPECT_FALSE(IsEngineLockHeld());
}
