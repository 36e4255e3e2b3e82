// The host's layout solver: attachments to rectangles (rules at the top of fbcontrols.h).
#include "fbsdk/fbcontrols.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace ORSDK2019 {
namespace {

// Turns a layout's attachments into rectangles by depth-first recursion. Solve copies the regions
// and asks for each in turn; SolveRegion works out position and then size, and Reference first
// solves whatever region an attachment names, so the order of adding need not follow the
// dependencies. Finished rectangles are cached by index, and the bounds' origin is added only at
// the end.
enum class Axis { Horizontal, Vertical };

struct Solver {
    // Refers to the caller's vector, which must outlive the solver; state and rects run parallel
    // to it.
    const std::vector<FBLayout::Region>& regions;
    FBRect container;  // the layout's own rectangle, at the origin
    std::unordered_map<std::string, std::size_t> indexByName;
    std::vector<int> state;  // 0 unsolved, 1 being solved, 2 solved
    std::vector<FBRect> rects;

    // The rectangle an attachment refers to: the named region, or the layout itself for
    // the empty name, a missing region, or a region still being solved (a circle).
    FBRect Reference(const std::string& name)
    {
        if (name.empty()) return container;
        auto found = indexByName.find(name);
        if (found == indexByName.end()) return container;
        const std::size_t index = found->second;
        if (state[index] == 1) return container;
        return SolveRegion(index);
    }

    static int Edge(const FBRect& r, FBAttachType type, Axis axis)
    {
        switch (type) {
        case kFBAttachLeft: return r.x;
        case kFBAttachRight: return r.x + r.w;
        case kFBAttachTop: return r.y;
        case kFBAttachBottom: return r.y + r.h;
        case kFBAttachWidth: return r.w;
        case kFBAttachHeight: return r.h;
        case kFBAttachCenter: return axis == Axis::Horizontal ? r.x + r.w / 2 : r.y + r.h / 2;
        case kFBAttachNone: break;
        }
        return 0;
    }

    // Halves round away from zero: 101 scaled by 0.5 gives 51.
    static int Scaled(int value, double multiplier) { return static_cast<int>(std::lround(value * multiplier)); }

    // The offset is added after scaling, so the multiplier leaves it alone: a right edge at 200
    // with multiplier 0.5 and offset 10 gives 110.
    int Position(const FBLayout::Attachment& a, Axis axis)
    {
        if (a.type == kFBAttachNone) return a.offset;
        return Scaled(Edge(Reference(a.relative), a.type, axis), a.multiplier) + a.offset;
    }

    int Size(const FBLayout::Attachment& a, int start, Axis axis)
    {
        int size = 0;
        if (a.type == kFBAttachNone) {
            size = a.offset;
        } else {
            const int value = Scaled(Edge(Reference(a.relative), a.type, axis), a.multiplier) + a.offset;
            // A width or height is a size already; other types give the position of the far edge,
            // so the start comes off: edge 200, offset -5 and start 10 give 185.
            const bool isSize = a.type == kFBAttachWidth || a.type == kFBAttachHeight;
            size = isSize ? value : value - start;
        }
        return std::max(size, 0);
    }

    FBRect SolveRegion(std::size_t index)
    {
        if (state[index] == 2) return rects[index];
        // Marked before any attachment is read, so that a circle ends: if A needs B and B needs A,
        // solving A first makes B use the layout's rectangle in place of A.
        state[index] = 1;
        const FBLayout::Region& region = regions[index];
        FBRect rect;
        rect.x = Position(region.x, Axis::Horizontal);
        rect.y = Position(region.y, Axis::Vertical);
        // Needs rect.x to be final, since Size may subtract it.
        rect.w = Size(region.w, rect.x, Axis::Horizontal);
        rect.h = Size(region.h, rect.y, Axis::Vertical);
        rects[index] = rect;
        state[index] = 2;
        return rect;
    }
};

}  // namespace

std::map<std::string, FBRect> FBLayout::Solve(FBRect bounds) const
{
    const std::vector<Region> regions = GetRegions();
    Solver solver{regions,
                  {0, 0, bounds.w, bounds.h},
                  {},
                  std::vector<int>(regions.size(), 0),
                  std::vector<FBRect>(regions.size())};
    for (std::size_t i = 0; i < regions.size(); ++i) solver.indexByName.emplace(regions[i].name, i);

    std::map<std::string, FBRect> solved;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        FBRect rect = solver.SolveRegion(i);
        // Shifts a copy; the cached rectangles stay relative to the origin, or regions attached to
        // this one would count the bounds' position twice.
        rect.x += bounds.x;
        rect.y += bounds.y;
        solved.emplace(regions[i].name, rect);
    }
    return solved;
}

}  // namespace ORSDK2019
