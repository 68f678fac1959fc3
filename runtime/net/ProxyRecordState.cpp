/*
 * Reads and writes the two settings that gate proxy reports, "proxyRecorded" (set to "1") and
 * "DeviceSID" (compared with "None").
 */
#include "runtime/net/ProxyRecordState.h"

#include "runtime/VqSettings.h"

namespace proxyrecord {

namespace {
constexpr const char* kRecordedKey = "proxyRecorded";
constexpr const char* kRecordedValue = "1";
constexpr const char* kDeviceSIDKey = "DeviceSID";
constexpr const char* kUnregistered = "None";
}  // namespace

bool IsRecorded() {
    const auto value = VqSettings::GetInstance()->GetSettingString(kRecordedKey);
    // A missing setting, or any value other than exactly "1", counts as not recorded.
    return value && *value == kRecordedValue;
}

void MarkRecorded() { VqSettings::GetInstance()->WriteSetting(kRecordedKey, kRecordedValue); }

bool DeviceSIDIsNone() {
    const auto value = VqSettings::GetInstance()->GetSettingString(kDeviceSIDKey);
    // A missing DeviceSID is not "None", so the result is then false.
    return value && *value == kUnregistered;
}

}  // namespace proxyrecord
