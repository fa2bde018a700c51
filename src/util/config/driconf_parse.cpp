// Driver-configuration files: option-table lookup and value parsers.
#include "util/config/driconf_parse.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Prints the caller's line and ends the process, so callers can use an allocated pointer after
// their null check without an error path of their own.
[[noreturn]] void driconf_out_of_memory(int line)
{
   fprintf(stderr, "%s: %d: out of memory.\n", "src/util/xmlconfig", line);
   abort();
}

// Open addressing with linear probing: the result is the slot that holds name or the first empty
// one on its probe path, so the caller must look at the slot's name to tell the two apart.
// DRICONF_NO_SLOT comes back only when the table is full and lacks the name.
uint32_t driconf_find_slot(const driconf_option_slot *slots, uint32_t log2_size, const char *name)
{
   const uint32_t size = 1u << log2_size;
   const uint32_t mask = size - 1;
   uint32_t hash = 0;
   uint32_t shift = 0;
   for (const char *c = name; *c; c++) {
      // The signed char cast makes bytes above 0x7f hash alike whether plain char is signed or
      // not.
      hash += (uint32_t)(int32_t)(signed char)*c << shift;
      shift = (shift + 8) & 31;
   }
   hash *= hash;
   // Takes the index from the middle of the square. With log2_size 7, "a" gives 97 * 97 = 9409,
   // and 9409 >> 13 is slot 1.
   uint32_t index = (hash >> (16 - log2_size / 2)) & mask;
   for (uint32_t probes = 0; probes < size; probes++) {
      if (!slots[index].name || strcmp(slots[index].name, name) == 0)
         return index;
      index = (index + 1) & mask;
   }
   return DRICONF_NO_SLOT;
}

// A fixed set, so the C locale has no say in what counts as blank.
static bool is_blank(char c)
{
   return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\v';
}

static const char *skip_blanks(const char *s)
{
   while (is_blank(*s))
      s++;
   return s;
}

static int digit_value(char c)
{
   if (c >= '0' && c <= '9')
      return c - '0';
   if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
   if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
   // Larger than every radix in use, so any other character, the terminating NUL included, ends
   // the digit loop.
   return 99;
}

// Sets *end to text itself when no digit was read, which callers take as failure. A sign is
// accepted only when sign is non-null, and it is reported there, not applied to the result.
// Overflow wraps modulo 2^64.
uint64_t driconf_parse_number(const char *text, const char **end, int *sign, bool decimal_only)
{
   const char *s = text;
   if (sign) {
      *sign = 1;
      if (*s == '-') {
         *sign = -1;
         s++;
      } else if (*s == '+') {
         s++;
      }
   }
   int radix = 10;
   bool digits = false;
   // With decimal_only a leading 0 has no special meaning: "010" reads as 10 instead of 8.
   if (!decimal_only && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      radix = 16;
      s += 2;
      digits = true; // the end lies after the x even when no digit follows
   } else if (!decimal_only && s[0] == '0') {
      radix = 8; // the leading 0 is itself an octal digit
   }
   uint64_t value = 0;
   while (digit_value(*s) < radix) {
      value = value * (uint64_t)radix + (uint64_t)digit_value(*s);
      digits = true;
      s++;
   }
   *end = digits ? s : text;
   return value;
}

// The float syntax of configuration files, evaluated in single precision from the most
// significant digit so that the result does not depend on the C library's locale or strtof.
static bool parse_float(const char *text, const char **end, float *out)
{
   const char *s = text;
   float sign = 1.0f;
   if (*s == '-') {
      sign = -1.0f;
      s++;
   } else if (*s == '+') {
      s++;
   }
   const char *int_start = s;
   while (*s >= '0' && *s <= '9')
      s++;
   const int int_digits = (int)(s - int_start);
   const char *frac_start = s;
   int frac_digits = 0;
   if (*s == '.') {
      frac_start = ++s;
      while (*s >= '0' && *s <= '9')
         s++;
      frac_digits = (int)(s - frac_start);
   }
   if (int_digits + frac_digits == 0) {
      *out = 0.0f;
      *end = text;
      return false;
   }
   int64_t exponent = 0;
   if (*s == 'e' || *s == 'E') {
      const char *e = s + 1;
      int64_t esign = 1;
      if (*e == '-') {
         esign = -1;
         e++;
      } else if (*e == '+') {
         e++;
      }
      // An e without digits after it is not consumed, so for "1e" the end stays at the e.
      if (*e >= '0' && *e <= '9') {
         while (*e >= '0' && *e <= '9') {
            // Stops growing at six digits, which keeps the int64_t from overflowing while the
            // remaining digits are still skipped.
            if (exponent < 100000)
               exponent = exponent * 10 + (*e - '0');
            e++;
         }
         exponent *= esign;
         s = e;
      }
   }
   // Weight of the first digit. "12.5e1" has two integer digits and exponent 1, so it starts at
   // 100 and sums 100 + 20 + 5 = 125.
   float scale = (float)pow(10.0, (double)(int_digits - 1 + exponent)) * sign;
   float value = 0.0f;
   for (int i = 0; i < int_digits + frac_digits; i++) {
      const char c = i < int_digits ? int_start[i] : frac_start[i - int_digits];
      value += (float)(c - '0') * scale;
      scale *= 0.1f;
   }
   *out = value;
   *end = s;
   return true;
}

