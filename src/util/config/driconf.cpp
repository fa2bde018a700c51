// Driver-configuration files: option declarations, configuration-file search and the XML
// elements that select devices, applications and engines and set option values.
#include "util/config/driconf.h"
#include "util/os/exit_handler.h"

#include <dirent.h>
#include <errno.h>
#include <expat.h>
#include <fcntl.h>
#include <regex.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/os/blake3_digest.h"
#include "util/config/driconf_parse.h"
#include "util/mem/memctx.h"
#include "util/os/os_file.h"
#include "util/os/process_name.h"
#include "util/threads/threads.h"

// Tables hold 1 << 7 = 128 slots. The size is fixed, so declaring more distinct names than that
// leaves the surplus undeclared.
static constexpr uint32_t DRICONF_TABLE_LOG2 = 7;
static constexpr size_t DRICONF_PATH_MAX = 4096;
static constexpr int DRICONF_READ_CHUNK = 4096;

// What the element handlers share while one file is read. The names, versions and screen describe
// the running process and stay the same across files; the parser, the depths and the ignore marks
// are set afresh for each file by driconf_parse_file. The strings are borrowed and must outlive
// the parse.
struct driconf_parse_state {
   const char *file_name;
   XML_Parser parser;
   driconf_option_cache *cache;
   int screen;
   const char *driver_name;
   const char *exec_name;
   const char *kernel_driver_name;
   const char *device_name;
   const char *engine_name;
   const char *application_name;
   uint32_t engine_version;
   uint32_t application_version;
   // Zero, or the value device_depth had at the <device> that did not match. Keeping the depth
   // rather than a flag lets the end handler tell that element from others nested in it.
   int device_ignore;
   // The same scheme for <application> and <engine>, holding a value of application_depth.
   int application_ignore;
   int driconf_depth;
   int device_depth;
   int application_depth; // shared by <application> and <engine>
   int option_depth;
};

// ---------------------------------------------------------------------------------------------
// Messages

static bool debug_silent(void)
{
   // Matches "silent" anywhere in the variable, so it can stand in a list with other words.
   const char *debug = getenv("ZORN_DEBUG");
   return debug && strstr(debug, "silent");
}

static void driconf_warn_v(const char *prefix, const char *fmt, va_list args)
{
   // Warnings are off by default: they appear when LIBGL_DEBUG is set and does not contain
   // "quiet".
   const char *libgl_debug = getenv("LIBGL_DEBUG");
   if (!libgl_debug || strstr(libgl_debug, "quiet"))
      return;
   fputs("libGL: ", stderr);
   if (prefix)
      fputs(prefix, stderr);
   vfprintf(stderr, fmt, args);
   fputc('\n', stderr);
}

__attribute__((format(printf, 1, 2))) static void driconf_warn(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   driconf_warn_v(nullptr, fmt, args);
   va_end(args);
}

// A warning about an element or attribute, located at the parser's current position.
__attribute__((format(printf, 2, 3))) static void driconf_warn_at(driconf_parse_state *state,
                                                                 const char *fmt, ...)
{
   char prefix[DRICONF_PATH_MAX + 64];
   snprintf(prefix, sizeof(prefix), "Warning in %s line %d, column %d: ", state->file_name,
            (int)XML_GetCurrentLineNumber(state->parser),
            (int)XML_GetCurrentColumnNumber(state->parser));
   va_list args;
   va_start(args, fmt);
   driconf_warn_v(prefix, fmt, args);
   va_end(args);
}

// ---------------------------------------------------------------------------------------------
// Option declarations

static char *dup_or_abort(const char *text, int line)
{
   // Null text becomes an empty string, so a string option given its value here has a heap copy
   // that can be passed to free.
   char *copy = strdup(text ? text : "");
   if (!copy)
      driconf_out_of_memory(line);
   return copy;
}

// Copies just the member that the type selects. Strings are duplicated because the tables free
// their string values one by one, which must not reach the caller's option list.
static void store_default(driconf_option_value *dst, driconf_type type,
                          const driconf_option_value &src)
{
   switch (type) {
   case DRICONF_BOOL:
      dst->_bool = src._bool;
      break;
   case DRICONF_UINT64:
      dst->_u64 = src._u64;
      break;
   case DRICONF_STRING:
      dst->_string = dup_or_abort(src._string, __LINE__);
      break;
   case DRICONF_FLOAT:
      dst->_float = src._float;
      break;
   default:
      dst->_int = src._int;
      break;
   }
}

// Lets an environment variable with the option's own name replace the declared default. The text
// must both parse and lie in the slot's range, so the type and range have to be stored in the slot
// before this is called.
static void apply_environment_default(const driconf_option_slot *slot,
                                      driconf_option_value *value)
{
   const char *text = getenv(slot->name);
   if (!text)
      return;
   // Starts zeroed so that the failure path can free the string whether or not parsing stored one.
   driconf_option_value parsed{};
   bool ok = driconf_parse_value(&parsed, slot->type, text) &&
             driconf_value_in_range(slot, &parsed);
   if (!ok) {
      if (slot->type == DRICONF_STRING)
         free(const_cast<char *>(parsed._string));
      fprintf(stderr, "illegal environment value for %s: \"%s\".  Ignoring.\n", slot->name, text);
      return;
   }
   if (!debug_silent())
      fprintf(stderr, "ATTENTION: default value of option %s overridden by environment.\n",
              slot->name);
   // The duplicated default is released before the parsed value, with its own string, takes its
   // place.
   if (slot->type == DRICONF_STRING)
      free(const_cast<char *>(value->_string));
   *value = parsed;
}

