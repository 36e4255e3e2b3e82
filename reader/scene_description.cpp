// TrelmDataReader: the catalogue of subjects, segments and markers, and its naming rule.
#include <algorithm>

#include "reader/data_reader.h"

namespace lumbrel = TrelmLumbrelSDK::CPP;

std::string TrelmDataReader::MakeModelName(const std::string& name, const std::string& subjectName,
                                           bool stripCharacterName)
{
    std::string result;
    const auto firstColon = name.find(':');
    // A name that already carries the subject as its namespace keeps a single prefix.
    if (firstColon == std::string::npos || name.compare(0, firstColon, subjectName) != 0) {
        result = subjectName;
        result += ':';
    }
    if (!stripCharacterName) {
        const auto lastColon = name.rfind(':');
        if (lastColon != std::string::npos) {
            result.append(name, 0, lastColon + 1);
            result += subjectName;
            result += '_';
            result.append(name, lastColon + 1);
            return result;
        }
        result += subjectName;
        result += '_';
    }
    result += name;
    return result;
}

void TrelmDataReader::ClearSceneDescription()
{
    mSubjectNames.clear();
    mSegments.clear();
    mMarkers.clear();
    mUnlabeledMarkers.clear();
    LayOutCatalogue();
}

namespace {

// Calls visit(s) for every s in [0, count) in the order of s's decimal text (0, 1, 10, 100,
// ..., 2, 20, ...): a walk of the tree of decimal prefixes, each number after its prefix.
template <class Visit>
void ForEachInKeyOrder(std::int64_t count, Visit visit)
{
    if (count <= 0) return;
    visit(0);  // no other number's text begins with "0"
    std::int64_t number = 1;
    for (std::int64_t visited = 1; visited < count; ++visited) {
        visit(number);
        if (number * 10 < count) {
            number *= 10;
        } else {
            while (number % 10 == 9 || number + 1 >= count) number /= 10;
            ++number;
        }
    }
}

template <class Layout, class Map>
void LayOut(Layout& layout, Map& map)
{
    layout.clear();
    layout.reserve(map.size());
    for (auto& [key, record] : map) layout.push_back({&key, record.get()});
}

}  // namespace

void TrelmDataReader::LayOutCatalogue()
{
    LayOut(mSegmentLayout, mSegments);
    LayOut(mMarkerLayout, mMarkers);
    LayOut(mUnlabeledLayout, mUnlabeledMarkers);
    mSegmentInFrame.assign(mSegmentLayout.size(), 0);
    mMarkerInFrame.assign(mMarkerLayout.size(), 0);

    mSampleNames.clear();
    mSampleNameAt.clear();
    mSampleNameAt.reserve(2 * (mSegmentLayout.size() + mMarkerLayout.size()));
    const auto file = [this](const std::string& name) {
        mSampleNameAt.push_back(static_cast<std::uint32_t>(mSampleNames.size()));
        mSampleNames.insert(mSampleNames.end(), name.c_str(), name.c_str() + name.size() + 1);
    };
    static const std::string kNoName;
    for (const auto& [key, segment] : mSegmentLayout) {
        file(segment ? segment->mSubjectName : kNoName);
        file(segment ? segment->mSegmentName : kNoName);
    }
    for (const auto& [key, marker] : mMarkerLayout) {
        file(marker ? marker->mSubjectName : kNoName);
        file(marker ? marker->mMarkerName : kNoName);
    }
    ++mLayoutGeneration;
}

bool TrelmDataReader::TakeFreshFrame()
{
    // The client waits about two frame periods per call; a late frame (network jitter, a
    // server busy for a moment) is waited for up to the bound rather than taken for none.
    const std::int64_t deadline = os::MonotonicMs() + kFreshFrameWaitMs;
    for (;;) {
        const auto result = mClient->GetFrame().Result;
        NoteFrameResult(result);
        if (result == lumbrel::Result::Success) return true;
        if (result != lumbrel::Result::NoFrame || os::MonotonicMs() >= deadline) return false;
    }
}

bool TrelmDataReader::RefreshSceneDescription(bool stripCharacterName)
{
    if (!IsStreamConfigured()) return false;
    // The names read below belong to the frame made current here; no sample may replace it
    // before they are copied.
    os::TimedLock frameLock(mFrameMutex, kLockWaitMs);
    if (!frameLock.Owns()) return false;
    if (!TakeFreshFrame()) return false;
    // Keying every frame, the frame taken here is the next of the queue: the next sample
    // keys it rather than letting it go.
    if (mKeyingEveryFrame) mCurrentFrameUnkeyed = true;
    os::TimedLock lock(mDataMutex, kLockWaitMs);
    // Without the lock a sample could be writing into the records we would destroy.
    if (!lock.Owns()) return false;

    ClearSceneDescription();
    const std::uint32_t subjectCount = mClient->GetSubjectCount().SubjectCount;
    for (std::uint32_t i = 0; i < subjectCount; ++i) {
        std::string subject = mClient->GetSubjectName(i).SubjectName.c_str();
        if (subject.empty()) break;
        mSubjectNames.push_back(subject);
        const lumbrel::String subjectText(subject.c_str());

        const std::uint32_t segmentCount = mClient->GetSegmentCount(subjectText).SegmentCount;
        for (std::uint32_t j = 0; j < segmentCount; ++j) {
            auto segment = std::make_unique<SegmentInfo>();
            segment->mSubjectName = subject;
            segment->mSegmentName = mClient->GetSegmentName(subjectText, j).SegmentName.c_str();
            std::string parent =
                mClient->GetSegmentParentName(subjectText, segment->mSegmentName.c_str()).SegmentName.c_str();
            if (parent.empty()) parent = segment->mSegmentName;
            segment->mIsRoot = parent == segment->mSegmentName;
            segment->mParentName = MakeModelName(parent, subject, stripCharacterName);
            // A later entry with the same key replaces (and destroys) the earlier one.
            mSegments.insert_or_assign(MakeModelName(segment->mSegmentName, subject, stripCharacterName),
                                       std::move(segment));
        }

        const std::uint32_t markerCount = mClient->GetMarkerCount(subjectText).MarkerCount;
        for (std::uint32_t j = 0; j < markerCount; ++j) {
            auto marker = std::make_unique<MarkerInfo>();
            marker->mSubjectName = subject;
            marker->mMarkerName = mClient->GetMarkerName(subjectText, j).MarkerName.c_str();
            mMarkers.insert_or_assign(MakeModelName(marker->mMarkerName, subject, stripCharacterName),
                                      std::move(marker));
        }
    }

    // A negative count means no slots; a huge one is capped rather than exhausting memory.
    // The slots are made in the order of their keys (0, 1, 10, 11, ..., 2, 20, ...): each is
    // filed at the map's end, and the records lie in the order every sample walks them.
    const std::int64_t slotCount = std::clamp<std::int64_t>(mUnlabeledMarkerCount, 0, kMaxUnlabeledMarkerSlots);
    ForEachInKeyOrder(slotCount, [&](std::int64_t s) {
        auto slot = std::make_unique<MarkerInfo>();
        slot->mSubjectName = kUnlabeledSubjectName;
        slot->mMarkerName = std::to_string(s);
        std::string key = std::string(kUnlabeledSubjectName) + ":" + slot->mMarkerName;
        mUnlabeledMarkers.insert_or_assign(mUnlabeledMarkers.end(), std::move(key), std::move(slot));
    });
    LayOutCatalogue();
    return true;
}
