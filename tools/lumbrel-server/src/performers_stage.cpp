#include "lumbrel_server/performers_stage.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

#include "humanoid_rig.h"

namespace lumbrel::server {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kHipHeight = 1000;  // mm above the floor at rest

const char* const kGreek[] = {"Alpha", "Beta",  "Gamma",  "Delta",   "Epsilon", "Zeta", "Eta",     "Theta",
                              "Iota",  "Kappa", "Lambda", "Mu",      "Nu",      "Xi",   "Omicron", "Pi",
                              "Rho",   "Sigma", "Tau",    "Upsilon", "Phi",     "Chi",  "Psi",     "Omega"};
constexpr int kGreekCount = sizeof kGreek / sizeof kGreek[0];

std::string PerformerName(int index)
{
    std::string name = kGreek[index % kGreekCount];
    if (index >= kGreekCount) name += std::to_string(index / kGreekCount + 1);
    return name;
}

// Uniform in [lo, hi) from the engine's raw output, which the standard fixes bit for bit
// (the library's distributions are not), so a seed means the same stage everywhere.
double Uniform(std::mt19937& random, double lo, double hi)
{
    return lo + (hi - lo) * (static_cast<double>(random()) / 4294967296.0);
}

struct Walker {
    std::string name;
    Vec3 centre;        // of the circle walked
    double radius;      // mm
    double startAngle;  // radians on the circle at time 0
    double direction;   // +1 counter-clockwise, -1 clockwise (seen from above)
    double speed;       // mm/s along the circle
    double cadence;     // gait cycles (two steps) per second
    double phase;       // gait phase at time 0
};

// sin() by a table with linear interpolation: the unlabeled cloud calls it three times per
// marker per frame, which with thousands of markers was most of the server's time. The
// error (below 3e-7) moves a marker of the widest drift by under a micrometre.
class SineTable {
public:
    SineTable()
    {
        for (int i = 0; i <= kSize; ++i) mValues[i] = std::sin(2 * kPi * i / kSize);
    }
    double operator()(double radians) const
    {
        const double x = radians * (kSize / (2 * kPi));
        const double whole = std::floor(x);
        const double fraction = x - whole;
        const auto index = static_cast<std::size_t>(static_cast<std::int64_t>(whole) & (kSize - 1));
        return mValues[index] + fraction * (mValues[index + 1] - mValues[index]);
    }

private:
    static constexpr int kSize = 4096;  // a power of two: the index wraps by a mask
    double mValues[kSize + 1];
};

const SineTable& Sine()
{
    static const SineTable table;
    return table;
}

struct Drifter {
    Vec3 centre;
    Vec3 amplitude;
    Vec3 frequency;  // radians per second
    Vec3 phase;
};

class PerformersStage final : public Stage {
public:
    explicit PerformersStage(const PerformersOptions& options)
    {
        if (options.performers < 0 || options.unlabeled < 0)
            throw std::invalid_argument("performer and unlabeled marker counts cannot be negative");
        std::mt19937 random(options.seed);
        for (int i = 0; i < options.performers; ++i) {
            Walker w;
            w.name = PerformerName(i);
            // Circles side by side on a grid three wide, so performers do not walk through each other.
            w.centre = {(i % 3 - 1) * 5000.0, (i / 3) * 5000.0, 0};
            w.radius = Uniform(random, 1500, 2200);
            w.startAngle = Uniform(random, 0, 2 * kPi);
            w.direction = Uniform(random, 0, 1) < 0.5 ? 1 : -1;
            w.speed = Uniform(random, 1100, 1500);
            w.cadence = Uniform(random, 0.85, 1.0);
            w.phase = Uniform(random, 0, 2 * kPi);
            mWalkers.push_back(w);
        }
        for (int i = 0; i < options.unlabeled; ++i) {
            Drifter d;
            d.centre = {Uniform(random, -6000, 6000), Uniform(random, -3000, 8000), Uniform(random, 200, 2200)};
            d.amplitude = {Uniform(random, 200, 1200), Uniform(random, 200, 1200), Uniform(random, 50, 300)};
            d.frequency = {Uniform(random, 0.1, 0.6), Uniform(random, 0.1, 0.6), Uniform(random, 0.2, 1.0)};
            d.phase = {Uniform(random, 0, 2 * kPi), Uniform(random, 0, 2 * kPi), Uniform(random, 0, 2 * kPi)};
            mDrifters.push_back(d);
        }
    }

    std::vector<SubjectShape> Subjects() const override
    {
        std::vector<SubjectShape> subjects;
        for (const auto& walker : mWalkers) subjects.push_back(rig::Shape(walker.name.c_str()));
        return subjects;
    }

