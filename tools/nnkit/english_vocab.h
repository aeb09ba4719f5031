// The English vocabulary of the trained word network: the small-letter words of Debian's
// American English word list with 2 to 12 letters, split as tools/train/words.py splits them
// (the first four bytes of the word's SHA-256, big-endian, modulo 20: 0 held out for measuring,
// 1 for choosing training settings, the rest for training).
#pragma once

#include <string>
#include <vector>

namespace pw {

inline constexpr const char* kDictionaryPath = "/usr/share/dict/american-english";

enum class WordSplit { kTraining, kValidation, kHeldOut };

WordSplit wordSplit(const std::string& word);

// The words of the list at path that the network covers and that fall into split, sorted, once
// each; empty when the list cannot be read.
std::vector<std::string> vocabularyWords(WordSplit split, const std::string& path = kDictionaryPath);

}  // namespace pw
