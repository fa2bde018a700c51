// Hardware description loader: finds a generation's description (embedded or in a directory),
// parses it with expat into a korva_spec, merges imports, and answers the decoder's lookups.
#include "korva/decode/korva_spec.h"

#include <expat.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "korva/decode/korva_spec_embedded.h"
#include "korva/devinfo/korva_device_info.h"
#include "util/containers/hash_table.h"
#include "util/mem/memctx.h"
#include "util/os/os_file.h"

namespace {

// State of one document's parse, shared by the expat callbacks. A start tag creates an object and
// stores it here, and the matching end tag files it into the description's tables. An import runs
// a nested parse with its own context, so the two never mix.
struct korva_spec_parse_ctx {
   XML_Parser parser;
   int line;
   korva_group *group;
   korva_enum *enoom;
   const char *dir;
   // The exclusion list of the pending import.
   char **excludes;
   // Back to 0 when an import opens and again after its merge, so one import's exclusions do not
   // reach the next.
   uint32_t n_excludes;
   // Memory parent of the exclusion array and of the copied names, so freeing this string releases
   // the whole list.
   char *import_name;
   // Values of the field or enumeration being read.
   uint32_t n_values, values_cap;
   // Each value is allocated under this array, so moving the array to an owner moves its values
   // too.
   korva_value **values;
   korva_field *last_field;
   korva_spec *spec;
   // Once set, the start and end handlers do nothing and parse_document discards the description.
   bool failed;
};

// A fatal error of the description: reported like the format's other errors, but the load
// fails instead of ending the application's process; parsing stops at once.
void __attribute__((format(printf, 2, 3)))
korva_spec_fatal(korva_spec_parse_ctx *ctx, const char *fmt, ...)
{
   // Only the first error is printed; later ones may merely follow from it.
   if (ctx->failed)
      return;
   fprintf(stderr, "%s:%d: error: ", "", ctx->line);
   va_list ap;
   va_start(ap, fmt);
   vfprintf(stderr, fmt, ap);
   va_end(ap);
   fprintf(stderr, "\n");
   ctx->failed = true;
   XML_StopParser(ctx->parser, XML_FALSE);
}

void no_memory(korva_spec_parse_ctx *ctx)
{
   korva_spec_fatal(ctx, "out of memory");
}

// Base 0 lets the text choose its radix: "0x20" gives 32, "10" gives 10 and "010" gives 8. Text
// that does not start with a number gives 0.
uint64_t any_base(const char *s)
{
   return strtoull(s, nullptr, 0);
}

// Expat passes attributes as alternating names and values ended by a null, hence the step of 2. An
// absent attribute gives null, which callers must tell apart from an empty one.
const char *attr(const char **atts, const char *name)
{
   for (int i = 0; atts[i]; i += 2) {
      if (strcmp(atts[i], name) == 0)
         return atts[i + 1];
   }
   return nullptr;
}

// Returns null only when memory runs out, and leaves the report to the caller. A half-built group
// already hangs under the description, so it is released with it. The parent also decides which
// attributes count: without one, count, dword, offset_bits and size are ignored.
korva_group *korva_spec_new_group(korva_spec_parse_ctx *ctx, const char *name, const char **atts,
                                  korva_group *parent, bool fixed_length)
{
   korva_group *g = static_cast<korva_group *>(memctx_zalloc(ctx->spec, sizeof(*g)));
   if (!g)
      return nullptr;
   g->spec = ctx->spec;
   g->name = memctx_strdup(g, name ? name : "");
   if (!g->name)
      return nullptr;
   // Bits 0, 1, 2 and 4: render, copy, video and compute. Video enhance (bit 3) is not in the
   // default.
   g->engine_mask = 0x17;
   // Added to the length field's value by korva_group_length when the description gives no bias of
   // its own.
   g->bias = 1;
   g->fixed_length = fixed_length;
   g->parent = parent;
   for (int i = 0; atts[i]; i += 2) {
      const char *k = atts[i], *v = atts[i + 1];
      if (strcmp(k, "length") == 0) {
         g->dw_length = (uint32_t)any_base(v);
      } else if (strcmp(k, "bias") == 0) {
         g->bias = (uint32_t)any_base(v);
      } else if (strcmp(k, "engine") == 0) {
         // A given engine list replaces the default mask instead of adding to it. "render|compute"
         // ends as 0x1 | 0x10 = 0x11.
         g->engine_mask = 0;
         const char *p = v;
         while (*p) {
            const char *e = strchr(p, '|');
            size_t len = e ? (size_t)(e - p) : strlen(p);
            static const struct {
               const char *word;
               uint32_t bit;
            } engines[] = {{"render", 0x1}, {"blitter", 0x2}, {"video", 0x4}, {"compute", 0x10}};
            bool known = false;
            for (const auto &row : engines) {
               // The word in the list is not terminated at its '|', so the lengths must agree
               // before the bytes are compared; otherwise "rend" would pass as "render".
               if (strlen(row.word) == len && strncmp(row.word, p, len) == 0) {
                  g->engine_mask |= row.bit;
                  known = true;
               }
            }
            // An unknown word adds no bit and does not fail the load.
            if (!known)
               fprintf(stderr, "unknown engine class defined for instruction \"%s\": %s\n", g->name, v);
            p += len;
            if (*p == '|')
               p++;
         }
      } else if (parent && strcmp(k, "count") == 0) {
         g->group_count = (uint32_t)any_base(v);
         // An explicit count of 0 means the repetition depends on the instance's length. A group
         // with no count attribute also has group_count 0, but variable stays false.
         g->variable = g->group_count == 0;
      } else if (parent && strcmp(k, "dword") == 0) {
         // Both offset attributes add up, in either order: dword 2 with offset_bits 8 gives 2 * 32
         // + 8 = 72.
         g->group_offset += 32 * (uint32_t)any_base(v);
      } else if (parent && strcmp(k, "offset_bits") == 0) {
         g->group_offset += (uint32_t)any_base(v);
      } else if (parent && strcmp(k, "size") == 0) {
         g->group_size = (uint32_t)any_base(v);
      }
   }
   return g;
}

// Fields stay in ascending start; among equal starts the latest comes first.
void insert_field(korva_group *g, korva_field *f)
{
   // Following the address of the link, not the node, makes insertion at the head the same as
   // insertion in the middle.
   korva_field **link = &g->fields;
   while (*link && (*link)->start < f->start)
      link = &(*link)->next;
   f->next = *link;
   *link = f;
}

// Tries the basic names, then fixed point, then the structs and enumerations filed so far, then
// mbo and mbz. A struct or enumeration must therefore be closed, or imported, before a field names
// it. An unmatched name fails the whole load.
bool parse_type(korva_spec_parse_ctx *ctx, const char *s, korva_field_type *t)
{
   static const struct {
      const char *name;
      korva_field_kind kind;
   } basic[] = {{"int", KORVA_FIELD_INT},         {"uint", KORVA_FIELD_UINT},
                {"bool", KORVA_FIELD_BOOL},       {"float", KORVA_FIELD_FLOAT},
                {"address", KORVA_FIELD_ADDRESS}, {"offset", KORVA_FIELD_OFFSET}};
   for (const auto &row : basic) {
      if (strcmp(s, row.name) == 0) {
         t->kind = row.kind;
         return true;
      }
   }
   // A fixed-point value is read from at most 64 bits: its integer and fraction bits (and a
   // signed one's sign) must fit them, or scaling it by its fraction would overflow.
   unsigned i, f;
   // Catches trailing text: "u4.8x" converts three items instead of two and is not taken as fixed
   // point.
   char tail;
   // f < 64 is tested first so that the unsigned 64 - f cannot wrap. u4.8 passes since 4 <= 56;
   // u60.8 does not, and goes on to the name lookups.
   if (sscanf(s, "u%u.%u%c", &i, &f, &tail) == 2 && f < 64 && i <= 64 - f) {
      t->kind = KORVA_FIELD_UFIXED;
      t->i = i;
      t->f = f;
      return true;
   }
   // The strict comparison leaves a bit for the sign: s55.8 fills exactly 64 bits, while s56.8
   // would need 65.
   if (sscanf(s, "s%u.%u%c", &i, &f, &tail) == 2 && f < 64 && i < 64 - f) {
      t->kind = KORVA_FIELD_SFIXED;
      t->i = i;
      t->f = f;
      return true;
   }
   // The field points at the shared group, which is why korva_spec_move_group has to follow this
   // pointer when an import is merged.
   if (util_hashmap_entry *e = util_hashmap_search(ctx->spec->structs, s)) {
      t->kind = KORVA_FIELD_STRUCT;
      t->struct_desc = static_cast<korva_group *>(e->data);
      return true;
   }
   if (util_hashmap_entry *e = util_hashmap_search(ctx->spec->enums, s)) {
      t->kind = KORVA_FIELD_ENUM;
      t->enum_desc = static_cast<korva_enum *>(e->data);
      return true;
   }
   if (strcmp(s, "mbo") == 0) {
      t->kind = KORVA_FIELD_MBO;
      return true;
   }
   if (strcmp(s, "mbz") == 0) {
      t->kind = KORVA_FIELD_MBZ;
      return true;
   }
   korva_spec_fatal(ctx, "invalid type: %s", s);
   return false;
}

// Returns null after the failure has been reported. The field enters the group's list only once
// its bits have been checked, so the list never holds one with an invalid range.
korva_field *new_field(korva_spec_parse_ctx *ctx, korva_group *g, const char **atts)
{
   korva_field *f = static_cast<korva_field *>(memctx_zalloc(g, sizeof(*f)));
   if (!f) {
      no_memory(ctx);
      return nullptr;
   }
   f->parent = g;
   // A field without dword or bits attributes ends up as the single bit 0.
   int dword = 0, hi = 0, lo = 0;
   for (int i = 0; atts[i]; i += 2) {
      const char *k = atts[i], *v = atts[i + 1];
      if (strcmp(k, "name") == 0) {
         f->name = memctx_strdup(f, v);
         if (!f->name) {
            no_memory(ctx);
            return nullptr;
         }
         // korva_group_length reads the instance's length through this field, so the match on the
         // name has to be exact.
         if (strcmp(v, "DWord Length") == 0)
            g->dword_length_field = f;
      } else if (strcmp(k, "dword") == 0) {
         dword = atoi(v);
      } else if (strcmp(k, "bits") == 0) {
         // High bit first: "31:16" gives hi 31 and lo 16. Text of another shape counts as bit 0.
         if (sscanf(v, "%d:%d", &hi, &lo) != 2)
            hi = lo = 0;
      } else if (strcmp(k, "type") == 0) {
         if (!parse_type(ctx, v, &f->type))
            return nullptr;
      } else if (strcmp(k, "default") == 0) {
         f->has_default = true;
         f->default_value = (uint32_t)any_base(v);
      }
   }
   // Bits are read from the instance's dwords: a field outside them, or running backwards,
   // would make every reader of the description misread memory.
   if (dword < 0 || dword > 0xffff || lo < 0 || hi < lo || hi > 0xffff) {
      korva_spec_fatal(ctx, "invalid bits for field %s", f->name ? f->name : "");
      return nullptr;
   }
   // Positions count from the group's first bit: dword 1 with bits 15:8 gives 40 to 47. hi may
   // exceed 31, so a field can span dwords. The limits above keep both sums well inside int32_t.
   f->start = 32 * dword + lo;
   f->end = 32 * dword + hi;
   // A default fixes a command's opcode only in bits 16 to 31 of the first dword.
   if (!(f->end < 32 && f->start > 15))
      f->has_default = false;
   // Must follow the assignment of start, which is the sort key.
   insert_field(g, f);
   return f;
}

// Adds to the pending list without knowing whether a field or an enumeration is open; the closing
// tag picks the owner through take_values. Returns false when memory runs out, and the caller
// reports it.
bool push_value(korva_spec_parse_ctx *ctx, const char **atts)
{
   if (ctx->n_values == ctx->values_cap) {
      // Capacity goes 2, 4, 8 and so on, so long enumerations do not reallocate for each value.
      uint32_t cap = ctx->values_cap ? 2 * ctx->values_cap : 2;
      void *grown = memctx_realloc_array(ctx->spec, ctx->values, sizeof(korva_value *), cap);
      if (!grown)
         return false;
      ctx->values = static_cast<korva_value **>(grown);
      ctx->values_cap = cap;
   }
   korva_value *v = static_cast<korva_value *>(memctx_zalloc(ctx->values, sizeof(*v)));
   if (!v)
      return false;
   const char *name = attr(atts, "name"), *value = attr(atts, "value");
   v->name = memctx_strdup(v, name ? name : "");
   if (!v->name)
      return false;
   // A value element without a value attribute stands for 0.
   v->value = value ? any_base(value) : 0;
   ctx->values[ctx->n_values++] = v;
   return true;
}

// Hands the value list to its owner (a field or an enumeration) and starts a new one.
korva_value **take_values(korva_spec_parse_ctx *ctx, void *owner, int *count)
{
   // Null when no value was read; the count is then 0, so owners can loop over it without a
   // special case.
   korva_value **values = ctx->values;
   *count = (int)ctx->n_values;
   if (values)
      memctx_reparent(owner, values);
   // Without this reset the next field or enumeration would go on appending to an array that now
   // belongs to this owner.
   ctx->values = nullptr;
   ctx->n_values = ctx->values_cap = 0;
   return values;
}

// Opens the object an element describes and makes it current in the context. Elements with other
// names are ignored.
void korva_spec_xml_start(void *data, const char *element, const char **atts)
{
   korva_spec_parse_ctx *ctx = static_cast<korva_spec_parse_ctx *>(data);
   // Expat may still deliver some callbacks after XML_StopParser, so the flag has to be tested
   // here as well.
   if (ctx->failed)
      return;
   // Recorded at start tags only, so an error raised at an end tag, such as a failed import, names
   // the line of the latest start tag.
   ctx->line = (int)XML_GetCurrentLineNumber(ctx->parser);
   const char *name = attr(atts, "name");
   const char *gen = attr(atts, "gen");
   korva_spec *spec = ctx->spec;

   if (strcmp(element, "genxml") == 0) {
      if (!name) {
         korva_spec_fatal(ctx, "no platform name given");
         return;
      }
      if (!gen) {
         korva_spec_fatal(ctx, "no gen given");
         return;
      }
      int major, minor;
      // "9" converts one number and "12.5" two. Text with no leading number gives 0, and empty
      // text gives EOF.
      int n = sscanf(gen, "%d.%d", &major, &minor);
      if (n == 0 || n == EOF) {
         korva_spec_fatal(ctx, "invalid gen given: %s", gen);
         return;
      }
      // "12.5" becomes 0xc05 and "9" becomes 0x900. minor is read only when two numbers were
      // converted, as it has no value otherwise.
      spec->gen = n == 1 ? (uint32_t)major << 8 : (uint32_t)major << 8 | (uint32_t)minor;
   } else if (strcmp(element, "instruction") == 0 || strcmp(element, "struct") == 0 ||
              strcmp(element, "register") == 0) {
      // Created without a parent, so the placement attributes of nested groups do not apply.
      // Structs and registers take their length from the description; a command's length is read
      // from its instance.
      korva_group *g =
         korva_spec_new_group(ctx, name, atts, nullptr, strcmp(element, "instruction") != 0);
      if (!g) {
         no_memory(ctx);
         return;
      }
      if (strcmp(element, "register") == 0) {
         const char *num = attr(atts, "num");
         g->register_offset = num ? (uint32_t)any_base(num) : 0;
      }
      // Here parent serves as the stack of open elements: the end tag restores it as the current
      // group and then clears it.
      g->parent = ctx->group; // the enclosing group (none at the top level)
      ctx->group = g;
   } else if (strcmp(element, "group") == 0) {
      korva_group *parent = ctx->group;
      if (!parent) {
         korva_spec_fatal(ctx, "group outside of a command, struct or register");
         return;
      }
      korva_group *g = korva_spec_new_group(ctx, "", atts, parent, false);
      // The nested group is represented by a field in its parent's list, so a walk meets it in bit
      // order. One null check covers both allocations, because the field is not attempted without
      // the group.
      korva_field *f = g ? static_cast<korva_field *>(memctx_zalloc(parent, sizeof(*f))) : nullptr;
      if (!f) {
         no_memory(ctx);
         return;
      }
      // The group hangs under its field and the field under the parent group, so releasing or
      // moving the outermost group takes the whole nest along.
      memctx_reparent(f, g);
      f->parent = parent;
      f->group = g;
      f->name = memctx_strdup(f, "");
      // Sets the group's place among its parent's fields; it has to be known before insert_field.
      f->start = (int32_t)g->group_offset;
      if (!f->name) {
         no_memory(ctx);
         return;
      }
      insert_field(parent, f);
      ctx->last_field = f;
      // Until the end tag, fields go into the nested group, with bits counted from its own start.
      ctx->group = g;
   } else if (strcmp(element, "field") == 0) {
      if (!ctx->group) {
         korva_spec_fatal(ctx, "field outside of a command, struct or register");
         return;
      }
      // Null after a failure, which has then already been reported.
      ctx->last_field = new_field(ctx, ctx->group, atts);
   } else if (strcmp(element, "enum") == 0) {
      korva_enum *e = static_cast<korva_enum *>(memctx_zalloc(spec, sizeof(*e)));
      if (!e || !(e->name = memctx_strdup(e, name ? name : ""))) {
         no_memory(ctx);
         return;
      }
      ctx->enoom = e;
   } else if (strcmp(element, "value") == 0) {
      if (!push_value(ctx, atts))
         no_memory(ctx);
   } else if (strcmp(element, "import") == 0) {
      ctx->n_excludes = 0;
      if (!name) {
         korva_spec_fatal(ctx, "import without name");
         return;
      }
      memctx_free(ctx->import_name);
      ctx->import_name = memctx_strdup(spec, name);
      if (!ctx->import_name)
         no_memory(ctx);
   } else if (strcmp(element, "exclude") == 0) {
      if (!ctx->import_name) {
         korva_spec_fatal(ctx, "exclude found without a named import");
         return;
      }
      // The array grows by one slot per exclusion and lives under the import's name. An exclude
      // without a name leaves the list as it was.
      void *grown = memctx_realloc_array(ctx->import_name, ctx->excludes, sizeof(char *),
                                         ctx->n_excludes + 1);
      char *copy = name ? memctx_strdup(ctx->import_name, name) : nullptr;
      if (!grown || (name && !copy)) {
         no_memory(ctx);
         return;
      }
      ctx->excludes = static_cast<char **>(grown);
      if (copy)
         ctx->excludes[ctx->n_excludes++] = copy;
   }
}

// Builds the mask and value that korva_spec_find_instruction compares with a command's first
// dword. Defaults of 3 in bits 31:29 and 5 in bits 23:16 give mask 0xe0ff0000 and opcode
// 0x60050000. It needs the complete field list, so it runs at the end tag.
void compute_opcode(korva_group *g)
{
   // Fields are sorted by start, so the walk can stop at the first one that ends beyond the first
   // dword.
   for (korva_field *f = g->fields; f && f->end < 32; f = f->next) {
      if (f->start > 15 && f->has_default) {
         uint32_t width = (uint32_t)(f->end - f->start + 1);
         uint32_t mask = (width >= 32 ? ~0u : (1u << width) - 1) << f->start;
         g->opcode_mask |= mask;
         // The mask trims a default wider than its field: 0x1ff in eight bits counts as 0xff.
         g->opcode |= (f->default_value << f->start) & mask;
      }
   }
}

bool table_insert(util_hashmap *table, const void *key, void *data)
{
   return util_hashmap_insert(table, key, data) != nullptr;
}

// A register is filed by name and by offset; whatever removes one has to treat both tables, as
// merge_import does.
bool register_insert(korva_spec *spec, korva_group *g)
{
   return table_insert(spec->registers, g->name, g) &&
          table_insert(spec->registers_by_offset, &g->register_offset, g);
}

void merge_import(korva_spec_parse_ctx *ctx);

// Closes what korva_spec_xml_start opened: restores the enclosing group and files the finished
// object. Structs and enumerations become visible to parse_type at this point.
void korva_spec_xml_end(void *data, const char *element)
{
   korva_spec_parse_ctx *ctx = static_cast<korva_spec_parse_ctx *>(data);
   if (ctx->failed)
      return;
   korva_spec *spec = ctx->spec;
   korva_group *g = ctx->group;
   bool ok = true;
   if (strcmp(element, "instruction") == 0 && g) {
      ctx->group = g->parent;
      // A null parent marks a top-level group, which korva_spec_move_group moves in memory by
      // itself.
      g->parent = nullptr;
      compute_opcode(g);
      ok = table_insert(spec->commands, g->name, g);
   } else if (strcmp(element, "struct") == 0 && g) {
      ctx->group = g->parent;
      g->parent = nullptr;
      ok = table_insert(spec->structs, g->name, g);
   } else if (strcmp(element, "register") == 0 && g) {
      ctx->group = g->parent;
      g->parent = nullptr;
      ok = register_insert(spec, g);
   } else if (strcmp(element, "group") == 0 && g) {
      // A nested group keeps its parent, since it is reached and owned through the parent's field.
      ctx->group = g->parent;
   } else if (strcmp(element, "field") == 0) {
      if (ctx->last_field) {
         ctx->last_field->values = take_values(ctx, ctx->last_field, &ctx->last_field->n_values);
      } else {
         int ignored;
         // No field is waiting for these values. They are taken off the context before being
         // freed, so that it does not keep a dangling array.
         memctx_free(take_values(ctx, spec, &ignored));
      }
      ctx->last_field = nullptr;
   } else if (strcmp(element, "enum") == 0 && ctx->enoom) {
      korva_enum *e = ctx->enoom;
      e->values = take_values(ctx, e, &e->n_values);
      ok = table_insert(spec->enums, e->name, e);
      ctx->enoom = nullptr;
   } else if (strcmp(element, "import") == 0) {
      merge_import(ctx);
   }
   if (!ok)
      no_memory(ctx);
}

// The format carries its data in attributes, so text between tags is dropped.
void korva_spec_xml_chardata(void *, const char *, int)
{
}

// The tables are created under the description, so a single free undoes a partial creation and,
// later, a complete load.
korva_spec *spec_create()
{
   korva_spec *spec = static_cast<korva_spec *>(memctx_zalloc(nullptr, sizeof(korva_spec)));
   if (!spec)
      return nullptr;
   spec->commands = util_hashmap_create(spec, util_xxh32_string, util_string_key_equal);
   spec->structs = util_hashmap_create(spec, util_xxh32_string, util_string_key_equal);
   spec->registers = util_hashmap_create(spec, util_xxh32_string, util_string_key_equal);
   spec->registers_by_offset =
      util_hashmap_create(spec, korva_spec_offset_hash, korva_spec_offset_equal);
   spec->enums = util_hashmap_create(spec, util_xxh32_string, util_string_key_equal);
   if (!spec->commands || !spec->structs || !spec->registers || !spec->registers_by_offset ||
       !spec->enums) {
      memctx_free(spec);
      return nullptr;
   }
   return spec;
}

korva_spec *parse_document(char *doc, size_t len, const char *dir);

// Moves a group of an imported description (and the nested groups and struct groups its fields
// use that still belong to that description) under the current one.
void korva_spec_move_group(korva_spec *to, const korva_spec *from, korva_group *g)
{
   // A struct can be reached from its table and from several fields. This test, with the new owner
   // stored before the recursion, makes the later visits return at once.
   if (g->spec == to)
      return;
   g->spec = to;
   // Nested groups follow their outermost group in memory and need only the new spec pointer.
   if (!g->parent)
      memctx_reparent(to, g);
   for (korva_field *f = g->fields; f; f = f->next) {
      if (f->group)
         korva_spec_move_group(to, from, f->group);
      // This also rescues a struct that was excluded by name but is still used by a field: it is
      // absent from the tables, yet the field's pointer must survive the release of the imported
      // description.
      if (f->type.kind == KORVA_FIELD_STRUCT && f->type.struct_desc &&
          f->type.struct_desc->spec == from)
         korva_spec_move_group(to, from, f->type.struct_desc);
      // An enumeration has no spec pointer, so its memory parent tells which description owns it.
      if (f->type.kind == KORVA_FIELD_ENUM && f->type.enum_desc &&
          memctx_parent_of(f->type.enum_desc) == from)
         memctx_reparent(to, f->type.enum_desc);
   }
}

void remove_named(util_hashmap *table, const char *name)
{
   if (util_hashmap_entry *e = util_hashmap_search(table, name))
      util_hashmap_remove_entry(table, e);
}

void merge_import(korva_spec_parse_ctx *ctx)
{
   korva_spec *spec = ctx->spec;
   const char *name = ctx->import_name;
   // The generation is 0 because the name alone selects the document, either as a file in dir or
   // as an embedded one.
   korva_spec *imported = name ? korva_spec_load(0, ctx->dir, name) : nullptr;
   if (!imported) {
      korva_spec_fatal(ctx, "failed to load %s for importing", name ? name : "");
      return;
   }
   // Exclusions must be applied before the merge, while the imported entries are still in tables
   // of their own. A name is removed from every kind of table that holds it.
   for (uint32_t i = 0; i < ctx->n_excludes; i++) {
      const char *x = ctx->excludes[i];
      remove_named(imported->commands, x);
      remove_named(imported->structs, x);
      if (util_hashmap_entry *e = util_hashmap_search(imported->registers, x)) {
         korva_group *r = static_cast<korva_group *>(e->data);
         util_hashmap_remove_entry(imported->registers, e);
         if (util_hashmap_entry *o =
                util_hashmap_search(imported->registers_by_offset, &r->register_offset)) {
            // Registers may share an offset, so the entry found may belong to another register,
            // which then stays.
            if (o->data == r)
               util_hashmap_remove_entry(imported->registers_by_offset, o);
         }
      }
      remove_named(imported->enums, x);
   }
   bool ok = true;
   util_hashmap_foreach(imported->commands, e)
   {
      korva_group *g = static_cast<korva_group *>(e->data);
      korva_spec_move_group(spec, imported, g);
      // After a failed insertion the groups still move but no more are inserted; the failure is
      // reported once the cleanup below is done.
      ok = ok && table_insert(spec->commands, g->name, g);
   }
   util_hashmap_foreach(imported->structs, e)
   {
      korva_group *g = static_cast<korva_group *>(e->data);
      korva_spec_move_group(spec, imported, g);
      ok = ok && table_insert(spec->structs, g->name, g);
   }
   util_hashmap_foreach(imported->registers, e)
   {
      korva_group *g = static_cast<korva_group *>(e->data);
      korva_spec_move_group(spec, imported, g);
      ok = ok && register_insert(spec, g);
   }
   util_hashmap_foreach(imported->enums, e)
   {
      korva_enum *en = static_cast<korva_enum *>(e->data);
      // Moving the groups may already have brought this enumeration over through a field.
      if (memctx_parent_of(en) == imported)
         memctx_reparent(spec, en);
      ok = ok && table_insert(spec->enums, en->name, en);
   }
   // What is left of the imported description (its tables, excluded entries) goes now.
   memctx_free(imported);
   // Releases the exclusion list with it, which is why the pointers are cleared right after.
   memctx_free(ctx->import_name);
   ctx->import_name = nullptr;
   ctx->excludes = nullptr;
   ctx->n_excludes = 0;
   if (!ok)
      no_memory(ctx);
}

// Parses a whole document held in doc (which the parse frees) into a new spec.
korva_spec *parse_document(char *doc, size_t len, const char *dir)
{
   korva_spec_parse_ctx ctx = {};
   ctx.dir = dir;
   ctx.parser = XML_ParserCreate(nullptr);
   if (!ctx.parser) {
      fprintf(stderr, "failed to create parser\n");
      free(doc);
      return nullptr;
   }
   XML_SetUserData(ctx.parser, &ctx);
   XML_SetElementHandler(ctx.parser, korva_spec_xml_start, korva_spec_xml_end);
   XML_SetCharacterDataHandler(ctx.parser, korva_spec_xml_chardata);
   ctx.spec = spec_create();
   if (!ctx.spec) {
      fprintf(stderr, "Failed to create korva_spec\n");
      XML_ParserFree(ctx.parser);
      free(doc);
      return nullptr;
   }
   // Expat counts buffer sizes in int, so a longer document is refused instead of having its
   // length cut.
   void *buf = len <= (size_t)INT32_MAX ? XML_GetBuffer(ctx.parser, (int)len) : nullptr;
   if (!buf) {
      fprintf(stderr, "failed to create parser\n");
      XML_ParserFree(ctx.parser);
      memctx_free(ctx.spec);
      free(doc);
      return nullptr;
   }
   memcpy(buf, doc, len);
   // Expat now has its own copy, so the text need not be held through the nested loads an import
   // starts.
   free(doc);
   // XML_TRUE marks the end of the document, so unclosed elements are errors. A stop by
   // korva_spec_fatal also returns XML_STATUS_ERROR; the failed test avoids a second message for
   // it.
   if (XML_ParseBuffer(ctx.parser, (int)len, XML_TRUE) == XML_STATUS_ERROR && !ctx.failed) {
      fprintf(stderr, "Error parsing XML at line %ld col %ld byte %ld/%zu: %s\n",
              (long)XML_GetCurrentLineNumber(ctx.parser),
              (long)XML_GetCurrentColumnNumber(ctx.parser),
              (long)XML_GetCurrentByteIndex(ctx.parser), len,
              XML_ErrorString(XML_GetErrorCode(ctx.parser)));
      ctx.failed = true;
   }
   XML_ParserFree(ctx.parser);
   if (ctx.failed) {
      memctx_free(ctx.spec);
      return nullptr;
   }
   // A group left open by a document that ended early (the parser reports that) or a value
   // list never handed to an owner belongs to the loaded description and goes with it.
   return ctx.spec;
}

int slice_row(int verx10)
{
   for (unsigned i = 0; i < KORVA_SPEC_EMBEDDED_ROWS; i++) {
      if ((int)korva_spec_slices[i].verx10 == verx10)
         return (int)i;
   }
   return -1;
}

// Inflates the whole embedded stream and returns a copy of one generation's document.
char *korva_spec_inflate_gen(int verx10, size_t *len)
{
   // The generation is checked before any inflating. A row of length 0 counts as having no data.
   int row = slice_row(verx10);
   if (row < 0 || korva_spec_slices[row].length == 0) {
      fprintf(stderr, "unable to find gen (%u) data\n", (unsigned)verx10);
      return nullptr;
   }
   z_stream z = {};
   if (inflateInit(&z) != Z_OK)
      return nullptr;
   size_t cap = 4096, produced = 0;
   unsigned char *out = static_cast<unsigned char *>(malloc(cap));
   if (!out) {
      inflateEnd(&z);
      return nullptr;
   }
   z.next_in = const_cast<Bytef *>(korva_spec_compressed);
   z.avail_in = korva_spec_compressed_size;
   bool ok = false;
   for (;;) {
      // Set anew on each pass, since realloc may have moved the buffer.
      z.next_out = out + produced;
      z.avail_out = (uInt)(cap - produced);
      int r = inflate(&z, Z_SYNC_FLUSH);
      produced = cap - z.avail_out;
      if (r == Z_STREAM_END) {
         ok = true;
         break;
      }
      // Z_BUF_ERROR means that no progress was possible, which happens when the output is full or
      // the input is used up; the test on avail_out below tells them apart.
      if (r != Z_OK && r != Z_BUF_ERROR)
         break;
      if (z.avail_out != 0) {
         // Stopped with room left: the stream gives no more.
         ok = r == Z_OK;
         break;
      }
      // Reached with the buffer full, so produced equals cap and the size doubles: 4096, 8192,
      // 16384.
      size_t grown_cap = 2 * produced;
      unsigned char *grown = static_cast<unsigned char *>(realloc(out, grown_cap));
      if (!grown)
         break;
      out = grown;
      cap = grown_cap;
   }
   inflateEnd(&z);
   const korva_spec_slice &s = korva_spec_slices[row];
   char *doc = nullptr;
   // The slice's offset counts in the inflated output. With offset 5000 and length 300, at least
   // 5300 bytes must have been produced; otherwise the result is null.
   if (ok && (size_t)s.offset + s.length <= produced) {
      doc = static_cast<char *>(malloc(s.length));
      if (doc) {
         // The copy has no terminating zero, so its length has to travel with it.
         memcpy(doc, out + s.offset, s.length);
         *len = s.length;
      }
   }
   free(out);
   return doc;
}

} // namespace

