/*
 * Checks how the application settings come out of the settings store: defaults when it is empty,
 * stored values where their kind fits, and a file with an unreadable line in it. Each test works
 * in its own temporary folder, named through QV_CONFIG_DIR. There are two reloads, ReloadSettings
 * for the store and ReloadAppSettings for the AppSettings, so a test fills the store first,
 * reloads, and only then looks at GetAppSettings.
 */
#include "platform/appsettings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>

namespace {

// A settings store of its own in a temporary folder.
struct StoreFixture : ::testing::Test {
  void SetUp() override {
    char tmpl[] = "/tmp/qv_appsettings_XXXXXX";
    // mkdtemp writes the chosen name over the X's, so tmpl has to be a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    setenv("QV_CONFIG_DIR", dir.c_str(), 1);
    qv::ReloadSettings();
  }
  void TearDown() override {
    // The variable goes before the two reloads, so that they no longer look in the temporary
    // folder and later tests do not start from this test's values.
    unsetenv("QV_CONFIG_DIR");
    qv::ReloadSettings();
    qv::ReloadAppSettings();
    std::system(("rm -rf " + dir).c_str());
  }
  std::string dir;
};

TEST_F(StoreFixture, EmptyStoreGivesTheDefaults) {
  qv::ReloadAppSettings();
  const qv::AppSettings& a = qv::GetAppSettings();
  EXPECT_TRUE(a.advancedMode);
  EXPECT_FALSE(a.windowPlacementValid);
  EXPECT_EQ(a.navigatorUpdates, 2);
  EXPECT_TRUE(a.animateModules);
  EXPECT_EQ(a.moduleAnimationSpeed, 3);
  EXPECT_EQ(a.lastMaxCodeSize, 500000);
  EXPECT_EQ(a.triggerLimit, 1000);
  EXPECT_EQ(a.defaultZoom, 8.0f);
  EXPECT_EQ(a.pluginsFolder, "/usr/lib/vst");
  EXPECT_EQ(a.userName, "<username>");
  int n = 0;
  a.ForEachValue([&](const char*, const std::string*, double, bool) { ++n; });
  EXPECT_EQ(n, 68);  // every value name but the binary "Window Position"
}

TEST_F(StoreFixture, ValuesOfTheWrongKindLeaveTheDefault) {
  qv::SettingsKey k = qv::UserProductKey();
  ASSERT_TRUE(k.WriteInt("Advanced Mode", 0));
  ASSERT_TRUE(k.WriteDouble("Default Zoom", 12.0));
  ASSERT_TRUE(k.WriteInt("Link Curvature", 3));  // 4 bytes: not a double
  const char bin[] = {1, 2, 3};
  // Binary data under the name of a text value: the default folder has to survive it.
  ASSERT_TRUE(k.WriteBinary("Plugins Folder", bin, 3));
  ASSERT_TRUE(k.WriteInt("Animate modules", 0));
  ASSERT_TRUE(k.WriteString("Username", "someone"));
  uint8_t placement[44] = {44};
  ASSERT_TRUE(k.WriteBinary("Window Position", placement, 44));
  qv::ReloadAppSettings();
  const qv::AppSettings& a = qv::GetAppSettings();
  EXPECT_TRUE(a.advancedMode);  // forced on
  EXPECT_EQ(a.defaultZoom, 12.0f);
  EXPECT_EQ(a.linkCurvature, 0.5f);
  EXPECT_EQ(a.pluginsFolder, "/usr/lib/vst");
  EXPECT_FALSE(a.animateModules);
  EXPECT_EQ(a.userName, "someone");
  EXPECT_TRUE(a.windowPlacementValid);
  EXPECT_EQ(a.windowPlacement[0], 44);
}

TEST_F(StoreFixture, MalformedFileIsReadAsFarAsItGoesAndNeverRewritten) {
  const std::string file = qv::SettingsFile(qv::SettingsRoot::CurrentUser);
  {
    std::ofstream f(file);
    // 0x64 is 100. The bad line stands between two good ones, so an mruListSize of 4 shows that
    // reading goes on past it.
    f << "[]\n\"Complete Delay\"=dword:00000064\nthis line is not a setting\n\"MRU List Size\"=dword:00000004\n";
  }
  qv::ReloadSettings();
  // Captured until after the refused write, so the message naming the file may come from the
  // reload or from the write.
  testing::internal::CaptureStderr();
  qv::ReloadAppSettings();
  const qv::AppSettings& a = qv::GetAppSettings();
  EXPECT_EQ(a.completeDelay, 100);
  EXPECT_EQ(a.mruListSize, 4);
  EXPECT_FALSE(qv::UserProductKey().WriteInt("Recovery Count", 3));  // never rewritten
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(file), std::string::npos) << err;
  std::ifstream in(file);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("this line is not a setting"), std::string::npos);
}

}  // namespace
