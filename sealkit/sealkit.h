#pragma once

// The installation's crypto library: authenticated encryption of stored values and file
// digests. Plain C interface; nothing here throws across the library boundary.
#include <cstddef>

// Size of the output buffer that DecryptString writes into (at most 4095 characters + NUL).
inline constexpr std::size_t kSealkitPlainMax = 4096;
// Length of the installation's pass phrase.
inline constexpr std::size_t kSealkitPassPhraseLength = 24;

extern "C" {

// Deciphers an enciphered value into out (kSealkitPlainMax bytes). Returns out, or null when
// the text is malformed, was enciphered with another pass phrase, or has been altered.
char* DecryptString(const char* enciphered, char* out, const char* passPhrase);

// Enciphers plain into out (outSize bytes). Returns the length written, or -1.
int EncryptString(const char* plain, char* out, int outSize, const char* passPhrase);

// Writes the SHA-256 of the file's content as 64 lowercase hex digits into out (cut to
// length-1 characters, always terminated). Returns 0, or -1 when the file cannot be read.
int DigestFile(const char* path, char* out, int length);
}
