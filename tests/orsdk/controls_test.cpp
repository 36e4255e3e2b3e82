// The host's panel controls: the layout solver's rules, and the user's actions on controls
// as the host performs them (refusals while disabled, check boxes toggling before the
// click is reported, commits of an edit, posted actions of a closed panel).
#include "fbsdk/fbsdk.h"
#include "orhost/host.h"
#include "orhost/host_side.h"
#include "orhost/panel_user.h"
#include "orhost/panel_view.h"

#include <gtest/gtest.h>

using namespace ORSDK2019;

namespace {

// The region's name also serves as its title. ASSERT_TRUE returns only from this helper when it
// fails, so the calling test goes on and its later lookups of that region fail too.
void Add(FBLayout& layout, const char* name, FBLayout::Attachment x, FBLayout::Attachment y, FBLayout::Attachment w,
         FBLayout::Attachment h)
{
    // The attachment is taken by reference because the returned pointer points into its string. A
    // copy would die when the lambda returns and leave AddRegion with a dangling name.
    auto rel = [](const FBLayout::Attachment& a) { return a.relative.c_str(); };
    ASSERT_TRUE(layout.AddRegion(name, name, x.offset, x.type, rel(x), x.multiplier, y.offset, y.type, rel(y),
                                 y.multiplier, w.offset, w.type, rel(w), w.multiplier, h.offset, h.type, rel(h),
                                 h.multiplier));
}

// An empty relative name means the container, and a multiplier of 1 leaves the referenced size as
// it is, so a plain attachment needs only an offset and a type.
FBLayout::Attachment At(int offset, FBAttachType type, const char* relative = "", double multiplier = 1.0)
{
    return {offset, type, relative, multiplier};
}

// One layout holds every rule, because regions refer to each other by name and the order in which
// they are added must not matter. For width and height, an edge attachment gives the position of
// the far edge and not a size: "Fill" ends 5 before the right edge at 495, and 495 - 105 makes it
// 390 wide.
TEST(ControlsLayout, AttachmentsSolveToRectangles)
{
    FBLayout layout;
    Add(layout, "Fixed", At(10, kFBAttachNone), At(20, kFBAttachNone), At(100, kFBAttachNone), At(30, kFBAttachNone));
    // Edges of the container: 5 in from every side.
    Add(layout, "Fill", At(5, kFBAttachLeft), At(5, kFBAttachTop), At(-5, kFBAttachRight), At(-5, kFBAttachBottom));
    // Below "Fixed", twice its height, its width plus 4.
    Add(layout, "Below", At(0, kFBAttachLeft, "Fixed"), At(2, kFBAttachBottom, "Fixed"), At(4, kFBAttachWidth, "Fixed"),
        At(0, kFBAttachHeight, "Fixed", 2.0));
    // Attached to a region added after it.
    Add(layout, "Before", At(3, kFBAttachRight, "Later"), At(0, kFBAttachTop, "Later"), At(10, kFBAttachNone),
        At(0, kFBAttachHeight, "Later"));
    // Placed from the container's origin at 100 + 200 = 300 and 50 + 100 = 150. "Before" then
    // starts at this region's right edge plus 3, 300 + 20 + 3 = 323, and takes its top 150 and
    // height 12.
    Add(layout, "Later", At(200, kFBAttachNone), At(100, kFBAttachNone), At(20, kFBAttachNone), At(12, kFBAttachNone));
    // A name no region has attaches to the container; so does a circle.
    Add(layout, "Missing", At(7, kFBAttachLeft, "StandardParams"), At(0, kFBAttachTop, "StandardParams"),
        At(0, kFBAttachRight, "StandardParams"), At(25, kFBAttachNone));
    Add(layout, "CircleA", At(1, kFBAttachRight, "CircleB"), At(0, kFBAttachNone), At(5, kFBAttachNone),
        At(5, kFBAttachNone));
    Add(layout, "CircleB", At(1, kFBAttachRight, "CircleA"), At(0, kFBAttachNone), At(5, kFBAttachNone),
        At(5, kFBAttachNone));
    // An end before the start gives no size rather than a negative one.
    Add(layout, "Squeezed", At(50, kFBAttachLeft), At(0, kFBAttachNone), At(10, kFBAttachLeft), At(5, kFBAttachNone));

    // Rectangles are x, y, width, height in the container's coordinates. "Below" starts at 70 + 30
    // + 2 = 102 and is 30 * 2 = 60 high. "Squeezed" would run from 150 back to 110, so its width
    // is 0. The two circular regions are checked separately below.
    const struct {
        const char* region;
        FBRect rect;
    } expected[] = {
        {"Fixed", {110, 70, 100, 30}},  {"Fill", {105, 55, 390, 290}}, {"Below", {110, 102, 104, 60}},
        {"Before", {323, 150, 10, 12}}, {"Later", {300, 150, 20, 12}}, {"Missing", {107, 50, 393, 25}},
        {"Squeezed", {150, 50, 0, 5}},
    };
    // The container's origin is not zero, so a solver that forgot to add it would fail. Its right
    // edge is 100 + 400 = 500 and its bottom is 50 + 300 = 350.
    const std::map<std::string, FBRect> solved = orhost::HostSide::Solve(layout, {100, 50, 400, 300});
    for (const auto& e : expected) EXPECT_EQ(solved.at(e.region), e.rect) << e.region;
    // Solving CircleA solves CircleB, which finds CircleA still being solved: that one
    // reference falls back to the container's right edge, and CircleA follows CircleB.
    EXPECT_EQ(solved.at("CircleB").x, 100 + 400 + 1);
    // CircleB lies at 501 and is 5 wide, so its right edge is 506 and CircleA starts 1 further, at
    // 507.
    EXPECT_EQ(solved.at("CircleA").x, 100 + 400 + 1 + 5 + 1);
}

TEST(ControlsLayout, RegionsRefuseDuplicatesAndUnknownNames)
{
    FBLayout layout;
    FBLabel label;
    // The width names a relative although its type is kFBAttachNone. The region is accepted, and
    // the name is dropped, as the last check of this test shows.
    EXPECT_TRUE(layout.AddRegion("A", "Title", 0, kFBAttachNone, nullptr, 1, 0, kFBAttachNone, nullptr, 1, 1,
                                 kFBAttachNone, "ignored", 1, 1, kFBAttachNone, nullptr, 1));
    // The name is what must be unique. This call brings another title, and the title read back
    // below is still the first one.
    EXPECT_FALSE(layout.AddRegion("A", "Again", 0, kFBAttachNone, nullptr, 1, 0, kFBAttachNone, nullptr, 1, 1,
                                  kFBAttachNone, nullptr, 1, 1, kFBAttachNone, nullptr, 1));
    EXPECT_FALSE(layout.AddRegion("", "", 0, kFBAttachNone, nullptr, 1, 0, kFBAttachNone, nullptr, 1, 1, kFBAttachNone,
                                  nullptr, 1, 1, kFBAttachNone, nullptr, 1));
    EXPECT_FALSE(layout.SetControl("B", label));
    // A layout cannot be placed in a region of its own, even though the region exists.
    EXPECT_FALSE(layout.SetControl("A", layout));
    EXPECT_FALSE(layout.SetBorder("B", kFBStandardBorder, false, true, 1, 0, 90.0f, 0));
    ASSERT_TRUE(layout.SetControl("A", label));
    FBLayout::Region region;
    ASSERT_TRUE(orhost::HostSide::GetRegion(layout, "A", &region));
    EXPECT_EQ(region.title, "Title");
    EXPECT_EQ(region.control, &label);
    EXPECT_EQ(region.w.relative, "") << "with no attachment there is nothing to name";
}

TEST(ControlsUser, ActionsDoWhatTheRealControlsDo)
{
    FBButton check;
    check.Style = kFBCheckbox;
    // Neither state of the check box is -1, so this value means that the handler has not run.
    int stateSeenByHandler = -1;
    // The state is read inside the handler, at the moment of the call. Reading it after Click
    // returns could not tell whether the toggle came before or after the report.
    struct Listener {
        FBButton* button;
        int* seen;
        void OnClick(HISender, HKEvent) { *seen = button->State; }
    } listener{&check, &stateSeenByHandler};
    check.OnClick.Add(&listener, &Listener::OnClick);
    ASSERT_TRUE(orhost::Click(check));
    EXPECT_EQ(stateSeenByHandler, 1) << "a check box toggles before the click is reported";
    ASSERT_TRUE(orhost::Click(check));
    EXPECT_EQ(check.State, 0);

    // A refused click must leave no trace: the marker is set back to -1 first, so both a call of
    // the handler and a toggle would show.
    check.Enabled = false;
    stateSeenByHandler = -1;
    EXPECT_FALSE(orhost::Click(check));
    EXPECT_EQ(stateSeenByHandler, -1);
    EXPECT_EQ(check.State, 0);

    FBButton push;
    // The listener still points at the check box, so it records that button's state and not this
    // one's. Only the push button's own State is checked here, and it stays 0 because no style
    // makes it toggle.
    push.OnClick.Add(&listener, &Listener::OnClick);
    ASSERT_TRUE(orhost::Click(push));
    EXPECT_EQ(push.State, 0);

    FBEdit edit;
    // A hidden control refuses input just as a disabled one does, and its text stays empty.
    edit.Visible = false;
    EXPECT_FALSE(orhost::TypeText(edit, "x"));
    EXPECT_EQ(edit.Text.Get().str(), "");

    FBList list;
    list.Items.Add("Y-Up", 0);
    list.Items.Add("Z-Up", 1);
    int changes = 0;
    struct Counter {
        int* count;
        void OnChange(HISender, HKEvent) { ++*count; }
    } counter{&changes};
    list.OnChange.Add(&counter, &Counter::OnChange);
    // Two entries make 0 and 1 the valid indices. An index past the end is refused and must not
    // count as a change.
    EXPECT_FALSE(orhost::Pick(list, 2));
    EXPECT_TRUE(orhost::Pick(list, 1));
    // Picking the current entry still succeeds. The return value says whether the pick was
    // possible, not whether anything changed.
    EXPECT_TRUE(orhost::Pick(list, 1));
    EXPECT_EQ(changes, 1) << "picking the selected entry changes nothing";
    EXPECT_EQ(orhost::ReadControl(list).text, "Z-Up");
    EXPECT_EQ(list.Items.GetAt(5).str(), "");
    // An index out of range reads as an empty string or 0. The 0 is also the number given with
    // "Y-Up", so it does not by itself tell a bad index from that entry.
    EXPECT_EQ(list.Items.GetReferenceAt(-1), 0);

    FBTabPanel tabs;
    EXPECT_TRUE(orhost::SelectTab(tabs, 0)) << "a tab panel without tabs has its one page";
    EXPECT_FALSE(orhost::SelectTab(tabs, 1));
}

TEST(ControlsUser, PostedActionsRunOnTheNextIdleOnlyWhileThePanelLives)
{
    orhost::Host host;
    auto* kept = new FBLayout;
    auto* closed = new FBLayout;
    int ran = 0;
    // The two actions add different amounts, so the sum shows which of them ran: 1 for the kept
    // panel only, 10 for the closed one only, 11 for both.
    orhost::PostUserAction(host, kept, [&] { ran += 1; });
    orhost::PostUserAction(host, closed, [&] { ran += 10; });
    // The panel goes after its action is queued and before the idle that would run it, so the host
    // has to drop the action by itself.
    closed->FBDelete();
    EXPECT_EQ(ran, 0) << "posted actions wait for the user-interface thread";
    host.UIIdle();
    EXPECT_EQ(ran, 1);
    kept->FBDelete();
}

}  // namespace
