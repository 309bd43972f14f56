// Clipboard, run-time libraries and disk space.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/clipboard.h"
#include "platform/dynlib.h"
#include "platform/mainloop.h"
#include "platform/paths.h"

using namespace qv;

TEST(Clipboard, CodePageTextRoundTrips) {
  ASSERT_TRUE(EnsureApplication());
  // The space after \x80 also ends the hex escape; with the 5 next to it, the compiler would read
  // \x805, too big for a char.
  ASSERT_TRUE(SetClipboardText("na\xEFve \x80 5"));  // i-diaeresis and the euro sign
  EXPECT_TRUE(ClipboardHasText());
  EXPECT_EQ(GetClipboardText(), "na\xEFve \x80 5");
}

TEST(Libraries, LoadProbeAndSymbols) {
  LibraryHandle m = LoadLibrary("libm.so.6");
  ASSERT_NE(m, nullptr) << LastLibraryError();
  // The symbol comes back as an untyped address, so the cast has to spell out the real signature
  // of cos. The pointer is good only until FreeLibrary below.
  auto cosine = reinterpret_cast<double (*)(double)>(GetLibrarySymbol(m, "cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(GetLibrarySymbol(m, "no_such_symbol_here"), nullptr);
  FreeLibrary(m);
  EXPECT_TRUE(LibraryAvailable("libm.so.6"));
  EXPECT_FALSE(LibraryAvailable("phidget21.dll"));
  EXPECT_FALSE(LastLibraryError().empty());
  EXPECT_EQ(LoadLibrary(""), nullptr);
}

TEST(Libraries, PathsThatAreNoRegularFileAreRefusedWithoutWaiting) {
  // A FIFO with no writer would hold a plain open for good; a folder is no library either.
  char dir[] = "/tmp/qv-dynlib-XXXXXX";
  // mkdtemp fills in the X's in place, so the name has to sit in a writable array.
  ASSERT_NE(::mkdtemp(dir), nullptr);
  // The name looks like a library, so the refusal has to come from the kind of file, which the
  // error text must name.
  const std::string fifo = std::string(dir) + "/lib.so";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(LoadLibrary(fifo), nullptr);
  EXPECT_NE(LastLibraryError().find("FIFO"), std::string::npos) << LastLibraryError();
  EXPECT_FALSE(LibraryAvailable(fifo));
  EXPECT_EQ(LoadLibrary(std::string(dir)), nullptr);
  EXPECT_NE(LastLibraryError().find("folder"), std::string::npos) << LastLibraryError();
  ::unlink(fifo.c_str());
  ::rmdir(dir);
}

TEST(Disk, FreeSpaceOfAFolder) {
  uint64_t bytes = 0;
  EXPECT_TRUE(FreeDiskSpace("/tmp", &bytes));
  EXPECT_GT(bytes, 0u);
  // The path does not exist, so only the answer is checked, not what bytes then holds.
  EXPECT_FALSE(FreeDiskSpace("/no/such/folder", &bytes));
}
