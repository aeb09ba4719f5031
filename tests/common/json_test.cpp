/*
 * Checks the JSON writer and reader on two small records whose visit methods name their fields.
 * The writer is held to exact text, including number forms, escapes and the difference between
 * null and empty lists. The reader is tested for key matching, for fields it must leave alone and
 * for input it must refuse; fromJson returns an empty string on success and an error text
 * otherwise.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json.h"

namespace {

struct Inner {
  int32_t n = 0;
  pw::List<int64_t> xs;
  template <class V>
  void visit(V& v) {
    v("n", n);
    v("xs", xs);
  }
};

// One field for each kind of value; visit order is also the order of the keys in the written text.
struct Outer {
  std::string Name;
  int64_t Count = 0;
  float Value = 0;
  double Wide = 0;
  bool Flag = false;
  pw::List<std::string> Texts;
  pw::List<Inner> Items;
  Inner One;
  pw::Map<std::string, int> Table;
  template <class V>
  void visit(V& v) {
    v("Name", Name);
    v("Count", Count);
    v("Value", Value);
    v("Wide", Wide);
    v("Flag", Flag);
    v("Texts", Texts);
    v("Items", Items);
    v("One", One);
    v("Table", Table);
  }
};

}  // namespace

TEST(JsonWrite, FloatsShortestThirtyTwoBit) {
  struct Case {
    float f;
    const char* text;
  };
  // Plain digits are used from 1e-6 up to below 1e21, an exponent outside that range. A float is
  // written with the fewest digits that give the same 32-bit value, so 0.1f is 0.1 and not its
  // longer double expansion.
  const Case cases[] = {
      {0.1f, "0.1"},
      {3.0f, "3"},
      {1e-7f, "1e-7"},
      {1e21f, "1e+21"},
      {-0.0f, "-0"},
      {1e-6f, "0.000001"},
      {123456.78f, "123456.78"},
      {0.3f, "0.3"},
      {16777216.0f, "16777216"},
      {1.5e-10f, "1.5e-10"},
  };
  for (const auto& c : cases) EXPECT_EQ(pw::toJson(c.f), c.text) << c.f;
  EXPECT_EQ(pw::toJson(0.1), "0.1");
  EXPECT_EQ(pw::toJson(1e20), "100000000000000000000");
}

TEST(JsonWrite, NonFiniteWritesZero) {
  EXPECT_EQ(pw::toJson(std::numeric_limits<float>::quiet_NaN()), "0");
  EXPECT_EQ(pw::toJson(std::numeric_limits<float>::infinity()), "0");
  Outer o;
  o.Value = std::nanf("");
  // The comma in the searched text makes sure the value is 0 alone and not the start of a longer
  // number.
  EXPECT_NE(pw::toJson(o).find("\"Value\":0,"), std::string::npos);
}

TEST(JsonWrite, StringEscapes) {
  EXPECT_EQ(pw::toJson(std::string("<a>&\"b\"\\")), R"("\u003ca\u003e\u0026\"b\"\\")");
  EXPECT_EQ(pw::toJson(std::string("x\ny\r\tz\x01\x1f")), R"("x\ny\r\tz\u0001\u001f")");
  EXPECT_EQ(pw::toJson(std::string("中文")), "\"中文\"");
  // The literal is split because a following b would be read as one more hex digit of the escape.
  // The lone 0xFF byte is not valid UTF-8 and is written as U+FFFD.
  EXPECT_EQ(pw::toJson(std::string("a\xff"
                                   "b")),
            R"("a\ufffdb")");
  EXPECT_EQ(pw::toJson(std::string("\xE2\x80\xA8")), R"("\u2028")");
}

TEST(JsonWrite, GoldenRecordNullVersusEmpty) {
  Outer o;
  // A list or map that was never made is written as null; one from made() is written as [].
  EXPECT_EQ(pw::toJson(o), R"({"Name":"","Count":0,"Value":0,"Wide":0,"Flag":false,"Texts":null,"Items":null,)"
                           R"("One":{"n":0,"xs":null},"Table":null})");
  o.Texts = pw::List<std::string>::made();
  o.Items.push_back(Inner{2, {1, 2}});
  o.Items.push_back(Inner{3, pw::List<int64_t>::made()});
  // Inserted as b, a but written as a, b: map keys come out sorted.
  o.Table = {{"b", 2}, {"a", 1}};
  o.Value = 2.5f;
  o.Flag = true;
  EXPECT_EQ(pw::toJson(o),
            R"({"Name":"","Count":0,"Value":2.5,"Wide":0,"Flag":true,"Texts":[],)"
            R"("Items":[{"n":2,"xs":[1,2]},{"n":3,"xs":[]}],"One":{"n":0,"xs":null},"Table":{"a":1,"b":2}})");
}

TEST(JsonWrite, RoundTrip) {
  Outer o;
  o.Name = "k<1>";
  // One past 2^53 in magnitude, so a detour through double would lose the last digit.
  o.Count = -9007199254740993LL;
  o.Value = 0.1f;
  o.Wide = 1e-300;
  o.Texts = {"a", ""};
  o.Items = {Inner{1, {5}}};
  o.Table = {{"z", 26}};
  std::string text = pw::toJson(o);
  Outer back;
  ASSERT_EQ(pw::fromJson(text, back), "");
  EXPECT_EQ(pw::toJson(back), text);
  EXPECT_EQ(back.Value, 0.1f);
}

TEST(JsonRead, KeysExactThenCaseInsensitiveUnknownIgnored) {
  Outer o;
  ASSERT_EQ(pw::fromJson(R"({"name":"a","COUNT":7,"unknown":[1,{"x":2}],"one":{"N":4}})", o), "");
  EXPECT_EQ(o.Name, "a");
  EXPECT_EQ(o.Count, 7);
  EXPECT_EQ(o.One.n, 4);
  // Later duplicates win, whatever their case.
  Outer d;
  // Count matches exactly and count only without regard to case, yet the later 2 replaces the 1:
  // an exact match gets no preference.
  ASSERT_EQ(pw::fromJson(R"({"Count":1,"count":2,"Name":"x","Name":"y"})", d), "");
  EXPECT_EQ(d.Count, 2);
  EXPECT_EQ(d.Name, "y");
}

TEST(JsonRead, AbsentAndNullKeepField) {
  Outer o;
  o.Name = "keep";
  o.Count = 5;
  ASSERT_EQ(pw::fromJson(R"({"Name":null})", o), "");
  EXPECT_EQ(o.Name, "keep");
  EXPECT_EQ(o.Count, 5);
  // An empty array does set the field: the list is then made, not null.
  ASSERT_EQ(pw::fromJson(R"({"Texts":[]})", o), "");
  EXPECT_FALSE(o.Texts.isNull());
}

TEST(JsonRead, WrongKindsFail) {
  // Integer fields refuse fractions and exponents even for whole values such as 100.0 and 1e2.
  // 18446744073709551615 is too large for int64_t, 3000000000 for int32_t and 1e300 for float. The
  // last entries are an unclosed object, an array at the top level and empty text.
  const char* bad[] = {
      R"({"Count":"7"})",
      R"({"Count":true})",
      R"({"Count":1.5})",
      R"({"Count":100.0})",
      R"({"Count":1e2})",
      R"({"Count":18446744073709551615})",
      R"({"One":{"n":3000000000}})",
      R"({"Value":"1"})",
      R"({"Value":1e300})",
      R"({"Name":5})",
      R"({"Flag":1})",
      R"({"Texts":"a"})",
      R"({"Texts":[1]})",
      R"({"One":[]})",
      R"({"Table":[]})",
      R"({"Name":"x")",
      R"([1,2])",
      "",
  };
  for (const char* text : bad) {
    Outer o;
    EXPECT_NE(pw::fromJson(text, o), "") << text;
  }
  // The rest of the record is still read.
  Outer o;
  // An error does not mean an untouched record: Name is filled although Count failed.
  EXPECT_NE(pw::fromJson(R"({"Count":"7","Name":"n"})", o), "");
  EXPECT_EQ(o.Name, "n");
}
