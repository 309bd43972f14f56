// The device-library probes: messages once per run, the settings' library values, lacking
// entry points, linked families' checks, and the stand-in Phidgets library as the real one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/libprobes.h"
#include "platform/msgbox.h"
#include "platform/settings.h"

namespace {

using devlib::Family;

// What the probes found, the setting overrides, the installed checks and the recorded message
// boxes are kept outside the fixture, so they would carry over from one test to the next if the
// fixture did not reset them.
class Probes : public ::testing::Test {
 protected:
  // Headless mode comes first, so that a missing-library message raised by a test is recorded and
  // can be read back through Boxes.
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    qv::ClearRecordedMessageBoxes();
    devlib::ResetForTests();
    devlib::ClearDeviceSettingOverrides();
    // An empty function takes an installed check away. The cast relies on the families being
    // numbered from 0 without gaps.
    for (int f = 0; f < devlib::kFamilyCount; ++f) devlib::SetDeviceLibraryCheck(Family(f), {});
  }
  // The same reset runs after a test, so overrides and checks do not reach other suites of the
  // same program.
  void TearDown() override { SetUp(); }
  // The texts keep their recorded order, so comparing the whole vector checks the wording and the
  // number of boxes at once.
  static std::vector<std::string> Boxes() {
    std::vector<std::string> v;
    for (auto& b : qv::RecordedMessageBoxes()) v.push_back(b.text);
    return v;
  }
};

TEST_F(Probes, NamesBitsAndMessagesOfTheEightFamilies) {
  struct Row {
    Family f;
    const char* name;
    int bit;
    const char* setting;
  };
  // Seven families have a bit of their own, 1 to 64, while MCC has 0 and so would add nothing to a
  // mask. An empty setting name belongs to the families that name no library file in the settings.
  const Row rows[] = {{Family::OpenCV, "OpenCV", 1, ""},        {Family::Phidgets, "Phidgets", 2, "Phidgets Library"},
                      {Family::XInput, "XInput", 4, ""},        {Family::ActiveHome, "ActiveHome", 8, ""},
                      {Family::VLC, "VLC", 16, ""},             {Family::LabJack, "LabJack", 32, "LabJack Library"},
                      {Family::Ximea, "Ximea", 64, "Ximea Library"}, {Family::MCC, "MCC", 0, "MCC Library"}};
  for (const Row& r : rows) {
    EXPECT_STREQ(devlib::FamilyName(r.f), r.name);
    EXPECT_EQ(devlib::ExportBit(r.f), r.bit) << r.name;
    EXPECT_STREQ(devlib::LibrarySettingName(r.f), r.setting) << r.name;
  }
  // The whole text is compared because it is put together by case: a family with a default file
  // names that file, one with an empty default says that no file is named, and LabJack adds a
  // closing sentence.
  EXPECT_EQ(devlib::MissingMessage(Family::Phidgets),
            "To interface to the Phidgets boards you need libphidget21.so.0 installed on your system (the "
            "\"Phidgets Library\" setting in user.ini [Devices] names the file)");
  EXPECT_EQ(devlib::MissingMessage(Family::MCC),
            "To interface to a Measurement Computing board you need the Measurement Computing library installed on "
            "your system (no file is named: set it in the \"MCC Library\" setting in user.ini [Devices])");
  EXPECT_EQ(devlib::MissingMessage(Family::LabJack),
            "To interface to a Labjack board you need the LabJack UD library installed on your system (no file is "
            "named: set it in the \"LabJack Library\" setting in user.ini [Devices]). Download and install the "
            "Labjack drivers to resolve this");
  EXPECT_STREQ(devlib::LibrarySettingDefault(Family::Phidgets), "libphidget21.so.0");
  EXPECT_STREQ(devlib::LibrarySettingDefault(Family::Ximea), "libm3api.so.2");
  EXPECT_STREQ(devlib::LibrarySettingDefault(Family::LabJack), "");
}

