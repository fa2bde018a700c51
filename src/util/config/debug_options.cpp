/*
 * Turns text from environment variables into typed values and 64-bit flag sets, and writes debug
 * output to standard error. The boolean and flag getters fetch a variable and hand its text to a
 * parser that also accepts text from elsewhere, so the rules for null text sit in those parsers.
 * Flag text is split in two ways: one scan takes runs of name characters, the other cuts at list
 * separators only, so "a-b" is two tokens for the first and one for the second.
 */
#include "util/config/debug_options.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string_view>

#include "util/os/env.h"

void util_debug_write(const char *text)
{
  // Flushed first so that text printed earlier comes out before this message when both streams go
  // to the same terminal or file.
  fflush(stdout);
  fputs(text, stderr);
  fflush(stderr);
}

void util_debug_print(const char *format, ...)
{
  char buf[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  util_debug_write(buf);
}

bool util_parse_bool_text(const char *text, bool def)
{
  if (!text)
    return def;
  if (strcmp(text, "0") == 0)
    return false;
  if (strcmp(text, "1") == 0)
    return true;
  // The whole text is compared, so "no" followed by a space matches no word and ends up as def.
  for (const char *word : {"n", "no", "f", "false"}) {
    if (strcasecmp(text, word) == 0)
      return false;
  }
  for (const char *word : {"y", "yes", "t", "true"}) {
    if (strcasecmp(text, word) == 0)
      return true;
  }
  return def;
}

const char *util_debug_option_string(const char *name, const char *def)
{
  const char *value = util_env_get(name);
  return value ? value : def;
}

const char *util_debug_option_string_cached(const char *name, const char *def)
{
  const char *value = util_env_get_cached(name);
  return value ? value : def;
}

bool util_debug_option_bool(const char *name, bool def)
{
  return util_parse_bool_text(util_env_get(name), def);
}

int64_t util_debug_option_number(const char *name, int64_t def)
{
  const char *value = util_env_get(name);
  if (!value)
    return def;
  char *end;
  long long number = strtoll(value, &end, 0);
  // "12abc" gives 12, while "abc" leaves end at the start of the text and gives def. A number too
  // large for 64 bits arrives clamped to the nearest limit by strtoll.
  return end == value ? def : (int64_t)number;
}

namespace {

bool is_flag_name_char(char c)
{
  // The cast matters for bytes above 127: isalnum is undefined for negative values other than EOF,
  // and char may be signed.
  return isalnum((unsigned char)c) || c == '_';
}

// Whether name appears in text as a whole run of letters, digits and '_'.
bool flags_text_names(const char *text, std::string_view name)
{
  const char *p = text;
  while (*p) {
    while (*p && !is_flag_name_char(*p))
      p++;
    const char *start = p;
    while (*p && is_flag_name_char(*p))
      p++;
    // Comparing whole runs keeps "nosync" from selecting a row called "sync", which a plain
    // substring search would do.
    if (p > start && std::string_view(start, (size_t)(p - start)) == name)
      return true;
  }
  return false;
}

void print_flags_help(const char *option_name, const util_debug_flag_entry *table)
{
  util_debug_print("%s: help for %s:\n", "debug_parse_flags_option", option_name);
  // A first pass finds the longest name, so that the second can right-align the names in one
  // column.
  int width = 0;
  for (const util_debug_flag_entry *row = table; row->name; row++)
    width = (int)std::max<size_t>((size_t)width, strlen(row->name));
  for (const util_debug_flag_entry *row = table; row->name; row++) {
    util_debug_print("| %*s [0x%0*llx]%s%s\n", width, row->name, 16, (unsigned long long)row->value,
                     row->description ? " " : "", row->description ? row->description : "");
  }
}

bool is_list_separator(char c)
{
  return c == ',' || c == ' ' || c == '\n';
}

// Calls fn(token) for every non-empty piece of text between list separators, left to right.
template <typename Fn> void for_each_list_token(const char *text, Fn fn)
{
  const char *p = text;
  while (*p) {
    while (*p && is_list_separator(*p))
      p++;
    const char *start = p;
    while (*p && !is_list_separator(*p))
      p++;
    if (p > start)
      fn(std::string_view(start, (size_t)(p - start)));
  }
}

} // namespace

uint64_t debug_parse_flags_option(const char *option_name, const char *text,
                                  const util_debug_flag_entry *table, uint64_t def)
{
  if (!text)
    return def;
  if (strcmp(text, "help") == 0) {
    print_flags_help(option_name, table);
    return def;
  }
  if (!table->name || !*text)
    return 0;
  // Compared with the whole text: in "all,sync" the word "all" is merely looked up as a row name,
  // unlike in util_parse_flag_list, where any token may be "all".
  const bool all = strcmp(text, "all") == 0;
  uint64_t flags = 0;
  for (const util_debug_flag_entry *row = table; row->name; row++) {
    if (all || flags_text_names(text, row->name))
      flags |= row->value;
  }
  return flags;
}

uint64_t util_debug_option_flags(const char *name, const util_debug_flag_entry *table, uint64_t def)
{
  return debug_parse_flags_option(name, util_env_get(name), table, def);
}

uint64_t util_parse_flag_list(const char *text, const util_flag_name_entry *table)
{
  if (!text || !*text || !table->name)
    return 0;
  uint64_t flags = 0;
  for_each_list_token(text, [&](std::string_view token) {
    for (const util_flag_name_entry *row = table; row->name; row++) {
      if (token == "all" || token == row->name)
        flags |= row->value;
    }
  });
  return flags;
}

uint64_t util_parse_enable_list(const char *text, uint64_t initial, const util_flag_name_entry *table)
{
  if (!text)
    return initial;
  uint64_t flags = initial;
  for_each_list_token(text, [&](std::string_view token) {
    bool enable = true;
    // Reading token[0] needs no length check because empty tokens are not passed on. A lone "+"
    // becomes an empty name here.
    if (token[0] == '+' || token[0] == '-') {
      enable = token[0] == '+';
      token.remove_prefix(1);
    }
    if (token == "all") {
      // Replaces everything gathered so far, so order counts: "-all,b" leaves just b's value,
      // while "b,-all" leaves 0. The return ends this token, not the list.
      flags = enable ? ~UINT64_C(0) : 0;
      return;
    }
    for (const util_flag_name_entry *row = table; row->name; row++) {
      if (token == row->name)
        flags = enable ? flags | row->value : flags & ~row->value;
    }
  });
  return flags;
}
