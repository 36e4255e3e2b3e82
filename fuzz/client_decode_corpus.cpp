// Writes the seed corpus of client_decode: small streams a server really sends (welcome,
// descriptions, frames) and a few broken ones. Run: client_decode_corpus <folder>.
#include "lumbrel/limits.h"
#include "lumbrel/messages.h"

#include <fstream>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

using namespace lumbrel::wire;

namespace {

// Writes the messages back to back with nothing between them, which is the byte stream
// client_decode hands to its assembler. The folder must already exist, since ofstream creates no
// directories.
void Write(const std::string& folder, const std::string& name, std::initializer_list<Bytes> messages)
{
    std::ofstream out(folder + "/" + name, std::ios::binary);
    for (const Bytes& message : messages) out.write(reinterpret_cast<const char*>(message.data()), message.size());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: client_decode_corpus <folder>\n";
        return 2;
    }
    const std::string folder = argv[1];
    // A segment's number is its parent's index within the same subject, -1 for a root: Spine's 0
    // is Hip, Head's 1 is Spine.
    const std::vector<SubjectDescription> subjects = {
        {"Alpha", {{"Hip", -1}, {"Spine", 0}, {"Head", 1}}, {"LFHD", "RFHD"}},
        {"Beta", {{"Root", -1}}, {}},
    };
    // Four values match the description: three segments of Alpha and one of Beta. The two marker
    // values match Alpha's LFHD and RFHD.
    const std::vector<SegmentValue> segments(4, SegmentValue(Vec3(1, 2, 3), Quat(0, 0, 0, 1), false));
    const std::vector<MarkerValue> markers(2, MarkerValue(Vec3(4, 5, 6), true));
    const std::vector<Vec3> unlabeled = {Vec3(7, 8, 9)};
    FrameContent frame;
    frame.frameNumber = 12;
    // Equals the generation passed to MakeSceneDescription below, so these frames belong to that
    // description.
    frame.generation = 3;
    frame.timecode = Timecode(1, 2, 3, 4, 0, 4);
    frame.hasSegments = frame.hasMarkers = frame.hasUnlabeled = true;
    frame.segments = segments;
    frame.markers = markers;
    frame.unlabeled = unlabeled;
    const Bytes welcome = MakeWelcome(kProtocolVersion, "seed", 120, UpAxis::Y);
    const Bytes description = MakeSceneDescription(3, subjects);

    Write(folder, "session", {welcome, description, MakeFrame(frame), MakePong(1), MakeFrame(frame)});
    // Together with "session", this gives one message for each type that ReadEveryField has a case
    // for.
    Write(
        folder, "control",
        {MakeHello(kProtocolVersion, "seed"), MakeStreamOptions(DataKind::Segments), MakePing(7), MakeGoodbye("bye")});
    FrameContent bare = frame;
    // Only the flags are cleared; the lists stay filled, so the frame differs from the full one by
    // its flags alone.
    bare.hasSegments = bare.hasMarkers = bare.hasUnlabeled = false;
    Write(folder, "bare_frame", {description, MakeFrame(bare)});
    FrameContent wrongGeneration = frame;
    wrongGeneration.generation = 4;
    Write(folder, "wrong_generation", {description, MakeFrame(wrongGeneration)});
    // A names B as its parent and B names A, so following parents never reaches a root.
    Write(folder, "cycle",
          {MakeSceneDescription(1, std::vector<SubjectDescription>{{"Loop", {{"A", 1}, {"B", 0}}, {}}})});
    Bytes truncated = description;
    // Half the bytes are dropped, so the stream ends inside its only message.
    truncated.resize(truncated.size() / 2);
    Write(folder, "truncated", {truncated});
    return 0;
}