// Every family without its library: the message once with (true, true), again with
// onlyOnce false, never without showMessage.
TEST_F(Probes, MissingFamiliesShowTheirMessageOncePerRun) {
  // No vendor library of these is installed here; the empty defaults are missing too.
  devlib::SetDeviceSettingOverride("Phidgets Library", "libqv-no-such-phidget21.so.0");
  // Like Phidgets, Ximea has a default file name, so the override keeps the result independent of
  // what the machine has installed.
  devlib::SetDeviceSettingOverride("Ximea Library", "libqv-no-such-m3api.so.2");
  for (int i = 0; i < devlib::kFamilyCount; ++i) {
    const Family f = Family(i);
    qv::ClearRecordedMessageBoxes();
    // The silent probe goes first: it fails without a box and must not count as shown, or the next
    // call would hold back the family's one message.
    EXPECT_FALSE(devlib::CheckDeviceLibrary(f, false, true)) << devlib::FamilyName(f);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_FALSE(devlib::MessageShown(f));
    EXPECT_FALSE(devlib::CheckDeviceLibrary(f, true, true));
    EXPECT_FALSE(devlib::CheckDeviceLibrary(f, true, true));
    EXPECT_EQ(Boxes(), std::vector<std::string>{devlib::MissingMessage(f)}) << devlib::FamilyName(f);
    EXPECT_TRUE(devlib::MessageShown(f));
    // With onlyOnce false the message comes again although it was shown already, which takes the
    // count from 1 to 2.
    EXPECT_FALSE(devlib::CheckDeviceLibrary(f, true, false));
    EXPECT_EQ(Boxes().size(), 2u);
    const devlib::Status st = devlib::GetStatus(f);
    EXPECT_TRUE(st.probed);
    EXPECT_FALSE(st.present);
    EXPECT_FALSE(st.error.empty());
  }
  // MCC was probed in the loop already. It has neither a default nor an override here, so the
  // library name in its status is empty.
  EXPECT_FALSE(devlib::CheckMccLibrary(true, true));
  EXPECT_EQ(devlib::GetStatus(Family::MCC).library, "");
}

TEST_F(Probes, StandInLibraryFromTheSettingsIsPresentAndStaysLoaded) {
  // The path goes through the stored setting here, not through an override, so reading the user's
  // settings is part of what is tested.
  qv::UserProductKey().Sub("Devices").WriteString("Phidgets Library", QV_STANDIN_PHIDGET21);
  EXPECT_TRUE(devlib::CheckPhidgetsLibrary(true, true));
  EXPECT_TRUE(Boxes().empty());
  void* h = devlib::DeviceLibraryHandle(Family::Phidgets);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(devlib::GetStatus(Family::Phidgets).library, QV_STANDIN_PHIDGET21);
  // Found once, it stays: a changed setting does not unload it.
  devlib::SetDeviceSettingOverride("Phidgets Library", "libqv-no-such.so");
  EXPECT_TRUE(devlib::CheckPhidgetsLibrary(true, true));
  EXPECT_EQ(devlib::DeviceLibraryHandle(Family::Phidgets), h);
  EXPECT_NE(devlib::ResolveDeviceSymbol(Family::Phidgets, "CPhidget_open"), nullptr);
  qv::UserProductKey().Sub("Devices").DeleteValue("Phidgets Library");
}

// The order is override, stored value, then the caller's default. The same query gives
// "stored.so", then "over.so", and "d" once both are gone.
TEST_F(Probes, OverrideWinsOverTheStoredValue) {
  qv::UserProductKey().Sub("Devices").WriteString("MCC Library", "stored.so");
  EXPECT_EQ(devlib::DeviceSetting("MCC Library", "d"), "stored.so");
  devlib::SetDeviceSettingOverride("MCC Library", "over.so");
  EXPECT_EQ(devlib::DeviceSetting("MCC Library", "d"), "over.so");
  devlib::ClearDeviceSettingOverrides();
  qv::UserProductKey().Sub("Devices").DeleteValue("MCC Library");
  EXPECT_EQ(devlib::DeviceSetting("MCC Library", "d"), "d");
}

TEST_F(Probes, LackingEntryPointIsAMissingLibrary) {
  devlib::SetDeviceSettingOverride("Phidgets Library", QV_STANDIN_PHIDGET21_LACKING);
  EXPECT_FALSE(devlib::CheckPhidgetsLibrary(true, true));
  EXPECT_FALSE(devlib::CheckPhidgetsLibrary(true, true));
  EXPECT_EQ(Boxes(), std::vector<std::string>{devlib::MissingMessage(Family::Phidgets)});
  EXPECT_EQ(devlib::GetStatus(Family::Phidgets).missingSymbol, "CPhidget_getDeviceID");
  EXPECT_EQ(devlib::DeviceLibraryHandle(Family::Phidgets), nullptr);
}

// A board's own entry point lacking: null, the family missing from then on, one message.
TEST_F(Probes, LackingBoardEntryPointMakesTheFamilyMissing) {
  devlib::SetDeviceSettingOverride("Phidgets Library", QV_STANDIN_PHIDGET21);
  ASSERT_TRUE(devlib::CheckPhidgetsLibrary(true, true));
  // A failed lookup has a lasting effect: the next check fails, and even CPhidget_open, which the
  // library does have, resolves to null from then on.
  EXPECT_EQ(devlib::ResolveDeviceSymbol(Family::Phidgets, "CPhidgetNoSuch_create"), nullptr);
  EXPECT_FALSE(devlib::CheckPhidgetsLibrary(true, true));
  EXPECT_EQ(devlib::ResolveDeviceSymbol(Family::Phidgets, "CPhidget_open"), nullptr);
  EXPECT_EQ(Boxes(), std::vector<std::string>{devlib::MissingMessage(Family::Phidgets)});
  EXPECT_EQ(devlib::GetStatus(Family::Phidgets).missingSymbol, "CPhidgetNoSuch_create");
}

