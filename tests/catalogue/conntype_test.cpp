/*
 * Checks the connector type table, in which Poly fills two neighbouring entries, so ids and table
 * indexes part company above 5. The tests cover the conversion both ways, lookup by id, index and
 * name, and the sets of stream, generic and module border types.
 */
#include "catalogue/conntype.h"

#include <gtest/gtest.h>

TEST(ConnType, TableIndexShiftAboveFive) {
  // Index 6 is the second Poly entry, so Mono, id 6, moves to index 7 and index 6 leads back to id
  // 5.
  EXPECT_EQ(ConnTypeToTableIndex(5), 5);
  EXPECT_EQ(ConnTypeToTableIndex(6), 7);
  EXPECT_EQ(ConnTypeFromTableIndex(5), 5);
  EXPECT_EQ(ConnTypeFromTableIndex(6), 5);
  for (int id = 0; id <= kConnTypeMaxId; ++id)
    EXPECT_EQ(ConnTypeFromTableIndex(ConnTypeToTableIndex(id)), id) << id;
  EXPECT_EQ(ConnTypePinTableIndex(ConnType::Poly, true), 6);
  EXPECT_EQ(ConnTypePinTableIndex(ConnType::Poly, false), 5);
  EXPECT_EQ(ConnTypePinTableIndex(ConnType::Mono, true), 7);
}

TEST(ConnType, NamesByIdAndIndex) {
  struct Case { int id; const char* name; } cases[] = {
      {0, ""}, {1, "String"}, {2, "Float"}, {5, "Poly"}, {6, "Mono"}, {9, "Trigger"},
      {13, "Colour"}, {15, "Boolean"}, {20, "Template"}, {39, "Stream"}, {44, "StreamBoolean"},
      {48, "Mono4Double"}, {49, "Float"}, {50, "Boolean"}};
  for (const auto& c : cases) EXPECT_EQ(GetConnTypeNameOfId(c.id), c.name) << c.id;
  EXPECT_EQ(GetConnTypeName(6), "Poly");
  EXPECT_EQ(GetConnTypeName(0), "");
  EXPECT_EQ(GetConnTypeName(51), "Boolean");
}

// The table has 52 entries, 0 to 51, while ids end at 50.
TEST(ConnType, NameLookupBoundsChecked) {
  // Indexes come from files: anything outside the table is no name.
  for (int bad : {-1, -1000, 52, 53, 100000}) EXPECT_EQ(GetConnTypeName(bad), "") << bad;
  EXPECT_EQ(GetConnTypeNameOfId(51), "");
  EXPECT_EQ(GetConnTypeNameOfId(-1), "");
}

TEST(ConnType, FindByNameEveryEntry) {
  EXPECT_EQ(FindConnTypeByName("Float"), 2);
  // The result is a table index, not an id: Boolean is id 15 but index 16.
  EXPECT_EQ(FindConnTypeByName("Boolean"), 16);
  EXPECT_EQ(FindConnTypeByName("Poly"), 5);
  EXPECT_EQ(FindConnTypeByName("float"), 0);
  EXPECT_EQ(FindConnTypeByName("NoSuchType"), 0);
  EXPECT_EQ(FindConnTypeByName(""), 0);
  // Every name finds its first entry; that entry's id names the same text.
  for (int i = 0; i < kConnTypeNameCount; ++i) {
    std::string n = GetConnTypeName(i);
    int found = FindConnTypeByName(n);
    EXPECT_LE(found, i);
    EXPECT_EQ(GetConnTypeName(found), n);
    int id = ConnTypeFromTableIndex(found);
    EXPECT_EQ(GetConnTypeNameOfId(id), n);
    // These three repeat earlier names: 6 is found as 5, 50 as 2 and 51 as 16.
    if (i != 6 && i != 50 && i != 51) {
      EXPECT_EQ(found, i) << n;
    }
  }
}

TEST(ConnType, TypeSets) {
  int streams[] = {5, 6, 25, 26, 28, 31, 39, 44};
  int n = 0;
  for (int id = 0; id <= kConnTypeMaxId; ++id) n += IsStreamConnType(id);
  // The count of 8 and the eight listed ids together leave no room for another stream type.
  EXPECT_EQ(n, 8);
  for (int s : streams) EXPECT_TRUE(IsStreamConnType(s));
  for (int d = 45; d <= 48; ++d) EXPECT_FALSE(IsStreamConnType(d));
  EXPECT_TRUE(IsGenericConnType(39));
  EXPECT_TRUE(IsGenericConnType(44));
  EXPECT_FALSE(IsGenericConnType(5));
  int borders = 0;
  for (int id = 0; id <= kConnTypeMaxId; ++id) borders += IsModuleBorderConnType(id);
  EXPECT_EQ(borders, 14);
  EXPECT_EQ(ModuleInputTypeForConnType(ConnType::Poly), 23);
  EXPECT_EQ(ModuleOutputTypeForConnType(ConnType::Poly), 24);
  EXPECT_EQ(ModuleInputTypeForConnType(ConnType::Bus), 135);
  // Zero means that the type has no module connector component.
  EXPECT_EQ(ModuleOutputTypeForConnType(ConnType::Graph), 0);
}
