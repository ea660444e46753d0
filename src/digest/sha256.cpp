/*
 * Computes SHA-256 digests of memory blocks, file ranges and whole files through OpenSSL's EVP
 * interface. Both file functions open the file in binary mode and hand it to one chunked reader,
 * which differs only in whether it stops at a byte count or at end of file. Owning pointers
 * release the context and the file on every early return.
 */
#include "digest/sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// unique_ptr skips its deleter for a null pointer, so fclose is not reached when fopen fails.
struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string toHex(const unsigned char* md, unsigned int n)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex(2 * n, '0');
    for (unsigned int i = 0; i < n; ++i) {
        // High nibble first: byte 0xA7 gives digits[10] and digits[7], so "a7".
        hex[2 * i] = digits[md[i] >> 4];
        hex[2 * i + 1] = digits[md[i] & 15];
    }
    return hex;
}

// Feeds `length` bytes of `f` (or all of it when `all`) into a fresh SHA-256.
bool digestStream(std::FILE* f, unsigned long long length, bool all, std::string& hex)
{
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
    std::vector<unsigned char> buf(1 << 16);
    unsigned long long left = length;
    // A range of length 0 never enters the loop and yields the digest of empty input.
    while (all || left > 0) {
        // Capping at `left` keeps bytes after the range out of the digest: 100000 bytes are read
        // as 65536, then 34464.
        const std::size_t want = all ? buf.size() : static_cast<std::size_t>(std::min<unsigned long long>(left, buf.size()));
        const std::size_t got = std::fread(buf.data(), 1, want, f);
        if (got > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), got) != 1) return false;
        if (!all) left -= got;
        if (got < want) {
            if (std::ferror(f) || !all) return false; // read error, or the file ends too early
            break;
        }
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &n) != 1) return false;
    // Assigned only after every step has succeeded, so a failure leaves the caller's string
    // untouched.
    hex = toHex(md, n);
    return true;
}

} // namespace

std::string sha256Hex(const void* data, std::size_t size)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data, size) != 1 || EVP_DigestFinal_ex(ctx.get(), md, &n) != 1)
        return std::string();
    return toHex(md, n);
}

bool sha256OfFileRange(const std::string& path, unsigned long long offset, unsigned long long length,
                       std::string& hex)
{
    std::unique_ptr<std::FILE, FileClose> f(std::fopen(path.c_str(), "rb"));
    if (!f) return false;
    // Seeking past the end can succeed; the short read in digestStream then reports the failure.
    if (offset > 0 && fseeko(f.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return digestStream(f.get(), length, false, hex);
}

bool sha256OfFile(const std::string& path, std::string& hex)
{
    std::unique_ptr<std::FILE, FileClose> f(std::fopen(path.c_str(), "rb"));
    if (!f) return false;
    return digestStream(f.get(), 0, true, hex);
}
