/*
 * Sorts words into splits by their hash alone, so adding or removing other dictionary words never
 * moves a word from one split to another.
 */
#include "english_vocab.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace pw {

WordSplit wordSplit(const std::string& word) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(word.data(), word.size(), md, &len, EVP_sha256(), nullptr);
  const uint32_t head = (uint32_t{md[0]} << 24) | (uint32_t{md[1]} << 16) | (uint32_t{md[2]} << 8) | uint32_t{md[3]};
  switch (head % 20) {
    case 0:
      return WordSplit::kHeldOut;
    case 1:
      return WordSplit::kValidation;
    default:
      return WordSplit::kTraining;
  }
}

std::vector<std::string> vocabularyWords(WordSplit split, const std::string& path) {
  std::ifstream in(path);
  std::set<std::string> words;
  for (std::string line; std::getline(in, line);) {
    // Lengths are in bytes. The letter test below also drops lines with a capital, an apostrophe,
    // an accent or a carriage return.
    if (line.size() < 2 || line.size() > 12) continue;
    if (!std::all_of(line.begin(), line.end(), [](char c) { return c >= 'a' && c <= 'z'; })) continue;
    if (wordSplit(line) == split) words.insert(line);
  }
  return {words.begin(), words.end()};
}

}  // namespace pw
