#include "TrelmLumbrelSDK/Client.h"

#include "address.h"
#include "client_impl.h"
#include "lumbrel/data_kinds.h"
#include "lumbrel/lumbrel_generated.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TrelmLumbrelSDK::CPP {

using lumbrel::client::AxisMapping;
using lumbrel::client::FrameSnapshot;
using lumbrel::client::kNotFound;
using lumbrel::client::QueryMemo;
using lumbrel::client::ReaderView;
using lumbrel::client::SceneIndex;
using lumbrel::client::SubjectEntry;

namespace {

using lumbrel::wire::kMarkersBit;
using lumbrel::wire::kSegmentsBit;
using lumbrel::wire::kUnlabeledBit;

// GetFrame waits for about two frame periods, but never longer than this whatever rate a
// server states.
constexpr std::chrono::microseconds kLongestFrameWait{500000};
constexpr std::chrono::microseconds kShortestFrameWait{1000};

std::string_view View(const String& text) { return text.c_str(); }

// Seconds of frames the frame queue holds at the server's rate.
constexpr double kQueuedSeconds = 2.0;
constexpr std::size_t kFewestQueuedFrames = 2;

// Stream frames per timecode frame: the server counts sub-frames when its rate is a whole
// multiple of the timecode's nominal or actual rate (119.88 Hz over 29.97 as well as 120
// over 30); 0 otherwise.
std::uint32_t SubFramesPerFrame(double frameRate, TimecodeStandard::Enum standard)
{
    double nominal = 0;
    double actual = 0;
    switch (standard) {
    case TimecodeStandard::PAL: nominal = actual = 25; break;
    case TimecodeStandard::NTSC:
    case TimecodeStandard::NTSCDrop:
        nominal = 30;
        actual = 30000.0 / 1001.0;
        break;
    case TimecodeStandard::Film: nominal = actual = 24; break;
    case TimecodeStandard::NTSCFilm:
        nominal = 24;
        actual = 24000.0 / 1001.0;
        break;
    case TimecodeStandard::ATSC: nominal = actual = 30; break;
    default: return 0;
    }
    for (const double base : {nominal, actual}) {
        const double ratio = frameRate / base;
        const double whole = std::round(ratio);
        if (whole >= 1 && std::fabs(ratio - whole) < 1e-4) return static_cast<std::uint32_t>(whole);
    }
    return 0;
}

std::uint64_t NextClientId()
{
    static std::atomic<std::uint64_t> made{0};
    return ++made;
}

}  // namespace

ClientImpl::ClientImpl()
    : mId(NextClientId()),
      mOutputMapping(*AxisMapping::FromDirections(Direction::PositiveX, Direction::NegativeZ, Direction::PositiveY)),
      mMapping(mOutputMapping)
{
}

// The views other threads hold keep their snapshots alive; this thread's goes with it.
ClientImpl::~ClientImpl() { lumbrel::client::ReleaseThreadView(mId); }

void ClientImpl::Refresh(ReaderView& view) const
{
    std::lock_guard lock(mMutex);
    RefreshLocked(view);
}

void ClientImpl::RefreshLocked(ReaderView& view) const
{
    view.version = mVersion.load(std::memory_order_relaxed);
    view.Hold(mCurrent);
    view.connected = mConnection != nullptr;
    view.kinds = mKinds;
    view.mapping = mMapping;
    view.frameRate = mFrameRate;
}

std::shared_ptr<FrameSnapshot> ClientImpl::FreeSnapshot()
{
    for (const auto& snapshot : mSnapshots)
        if (snapshot != mCurrent && snapshot->readers.load(std::memory_order_acquire) == 0) return snapshot;
    return mSnapshots.emplace_back(std::make_shared<FrameSnapshot>());
}

void ClientImpl::ForgetFrames()
{
    mCurrent.reset();
    for (const auto& snapshot : mSnapshots)
        if (snapshot->readers.load(std::memory_order_acquire) == 0) snapshot->frame.scene.reset();
    Published();
}

