// Hashes, keyed signatures, password derivation and random bytes for the web service (OpenSSL).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ws {

std::string toHex(const unsigned char* p, size_t n);
std::string randomBytes(size_t n);    // raw bytes from the system's generator
std::string randomHex(size_t bytes);  // 2*bytes lower-case hex digits
std::string sha256Hex(std::string_view data);
// SHA-256 of data that comes in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(const void* data, size_t n);
  std::string hex();  // once, at the end

 private:
  void* ctx_;
};
std::string md5Hex(std::string_view data);
std::string hmacSha256Hex(std::string_view key, std::string_view data);
// PBKDF2-HMAC-SHA-256, 32 bytes, as hex.
std::string pbkdf2Hex(std::string_view secret, std::string_view salt, int iterations);
// Compares two texts without leaking where they differ (lengths may differ: then false).
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace ws
