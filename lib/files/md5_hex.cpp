/*
 * Computes the MD5 digest of prefix followed by text with OpenSSL's EVP interface and writes it as
 * lowercase hex into out; a null or empty part adds nothing, and any failure goes to print_error
 * with status 1.
 */
#include "kelto/file_lock.h"

#include "kelto/error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <openssl/evp.h>

namespace {

struct DigestContextFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

bool add_part(EVP_MD_CTX *context, const char *part)
{
    if (part == nullptr || *part == '\0') {
        return true;
    }
    return EVP_DigestUpdate(context, part, std::strlen(part)) == 1;
}

}  // namespace

char *md5_hex(const char *prefix, const char *text, char *out)
{
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    const bool computed = context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) == 1 &&
                          add_part(context.get(), prefix) && add_part(context.get(), text) &&
                          EVP_DigestFinal_ex(context.get(), digest, &digest_size) == 1 &&
                          digest_size == 16;
    if (!computed) {
        // Without the digest there is no lock name; going on without the
        // lock would let two edits of one file run at once.
        errno = 0;
        print_error(1, "Unable to compute MD5 digest");
    }
    // Each byte becomes two hex digits, so out needs 33 bytes: 16 bytes give 32 digits plus the
    // terminator, and each snprintf's NUL is overwritten by the next pair.
    for (unsigned int i = 0; i < digest_size; ++i) {
        snprintf(out + 2 * i, 3, "%02x", digest[i]);
    }
    out[2 * digest_size] = '\0';
    return out;
}