void ClientImpl::ApplyFrameQueue()
{
    std::size_t frames = 0;
    if (mQueueFrames && mConnection) {
        const double wanted = std::ceil(kQueuedSeconds * mFrameRate);
        frames = wanted >= Client::kMaxQueuedFrames ? Client::kMaxQueuedFrames
                                                    : std::max(kFewestQueuedFrames, static_cast<std::size_t>(wanted));
    }
    mExchange.SetQueueCapacity(frames);
}

void ClientImpl::SetKind(std::uint8_t bit, bool on)
{
    mKinds = on ? (mKinds | bit) : (mKinds & ~bit);
    Published();
    if (mConnection && mConnection->Alive()) mConnection->SendStreamOptions(mKinds);
}

Client::Client() : mImpl(std::make_unique<ClientImpl>()) {}

Client::~Client()
{
    std::lock_guard lock(mImpl->mMutex);
    if (mImpl->mConnection) mImpl->mConnection->Close();
}

Output_Connect Client::Connect(const String& hostAndPort)
{
    auto& impl = *mImpl;
    std::lock_guard lock(impl.mMutex);
    if (impl.mConnection && impl.mConnection->Alive()) return {Result::AlreadyConnected};
    const auto address = lumbrel::client::ParseAddress(View(hostAndPort));
    if (!address) {
        impl.mLastError = "'" + std::string(View(hostAndPort)) +
                          "' is not a server address: write host:port, e.g. localhost:801 or [::1]:801";
        return {Result::InvalidAddress};
    }
    if (impl.mConnection) impl.mConnection->Close();
    impl.mConnection.reset();
    impl.ForgetFrames();
    impl.mExchange.Reset();
    auto connection = std::make_unique<lumbrel::client::Connection>(impl.mExchange);
    auto outcome = connection->Open(*address, impl.mConnectTimeout, impl.mKinds);
    if (outcome.result != Result::Success) {
        impl.mLastError = std::move(outcome.reason);
        return {outcome.result};
    }
    impl.mConnection = std::move(connection);
    // The current frame and the one the next GetFrame fills: made here, not on the way.
    while (impl.mSnapshots.size() < 2) impl.mSnapshots.push_back(std::make_shared<FrameSnapshot>());
    impl.mFrameRate = outcome.frameRate;
    impl.mServerMapping = AxisMapping::FromServerUpAxis(outcome.upAxis);
    impl.mMapping = impl.mOutputMapping.Compose(impl.mServerMapping);
    impl.ApplyFrameQueue();
    impl.mLastError.clear();
    impl.Published();
    return {Result::Success};
}

Output_IsConnected Client::IsConnected() const
{
    std::lock_guard lock(mImpl->mMutex);
    return {mImpl->mConnection && mImpl->mConnection->Alive()};
}

Output_Disconnect Client::Disconnect()
{
    auto& impl = *mImpl;
    std::lock_guard lock(impl.mMutex);
    if (!impl.mConnection) return {Result::NotConnected};
    const bool wasAlive = impl.mConnection->Alive();
    if (!wasAlive) impl.mLastError = impl.mConnection->CloseReason();
    impl.mConnection->Close();
    impl.mConnection.reset();
    impl.ForgetFrames();
    return {wasAlive ? Result::Success : Result::ConnectionLost};
}

// This protocol has no separate device data; the request is accepted so that callers
// written for servers that have it keep working.
Output_EnableData Client::EnableDeviceData() { return {Result::Success}; }

#define TRELM_DATA_KIND_SWITCHES(Kind, bit)                                                                            \
    Output_EnableData Client::Enable##Kind##Data()                                                                     \
    {                                                                                                                  \
        std::lock_guard lock(mImpl->mMutex);                                                                           \
        mImpl->SetKind(bit, true);                                                                                     \
        return {Result::Success};                                                                                      \
    }                                                                                                                  \
    Output_EnableData Client::Disable##Kind##Data()                                                                    \
    {                                                                                                                  \
        std::lock_guard lock(mImpl->mMutex);                                                                           \
        mImpl->SetKind(bit, false);                                                                                    \
        return {Result::Success};                                                                                      \
    }                                                                                                                  \
    Output_IsDataEnabled Client::Is##Kind##DataEnabled() const                                                         \
    {                                                                                                                  \
        std::lock_guard lock(mImpl->mMutex);                                                                           \
        return {(mImpl->mKinds & (bit)) != 0};                                                                         \
    }

