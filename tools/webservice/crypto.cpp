/*
 * Wraps OpenSSL's digests, HMAC, PBKDF2 and random generator so that callers pass byte strings and
 * get lower-case hex back. Hash results leave through toHex, and a failed OpenSSL call in the
 * one-shot functions becomes a std::runtime_error. Sha256 keeps its digest context between calls,
 * for input that is not in memory at once.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace ws {

std::string toHex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    // The high half of the byte goes first: 0xa7 gives d[10], 'a', then d[7], '7'.
    s[2 * i] = d[p[i] >> 4];
    s[2 * i + 1] = d[p[i] & 15];
  }
  return s;
}

std::string randomBytes(size_t n) {
  std::string s(n, '\0');
  // RAND_bytes returns 1 on success only. Throwing on anything else keeps callers from taking the
  // zero-filled string for random bytes.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("random generator failed");
  return s;
}

std::string randomHex(size_t bytes) {
  std::string r = randomBytes(bytes);
  return toHex(reinterpret_cast<const unsigned char*>(r.data()), r.size());
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("digest failed");
}
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256::add(const void* data, size_t n) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, n); }
// Finalising ends the computation, and the context is initialised only in the constructor, so
// another message needs another object.
std::string Sha256::hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out, &len);
  return toHex(out, len);
}

static std::string digestHex(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) throw std::runtime_error("digest failed");
  return toHex(out, len);
}

std::string sha256Hex(std::string_view data) { return digestHex(EVP_sha256(), data); }
std::string md5Hex(std::string_view data) { return digestHex(EVP_md5(), data); }

std::string hmacSha256Hex(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), out, &len))
    throw std::runtime_error("hmac failed");
  return toHex(out, len);
}

std::string pbkdf2Hex(std::string_view secret, std::string_view salt, int iterations) {
  // 32 bytes come out as 64 hex digits.
  unsigned char out[32];
  if (PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                        EVP_sha256(), sizeof out, out) != 1)
    throw std::runtime_error("pbkdf2 failed");
  return toHex(out, sizeof out);
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same count from both sides, so unequal lengths must be settled first.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ws
