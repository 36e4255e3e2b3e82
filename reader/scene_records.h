// The catalogue records of the stream reader: one SegmentInfo per segment (bone) of every
// subject and one MarkerInfo per labeled marker or unlabeled-marker slot, each filed under
// its model name (the catalogue key) in an ordered map that owns it.
//
//   SegmentMap segments;
//   auto hip = std::make_unique<SegmentInfo>();
//   hip->mSubjectName = "Alpha";
//   hip->mSegmentName = "Hip";
//   hip->mParentName = "Alpha:Alpha_Hip";       // a root names itself
//   hip->mIsRoot = true;
//   segments["Alpha:Alpha_Hip"] = std::move(hip); // a record already under the key is destroyed
//
// Units: translations in millimetres as the server gives them; rotations as XYZ Euler angles
// in degrees. The values start at 0 and are overwritten in place by every sample.
//
// Ordering: the maps compare keys byte by byte (std::string ordering, a prefix first), so
// unlabeled slots run "Unlabeled:0", "Unlabeled:1", "Unlabeled:10", ... "Unlabeled:2", ...
// Every walk over the catalogue goes in this key order.
//
// Threads: the records and their values are guarded by the reader's mDataMutex (see
// reader/data_reader.h); read them under TrelmDataReader::LockData.
//
// Storage: records come from reader/record_pool.h, side by side in the order they are made.
#pragma once

#include "reader/record_pool.h"
#include "reader/unlabeled_name.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// One segment of one subject.
struct SegmentInfo {
    static void* operator new(std::size_t size) { return record_pool::Allocate(size); }
    static void operator delete(void* record, std::size_t size) { record_pool::Free(record, size); }

    std::string mSubjectName;            // the subject that owns the segment
    std::string mSegmentName;            // the segment's name as the server reports it
    double mTranslation[3] = {0, 0, 0};  // local translation relative to the parent, mm
    double mRotation[3] = {0, 0, 0};     // local rotation, XYZ Euler angles, degrees
    std::string mParentName;             // catalogue key of the parent; a root's own key
    bool mIsRoot = false;                // the server reports no parent for this segment
};

// One labeled marker of one subject, or one unlabeled-marker slot.
struct MarkerInfo {
    static void* operator new(std::size_t size) { return record_pool::Allocate(size); }
    static void operator delete(void* record, std::size_t size) { record_pool::Free(record, size); }

    std::string mSubjectName;            // owning subject; "Unlabeled" for a slot
    std::string mMarkerName;             // server's marker name; a slot's index in decimal
    double mTranslation[3] = {0, 0, 0};  // global position, mm
};

// Catalogue key (model name) to owned record.
using SegmentMap = std::map<std::string, std::unique_ptr<SegmentInfo>>;
using MarkerMap = std::map<std::string, std::unique_ptr<MarkerInfo>>;

// One record of a map laid out flat: its key (the map's own) and the record, both owned by
// the map. A vector of these in the map's key order is what the per-sample walks go
// through: an array, where walking the map follows a pointer per node.
template <class Record>
struct CatalogueEntry {
    const std::string* key;
    Record* record;
};
using SegmentLayout = std::vector<CatalogueEntry<SegmentInfo>>;
using MarkerLayout = std::vector<CatalogueEntry<MarkerInfo>>;