// Declares the list into info, whose tree is the fresh root mem_ctx; false when a block of the
// tree cannot be allocated (info keeps what it holds so far, for driconf_info_destroy).
static bool declare_options(driconf_option_info *info, const driconf_option_desc *list,
                            uint32_t count, void *mem_ctx, const memctx_allocator *allocator)
{
   const uint32_t size = 1u << DRICONF_TABLE_LOG2;
   // The fields are set before anything can fail, so that driconf_info_destroy finds either null
   // tables or usable ones after a failed declaration.
   info->table_size_log2 = DRICONF_TABLE_LOG2;
   info->mem_ctx = mem_ctx;
   info->allocator = allocator;
   info->slots = nullptr;
   info->values = nullptr;
   if (!mem_ctx)
      return false;
   // Zeroed memory is needed: a null name marks a free slot, and the value of a free slot must
   // read as zero.
   info->slots = (driconf_option_slot *)memctx_zalloc_array(mem_ctx, sizeof(driconf_option_slot),
                                                             size);
   info->values = (driconf_option_value *)memctx_zalloc_array(
      mem_ctx, sizeof(driconf_option_value), size);
   if (!info->slots || !info->values)
      return false;

   for (uint32_t i = 0; i < count; i++) {
      const driconf_option_desc &opt = list[i];
      // A section entry carries no value and takes no slot.
      if (opt.type == DRICONF_SECTION)
         continue;
      // Gives the slot already holding this name or a free one to claim; the slot's name tells the
      // two apart.
      const uint32_t index = driconf_find_slot(info->slots, info->table_size_log2, opt.name);
      if (index == DRICONF_NO_SLOT) {
         // Every slot already names another option: leave this one undeclared rather than
         // sharing a slot with an unrelated option.
         fprintf(stderr, "driconf: no room to declare option %s; ignoring it.\n", opt.name);
         continue;
      }
      driconf_option_slot *slot = &info->slots[index];
      driconf_option_value *value = &info->values[index];
      // A later entry of the same name replaces the earlier type, range and default.
      if (slot->name && slot->type == DRICONF_STRING)
         free(const_cast<char *>(value->_string));
      // The name is duplicated once per slot. If that fails the name stays null, so the slot still
      // counts as free and its value is not released as a string.
      if (!slot->name && !(slot->name = memctx_strdup(mem_ctx, opt.name)))
         return false;
      *value = driconf_option_value{};
      slot->type = opt.type;
      slot->range_start = opt.range_start;
      slot->range_end = opt.range_end;
      store_default(value, opt.type, opt.default_value);
      apply_environment_default(slot, value);
   }
   return true;
}

// Variant without an allocator: a failed allocation ends in driconf_out_of_memory instead of being
// reported. The null allocator is recorded in info, where driconf_load_config later reads it to
// make the same choice.
void driconf_declare_options(driconf_option_info *info, const driconf_option_desc *list,
                             uint32_t count)
{
   if (!declare_options(info, list, count, memctx_create(nullptr), nullptr))
      driconf_out_of_memory(__LINE__);
}

bool driconf_declare_options_with(driconf_option_info *info, const driconf_option_desc *list,
                                  uint32_t count, const memctx_allocator *allocator)
{
   if (declare_options(info, list, count, memctx_create_with(allocator), allocator))
      return true;
   // Releases what the failed declaration had built, including strings already duplicated, so the
   // caller has nothing to clean up after false.
   driconf_info_destroy(info);
   return false;
}

// String values come from the C heap and not from the memory context, so they are freed one by
// one, and before the context, since the slots that identify them go away with it. Caches loaded
// from this info use its slots and allocate their values in its context, so they must be destroyed
// first.
void driconf_info_destroy(driconf_option_info *info)
{
   const uint32_t size = 1u << info->table_size_log2;
   if (info->slots && info->values) {
      for (uint32_t i = 0; i < size; i++) {
         if (info->slots[i].name && info->slots[i].type == DRICONF_STRING)
            free(const_cast<char *>(info->values[i]._string));
      }
   }
   memctx_free(info->mem_ctx); // the tables and the names with it
   info->mem_ctx = nullptr;
   info->slots = nullptr;
   info->values = nullptr;
}

