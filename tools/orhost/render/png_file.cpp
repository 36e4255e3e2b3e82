/*
 * Streams cairo's PNG encoding chunk by chunk through WriteChunk into an atomic file writer. The
 * file is committed only after both the writer and cairo report success; each earlier failure
 * returns first with its reason.
 */
#include "png_file.h"

#include "files/atomic_file.h"

namespace orhost::render {
namespace {

// What the stream callback hands on: the file and the first write error.
struct PngSink {
    files::AtomicFileWriter out;
    std::string error;
};

cairo_status_t WriteChunk(void* closure, const unsigned char* data, unsigned int length)
{
    auto* sink = static_cast<PngSink*>(closure);
    // A stored error also marks the sink as failed, so nothing more is written after it.
    if (!sink->error.empty()) return CAIRO_STATUS_WRITE_ERROR;  // the first error stands
    if (!sink->out.Write({reinterpret_cast<const char*>(data), length}, sink->error)) return CAIRO_STATUS_WRITE_ERROR;
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Result WritePngFile(cairo_surface_t* surface, const std::string& path, const std::string& picture)
{
    const auto cannot = [&](const std::string& why) {
        return Result::Failure("Cannot write the " + picture + " \"" + path + "\": " + why + ".");
    };
    PngSink sink;
    if (!sink.out.Open(path, sink.error)) return cannot(sink.error);
    cairo_surface_flush(surface);
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, WriteChunk, &sink);
    // Checked before cairo's status, which for a failed callback would only say that writing
    // failed, while the sink holds the actual reason.
    if (!sink.error.empty()) return cannot(sink.error);
    if (status != CAIRO_STATUS_SUCCESS) return cannot(cairo_status_to_string(status));
    if (!sink.out.Commit(sink.error)) return cannot(sink.error);
    return Result::Success();
}

}  // namespace orhost::render
