#include "reader_view.h"

#include <array>
#include <memory>

namespace lumbrel::client {
namespace {

void Forget(QueryMemo& memo, std::size_t limit)
{
    memo.places.clear();
    memo.places.reserve(limit);
    memo.limit = limit;
    memo.next = 0;
}

// A thread's views, one per client it reads, the least recently used one given to a new
// client. A host reads one client per device from a few threads, so a handful is plenty.
struct ThreadViews {
    static constexpr std::size_t kViews = 4;
    std::array<ReaderView, kViews> views;
    std::array<std::uint64_t, kViews> lastUse{};
    std::uint64_t uses = 0;
};

// Reached whenever a getter turns to another client: a plain pointer (initial-exec, eight
// bytes of static TLS) costs no call to find, where a thread_local object with a destructor
// costs two. The owner beside it is touched only when a thread first reads a client, and
// frees the views when the thread ends.
__attribute__((tls_model("initial-exec"))) thread_local ThreadViews* tViews = nullptr;

struct ThreadViewsOwner {
    std::unique_ptr<ThreadViews> views;
    ~ThreadViewsOwner()
    {
        tViews = nullptr;  // a getter called later in the thread's end makes new ones
        tLastView = nullptr;
        views.reset();
    }
};
thread_local ThreadViewsOwner tViewsOwner;

ThreadViews& Views()
{
    if (!tViews) {
        tViewsOwner.views = std::make_unique<ThreadViews>();
        tViews = tViewsOwner.views.get();
    }
    return *tViews;
}

}  // namespace

void ReaderView::Hold(const std::shared_ptr<FrameSnapshot>& next)
{
    if (next == snapshot) return;
    const SceneIndex* before = snapshot ? snapshot->frame.scene.get() : nullptr;
    const SceneIndex* after = next ? next->frame.scene.get() : nullptr;
    if (next) next->readers.fetch_add(1, std::memory_order_relaxed);
    if (snapshot) snapshot->readers.fetch_sub(1, std::memory_order_release);
    snapshot = next;
    segmentQueries.next = 0;
    markerQueries.next = 0;
    if (before == after && before) return;
    // A segment is asked for twice a frame (translation, rotation), a marker once.
    Forget(segmentQueries, after ? 2 * std::size_t(after->SegmentCount()) : 0);
    Forget(markerQueries, after ? after->MarkerCount() : 0);
    lastSubject = 0;
    lastSegment = 0;
}

void ReaderView::Release()
{
    if (snapshot) snapshot->readers.fetch_sub(1, std::memory_order_release);
    snapshot.reset();
    client = 0;
    version = 0;
    Forget(segmentQueries, 0);
    Forget(markerQueries, 0);
}

constinit thread_local ReaderView* tLastView = nullptr;

ReaderView& FindThreadView(std::uint64_t client)
{
    ThreadViews& thread = Views();
    std::size_t oldest = 0;
    for (std::size_t i = 0; i < ThreadViews::kViews; ++i) {
        if (thread.views[i].client == client) {
            thread.lastUse[i] = ++thread.uses;
            return *(tLastView = &thread.views[i]);
        }
        if (thread.lastUse[i] < thread.lastUse[oldest]) oldest = i;
    }
    ReaderView& view = thread.views[oldest];
    view.Release();
    view.client = client;
    thread.lastUse[oldest] = ++thread.uses;
    return *(tLastView = &view);
}

void ReleaseThreadView(std::uint64_t client)
{
    if (!tViews) return;
    ThreadViews& thread = *tViews;
    for (std::size_t i = 0; i < ThreadViews::kViews; ++i)
        if (thread.views[i].client == client) {
            thread.views[i].Release();
            thread.lastUse[i] = 0;
        }
}

}  // namespace lumbrel::client