    void Pose(double seconds, std::vector<SubjectPose>& out) const override
    {
        out.resize(mWalkers.size());
        for (std::size_t i = 0; i < mWalkers.size(); ++i) PoseWalker(mWalkers[i], seconds, out[i]);
    }

    void Unlabeled(double seconds, std::vector<Vec3>& out) const override
    {
        out.resize(mDrifters.size());
        const SineTable& sine = Sine();
        for (std::size_t i = 0; i < mDrifters.size(); ++i) {
            const Drifter& d = mDrifters[i];
            out[i] = {d.centre.x + d.amplitude.x * sine(d.frequency.x * seconds + d.phase.x),
                      d.centre.y + d.amplitude.y * sine(d.frequency.y * seconds + d.phase.y),
                      d.centre.z + d.amplitude.z * sine(d.frequency.z * seconds + d.phase.z)};
        }
    }

private:
    // A simple sagittal gait: hips flex and extend opposite each other, knees bend most in
    // swing, arms swing against the legs, the pelvis bobs twice per cycle and the torso
    // counter-rotates a little. Rotations about Y are forward/back swings, about Z twists.
    static void PoseWalker(const Walker& w, double t, SubjectPose& pose)
    {
        pose.segments.resize(rig::kSegmentCount);
        pose.markers.resize(rig::kMarkerCount);
        const auto& defs = rig::Segments();
        for (int s = 0; s < rig::kSegmentCount; ++s) {
            pose.segments[s].translation = defs[s].offset;
            pose.segments[s].rotation = Quat{};
            pose.segments[s].occluded = false;
        }

        const double angle = w.startAngle + w.direction * w.speed / w.radius * t;
        const double heading = angle + w.direction * kPi / 2;  // tangent to the circle
        const double phi = w.phase + 2 * kPi * w.cadence * t;

        auto yaw = [](double radians) { return rig::AxisAngle(0, 0, 1, radians); };
        auto pitch = [](double radians) { return rig::AxisAngle(0, 1, 0, radians); };
        auto roll = [](double radians) { return rig::AxisAngle(1, 0, 0, radians); };
        auto set = [&](int segment, const Quat& q) { pose.segments[segment].rotation = q; };

        pose.segments[rig::Hips].translation = {w.centre.x + w.radius * std::cos(angle),
                                                w.centre.y + w.radius * std::sin(angle),
                                                kHipHeight + 18 * std::cos(2 * phi)};
        set(rig::Hips, rig::Multiply(yaw(heading + 5 * kDeg * std::sin(phi)), roll(3 * kDeg * std::sin(phi))));
        set(rig::Spine, yaw(-2 * kDeg * std::sin(phi)));
        set(rig::Spine1, yaw(-2 * kDeg * std::sin(phi)));
        set(rig::Chest, rig::Multiply(yaw(-3 * kDeg * std::sin(phi)), pitch(4 * kDeg)));
        set(rig::Head, pitch(-4 * kDeg + 2 * kDeg * std::cos(2 * phi)));

        // Negative pitch brings a hanging limb forward.
        for (int side = 0; side < 2; ++side) {
            const double p = phi + side * kPi;  // the right side runs half a cycle behind
            const int upLeg = side == 0 ? rig::LeftUpLeg : rig::RightUpLeg;
            const double thigh = -25 * kDeg * std::sin(p) - 5 * kDeg;
            const double knee = (5 + 30 * std::pow(std::max(0.0, std::sin(p + 0.9)), 2)) * kDeg;
            const double ankle = 10 * kDeg * std::sin(p - 0.6);
            set(upLeg, pitch(thigh));
            set(upLeg + 1, pitch(knee));
            set(upLeg + 2, pitch(-ankle));
            set(upLeg + 3, pitch(-std::max(0.0, -std::sin(p)) * 20 * kDeg));

            const int arm = side == 0 ? rig::LeftArm : rig::RightArm;
            const double away = side == 0 ? -1 : 1;  // roll that lifts the arm from the body
            set(arm, rig::Multiply(roll(away * 8 * kDeg), pitch(20 * kDeg * std::sin(p))));
            set(arm + 1, pitch(-(15 + 10 * (1 + std::sin(p))) * kDeg));
        }
        rig::PlaceMarkers(pose);
    }

    std::vector<Walker> mWalkers;
    std::vector<Drifter> mDrifters;
};

}  // namespace

std::unique_ptr<Stage> MakePerformersStage(const PerformersOptions& options)
{
    return std::make_unique<PerformersStage>(options);
}

}  // namespace lumbrel::server