// Frees the cache's own values and string copies. The slots are read to find the strings but not
// freed, since they belong to the info the cache was loaded from, which must still exist here.
void driconf_cache_destroy(driconf_option_cache *cache)
{
   const uint32_t size = 1u << cache->table_size_log2;
   if (cache->slots && cache->values) {
      for (uint32_t i = 0; i < size; i++) {
         if (cache->slots[i].name && cache->slots[i].type == DRICONF_STRING)
            free(const_cast<char *>(cache->values[i]._string));
      }
   }
   memctx_free(cache->values);
   cache->values = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Queries

static const driconf_option_value *lookup(const driconf_option_cache *cache, const char *name)
{
   // An undeclared name may lead to a free slot, whose value is zero, or to no slot when the table
   // is full. The getters therefore give false or 0 in both cases. They do not compare types, so
   // the caller must ask for the declared one; driconf_has_option can check it.
   const uint32_t index = driconf_find_slot(cache->slots, cache->table_size_log2, name);
   if (index == DRICONF_NO_SLOT)
      return nullptr;
   return &cache->values[index];
}

bool driconf_has_option(const driconf_option_cache *cache, const char *name, driconf_type type)
{
   const uint32_t index = driconf_find_slot(cache->slots, cache->table_size_log2, name);
   // The name test rejects a free slot, which the search may return for an undeclared name.
   return index != DRICONF_NO_SLOT && cache->slots[index].name && cache->slots[index].type == type;
}

bool driconf_get_bool(const driconf_option_cache *cache, const char *name)
{
   const driconf_option_value *v = lookup(cache, name);
   return v ? v->_bool : false;
}

int32_t driconf_get_int(const driconf_option_cache *cache, const char *name)
{
   const driconf_option_value *v = lookup(cache, name);
   return v ? v->_int : 0;
}

float driconf_get_float(const driconf_option_cache *cache, const char *name)
{
   const driconf_option_value *v = lookup(cache, name);
   return v ? v->_float : 0.0f;
}

// ---------------------------------------------------------------------------------------------
// Element handlers

enum driconf_element { EL_APPLICATION, EL_DEVICE, EL_DRICONF, EL_ENGINE, EL_OPTION, EL_UNKNOWN };

// Binary search whose result index is cast straight to driconf_element, so the names must stay
// sorted and in the same order as the enumerators. For "engine" the range 0 to 4 first tries
// "driconf" at 2, then "engine" at 3, which is EL_ENGINE.
static driconf_element element_of(const char *name)
{
   static const char *const names[] = {"application", "device", "driconf", "engine", "option"};
   int lo = 0;
   int hi = (int)(sizeof(names) / sizeof(names[0])) - 1;
   while (lo <= hi) {
      const int mid = (lo + hi) / 2;
      const int cmp = strcmp(name, names[mid]);
      if (cmp == 0)
         return (driconf_element)mid;
      if (cmp < 0)
         hi = mid - 1;
      else
         lo = mid + 1;
   }
   return EL_UNKNOWN;
}

static bool ignoring(const driconf_parse_state *state)
{
   return state->device_ignore || state->application_ignore;
}

// The compiler of extended patterns copies an atom's tree for each repetition it expands (up
// to m copies for {n,m}, two for + and *), so repetitions stacked on one atom or nested in
// groups grow the compiled pattern exponentially: a few dozen characters from a configuration
// file can take gigabytes. Compilation also follows chains of nodes that match the empty string
// (a repeated empty group) by recursion, a stack frame per node, so that tens of thousands of
// nodes overflow the stack. This bounds the nodes that compilation may build by multiplying out
// the repetitions, low enough that the deepest chain stays within a small part of a thread's
// stack; a pattern past the bound is refused like an invalid one.
constexpr uint64_t regex_node_limit = 1u << 12;

// An unbounded repetition (*, + or {n,}) of an atom that can match the empty string makes a loop
// of nodes that match it; the closures of such loops, which compilation works out node by node,
// take time about cubic in the nodes they span: "((){20,}){100}", some 2,300 nodes, takes
// seconds, where a pattern of as many nodes without such a loop takes milliseconds. A pattern
// with one is held to this lower bound (tens of milliseconds at most).
constexpr uint64_t regex_empty_loop_node_limit = 1u << 8;

static uint64_t regex_clamp(uint64_t n)
{
   // Everything past the limit collapses to 4097. Two clamped values multiply to under 17 million,
   // so the 64-bit counts cannot overflow however many repetitions are stacked.
   return n > regex_node_limit ? regex_node_limit + 1 : n;
}

// A repetition: the factor it multiplies its atom by, whether it may repeat it no times and
// whether it has no upper bound.
struct regex_repeat {
   // The factor is an upper estimate of copies, not an exact count: one more than the largest
   // bound, or two more when there is no upper bound.
   uint64_t factor;
   bool optional, unbounded;
};

// The repetition at p, and its length in *len.
static regex_repeat regex_repeat_at(const char *p, size_t *len)
{
   if (*p != '{') {
      *len = 1;
      // "*" gives {2, optional, unbounded}, "+" the same but not optional, and "?" the same but
      // not unbounded.
      return {2, *p != '+', *p != '?'};
   }
   uint64_t largest = 0, n = 0, least = 0;
   size_t i = 1;
   bool open_end = false, comma = false;
   for (; p[i] && p[i] != '}'; i++) {
      if (p[i] >= '0' && p[i] <= '9') {
         n = regex_clamp(n * 10 + (uint64_t)(p[i] - '0'));
      } else if (p[i] == ',') {
         // The digits before the comma are the lower bound and, for now, the largest number seen.
         // In "{2,5}" both become 2, then n restarts and reaches 5, giving factor 6.
         largest = least = n;
         n = 0;
         comma = true;
         // A brace right after the comma means no upper bound: "{3,}" gives factor 3 + 2 = 5.
         open_end = p[i + 1] == '}';
      }
   }
   *len = p[i] ? i + 1 : i;
   // Without a comma the single number is also the lower bound, so "{0}" counts as optional.
   if (!comma)
      least = n;
   largest = n > largest ? n : largest;
   return {regex_clamp(largest + (open_end ? 2 : 1)), least == 0, open_end};
}

// Whether the atom at p (of len characters, not a group) matches the empty string: the anchors.
static bool regex_atom_matches_empty(const char *p, size_t len)
{
   if (*p == '^' || *p == '$')
      return true;
   // The length test must come before strchr, which would also find the terminating null after a
   // lone backslash.
   return *p == '\\' && len == 2 && strchr("bB<>`'", p[1]) != nullptr;
}

// Walks the pattern once, without recursion, and estimates the nodes of each open group. An atom
// adds to its group, a repetition multiplies the last atom, and a closing parenthesis turns the
// group into one atom of its parent. For "(ab{3})+" the b grows from 1 to 4, the group holds 5,
// the closed group counts 6 and the "+" makes it 12. Returns false as soon as the bound is passed.
static bool regex_size_fits(const char *pattern)
{
   constexpr int max_depth = 64;
   uint64_t group[max_depth + 1] = {}; // the nodes of the group open at each depth
   uint64_t last[max_depth + 1] = {};  // the nodes of the last atom read at each depth
   // At each depth: whether the alternative read so far matches the empty string without its
   // last atom, whether that atom does, and whether an earlier alternative of the group does.
   bool before[max_depth + 1] = {true}, last_empty[max_depth + 1] = {},
        alternative_empty[max_depth + 1] = {};
   // Once set it stays set, and lowers the bound for the whole pattern from 4096 to 256 nodes.
   bool empty_loop = false;
   int depth = 0;
   // An alternative with no atom yet, shown by a zero last count, matches the empty string too.
   const auto sequence_empty = [&](int d) { return before[d] && (last[d] == 0 || last_empty[d]); };
   const auto too_large = [&](int d) {
      return group[d] > (empty_loop ? regex_empty_loop_node_limit : regex_node_limit);
   };
   for (const char *p = pattern; *p;) {
      uint64_t atom = 1;
      size_t len = 1;
      bool atom_empty = false;
      if (*p == '\\') {
         // A backslash at the very end has length 1, so that the scan does not step over the
         // terminator.
         len = p[1] ? 2 : 1;
         atom_empty = regex_atom_matches_empty(p, len);
      } else if (*p == '[') {
         // A bracket expression: a ']' first is a member, and so is every ']' of "[:", "[." or
         // "[=" classes.
         size_t i = 1;
         // In "[]a]" the first "]" is skipped here and the set ends at the second, for a length of
         // 4. The set counts as one node whatever its size.
         if (p[i] == '^')
            i++;
         if (p[i] == ']')
            i++;
         while (p[i] && p[i] != ']') {
            if (p[i] == '[' && (p[i + 1] == ':' || p[i + 1] == '.' || p[i + 1] == '=')) {
               const char close = p[i + 1];
               i += 2;
               while (p[i] && !(p[i] == close && p[i + 1] == ']'))
                  i++;
               if (p[i])
                  i += 2;
            } else {
               i++;
            }
         }
         len = p[i] ? i + 1 : i;
      } else if (*p == '(') {
         // The arrays have one entry for the top level and 64 for groups, so deeper nesting is
         // refused before it would index past them.
         if (depth == max_depth)
            return false;
         depth++;
         // An earlier group at this depth may have left its values behind, so all of them are
         // reset.
         group[depth] = last[depth] = 0;
         before[depth] = true;
         last_empty[depth] = alternative_empty[depth] = false;
         p++;
         continue;
      } else if (*p == ')' && depth > 0) {
         // The extra node stands for the group itself, so even "()" counts as 1 and repetitions of
         // it still grow the total.
         atom = group[depth] + 1;
         atom_empty = alternative_empty[depth] || sequence_empty(depth);
         depth--;
      } else if (*p == '|') {
         // The finished alternative has to be judged before the next two lines clear the state it
         // is judged from.
         alternative_empty[depth] = alternative_empty[depth] || sequence_empty(depth);
         last[depth] = 0;
         before[depth] = true;
         group[depth] = regex_clamp(group[depth] + 1);
         p++;
         continue;
      } else if (*p == '*' || *p == '+' || *p == '?' || *p == '{') {
         const regex_repeat repeat = regex_repeat_at(p, &len);
         // Tested before an optional repetition marks the atom as empty below. "a*" is thus no
         // empty loop, but in "a**" the second star repeats something that can match nothing and
         // sets the flag.
         if (repeat.unbounded && last[depth] != 0 && last_empty[depth])
            empty_loop = true;
         if (repeat.optional)
            last_empty[depth] = true;
         const uint64_t grown = regex_clamp(last[depth] * repeat.factor);
         // Swaps the old size of the last atom for the grown one. The group's count includes that
         // atom, so the unsigned subtraction cannot wrap. For "a{3}{4}" the count goes from 1 to 4
         // and then to 20.
         group[depth] = regex_clamp(group[depth] + grown - last[depth]);
         last[depth] = grown;
         if (too_large(depth))
            return false;
         p += len;
         continue;
      } else {
         atom_empty = regex_atom_matches_empty(p, len);
      }
      // Folds the previous atom into the part already read, so it must run before the new atom
      // overwrites that state. After a closing parenthesis, depth already names the parent group.
      before[depth] = sequence_empty(depth);
      last_empty[depth] = atom_empty;
      group[depth] = regex_clamp(group[depth] + atom);
      last[depth] = atom;
      if (too_large(depth))
         return false;
      p += len;
   }
   // Groups left open count too (the compiler refuses them, but only once it has read them).
   uint64_t nodes = 0;
   for (int d = 0; d <= depth; d++)
      nodes = regex_clamp(nodes + group[d]);
   // Repeats the test over all open depths, because a loop found late lowers the bound for groups
   // that were counted under the higher one.
   return nodes <= (empty_loop ? regex_empty_loop_node_limit : regex_node_limit);
}

static bool regex_matches(driconf_parse_state *state, const char *pattern, const char *text,
                          const char *attr, bool *matches)
{
   regex_t re;
   // The size test runs first because compiling is itself the expensive step. If either fails, the
   // caller's result is left untouched, and nothing has been compiled that would need regfree.
   if (!regex_size_fits(pattern) || regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0) {
      driconf_warn_at(state, "Invalid %s=\"%s\".", attr, pattern);
      return false;
   }
   *matches = regexec(&re, text, 0, nullptr, 0) == 0;
   // The search is not anchored: the pattern "foo" also matches "myfoo2" unless it uses "^" and
   // "$".
   regfree(&re);
   return true;
}

// Borrows the option range parser by filling a temporary integer slot. Both ends are inclusive. On
// unparsable text it warns and returns false without setting the result, and the callers then
// leave the element in force.
static bool version_in_range(driconf_parse_state *state, const char *text, uint32_t version,
                             const char *attr, bool *inside)
{
   driconf_option_slot range{};
   range.type = DRICONF_INT;
   if (!driconf_parse_range(&range, text)) {
      driconf_warn_at(state, "Failed to parse %s range=\"%s\".", attr, text);
      return false;
   }
   const int32_t v = (int32_t)version;
   *inside = range.range_start._int <= v && v <= range.range_end._int;
   return true;
}

// Hashes the file of the running executable, read whole into memory. Failing to find or read it
// counts as a mismatch. The text is compared exactly, so the letter case must be the one
// util_hash32_to_hex writes.
static bool executable_blake3_equals(const char *hex)
{
   char path[DRICONF_PATH_MAX];
   if (util_process_exe_path(path, sizeof(path)) == 0)
      return false;
   size_t size = 0;
   char *content = util_file_read_all(path, &size);
   if (!content)
      return false;
   uint8_t digest[UTIL_HASH32_SIZE];
   util_blake3_digest(content, size, digest);
   free(content);
   char text[UTIL_HASH32_HEX_SIZE];
   util_hash32_to_hex(text, digest);
   return strcmp(text, hex) == 0;
}

// Decides whether the options in this <application> apply. An element without conditions applies
// to every process. The verdict is left in application_ignore, which start_option consults through
// ignoring().
static void driconf_match_application(driconf_parse_state *state, const XML_Char **attrs)
{
   const char *executable = nullptr, *executable_regexp = nullptr, *blake3 = nullptr;
   const char *application_name_match = nullptr, *application_versions = nullptr;
   // Expat passes names and values alternating in one array that ends with a null name.
   for (int i = 0; attrs[i]; i += 2) {
      const char *name = attrs[i];
      const char *value = attrs[i + 1];
      if (strcmp(name, "name") == 0)
         ; // accepted, not used
      else if (strcmp(name, "executable") == 0)
         executable = value;
      else if (strcmp(name, "executable_regexp") == 0)
         executable_regexp = value;
      else if (strcmp(name, "blake3") == 0)
         blake3 = value;
      else if (strcmp(name, "application_name_match") == 0)
         application_name_match = value;
      else if (strcmp(name, "application_versions") == 0)
         application_versions = value;
      else
         driconf_warn_at(state, "unknown application attribute: %s.", name);
   }

   bool ignore = false;
   bool matches = true;
   // A differing executable name settles it at once. An equal one falls through, so a regular
   // expression given as well must also match. Of executable_regexp, blake3 and
   // application_name_match, just the first one present is tested, in that order.
   if (executable && strcmp(executable, state->exec_name) != 0) {
      ignore = true;
   } else if (executable_regexp) {
      if (regex_matches(state, executable_regexp, state->exec_name, "executable_regexp",
                        &matches))
         ignore = !matches;
   } else if (blake3) {
      // A 32-byte digest is 64 hexadecimal digits, so any other length can be rejected without
      // reading the executable.
      if (strlen(blake3) != 64) {
         driconf_warn_at(state, "Incorrect blake3 application attribute");
         ignore = true;
      } else {
         ignore = !executable_blake3_equals(blake3);
      }
   } else if (application_name_match) {
      if (regex_matches(state, application_name_match, state->application_name,
                        "application_name_match", &matches))
         ignore = !matches;
   }

   bool inside = true;
   // Checked in addition to the name tests: it can exclude an application that they accepted but
   // not bring one back.
   if (application_versions &&
       version_in_range(state, application_versions, state->application_version,
                        "application_versions", &inside) &&
       !inside)
      ignore = true;

   if (ignore)
      state->application_ignore = state->application_depth;
}

static void start_device(driconf_parse_state *state, const XML_Char **attrs)
{
   if (!state->driconf_depth)
      driconf_warn_at(state, "<device> should be inside <driconf>.");
   if (state->device_depth)
      driconf_warn_at(state, "nested <device> elements.");
   // Counted even inside an ignored element, because the end handler lowers the depth for every
   // closing tag.
   state->device_depth++;
   if (ignoring(state))
      return;

   const char *driver = nullptr, *screen = nullptr, *kernel_driver = nullptr, *device = nullptr;
   for (int i = 0; attrs[i]; i += 2) {
      if (strcmp(attrs[i], "driver") == 0)
         driver = attrs[i + 1];
      else if (strcmp(attrs[i], "screen") == 0)
         screen = attrs[i + 1];
      else if (strcmp(attrs[i], "kernel_driver") == 0)
         kernel_driver = attrs[i + 1];
      else if (strcmp(attrs[i], "device") == 0)
         device = attrs[i + 1];
      else
         driconf_warn_at(state, "unknown device attribute: %s.", attrs[i]);
   }

   // An attribute left out matches anything, while one that is present fails against a name the
   // caller did not supply.
   const bool wrong_driver = driver && (!state->driver_name || strcmp(driver, state->driver_name));
   const bool wrong_kernel =
      kernel_driver && (!state->kernel_driver_name || strcmp(kernel_driver, state->kernel_driver_name));
   const bool wrong_device = device && (!state->device_name || strcmp(device, state->device_name));
   if (wrong_driver || wrong_kernel || wrong_device) {
      state->device_ignore = state->device_depth;
      return;
   }
   if (screen) {
      const char *text = screen;
      while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' ||
             *text == '\v')
         text++;
      const char *end;
      int sign;
      const uint64_t n = driconf_parse_number(text, &end, &sign, false);
      const char *rest = end;
      while (*rest == ' ' || *rest == '\t' || *rest == '\n' || *rest == '\r' || *rest == '\f' ||
             *rest == '\v')
         rest++;
      // Something other than white space after the number, or no number at all, draws a warning
      // but does not exclude the device.
      if (end == text || *rest) {
         driconf_warn_at(state, "illegal screen number: %s.", screen);
      } else if ((int)((uint32_t)n * (uint32_t)sign) != state->screen) {
         state->device_ignore = state->device_depth;
      }
   }
}

