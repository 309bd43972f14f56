// Process-wide services the shell offers components: the engine's client lists with their
// mutex, the link-depth modes, the envelope lists and the memory buffer's reader notices.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "catalogue/catalogue.h"
#include "core/link.h"
#include "core/synth.h"
#include "core/voicelists.h"
#include "modules/instcustom.h"

namespace {

struct Counting : CInstCustom {
  Counting() : CInstCustom(nullptr, nullptr, GetModuleSymbol(), 1, 1) {}
  void CommitEdit() override {
    ++commits;
    if (lists) lists->RemoveEditClient(this);  // as an edit box takes itself off
  }
  int commits = 0;
  CClientLists* lists = nullptr;
};

TEST(ClientLists, NullRefusedAndRefreshInOrder) {
  InitSymbolLibrary();
  CClientLists l;
  EXPECT_FALSE(l.AddEditClient(nullptr));
  EXPECT_FALSE(l.RemoveEditClient(nullptr));
  EXPECT_FALSE(l.AddSongPositionClient(nullptr));
  Counting a, b;
  a.lists = b.lists = &l;
  EXPECT_TRUE(l.AddEditClient(&a));
  EXPECT_TRUE(l.AddEditClient(&b));
  EXPECT_TRUE(l.AddEditClient(&a));
  EXPECT_TRUE(l.AddSongPositionClient(&a));
  EXPECT_TRUE(l.AddSongPositionClient(&a));
  EXPECT_TRUE(l.RemoveSongPositionClient(&a));
  EXPECT_TRUE(l.m_songPositionClients.empty());  // every occurrence
  l.RefreshEditClients();
  EXPECT_EQ(a.commits, 1);  // its first refresh took both entries off
  EXPECT_EQ(b.commits, 1);
  EXPECT_TRUE(l.m_editBoxClients.empty());
}

TEST(ClientLists, EditListIsSafeAcrossThreads) {
  InitSymbolLibrary();
  CClientLists l;
  Counting a;
  std::atomic<bool> stop{false};
  std::thread t([&] {
    while (!stop) {
      l.AddEditClient(&a);
      l.RemoveEditClient(&a);
    }
  });
  for (int i = 0; i < 2000; ++i) l.RefreshEditClients();
  stop = true;
  t.join();
  SUCCEED();
}

TEST(ClientLists, LinkDepthModes) {
  CClientLists l;
  for (int mode : {0, 2, 1000, 1}) {
    l.SetTriggerLimitMode(mode);
    EXPECT_EQ(l.m_triggerLimitMode, mode);
  }
}

TEST(EnvelopeLists, RegisterTwiceAndReset) {
  InitSymbolLibrary();
  Counting e;
  VoiceEnvelopeLists l;
  EXPECT_TRUE(RegisterEnvelope(l, &e));
  EXPECT_FALSE(RegisterEnvelope(l, &e));
  EXPECT_EQ(l.envelopes.size(), 1u);
  EXPECT_EQ(l.secondList.size(), 1u);
  l.secondList.clear();
  EXPECT_FALSE(RegisterEnvelope(l, &e));  // joins the second list again
  EXPECT_EQ(l.secondList.size(), 1u);
  l.state = 4;
  l.Reset();
  EXPECT_EQ(l.state, 0);
  EXPECT_EQ(l.indices[5], -1);
  EXPECT_EQ(l.index, -1);
  EXPECT_TRUE(l.envelopes.empty());
}

}  // namespace
