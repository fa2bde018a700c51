// Driver-configuration files: the option-table lookup and the parsers of option values,
// numbers and ranges shared by the option declarations, the environment and the XML files.
#pragma once

#include <stdint.h>

#include "util/config/driconf.h"

// Result of driconf_find_slot when the table holds neither the name nor an empty slot.
inline constexpr uint32_t DRICONF_NO_SLOT = UINT32_MAX;

// The slot holding name, or the empty slot where it would go, in a table of 2^log2_size slots.
// When every slot holds another name the result is DRICONF_NO_SLOT: a full table never hands
// out a slot that belongs to another option.
uint32_t driconf_find_slot(const driconf_option_slot *slots, uint32_t log2_size, const char *name);

// Parses text by type into *dst. Non-string values are stored only when the whole text parses
// (leading and trailing whitespace allowed); a string replaces (and frees) the old string of
// *dst with a copy of at most 1024 characters of the text after its leading whitespace, and
// always succeeds.
bool driconf_parse_value(driconf_option_value *dst, driconf_type type, const char *text);

// Unsigned 64-bit number with an optional sign (when sign is given), in hexadecimal (0x...),
// octal (leading 0) or decimal, or decimal only. *end is set after the last digit, or to text
// itself when no digit was read.
uint64_t driconf_parse_number(const char *text, const char **end, int *sign, bool decimal_only);

// Parses "start:end" by the slot's type into its range; integers need start < end, floats
// end > start.
bool driconf_parse_range(driconf_option_slot *slot, const char *text);

// True when the value of a declared option lies within the slot's range.
bool driconf_value_in_range(const driconf_option_slot *slot, const driconf_option_value *value);

// Prints "<file>: <line>: out of memory." and aborts.
[[noreturn]] void driconf_out_of_memory(int line);