// Works like the <application> handling and shares its depth and ignore mark, so the two kinds of
// element are treated as one level. The name and version tests are independent, and failing either
// one excludes the block.
static void start_engine(driconf_parse_state *state, const XML_Char **attrs)
{
   if (!state->device_depth)
      driconf_warn_at(state, "<engine> should be inside <device>.");
   if (state->application_depth)
      driconf_warn_at(state, "nested <application> or <engine> elements.");
   state->application_depth++;
   if (ignoring(state))
      return;

   const char *name_match = nullptr, *versions = nullptr;
   for (int i = 0; attrs[i]; i += 2) {
      if (strcmp(attrs[i], "name") == 0)
         ; // accepted, not used
      else if (strcmp(attrs[i], "engine_name_match") == 0)
         name_match = attrs[i + 1];
      else if (strcmp(attrs[i], "engine_versions") == 0)
         versions = attrs[i + 1];
      else
         driconf_warn_at(state, "unknown application attribute: %s.", attrs[i]);
   }
   bool matches = true;
   if (name_match &&
       regex_matches(state, name_match, state->engine_name, "engine_name_match", &matches) &&
       !matches) {
      state->application_ignore = state->application_depth;
   }
   bool inside = true;
   if (versions &&
       version_in_range(state, versions, state->engine_version, "engine_versions", &inside) &&
       !inside) {
      state->application_ignore = state->application_depth;
   }
}

