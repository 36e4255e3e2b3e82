// The device's settings: the host settings file "@TrelmOpticalDevice.txt", section
// "Lumbrel", and the setters that apply a value to the reader and write it back at once.
#include "device/optical_device.h"

#include "device/decimal_text.h"
#include "reader/data_reader.h"

#include <algorithm>
#include <charconv>

using namespace ORSDK2019;

namespace {

// The key strings below are the names the values are stored under. Renaming one leaves the stored
// value unread: the next load takes the fallback and the setter writes that under the new name.
constexpr const char* kSection = "Lumbrel";
constexpr const char* kHostAddressKey = "HostAddress";
constexpr const char* kHostPortKey = "HostPort";
constexpr const char* kAxisMappingKey = "AxisMapping";
constexpr const char* kStreamMarkersKey = "StreamMarkers";
constexpr const char* kStreamUnlabeledMarkersKey = "StreamUnlabeledMarkers";
constexpr const char* kUnlabeledMarkerCountKey = "UnlabeledMarkerCount";
constexpr const char* kStreamBonesKey = "StreamBones";
constexpr const char* kUseTimecodeKey = "UseTimecode";
constexpr const char* kStripCharacterNameKey = "StripCharacterNameFromObjectName";
constexpr const char* kKeyEveryFrameKey = "KeyEveryFrame";

// LoadSettings reads these back by comparing the parsed number with 0, so a hand-edited "2" also
// counts as on.
const char* SwitchText(bool on) { return on ? "1" : "0"; }

// Brings a count into 0..kMaxUnlabeledMarkerCount: -5 becomes 0, and one above the maximum becomes
// the maximum.
std::int64_t CapSlotCount(std::int64_t count)
{
    return std::clamp<std::int64_t>(count, 0, TrelmSimpleDeviceOptical::kMaxUnlabeledMarkerCount);
}

}  // namespace

// The result is copied into a std::string before the lock is released, so callers hold no pointer
// into the settings file. The fallback must not be null, as it is returned when there is no file
// or no stored text.
std::string TrelmSimpleDeviceOptical::ReadSetting(const char* key, const char* fallback)
{
    std::lock_guard lock(mSettingsMutex);
    if (!mConfigFile) return fallback;
    const char* stored = mConfigFile->Get(kSection, key, fallback);
    return stored ? stored : fallback;
}

// Without a settings file this does nothing; a value the setter has applied then holds for the
// session only.
void TrelmSimpleDeviceOptical::WriteSetting(const char* key, const std::string& value)
{
    std::lock_guard lock(mSettingsMutex);
    if (mConfigFile) mConfigFile->Set(kSection, key, value.c_str(), nullptr);
}

// Needs a reader, which both callers check for. With asInt32 the count is narrowed to its low 32
// bits, so 4294967301 reads as 5. The text buffer is shared, so it is filled and copied out under
// one lock.
std::string TrelmSimpleDeviceOptical::FormatUnlabeledMarkerCount(bool asInt32)
{
    std::int64_t count = mDataReader->mUnlabeledMarkerCount;
    if (asInt32) count = static_cast<std::int32_t>(count);
    std::lock_guard lock(mSettingsMutex);
    // One byte is held back because to_chars writes no terminator; the '\0' put at its end pointer
    // therefore always lands inside the buffer.
    char* const end = mUnlabeledMarkerCountText + sizeof(mUnlabeledMarkerCountText) - 1;
    *std::to_chars(mUnlabeledMarkerCountText, end, count).ptr = '\0';
    return mUnlabeledMarkerCountText;
}

// Each value goes through the path that also writes it back, so with a reader and a settings file
// a load leaves every key it read stored, defaults included. With readConnection false, the
// reader's address and port stay as they are.
void TrelmSimpleDeviceOptical::LoadSettings(bool readConnection)
{
    if (readConnection) {
        const std::string address = ReadSetting(kHostAddressKey, "localhost");
        if (mDataReader) {
            mDataReader->SetHostAddress(address);
            WriteSetting(kHostAddressKey, address);
        }
        const std::string port = ReadSetting(kHostPortKey, "801");
        if (mDataReader) {
            mDataReader->SetHostPort(port);
            WriteSetting(kHostPortKey, port);
        }
    }
    SetAxisMapping(ClampToInt(ParseLeadingInteger(ReadSetting(kAxisMappingKey, "0").c_str())));
    SetStreamMarkers(ParseLeadingInteger(ReadSetting(kStreamMarkersKey, "0").c_str()) != 0);
    SetStreamUnlabeledMarkers(ParseLeadingInteger(ReadSetting(kStreamUnlabeledMarkersKey, "0").c_str()) != 0);
    const std::int64_t count = ParseLeadingInteger(ReadSetting(kUnlabeledMarkerCountKey, "100").c_str());
    if (mDataReader) SetUnlabeledMarkerCount(count);
    SetStreamBones(ParseLeadingInteger(ReadSetting(kStreamBonesKey, "0").c_str()) != 0);
    SetUseTimecode(ParseLeadingInteger(ReadSetting(kUseTimecodeKey, "0").c_str()) != 0);
    SetStripCharacterName(ParseLeadingInteger(ReadSetting(kStripCharacterNameKey, "0").c_str()) != 0);
    SetKeyEveryFrame(ParseLeadingInteger(ReadSetting(kKeyEveryFrameKey, "0").c_str()) != 0);
}

