// Captcha pictures, drawn with the 5 x 7 dot font of the sheet generator.
#include "captcha.h"

#include <zlib.h>

#include <set>
#include <vector>

#include "canvas.h"
#include "crypto.h"

namespace ws {
namespace {

using namespace pw::sheetgen;

constexpr int kWidth = 100, kHeight = 44;
// Four characters fit: with 6 dots from one to the next, the last ends at 12 + 3 * 21.6 + 18 =
// 94.8 of 100 pixels across, and the rows end at 8 + 25.2 = 33.2 of 44.
constexpr float kX = 12, kY = 8, kDot = 3.6f;
const Rgb kPaper{243, 243, 243}, kInk{40, 60, 140};

Canvas render(const std::string& text) {
  Canvas c(kWidth, kHeight, kPaper);
  Shapes shapes;
  drawText(shapes, text, kX, kY, kDot, kInk);
  draw(c, shapes, Affine::translate(0, 0));
  return c;
}

// Appends the highest byte first, as PNG wants its numbers: 100 becomes 00 00 00 64 in hex.
void put32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The length counts the data alone, while the CRC covers the type and the data; a reader rejects
// the chunk if the two are mixed up.
void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  put32(png,
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

const std::string& captchaAlphabet() {
  static const std::string alphabet = [] {
    // No I, O, 0 or 1: they are read as one another.
    const std::string wanted = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string out;
    std::set<std::vector<uint8_t>> seen;
    const Canvas blank = render(" ");
    for (char ch : wanted) {
      Canvas c = render(std::string(1, ch));
      // Drops a character that draws nothing, or whose pixels equal those of one already accepted,
      // so the alphabet follows what the font can really show.
      if (c.rgb == blank.rgb || !seen.insert(c.rgb).second) continue;
      out += ch;
    }
    return out;
  }();
  return alphabet;
}

std::string captchaText(size_t n) {
  const std::string& a = captchaAlphabet();
  // Bytes at or above the largest multiple of the alphabet's size are drawn again, so that
  // every character is as likely as any other.
  const unsigned limit = 256 - 256 % a.size();
  std::string text;
  // With 32 characters the limit is 256 and no byte is refused; with 30 it would be 240, and bytes
  // 240 to 255 would be skipped. The outer loop draws more bytes until the text is full.
  while (text.size() < n)
    for (unsigned char b : randomBytes(n))
      if (b < limit && text.size() < n) text += a[b % a.size()];
  return text;
}

std::string captchaPng(const std::string& text) {
  const Canvas c = render(text);
  std::string raw;
  raw.reserve(static_cast<size_t>(c.height) * (c.width * 3 + 1));
  for (int y = 0; y < c.height; ++y) {
    raw += '\0';  // no filter
    raw.append(reinterpret_cast<const char*>(c.at(0, y)), static_cast<size_t>(c.width) * 3);
  }
  // len goes in as the room available and comes back as the size used, hence the resize after
  // compressing.
  uLongf len = compressBound(raw.size());
  std::string z(len, '\0');
  if (compress2(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 6) !=
      Z_OK)
    return {};
  z.resize(len);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, static_cast<uint32_t>(c.width));
  put32(ihdr, static_cast<uint32_t>(c.height));
  // The explicit length is needed because the bytes contain zeros, at which a plain literal would
  // end.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  return png;
}

CaptchaCell captchaCell(size_t i) {
  // A cell is 5 dots wide with a gap of one. Adding 0.999 rounds the far edges up: cell 1 starts
  // at 33.6 and gives x0 = 33, x1 = 52. This must stay in step with render's constants.
  const float x = kX + static_cast<float>(i) * 6 * kDot;
  return {static_cast<int>(x), static_cast<int>(x + 5 * kDot + 0.999f), static_cast<int>(kY),
          static_cast<int>(kY + 7 * kDot + 0.999f)};
}

}  // namespace ws
