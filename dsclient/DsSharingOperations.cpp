// Hosting, joining, stopping and leaving a shared desktop: answered as not available yet.
#include "dsclient/CVqResDsClient.h"

namespace {

constexpr int kNotImplementedStatus = 501;
constexpr char kNotImplementedText[] = "vqstatus=501&origin=corvane&result=NotImplemented\n\n";

}  // namespace

void CVqResDsClient::HostSharedDesktop(const VqLookupTable& /*request*/) {
    Answer(kNotImplementedStatus, kNotImplementedText);
}

void CVqResDsClient::StopHosting(const VqLookupTable& /*request*/) {
    Answer(kNotImplementedStatus, kNotImplementedText);
}

void CVqResDsClient::JoinSharedDesktop(const VqLookupTable& /*request*/) {
    Answer(kNotImplementedStatus, kNotImplementedText);
}

void CVqResDsClient::Disconnect(const VqLookupTable& /*request*/) {
    Answer(kNotImplementedStatus, kNotImplementedText);
}
