/*
 * Reads the text of a QR symbol from its square grid of modules, one byte per module. qrDecoder
 * runs the steps in a fixed order: version, format information, codewords, blocks, error
 * correction, then the bit stream. Version and format must be read before readCodewords, because
 * that step unmasks the whole grid in place, function patterns included. The parser object carries
 * the grid and the format found, from which the data mask is taken. A step that fails makes the
 * result an empty string.
 */
#include "decoder.h"

#include <bit>
#include <exception>
#include <stdexcept>

#include "bitstream.h"
#include "log.h"

namespace pw::qr {

namespace {

// Marks a rectangle given as column, row, width and height in a d by d grid. A rectangle that does
// not fit entirely is refused before a single module is marked.
int setRegion(int left, int top, int width, int height, std::vector<uint8_t>& marks, int d) {
  if (top < 0 || left < 0 || height < 1 || width < 1) return -1;
  int right = left + width, bottom = top + height;
  if (bottom > d || right > d) return -1;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) marks[static_cast<size_t>(y) * d + x] = 1;
  }
  return 0;
}

// FORMAT_INFO_DECODE_LOOKUP: the 32 masked format words, indexed by their 5 data bits.
struct FormatLookup {
  uint32_t word[32];
  FormatLookup() {
    for (int i = 0; i < 32; ++i) word[i] = formatInformationWord(i);
  }
};

const FormatLookup& formatLookup() {
  static const FormatLookup t;
  return t;
}

}  // namespace

uint32_t formatInformationWord(int dataBits) {
  // BCH(15,5) with generator x^10+x^8+x^5+x^4+x^2+x+1, then the fixed mask.
  uint32_t rem = static_cast<uint32_t>(dataBits) << 10;
  // Polynomial long division: after the loop bits 14 to 10 of rem are zero and the low 10 bits are
  // the check bits. For dataBits 1, rem goes from 0x400 to 0x137, giving 0x537 before the mask is
  // applied.
  for (int bit = 14; bit >= 10; --bit) {
    if (rem & (1u << bit)) rem ^= 0x537u << (bit - 10);
  }
  return ((static_cast<uint32_t>(dataBits) << 10) | rem) ^ FORMAT_INFO_MASK_QR;
}

int readVersion(BitMatrixParser& p) {
  int d = p.height;
  int provisional = (d - 17) / 4;
  // A side is 17 + 4 * version modules, so 21 gives version 1 and 41 gives version 6. Symbols this
  // small carry no version information, and the size alone decides.
  if (provisional <= 6) return (provisional >= 1 && provisional <= 40) ? provisional : -1;
  uint32_t bits = 0;
  int ijMin = d - 11;
  // Reads the 18 bits of the upper right copy, 6 rows by 3 columns, from the highest row and
  // column down. In version 7 (d = 45) these are columns 36 to 34.
  for (int row = 5; row >= 0; --row) {
    for (int col = d - 9; col >= ijMin; --col) bits = (bits << 1) | (p.get(row, col) ? 1u : 0u);
  }
  int v = decodeVersionInformation(bits);
  // The decoded number must agree with the size; a copy that decodes to another version counts as
  // damaged.
  if (v != 0 && v == provisional) {
    p.parsedVersion = v;
    return v;
  }
  bits = 0;
  // The lower left copy is the first one mirrored across the diagonal, so rows and columns change
  // places.
  for (int col = 5; col >= 0; --col) {
    for (int row = d - 9; row >= ijMin; --row) bits = (bits << 1) | (p.get(row, col) ? 1u : 0u);
  }
  v = decodeVersionInformation(bits);
  if (v != 0 && v == provisional) {
    p.parsedVersion = v;
    return v;
  }
  return -1;
}

bool doDecodeFormatInformation(uint32_t word1, uint32_t word2, FormatInformation& out) {
  const FormatLookup& t = formatLookup();
  int bestDiff = 1 << 30;
  int best = 0;
  for (int i = 0; i < 32; ++i) {
    uint32_t target = t.word[i];
    // An exact match of either copy ends the search, since no other word can be closer.
    if (target == word1 || target == word2) {
      best = i;
      bestDiff = 0;
      break;
    }
    int diff = std::popcount(word1 ^ target);
    if (diff < bestDiff) {
      best = i;
      bestDiff = diff;
    }
    if (word1 != word2) {
      diff = std::popcount(word2 ^ target);
      if (diff < bestDiff) {
        best = i;
        bestDiff = diff;
      }
    }
  }
  // Valid format words differ from one another in at least 7 bits, so up to 3 wrong bits still
  // point to a single word. With more, the nearest word could be the wrong one.
  if (bestDiff > 3) return false;
  // The 5 data bits are two level bits followed by three mask bits: 13 (binary 01101) means level
  // bits 1 and mask 5.
  out.errorCorrectionLevel = &levelForBits((best >> 3) & 3);
  out.dataMask = best & 7;
  return true;
}