static void start_option(driconf_parse_state *state, const XML_Char **attrs)
{
   if (!state->application_depth)
      driconf_warn_at(state, "<option> should be inside <application>.");
   if (state->option_depth)
      driconf_warn_at(state, "nested <option> elements.");
   // Counted before the early return, since the matching end tag is counted down in any case.
   state->option_depth++;
   if (ignoring(state))
      return;

   const char *name = nullptr, *value = nullptr;
   for (int i = 0; attrs[i]; i += 2) {
      if (strcmp(attrs[i], "name") == 0)
         name = attrs[i + 1];
      else if (strcmp(attrs[i], "value") == 0)
         value = attrs[i + 1];
      else
         driconf_warn_at(state, "unknown option attribute: %s.", attrs[i]);
   }
   if (!name)
      driconf_warn_at(state, "name attribute missing in option.");
   if (!value)
      driconf_warn_at(state, "value attribute missing in option.");
   if (!name || !value)
      return;

   // Values go into the cache and not into the info, whose defaults stay usable for other caches.
   // A later match for the same option overwrites an earlier one, so the order in which files are
   // read sets their priority.
   driconf_option_cache *cache = state->cache;
   const uint32_t index = driconf_find_slot(cache->slots, cache->table_size_log2, name);
   if (index == DRICONF_NO_SLOT || !cache->slots[index].name)
      return; // not an option of this driver
   // The environment wins over files. Its value was already taken as the default when the options
   // were declared, so the file's value only has to be skipped. A variable with an illegal value
   // blocks the file as well, which leaves the declared default.
   if (getenv(name)) {
      if (!debug_silent())
         fprintf(stderr, "ATTENTION: option value of option %s ignored.\n", name);
      return;
   }
   if (!driconf_parse_value(&cache->values[index], cache->slots[index].type, value))
      driconf_warn_at(state, "illegal option value: %s.", value);
}

