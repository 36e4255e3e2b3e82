// Loads the plug-in library as the host does and checks what it registers. Each test
// program is one process, so the library's once-per-process registration is seen whole.
#include <fbsdk/fbsdk.h>
#include <orhost/config_dir.h>
#include <orhost/registry.h>

#include <test_support/scratch_dir.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <thread>
#include <vector>

using namespace ORSDK2019;

namespace {

using EntryPoint = void (*)(kFBDllOperation);
using AttachNotify = bool (*)(HIObject, unsigned);
using LibraryInit = bool (*)();

// Holds the library's handles together with counts taken around the load, since those moments
// cannot be observed again once the library has registered.
struct LoadedPlugin {
    void* handle = nullptr;
    EntryPoint entry = nullptr;
    AttachNotify attach = nullptr;
    LibraryInit init = nullptr;
    int typeCounterBeforeLoad = 0;
    int libraryObjectsBefore = 0;
    std::size_t registrationsAfterNonLoadCalls = 0;
};

// The function-local static loads the library on first use and only then, so whichever test runs
// first sees the same record as the rest.
LoadedPlugin& Plugin()
{
    static LoadedPlugin plugin = [] {
        LoadedPlugin p;
        // Both values are read before dlopen, because loading runs the library's static
        // initialisers, which can change them.
        p.typeCounterBeforeLoad = FBPlug::mGlobalTypeInfo;
        p.libraryObjectsBefore = static_cast<int>(orhost::Libraries().size());
        // RTLD_NOW makes an unresolved symbol fail here rather than at a later call, and
        // RTLD_LOCAL keeps the library's symbols out of the lookup for libraries loaded
        // afterwards.
        p.handle = dlopen(TRELM_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        // A failed load or lookup returns early with null members, which SetUp turns into a test
        // failure.
        if (!p.handle) return p;
        p.entry = reinterpret_cast<EntryPoint>(dlsym(p.handle, "EntryPointTrelmMobuOptical"));
        p.attach = reinterpret_cast<AttachNotify>(dlsym(p.handle, FBSDK_LIBRARY_ATTACH_NOTIFY));
        p.init = reinterpret_cast<LibraryInit>(dlsym(p.handle, "LIBRARY_INIT"));
        if (!p.entry || !p.attach || !p.init) return p;

        // Calls that ask for no registration come first.
        p.entry(kFBDllUnLoad);
        p.attach(nullptr, kFBLibraryProcessDetach);
        // Kept now because the calls below register the classes; the test that expects 0 runs
        // after them.
        p.registrationsAfterNonLoadCalls = orhost::RegisteredClasses().size();

        // Then many first callers at once, through both doors.
        std::vector<std::thread> callers;
        // Odd-numbered threads go through the entry point and even-numbered ones through the
        // attach call, four each, so the once-only guard must cover both.
        for (int i = 0; i < 8; ++i)
            callers.emplace_back([&p, i] {
                if (i % 2) p.entry(kFBDllLoad);
                else p.attach(nullptr, kFBLibraryProcessAttach);
            });
        for (auto& caller : callers) caller.join();
        p.entry(kFBDllLoad);  // and once more later
        return p;
    }();
    return plugin;
}

class PluginRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fatal checks in SetUp keep a test body from calling through a null pointer.
        ASSERT_NE(Plugin().handle, nullptr) << dlerror();
        ASSERT_NE(Plugin().entry, nullptr);
        ASSERT_NE(Plugin().attach, nullptr);
        ASSERT_NE(Plugin().init, nullptr);
    }
};

TEST_F(PluginRegistrationTest, ExportsEntryPointsThatAnswerAsTheHostExpects)
{
    EXPECT_TRUE(Plugin().init());
    EXPECT_TRUE(Plugin().attach(nullptr, kFBLibraryProcessDetach));
    // One more than before the load: the eight threads and the later call together left a single
    // library object.
    EXPECT_EQ(orhost::Libraries().size(), static_cast<std::size_t>(Plugin().libraryObjectsBefore + 1));
    for (FBLibraryBase* library : orhost::Libraries()) {
        EXPECT_TRUE(library->LibInit());
        EXPECT_TRUE(library->LibOpen());
        EXPECT_TRUE(library->LibReady());
    }
}

TEST_F(PluginRegistrationTest, RegistersTheDeviceOnceUnderEachEntryInOrder)
{
    EXPECT_EQ(Plugin().registrationsAfterNonLoadCalls, 0u);
    const auto registered = orhost::RegisteredClasses();
    // Must be fatal, since the lines below index the first two entries.
    ASSERT_GE(registered.size(), 2u);
    EXPECT_EQ(registered[0].group, "Boxes/Devices");
    EXPECT_EQ(registered[0].entry, "Trelm Stream Device");
    EXPECT_EQ(registered[1].group, "FbxStorable/Device");
    EXPECT_EQ(registered[1].entry, "TrelmDeviceOptical");
    for (const auto& entry : {registered[0], registered[1]}) {
        EXPECT_EQ(entry.description, "Trelm Mocap Device");
        EXPECT_EQ(entry.iconFile, "TrelmOpticalDevice.tif");
        EXPECT_TRUE(entry.allocatable);
        // Both entries must share one creation callback, so a device is made the same way
        // whichever name is used.
        EXPECT_EQ(entry.callback, registered[0].callback);
    }
    // Counts over the whole list, so a repeated registration further down is caught even when the
    // first two entries are right.
    int deviceEntries = 0;
    for (const auto& entry : registered) deviceEntries += entry.description == "Trelm Mocap Device";
    EXPECT_EQ(deviceEntries, 2);
}

TEST_F(PluginRegistrationTest, DevicesFromEitherEntryKnowTheirClass)
{
    const test_support::ScratchDir settings("plugin-settings");
    // Points the configuration at a scratch directory before any device is created, so settings
    // stay out of the real one.
    orhost::SetConfigDir(settings.path());
    for (const auto& [group, entry] :
         {std::pair{"Boxes/Devices", "Trelm Stream Device"}, std::pair{"FbxStorable/Device", "TrelmDeviceOptical"}}) {
        FBComponent* device = orhost::CreateRegistered(group, entry, "Optical");
        ASSERT_NE(device, nullptr) << entry;
        EXPECT_TRUE(device->mAllocated);
        // The unique class name is the same for both entries, even though one of them is
        // registered as "Trelm Stream Device"; ClassName gives a different string.
        EXPECT_EQ(device->mUniqueClassName.str(), "TrelmDeviceOptical");
        EXPECT_STREQ(device->ClassName(), "TrelmSimpleDeviceOptical");
        // The device's type id was the counter's value when the library was loaded.
        EXPECT_EQ(device->GetTypeId(), Plugin().typeCounterBeforeLoad);
        EXPECT_TRUE(device->Is(device->GetTypeId()));
        EXPECT_TRUE(device->Is(FBDevice::TypeInfo));
        EXPECT_TRUE(device->Is(FBBox::TypeInfo));
        EXPECT_TRUE(device->Is(FBComponent::TypeInfo));  // FBComponent::Is answers for its own
        // A negative case, so that an Is that accepted every type would fail.
        EXPECT_FALSE(device->Is(FBModel::TypeInfo));
        device->FBDelete();
    }
    // Clears the setting while the scratch directory still exists; settings is destroyed only at
    // the end of the scope.
    orhost::SetConfigDir({});
}

}  // namespace