bool decodeFormatInformation(uint32_t word1, uint32_t word2, FormatInformation& out) {
  if (doDecodeFormatInformation(word1, word2, out)) return true;
  // Some writers leave the format word unmasked.
  return doDecodeFormatInformation(word1 ^ FORMAT_INFO_MASK_QR, word2 ^ FORMAT_INFO_MASK_QR, out);
}

bool readFormatInformation(BitMatrixParser& p, FormatInformation& out) {
  int d = p.height;
  uint32_t w1 = 0;
  auto bit = [&](uint32_t& w, int row, int col) { w = (w << 1) | (p.get(row, col) ? 1u : 0u); };
  // The first copy runs around the upper left finder. Index 6 is skipped in both directions
  // because the timing patterns lie there, leaving 6 + 3 + 6 = 15 bits.
  for (int col = 0; col < 6; ++col) bit(w1, 8, col);
  bit(w1, 8, 7);
  bit(w1, 8, 8);
  bit(w1, 7, 8);
  for (int row = 5; row >= 0; --row) bit(w1, row, 8);
  uint32_t w2 = 0;
  // The second copy is split: 7 bits up column 8 at the bottom and 8 bits along row 8 at the
  // right. The module at row d - 8 is a fixed dark one and is left out.
  for (int row = d - 1; row >= d - 7; --row) bit(w2, row, 8);
  for (int col = d - 8; col < d; ++col) bit(w2, 8, col);
  if (!decodeFormatInformation(w1, w2, out)) return false;
  // readCodewords takes its data mask from here, so this must be stored before it runs.
  p.parsedFormatInfo = out;
  return true;
}

bool isMasked(int i, int j, int mask) {
  switch (mask) {
    case 0:
      return ((i + j) & 1) == 0;
    case 1:
      return (i & 1) == 0;
    case 2:
      return j % 3 == 0;
    case 3:
      return (i + j) % 3 == 0;
    case 4:
      return ((i / 2 + j / 3) & 1) == 0;
    case 5:
      // A remainder of 0 modulo 6 covers divisibility by 2 and by 3 in one test.
      return (i * j) % 6 == 0;
    case 6:
      return (i * j) % 6 < 3;
    case 7:
      return ((i + j + (i * j) % 3) & 1) == 0;
    default:
      throw std::out_of_range("data mask");
  }
}

// Flips the modules chosen by the mask, with i as row and j as column. The function patterns are
// flipped too, which does no harm once they have been read; a second call would undo the first.
void unmaskBitMatrix(std::vector<uint8_t>& bits, int d, int mask) {
  for (int i = 0; i < d; ++i) {
    for (int j = 0; j < d; ++j) {
      if (isMasked(i, j, mask)) bits[static_cast<size_t>(i) * d + j] ^= 1;
    }
  }
}

std::vector<uint8_t> buildFunctionPattern(const VersionInfo& v) {
  int d = v.dimension();
  std::vector<uint8_t> marks(static_cast<size_t>(d) * d, 0);
  // The three corner regions cover the finders with their separators and the format information
  // beside them.
  setRegion(0, 0, 9, 9, marks, d);
  setRegion(d - 8, 0, 8, 9, marks, d);
  setRegion(0, d - 8, 9, 8, marks, d);
  size_t max = v.alignmentCenters.size();
  for (size_t x = 0; x < max; ++x) {
    int i = v.alignmentCenters[x] - 2;
    for (size_t y = 0; y < max; ++y) {
      // Alignment patterns sit at the crossings of the centre coordinates, except the three that
      // would fall on finders. With centres 6 and 18, only the one at (18, 18) remains, covering
      // 16 to 20 both ways.
      bool nextToFinder = (x == 0 && (y == 0 || y == max - 1)) || (x == max - 1 && y == 0);
      if (!nextToFinder) setRegion(v.alignmentCenters[y] - 2, i, 5, 5, marks, d);
    }
  }
  // The timing patterns between the finders, in column 6 and row 6.
  setRegion(6, 9, 1, d - 17, marks, d);
  setRegion(9, 6, d - 17, 1, marks, d);
  if (v.number > 6) {
    setRegion(d - 11, 0, 3, 6, marks, d);
    setRegion(0, d - 11, 6, 3, marks, d);
  }
  return marks;
}

bool readCodewords(BitMatrixParser& p, const VersionInfo& v, std::vector<uint8_t>& codewords) {
  int d = p.height;
  if (d != v.dimension()) return false;
  unmaskBitMatrix(*p.bitMatrix, d, p.parsedFormatInfo.dataMask);
  std::vector<uint8_t> marks = buildFunctionPattern(v);
  codewords.clear();
  codewords.reserve(static_cast<size_t>(v.totalCodewords));
  bool readingUp = true;
  int current = 0, bitsRead = 0;
  // Walks the grid in column pairs from the right edge, alternately upwards and downwards, taking
  // the right module of a pair first. After the step past column 6 the pairs are 5 and 4, 3 and 2,
  // 1 and 0.
  for (int j = d - 1; j > 0; j -= 2) {
    if (j == 6) --j;  // the vertical timing pattern takes a whole column
    for (int count = 0; count < d; ++count) {
      int i = readingUp ? d - 1 - count : count;
      for (int col = 0; col < 2; ++col) {
        int c = j - col;
        if (marks[static_cast<size_t>(i) * d + c]) continue;
        current = (current << 1) | (p.get(i, c) ? 1 : 0);
        if (++bitsRead == 8) {
          codewords.push_back(static_cast<uint8_t>(current));
          bitsRead = 0;
          current = 0;
        }
      }
    }
    readingUp = !readingUp;
  }
  // Trailing bits that do not fill a byte are dropped; version 2, for instance, has 7 of them
  // after its 44 codewords.
  return static_cast<int>(codewords.size()) == v.totalCodewords;
}

