/*
 * Passes the device's connection settings and scene description through an in-memory field store
 * and back. FbxStore flattens the reader's maps into plain value lists, eleven values per bone and
 * six per marker, and FbxRetrieve cuts those lists into records again. Nothing in a list marks
 * where a record starts, so the position of each value is the contract that both directions share.
 * Further tests cover the store phase, missing fields, incomplete or duplicate records, and a
 * device that has no reader.
 */
#include "device_test_support.h"

#include <orhost/fbx_field_store.h>

#include <variant>

using namespace ORSDK2019;
using orhost::FbxField;
using orhost::FbxFieldStore;
using orhost::FbxFieldValue;

namespace {

// Sets just one component in each triple, the third translation and the first rotation, so a
// shifted or swapped layout shows up as a wrong number. The parent is given as a full map key such
// as "Alpha:Alpha_Hip", not as the short segment name.
std::unique_ptr<SegmentInfo> Segment(const char* subject, const char* name, const char* parent, bool root, double tz,
                                     double rx)
{
    auto segment = std::make_unique<SegmentInfo>();
    segment->mSubjectName = subject;
    segment->mSegmentName = name;
    segment->mParentName = parent;
    segment->mIsRoot = root;
    segment->mTranslation[2] = tz;
    segment->mRotation[0] = rx;
    return segment;
}

std::unique_ptr<MarkerInfo> Marker(const char* subject, const char* name, double x)
{
    auto marker = std::make_unique<MarkerInfo>();
    marker->mSubjectName = subject;
    marker->mMarkerName = name;
    marker->mTranslation[0] = x;
    return marker;
}

// Returns null when the field is absent, which the phase test relies on. The pointer refers to an
// element of the entry's list, so the entry has to outlive its use.
const FbxField* FindField(const FbxFieldStore& entry, const std::string& name)
{
    for (const FbxField& field : entry.Fields())
        if (field.name == name) return &field;
    return nullptr;
}

class DevicePersistenceTest : public DeviceTest {
protected:
    // Subject Alpha: Hip (root), Spine (child of Hip), marker Head.
    void FillAlpha(TrelmSimpleDeviceOptical* target)
    {
        // Writes straight into the reader's maps, so a catalogue exists without any server or
        // stream.
        TrelmDataReader& reader = *target->mDataReader;
        reader.mSubjectNames = {"Alpha"};
        // Spine goes in before Hip, yet Hip is expected first in the stored list: the order
        // follows the keys, not the insertion. Hip, the root, names itself as its parent.
        reader.mSegments["Alpha:Alpha_Spine"] = Segment("Alpha", "Spine", "Alpha:Alpha_Hip", false, 95.5, 30);
        reader.mSegments["Alpha:Alpha_Hip"] = Segment("Alpha", "Hip", "Alpha:Alpha_Hip", true, 1000, 0);
        reader.mMarkers["Alpha:Alpha_Head"] = Marker("Alpha", "Head", 12.5);
    }
};

TEST_F(DevicePersistenceTest, StoresTheSceneDescriptionAndRestoresItIntoAFreshDevice)
{
    FillAlpha(device);
    device->SetHostAddress("10.0.0.7");
    device->SetHostPort("8010");
    device->SetUnlabeledMarkerCount(12);
    FbxFieldStore entry;
    device->FbxStore(&entry, kFBStoreChildren);

    std::vector<std::string> names;
    for (const FbxField& field : entry.Fields()) names.push_back(field.name);
    // Comparing the whole list fixes the order of the fields as well as their names, and fails on
    // any extra field.
    EXPECT_EQ(names, (std::vector<std::string>{"NetworkAddress", "NetworkPort", "UnlabeledMarkerCount", "ModelName",
                                               "SubjectNames", "Bones", "Markers"}));
    // The count is stored as text, not as an integer.
    EXPECT_EQ(FindField(entry, "UnlabeledMarkerCount")->values, std::vector<FbxFieldValue>{std::string("12")});
    EXPECT_EQ(FindField(entry, "SubjectNames")->values, std::vector<FbxFieldValue>{std::string("Alpha")});
    const FbxField* bones = FindField(entry, "Bones");
    // Two bones of eleven values each: key, subject, name, parent, three translations, three
    // rotations and the root flag.
    ASSERT_EQ(bones->values.size(), 22u);
    EXPECT_EQ(std::get<std::string>(bones->values[0]), "Alpha:Alpha_Hip");
    // The first record fills indexes 0 to 10, so its last value is the root flag of Hip.
    EXPECT_EQ(std::get<int>(bones->values[10]), 1);
    EXPECT_EQ(std::get<std::string>(bones->values[11]), "Alpha:Alpha_Spine");
    EXPECT_EQ(std::get<std::string>(bones->values[14]), "Alpha:Alpha_Hip");
    // The second record starts at 11 and its third translation is six places further on: 11 + 6 =
    // 17.
    EXPECT_EQ(std::get<double>(bones->values[17]), 95.5);
    EXPECT_EQ(std::get<int>(bones->values[21]), 0);
    // One marker takes six values: key, subject, name and three coordinates.
    EXPECT_EQ(FindField(entry, "Markers")->values.size(), 6u);

    TrelmSimpleDeviceOptical* fresh = MakeDevice();
    // Built from a copy of the stored fields, so the fresh device can only learn the scene from
    // what was written.
    FbxFieldStore reopened(entry.Fields());
    ASSERT_TRUE(fresh->FbxRetrieve(&reopened, kFBStoreChildren));
    const TrelmDataReader& restored = *fresh->mDataReader;
    EXPECT_TRUE(fresh->mRestoredFromScene);
    EXPECT_EQ(restored.GetHostAddress(), "10.0.0.7");
    EXPECT_EQ(restored.GetHostPort(), "8010");
    EXPECT_EQ(restored.mUnlabeledMarkerCount, 12);
    EXPECT_EQ(restored.mSubjectNames, std::vector<std::string>{"Alpha"});
    ASSERT_EQ(restored.mSegments.size(), 2u);
    const SegmentInfo& spine = *restored.mSegments.at("Alpha:Alpha_Spine");
    EXPECT_EQ(spine.mSegmentName, "Spine");
    EXPECT_EQ(spine.mParentName, "Alpha:Alpha_Hip");
    EXPECT_FALSE(spine.mIsRoot);
    EXPECT_EQ(spine.mTranslation[2], 95.5);
    EXPECT_EQ(spine.mRotation[0], 30);
    EXPECT_TRUE(restored.mSegments.at("Alpha:Alpha_Hip")->mIsRoot);
    ASSERT_EQ(restored.mMarkers.size(), 1u);
    EXPECT_EQ(restored.mMarkers.at("Alpha:Alpha_Head")->mTranslation[0], 12.5);
    EXPECT_EQ(fresh->mModelName, "");  // stored empty: no model was bound
    // The test made this second device itself, so it also deletes it.
    fresh->FBDelete();
}

TEST_F(DevicePersistenceTest, UnlabeledRecordsAreNotStored)
{
    device->mDataReader->mMarkers["Unlabeled:0"] = Marker("Unlabeled", "0", 1);
    device->mDataReader->mMarkers["Alpha:Alpha_Head"] = Marker("Alpha", "Head", 2);
    FbxFieldStore entry;
    device->FbxStore(&entry, kFBStoreChildren);
    const FbxField* markers = FindField(entry, "Markers");
    // Six values are exactly one record; had the unlabeled marker been stored too, there would be
    // twelve.
    ASSERT_EQ(markers->values.size(), 6u);
    EXPECT_EQ(std::get<std::string>(markers->values[0]), "Alpha:Alpha_Head");
}

TEST_F(DevicePersistenceTest, PhaseWithoutOwnFieldsFlagTouchesNoField)
{
    FillAlpha(device);
    FbxFieldStore entry;
    // Given a different text first, so the check below proves that FbxStore set the status even in
    // a phase that writes no fields.
    device->Status = "Initialized";
    device->FbxStore(&entry, kFBStoreAttributes);
    EXPECT_EQ(device->Status.Get().str(), "Saving the device information");
    EXPECT_EQ(FindField(entry, "NetworkAddress"), nullptr);
    EXPECT_EQ(FindField(entry, "Bones"), nullptr);

    // Both fields would leave a trace if they were read: the address would become "elsewhere", and
    // a Bones list shorter than one record would empty the segments.
    FbxFieldStore other({{"NetworkAddress", {std::string("elsewhere")}}, {"Bones", {}}});
    // Combining two enum flags gives an integer, hence the cast; neither flag is the children
    // phase in which the fields are read.
    device->FbxRetrieve(&other, static_cast<kFbxObjectStore>(kFBStoreAttributes | kFBStoreInit));
    EXPECT_FALSE(device->mRestoredFromScene);
    EXPECT_EQ(device->GetHostAddress().str(), "localhost");
    EXPECT_EQ(device->mDataReader->mSegments.size(), 2u);
}

TEST_F(DevicePersistenceTest, MissingFieldsApplyTheirDefaultsAndKeepTheCatalogue)
{
    FillAlpha(device);
    FbxFieldStore entry;  // no field at all
    ASSERT_TRUE(device->FbxRetrieve(&entry, kFBStoreChildren));
    // A missing name falls back to this default, whereas a name that was stored empty is restored
    // as empty.
    EXPECT_EQ(device->mModelName, "TrelmOptical");
    // A missing address or port clears the value; the earlier one is not kept.
    EXPECT_EQ(device->GetHostAddress().str(), "");
    EXPECT_EQ(device->GetHostPort().str(), "");
    EXPECT_EQ(device->mDataReader->mUnlabeledMarkerCount, 0);
    // The default of zero reaches the saved settings as well as the reader.
    EXPECT_EQ(Setting("UnlabeledMarkerCount"), "0");
    // An absent list leaves its part of the catalogue alone, unlike a list that is present but too
    // short, which empties it.
    EXPECT_EQ(device->mDataReader->mSubjectNames, std::vector<std::string>{"Alpha"});
    EXPECT_EQ(device->mDataReader->mSegments.size(), 2u);
    EXPECT_EQ(device->mDataReader->mMarkers.size(), 1u);
}

TEST_F(DevicePersistenceTest, PartialRecordsAreIgnoredAndLaterDuplicatesWin)
{
    FillAlpha(device);
    // Builds one full record of eleven values, with the key doubling as the parent. The numbers
    // are doubles and the root flag is an int, matching the types that the round-trip test reads
    // from a stored list.
    auto bone = [](const char* key, int root) {
        return std::vector<FbxFieldValue>{std::string(key),
                                          std::string("Beta"),
                                          std::string("Hip"),
                                          std::string(key),
                                          1.0,
                                          2.0,
                                          3.0,
                                          4.0,
                                          5.0,
                                          6.0,
                                          root};
    };
    std::vector<FbxFieldValue> bones = bone("Beta:Beta_Hip", 1);
    for (const auto& v : bone("Beta:Beta_Knee", 0)) bones.push_back(v);
    bones.push_back(std::string("leftover"));  // 23 values: two records and one extra
    // Thirteen values: two records of six under the same key, then one extra value that cannot
    // form a record.
    std::vector<FbxFieldValue> markers = {
        std::string("Beta:Beta_Head"), std::string("Beta"), std::string("Head"),  1.0, 2.0, 3.0,
        std::string("Beta:Beta_Head"), std::string("Beta"), std::string("Head2"), 7.0, 8.0, 9.0,
        std::string("short")};
    FbxFieldStore entry({{"Bones", bones}, {"Markers", markers}});
    ASSERT_TRUE(device->FbxRetrieve(&entry, kFBStoreChildren));

    const auto& segments = device->mDataReader->mSegments;
    // These two are the Beta bones; the Alpha segments filled in above are gone, because a
    // restored list replaces the map and does not merge into it.
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_TRUE(segments.at("Beta:Beta_Hip")->mIsRoot);
    EXPECT_FALSE(segments.at("Beta:Beta_Knee")->mIsRoot);
    EXPECT_EQ(segments.at("Beta:Beta_Knee")->mRotation[2], 6.0);
    ASSERT_EQ(device->mDataReader->mMarkers.size(), 1u);
    // Both records share a key, so the second overwrites the first and one marker remains.
    EXPECT_EQ(device->mDataReader->mMarkers.at("Beta:Beta_Head")->mMarkerName, "Head2");

    // Fewer values than one record: the map is emptied.
    FbxFieldStore tooShort({{"Bones", {std::string("Beta:Beta_Hip")}}});
    ASSERT_TRUE(device->FbxRetrieve(&tooShort, kFBStoreChildren));
    EXPECT_TRUE(device->mDataReader->mSegments.empty());
}

TEST_F(DevicePersistenceTest, StoreAfterShutdownWritesAnEmptyModelName)
{
    device->DeviceOperation(kOpInit);
    // Done clears the root template, which leaves no bound model to take a name from.
    device->DeviceOperation(kOpDone);
    FbxFieldStore entry;
    // A leftover name that must reach neither the entry nor survive in the member, which shows
    // that FbxStore works the name out afresh.
    device->mModelName = "Stale";
    device->FbxStore(&entry, kFBStoreChildren);
    EXPECT_EQ(FindField(entry, "ModelName")->values, std::vector<FbxFieldValue>{std::string("")});
    EXPECT_EQ(device->mModelName, "");
}

TEST_F(DevicePersistenceTest, WithoutReaderStoreWritesEmptyConnectionAndRetrieveRefuses)
{
    device->mDataReader.reset();
    FbxFieldStore entry;
    device->FbxStore(&entry, kFBStoreChildren);
    std::vector<std::string> names;
    for (const FbxField& field : entry.Fields()) names.push_back(field.name);
    // Bones and Markers are left out altogether, while SubjectNames is still written, with no
    // values.
    EXPECT_EQ(names, (std::vector<std::string>{"NetworkAddress", "NetworkPort", "UnlabeledMarkerCount", "ModelName",
                                               "SubjectNames"}));
    EXPECT_TRUE(FindField(entry, "SubjectNames")->values.empty());
    // The entry does hold fields, so the refusal comes from the missing reader and not from
    // missing data.
    EXPECT_FALSE(device->FbxRetrieve(&entry, kFBStoreChildren));
    EXPECT_FALSE(device->mRestoredFromScene);
}

}  // namespace
