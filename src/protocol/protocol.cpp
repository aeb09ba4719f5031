/*
 * Converts between typed values and the raw text, message parameters and bitmap headers that carry
 * them. Text payloads join their fields with line feeds, so a build function and its parser must
 * agree on field order, as buildWriteCheckJob and parseWriteCheckJob do. Input that cannot be
 * split or measured gives an empty optional rather than an exception. The functions share no
 * mutable state and can be called in any order.
 */
#include "protocol.h"

#include <charconv>
#include <cctype>
#include <cstring>
#include <limits>

namespace pw {

// Lower-case digits without prefix or padding: 255 gives "ff". A 32-bit value needs at most eight
// digits, so the buffer cannot run out and ec needs no check.
std::string formatHwndHex(uint32_t hwnd) {
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, hwnd, 16);
  return std::string(buf, end);
}

// Reads as far as the hex digits go and ignores the rest, so " 0x1Fz" gives 31. Text without a
// leading digit, or a value above 32 bits, gives nullopt.
std::optional<uint32_t> parseHwndHex(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\v' || text[i] == '\f'))
    ++i;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    // "0x" only counts as a prefix when a digit follows; "0" alone is the number 0.
    char c = i + 2 < text.size() ? text[i + 2] : '\0';
    if (std::isxdigit(static_cast<unsigned char>(c))) i += 2;
  }
  uint64_t value = 0;
  size_t digits = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;
    value = value * 16 + static_cast<uint64_t>(d);
    // Testing after each digit keeps value below 2^36 at its peak, so the 64-bit sum cannot wrap
    // however long the text is.
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<uint32_t>(value);
}

std::string_view upToZero(std::string_view s) {
  size_t z = s.find('\0');
  return z == std::string_view::npos ? s : s.substr(0, z);
}

std::optional<std::string> buildFormatModelRequest(std::string_view paperKey) {
  paperKey = upToZero(paperKey);
  // The last byte of the key is cut off below, "12343" becoming "1234", so two bytes are the least
  // that leave a non-empty request.
  if (paperKey.size() < 2) return std::nullopt;
  return std::string(paperKey.substr(0, paperKey.size() - 1));
}

std::string buildFormatModelReply(std::string_view batchNumber, std::string_view folderName) {
  std::string out;
  out.reserve(batchNumber.size() + 1 + folderName.size());
  out.append(batchNumber);
  out.push_back('\n');
  out.append(folderName);
  return out;
}