static void XMLCALL driconf_start_element(void *data, const XML_Char *name, const XML_Char **attrs)
{
   driconf_parse_state *state = (driconf_parse_state *)data;
   switch (element_of(name)) {
   case EL_DRICONF:
      if (state->driconf_depth)
         driconf_warn_at(state, "nested <driconf> elements.");
      if (attrs[0])
         driconf_warn_at(state, "attributes specified on <driconf> element.");
      state->driconf_depth++;
      break;
   case EL_DEVICE:
      start_device(state, attrs);
      break;
   case EL_APPLICATION:
      if (!state->device_depth)
         driconf_warn_at(state, "<application> should be inside <device>.");
      if (state->application_depth)
         driconf_warn_at(state, "nested <application> or <engine> elements.");
      state->application_depth++;
      if (!ignoring(state))
         driconf_match_application(state, attrs);
      break;
   case EL_ENGINE:
      start_engine(state, attrs);
      break;
   case EL_OPTION:
      start_option(state, attrs);
      break;
   case EL_UNKNOWN:
      // Unknown elements change no depth and no ignore mark, so known elements inside them are
      // handled as if the wrapper were absent.
      driconf_warn_at(state, "unknown element: %s.", name);
      break;
   }
}

static void XMLCALL driconf_end_element(void *data, const XML_Char *name)
{
   driconf_parse_state *state = (driconf_parse_state *)data;
   switch (element_of(name)) {
   case EL_DRICONF:
      state->driconf_depth--;
      break;
   case EL_DEVICE:
      // Compared before the depth is lowered. If the device at depth 1 is ignored, the end of one
      // nested at depth 2 does not match and the mark stays; the end at depth 1 clears it.
      if (state->device_depth == state->device_ignore)
         state->device_ignore = 0;
      state->device_depth--;
      break;
   case EL_APPLICATION:
   case EL_ENGINE:
      // Clearing the mark here lets the next sibling <application> or <engine> be judged on its
      // own.
      if (state->application_depth == state->application_ignore)
         state->application_ignore = 0;
      state->application_depth--;
      break;
   case EL_OPTION:
      state->option_depth--;
      break;
   case EL_UNKNOWN:
      break;
   }
}

