// The ASIO-role driver list: sources in registration order, replaced by key, rebuilt on demand.
#include <gtest/gtest.h>

#include "core/audiodriver.h"

namespace {
AsioDriverList::Source Names(std::vector<std::string> names) {
  return [names](std::vector<AsioDriverEntry>& out) {
    for (const auto& n : names) out.push_back({n, nullptr});
  };
}
std::vector<std::string> Listed() {
  std::vector<std::string> r;
  for (const auto& e : AsioDriverList::Entries()) r.push_back(e.name);
  return r;
}
}  // namespace

TEST(AsioDriverList, SourcesInOrderReplacedByKey) {
  AsioDriverList::AddSource("a", Names({"A1", "A2"}));
  AsioDriverList::AddSource("b", Names({"B1"}));
  EXPECT_EQ(Listed(), (std::vector<std::string>{"A1", "A2", "B1"}));
  AsioDriverList::AddSource("a", Names({"A3"}));  // keeps its place
  EXPECT_EQ(Listed(), (std::vector<std::string>{"A3", "B1"}));
  AsioDriverList::RemoveSource("a");
  EXPECT_EQ(Listed(), (std::vector<std::string>{"B1"}));
  AsioDriverList::RemoveSource("b");
  EXPECT_TRUE(Listed().empty());
  // Without installed back ends the engine finds no service.
  EXPECT_EQ(AudioDrivers().startAsio, nullptr);
}
