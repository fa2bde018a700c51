// Driver-configuration values: booleans, numbers, floats, strings, ranges and the option table.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <string>

#include "util/config/driconf_parse.h"

namespace {

// Leading whitespace is skipped but trailing whitespace is an error, and only the lower-case words
// count.
TEST(DriconfParse, Booleans)
{
   struct Case {
      const char *text;
      bool ok;
      bool value;
   } cases[] = {
      {"true", true, true},  {"false", true, false}, {" true", true, true},
      {"\t\n false", true, false}, {"true ", false, false}, {"yes", false, false},
      {"TRUE", false, false}, {"1", false, false},    {"", false, false},
      {"truex", false, false},
   };
   for (const Case &c : cases) {
      driconf_option_value v{};
      // Starting from the opposite value catches a parse that reports success without storing.
      v._bool = !c.value;
      EXPECT_EQ(driconf_parse_value(&v, DRICONF_BOOL, c.text), c.ok) << c.text;
      if (c.ok) {
         EXPECT_EQ(v._bool, c.value) << c.text;
      }
   }
}

// Whitespace is allowed on both sides. The prefix picks the base, so "08" fails because 8 is no
// octal digit, while a bare "0x" counts as 0. Values too large for 32 bits are not refused but
// keep their low 32 bits: 4294967295 becomes -1 and 4294967296 becomes 0.
TEST(DriconfParse, Integers)
{
   struct Case {
      const char *text;
      bool ok;
      int32_t value;
   } cases[] = {
      {"0x1F", true, 31},  {"0X10", true, 16}, {"010", true, 8},  {"08", false, 0},
      {"-12", true, -12},  {"+7", true, 7},    {"0x", true, 0},   {"0", true, 0},
      {" 5 \n", true, 5},  {"5a", false, 0},   {"", false, 0},    {"-", false, 0},
      {"+", false, 0},     {"0xg", false, 0},  {"-0x10", true, -16},
      {"4294967295", true, -1}, {"4294967296", true, 0}, {"2147483648", true, INT32_MIN},
      {"1 2", false, 0},
   };
   for (driconf_type type : {DRICONF_INT, DRICONF_ENUM}) {
      for (const Case &c : cases) {
         driconf_option_value v{};
         v._int = 12345;
         EXPECT_EQ(driconf_parse_value(&v, type, c.text), c.ok) << c.text;
         EXPECT_EQ(v._int, c.ok ? c.value : 12345) << c.text; // a failed parse stores nothing
      }
   }
}

// Signs are refused here, even a plus, though the integer types accept both.
TEST(DriconfParse, Unsigned64)
{
   struct Case {
      const char *text;
      bool ok;
      uint64_t value;
   } cases[] = {
      {"18446744073709551615", true, UINT64_MAX}, {"0x8000000000000000", true, 1ull << 63},
      {"017", true, 15}, {"-1", false, 0}, {"+1", false, 0}, {"12 ", true, 12},
   };
   for (const Case &c : cases) {
      driconf_option_value v{};
      EXPECT_EQ(driconf_parse_value(&v, DRICONF_UINT64, c.text), c.ok) << c.text;
      if (c.ok) {
         EXPECT_EQ(v._u64, c.value) << c.text;
      }
   }
}

// Digits may be missing on one side of the point but not on both, and an exponent mark needs
// digits after it: "2." parses, while "." and "1e+" fail.
TEST(DriconfParse, Floats)
{
   struct Case {
      const char *text;
      bool ok;
      float value;
   } cases[] = {
      {"1.5e-3", true, 1.5e-3f}, {".25", true, 0.25f},   {"2.", true, 2.0f},
      {"5", true, 5.0f},         {"5.25", true, 5.25f},  {"-2.5E+2", true, -250.0f},
      {"+0.5", true, 0.5f},      {"1e3", true, 1000.0f}, {"  3.75  ", true, 3.75f},
      {"123.456", true, 123.456f}, {"0.1", true, 0.1f},  {"1e", false, 0},
      {"e5", false, 0},          {".", false, 0},        {"-", false, 0},
      {"1.5x", false, 0},        {"1e+", false, 0},      {"", false, 0},
   };
   for (const Case &c : cases) {
      driconf_option_value v{};
      v._float = -99.0f;
      EXPECT_EQ(driconf_parse_value(&v, DRICONF_FLOAT, c.text), c.ok) << c.text;
      if (c.ok) {
         // The comparison allows a few units in the last place, so the parser need not round
         // exactly as the compiler does.
         EXPECT_FLOAT_EQ(v._float, c.value) << c.text;
      } else {
         EXPECT_EQ(v._float, -99.0f) << c.text;
      }
   }
}

// Leading whitespace is dropped and trailing whitespace kept, unlike for numbers. Text over 1024
// bytes is cut and still counts as a success. The stored string is on the heap, and whoever holds
// the value frees it.
TEST(DriconfParse, Strings)
{
   driconf_option_value v{};
   v._string = strdup("old");
   EXPECT_TRUE(driconf_parse_value(&v, DRICONF_STRING, "  some text  "));
   EXPECT_STREQ(v._string, "some text  ");
   const std::string longer(3000, 'q');
   EXPECT_TRUE(driconf_parse_value(&v, DRICONF_STRING, longer.c_str()));
   EXPECT_EQ(strlen(v._string), 1024u);
   EXPECT_TRUE(driconf_parse_value(&v, DRICONF_STRING, ""));
   EXPECT_STREQ(v._string, "");
   free(const_cast<char *>(v._string));
}

// The result is the magnitude, with the sign reported apart. The end pointer shows how far parsing
// got: "019" stops before the 9 as octal (value 1, 2 characters) but is read whole as decimal.
// With no digits nothing is consumed, not even the minus of "-abc", although its sign is still
// reported.
TEST(DriconfParse, NumberEnds)
{
   struct Case {
      const char *text;
      bool signed_form;
      bool decimal_only;
      uint64_t value;
      size_t consumed;
      int sign;
   } cases[] = {
      {"abc", true, false, 0, 0, 1},    {"-abc", true, false, 0, 0, -1},
      {"-12x", true, false, 12, 3, -1}, {"0x", false, false, 0, 2, 1},
      {"0x1fz", false, false, 31, 4, 1}, {"019", false, false, 1, 2, 1},
      {"019", false, true, 19, 3, 1},   {"0x10", false, true, 0, 1, 1},
      {"-5", false, false, 0, 0, 1},
   };
   for (const Case &c : cases) {
      const char *end = nullptr;
      // Zero is not a sign the parser reports, so a sign left unset is noticed.
      int sign = 0;
      const uint64_t v =
         driconf_parse_number(c.text, &end, c.signed_form ? &sign : nullptr, c.decimal_only);
      EXPECT_EQ(v, c.value) << c.text;
      EXPECT_EQ((size_t)(end - c.text), c.consumed) << c.text;
      if (c.signed_form) {
         EXPECT_EQ(sign, c.sign) << c.text;
      }
   }
}

// For numbers the start must lie strictly below the end, and a second colon is an error. Bool
// bounds are not ordered, so "true:false" passes.
TEST(DriconfParse, Ranges)
{
   struct Case {
      driconf_type type;
      const char *text;
      bool ok;
   } cases[] = {
      {DRICONF_INT, "1:5", true},       {DRICONF_INT, "5:5", false},  {DRICONF_INT, "5:1", false},
      {DRICONF_INT, "-3:0x10", true},   {DRICONF_INT, "1", false},    {DRICONF_INT, "a:5", false},
      {DRICONF_INT, "1:5:7", false},    {DRICONF_UINT64, "0:18446744073709551615", true},
      {DRICONF_FLOAT, "0.5:1.5", true}, {DRICONF_FLOAT, "1.5:1.5", false},
      {DRICONF_FLOAT, "2:1", false},    {DRICONF_BOOL, "true:false", true},
   };
   for (const Case &c : cases) {
      driconf_option_slot slot{};
      slot.type = c.type;
      EXPECT_EQ(driconf_parse_range(&slot, c.text), c.ok) << c.text;
   }
   driconf_option_slot slot{};
   slot.type = DRICONF_INT;
   ASSERT_TRUE(driconf_parse_range(&slot, "-3:0x10"));
   EXPECT_EQ(slot.range_start._int, -3);
   EXPECT_EQ(slot.range_end._int, 16);
   driconf_option_value v{};
   // Both bounds are inclusive: -3 and 16 pass, -4 and 17 do not.
   for (int32_t x : {-4, -3, 16, 17}) {
      v._int = x;
      EXPECT_EQ(driconf_value_in_range(&slot, &v), x >= -3 && x <= 16) << x;
   }
   // A zeroed slot looks the same, so an option declared without a range accepts every value.
   slot.range_start._int = slot.range_end._int = 0; // no restriction
   v._int = INT32_MIN;
   EXPECT_TRUE(driconf_value_in_range(&slot, &v));
}

// Fills all 128 slots, so that collisions must occur and the search has to reach the last free
// place. The lookup returns either the slot holding the name or a free one for it, and the caller
// claims a free slot by storing the name.
TEST(DriconfParse, SlotTable)
{
   constexpr uint32_t kLog2 = 7, kSize = 1u << kLog2;
   driconf_option_slot slots[kSize] = {};
   std::set<uint32_t> used;
   std::vector<std::string> names;
   // Two names in three end in a byte above 0x7f, which is negative where char is signed, so
   // hashing and comparing must cope with it.
   for (uint32_t i = 0; i < kSize; i++)
      names.push_back("option_" + std::to_string(i * 7919) + (i % 3 ? "\xe9" : ""));
   for (const std::string &n : names) {
      const uint32_t s = driconf_find_slot(slots, kLog2, n.c_str());
      ASSERT_NE(s, DRICONF_NO_SLOT);
      // The name is not in the table yet, so the slot returned must be free.
      ASSERT_EQ(slots[s].name, nullptr);
      slots[s].name = strdup(n.c_str());
      used.insert(s);
   }
   // As many distinct indexes as slots means that no slot was handed out twice.
   EXPECT_EQ(used.size(), kSize);
   // Every declared name is found again where it was put.
   for (const std::string &n : names) {
      const uint32_t s = driconf_find_slot(slots, kLog2, n.c_str());
      ASSERT_NE(s, DRICONF_NO_SLOT);
      EXPECT_STREQ(slots[s].name, n.c_str());
   }
   // A full table has no slot for a new name instead of handing out someone else's.
   EXPECT_EQ(driconf_find_slot(slots, kLog2, "one_too_many"), DRICONF_NO_SLOT);
   // The empty name gets no special treatment in a full table.
   EXPECT_EQ(driconf_find_slot(slots, kLog2, ""), DRICONF_NO_SLOT);
   for (driconf_option_slot &s : slots)
      free(s.name);

   // An empty table puts the empty name at 0.
   driconf_option_slot empty[kSize] = {};
   // The names here are all null, so this table has nothing to free.
   EXPECT_EQ(driconf_find_slot(empty, kLog2, ""), 0u);
}

} // namespace
