// The outcome of a call of the headless host or its tools that can fail for a reason a
// person must read: the message says what failed and, where it can, what to do.
//
//   if (orhost::Result saved = orhost::SaveSceneFile(path, document); !saved)
//       std::cerr << saved.message << "\n";
#pragma once

#include <string>
#include <utility>

namespace orhost {

struct Result {
    bool ok = true;
    std::string message;  // empty when ok

    explicit operator bool() const { return ok; }
    static Result Success() { return {}; }
    static Result Failure(std::string why) { return {false, std::move(why)}; }
};

}  // namespace orhost
