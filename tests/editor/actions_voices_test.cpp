// Delete in the editor and undo: the engine's voice lists (voice allocators, voice sources,
// Poly to Mono components) hold a component exactly while it is in the schematic.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "core/synth.h"
#include "editor/actions.h"
#include "editor/schematicwnd.h"
#include "editor/undostack.h"
#include "modules/instcustom.h"

namespace {

struct VoiceListEdits : ::testing::Test {
  void SetUp() override {
    InitSymbolLibrary();
    w.Modifier().SetSynth(&s);
    s.m_pCurrentModule = s.m_pRootModule;
  }
  void TearDown() override { ReleaseUndoStack(&w); }
  CSynth s;
  CSchematicWnd w;
};

TEST_F(VoiceListEdits, DeleteUndoRedoFollowTheSchematic) {
  struct Case {
    int type;
    std::vector<CInst*> CSynth::*list;
  } cases[] = {{365, &CSynth::m_voiceAllocators},  // MIDI to Voices
               {492, &CSynth::m_voiceAllocators},  // MIDI to Multi Voice
               {13, &CSynth::m_voiceSources},      // MIDI to Poly
               {366, &CSynth::m_voiceSources},     // Voices to Poly
               {8, &CSynth::m_polyToMono}};        // Poly to Mono
  CInstCustom* root = s.m_pRootModule;
  for (const Case& k : cases) {
    SCOPED_TRACE("type " + std::to_string(k.type));
    CInst* c = root->CreateChildByType(&s, root, k.type, 4, 4);
    ASSERT_NE(c, nullptr);
    root->Contents().AddComponent(c);
    const std::vector<CInst*>& list = s.*k.list;
    auto listed = [&] { return std::count(list.begin(), list.end(), c); };
    auto present = [&] {
      const auto& ch = root->Contents().m_children;
      return std::count(ch.begin(), ch.end(), c);
    };
    ASSERT_EQ(listed(), 1);
    for (int round = 0; round < 2; ++round) {
      w.Modifier().ClearSelection();
      w.Modifier().Select(c);
      w.DoAction(new ActDeleteSelected(&w.Modifier()));
      EXPECT_EQ(present(), 0);
      EXPECT_EQ(listed(), 0) << "deleted, round " << round;
      w.UndoLast();
      EXPECT_EQ(present(), 1);
      EXPECT_EQ(listed(), 1) << "taken back, round " << round;
      w.RedoLast();
      EXPECT_EQ(present(), 0);
      EXPECT_EQ(listed(), 0) << "deleted again, round " << round;
      w.UndoLast();
      EXPECT_EQ(listed(), 1) << "back again, round " << round;
    }
  }
}

}  // namespace
