#pragma once
// The TLS libraries loaded by name when the settings name none: the system's OpenSSL 3.
inline constexpr const char* kSystemSslLibrary = "libssl.so.3";
inline constexpr const char* kSystemCryptoLibrary = "libcrypto.so.3";