// Library values: relative paths are refused before any load; bare names use the search
// path; absolute paths load. A copy of the stand-in under a name of its own (never mapped by
// an earlier test) lies in the working directory and below it, where each relative value
// would find it if it were tried.
TEST_F(Probes, RelativeLibraryPathsAreRefused) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test runs at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("qvprobes-" + std::to_string(getpid()));
  const std::string file = "libqvprobe_relative.so";
  fs::create_directories(dir / "sub");
  fs::copy_file(QV_STANDIN_PHIDGET21, dir / file, fs::copy_options::overwrite_existing);
  fs::copy_file(QV_STANDIN_PHIDGET21, dir / "sub" / file, fs::copy_options::overwrite_existing);
  const fs::path before = fs::current_path();
  // From dir/sub, "./" and "../sub/" both lead to the copy in sub and "../" leads to the one in
  // dir. Since each file exists, a failure shows that the path was refused, not that nothing was
  // there.
  fs::current_path(dir / "sub");
  struct Case {
    std::string value;
    bool present;
  };
  const Case cases[] = {{"./" + file, false},
                        {"../sub/" + file, false},
                        {"../" + file, false},
                        {file, false},  // not on the loader's path, and never the working directory
                        {"", false},
                        {(dir / file).string(), true}};
  for (const Case& c : cases) {
    // A library once found stays loaded, so each case needs a reset before its own value is tried.
    devlib::ResetForTests();
    devlib::SetDeviceSettingOverride("Phidgets Library", c.value);
    EXPECT_EQ(devlib::CheckPhidgetsLibrary(false, true), c.present) << c.value;
    // Only values with a slash that do not start with one get this error. The bare name and the
    // empty value fail for other reasons, and the absolute path succeeds.
    if (c.value.find('/') != std::string::npos && c.value[0] != '/') {
      EXPECT_EQ(devlib::GetStatus(Family::Phidgets).error, "the library path must be absolute") << c.value;
    }
  }
  // The working directory is put back before the tree is removed, because it lies inside that
  // tree.
  fs::current_path(before);
  devlib::ResetForTests();
  devlib::ClearDeviceSettingOverrides();
  std::error_code ec;
  // The overload with an error code does not throw, so a failed cleanup does not fail the test.
  fs::remove_all(dir, ec);
}

TEST_F(Probes, LinkedFamiliesAnswerThroughTheirInstalledChecks) {
  struct Case {
    Family f;
    devlib::CheckAnswer answer;
    bool present;
  };
  // The same answer can mean different things: Failed makes VLC missing but leaves ActiveHome
  // present.
  const Case cases[] = {
      {Family::VLC, devlib::CheckAnswer::Present, true},       {Family::VLC, devlib::CheckAnswer::Failed, false},
      {Family::OpenCV, devlib::CheckAnswer::Missing, false},   {Family::XInput, devlib::CheckAnswer::Present, true},
      {Family::ActiveHome, devlib::CheckAnswer::Failed, true},  // only "no back end" is missing
      {Family::ActiveHome, devlib::CheckAnswer::Missing, false},
  };
  for (const Case& c : cases) {
    devlib::ResetForTests();
    qv::ClearRecordedMessageBoxes();
    int calls = 0;
    // The check refers to calls and c, which end with this pass of the loop, so it is taken out
    // again at the bottom of the loop.
    devlib::SetDeviceLibraryCheck(c.f, [&] {
      ++calls;
      return c.answer;
    });
    EXPECT_EQ(devlib::CheckDeviceLibrary(c.f, true, true), c.present) << devlib::FamilyName(c.f);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Boxes().size(), c.present ? 0u : 1u);
    devlib::SetDeviceLibraryCheck(c.f, {});
  }
}

TEST_F(Probes, ForcedMissingBeatsAnInstalledLibrary) {
  devlib::SetDeviceSettingOverride("Phidgets Library", QV_STANDIN_PHIDGET21);
  ASSERT_TRUE(devlib::CheckPhidgetsLibrary(true, true));
  devlib::ForceMissing(Family::Phidgets, true);
  EXPECT_FALSE(devlib::CheckPhidgetsLibrary(true, true));
  EXPECT_EQ(devlib::DeviceLibraryHandle(Family::Phidgets), nullptr);
  EXPECT_EQ(devlib::ResolveDeviceSymbol(Family::Phidgets, "CPhidget_open"), nullptr);
  // Lifting the force is enough for the library to be present again, without a reset. The single
  // box comes from the forced check, as the two successful ones show none.
  devlib::ForceMissing(Family::Phidgets, false);
  EXPECT_TRUE(devlib::CheckPhidgetsLibrary(true, true));
  EXPECT_EQ(Boxes().size(), 1u);
}

}  // namespace
