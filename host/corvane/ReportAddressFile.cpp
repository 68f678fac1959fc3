#include "host/corvane/ReportAddressFile.h"

#include <fstream>
#include <iterator>

#include "host/corvane/SecretToken.h"
#include "platform/AppendFile.h"
#include "platform/ObjectNames.h"
#include "platform/PrivateFile.h"

std::string ReportAddressFile::Path() {
    const auto dir = platform::ObjectNames::RuntimeDir();
    return dir ? *dir + "/" + kName : std::string();
}

bool ReportAddressFile::Write(const std::string& address, std::string& error) {
    Remove();
    const std::string path = Path();
    if (path.empty()) {
        error = "no private runtime directory";
        return false;
    }
    // Replaced whole, so a reader never sees half an address.
    std::string text = address + "\n";
    if (!platform::WritePrivateFile(path, text, error)) {
        secret::Wipe(text);
        return false;
    }
    m_path = path;
    m_text = std::move(text);
    return true;
}

void ReportAddressFile::Remove() {
    if (m_path.empty()) return;
    // Only the address written here is taken away, never one another run put in its place.
    std::ifstream in(m_path);
    std::string now{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    if (secret::Same(now, m_text)) platform::RemoveFile(m_path.c_str());
    secret::Wipe(now);
    secret::Wipe(m_text);
    m_path.clear();
}

ReportAddressFile::~ReportAddressFile() { Remove(); }
