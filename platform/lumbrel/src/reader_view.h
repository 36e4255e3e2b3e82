// What one thread reads of one client: the published frame it last took, the settings the
// values are read with, and where its queries found their names. The client's value and
// name getters answer from the calling thread's view without taking the client's lock; the
// view is refreshed under that lock only when the client's version moved (GetFrame,
// Connect, Disconnect, a data kind or the axis mapping changed).
//
//   ReaderView& view = ThreadViewOf(clientId);   // the calling thread's, never shared
//   if (view.version != published) refresh it under the client's lock
//   ... view.snapshot->frame ...                  // immutable while the view holds it
//
// A FrameSnapshot is refilled by GetFrame only while no view holds it (`readers` is 0), so
// a thread reading its view never sees the frame change under it. Views hold their
// snapshot by shared_ptr, so a view outliving its client stays valid until it is dropped.
#pragma once

#include "axis_mapping.h"
#include "frame_exchange.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumbrel::client {

struct FrameSnapshot {
    FrameData frame;
    // Views holding this snapshot. Taken under the client's lock, dropped with release
    // order; GetFrame reuses a snapshot only when it reads 0 with acquire order.
    std::atomic<std::uint32_t> readers{0};
};

// Where the k-th segment (or marker) value query since the view's frame changed found its
// names, remembered from the frames before: a caller that asks in the same order every
// frame, as the reader does, is answered by comparing the names with the entry's key in the
// scene index, without hashing them; the places ahead tell which keys and values to fetch
// early. A caller that reads the same frame again in the same order starts over at
// the first place once every place is known. Sized once per scene description (`limit`
// places); never grows past that.
struct QueryMemo {
    struct Place {
        std::uint32_t value;  // the entry's position in the frame's values of its kind
        std::uint32_t key;    // where its key starts in the scene index's key text
    };
    std::vector<Place> places;
    std::size_t limit = 0;
    std::size_t next = 0;
};

struct ReaderView {
    std::uint64_t client = 0;                 // the client's id; 0: unused
    std::uint64_t version = 0;                // the client's version this view was refreshed at
    std::shared_ptr<FrameSnapshot> snapshot;  // null: no frame current; counted in its readers
    bool connected = false;
    std::uint8_t kinds = 0;  // wire DataKind bits enabled
    AxisMapping mapping;     // applied to world values
    double frameRate = 0;
    QueryMemo segmentQueries;
    QueryMemo markerQueries;
    // The subject and segment the last name or index query found: the catalogue's walk asks
    // for a subject (or segment) by index, then by the name it was given, then the next one.
    std::uint32_t lastSubject = 0;
    std::uint32_t lastSegment = 0;

    ReaderView() = default;
    ReaderView(const ReaderView&) = delete;
    ReaderView& operator=(const ReaderView&) = delete;
    ~ReaderView() { Release(); }

    // Holds `next` (which may be the snapshot held already); a new frame starts the query
    // count over, a new scene description or client forgets the places. Under the client's
    // lock.
    void Hold(const std::shared_ptr<FrameSnapshot>& next);
    // Drops the snapshot (release order) and forgets the client.
    void Release();
};

// The calling thread's view of the client with this id, searched for among its views: its
// own when it has one, else one taken over from the client it used least recently (a thread
// keeps views of a few clients).
ReaderView& FindThreadView(std::uint64_t client);

// The view the calling thread was last given (null before its first): every value getter
// asks for a view, nearly always the one it asked for last, which is then one compare away.
// Initial-exec and constant-initialised, so reading it costs no call.
extern constinit __attribute__((tls_model("initial-exec"))) thread_local ReaderView* tLastView;

// FindThreadView's answer, without the search when the thread reads the same client again.
// The least-recently-used order stays right without counting these: the view last given is
// the most recently used one until another is given.
inline ReaderView& ThreadViewOf(std::uint64_t client)
{
    ReaderView* last = tLastView;
    if (last && last->client == client) [[likely]]
        return *last;
    return FindThreadView(client);
}
// Drops the calling thread's view of this client, if it has one.
void ReleaseThreadView(std::uint64_t client);

}  // namespace lumbrel::client
