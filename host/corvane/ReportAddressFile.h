#pragma once

#include <string>

// The report's address (with its token) in a file only its owner can read: report-address in
// the private runtime directory, replaced whole, removed again when this object goes.
class ReportAddressFile {
public:
    static constexpr char kName[] = "report-address";

    ReportAddressFile() = default;
    ~ReportAddressFile();
    ReportAddressFile(const ReportAddressFile&) = delete;
    ReportAddressFile& operator=(const ReportAddressFile&) = delete;

    // Writes "address\n"; false with error set (the address is not in it).
    bool Write(const std::string& address, std::string& error);
    // Where the file is (or would be), for the owner to be told; empty when there is no
    // private runtime directory.
    static std::string Path();

private:
    void Remove();

    std::string m_path;
    std::string m_text;
};
