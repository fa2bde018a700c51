// Typed getters of debug environment variables and parsers of flag lists.
#pragma once

#include <stdint.h>

// A row of a name table read by util_parse_flag_list and util_parse_enable_list; a row with a
// null name ends the table.
struct util_flag_name_entry {
  const char *name;
  uint64_t value;
};

// A row of a flag table read by debug_parse_flags_option; a row with a null name ends the table.
struct util_debug_flag_entry {
  const char *name;
  uint64_t value;
  const char *description; // or null
};

// Flushes standard output, then writes the text to standard error and flushes it.
void util_debug_write(const char *text);
// Formats into a 4096-byte buffer (longer output is cut) and writes it with util_debug_write.
void util_debug_print(const char *format, ...) __attribute__((format(printf, 1, 2)));

// "0", "n", "no", "f", "false" give false, "1", "y", "yes", "t", "true" give true (the words in
// any case, the digits exactly); anything else, null and the empty text included, gives def.
bool util_parse_bool_text(const char *text, bool def);

// The variable's value, or def when unset.
const char *util_debug_option_string(const char *name, const char *def);
// As util_debug_option_string, through the process-wide environment cache.
const char *util_debug_option_string_cached(const char *name, const char *def);
bool util_debug_option_bool(const char *name, bool def);
// strtoll in base 0 (decimal, 0x hexadecimal, leading-zero octal); def when unset or when no
// character could be parsed. Text after the number is ignored.
int64_t util_debug_option_number(const char *name, int64_t def);

// The flags of the table named in text: tokens are runs of letters, digits and '_', matched
// exactly; the whole text "all" selects every row. Null text gives def; "help" prints the table
// for option_name and gives def; empty text or an empty table gives 0.
uint64_t debug_parse_flags_option(const char *option_name, const char *text,
                                  const util_debug_flag_entry *table, uint64_t def);
// debug_parse_flags_option over the value of the variable.
uint64_t util_debug_option_flags(const char *name, const util_debug_flag_entry *table, uint64_t def);

// The union of the rows named in the list (separated by ',', ' ' or '\n'; "all" names every row).
// Null or empty text, or an empty table, gives 0.
uint64_t util_parse_flag_list(const char *text, const util_flag_name_entry *table);
// The initial set changed by the list, left to right: "name" or "+name" adds a row's value,
// "-name" removes it; "+all" sets and "-all" clears all 64 bits. Null text gives the initial set.
uint64_t util_parse_enable_list(const char *text, uint64_t initial, const util_flag_name_entry *table);