// Leaves dst untouched on failure. For a string, dst must hold null or a heap copy, because the
// old pointer is freed. Numbers may be followed by blanks, but booleans must match to the last
// character.
bool driconf_parse_value(driconf_option_value *dst, driconf_type type, const char *text)
{
   const char *s = skip_blanks(text);
   const char *end = s;
   driconf_option_value v{};
   switch (type) {
   case DRICONF_BOOL:
      if (strcmp(s, "true") == 0) {
         dst->_bool = true;
         return true;
      }
      if (strcmp(s, "false") == 0) {
         dst->_bool = false;
         return true;
      }
      return false;
   case DRICONF_UINT64:
      // Without a sign pointer, "-1" yields no digits and is rejected.
      v._u64 = driconf_parse_number(s, &end, nullptr, false);
      break;
   case DRICONF_FLOAT:
      parse_float(s, &end, &v._float);
      break;
   case DRICONF_STRING: {
      char *copy = strndup(s, 1024);
      if (!copy)
         driconf_out_of_memory(__LINE__);
      free(const_cast<char *>(dst->_string));
      dst->_string = copy;
      return true;
   }
   case DRICONF_ENUM:
   case DRICONF_INT: {
      int sign = 1;
      const uint64_t n = driconf_parse_number(s, &end, &sign, false);
      // Unsigned arithmetic negates without signed overflow: "-5" becomes 0xfffffffb, which is -5.
      // Only the low 32 bits are kept, so "0xffffffff" reads as -1.
      v._int = (int32_t)((uint32_t)n * (uint32_t)sign);
      break;
   }
   default:
      return false;
   }
   // Rejects text without a number and text with leftovers: "08" stops after the octal 0, and the
   // 8 remains.
   if (end == s || *skip_blanks(end) != '\0')
      return false;
   *dst = v;
   return true;
}

// Parses "start:end" in the slot's type and stores both bounds only if the whole text is valid.
// Numeric bounds must strictly increase, since equal ones would mean no restriction.
bool driconf_parse_range(driconf_option_slot *slot, const char *text)
{
   char *copy = strdup(text);
   if (!copy)
      driconf_out_of_memory(__LINE__);
   char *sep = strchr(copy, ':');
   bool ok = false;
   if (sep) {
      *sep = '\0';
      // Zeroed because parsing a string frees the destination's previous pointer.
      driconf_option_value start{};
      driconf_option_value end{};
      ok = driconf_parse_value(&start, slot->type, copy) &&
           driconf_parse_value(&end, slot->type, sep + 1);
      if (ok) {
         switch (slot->type) {
         case DRICONF_INT:
         case DRICONF_ENUM:
            ok = start._int < end._int;
            break;
         case DRICONF_UINT64:
            ok = start._u64 < end._u64;
            break;
         case DRICONF_FLOAT:
            ok = end._float > start._float;
            break;
         default:
            break;
         }
      }
      if (ok) {
         slot->range_start = start;
         slot->range_end = end;
      } else if (slot->type == DRICONF_STRING) {
         free(const_cast<char *>(start._string));
         free(const_cast<char *>(end._string));
      }
   }
   free(copy);
   return ok;
}

// Both bounds are inclusive: 0 to 3 accepts 3 and refuses 4. Types without an order, such as
// booleans and strings, pass whatever the range.
bool driconf_value_in_range(const driconf_option_slot *slot, const driconf_option_value *value)
{
   const driconf_option_value &lo = slot->range_start;
   const driconf_option_value &hi = slot->range_end;
   switch (slot->type) {
   case DRICONF_ENUM:
   case DRICONF_INT:
      return lo._int == hi._int || (lo._int <= value->_int && value->_int <= hi._int);
   case DRICONF_UINT64:
      return lo._u64 == hi._u64 || (lo._u64 <= value->_u64 && value->_u64 <= hi._u64);
   case DRICONF_FLOAT:
      return lo._float == hi._float || (lo._float <= value->_float && value->_float <= hi._float);
   default:
      return true;
   }
}
