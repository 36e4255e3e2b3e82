// Compiled only by the include-boundary check (tests/plugin/CMakeLists.txt): with what a
// plug-in target sees this must not build, with the headless host's library it must.
#include "orhost/host.h"

int main() { return orhost::Host::Current() == nullptr ? 0 : 1; }
