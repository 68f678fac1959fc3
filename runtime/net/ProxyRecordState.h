#pragma once

// The settings the tunnels consult before reporting a proxy to the broker.
namespace proxyrecord {

// The setting "proxyRecorded" reads "1": a report was accepted once.
bool IsRecorded();
void MarkRecorded();
// The setting "DeviceSID" reads "None": the device is not registered yet.
bool DeviceSIDIsNone();

}  // namespace proxyrecord
