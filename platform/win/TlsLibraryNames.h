#pragma once
// The TLS libraries loaded by name when the settings name none: the OpenSSL 3 DLLs installed
// beside the programs.
inline constexpr const char* kSystemSslLibrary = "libssl-3-x64.dll";
inline constexpr const char* kSystemCryptoLibrary = "libcrypto-3-x64.dll";
