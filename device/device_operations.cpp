// The device's creation, destruction, class identity and numbered operations.
#include "device/optical_device.h"

#include "reader/data_reader.h"

#include <mutex>
#include <sstream>

using namespace ORSDK2019;

static_assert(TrelmSimpleDeviceOptical::kMaxUnlabeledMarkerCount == TrelmDataReader::kMaxUnlabeledMarkerSlots,
              "the device caps the slot count where the reader caps its slots");

namespace {

constexpr const char* kSettingsFileName = "@TrelmOpticalDevice.txt";
constexpr const char* kHardwareVersion = "Trelm Stream Plugin";
constexpr const char* kReferenceTimeName = "TrelmOpticalTimecode";
constexpr int kVersionNumbers[] = {1, 0, 1, 0};
constexpr double kSamplingPeriodSeconds = 0.008333333333333333;  // 1/120 s

FBString MakeVersionText()
{
    std::ostringstream text;
    text << "Version: ";
    for (std::size_t i = 0; i < std::size(kVersionNumbers); ++i) text << (i ? "." : "") << kVersionNumbers[i];
    return FBString(text.str());
}

}  // namespace

int TrelmSimpleDeviceOptical::TypeInfo = -1;

void TrelmSimpleDeviceOptical::AssignTypeId()
{
    static std::once_flag assigned;
    std::call_once(assigned, [] { TypeInfo = FBPlug::mGlobalTypeInfo++; });
}

HIObject TrelmSimpleDeviceOptical::CreateForHost(HIObject /*owner*/, const char* name, void* /*data*/)
{
    auto* device = new TrelmSimpleDeviceOptical(name);
    device->mAllocated = true;
    device->mUniqueClassName = "TrelmDeviceOptical";
    if (!device->FBCreate()) {
        device->FBDestroy();
        delete device;
        return nullptr;
    }
    return device->GetHIObject();
}

TrelmSimpleDeviceOptical::TrelmSimpleDeviceOptical(const char* name) : FBDevice(name, nullptr) {}

TrelmSimpleDeviceOptical::~TrelmSimpleDeviceOptical() = default;

bool TrelmSimpleDeviceOptical::Is(int typeId) const
{
    return typeId == TypeInfo || typeId == FBDevice::TypeInfo || typeId == FBBox::TypeInfo || FBComponent::Is(typeId);
}

void TrelmSimpleDeviceOptical::FBDelete() { FBComponent::FBDelete(); }

bool TrelmSimpleDeviceOptical::FBCreate()
{
    FBDevice::FBCreate();
    mOnlineOnFirstBind = true;
    mDataReader.reset();
    mConfigFile.reset();
    mRestoredFromScene = false;
    EnsureObjects();
    return true;
}

void TrelmSimpleDeviceOptical::EnsureObjects()
{
    if (!mDataReader) mDataReader = std::make_unique<TrelmDataReader>();
    if (!mConfigFile) mConfigFile = std::make_unique<FBConfigFile>(kSettingsFileName, false, false);
    mRecording = false;
    mLivePaused = false;
    mStreamStarted = false;
    // The template tree is the evaluation thread's too: forget the root only under its lock.
    if (os::TimedLock lock(mTemplateMutex, kLockWaitMs); lock.Owns()) {
        mRootTemplate = nullptr;
        mRootTemplateIndex = -1;
    }
}

void TrelmSimpleDeviceOptical::FBDestroy()
{
    mConfigFile.reset();
    mDataReader.reset();
    FBDevice::FBDestroy();
}

bool TrelmSimpleDeviceOptical::DeviceOperation(kDeviceOperations operation)
{
    switch (operation) {
    case kOpInit: return Init();
    case kOpStart: return Start();
    case kOpStop: return Stop();
    case kOpReset: return Reset();
    case kOpDone: return Shutdown();
    default: return FBDevice::DeviceOperation(operation);
    }
}

bool TrelmSimpleDeviceOptical::Init()
{
    EnsureObjects();
    mAnimationNodeCount = 0;
    FBTime period;
    period.SetSecondDouble(kSamplingPeriodSeconds);
    SamplingPeriod = period;
    mReferenceTimeIndex = -1;

    FBProgress progress;
    progress.Caption = "Trelm Optical device";
    progress.Text = "Initializing device...";

    mModelBound = false;
    HardwareVersionInfo = kHardwareVersion;
    mVersionText = MakeVersionText();
    Information = mVersionText;
    Status = "Initialized";

    // After a scene restore the scene's address and port stay in force.
    LoadSettings(!mRestoredFromScene);

    os::TimedLock lock(mTemplateMutex, kLockWaitMs);
    if (!lock.Owns()) {
        Information = "Device busy: the template tree could not be built, please initialize again";
        return false;
    }
    if (!mRestoredFromScene) {
        mRootTemplate = new FBModelTemplate("Trelm", "Optical", kFBModelTemplateRoot);
        mRootTemplateIndex = ModelTemplate.Add(mRootTemplate);
        return true;
    }
    BuildModelTemplates();
    if (!mModelName.empty()) ModelBindingRoot = FBFindModelByLabelName(mModelName.c_str());
    return true;
}