TRELM_DATA_KIND_SWITCHES(Segment, kSegmentsBit)
TRELM_DATA_KIND_SWITCHES(Marker, kMarkersBit)
TRELM_DATA_KIND_SWITCHES(UnlabeledMarker, kUnlabeledBit)
#undef TRELM_DATA_KIND_SWITCHES

// Both modes keep the newest frame and GetFrame waits briefly for a newer one; the mode
// is checked so that a caller passing nonsense hears of it.
Output_SetStreamMode Client::SetStreamMode(StreamMode::Enum mode)
{
    if (mode != StreamMode::ClientPull && mode != StreamMode::ServerPush) return {Result::InvalidArgument};
    return {Result::Success};
}

Output_SetAxisMapping Client::SetAxisMapping(Direction::Enum xAxis, Direction::Enum yAxis, Direction::Enum zAxis)
{
    auto& impl = *mImpl;
    std::lock_guard lock(impl.mMutex);
    const auto mapping = AxisMapping::FromDirections(xAxis, yAxis, zAxis);
    if (!mapping) {
        impl.mLastError = "axis mapping (" + std::to_string(xAxis) + ", " + std::to_string(yAxis) + ", " +
                          std::to_string(zAxis) + ") is not a rotation; the mapping is unchanged";
        return {Result::InvalidArgument};
    }
    impl.mOutputMapping = *mapping;
    impl.mMapping = impl.mOutputMapping.Compose(impl.mServerMapping);
    impl.Published();
    return {Result::Success};
}

Output_GetFrame Client::GetFrame()
{
    auto& impl = *mImpl;
    std::lock_guard lock(impl.mMutex);
    if (!impl.mConnection) return {Result::NotConnected};
    const auto wait = std::clamp(std::chrono::microseconds(static_cast<std::int64_t>(2e6 / impl.mFrameRate)),
                                 kShortestFrameWait, kLongestFrameWait);
    auto next = impl.FreeSnapshot();
    if (!impl.mExchange.TakeNext(wait, next->frame))
        return {impl.mConnection->Alive() ? Result::NoFrame : Result::ConnectionLost};
    impl.mCurrent = std::move(next);
    impl.Published();
    // The caller is the likeliest to read the frame: its view follows at once.
    impl.RefreshLocked(lumbrel::client::ThreadViewOf(impl.mId));
    return {Result::Success};
}

Output_SetFrameQueue Client::EnableFrameQueue()
{
    std::lock_guard lock(mImpl->mMutex);
    mImpl->mQueueFrames = true;
    mImpl->ApplyFrameQueue();
    return {Result::Success};
}

Output_SetFrameQueue Client::DisableFrameQueue()
{
    std::lock_guard lock(mImpl->mMutex);
    mImpl->mQueueFrames = false;
    mImpl->ApplyFrameQueue();
    return {Result::Success};
}

Output_IsFrameQueueEnabled Client::IsFrameQueueEnabled() const
{
    std::lock_guard lock(mImpl->mMutex);
    return {mImpl->mQueueFrames};
}

Output_GetFrameQueueCount Client::GetFrameQueueCount() const
{
    std::lock_guard lock(mImpl->mMutex);
    if (!mImpl->mConnection) return {Result::NotConnected, 0, 0, 0};
    const lumbrel::client::QueueState queue = mImpl->mExchange.Queue();
    return {Result::Success, static_cast<std::uint32_t>(queue.queued), static_cast<std::uint32_t>(queue.capacity),
            queue.dropped};
}

