/*
 * Supplies random bytes from the kernel's getrandom and URL-safe tokens made from them. It also
 * makes SHA-256 digests through OpenSSL, with hex output and a comparison.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace discfire {

void RandomBytes(void* out, size_t size)
{
    auto* p = static_cast<uint8_t*>(out);
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so it is called
    // until the buffer is full, retrying on EINTR.
    while (size > 0) {
        const ssize_t n = getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("cannot read random bytes from the kernel");
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
}

uint32_t RandomUint32()
{
    uint32_t v;
    RandomBytes(&v, sizeof v);
    return v;
}

std::string RandomToken(size_t bytes)
{
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string raw(bytes, '\0');
    RandomBytes(raw.data(), raw.size());
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    // Each byte adds 8 bits, and each full 6-bit group becomes one character of the URL-safe
    // base64 alphabet, with no padding. So 32 bytes give 42 characters and leave 4 bits over.
    for (const unsigned char c : raw) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(acc >> bits) & 63];
        }
    }
    if (bits > 0)
        out += kAlphabet[(acc << (6 - bits)) & 63];
    return out;
}

Digest Sha256(std::string_view data)
{
    Digest d;
    unsigned int size = 0;
    if (!EVP_Digest(data.data(), data.size(), d.data(), &size, EVP_sha256(), nullptr) ||
        size != d.size())
        throw std::runtime_error("SHA-256 failed");
    return d;
}

std::string Hex(const Digest& digest)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const uint8_t b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

bool SameDigest(const Digest& a, const Digest& b)
{
    // CRYPTO_memcmp takes the same time wherever the digests differ.
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace discfire
