// Secrets handed to clients (session ids, delete tokens) and what the store keeps of them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace discfire {

// From the kernel's CSPRNG; throws std::runtime_error when it cannot be read.
void RandomBytes(void* out, size_t size);
uint32_t RandomUint32();

// n random bytes as unpadded base64url (RFC 4648 section 5).
std::string RandomToken(size_t bytes);

using Digest = std::array<uint8_t, 32>;
Digest Sha256(std::string_view data);
std::string Hex(const Digest& digest);
// Compares in time independent of where the two first differ.
bool SameDigest(const Digest& a, const Digest& b);

}  // namespace discfire