namespace {

// Success when the view has a frame to read; else NotConnected or NoFrame.
Result::Enum FrameState(const ReaderView& view)
{
    if (!view.connected) return Result::NotConnected;
    if (!view.snapshot || !view.snapshot->frame.scene) return Result::NoFrame;
    return Result::Success;
}

const lumbrel::client::FrameData& FrameOf(const ReaderView& view) { return view.snapshot->frame; }

// Stores a and b at to[0] and to[1] in one 16-byte store where the processor has one: a
// caller that copies a result's doubles in pairs (as a copy of three or four of them
// compiles) then loads from a single store, which the processor forwards, instead of
// waiting for two scalar stores to reach the cache.
void StorePair(double* to, double a, double b)
{
#if defined(__SSE2__)
    _mm_storeu_pd(to, _mm_set_pd(b, a));
#else
    to[0] = a;
    to[1] = b;
#endif
}

void StoreVector(double* to, const double (&v)[3])
{
    StorePair(to, v[0], v[1]);
    to[2] = v[2];
}

// True when `text` spells `name`; reads `text` no further than its terminator.
bool SameName(const std::string& name, const char* text)
{
    // Stops at the first difference or at text's end, whichever comes first.
    const std::size_t size = name.size();
    const char* own = name.data();
    for (std::size_t i = 0; i < size; ++i)
        if (own[i] != text[i] || text[i] == '\0') return false;
    return text[size] == '\0';
}

// The subject named `name` in the view's frame, or null: the one the last query found and
// the one after it first (the first of that name only, as the index finds it), then the
// scene's index. A frame is required.
const SubjectEntry* FindSubjectNamed(ReaderView& view, const char* name)
{
    const auto& scene = *FrameOf(view).scene;
    const auto& subjects = scene.Subjects();
    for (const std::uint32_t at : {view.lastSubject, view.lastSubject + 1}) {
        if (at < subjects.size() && subjects[at].firstOfName && SameName(subjects[at].name, name)) {
            view.lastSubject = at;
            return &subjects[at];
        }
    }
    const SubjectEntry* subject = scene.FindSubject(name);
    if (subject) view.lastSubject = static_cast<std::uint32_t>(subject - subjects.data());
    return subject;
}

// The index of the segment named `name` in `subject`, or kNotFound, by the view's segment
// cursor first.
std::uint32_t FindSegmentNamed(ReaderView& view, const SubjectEntry& subject, const char* name)
{
    for (const std::uint32_t at : {view.lastSegment, view.lastSegment + 1}) {
        if (at < subject.segments.size() && subject.segments[at].firstOfName &&
            SameName(subject.segments[at].name, name)) {
            view.lastSegment = at;
            return at;
        }
    }
    const std::uint32_t index = subject.FindSegment(name);
    if (index != kNotFound) view.lastSegment = index;
    return index;
}

// True when the key (scene_index.h) spells `subject` and `entry`. strcmp stops at the first
// difference or terminator, so it reads no text past its end.
bool KeySpells(const char* key, const char* subject, const char* entry)
{
    const char* own = key + lumbrel::client::entry_key::kNames;
    return std::strcmp(subject, own) == 0 &&
           std::strcmp(entry, own + static_cast<unsigned char>(key[lumbrel::client::entry_key::kSubjectBytes]) + 1) ==
               0;
}

// Where a segment (kSegment) or marker value query by names found its entry, or why it found
// none.
struct NamedEntry {
    Result::Enum result;  // Success, InvalidSubjectName, InvalidSegmentName or InvalidMarkerName
    std::uint32_t value;  // the entry's position in the frame's values of its kind
    bool root;            // a segment without a parent
};

// The entry of `name` in the subject of `subjectName`, through the memo first, else by the
// scene's index (which remembers the place for the next frame).
template <bool kSegment>
NamedEntry FindNamed(const SceneIndex& scene, QueryMemo& memo, const char* subjectName, const char* name)
{
    const char* keys = scene.KeyText();
    const std::size_t query = memo.next++;
    const QueryMemo::Place* hit = nullptr;
    if (query < memo.places.size()) {
        if (KeySpells(keys + memo.places[query].key, subjectName, name)) hit = &memo.places[query];
    } else if (memo.limit > 0 && memo.places.size() == memo.limit &&
               KeySpells(keys + memo.places[0].key, subjectName, name)) {
        // The same frame read again in the same order.
        memo.next = 1;
        hit = &memo.places[0];
    }
    // Places come from the index, so the entry found is the first of its name.
    if (hit) return {Result::Success, hit->value, keys[hit->key + lumbrel::client::entry_key::kRoot] != 0};
    const SubjectEntry* subject = scene.FindSubject(subjectName);
    if (!subject) return {Result::InvalidSubjectName, 0, false};
    const std::uint32_t index = kSegment ? subject->FindSegment(name) : subject->FindMarker(name);
    if (index == kNotFound) return {kSegment ? Result::InvalidSegmentName : Result::InvalidMarkerName, 0, false};
    const std::uint32_t value = (kSegment ? subject->firstSegment : subject->firstMarker) + index;
    const QueryMemo::Place place{value, kSegment ? scene.SegmentKey(value) : scene.MarkerKey(value)};
    if (query < memo.places.size()) memo.places[query] = place;
    else if (query == memo.places.size() && memo.places.size() < memo.limit) memo.places.push_back(place);
    return {Result::Success, value, kSegment && subject->segments[index].parent < 0};
}

}  // namespace

