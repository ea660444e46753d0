#pragma once

#include <cstddef>
#include <string>

// SHA-256 digests (OpenSSL's libcrypto), as 64 lower-case hexadecimal digits.
// They identify the exact bytes of settings files, initial-state files and
// stretches of result files in provenance lines and checkpoints.

// Digest of a block of bytes.
std::string sha256Hex(const void* data, std::size_t size);
inline std::string sha256Hex(const std::string& bytes) { return sha256Hex(bytes.data(), bytes.size()); }

// Digest of the bytes [offset, offset + length) of a file, read in chunks.
// Returns false (and leaves `hex` alone) when the file cannot be opened or is
// shorter than offset + length.
bool sha256OfFileRange(const std::string& path, unsigned long long offset, unsigned long long length,
                       std::string& hex);

// Digest of a whole file; false when it cannot be opened or read.
bool sha256OfFile(const std::string& path, std::string& hex);
