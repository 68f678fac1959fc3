/*
 * Gives the Windows side of the socket hand-over. No listener runs, so ReceiveDuring only runs the
 * request and the socket is taken from the answer text instead. FromAnswer reads the answer's
 * socket and offset fields, adopts the handle through the platform hand-over code and pairs it
 * with the offset as the tag.
 */
#include "tools/kxds/SocketReceiver.h"

#include <charconv>
#include <cstdint>
#include <map>

#include "platform/SocketHandoff.h"
#include "tools/kxds/SharingRequests.h"

namespace kxds {

namespace {

// Accepts only text that is wholly one number in Number's range: "42" parses, while "", "4x" and a
// value too large for Number fail.
template <typename Number>
bool ParseNumber(const std::string& text, Number& out) {
    const auto [last, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && last == text.data() + text.size();
}

}  // namespace

// Nothing listens here: the module duplicates into this process on its own.
struct SocketReceiver::Native {};

SocketReceiver::SocketReceiver(std::unique_ptr<Native> native) : m_native(std::move(native)) {}
SocketReceiver::~SocketReceiver() = default;
SocketReceiver::SocketReceiver(SocketReceiver&& other) noexcept = default;

std::optional<SocketReceiver> SocketReceiver::Open(std::string*) {
    return SocketReceiver(std::make_unique<Native>());
}

std::optional<SocketReceiver::Received> SocketReceiver::ReceiveDuring(const std::function<void()>& request) {
    request();
    return std::nullopt;
}

std::optional<SocketReceiver::Received> SocketReceiver::FromAnswer(std::string_view answerText) {
    std::map<std::string, std::string> fields = AnswerFields(answerText);
    std::int32_t handle = 0;
    std::size_t tag = 0;
    if (!ParseNumber(fields["socket"], handle) || !ParseNumber(fields["offset"], tag)) return std::nullopt;
    platform::sockets::OwnedSocket adopted(platform::handoff::AdoptSocket(handle));
    if (!adopted) return std::nullopt;
    return Received{tag, std::move(adopted)};
}

}  // namespace kxds
