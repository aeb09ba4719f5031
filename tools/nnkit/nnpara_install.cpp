/*
 * Turns a folder of xz archives into the plain CSV texts under nnPara, with SHA256SUMS as the list
 * of what to install. Each listed name is checked, its archive expanded in memory, a compact one
 * rebuilt into decimal text, and the result hashed before that file is written. The hash covers
 * the final text, so the number formatting here must stay byte for byte the same. Errors travel as
 * strings, empty meaning success; the first one ends the install and leaves the files already
 * renamed in place.
 */
#include "nnpara_install.h"

#include <lzma.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace pw::nnkit {

namespace {

bool readAll(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// A listed name must stay inside the folders: a plain file name of digits ending in .csv, as
// every parameter file is named.
bool plainCsvName(const std::string& n) {
  if (n.size() < 5 || n.size() > 64 || n.compare(n.size() - 4, 4, ".csv") != 0) return false;
  for (size_t i = 0; i + 4 < n.size(); ++i)
    if (n[i] < '0' || n[i] > '9') return false;
  return true;
}

// Small letters only, because sha256Hex writes small letters and the two are compared as text.
bool isHex64(const std::string& h) {
  if (h.size() != 64) return false;
  for (char c : h)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// n * 10^-d exactly, without trailing zeros ("0" for zero): the same text qpack.py hashes.
void appendDecimal(std::string& out, int64_t n, unsigned d) {
  if (n == 0) {
    out += '0';
    return;
  }
  if (n < 0) out += '-';
  // Negating after the cast to unsigned keeps even the smallest int64_t well defined.
  std::string digits = std::to_string(n < 0 ? -static_cast<uint64_t>(n) : static_cast<uint64_t>(n));
  if (d == 0) {
    out += digits;
    return;
  }
  // Pads so that a digit stands before the point: n = 5 with d = 3 becomes "0005" and then 0.005.
  if (digits.size() < d + 1) digits.insert(0, d + 1 - digits.size(), '0');
  const size_t point = digits.size() - d;
  // With d = 3, 1500 gives 1.5, and 2000 loses its whole fraction and the point, giving 2.
  size_t end = digits.size();
  while (end > point && digits[end - 1] == '0') --end;
  out.append(digits, 0, point);
  if (end > point) {
    out += '.';
    out.append(digits, point, end - point);
  }
}

uint64_t readLe(const std::string& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

}  // namespace

// The 18-byte head holds the mark, the bits per value, the decimal places d, the multiplier s and
// the count; the signed values follow. Each q stands for q * s * 10^-d: q = -3, s = 25, d = 4
// gives -0.0075.
std::string quantizedText(const std::string& blob, std::string& err) {
  constexpr size_t kHead = 18;
  if (blob.size() < kHead || blob.compare(0, 4, "PWQ1") != 0) {
    err = "not a packed parameter file";
    return {};
  }
  const unsigned bits = static_cast<unsigned char>(blob[4]);
  const unsigned d = static_cast<unsigned char>(blob[5]);
  const uint64_t s = readLe(blob, 6, 4);
  const uint64_t count = readLe(blob, 10, 8);
  const size_t width = bits / 8;
  // The order matters: testing bits first keeps width from being zero in the division, and
  // dividing bounds count before the multiplication could overflow.
  if ((bits != 8 && bits != 16) || d > 30 || s == 0 || count > (blob.size() - kHead) / width ||
      kHead + count * width != blob.size()) {
    err = "a damaged packed parameter file";
    return {};
  }
  std::string out;
  out.reserve(count * 12);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t raw = readLe(blob, kHead + i * width, static_cast<int>(width));
    // The narrowing cast restores the sign: a raw 0xFF in 8 bits is -1.
    const int64_t q = bits == 8 ? static_cast<int8_t>(raw) : static_cast<int16_t>(raw);
    if (i) out += ',';
    // |q| < 2^15 and s < 2^32: the product fits.
    appendDecimal(out, q * static_cast<int64_t>(s), d);
  }
  return out;
}

std::string sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

std::string expandXz(const std::string& path, std::string& err) {
  std::string packed;
  if (!readAll(path, packed)) {
    err = "cannot read " + path;
    return {};
  }
  lzma_stream s = LZMA_STREAM_INIT;
  // UINT64_MAX sets no memory limit on the decoder; the output is bounded in the loop instead.
  if (lzma_stream_decoder(&s, UINT64_MAX, 0) != LZMA_OK) {
    err = "cannot start the xz decoder";
    return {};
  }
  std::string out;
  char buf[1 << 16];
  s.next_in = reinterpret_cast<const uint8_t*>(packed.data());
  s.avail_in = packed.size();
  lzma_ret r = LZMA_OK;
  // The largest parameter text of any network is about 150 MB; a file that expands far beyond
  // that is not one of ours.
  constexpr size_t kMaxText = size_t{512} << 20;
  while (r == LZMA_OK) {
    s.next_out = reinterpret_cast<uint8_t*>(buf);
    s.avail_out = sizeof buf;
    // LZMA_FINISH fits because all the input is present from the start. A cut-off file ends the
    // loop with an error code, not LZMA_STREAM_END.
    r = lzma_code(&s, LZMA_FINISH);
    out.append(buf, sizeof buf - s.avail_out);
    if (out.size() > kMaxText) {
      lzma_end(&s);
      err = path + " expands beyond any parameter file";
      return {};
    }
  }
  lzma_end(&s);
  if (r != LZMA_STREAM_END) {
    err = path + " is not a whole xz file";
    return {};
  }
  return out;
}

std::string installTrainedParams(const std::string& from, const std::string& dir) {
  namespace fs = std::filesystem;
  const fs::path list = fs::path(from) / "SHA256SUMS";
  std::string text;
  if (!readAll(list.string(), text)) return "cannot read " + list.string();
  const fs::path target = fs::path(dir) / "nnPara";
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return "cannot make " + target.string();

  std::istringstream lines(text);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    const size_t sep = line.find("  ");
    const std::string hash = sep == std::string::npos ? "" : line.substr(0, sep);
    const std::string name = sep == std::string::npos ? "" : line.substr(sep + 2);
    if (!isHex64(hash) || !plainCsvName(name)) return "bad line in " + list.string() + ": " + line;
    std::string err;
    // The plain text, or its compact form (quantizedText).
    const fs::path plain = fs::path(from) / (name + ".xz");
    const fs::path packed = fs::path(from) / (name + ".q.xz");
    std::string body;
    // The plain archive wins when both exist. With neither, it is tried anyway, so that the error
    // names it.
    if (fs::exists(plain, ec) || !fs::exists(packed, ec)) {
      body = expandXz(plain.string(), err);
    } else {
      const std::string blob = expandXz(packed.string(), err);
      if (err.empty()) body = quantizedText(blob, err);
      // Adds the path only where the message lacks it, as those of quantizedText do.
      if (!err.empty() && err.find(packed.string()) == std::string::npos) err = packed.string() + ": " + err;
    }
    if (!err.empty()) return err;
    if (sha256Hex(body) != hash) return name + " does not match its SHA-256";
    // Written beside its place and renamed, so a failed install never leaves a short file that
    // a run would read.
    const fs::path part = target / (name + ".part");
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      out.write(body.data(), static_cast<std::streamsize>(body.size()));
      // Closing flushes the buffer, so a full disk shows in the test below.
      out.close();
      if (!out) {
        fs::remove(part, ec);
        return "cannot write " + part.string();
      }
    }
    fs::rename(part, target / name, ec);
    if (ec) return "cannot put " + name + " in place";
    ++count;
  }
  // A list without entries counts as a failure, not as an install of nothing.
  if (count == 0) return list.string() + " names no file";
  return "";
}

}  // namespace pw::nnkit