bool isPaperId(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool isPlainFolderName(std::string_view name) {
  // "." would name the templates root itself.
  if (name.empty() || name == ".") return false;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  // Looks for ".." anywhere, so "a..b" is refused along with "..".
  if (name.find("..") != std::string_view::npos) return false;
  return name.find('\0') == std::string_view::npos;
}

// Checks the alphabet only, lower-case hex digits and hyphens; length and grouping are not looked
// at.
bool isBatchNumber(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
  return true;
}

std::optional<FormatModelReply> parseFormatModelReply(std::string_view payload) {
  payload = upToZero(payload);
  // The first line feed separates the fields, and both must pass their checks before a reply is
  // returned.
  size_t lf = payload.find('\n');
  if (lf == std::string_view::npos) return std::nullopt;
  FormatModelReply r{std::string(payload.substr(0, lf)), std::string(payload.substr(lf + 1))};
  if (!isBatchNumber(r.batchNumber) || !isPlainFolderName(r.folderName)) return std::nullopt;
  return r;
}

std::string buildWriteCheckJob(std::string_view paperKey, std::string_view batchSeq, long long quality,
                               std::string_view resultJson) {
  // Each text is cut at its first zero byte. The JSON goes last because the parser takes
  // everything after the third line feed, so it may contain line feeds itself.
  paperKey = upToZero(paperKey);
  batchSeq = upToZero(batchSeq);
  resultJson = upToZero(resultJson);
  std::string q = std::to_string(quality);
  std::string out;
  out.reserve(paperKey.size() + batchSeq.size() + q.size() + resultJson.size() + 3);
  out.append(paperKey);
  out.push_back('\n');
  out.append(batchSeq);
  out.push_back('\n');
  out.append(q);
  out.push_back('\n');
  out.append(resultJson);
  return out;
}

namespace {

// Decimal integer filling the whole text (optional sign, surrounding blanks allowed), else 0.
int decimalOrZero(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  // from_chars accepts a minus sign but not a plus sign, so the plus is removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must fill the text: "12a" gives 0 rather than 12, as does a value too large for
  // int.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return 0;
  return v;
}

// Start of the last UTF-8 character of a non-empty text.
size_t lastCharStart(std::string_view s) {
  // UTF-8 continuation bytes have the top bits 10, so stepping back over them finds the byte that
  // starts the character.
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

// Splits at the first three line feeds. "12343", "b7", "90" and "{}" on successive lines give
// paperUuid "1234", section 3, batchSeq "b7", recogQuality 90 and resultJson "{}".
std::optional<CheckJobRecord> parseWriteCheckJob(std::string_view payload) {
  if (payload.empty()) return std::nullopt;
  size_t f = payload.find('\n');
  // An empty first line is refused because lastCharStart needs at least one byte.
  if (f == std::string_view::npos || f == 0) return std::nullopt;
  size_t l = payload.find('\n', f + 1);
  if (l == std::string_view::npos) return std::nullopt;
  size_t o = payload.find('\n', l + 1);
  if (o == std::string_view::npos) return std::nullopt;
  CheckJobRecord job;
  std::string_view first = payload.substr(0, f);
  size_t last = lastCharStart(first);
  job.paperUuid = std::string(first.substr(0, last));
  std::string_view sec = first.substr(last);
  // A last character that is not an ASCII digit gives section 0, but is still removed from
  // paperUuid.
  job.section = (sec.size() == 1 && sec[0] >= '0' && sec[0] <= '9') ? sec[0] - '0' : 0;
  job.batchSeq = std::string(payload.substr(f + 1, l - f - 1));
  job.recogQuality = decimalOrZero(payload.substr(l + 1, o - l - 1));
  job.resultJson = std::string(payload.substr(o + 1));
  return job;
}

namespace {
constexpr std::string_view kUnjudgedPrefix = "unjudged_";
}

// unjudgedSheetNo reads this back for numbers from 0 up to 18 digits; a negative number is refused
// there because of its minus sign.
std::string unjudgedBatchSeq(int64_t sheetNo) { return std::string(kUnjudgedPrefix) + std::to_string(sheetNo); }

std::optional<int64_t> unjudgedSheetNo(std::string_view batchSeq) {
  if (batchSeq.substr(0, kUnjudgedPrefix.size()) != kUnjudgedPrefix) return std::nullopt;
  std::string_view digits = batchSeq.substr(kUnjudgedPrefix.size());
  // Eighteen digits always fit in int64_t, so the loop needs no overflow test. Refusing leading
  // zeros leaves one spelling per number: "unjudged_7" is read, "unjudged_07" is not.
  if (digits.empty() || digits.size() > 18 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

Transfer classifyTransfer(uintptr_t wParam, intptr_t lParam) {
  // Keeps the low 32 bits and reads them as signed, so 0xFFFFFFFF gives -1 even if a 64-bit lParam
  // was not sign-extended.
  int32_t l = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uintptr_t>(lParam)));
  Transfer t;
  if (wParam != 0) {
    t.endCode = l;
    t.kind = l == kTransferEndOfBatch ? TransferKind::EndOfBatch : TransferKind::ScannerError;
    return t;
  }
  // With wParam zero, a value at or above the offset carries a JPEG byte count, the reverse of
  // jpegLParam; anything lower means a DIB.
  if (l >= kJpegLParamOffset) {
    t.kind = TransferKind::Jpeg;
    t.jpegBytes = static_cast<size_t>(l - kJpegLParamOffset);
  } else {
    t.kind = TransferKind::Dib;
  }
  return t;
}

std::optional<long> jpegLParam(size_t n) {
  // Subtracting the offset from the limit, rather than adding it to n, keeps the test itself from
  // overflowing.
  if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max() - kJpegLParamOffset)) return std::nullopt;
  return static_cast<long>(n) + kJpegLParamOffset;
}

std::optional<size_t> packedDibSize(const uint8_t* header, size_t available) {
  if (header == nullptr || available < 40) return std::nullopt;
  // Assembles little-endian values byte by byte, so neither the alignment of header nor the host's
  // byte order matters.
  auto u32 = [&](size_t at) {
    return uint32_t(header[at]) | uint32_t(header[at + 1]) << 8 | uint32_t(header[at + 2]) << 16 |
           uint32_t(header[at + 3]) << 24;
  };
  constexpr uint32_t kBiRgb = 0, kBiBitfields = 3;
  int64_t headerSize = u32(0);
  int64_t width = static_cast<int32_t>(u32(4));
  int64_t height = static_cast<int32_t>(u32(8));
  int64_t bpp = uint32_t(header[14]) | uint32_t(header[15]) << 8;
  uint32_t compression = u32(16);
  int64_t colours = u32(32);
  // A negative height marks rows stored top-down; the size is the same. In 64 bits even the lowest
  // 32-bit value can be negated.
  if (height < 0) height = -height;
  if (headerSize < 40 || headerSize > 65536) return std::nullopt;
  if (width <= 0 || height == 0 || width > 32767 || height > 32767) return std::nullopt;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return std::nullopt;
  // Only uncompressed rows can be measured from the header.
  if (compression != kBiRgb && !(compression == kBiBitfields && (bpp == 16 || bpp == 32))) return std::nullopt;
  if (bpp <= 8) {
    if (colours == 0) colours = int64_t{1} << bpp;  // 0 means the full table of the bit count
    if (colours > (int64_t{1} << bpp)) return std::nullopt;
  } else if (colours > 65536) {
    return std::nullopt;
  }
  // The three colour masks follow a 40-byte header; larger headers hold them inside.
  int64_t masks = compression == kBiBitfields && headerSize == 40 ? 12 : 0;
  // Rows are padded to four bytes: 10 pixels at 24 bits are 240 bits, rounded up to 32 bytes. Five
  // such rows after a 40-byte header without colours give 200. The limits above keep the sum far
  // inside int64_t. The result may exceed available, which is only tested for the header bytes
  // read here.
  int64_t size = headerSize + masks + 4 * colours + ((bpp * width + 31) / 32) * 4 * height;
  return static_cast<size_t>(size);
}

}  // namespace pw