// ---------------------------------------------------------------------------------------------
// Files

static void driconf_parse_file(driconf_parse_state *state, const char *path)
{
   XML_Parser parser = XML_ParserCreate(nullptr);
   if (!parser)
      driconf_out_of_memory(__LINE__);
   XML_SetElementHandler(parser, driconf_start_element, driconf_end_element);
   XML_SetUserData(parser, state);
   state->file_name = path;
   state->parser = parser;
   // A previous file that stopped at a syntax error may have left elements open, so the depths and
   // marks must not carry over.
   state->device_ignore = 0;
   state->application_ignore = 0;
   state->driconf_depth = 0;
   state->device_depth = 0;
   state->application_depth = 0;
   state->option_depth = 0;

   // Opened without blocking, so that a FIFO (or a link to one) cannot stall the caller, and
   // read only when it is a regular file.
   const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
   if (fd < 0) {
      driconf_warn("Can't open configuration file %s: %s.", path, strerror(errno));
      XML_ParserFree(parser);
      return;
   }
   struct stat st;
   // Checks the opened descriptor rather than the path, so the answer is about the very file that
   // will be read.
   if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      driconf_warn("Configuration file %s is not a regular file.", path);
      close(fd);
      XML_ParserFree(parser);
      state->parser = nullptr;
      return;
   }
   for (;;) {
      // Reading straight into the parser's own buffer saves a copy. A fresh buffer has to be
      // requested for each chunk.
      void *buffer = XML_GetBuffer(parser, DRICONF_READ_CHUNK);
      if (!buffer) {
         driconf_warn("Can't allocate parser buffer.");
         break;
      }
      ssize_t n;
      do {
         // A read interrupted by a signal is repeated instead of being taken for an error.
         n = read(fd, buffer, DRICONF_READ_CHUNK);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
         driconf_warn("Error reading from configuration file %s: %s.", path, strerror(errno));
         break;
      }
      // An empty read is passed on as the final chunk, which lets expat report a document that
      // ends too early. Options set before an error keep their new values.
      if (XML_ParseBuffer(parser, (int)n, n == 0) != XML_STATUS_OK) {
         driconf_warn("Error in %s line %d, column %d: %s.", path,
                      (int)XML_GetCurrentLineNumber(parser),
                      (int)XML_GetCurrentColumnNumber(parser),
                      XML_ErrorString(XML_GetErrorCode(parser)));
         break;
      }
      if (n == 0)
         break;
   }
   close(fd);
   XML_ParserFree(parser);
   state->parser = nullptr;
}

