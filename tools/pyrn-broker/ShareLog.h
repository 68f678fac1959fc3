#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "ShareBook.h"

// sharing.log in the broker's folder, for tests to read: one line per event,
//   <start|hostrequest|join|leave|relayhost|relayjoin> alias=<owner> sid=<n> name=<desktop name>
// (relayhost and relayjoin: the relay was told to admit that line)
// The name comes last and is encoded as detail values are, so a line never breaks. Only
// these values are written: nothing of a request's query (tok, password) ever is.
class ShareLog {
public:
    explicit ShareLog(std::filesystem::path file) : m_file(std::move(file)) {}

    void Write(std::string_view event, const ShareBook::Desktop& desktop) const;

private:
    std::filesystem::path m_file;
};
