#pragma once

// The shared-desktop message channel as the module and its client programs both see it: the
// object names and the byte layout of the two shared records. Header only, so that client
// programs need nothing else of the module.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dschannel {

// The application name that every object name starts with.
inline constexpr std::string_view kAppName = "ds";
// Longer application names are cut to this many characters.
inline constexpr std::size_t kMaxAppName = 31;
// Room for one formatted object name, terminator included.
inline constexpr std::size_t kNameFieldSize = 64;

inline constexpr std::string_view kMsgMemSuffix = "_Server_Msg_Mem";
inline constexpr std::string_view kMsgSendSuffix = "_Server_Msg_Send";
inline constexpr std::string_view kMsgDoneSuffix = "_Server_Msg_Done";
inline constexpr std::string_view kMsgMutexSuffix = "_Server_Msg_Mutex";
inline constexpr std::string_view kMsgTerminateSuffix = "_Server_Msg_Terminate";
inline constexpr std::string_view kSocketMemSuffix = "_Server_Socket_Mem";
inline constexpr std::string_view kSocketWaitSuffix = "_Server_Socket_Wait";
inline constexpr std::string_view kClientContactSuffix = "_Server_Client_Contact";
// Signalled when a client that holds sockets has ended; the listener waits on it beside requests.
inline constexpr std::string_view kClientEndedSuffix = "_Server_Client_Ended";

// appName cut to kMaxAppName, followed by suffix.
inline std::string ObjectName(std::string_view appName, std::string_view suffix) {
    return std::string(appName.substr(0, kMaxAppName)).append(suffix);
}

inline constexpr std::size_t kTextFieldSize = 512;
// Longest request or response text; the last byte of each field is its terminator.
inline constexpr std::size_t kMaxTextLength = kTextFieldSize - 1;

// The message record: one request and its answer at a time.
struct MessageRecord {
    std::int32_t status;          // written by the module for each request
    // A client numbers each request (never 0); the listener writes the number of the request
    // it answered beside the answer, so that a client never takes an earlier request's answer.
    std::uint32_t requestNumber;
    std::uint32_t answeredNumber;
    char request[kTextFieldSize];  // zeroed by the module once read: it may carry a password
    char response[kTextFieldSize];
    std::uint32_t clientPid;
};
static_assert(sizeof(MessageRecord) == 1040);
static_assert(offsetof(MessageRecord, status) == 0);
static_assert(offsetof(MessageRecord, requestNumber) == 4);
static_assert(offsetof(MessageRecord, answeredNumber) == 8);
static_assert(offsetof(MessageRecord, request) == 12);
static_assert(offsetof(MessageRecord, response) == 524);
static_assert(offsetof(MessageRecord, clientPid) == 1036);

inline constexpr std::size_t kSlotCount = 128;
// What the slot search answers when every slot is taken (one past kSlotCount, on purpose).
inline constexpr std::size_t kNoFreeSlot = 129;
// A socket map entry whose slot was released.
inline constexpr std::int32_t kReleasedSocket = -1;

// The socket map: per slot, the handed-over socket as valid in the client's process.
struct SocketMap {
    std::int32_t sockets[kSlotCount];
};
static_assert(sizeof(SocketMap) == 512);

}  // namespace dschannel