static int driconf_conf_file_filter(const struct dirent *entry)
{
   // Some file systems do not report a type, so unknown entries pass, as do links; the check after
   // opening settles both.
   if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_REG && entry->d_type != DT_LNK)
      return 0;
   const size_t len = strlen(entry->d_name);
   // The length must exceed 5, so a file named just ".conf" is left out and "a.conf" is taken.
   return len > 5 && strcmp(entry->d_name + len - 5, ".conf") == 0;
}

static void driconf_parse_dir(driconf_parse_state *state, const char *dir)
{
   struct dirent **entries = nullptr;
   // Sorting by name makes the order predictable: a setting in "10-b.conf" replaces the same one
   // from "00-a.conf". A directory that cannot be read is passed over silently.
   const int count = scandir(dir, &entries, driconf_conf_file_filter, alphasort);
   if (count < 0)
      return;
   for (int i = 0; i < count; i++) {
      char path[DRICONF_PATH_MAX];
      const int len = snprintf(path, sizeof(path), "%s/%s", dir, entries[i]->d_name);
      // Entries that are not regular files (after links) are refused by the file's reader.
      if (len > 0 && (size_t)len < sizeof(path))
         driconf_parse_file(state, path);
      free(entries[i]);
   }
   free(entries);
}

static const char *driconf_exec_name_value;
// Guards the one-time setup below, so threads loading configurations at the same moment share a
// single copy of the name.
static once_flag driconf_exec_name_once = ONCE_FLAG_INIT;

static void driconf_exec_name_free(void)
{
   free((void *)driconf_exec_name_value);
   // The once flag stays used after this, so a later driconf_exec_name finds null and returns an
   // empty string instead of freed memory.
   driconf_exec_name_value = nullptr;
}

static void driconf_exec_name_init(void)
{
   // Read once per process; changing the variable after the first load has no effect.
   const char *name = getenv("ZORN_DRICONF_EXECUTABLE_OVERRIDE");
   if (!name)
      name = util_process_name();
   // Kept for the rest of the process (or until the library is unloaded), as the process name
   // itself is.
   driconf_exec_name_value = strdup(name ? name : "");
   util_exit_handler_add(driconf_exec_name_free);
}

static const char *driconf_exec_name(void)
{
   call_once(&driconf_exec_name_once, driconf_exec_name_init);
   return driconf_exec_name_value ? driconf_exec_name_value : "";
}

// Builds a cache of option values in two stages: a copy of the declared defaults, then the
// configuration files on top, in rising priority. The cache borrows the slots of info and
// allocates its values in its context, so info must outlive it. Missing or faulty files do not
// make this fail.
bool driconf_load_config(driconf_option_cache *cache, const driconf_option_info *info,
                         const driconf_load_params *params)
{
   const uint32_t size = 1u << info->table_size_log2;
   cache->slots = info->slots;
   cache->table_size_log2 = info->table_size_log2;
   cache->values = (driconf_option_value *)memctx_alloc_array(
      info->mem_ctx, sizeof(driconf_option_value), size);
   if (!cache->values) {
      // Follows how the options were declared: without an allocator running out of memory is
      // fatal, with one it is reported to the caller.
      if (!info->allocator)
         driconf_out_of_memory(__LINE__);
      return false;
   }
   // This also copies the string pointers, which still belong to info. The loop below gives the
   // cache its own strings; otherwise both destroy functions would free the same memory.
   memcpy(cache->values, info->values, size * sizeof(driconf_option_value));
   for (uint32_t i = 0; i < size; i++) {
      if (info->slots[i].name && info->slots[i].type == DRICONF_STRING)
         cache->values[i]._string = dup_or_abort(info->values[i]._string, __LINE__);
   }

   driconf_parse_state state{};
   state.cache = cache;
   state.screen = params->screen;
   state.driver_name = params->driver_name;
   state.exec_name = driconf_exec_name();
   state.kernel_driver_name = params->kernel_driver_name;
   state.device_name = params->device_name;
   // Engine and application names are handed to regexec, which needs a string. The driver, kernel
   // driver and device names may stay null, as start_device tests for that.
   state.engine_name = params->engine_name ? params->engine_name : "";
   state.application_name = params->application_name ? params->application_name : "";
   state.engine_version = params->engine_version;
   state.application_version = params->application_version;

   const char *configdir = getenv("DRIRC_CONFIGDIR");
   // The variable replaces both system-wide locations, the directory and the single file, but not
   // the file in the home directory.
   if (configdir) {
      driconf_parse_dir(&state, configdir);
   } else {
      driconf_parse_dir(&state, "/usr/local/share/drirc.d");
      driconf_parse_file(&state, "/usr/local/etc/drirc");
   }
   const char *home = getenv("HOME");
   // Read last so that the user's own settings override the system's. A path too long for the
   // buffer is skipped rather than opened in truncated form.
   if (home) {
      char path[DRICONF_PATH_MAX];
      const int len = snprintf(path, sizeof(path), "%s/.drirc", home);
      if (len > 0 && (size_t)len < sizeof(path))
         driconf_parse_file(&state, path);
   }
   return true;
}
