#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "HttpHead.h"
#include "platform/UniqueFd.h"

// Keeps what the broker was sent, in its folder:
//   requests.log      one record per request (format below), appended when the request is
//                     complete and before it is answered
//   heads/<n>.head    the request head byte for byte, as received, except passwords
//   uploads/<n>.body  the body of a request that had one, byte for byte (never the form
//                     page's: its body holds a secret)
// Record format, one item per line, "end" closing the record:
//   request <n>
//   tls <0|1>
//   line <request line>
//   method <m>
//   target <target as sent>
//   path <path>
//   page <Name of /pyrn/<Name>.jsp, or empty>
//   query <query>
//   header <Name>: <value>      (one per header, in order)
//   body <bytes> <complete|partial>   (only when a body was announced)
//   end
// The values of the query keys "password" and "password2", and on the form page "tok" too,
// are kept nowhere: every record and head shows them as "****".
class RequestRecorder {
public:
    explicit RequestRecorder(std::filesystem::path dir, bool storeBodies = true);
    bool Prepare();  // makes the folders; false when they cannot be made

    std::uint64_t NextNumber() { return ++m_counter; }
    // page: as in the record (empty when the head is malformed).
    void StoreHead(std::uint64_t n, std::string_view rawHead, std::string_view page);
    // A file that receives the body of request n (invalid when bodies are not stored).
    platform::UniqueFd OpenBody(std::uint64_t n);
    void Append(std::uint64_t n, bool tls, const HttpHead& head, std::string_view page,
                long long bodyBytes, bool bodyComplete);

    const std::filesystem::path& Dir() const { return m_dir; }

    // text with the value of every "password" / "password2" query key (any case) as "****",
    // and with withTok that of every "tok" key too.
    static std::string MaskPasswords(std::string_view text, bool withTok = false);

private:
    std::filesystem::path m_dir;
    bool m_storeBodies;
    std::atomic<std::uint64_t> m_counter{0};
    std::mutex m_logMutex;
};