uint32_t korva_spec_offset_hash(const void *key)
{
   return *static_cast<const uint32_t *>(key);
}

bool korva_spec_offset_equal(const void *a, const void *b)
{
   return *static_cast<const uint32_t *>(a) == *static_cast<const uint32_t *>(b);
}

// With a directory the document is dir/name. Without one, a name is first translated to its
// generation and replaces the verx10 argument. Either way doc has to be malloc memory, because
// parse_document releases it with free.
korva_spec *korva_spec_load(int verx10, const char *dir, const char *name)
{
   char *doc = nullptr;
   size_t len = 0;
   if (dir) {
      char *path = memctx_asprintf(nullptr, "%s/%s", dir, name ? name : "");
      if (!path)
         return nullptr;
      doc = util_file_read_all(path, &len);
      memctx_free(path);
      if (!doc)
         return nullptr;
   } else {
      if (name) {
         verx10 = -1;
         for (unsigned i = 0; i < KORVA_SPEC_EMBEDDED_ROWS; i++) {
            if (strcmp(korva_spec_files[i].name, name) == 0)
               verx10 = (int)korva_spec_files[i].verx10;
         }
         if (verx10 < 0)
            return nullptr;
      }
      doc = korva_spec_inflate_gen(verx10, &len);
      if (!doc)
         return nullptr;
   }
   // Passing dir on makes imports come from the same source as the document.
   return parse_document(doc, len, dir);
}