Output_GetFrameNumber Client::GetFrameNumber() const
{
    const ReaderView& view = mImpl->View();
    if (auto state = FrameState(view); state != Result::Success) return {state, 0};
    return {Result::Success, FrameOf(view).frameNumber};
}

Output_GetFrameRate Client::GetFrameRate() const
{
    const ReaderView& view = mImpl->View();
    if (!view.connected) return {Result::NotConnected, 0};
    return {Result::Success, view.frameRate};
}

Output_GetSubjectCount Client::GetSubjectCount() const
{
    const ReaderView& view = mImpl->View();
    if (auto state = FrameState(view); state != Result::Success) return {state, 0};
    return {Result::Success, static_cast<std::uint32_t>(FrameOf(view).scene->Subjects().size())};
}

Output_GetSubjectName Client::GetSubjectName(std::uint32_t subjectIndex) const
{
    const ReaderView& view = mImpl->View();
    if (auto state = FrameState(view); state != Result::Success) return {state, {}};
    const auto& subjects = FrameOf(view).scene->Subjects();
    if (subjectIndex >= subjects.size()) return {Result::InvalidIndex, {}};
    return {Result::Success, subjects[subjectIndex].name.c_str()};
}

namespace {

// The subject of the view's frame, or the code that says why there is none.
struct SubjectLookup {
    Result::Enum result;
    const SubjectEntry* subject;
};

SubjectLookup FindSubject(ReaderView& view, const String& name)
{
    if (auto state = FrameState(view); state != Result::Success) return {state, nullptr};
    const SubjectEntry* subject = FindSubjectNamed(view, name.c_str());
    return {subject ? Result::Success : Result::InvalidSubjectName, subject};
}

}  // namespace

Output_GetSegmentCount Client::GetSegmentCount(const String& subjectName) const
{
    const auto found = FindSubject(mImpl->View(), subjectName);
    if (!found.subject) return {found.result, 0};
    return {Result::Success, static_cast<std::uint32_t>(found.subject->segments.size())};
}

Output_GetSegmentName Client::GetSegmentName(const String& subjectName, std::uint32_t segmentIndex) const
{
    ReaderView& view = mImpl->View();
    const auto found = FindSubject(view, subjectName);
    if (!found.subject) return {found.result, {}};
    if (segmentIndex >= found.subject->segments.size()) return {Result::InvalidIndex, {}};
    view.lastSegment = segmentIndex;
    return {Result::Success, found.subject->segments[segmentIndex].name.c_str()};
}

Output_GetSegmentParentName Client::GetSegmentParentName(const String& subjectName, const String& segmentName) const
{
    ReaderView& view = mImpl->View();
    const auto found = FindSubject(view, subjectName);
    if (!found.subject) return {found.result, {}};
    const std::uint32_t index = FindSegmentNamed(view, *found.subject, segmentName.c_str());
    if (index == kNotFound) return {Result::InvalidSegmentName, {}};
    const std::int32_t parent = found.subject->segments[index].parent;
    if (parent < 0) return {Result::Success, {}};
    return {Result::Success, found.subject->segments[static_cast<std::size_t>(parent)].name.c_str()};
}

