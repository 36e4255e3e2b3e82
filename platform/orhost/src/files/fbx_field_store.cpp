/*
 * Keeps named fields in memory, each with an ordered list of text, double or int values. Writing
 * opens a field, appends to it and closes it; reading selects a field by name and takes its values
 * one by one. The two sides have separate positions, so ending one leaves the other as it was.
 */
#include "orhost/fbx_field_store.h"

#include <cstdint>

namespace orhost {

void FbxFieldStore::FieldWriteBegin(const char* fieldName)
{
    mFields.push_back({fieldName ? fieldName : "", {}});
    // An index stays right when mFields grows, where a pointer to the field might not.
    mWriteField = mFields.size() - 1;
}

void FbxFieldStore::FieldWriteC(const char* value)
{
    // A value written while no field is open is dropped.
    if (mWriteField != kNone) mFields[mWriteField].values.emplace_back(std::string(value ? value : ""));
}

void FbxFieldStore::FieldWriteD(double value)
{
    if (mWriteField != kNone) mFields[mWriteField].values.emplace_back(value);
}

void FbxFieldStore::FieldWriteI(int value)
{
    if (mWriteField != kNone) mFields[mWriteField].values.emplace_back(value);
}

void FbxFieldStore::FieldWriteEnd() { mWriteField = kNone; }

// Adds a complete field of one value. mWriteField is left alone, so a field that is open goes on
// receiving values.
void FbxFieldStore::FieldWriteC(const char* fieldName, const char* value)
{
    mFields.push_back({fieldName ? fieldName : "", {FbxFieldValue(std::string(value ? value : ""))}});
}

bool FbxFieldStore::FieldReadBegin(const char* fieldName)
{
    mReadField = kNone;
    mReadPosition = 0;
    if (!fieldName) return false;
    // Of several fields with the same name, the first written is found.
    for (std::size_t i = 0; i < mFields.size(); ++i) {
        if (mFields[i].name == fieldName) {
            mReadField = i;
            return true;
        }
    }
    return false;
}

const FbxFieldValue* FbxFieldStore::NextReadValue()
{
    if (mReadField == kNone) return nullptr;
    const std::vector<FbxFieldValue>& values = mFields[mReadField].values;
    if (mReadPosition >= values.size()) return nullptr;
    // The position moves on before the caller looks at the type: FieldReadI on a double gives 0,
    // and the next read gets the value after it.
    return &values[mReadPosition++];
}

const char* FbxFieldStore::FieldReadC()
{
    const FbxFieldValue* value = NextReadValue();
    const auto* text = value ? std::get_if<std::string>(value) : nullptr;
    // The pointer leads into the stored text, so it lasts no longer than that value.
    return text ? text->c_str() : "";
}

double FbxFieldStore::FieldReadD()
{
    const FbxFieldValue* value = NextReadValue();
    const auto* number = value ? std::get_if<double>(value) : nullptr;
    return number ? *number : 0.0;
}

int FbxFieldStore::FieldReadI()
{
    const FbxFieldValue* value = NextReadValue();
    const auto* number = value ? std::get_if<int>(value) : nullptr;
    return number ? *number : 0;
}

int FbxFieldStore::FieldReadGetCount()
{
    // Counts the whole field, including values already read.
    if (mReadField == kNone) return 0;
    // The scene file caps a field far below this; a store filled in memory might not.
    const std::size_t count = mFields[mReadField].values.size();
    return count > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(count);
}

void FbxFieldStore::FieldReadEnd()
{
    mReadField = kNone;
    mReadPosition = 0;
}

const char* FbxFieldStore::FieldReadC(const char* fieldName, const char* defaultValue)
{
    // The default stands in for a missing field only; a field whose first value is not text gives
    // "". Any read in progress is ended by this call.
    if (!FieldReadBegin(fieldName)) return defaultValue;
    const char* text = FieldReadC();
    FieldReadEnd();
    return text;
}

}  // namespace orhost
