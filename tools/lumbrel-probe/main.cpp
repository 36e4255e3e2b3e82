// lumbrel-probe HOST:PORT [--frames N] [--timeout MS]
//
// Connects to a Lumbrel motion-capture server through the stream client, prints the scene
// description (subjects, segment trees, markers), then receives N frames and prints the
// received rate, the timecode and a few values. Exits 1 when it cannot connect or receives
// nothing, 2 on a wrong command line or an address that is none.
#include "TrelmLumbrelSDK/Client.h"
#include "lumbrel/timecode_names.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace CPP = TrelmLumbrelSDK::CPP;

namespace {

// Depth-first walk over the client's flat segment list: each call scans the whole list for
// segments that name `parent` as theirs, prints each and recurses before going on to its next
// sibling. The work grows with the square of the segment count, and the recursion ends only
// because parent names form a tree.
void PrintSegmentTree(const CPP::Client& client, const std::string& subject, const std::string& parent, int depth)
{
    const std::uint32_t count = client.GetSegmentCount(subject.c_str()).SegmentCount;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string name = client.GetSegmentName(subject.c_str(), i).SegmentName.c_str();
        // Comparing with a std::string compares the text, not the pointers.
        if (client.GetSegmentParentName(subject.c_str(), name.c_str()).SegmentName.c_str() != parent) continue;
        // The width argument pads an empty string, so a segment at depth 0 is indented by 4 spaces
        // and one at depth 2 by 8.
        std::printf("%*s%s\n", 4 + 2 * depth, "", name.c_str());
        PrintSegmentTree(client, subject, name, depth + 1);
    }
}

// Call it only once a frame has been received, as main does; the counts and names come from the
// client's current state.
void PrintDescription(const CPP::Client& client)
{
    const std::uint32_t subjects = client.GetSubjectCount().SubjectCount;
    std::printf("%u subject(s)\n", subjects);
    for (std::uint32_t s = 0; s < subjects; ++s) {
        // Copied into a std::string because the returned object is a temporary that ends with this
        // statement, while the name is needed for the rest of the loop.
        const std::string subject = client.GetSubjectName(s).SubjectName.c_str();
        std::printf("  %s: %u segment(s), %u marker(s)\n", subject.c_str(),
                    client.GetSegmentCount(subject.c_str()).SegmentCount,
                    client.GetMarkerCount(subject.c_str()).MarkerCount);
        PrintSegmentTree(client, subject, "", 0);
        const std::uint32_t markers = client.GetMarkerCount(subject.c_str()).MarkerCount;
        if (markers > 0) {
            std::printf("    markers:");
            for (std::uint32_t m = 0; m < markers; ++m)
                std::printf(" %s", client.GetMarkerName(subject.c_str(), m).MarkerName.c_str());
            std::printf("\n");
        }
    }
}

