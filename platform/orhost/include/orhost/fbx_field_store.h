// The host's concrete scene-file entry of one object: named fields in the order written,
// each an ordered list of typed values (text, double, int). The headless host gives one to
// a device's FbxStore, keeps its fields in the scene document (orhost/scene_file.h) and
// gives a store made from them to FbxRetrieve.
//
//   orhost::FbxFieldStore entry;
//   entry.FieldWriteBegin("Bones"); entry.FieldWriteC("Alpha:Hip"); entry.FieldWriteD(1.5);
//   entry.FieldWriteEnd();
//   entry.FieldReadBegin("Bones");              // true
//   entry.FieldReadGetCount();                  // 2
//   entry.FieldReadC();                          // "Alpha:Hip"
//   entry.FieldReadI();                          // 0: the value is a double, not an int
//
// Reads never fail: a value read as another kind than it was written, or a read past the
// end of the field, gives that kind's zero ("", 0.0, 0); reads with no open field do too.
// A write with no open field is dropped. FieldReadBegin opens the first field of that
// name; the two-argument FieldReadC closes any field open for reading. Texts returned
// by FieldReadC stay valid until the store is changed or destroyed.
// One thread at a time (the host saves and opens scenes on one thread).
#pragma once

#include "fbsdk/fbfiles.h"

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace orhost {

// One value of a field: its kind is the alternative held.
using FbxFieldValue = std::variant<std::string, double, int>;

struct FbxField {
    std::string name;
    std::vector<FbxFieldValue> values;
    bool operator==(const FbxField&) const = default;
};

class FbxFieldStore final : public ORSDK2019::FBFbxObject {
public:
    FbxFieldStore() = default;
    explicit FbxFieldStore(std::vector<FbxField> fields) : mFields(std::move(fields)) {}

    // The fields in the order written.
    const std::vector<FbxField>& Fields() const { return mFields; }

    void FieldWriteBegin(const char* fieldName) override;
    void FieldWriteC(const char* value) override;
    void FieldWriteD(double value) override;
    void FieldWriteI(int value) override;
    void FieldWriteEnd() override;
    void FieldWriteC(const char* fieldName, const char* value) override;

    bool FieldReadBegin(const char* fieldName) override;
    const char* FieldReadC() override;
    double FieldReadD() override;
    int FieldReadI() override;
    int FieldReadGetCount() override;
    void FieldReadEnd() override;
    const char* FieldReadC(const char* fieldName, const char* defaultValue) override;

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const FbxFieldValue* NextReadValue();

    std::vector<FbxField> mFields;
    std::size_t mWriteField = kNone;
    std::size_t mReadField = kNone;
    std::size_t mReadPosition = 0;
};

}  // namespace orhost
