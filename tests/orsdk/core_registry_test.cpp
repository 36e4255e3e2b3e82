// Class registration, creation through a registered factory, library objects and type ids.
#include "fbsdk/fbsdk.h"
#include "orhost/live_objects.h"
#include "orhost/registry.h"

#include <gtest/gtest.h>

using namespace ORSDK2019;

namespace {

// The smallest device a factory can make. Is() accepts its own id and passes others to the base
// class, so a check against any ancestor's id also succeeds.
class TestDevice : public FBDevice {
public:
    static int TypeInfo;
    // Makes FBCreate fail on demand. It is shared by all instances, so the fixture sets it back
    // before each of its tests.
    static bool sFailCreate;
    using FBDevice::FBDevice;
    const char* ClassName() const override { return "TestDevice"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override { return typeId == TypeInfo || FBDevice::Is(typeId); }
    bool FBCreate() override { return !sFailCreate; }
};
// Takes the shared counter's current value and moves the counter on, so the next class to do the
// same gets a different id.
int TestDevice::TypeInfo = FBPlug::mGlobalTypeInfo++;
bool TestDevice::sFailCreate = false;

// The name is copied into a string, so it can be compared after the factory has returned, whatever
// became of the caller's buffer.
struct FactoryCall {
    HIObject owner = nullptr;
    std::string name;
    void* data = nullptr;
};
FactoryCall gLastCall;

// Records its arguments, then builds the device and hands it over as a handle. The caller becomes
// responsible for deleting it. The name must not be null, because it is stored in a std::string.
HIObject MakeTestDevice(HIObject owner, const char* name, void* data)
{
    gLastCall = {owner, name, data};
    auto* device = new TestDevice(name);
    device->mAllocated = true;
    // On failure the device has to be deleted here, since the caller gets only null and has no
    // pointer left to free it with. The check that the total number of live objects is unchanged
    // depends on this.
    if (!device->FBCreate()) {
        device->FBDelete();
        return nullptr;
    }
    return device->GetHIObject();
}

// The handle is not null but belongs to no component, so a caller that tests only for null would
// be misled. The variable is static so that its address stays valid after the return.
HIObject ReturnForeignHandle(HIObject, const char*, void*)
{
    static int notAComponent;
    return &notAComponent;
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registrations are shared by the whole program. Without clearing them, entries from an
        // earlier test would upset the exact counts and positions checked here.
        orhost::ClearRegistry();
        TestDevice::sFailCreate = false;
    }
};

// A group and entry registered twice are both accepted and listed, but a lookup returns the
// earlier one. A null icon name is stored as an empty string.
TEST_F(RegistryTest, ListsEveryRegistrationInCallOrderWithItsArguments)
{
    EXPECT_TRUE(FBObject_Register("Boxes/Devices", "Test Device", "A test", MakeTestDevice, true, "test.tif"));
    EXPECT_TRUE(FBObject_Register("FbxStorable/Device", "TestDevice", "A test", MakeTestDevice, false, nullptr));
    EXPECT_TRUE(FBObject_Register("Boxes/Devices", "Test Device", "again", MakeTestDevice, true, "x.tif"));

    auto classes = orhost::RegisteredClasses();
    // Fatal, because the lines after it index the vector and would read past its end if an entry
    // were missing.
    ASSERT_EQ(classes.size(), 3u);
    EXPECT_EQ(classes[0].group, "Boxes/Devices");
    EXPECT_EQ(classes[0].entry, "Test Device");
    EXPECT_EQ(classes[0].description, "A test");
    EXPECT_EQ(classes[0].iconFile, "test.tif");
    EXPECT_TRUE(classes[0].allocatable);
    EXPECT_EQ(classes[0].callback, &MakeTestDevice);
    EXPECT_EQ(classes[1].group, "FbxStorable/Device");
    EXPECT_FALSE(classes[1].allocatable);
    EXPECT_EQ(classes[1].iconFile, "");
    EXPECT_EQ(classes[2].description, "again");

    orhost::RegisteredClass found;
    ASSERT_TRUE(orhost::FindRegisteredClass("Boxes/Devices", "Test Device", &found));
    EXPECT_EQ(found.description, "A test") << "the first registration wins";
    // The result pointer may be left out when only the existence of the class matters.
    EXPECT_FALSE(orhost::FindRegisteredClass("Boxes/Devices", "Missing"));
}

// Each call spoils a single argument, so each refusal has one possible cause: no group, an empty
// group, no entry name or no factory.
TEST_F(RegistryTest, RefusesIncompleteRegistrations)
{
    EXPECT_FALSE(FBObject_Register(nullptr, "E", "", MakeTestDevice, true, ""));
    EXPECT_FALSE(FBObject_Register("", "E", "", MakeTestDevice, true, ""));
    EXPECT_FALSE(FBObject_Register("G", nullptr, "", MakeTestDevice, true, ""));
    EXPECT_FALSE(FBObject_Register("G", "E", "", nullptr, true, ""));
    EXPECT_TRUE(orhost::RegisteredClasses().empty());
}

TEST_F(RegistryTest, CreatesThroughTheFactoryAndDeletesWithoutLeaks)
{
    FBObject_Register("Boxes/Devices", "Test Device", "", MakeTestDevice, true, "");
    const int before = orhost::LiveObjectCount("TestDevice");
    // Only the addresses of these two matter. They are passed through to the factory and compared,
    // and the factory never reads what they point to.
    int owner = 0, data = 0;

    FBComponent* made = orhost::CreateRegistered("Boxes/Devices", "Test Device", "Optical 1", &owner, &data);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(gLastCall.owner, &owner);
    EXPECT_EQ(gLastCall.name, "Optical 1");
    EXPECT_EQ(gLastCall.data, &data);
    EXPECT_STREQ(made->LongName.Get(), "Optical 1");
    EXPECT_TRUE(made->Is(FBDevice::TypeInfo));
    EXPECT_TRUE(made->mAllocated);
    EXPECT_EQ(orhost::LiveObjectCount("TestDevice"), before + 1);

    made->FBDelete();
    EXPECT_EQ(orhost::LiveObjectCount("TestDevice"), before);
}

// Four ways to fail must all give null: no such entry, an entry not marked allocatable, a handle
// that is no component, and a factory that returns null.
TEST_F(RegistryTest, CreationFailsForMissingUnallocatableFailedOrForeignObjects)
{
    FBObject_Register("G", "Fixed", "", MakeTestDevice, false, "");
    FBObject_Register("G", "Foreign", "", ReturnForeignHandle, true, "");
    FBObject_Register("G", "Failing", "", MakeTestDevice, true, "");
    const int before = orhost::LiveObjectTotal();

    EXPECT_EQ(orhost::CreateRegistered("G", "Missing", "x"), nullptr);
    EXPECT_EQ(orhost::CreateRegistered("G", "Fixed", "x"), nullptr);
    EXPECT_EQ(orhost::CreateRegistered("G", "Foreign", "x"), nullptr);
    // Switched on only for the last case, so that the results before it cannot be due to a failing
    // FBCreate.
    TestDevice::sFailCreate = true;
    EXPECT_EQ(orhost::CreateRegistered("G", "Failing", "x"), nullptr);
    EXPECT_EQ(orhost::LiveObjectTotal(), before) << "a failed factory leaves nothing behind";
}

struct CountingLibrary : FBLibraryBase {
    int opened = 0;
    bool LibOpen() override
    {
        ++opened;
        return true;
    }
};

TEST(LibraryObjects, AreListedWhileAliveInConstructionOrder)
{
    // The program may already hold library objects of its own, so positions are counted from the
    // end of this list instead of from 0.
    const auto before = orhost::Libraries();
    {
        CountingLibrary first;
        CountingLibrary second;
        auto libraries = orhost::Libraries();
        ASSERT_EQ(libraries.size(), before.size() + 2);
        EXPECT_EQ(libraries[before.size()], &first);
        EXPECT_EQ(libraries[before.size() + 1], &second);
        // This opens every library in the list, including those that were there before the test,
        // so their LibOpen runs here as well.
        for (FBLibraryBase* library : libraries) library->LibOpen();
        EXPECT_EQ(first.opened, 1);
    }
    // Both objects have left their scope, so their destructors must have taken them off the list
    // and left the others in their old order.
    EXPECT_EQ(orhost::Libraries(), before);
}

TEST(TypeIds, AreDistinctAndFollowTheClassHierarchy)
{
    const std::vector<int> ids = {FBPlug::TypeInfo,
                                  FBComponent::TypeInfo,
                                  FBBox::TypeInfo,
                                  FBDevice::TypeInfo,
                                  FBAnimationNode::TypeInfo,
                                  FBModel::TypeInfo,
                                  FBModelNull::TypeInfo,
                                  FBModelMarker::TypeInfo,
                                  FBModelSkeleton::TypeInfo,
                                  FBModelTemplate::TypeInfo,
                                  FBTake::TypeInfo,
                                  FBScene::TypeInfo,
                                  FBVisualComponent::TypeInfo,
                                  FBLayout::TypeInfo,
                                  FBDeviceLayout::TypeInfo,
                                  TestDevice::TypeInfo};
    // Compares each pair once: 16 ids make 16 * 15 / 2 = 120 comparisons. Two classes with the
    // same id would pass each other's Is() checks.
    for (std::size_t i = 0; i < ids.size(); ++i)
        for (std::size_t j = i + 1; j < ids.size(); ++j) EXPECT_NE(ids[i], ids[j]) << i << " vs " << j;
    EXPECT_GT(FBPlug::mGlobalTypeInfo, TestDevice::TypeInfo) << "the counter moved past the last id taken";

    // The ids are asked from the class itself up to the root. Models and layouts lie on other
    // branches and must be refused.
    TestDevice device("d");
    EXPECT_TRUE(device.Is(TestDevice::TypeInfo));
    EXPECT_TRUE(device.Is(FBDevice::TypeInfo));
    EXPECT_TRUE(device.Is(FBBox::TypeInfo));
    EXPECT_TRUE(device.Is(FBComponent::TypeInfo));
    EXPECT_TRUE(device.Is(FBPlug::TypeInfo));
    EXPECT_FALSE(device.Is(FBModel::TypeInfo));
    EXPECT_FALSE(device.Is(FBLayout::TypeInfo));

    // Marker, null and skeleton are separate kinds of model: being a model must not make one of
    // them pass for another.
    FBModelMarker marker("m");
    EXPECT_TRUE(marker.Is(FBModelMarker::TypeInfo));
    EXPECT_TRUE(marker.Is(FBModel::TypeInfo));
    EXPECT_FALSE(marker.Is(FBModelNull::TypeInfo));
    EXPECT_FALSE(marker.Is(FBModelSkeleton::TypeInfo));
}

}  // namespace
