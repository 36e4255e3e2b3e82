// The panel's event handlers: each edit goes at once to the device's setter, and the
// field then shows the value in force.
#include "layout/device_layout.h"

#include <cstdlib>

using namespace ORSDK2019;

namespace {

// The count as atoi reads it (blanks, sign, digits; 0 without digits), but saturating
// instead of overflowing on a long run of digits; the device bounds it further.
std::int64_t LeadingCount(const char* text) { return std::strtoll(text ? text : "", nullptr, 10); }

}  // namespace

void TrelmDeviceOpticalLayout::OnServerAddressChange(HISender, HKEvent)
{
    mDevice->SetHostAddress(mEditNetworkAddress.Text.Get());
    mEditNetworkAddress.Text = mDevice->GetHostAddress();
}

void TrelmDeviceOpticalLayout::OnServerPortChange(HISender, HKEvent)
{
    mDevice->SetHostPort(mEditNetworkPort.Text.Get());
    mEditNetworkPort.Text = mDevice->GetHostPort();
}

void TrelmDeviceOpticalLayout::OnAxisMappingChange(HISender, HKEvent)
{
    mAxisMapping = mListAxisMapping.ItemIndex;
    mDevice->SetAxisMapping(static_cast<int>(mListAxisMapping.Items.GetReferenceAt(mAxisMapping)));
    ApplyPanelState();
}

void TrelmDeviceOpticalLayout::OnStreamBonesClick(HISender, HKEvent)
{
    mStreamBones = mButtonEnableBones.State != 0;
    mDevice->SetStreamBones(mStreamBones);
    ApplyPanelState();
}

void TrelmDeviceOpticalLayout::OnStreamMarkersClick(HISender, HKEvent)
{
    mStreamMarkers = mButtonEnableMarkers.State != 0;
    mDevice->SetStreamMarkers(mStreamMarkers);
    ApplyPanelState();
}

void TrelmDeviceOpticalLayout::OnStreamUnlabeledMarkersClick(HISender, HKEvent)
{
    mStreamUnlabeledMarkers = mButtonEnableUnlabeledMarkers.State != 0;
    mDevice->SetStreamUnlabeledMarkers(mStreamUnlabeledMarkers);
    ApplyPanelState();
}

void TrelmDeviceOpticalLayout::OnMarkerCountChange(HISender, HKEvent)
{
    mDevice->SetUnlabeledMarkerCount(LeadingCount(mEditUnlabeledMarkerCount.Text.Get()));
    mEditUnlabeledMarkerCount.Text = mDevice->GetUnlabeledMarkerCount();
    ApplyPanelState();
}

void TrelmDeviceOpticalLayout::OnUseTimecodeClick(HISender, HKEvent)
{
    mDevice->SetUseTimecode(mButtonEnableTimecode.State != 0);
    ApplyPanelState();
}

void TrelmDeviceOpticalLayout::OnKeyEveryFrameClick(HISender, HKEvent)
{
    mDevice->SetKeyEveryFrame(mButtonEnableKeyEveryFrame.State != 0);
    ApplyPanelState();
}

void TrelmDeviceOpticalLayout::OnStripCharacterNameClick(HISender, HKEvent)
{
    mDevice->SetStripCharacterName(mButtonEnableStripCharName.State != 0);
    ApplyPanelState();
}

void TrelmDeviceOpticalLayout::SetPausedLocked(bool paused)
{
    mLivePaused = paused;
    mButtonPause.Caption = paused ? "Resume Live Streaming" : "Pause Live Streaming";
    mDevice->SetLivePaused(paused);
}

void TrelmDeviceOpticalLayout::OnPauseClick(HISender, HKEvent)
{
    std::lock_guard lock(mPauseMutex);
    SetPausedLocked(!mLivePaused);
}

void TrelmDeviceOpticalLayout::OnRemoveUnusedCharactersClick(HISender, HKEvent) { mDevice->RemoveUnusedCharacters(); }

void TrelmDeviceOpticalLayout::OnTabChange(HISender, HKEvent)
{
    if (mTabPanel.ItemIndex == 0) SetControl("MainLayout", mMainLayout);
}

void TrelmDeviceOpticalLayout::OnIdle(HISender, HKEvent)
{
    const bool locked = mDevice->Locked;
    mButtonEnableUnlabeledMarkers.Enabled = !locked;
    mLabelUnlabeledMarkerCount.Enabled = !locked;
    mEditUnlabeledMarkerCount.Enabled = !locked;
    // Once a start has succeeded the naming of the models is fixed; the switch is set in
    // one write so that a picture taken meanwhile never shows it enabled.
    mButtonEnableStripCharName.Enabled = !locked && !mDevice->mStreamStarted;
    mButtonEnableTimecode.Enabled = !locked;
    mButtonEnableKeyEveryFrame.Enabled = !locked;

    const bool online = mDevice->Online;
    mButtonPause.Enabled = online;
    mButtonRemoveUnusedCharacters.Enabled = online;
}

void TrelmDeviceOpticalLayout::OnDeviceStatusChange(HISender, HKEvent)
{
    std::lock_guard lock(mPauseMutex);
    if (!mDevice->Online && mLivePaused) SetPausedLocked(false);
}
