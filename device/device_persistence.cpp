// The device's own fields in the scene file: connection, slot count, bound model name and
// the reader's scene description, so an opened scene rebuilds its templates before the
// server sends a frame.
#include "device/optical_device.h"

#include "device/decimal_text.h"
#include "reader/data_reader.h"
#include "reader/scene_records.h"

using namespace ORSDK2019;

namespace {

// These names are the stored format. FbxStore and FbxRetrieve share them, so a renamed field is
// treated as missing when an older scene is opened.
constexpr const char* kAddressField = "NetworkAddress";
constexpr const char* kPortField = "NetworkPort";
constexpr const char* kCountField = "UnlabeledMarkerCount";
constexpr const char* kModelNameField = "ModelName";
constexpr const char* kSubjectNamesField = "SubjectNames";
constexpr const char* kBonesField = "Bones";
constexpr const char* kMarkersField = "Markers";
// Stands in only when the scene has no model name field. A field that is present but empty leaves
// the name empty, and Init then looks up no model.
constexpr const char* kDefaultModelName = "TrelmOptical";
// Key, subject, segment and parent name, three translation values, three rotation values and the
// root flag: 4 + 3 + 3 + 1 = 11. Change it together with StoreBones and RetrieveBones, or every
// record after the first is read out of step.
constexpr int kValuesPerBone = 11;
// Key, subject and marker name plus three translation values: 3 + 3 = 6.
constexpr int kValuesPerMarker = 6;

// The phase is tested as a bit mask. Calls without the children bit go straight to the base class,
// so the device's fields are not written or read in those phases.
bool HasOwnFields(kFbxObjectStore phase) { return (phase & kFBStoreChildren) != 0; }

// FieldReadC's pointer lives only until the next read.
std::string ReadText(FBFbxObject* entry)
{
    const char* text = entry->FieldReadC();
    // Building a std::string from a null pointer is undefined, so null becomes the empty text. The
    // returned string is a copy and outlives the next read.
    return text ? text : "";
}

// A whole one-text field, or the empty text when it is missing.
std::string ReadTextField(FBFbxObject* entry, const char* field)
{
    const char* text = entry->FieldReadC(field, "");
    return text ? text : "";
}

// Refills a catalogue map from a stored field of records, valuesPerRecord values each: its
// key, then what readRecord reads into a new record. Nothing changes when the field is
// missing. The caller holds the reader's data lock.
template <class Records, class ReadRecord>
void RetrieveRecords(FBFbxObject* entry, const char* field, int valuesPerRecord, Records& records,
                     const ReadRecord& readRecord)
{
    if (!entry->FieldReadBegin(field)) return;
    records.clear();
    // Integer division drops an incomplete tail: 25 values at 11 each give 2 records, and the last
    // 3 values stay unread.
    const int count = entry->FieldReadGetCount() / valuesPerRecord;
    for (int r = 0; r < count; ++r) {
        auto record = std::make_unique<typename Records::mapped_type::element_type>();
        // The key is read in a statement of its own because values come back in stored order, and
        // it must be taken before readRecord moves on.
        std::string key = ReadText(entry);
        readRecord(*record);
        // When a key occurs twice, the later record replaces the earlier one.
        records.insert_or_assign(std::move(key), std::move(record));
    }
    entry->FieldReadEnd();
}

}  // namespace

// Takes the template lock before the reader's data lock, the same order as the evaluation writers;
// the reverse order could deadlock with them. The template lock is held until the base class has
// stored its part.
bool TrelmSimpleDeviceOptical::FbxStore(FBFbxObject* entry, kFbxObjectStore phase)
{
    Status = "Saving the device information";
    if (!entry || !HasOwnFields(phase)) return FBDevice::FbxStore(entry, phase);

    entry->FieldWriteC(kAddressField, mDataReader ? mDataReader->GetHostAddress().c_str() : "");
    entry->FieldWriteC(kPortField, mDataReader ? mDataReader->GetHostPort().c_str() : "");
    entry->FieldWriteC(kCountField, mDataReader ? FormatUnlabeledMarkerCount(true).c_str() : "");

    os::TimedLock templateLock(mTemplateMutex, kLockWaitMs);
    entry->FieldWriteBegin(kModelNameField);
    // Cleared first, so a root without a bound model stores an empty name instead of the one from
    // an earlier save.
    mModelName.clear();
    if (templateLock.Owns() && mRootTemplate) {
        if (FBModel* model = mRootTemplate->Model) mModelName = model->LongName.Get().str();
    }
    entry->FieldWriteC(mModelName.c_str());
    entry->FieldWriteEnd();

    entry->FieldWriteBegin(kSubjectNamesField);
    // Without a reader there is no description to lose, so this starts out true and no warning
    // appears.
    bool descriptionSaved = !mDataReader;
    if (mDataReader) {
        if (auto dataLock = mDataReader->LockData(); dataLock.Owns()) {
            for (const std::string& subject : mDataReader->mSubjectNames) entry->FieldWriteC(subject.c_str());
            // The subject field is closed before StoreBones and StoreMarkers open fields of their
            // own. Both run under the data lock held here, so subjects, bones and markers describe
            // the same catalogue.
            entry->FieldWriteEnd();
            StoreBones(entry);
            StoreMarkers(entry);
            descriptionSaved = true;
        } else {
            entry->FieldWriteEnd();
        }
    } else {
        entry->FieldWriteEnd();
    }
    if (!descriptionSaved)
        Information = "The scene description was not saved: the stream reader stayed busy; please save again";
    return FBDevice::FbxStore(entry, phase);
}