korva_spec *korva_spec_load_document(const char *text, uint32_t size, const char *dir)
{
   // malloc(0) may return null, which would look like a lack of memory, so an empty text still
   // asks for one byte. The copy is needed because parse_document frees its input, while text
   // stays with the caller.
   char *doc = static_cast<char *>(malloc(size ? size : 1));
   if (!doc)
      return nullptr;
   memcpy(doc, text, size);
   return parse_document(doc, size, dir);
}

korva_spec *korva_spec_load_embedded(const korva_device_info *devinfo)
{
   return korva_spec_load(devinfo->verx10, nullptr, nullptr);
}

korva_spec *korva_spec_load_from_dir(const korva_device_info *devinfo, const char *dir)
{
   // A verx10 of 125 selects gen125.xml, while 120 with ver 12 selects gen12.xml.
   int number = devinfo->verx10 % 10 ? devinfo->verx10 : devinfo->ver;
   char name[32];
   snprintf(name, sizeof(name), "gen%i.xml", number);
   return korva_spec_load(devinfo->verx10, dir, name);
}

void korva_spec_destroy(korva_spec *spec)
{
   memctx_free(spec);
}

// Scans the commands and returns the first one that serves the engine class and whose opcode bits
// agree; only p[0] is read. engine is a class number, not a mask.
korva_group *korva_spec_find_instruction(const korva_spec *spec, uint32_t engine, const uint32_t *p)
{
   // Shifting by 32 or more is undefined, so such a class gets no bit and matches nothing.
   const uint32_t bit = engine < 32 ? 1u << engine : 0;
   util_hashmap_foreach(spec->commands, e)
   {
      korva_group *g = static_cast<korva_group *>(e->data);
      if ((g->engine_mask & bit) && (p[0] & g->opcode_mask) == g->opcode)
         return g;
   }
   return nullptr;
}