bool getDataBlocks(const std::vector<uint8_t>& raw, const VersionInfo& v, const ErrorCorrectionLevel& level,
                   std::vector<DataBlock>& blocks) {
  if (static_cast<int>(raw.size()) != v.totalCodewords) return false;
  const EcBlocks& ecb = v.blocksFor(level);
  blocks.clear();
  for (const auto& [count, data] : ecb.groups) {
    for (int i = 0; i < count; ++i) {
      DataBlock b;
      b.numDataCodewords = data;
      b.codewords.assign(static_cast<size_t>(data + ecb.ecCodewordsPerBlock), 0);
      blocks.push_back(std::move(b));
    }
  }
  if (blocks.empty()) return false;
  size_t n = blocks.size();
  size_t shorterTotal = blocks[0].codewords.size();
  // Index of the first block with one extra data codeword, or n when the blocks have equal length.
  // The interleaving below relies on the short blocks coming first.
  size_t longerStart = n;
  for (size_t j = 0; j < n; ++j) {
    size_t len = blocks[j].codewords.size();
    if (len == shorterTotal) {
      if (longerStart != n) return false;  // a short block after a long one
    } else if (len == shorterTotal + 1) {
      if (longerStart == n) longerStart = j;
    } else {
      return false;
    }
  }
  size_t shorterData = shorterTotal - static_cast<size_t>(ecb.ecCodewordsPerBlock);
  size_t offset = 0;
  // Codewords are interleaved across the blocks. With two blocks of 15 data codewords and two of
  // 16, each with 18 check codewords, the first 60 go round all four, the next 2 go to the longer
  // blocks, and the last 72 are check codewords.
  for (size_t i = 0; i < shorterData; ++i) {
    for (size_t j = 0; j < n; ++j) blocks[j].codewords[i] = raw[offset++];
  }
  for (size_t j = longerStart; j < n; ++j) blocks[j].codewords[shorterData] = raw[offset++];
  size_t max = blocks[0].codewords.size();
  for (size_t i = shorterData; i < max; ++i) {
    for (size_t j = 0; j < n; ++j) {
      // Check codewords start one place later in the longer blocks, after their extra data
      // codeword.
      size_t at = j < longerStart ? i : i + 1;
      blocks[j].codewords[at] = raw[offset++];
    }
  }
  return offset == raw.size();
}

std::string qrDecoder(int d, int n, std::vector<uint8_t> bits) {
  try {
    // Accepts sides of 21 to 177 in steps of 4, which are versions 1 to 40. The grid is taken by
    // value, so unmasking does not alter the caller's copy.
    if (d <= 20 || d % 4 != 1 || d > 177) return {};
    if (n != d * d || static_cast<int>(bits.size()) < n) return {};
    BitMatrixParser p;
    p.bitMatrix = &bits;
    p.height = d;
    int version = readVersion(p);
    const VersionInfo* v = versionFor(version);
    if (v == nullptr || v->dimension() != d) return {};
    FormatInformation format;
    if (!readFormatInformation(p, format)) return {};
    std::vector<uint8_t> codewords;
    if (!readCodewords(p, *v, codewords)) return {};
    std::vector<DataBlock> blocks;
    if (!getDataBlocks(codewords, *v, *format.errorCorrectionLevel, blocks)) return {};
    std::vector<uint8_t> data;
    for (DataBlock& b : blocks) {
      // A block beyond repair would hand on wrong data (a wrong paper or student): the
      // whole symbol counts as unread instead.
      if (correctErrors(b.codewords, b.numDataCodewords) == RsStatus::Failed) return {};
      // The check codewords have served their purpose; the data parts are joined in block order to
      // form one continuous bit stream.
      data.insert(data.end(), b.codewords.begin(), b.codewords.begin() + b.numDataCodewords);
    }
    std::string text;
    if (bitStreamDecode(data, version, *format.errorCorrectionLevel, text) < 0) return {};
    return text;
  } catch (const std::exception& e) {
    Println(std::string("QrDecoder模块处理有异常，异常信息是：") + e.what());
  } catch (...) {
    Println("QrDecoder模块处理有异常，异常信息是：unknown");
  }
  // Reached after an exception, which is logged and not passed on. Callers get the same empty
  // string as for an unreadable symbol or one whose text is empty.
  return {};
}

}  // namespace pw::qr
