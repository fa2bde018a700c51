// Driver-configuration files: declared driver options with their defaults, per-instance option
// caches filled from the XML configuration files (drirc) and the environment, and queries.
#pragma once

#include <stdint.h>

struct memctx_allocator;

enum driconf_type : uint32_t {
   DRICONF_BOOL = 0,
   DRICONF_ENUM = 1,
   DRICONF_INT = 2,
   DRICONF_UINT64 = 3,
   DRICONF_FLOAT = 4,
   DRICONF_STRING = 5,
   DRICONF_SECTION = 6, // a heading in a driver's option list, not an option
};

// One option value, read by the option's type. Strings are owned NUL-terminated copies (in a
// driver's option list: a pointer to the default text).
union driconf_option_value {
   bool _bool;
   int32_t _int; // also enumerations
   uint64_t _u64;
   float _float;
   const char *_string;
};
static_assert(sizeof(driconf_option_value) == 8, "an option value is 8 bytes in every build");

// Description of one enumeration value of an option; carried for the driver, not read here.
struct driconf_enum_desc {
   int32_t value;
   const char *desc;
};

// One entry of a driver's option list.
struct driconf_option_desc {
   const char *desc; // for a section, its title
   const char *name;
   driconf_type type;
   driconf_option_value range_start; // equal start and end: no restriction
   driconf_option_value range_end;
   driconf_option_value default_value;
   const driconf_enum_desc *enums;
   uint32_t enum_count;
};

struct driconf_option_slot {
   char *name; // owned copy; null marks an empty slot
   driconf_type type;
   driconf_option_value range_start;
   driconf_option_value range_end;
};

// The declared options: a 2^7-slot table of names and types, and the defaults. The tables and
// the names live in a tree of their own (mem_ctx), with the value tables of the caches loaded
// from the info; string values stay on the process heap.
struct driconf_option_info {
   driconf_option_slot *slots;
   driconf_option_value *values;
   uint32_t table_size_log2;
   void *mem_ctx;
   const memctx_allocator *allocator; // mem_ctx's (null: the process heap)
};

// The configured values of one instance; the slot array belongs to the option info.
struct driconf_option_cache {
   driconf_option_slot *slots;
   driconf_option_value *values;
   uint32_t table_size_log2;
};

// What the running program is, for matching <device>, <application> and <engine> elements.
// A null application or engine name counts as the empty text.
struct driconf_load_params {
   int screen;
   const char *driver_name;
   const char *kernel_driver_name;
   const char *device_name;
   const char *application_name;
   uint32_t application_version;
   const char *engine_name;
   uint32_t engine_version;
};

// Declares a driver's options into info, applying environment overrides of the defaults.
// Aborts when out of memory.
void driconf_declare_options(driconf_option_info *info, const driconf_option_desc *list,
                             uint32_t count);
// The same with info's tree on the allocator (an owner's, which outlives the info): false when
// it refuses a block, with info then destroyed (nothing left).
bool driconf_declare_options_with(driconf_option_info *info, const driconf_option_desc *list,
                                  uint32_t count, const memctx_allocator *allocator);

// Fills cache with the defaults of info, then applies the configuration files in their search
// order. The cache's values live in info's tree, which loads use one at a time, and the cache
// is destroyed before the info. When the values cannot be allocated: false, with an empty cache
// (destroyed or not), where info's tree is on an allocator of its own; otherwise aborts, as it
// does when out of memory for a string value.
bool driconf_load_config(driconf_option_cache *cache, const driconf_option_info *info,
                         const driconf_load_params *params);

void driconf_info_destroy(driconf_option_info *info);
void driconf_cache_destroy(driconf_option_cache *cache);

// True when name is declared with exactly this type.
bool driconf_has_option(const driconf_option_cache *cache, const char *name, driconf_type type);

// The configured value of a declared option; a name that was never declared reads as 0.
bool driconf_get_bool(const driconf_option_cache *cache, const char *name);
int32_t driconf_get_int(const driconf_option_cache *cache, const char *name);
float driconf_get_float(const driconf_option_cache *cache, const char *name);