// The data lock is taken again although FbxStore already holds it, so this relies on a lock that
// one thread can take repeatedly. The order of writes must match the reads in RetrieveBones.
void TrelmSimpleDeviceOptical::StoreBones(FBFbxObject* entry)
{
    if (!entry || !mDataReader) return;
    auto lock = mDataReader->LockData();
    if (!lock.Owns()) return;
    entry->FieldWriteBegin(kBonesField);
    for (const auto& [key, segment] : mDataReader->mSegments) {
        entry->FieldWriteC(key.c_str());
        entry->FieldWriteC(segment->mSubjectName.c_str());
        entry->FieldWriteC(segment->mSegmentName.c_str());
        entry->FieldWriteC(segment->mParentName.c_str());
        for (double value : segment->mTranslation) entry->FieldWriteD(value);
        for (double value : segment->mRotation) entry->FieldWriteD(value);
        entry->FieldWriteI(segment->mIsRoot ? 1 : 0);
    }
    entry->FieldWriteEnd();
}

void TrelmSimpleDeviceOptical::StoreMarkers(FBFbxObject* entry)
{
    if (!entry || !mDataReader) return;
    auto lock = mDataReader->LockData();
    if (!lock.Owns()) return;
    entry->FieldWriteBegin(kMarkersField);
    for (const auto& [key, marker] : mDataReader->mMarkers) {
        // Unlabeled markers are left out whole, key included, so the number of stored values stays
        // a multiple of kValuesPerMarker.
        if (marker->mSubjectName == kUnlabeledSubjectName) continue;
        entry->FieldWriteC(key.c_str());
        entry->FieldWriteC(marker->mSubjectName.c_str());
        entry->FieldWriteC(marker->mMarkerName.c_str());
        for (double value : marker->mTranslation) entry->FieldWriteD(value);
    }
    entry->FieldWriteEnd();
}

bool TrelmSimpleDeviceOptical::FbxRetrieve(FBFbxObject* entry, kFbxObjectStore phase)
{
    if (!mDataReader) return false;
    if (!entry || !HasOwnFields(phase)) return FBDevice::FbxRetrieve(entry, phase);

    // Makes Init keep the scene's address and port and build the templates from the restored
    // catalogue instead of adding a bare root. A successful Start clears it.
    mRestoredFromScene = true;
    mDataReader->SetHostAddress(ReadTextField(entry, kAddressField));
    mDataReader->SetHostPort(ReadTextField(entry, kPortField));
    SetUnlabeledMarkerCount(ParseLeadingInteger(ReadTextField(entry, kCountField).c_str()));

    mModelName.clear();
    if (entry->FieldReadBegin(kModelNameField)) {
        mModelName = ReadText(entry);
        entry->FieldReadEnd();
    } else {
        mModelName = kDefaultModelName;
    }

    // The evaluation and input threads walk this catalogue: refill it only while holding
    // both locks, in the device's lock order.
    os::TimedLock templateLock(mTemplateMutex, kLockWaitMs);
    auto dataLock = mDataReader->LockData();
    if (!templateLock.Owns() || !dataLock.Owns()) {
        Information = "The scene description was not restored: the device stayed busy; please open the scene again";
        return false;
    }
    if (entry->FieldReadBegin(kSubjectNamesField)) {
        mDataReader->mSubjectNames.clear();
        const int count = entry->FieldReadGetCount();
        for (int i = 0; i < count; ++i) mDataReader->mSubjectNames.push_back(ReadText(entry));
        entry->FieldReadEnd();
    }
    RetrieveBones(entry);
    RetrieveMarkers(entry);
    // Refilling the maps destroyed the old records, and the flat layout refers to records by
    // pointer. It is rebuilt before the data lock is released, so that no writer follows a stale
    // pointer.
    mDataReader->LayOutCatalogue();
    return FBDevice::FbxRetrieve(entry, phase);
}

// Replaces the segments only if the field exists; otherwise the present ones stay. The lambda
// starts at the subject name because RetrieveRecords has already consumed the key.
void TrelmSimpleDeviceOptical::RetrieveBones(FBFbxObject* entry)
{
    if (!entry || !mDataReader) return;
    auto lock = mDataReader->LockData();
    if (!lock.Owns()) return;
    RetrieveRecords(entry, kBonesField, kValuesPerBone, mDataReader->mSegments, [entry](SegmentInfo& segment) {
        segment.mSubjectName = ReadText(entry);
        segment.mSegmentName = ReadText(entry);
        segment.mParentName = ReadText(entry);
        for (double& value : segment.mTranslation) value = entry->FieldReadD();
        for (double& value : segment.mRotation) value = entry->FieldReadD();
        segment.mIsRoot = entry->FieldReadI() > 0;
    });
}

void TrelmSimpleDeviceOptical::RetrieveMarkers(FBFbxObject* entry)
{
    if (!entry || !mDataReader) return;
    auto lock = mDataReader->LockData();
    if (!lock.Owns()) return;
    RetrieveRecords(entry, kMarkersField, kValuesPerMarker, mDataReader->mMarkers, [entry](MarkerInfo& marker) {
        marker.mSubjectName = ReadText(entry);
        marker.mMarkerName = ReadText(entry);
        for (double& value : marker.mTranslation) value = entry->FieldReadD();
    });
}
