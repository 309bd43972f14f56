// The loader's automatic audio and MIDI wiring, with stand-in device classes (the audio and
// MIDI families supply the real ones).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/exedoc.h"
#include "app/schematicdoc.h"
#include "audio/asiohost.h"
#include "audio/dsound.h"
#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/optionselector.h"
#include "core/synth.h"
#include "modules/borders.h"
#include "modules/container.h"
#include "modules/instcustom.h"
#include "schematic_bytes.h"

namespace {

struct StandInDevice : CInstOptionSelector {
  using CInstOptionSelector::CInstOptionSelector;
};
const ComponentRegistrar reg("StandInDevice", {158, 160, 169, 552, 144, 330}, &ConstructComponent<StandInDevice>);
// The MIDI In Devices and MIDI Out Devices components: plain components, not option lists.
struct StandInDeviceList : CInst {
  using CInst::CInst;
};
const ComponentRegistrar regLists("StandInDeviceList", {514, 515}, &ConstructComponent<StandInDeviceList>);

std::vector<uint8_t> Stream(const std::vector<int>& ins, const std::vector<int>& outs,
                            const std::vector<int>& inside = {}) {
  InitSymbolLibrary();
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  int y = 1;
  for (int t : inside) {
    CInst* c = root->CreateChildByType(nullptr, root.get(), t, 40, y += 4);
    root->Contents().AddComponent(c);
  }
  // Module input and output components of the connector type (their own type ids).
  for (int t : ins) {
    CInst* b = root->CreateChildByType(nullptr, root.get(), ModuleInputTypeForConnType(t), 1, y += 2);
    root->Contents().AddComponent(b);
  }
  for (int t : outs) {
    CInst* b = root->CreateChildByType(nullptr, root.get(), ModuleOutputTypeForConnType(t), 20, y += 2);
    root->Contents().AddComponent(b);
  }
  root->LayoutConnectors();
  ExportedAppHeader h;
  return SchematicBytes(root.get(), h);
}

CInst* LinkSource(CInst* c, int in) {
  CInstInput* i = c->Input(in);
  return i && i->GetLinkCount() ? i->GetLink(0)->GetStart()->GetOwner() : nullptr;
}

TEST(AutoWire, TwoMonoInputsAndOutputs) {
  CEXEDoc doc;
  Load(doc, Stream({6, 6}, {6, 6}));
  CInstCustom* root = doc.m_pRootModule;
  ASSERT_TRUE(root);
  ASSERT_EQ(root->GetInputCount(), 2);
  ASSERT_TRUE(doc.m_pAsioIn && doc.m_pDirectSoundIn && doc.m_pAsioOut && doc.m_pDirectSoundOut);
  EXPECT_EQ(doc.m_pAsioIn->GetGridX(), 2);
  EXPECT_EQ(doc.m_pAsioOut->GetGridX(), 100);
  EXPECT_EQ(doc.m_pDirectSoundOut->GetGridY(), 12);
  EXPECT_EQ(doc.m_bAudioWired, 1);
  // Each root input is fed from the matching output of both input devices.
  for (int i = 0; i < 2; ++i) {
    CInstInput* in = root->Input(i);
    ASSERT_EQ(in->GetLinkCount(), 2) << i;
    for (CLink* l : in->Links()) EXPECT_EQ(l->GetStart()->GetIndex(), i);
  }
  // Root outputs feed inputs 0 and 1 of the ASIO output.
  EXPECT_EQ(LinkSource(doc.m_pAsioOut, 0), root);
  EXPECT_EQ(LinkSource(doc.m_pAsioOut, 1), root);
}

// A wired document's engine holds both audio roles while the document lives, and neither
// back end keeps it afterwards (the next document's wiring stops the previous engine's
// driver through that pointer).
TEST(AutoWire, AClosedDocumentsEngineLeavesTheAudioBackEnds) {
  CSynth* engine = nullptr;
  {
    CEXEDoc doc;
    Load(doc, Stream({6}, {6}));
    ASSERT_EQ(doc.m_bAudioWired, 1);
    engine = doc.Synth();
    EXPECT_EQ(GetAsioEngine(), engine);
    EXPECT_EQ(GetDirectSoundEngine(), engine);
  }
  EXPECT_EQ(GetAsioEngine(), nullptr);
  EXPECT_EQ(GetDirectSoundEngine(), nullptr);
  CEXEDoc next;
  Load(next, Stream({6}, {6}));
  EXPECT_EQ(GetAsioEngine(), next.Synth());
}

// The wiring after an edit: an edit that leaves it as it is (what almost every edit does)
// changes nothing and waits for no lock (the engine lock held elsewhere, as a build or a
// buffer holds it); an edit that adds a root output gets it linked.
TEST(AutoWire, AnEditThatLeavesTheWiringAsItIsWaitsForNothing) {
  CEXEDoc doc;
  Load(doc, Stream({6}, {6}));
  CInstCustom* root = doc.m_pRootModule;
  ASSERT_TRUE(root && doc.m_pAsioOut && doc.m_pDirectSoundOut);
  std::atomic<bool> held{false}, release{false}, released{false};
  std::thread holder([&] {
    LockEngine();
    held = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!release && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    released = true;
    UnlockEngine();
  });
  while (!held) std::this_thread::yield();
  EXPECT_FALSE(doc.RewireAfterEdit());
  EXPECT_FALSE(released.load()) << "the wiring waited for the engine lock";
  release = true;
  holder.join();

  CInst* b = root->CreateChildByType(doc.Synth(), root, ModuleOutputTypeForConnType(6), 20, 9);
  root->Contents().AddComponent(b);
  root->LayoutConnectors();
  ASSERT_EQ(root->GetOutputCount(), 2);
  EXPECT_TRUE(doc.RewireAfterEdit());
  EXPECT_EQ(LinkSource(doc.m_pAsioOut, 1), root);
  EXPECT_EQ(LinkSource(doc.m_pDirectSoundOut, 1), root);
  EXPECT_FALSE(doc.RewireAfterEdit());
}

TEST(AutoWire, NoAudioConnectorsNoDevices) {
  CEXEDoc doc;
  Load(doc, Stream({2}, {2}));
  ASSERT_TRUE(doc.m_pRootModule);
  ASSERT_EQ(doc.m_pRootModule->GetInputCount(), 1);
  EXPECT_EQ(doc.m_pRootModule->Input(0)->GetType(), 2);
  EXPECT_FALSE(doc.m_pAsioIn || doc.m_pAsioOut || doc.m_pDirectSoundOut || doc.m_pDirectSoundIn);
  EXPECT_EQ(doc.m_bAudioWired, 0);
}

TEST(AutoWire, MidiConnectorsGetMidiDevices) {
  CEXEDoc doc;
  Load(doc, Stream({4}, {4, 6}));
  ASSERT_TRUE(doc.m_pRootModule);
  EXPECT_EQ(doc.m_pRootModule->Input(0)->GetType(), 4);
  ASSERT_TRUE(doc.m_pMidiIn && doc.m_pMidiOut);
  // (The stand-ins have no MIDI connectors: links to missing connectors are not made.)
  EXPECT_EQ(doc.m_pMidiIn->GetGridX(), 2);
  EXPECT_EQ(doc.m_pMidiIn->GetGridY(), 12);
  EXPECT_EQ(doc.m_pMidiOut->GetGridX(), 100);
  EXPECT_EQ(doc.m_pMidiOut->GetGridY(), 22);
  // The Mono output is the first Mono one: it feeds input 0 of the audio outputs.
  ASSERT_TRUE(doc.m_pAsioOut);
  EXPECT_EQ(LinkSource(doc.m_pAsioOut, 0), doc.m_pRootModule);
}

// A MIDI In Devices or MIDI Out Devices component inside the root chooses the devices itself:
// no MIDI In or MIDI Out is made for the root's MIDI connectors, which stay unlinked.
TEST(AutoWire, MidiDevicesComponentsInTheRootTakeTheMidiConnectors) {
  CEXEDoc doc;
  Load(doc, Stream({4}, {4}, {514, 515}));
  ASSERT_TRUE(doc.m_pRootModule);
  EXPECT_FALSE(doc.m_pMidiIn);
  EXPECT_FALSE(doc.m_pMidiOut);
  ASSERT_TRUE(doc.m_pRootModule->Input(0) && doc.m_pRootModule->Output(0));
  EXPECT_EQ(doc.m_pRootModule->Input(0)->GetLinkCount(), 0);
  EXPECT_EQ(doc.m_pRootModule->Output(0)->GetLinkCount(), 0);
}

}  // namespace
