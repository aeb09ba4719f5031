// The tools' shared command-line kit: comma lists and the option walk.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit.h"

namespace {

using List = std::vector<std::string>;

// Items are dropped only when empty, wherever they stand: ",a,,b," gives a and b. Spaces are kept,
// so "send-stop, post" yields " post".
TEST(SplitList, DropsEmptyItems) {
  const struct {
    const char* text;
    List items;
  } cases[] = {
      {"", {}},
      {",", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {",a,,b,", {"a", "b"}},
      {"send-stop, post", {"send-stop", " post"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pw::tool::splitList(c.text), c.items) << c.text;
}

[[noreturn]] void throwingUsage(const std::string& why) { throw std::runtime_error(why); }

struct Walked {
  List options, values, rest;
};

// Takes the words by value because argv needs writable char pointers. The program name goes in
// before the pointers are taken, since a later insert could move the strings and leave argv
// dangling.
Walked walk(List words) {
  words.insert(words.begin(), "tool");
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  pw::tool::OptionWalker args(static_cast<int>(argv.size()), argv.data(), throwingUsage);
  Walked out;
  for (std::string a; args.next(a);) {
    out.options.push_back(a);
    if (a == "--")
      out.rest = args.rest();
    else if (a.rfind("--v", 0) == 0)
      out.values.push_back(args.value());
  }
  return out;
}

TEST(OptionWalker, TakesValuesAndTheRest) {
  // A value is taken blindly: --v2 gets "--flag", which therefore never shows up as an option.
  // After "--" the second "--value" stays a plain word, and the walk ends there.
  const Walked w = walk({"--flag", "--value", "x", "--v2", "--flag", "--", "a", "--value", "b"});
  EXPECT_EQ(w.options, (List{"--flag", "--value", "--v2", "--"}));
  EXPECT_EQ(w.values, (List{"x", "--flag"}));
  EXPECT_EQ(w.rest, (List{"a", "--value", "b"}));
  EXPECT_TRUE(walk({}).options.empty());
}

TEST(OptionWalker, MissingValueGoesToUsage) {
  try {
    walk({"--flag", "--value"});
    FAIL() << "no usage";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "missing value after --value");
  }
}

}  // namespace
