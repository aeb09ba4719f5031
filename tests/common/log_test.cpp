/*
 * Pins the text that log lines are made of: durations in their largest fitting units, and
 * sprintln, which joins its arguments with single spaces and formats each by its type.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <vector>

#include "log.h"

using namespace std::chrono;
using pw::sprintln;

TEST(Log, DurationForms) {
  struct Case {
    nanoseconds d;
    const char* text;
  };
  // Zeros at the end of a fraction are dropped, but lower units stay: 90200ms is 1m30.2s, while 2h
  // is 2h0m0s.
  const Case cases[] = {
      {0ns, "0s"},          {350ns, "350ns"},   {1250ns, "1.25\xC2\xB5s"},
      {350ms, "350ms"},     {1250us, "1.25ms"}, {2500ms, "2.5s"},
      {90200ms, "1m30.2s"}, {2h, "2h0m0s"},     {-1500ms, "-1.5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(pw::formatDuration(c.d), c.text) << c.d.count();
}

TEST(Log, ValueForms) {
  EXPECT_EQ(sprintln("zoom_x:", 0.1f, 3.0, 12, -7), "zoom_x: 0.1 3 12 -7");
  EXPECT_EQ(sprintln(1e21), "1e+21");
  // The exponent has at least two digits here, unlike the 1e-7 of the JSON writer.
  EXPECT_EQ(sprintln(0.00001), "1e-05");
  EXPECT_EQ(sprintln(123456.5), "123456.5");
  EXPECT_EQ(sprintln(std::vector<int>{1, 2, 3}), "[1 2 3]");
  EXPECT_EQ(sprintln(std::vector<int>{}), "[]");
  std::map<std::string, int> m{{"a", 1}, {"b", 2}};
  EXPECT_EQ(sprintln(m), "map[a:1 b:2]");
  EXPECT_EQ(sprintln(true, std::runtime_error("boom")), "true boom");
  EXPECT_EQ(sprintln("耗时:", 1500us), "耗时: 1.5ms");
}

namespace {
// Printed through visit as values only, without the field names.
struct Rec {
  int a = 1;
  std::string b = "x";
  std::vector<float> c{0.5f};
  template <class V>
  void visit(V& v) {
    v("a", a);
    v("b", b);
    v("c", c);
  }
};
}  // namespace

TEST(Log, RecordsInBraces) { EXPECT_EQ(sprintln(Rec{}), "{1 x [0.5]}"); }