bool TrelmSimpleDeviceOptical::Start()
{
    FBProgress progress;
    progress.Caption = "Trelm Stream Device";
    progress.Text = "Connecting to device";

    const auto fail = [this](const char* message) {
        Information = message;
        return false;
    };

    if (!mDataReader) return fail("Cannot access data reader.");
    // A loss told before is over with this Start: it ends in "Started" or its own failure.
    mStreamLost = false;
    mStreamLateTold = false;
    mStreamLateSinceMs = 0;
    const bool connected = mDataReader->Connect(kConnectTimeoutSeconds);
    // The stored switches reach the reader whether or not it connected.
    LoadSettings(false);
    progress.Text = "Requesting information from server...";
    if (!connected) return fail("Cannot connect to server.");
    if (!mDataReader->IsStreamConfigured()) return fail("Cannot read from server.");
    if (!mRestoredFromScene) Online = true;

    progress.Text = "Starting data stream...";
    if (!mDataReader->PullFrame()) return fail("Could not put device in streaming mode");
    if (mUseTimecode && !mDataReader->SelectTimecodeRate()) return fail("Stream does not contain time code");

    HardwareVersionInfo = kHardwareVersion;
    Information = "Started";

    FBModel* boundModel = nullptr;
    if (os::TimedLock lock(mTemplateMutex, kLockWaitMs); lock.Owns() && mRootTemplate)
        boundModel = mRootTemplate->Model;
    if (boundModel) {
        Status = " ";
        ModelBindingRoot = boundModel;
    } else {
        Status = "Please perform model binding";
    }

    if (mUseTimecode) {
        // A second Start without a Stop replaces the entry instead of leaving one behind.
        if (const int previous = mReferenceTimeIndex.exchange(-1); previous >= 0) mReferenceTime.Remove(previous);
        mReferenceTimeIndex = mReferenceTime.Add(kReferenceTimeName);
    }
    mStreamStarted = true;
    mStreamRestarted = true;
    mRestoredFromScene = false;
    return true;
}

bool TrelmSimpleDeviceOptical::Stop()
{
    FBProgress progress;
    progress.Caption = "Optical device";
    progress.Text = "Stopping data stream...";

    Online = false;
    // A take recorded with timecode ends here at the latest: its span stops at the last
    // timecode the device saw, never collapses to its start.
    if (mRecording.exchange(false) && mUseTimecode && mDataReader) mDataReader->GetTimecodeTime(mRecordStopTime);
    // Unpublish the index first so the input thread stops using it before it goes.
    if (const int index = mReferenceTimeIndex.exchange(-1); index >= 0) mReferenceTime.Remove(index);

    if (mDataReader && !mDataReader->Disconnect()) {
        Information = "Could not stop streaming";
        return false;
    }
    return true;
}

bool TrelmSimpleDeviceOptical::Reset()
{
    Status = "Resetting";
    // The host goes on recording through a reset: the take keeps running once the stream
    // is back, so its stop is taken when the host stops, as without the reset. Kept also
    // through a Reset that cannot reconnect yet, so that a later one resumes the same take.
    const bool recording = mRecording;
    Stop();
    const bool started = Start();
    mRecording = recording;
    return started;
}

bool TrelmSimpleDeviceOptical::Shutdown()
{
    Online = false;
    FBProgress progress;
    progress.Caption = "Trelm Optical device";
    progress.Text = "Shutting down device...";
    Status = "Shutting down";

    if (mDataReader) mDataReader->Disconnect();

    if (os::TimedLock lock(mTemplateMutex, kLockWaitMs); lock.Owns()) {
        DeleteCreatedModels();
        DestroyTemplateTree();
    } else {
        Information = "Device busy: its models and templates were kept, please shut down again";
    }
    return true;
}

bool TrelmSimpleDeviceOptical::ModelTemplateUnBindNotify(int /*index*/, FBModelTemplate* modelTemplate)
{
    // As with binding, only the root's own unbinding ends the device's binding; the user
    // taking a model off a subject or segment template leaves the rest streaming.
    if (os::TimedLock lock(mTemplateMutex, kLockWaitMs); lock.Owns() && mRootTemplate && modelTemplate != mRootTemplate)
        return true;
    mModelBound = false;
    return true;
}
