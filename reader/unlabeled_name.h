// The name under which the device shows unlabeled markers: the subject of every
// unlabeled-marker slot, the namespace of its catalogue key ("Unlabeled:0") and the name of
// the device's template group and of the models that hold them. Standard C++ only, so a
// host tool that reads the device's template tree (tools/orhost) includes this and nothing
// else of the plug-in's reader.
#pragma once

#include <string_view>

inline constexpr const char* kUnlabeledSubjectName = "Unlabeled";

// Whether a subject, template or model name belongs to the unlabeled markers: it begins
// with "Unlabeled" (a shorter name does not qualify).
inline bool IsUnlabeledName(std::string_view name) { return name.starts_with(kUnlabeledSubjectName); }