Output_GetMarkerCount Client::GetMarkerCount(const String& subjectName) const
{
    const auto found = FindSubject(mImpl->View(), subjectName);
    if (!found.subject) return {found.result, 0};
    return {Result::Success, static_cast<std::uint32_t>(found.subject->markers.size())};
}

Output_GetMarkerName Client::GetMarkerName(const String& subjectName, std::uint32_t markerIndex) const
{
    const auto found = FindSubject(mImpl->View(), subjectName);
    if (!found.subject) return {found.result, {}};
    if (markerIndex >= found.subject->markers.size()) return {Result::InvalidIndex, {}};
    return {Result::Success, found.subject->markers[markerIndex].c_str()};
}

namespace {

// The segment value of the view's frame by names, with the code for a failed lookup.
struct SegmentLookup {
    Result::Enum result;
    const lumbrel::wire::SegmentValue* value;
    bool isRoot;
};

SegmentLookup FindSegmentValue(ReaderView& view, const String& subjectName, const String& segmentName)
{
    if (auto state = FrameState(view); state != Result::Success) return {state, nullptr, false};
    if (!(view.kinds & kSegmentsBit)) return {Result::DataKindDisabled, nullptr, false};
    const auto& frame = FrameOf(view);
    const NamedEntry found = FindNamed<true>(*frame.scene, view.segmentQueries, subjectName.c_str(),
                                             segmentName.c_str());
    if (found.result != Result::Success) return {found.result, nullptr, false};
    if (!frame.hasSegments) return {Result::KindNotInFrame, nullptr, false};
    return {Result::Success, &frame.segments[found.value], found.root};
}

}  // namespace

Output_GetSegmentLocalTranslation Client::GetSegmentLocalTranslation(const String& subjectName,
                                                                     const String& segmentName) const
{
    ReaderView& view = mImpl->View();
    const auto found = FindSegmentValue(view, subjectName, segmentName);
    // One object returned on every path, so the caller's is written in place.
    Output_GetSegmentLocalTranslation out{found.result, {0, 0, 0}, false};
    if (!found.value) return out;
    const auto& t = found.value->translation();
    double v[3] = {t.x(), t.y(), t.z()};
    // A root's local values are world values and turn with the world.
    if (found.isRoot) view.mapping.ApplyToVector(v);
    StoreVector(out.Translation, v);
    out.Occluded = found.value->occluded();
    return out;
}

Output_GetSegmentLocalRotationQuaternion Client::GetSegmentLocalRotationQuaternion(const String& subjectName,
                                                                                   const String& segmentName) const
{
    ReaderView& view = mImpl->View();
    const auto found = FindSegmentValue(view, subjectName, segmentName);
    Output_GetSegmentLocalRotationQuaternion out{found.result, {0, 0, 0, 1}, false};
    if (!found.value) return out;
    const auto& r = found.value->rotation();
    double q[4] = {r.x(), r.y(), r.z(), r.w()};
    if (found.isRoot) view.mapping.ApplyToRotation(q);
    StorePair(out.Rotation, q[0], q[1]);
    StorePair(out.Rotation + 2, q[2], q[3]);
    out.Occluded = found.value->occluded();
    return out;
}

namespace {

Result::Enum FindMarkerValue(ReaderView& view, const String& subjectName, const String& markerName,
                             const lumbrel::wire::MarkerValue*& value)
{
    if (auto state = FrameState(view); state != Result::Success) return state;
    if (!(view.kinds & kMarkersBit)) return Result::DataKindDisabled;
    const auto& frame = FrameOf(view);
    const NamedEntry found = FindNamed<false>(*frame.scene, view.markerQueries, subjectName.c_str(),
                                              markerName.c_str());
    if (found.result != Result::Success) return found.result;
    if (!frame.hasMarkers) return Result::KindNotInFrame;
    value = &frame.markers[found.value];
    return Result::Success;
}

}  // namespace

