#include "plugin/registration.h"

#include "device/optical_device.h"
#include "layout/device_layout.h"

#include <memory>

namespace {

// The host library object; its lifecycle callbacks have nothing to refuse.
class FBLibrary : public ORSDK2019::FBLibraryBase {
public:
    bool LibInit() override { return true; }
    bool LibOpen() override { return true; }
    bool LibReady() override { return true; }
    bool LibClose() override { return true; }
    bool LibRelease() override { return true; }
};

std::unique_ptr<FBLibrary> gLibrary;

// Makes the objects while the library is loaded, in one place so their order is fixed
// (objects defined in different files would be made in an unspecified order).
struct LibraryObjectsAtLoad {
    LibraryObjectsAtLoad() { TrelmMakeLibraryObjects(); }
    ~LibraryObjectsAtLoad() { gLibrary.reset(); }
} gLibraryObjectsAtLoad;

}  // namespace

void TrelmMakeLibraryObjects()
{
    if (!gLibrary) gLibrary = std::make_unique<FBLibrary>();
    // The reader's default host and port are constants of the reader library, ready
    // before any object is made.
    TrelmSimpleDeviceOptical::AssignTypeId();
    TrelmDeviceOpticalLayout::AssignTypeId();
}
