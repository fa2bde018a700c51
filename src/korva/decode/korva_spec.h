// The parsed hardware description of one GPU generation: every command, structure, register
// and enumeration the batch decoder knows, read from the XML description of that generation
// (compiled into the library as one compressed stream, or read from a directory).
#pragma once

#include <stdint.h>

struct korva_device_info;
struct util_hashmap;
struct korva_group;
struct korva_enum;

enum korva_field_kind {
   KORVA_FIELD_NONE,
   KORVA_FIELD_INT,
   KORVA_FIELD_UINT,
   KORVA_FIELD_BOOL,
   KORVA_FIELD_FLOAT,
   KORVA_FIELD_ADDRESS,
   KORVA_FIELD_OFFSET,
   KORVA_FIELD_STRUCT,
   KORVA_FIELD_UFIXED,
   KORVA_FIELD_SFIXED,
   KORVA_FIELD_MBO,
   KORVA_FIELD_MBZ,
   KORVA_FIELD_ENUM,
};

struct korva_field_type {
   korva_field_kind kind;
   korva_group *struct_desc; // kind struct
   korva_enum *enum_desc;    // kind enum
   uint32_t i, f;            // kinds ufixed and sfixed: integer and fraction bits
};

struct korva_value {
   char *name;
   uint64_t value;
};

struct korva_enum {
   char *name;
   int n_values;
   korva_value **values;
};

struct korva_field {
   korva_group *parent;
   korva_field *next;
   korva_group *group; // the nested group this field stands for, or null
   char *name;
   int32_t start, end; // bits from the group's first bit
   korva_field_type type;
   bool has_default;
   uint32_t default_value;
   int n_values;
   korva_value **values;
};

struct korva_spec;

struct korva_group {
   korva_spec *spec;
   char *name; // "" for a nested group
   korva_field *fields;
   korva_field *dword_length_field;
   uint32_t dw_length;
   uint32_t engine_mask; // 1 << engine class
   uint32_t bias;
   uint32_t group_offset, group_count, group_size;
   bool variable;
   bool fixed_length;
   korva_group *parent;
   uint32_t opcode_mask, opcode;
   uint32_t register_offset;
};

// A loaded description is the root of a memory context: its tables, groups, fields, names and values live
// under it and go with korva_spec_destroy.
struct korva_spec {
   uint32_t gen; // major << 8 | minor
   util_hashmap *commands;
   util_hashmap *structs;
   util_hashmap *registers;
   util_hashmap *registers_by_offset;
   util_hashmap *enums;
};

// Engine classes of the engine masks.
enum {
   KORVA_ENGINE_RENDER = 0,
   KORVA_ENGINE_COPY = 1,
   KORVA_ENGINE_VIDEO = 2,
   KORVA_ENGINE_VIDEO_ENHANCE = 3,
   KORVA_ENGINE_COMPUTE = 4,
};

// The loads return null after a message on standard error when the description cannot be
// found, read or parsed, or breaks a rule of the format; the caller then decodes nothing.
korva_spec *korva_spec_load_embedded(const korva_device_info *devinfo);
korva_spec *korva_spec_load_from_dir(const korva_device_info *devinfo, const char *dir);
korva_spec *korva_spec_load(int verx10, const char *dir, const char *name);
// Parses a document held in memory (imports are read from dir, or embedded without one).
korva_spec *korva_spec_load_document(const char *text, uint32_t size, const char *dir);
void korva_spec_destroy(korva_spec *spec);

korva_group *korva_spec_find_instruction(const korva_spec *spec, uint32_t engine, const uint32_t *p);
korva_group *korva_spec_find_struct(const korva_spec *spec, const char *name);
korva_group *korva_spec_find_register(const korva_spec *spec, uint32_t offset);
korva_group *korva_spec_find_register_by_name(const korva_spec *spec, const char *name);
korva_group *korva_spec_find_command(const korva_spec *spec, const char *name);
uint32_t korva_spec_gen(const korva_spec *spec);

const char *korva_group_name(const korva_group *group);
// The instance's length in dwords, -1 when it cannot be told (the header rule of the command
// families for dwords no description matches).
int korva_group_length(const korva_group *group, const uint32_t *p);
// The header rule alone: the length of a command from its first dword, -1 when unknown.
int korva_header_length(uint32_t h);

// Table keying registers by offset: the offset itself is the hash.
uint32_t korva_spec_offset_hash(const void *key);
bool korva_spec_offset_equal(const void *a, const void *b);