Output_GetMarkerGlobalTranslation Client::GetMarkerGlobalTranslation(const String& subjectName,
                                                                     const String& markerName) const
{
    ReaderView& view = mImpl->View();
    const lumbrel::wire::MarkerValue* value = nullptr;
    Output_GetMarkerGlobalTranslation out{FindMarkerValue(view, subjectName, markerName, value), {0, 0, 0}, false};
    if (!value) return out;
    const auto& p = value->position();
    double v[3] = {p.x(), p.y(), p.z()};
    view.mapping.ApplyToVector(v);
    StoreVector(out.Translation, v);
    out.Occluded = value->occluded();
    return out;
}

Output_GetUnlabeledMarkerCount Client::GetUnlabeledMarkerCount() const
{
    const ReaderView& view = mImpl->View();
    if (auto state = FrameState(view); state != Result::Success) return {state, 0};
    if (!(view.kinds & kUnlabeledBit)) return {Result::DataKindDisabled, 0};
    const auto& frame = FrameOf(view);
    if (!frame.hasUnlabeled) return {Result::KindNotInFrame, 0};
    return {Result::Success, static_cast<std::uint32_t>(frame.unlabeled.size())};
}

namespace {

Result::Enum FindUnlabeledValue(const ReaderView& view, std::uint32_t markerIndex, const lumbrel::wire::Vec3*& value)
{
    if (auto state = FrameState(view); state != Result::Success) return state;
    if (!(view.kinds & kUnlabeledBit)) return Result::DataKindDisabled;
    const auto& frame = FrameOf(view);
    if (!frame.hasUnlabeled) return Result::KindNotInFrame;
    if (markerIndex >= frame.unlabeled.size()) return Result::InvalidIndex;
    value = &frame.unlabeled[markerIndex];
    return Result::Success;
}

}  // namespace

Output_GetUnlabeledMarkerGlobalTranslation Client::GetUnlabeledMarkerGlobalTranslation(std::uint32_t markerIndex) const
{
    const ReaderView& view = mImpl->View();
    const lumbrel::wire::Vec3* value = nullptr;
    Output_GetUnlabeledMarkerGlobalTranslation out{FindUnlabeledValue(view, markerIndex, value), {0, 0, 0}};
    if (!value) return out;
    double v[3] = {value->x(), value->y(), value->z()};
    view.mapping.ApplyToVector(v);
    StoreVector(out.Translation, v);
    return out;
}

Output_GetTimecode Client::GetTimecode() const
{
    const ReaderView& view = mImpl->View();
    Output_GetTimecode out{};
    out.Standard = TimecodeStandard::None;
    if (auto state = FrameState(view); state != Result::Success) return out.Result = state, out;
    const auto& timecode = FrameOf(view).timecode;
    out.Hours = timecode.hours();
    out.Minutes = timecode.minutes();
    out.Seconds = timecode.seconds();
    out.Frames = timecode.frames();
    out.SubFrame = timecode.sub_frame();
    // Passed on as the server sent it, so a caller sees a code it does not know.
    out.Standard = static_cast<TimecodeStandard::Enum>(timecode.standard());
    out.SubFramesPerFrame = SubFramesPerFrame(view.frameRate, out.Standard);
    out.Result = out.Standard == TimecodeStandard::None ? Result::NoTimecode : Result::Success;
    return out;
}

Output_GetLastError Client::GetLastError() const
{
    auto& impl = *mImpl;
    std::lock_guard lock(impl.mMutex);
    impl.mLastErrorShown = impl.mConnection && !impl.mConnection->Alive() ? impl.mConnection->CloseReason()
                                                                          : impl.mLastError;
    return {Result::Success, impl.mLastErrorShown.c_str()};
}

void Client::SetConnectTimeout(std::uint32_t milliseconds)
{
    std::lock_guard lock(mImpl->mMutex);
    mImpl->mConnectTimeout = std::chrono::milliseconds(milliseconds);
}

}  // namespace TrelmLumbrelSDK::CPP