// Prints one line for the client's current frame. Parts that are not available are left out, and
// only the first segment of the first subject is shown, as a sample.
void PrintFrame(const CPP::Client& client)
{
    const auto timecode = client.GetTimecode();
    std::printf("frame %llu", static_cast<unsigned long long>(client.GetFrameNumber().FrameNumber));
    if (timecode.Result == CPP::Result::Success) {
        // A string_view need not end in a null character, so the name is copied into a std::string
        // before it goes to %s.
        const std::string_view standard = lumbrel::wire::TimecodeStandardName(timecode.Standard);
        std::printf("  timecode %02u:%02u:%02u:%02u (%s)", timecode.Hours, timecode.Minutes, timecode.Seconds,
                    timecode.Frames, standard.empty() ? "unknown standard" : std::string(standard).c_str());
    }
    if (client.GetSubjectCount().SubjectCount > 0) {
        const std::string subject = client.GetSubjectName(0).SubjectName.c_str();
        if (client.GetSegmentCount(subject.c_str()).SegmentCount > 0) {
            const std::string segment = client.GetSegmentName(subject.c_str(), 0).SegmentName.c_str();
            const auto t = client.GetSegmentLocalTranslation(subject.c_str(), segment.c_str());
            std::printf("  %s:%s (%.1f, %.1f, %.1f) mm%s", subject.c_str(), segment.c_str(), t.Translation[0],
                        t.Translation[1], t.Translation[2], t.Occluded ? " occluded" : "");
        }
    }
    const auto unlabeled = client.GetUnlabeledMarkerCount();
    // A count of zero is still printed; only a failed query leaves it out.
    if (unlabeled.Result == CPP::Result::Success) std::printf("  %u unlabeled", unlabeled.MarkerCount);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app("Connects to a Lumbrel motion-capture server and shows what it streams.", "lumbrel-probe");
    std::string address;
    int frames = 120;
    unsigned timeoutMs = 3000;
    app.set_version_flag("--version", "lumbrel-probe " TRELM_VERSION);
    app.add_option("address", address, "Server as HOST:PORT, e.g. localhost:801 or [::1]:801")->required();
    // Zero is accepted: the probe then prints the description and exits 0 without entering the
    // receive loop.
    app.add_option("--frames", frames, "Frames to receive after the description")->check(CLI::Range(0, 1000000));
    app.add_option("--timeout", timeoutMs, "Connect time-out in milliseconds")->check(CLI::Range(1u, 600000u));
    // The help and version exceptions derive from CLI::ParseError, so they must be caught first;
    // otherwise --help would end as a wrong command line with exit code 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        std::fprintf(
            stderr,
            "lumbrel-probe: %s\nusage: lumbrel-probe HOST:PORT [--frames N] [--timeout MS]  (--help for more)\n",
            error.what());
        return 2;
    }

    CPP::Client client;
    client.SetConnectTimeout(timeoutMs);
    client.EnableSegmentData();
    client.EnableMarkerData();
    client.EnableUnlabeledMarkerData();
    if (const auto result = client.Connect(address.c_str()).Result; result == CPP::Result::InvalidAddress) {
        // The client's message names the text and the form it wants.
        std::fprintf(stderr, "lumbrel-probe: %s\n", client.GetLastError().Message.c_str());
        return 2;
    } else if (result != CPP::Result::Success) {
        std::fprintf(stderr, "lumbrel-probe: cannot connect to %s: %s (code %d)\n", address.c_str(),
                     client.GetLastError().Message.c_str(), static_cast<int>(result));
        return 1;
    }
    std::printf("connected to %s at %.3f frames per second\n", address.c_str(), client.GetFrameRate().FrameRateHz);

    // The description travels with the first frame.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The deadline is looked at only after a failed GetFrame, so a frame that arrives late still
    // counts. The wait has its own timeoutMs, starting after Connect has returned.
    while (client.GetFrame().Result != CPP::Result::Success) {
        if (!client.IsConnected().Connected || std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "lumbrel-probe: no frame from %s: %s\n", address.c_str(),
                         client.IsConnected().Connected ? "the server sent none in time"
                                                        : client.GetLastError().Message.c_str());
            return 1;
        }
    }
    PrintDescription(client);

    // The clock starts after the first frame and the description, so neither connecting nor that
    // printing lowers the measured rate. That first frame is not counted in `received`.
    const auto start = std::chrono::steady_clock::now();
    int received = 0;
    // About ten progress lines: 120 frames print every 12th. For 10 or fewer every frame is
    // printed, and the fallback to 1 keeps the modulo below from dividing by zero.
    const int printEvery = frames > 10 ? frames / 10 : 1;
    while (received < frames && client.IsConnected().Connected) {
        if (client.GetFrame().Result != CPP::Result::Success) continue;
        ++received;
        // The second condition shows the last frame when the step does not divide the total: 25
        // frames give a step of 2, and frame 25 is printed after frame 24.
        if (received % printEvery == 0 || received == frames) PrintFrame(client);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (received > 0)
        std::printf("received %d frame(s) in %.2f s: %.1f frames per second\n", received, seconds, received / seconds);
    // A stream that ends early fails even if some frames came: 80 of 120 still prints the rate
    // above, then exits 1.
    if (received < frames) {
        std::fprintf(stderr, "lumbrel-probe: connection ended after %d frame(s): %s\n", received,
                     client.GetLastError().Message.c_str());
        return 1;
    }
    client.Disconnect();
    return 0;
}