// A null address is applied and stored as an empty string.
void TrelmSimpleDeviceOptical::SetHostAddress(const char* address)
{
    if (!mDataReader) return;
    const std::string text = address ? address : "";
    mDataReader->SetHostAddress(text);
    WriteSetting(kHostAddressKey, text);
}

FBString TrelmSimpleDeviceOptical::GetHostAddress()
{
    return mDataReader ? FBString(mDataReader->GetHostAddress()) : FBString();
}

void TrelmSimpleDeviceOptical::SetHostPort(const char* port)
{
    if (!mDataReader) return;
    const std::string text = port ? port : "";
    mDataReader->SetHostPort(text);
    WriteSetting(kHostPortKey, text);
}

FBString TrelmSimpleDeviceOptical::GetHostPort()
{
    return mDataReader ? FBString(mDataReader->GetHostPort()) : FBString();
}

void TrelmSimpleDeviceOptical::SetAxisMapping(int mapping)
{
    if (!mDataReader) return;
    mDataReader->SetAxisMapping(mapping);
    mAxisMapping = mapping;
    WriteSetting(kAxisMappingKey, std::to_string(mapping));
}

// The reader is switched before the nodes are touched, so the write made on turning off does not
// run with segment data still enabled.
void TrelmSimpleDeviceOptical::SetStreamBones(bool on)
{
    if (!mDataReader) return;
    mDataReader->EnableSegmentData(on);
    WriteSetting(kStreamBonesKey, SwitchText(on));
    mStreamBones = on;
    if (!on) WriteSegmentNodes(nullptr, true);
    ShowSegmentModels(on);
}

void TrelmSimpleDeviceOptical::SetStreamMarkers(bool on)
{
    if (!mDataReader) return;
    mDataReader->EnableMarkerData(on);
    WriteSetting(kStreamMarkersKey, SwitchText(on));
    mStreamMarkers = on;
    if (!on) WriteMarkerNodes(nullptr, true);
    ShowMarkerModels(on);
}

// A build makes slot templates only while this flag is set and never removes any, so turning it
// off leaves existing slots in the tree.
void TrelmSimpleDeviceOptical::SetStreamUnlabeledMarkers(bool on)
{
    if (!mDataReader) return;
    mDataReader->EnableUnlabeledMarkerData(on);
    WriteSetting(kStreamUnlabeledMarkersKey, SwitchText(on));
    mStreamUnlabeledMarkers = on;
    if (!on) WriteUnlabeledMarkerNodes(nullptr, true);
    ShowUnlabeledMarkerModels(on);
}

void TrelmSimpleDeviceOptical::SetUnlabeledMarkerCount(std::int64_t count)
{
    if (!mDataReader) return;
    mDataReader->mUnlabeledMarkerCount = CapSlotCount(count);
    // Formatted from the reader's field, not from the argument, so the file stores the capped
    // count. The formatter has released mSettingsMutex by the time WriteSetting takes it.
    WriteSetting(kUnlabeledMarkerCountKey, FormatUnlabeledMarkerCount(false));
}

FBString TrelmSimpleDeviceOptical::GetUnlabeledMarkerCount()
{
    return mDataReader ? FBString(FormatUnlabeledMarkerCount(false)) : FBString();
}

// Input notifications consult the flag before publishing the reference time, and the transport
// before taking a take's start and stop from timecode.
void TrelmSimpleDeviceOptical::SetUseTimecode(bool on)
{
    if (!mDataReader) return;
    mDataReader->SetUseTimecode(on);
    WriteSetting(kUseTimecodeKey, SwitchText(on));
    mUseTimecode = on;
}

// Recording asks the reader's IsKeyingEveryFrame, not mKeyEveryFrame, whether a take is keyed this
// way.
void TrelmSimpleDeviceOptical::SetKeyEveryFrame(bool on)
{
    if (!mDataReader) return;
    mDataReader->SetKeyEveryFrame(on);
    WriteSetting(kKeyEveryFrameKey, SwitchText(on));
    mKeyEveryFrame = on;
}

// Needs no reader: the flag is only handed to RefreshSceneDescription by the next build, and a
// build of a tree restored from a scene skips that call.
void TrelmSimpleDeviceOptical::SetStripCharacterName(bool on)
{
    WriteSetting(kStripCharacterNameKey, SwitchText(on));
    mStripCharacterName = on;
}

// Not written to the settings file, so LoadSettings never brings a pause back.
void TrelmSimpleDeviceOptical::SetLivePaused(bool on)
{
    if (!mDataReader) return;
    mLivePaused = on;
    mDataReader->SetLivePaused(on);
}
