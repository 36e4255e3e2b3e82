// The outcome of a call of the host layer or a tool (the headless host, orhost,
// lumbrel-server) that can fail for a reason a person must read: success (with a value,
// for Expected<T>) or a message that says what failed and, where it can, what to do.
// Calls that use a library which throws (CLI11, nlohmann-json, std::filesystem) catch its
// exceptions themselves and return the message.
//
//   if (orhost::Result saved = orhost::SaveSceneFile(path, document); !saved)
//       std::cerr << saved.message << "\n";
//
//   orhost::Expected<int> PortOf(const std::string& text)
//   {
//       if (text.empty()) return orhost::Result::Failure("the port is missing");
//       return std::stoi(text);
//   }
//   orhost::Expected<int> port = PortOf(text);
//   if (!port) return port.Status();          // hands the failure on as a Result
//   Listen(*port);
#pragma once

#include <cassert>
#include <optional>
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

// A value, or the message of the failure that left none. Made from a T, or from a failed
// Result (so a function returning Expected<T> says `return Result::Failure(why);`); a
// successful Result has no value to give and must not be passed.
template <class T>
class Expected {
public:
    Expected(T value) : mValue(std::move(value)) {}
    Expected(Result failure) : message(std::move(failure.message)) { assert(!failure.ok); }

    std::string message;  // empty when it holds a value

    explicit operator bool() const { return mValue.has_value(); }
    // The value; only when it holds one.
    T& operator*() & { return *mValue; }
    const T& operator*() const& { return *mValue; }
    T&& operator*() && { return std::move(*mValue); }
    T* operator->() { return &*mValue; }
    const T* operator->() const { return &*mValue; }
    // The value, or fallback when there is none (the message then says why).
    T ValueOr(T fallback) const& { return mValue ? *mValue : std::move(fallback); }
    // Success, or the failure with its message, without the value.
    Result Status() const { return mValue ? Result::Success() : Result::Failure(message); }

private:
    std::optional<T> mValue;
};

}  // namespace orhost
