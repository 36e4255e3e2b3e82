// The scene-file entry a device writes and reads its fields through.
#include "orhost/fbx_field_store.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using orhost::FbxField;
using orhost::FbxFieldStore;

// One "Bones" record (four texts, six doubles, one integer) and a whole-text field, as a
// device writes them.
FbxFieldStore DeviceEntry()
{
    FbxFieldStore store;
    store.FieldWriteC("NetworkAddress", "mocap-01");
    store.FieldWriteBegin("Bones");
    for (const char* text : {"Alpha:Alpha_Hip", "Alpha", "Alpha_Hip", ""}) store.FieldWriteC(text);
    for (double value : {1.0, 2.0, 3.0, 10.0, 20.0, 30.0}) store.FieldWriteD(value);
    store.FieldWriteI(1);
    store.FieldWriteEnd();
    return store;
}

TEST(FbxFieldStoreTest, FieldsComeBackInTheOrderWritten)
{
    FbxFieldStore store = DeviceEntry();
    ASSERT_EQ(store.Fields().size(), 2u);
    EXPECT_EQ(store.Fields()[0], (FbxField{"NetworkAddress", {std::string("mocap-01")}}));
    EXPECT_EQ(store.Fields()[1].name, "Bones");

    ASSERT_TRUE(store.FieldReadBegin("Bones"));
    EXPECT_EQ(store.FieldReadGetCount(), 11);
    EXPECT_STREQ(store.FieldReadC(), "Alpha:Alpha_Hip");
    EXPECT_STREQ(store.FieldReadC(), "Alpha");
    EXPECT_STREQ(store.FieldReadC(), "Alpha_Hip");
    EXPECT_STREQ(store.FieldReadC(), "");
    for (double expected : {1.0, 2.0, 3.0, 10.0, 20.0, 30.0}) EXPECT_EQ(store.FieldReadD(), expected);
    EXPECT_EQ(store.FieldReadI(), 1);
    store.FieldReadEnd();
    EXPECT_STREQ(store.FieldReadC("NetworkAddress", "default"), "mocap-01");
}

TEST(FbxFieldStoreTest, WrongKindsAndReadsPastTheEndGiveZero)
{
    FbxFieldStore store = DeviceEntry();
    ASSERT_TRUE(store.FieldReadBegin("Bones"));
    EXPECT_EQ(store.FieldReadI(), 0);    // a text read as an int
    EXPECT_EQ(store.FieldReadD(), 0.0);  // a text read as a double
    store.FieldReadC();
    store.FieldReadC();
    EXPECT_STREQ(store.FieldReadC(), "");  // a double read as a text
    EXPECT_EQ(store.FieldReadI(), 0);      // a double read as an int
    for (int i = 0; i < 4; ++i) store.FieldReadD();
    EXPECT_EQ(store.FieldReadD(), 0.0);  // an int read as a double
    // Past the end.
    EXPECT_STREQ(store.FieldReadC(), "");
    EXPECT_EQ(store.FieldReadD(), 0.0);
    EXPECT_EQ(store.FieldReadI(), 0);
    store.FieldReadEnd();
    // With no field open.
    EXPECT_STREQ(store.FieldReadC(), "");
    EXPECT_EQ(store.FieldReadGetCount(), 0);
}

TEST(FbxFieldStoreTest, MissingFieldsAndStrayCalls)
{
    FbxFieldStore store = DeviceEntry();
    const char* fallback = "TrelmOptical";
    EXPECT_FALSE(store.FieldReadBegin("ModelName"));
    EXPECT_EQ(store.FieldReadGetCount(), 0);
    EXPECT_EQ(store.FieldReadC("ModelName", fallback), fallback);
    EXPECT_FALSE(store.FieldReadBegin(nullptr));

    // An empty field exists; its first text is the empty text, not the default.
    store.FieldWriteBegin("ModelName");
    store.FieldWriteEnd();
    EXPECT_TRUE(store.FieldReadBegin("ModelName"));
    EXPECT_EQ(store.FieldReadGetCount(), 0);
    EXPECT_STREQ(store.FieldReadC("ModelName", fallback), "");

    // Writes with no field open are dropped; null texts are stored as empty.
    const auto fieldsBefore = store.Fields();
    store.FieldWriteC("stray");
    store.FieldWriteI(5);
    EXPECT_EQ(store.Fields(), fieldsBefore);
    store.FieldWriteBegin("Nulls");
    store.FieldWriteC(nullptr);
    store.FieldWriteEnd();
    ASSERT_TRUE(store.FieldReadBegin("Nulls"));
    EXPECT_STREQ(store.FieldReadC(), "");
}

TEST(FbxFieldStoreTest, RepeatedNameReadsTheFirstField)
{
    FbxFieldStore store;
    store.FieldWriteC("SubjectNames", "first");
    store.FieldWriteC("SubjectNames", "second");
    EXPECT_STREQ(store.FieldReadC("SubjectNames", ""), "first");
}

}  // namespace