korva_group *korva_spec_find_struct(const korva_spec *spec, const char *name)
{
   util_hashmap_entry *e = util_hashmap_search(spec->structs, name);
   return e ? static_cast<korva_group *>(e->data) : nullptr;
}

korva_group *korva_spec_find_command(const korva_spec *spec, const char *name)
{
   util_hashmap_entry *e = util_hashmap_search(spec->commands, name);
   return e ? static_cast<korva_group *>(e->data) : nullptr;
}

korva_group *korva_spec_find_register(const korva_spec *spec, uint32_t offset)
{
   util_hashmap_entry *e = util_hashmap_search(spec->registers_by_offset, &offset);
   return e ? static_cast<korva_group *>(e->data) : nullptr;
}

korva_group *korva_spec_find_register_by_name(const korva_spec *spec, const char *name)
{
   util_hashmap_entry *e = util_hashmap_search(spec->registers, name);
   return e ? static_cast<korva_group *>(e->data) : nullptr;
}

uint32_t korva_spec_gen(const korva_spec *spec)
{
   return spec->gen;
}

const char *korva_group_name(const korva_group *group)
{
   return group->name;
}

int korva_header_length(uint32_t h)
{
   // The top three bits choose the family. In most families the low bits hold the length minus 2,
   // hence the recurring + 2.
   const uint32_t type = h >> 29;
   const uint32_t sub = (h >> 27) & 3, op = (h >> 24) & 7, top = h >> 16;
   switch (type) {
   case 0:
      // Bits 28:23 below 0x10 mean a single dword. 0x18800001 has 0x31 there, so its length is 1 +
      // 2 = 3.
      return ((h >> 23) & 0x3f) < 0x10 ? 1 : (int)(h & 0xff) + 2;
   case 2:
      return (int)(h & 0xff) + 2;
   case 3:
      switch (sub) {
      case 2:
         // Has to come before the op tests: this command has op 3, which would end in -1. Its
         // length field is 12 bits wide.
         if (top == 0x73a2)
            return (int)(h & 0xfff) + 2;
         if (op == 0)
            return (int)(h & 0xff) + 2;
         if (op <= 2)
            return (int)(h & 0xffff) + 2;
         return -1;
      case 3:
         // A single-dword command whose op is 0; the general rule below would give it at least 2.
         if (top == 0x780b)
            return 1;
         return op <= 3 ? (int)(h & 0xff) + 2 : -1;
      case 1:
         return op < 2 ? 1 : -1;
      default:
         // Again a one-dword exception, with op 1, that must be caught before the general rule.
         if (top == 0x6104)
            return 1;
         return op < 2 ? (int)(h & 0xff) + 2 : -1;
      }
   default:
      return -1;
   }
}

// Tries the description's fixed length, then its length field, then the header rule, which also
// serves a null group. p must have one readable dword unless the length is fixed.
int korva_group_length(const korva_group *group, const uint32_t *p)
{
   if (group && group->fixed_length)
      return (int)group->dw_length;
   if (group && group->dword_length_field) {
      const korva_field *f = group->dword_length_field;
      const int lo = f->start % 32, hi = f->end % 32;
      const uint32_t width = (uint32_t)(hi - lo + 1);
      // The field is taken from the first dword. With bits 7:0, a low byte of 3 and a bias of 2,
      // the length is 5.
      const uint32_t v = (p[0] >> lo) & (width >= 32 ? ~0u : (1u << width) - 1);
      return (int)(v + group->bias);
   }
   return korva_header_length(p[0]);
}
