// The process-wide cache of constructed GLSL types and the constructors that fill it.
//
// Every constructor returns one record for equal arguments, so types compare by address. The
// cache lock guards the user count, table creation, lookup, record creation and insertion as
// one critical section; key hashes are computed before taking it. Built-in lookups take no
// lock.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/ir/glsl_builtin_types.h"
#include "compiler/ir/glsl_types.h"
#include "compiler/ir/shader_enums.h"
#include "util/os/exit_handler.h"
#include "util/threads/futex.h"
#include "util/containers/hash_table.h"
#include "util/mem/linalloc.h"
#include "util/mem/memctx.h"
#include "util/mem/alloc_fail.h"

namespace {

// The context mem_ctx owns the linear allocator and the tables, so freeing it ends the life of
// every record, name and stored key at once. Table pointers stay null until a constructor first
// needs them.
struct glsl_type_cache {
   void *mem_ctx;
   linalloc_context *lin;
   // Counts the process hold as well as the callers' references; the step from 0 to 1 creates the
   // contexts and the step back to 0 frees them.
   uint32_t users;
   util_hashmap *explicit_types;
   util_hashmap *arrays;
   // Keyed by a 64-bit value instead of a pointer to a key, so it has its own create, search and
   // insert calls.
   util_hashmap *cmats;
   util_hashmap *structs;
   util_hashmap *interfaces;
   util_hashmap *subroutines;
   util_futex_mutex lock;
   bool process_hold; // one reference is held until the process exits
   uint32_t records;  // records constructed since the cache was last emptied
};

// Static storage starts zeroed: no users, no tables and no process hold.
glsl_type_cache cache;

// Keys of the explicit-layout and array tables. Both are zeroed before they are filled, so
// that hashing their bytes never reads padding.
struct explicit_key {
   // With 8-byte pointers the fields take 20 bytes and the struct 24, so four bytes of tail
   // padding are part of what is hashed.
   const glsl_type *bare;
   uint32_t explicit_stride;
   uint32_t explicit_alignment;
   uint32_t row_major;
};

struct array_key {
   const glsl_type *element;
   uint32_t length;
   uint32_t explicit_stride;
};

// Holds the lock for the enclosing scope, early returns included. The helpers ending in _locked
// take no lock themselves and expect a guard to be alive in their caller.
struct cache_guard {
   cache_guard() { util_futex_mutex_lock(&cache.lock); }
   ~cache_guard() { util_futex_mutex_unlock(&cache.lock); }
};

// Expects the caller to have raised the user count already, as the failure path lowers it again.
// Tables are not made here but on first use.
void cache_create_locked()
{
   cache.mem_ctx = memctx_create(nullptr);
   cache.lin = linalloc_create(cache.mem_ctx);
   if (!cache.mem_ctx || !cache.lin) {
      // The cache cannot work without memory; it stays unmade, and the caller's reference is
      // taken back, for the next caller.
      memctx_free(cache.mem_ctx);
      cache.mem_ctx = nullptr;
      cache.lin = nullptr;
      cache.users--;
      util_alloc_abort("glsl_type_cache");
   }
}

void cache_release_locked()
{
   // A release without a matching acquire is ignored, so the unsigned count cannot wrap to a huge
   // value.
   if (cache.users == 0)
      return;
   // Dropping the last reference invalidates all constructed types, while the built-in records
   // live outside the context and remain usable. The pointers are cleared so that the next acquire
   // starts with fresh tables and not with freed ones.
   if (--cache.users == 0) {
      memctx_free(cache.mem_ctx);
      cache.mem_ctx = nullptr;
      cache.lin = nullptr;
      cache.explicit_types = cache.arrays = cache.cmats = nullptr;
      cache.structs = cache.interfaces = cache.subroutines = nullptr;
      cache.records = 0;
   }
}

void release_process_hold()
{
   // Runs as an exit handler, outside any guard, so it takes the lock itself. Clearing the flag
   // first means that the reference is dropped once even if the handler runs again.
   cache_guard g;
   if (cache.process_hold) {
      cache.process_hold = false;
      cache_release_locked();
   }
}

// Takes the process-lifetime reference; the lock is held.
void take_process_hold_locked()
{
   // Repeated requests share one reference and one handler registration.
   if (cache.process_hold)
      return;
   if (cache.users++ == 0)
      cache_create_locked();
   // Set after creation, so the flag never claims a hold on contexts that could not be made.
   cache.process_hold = true;
   util_exit_handler_add(release_process_hold);
}

// The cache is usable under the lock. A constructor called while nobody holds a reference
// would otherwise hand out records that the next release frees under its caller; such a
// caller gets the process-lifetime reference instead, so its records stay valid.
void cache_ready_locked()
{
   // When someone already holds a reference nothing is added, and the new records last only as
   // long as the references that exist.
   if (cache.users == 0)
      take_process_hold_locked();
}

// The callbacks are fixed when the table is made, so every call for one slot has to pass the same
// pair. Hashes given to the prehashed calls must come from that same hash function, or equal keys
// would miss each other.
util_hashmap *table_locked(util_hashmap **slot, util_key_hash_fn hash, util_key_equal_fn equal)
{
   if (!*slot) {
      *slot = util_hashmap_create(cache.mem_ctx, hash, equal);
      if (!*slot)
         util_alloc_abort("glsl_type_cache");
   }
   return *slot;
}

// The table receives a bare pointer without a size and so cannot copy the key. The key must live
// as long as the table, which is why callers pass cache memory and not their local key.
void insert_locked(util_hashmap *table, uint32_t hash, const void *key, void *data)
{
   if (!util_hashmap_insert_prehashed(table, hash, key, data))
      util_alloc_abort("glsl_type_cache");
}

glsl_type *new_record_locked(unsigned kind)
{
   // Zero-filled memory, so every field that a constructor leaves alone reads as zero.
   auto *t = (glsl_type *)linalloc_zalloc(cache.lin, sizeof(glsl_type));
   if (!t)
      util_alloc_abort("glsl_type_cache");
   t->base_kind = (uint8_t)kind;
   t->sampled_kind = GLSL_TYPE_VOID;
   cache.records++;
   return t;
}

// The copy lives as long as the cache, so callers may pass stack buffers or short-lived strings. A
// null name is stored as an empty string.
const char *copy_string_locked(const char *s)
{
   char *copy = linalloc_strdup(cache.lin, s ? s : "");
   if (!copy)
      util_alloc_abort("glsl_type_cache");
   return copy;
}

const glsl_type *builtin(uint16_t index)
{
   return &glsl_builtin_types[index];
}

// Table entries of GLSL_BUILTIN_NONE mark combinations that have no built-in; callers get the
// error type for them and never a null pointer.
const glsl_type *builtin_or_error(uint16_t index)
{
   return index == GLSL_BUILTIN_NONE ? builtin(GLSL_BUILTIN_error) : builtin(index);
}

// Maps a component count to its column in the vector table: 1 to 5 give 0 to 4, 8 gives 5 and 16
// gives 6. Other counts, such as 0 or 6, give -1.
int vector_size_index(unsigned n)
{
   switch (n) {
   case 1: case 2: case 3: case 4: case 5: return (int)n - 1;
   case 8: return 5;
   case 16: return 6;
   default: return -1;
   }
}

// The numbers are positions in the second dimension of glsl_builtin_opaque_index, so their order
// must agree with that table.
int sampled_index(unsigned kind)
{
   switch (kind) {
   case GLSL_TYPE_UINT: return 0;
   case GLSL_TYPE_INT: return 1;
   case GLSL_TYPE_FLOAT: return 2;
   case GLSL_TYPE_UINT64: return 3;
   case GLSL_TYPE_INT64: return 4;
   case GLSL_TYPE_VOID: return 5;
   default: return -1;
   }
}

// The kind is used as an offset from GLSL_TYPE_SAMPLER without a range check, so only the sampler,
// texture and image kinds may be passed. The sampled kind and dim are checked, and a bad value
// gives the error type.
const glsl_type *opaque_lookup(unsigned kind, unsigned dim, bool shadow, bool arrayed,
                               unsigned sampled_kind)
{
   const int s = sampled_index(sampled_kind);
   if (s < 0 || dim >= GLSL_SAMPLER_DIM_COUNT)
      return builtin(GLSL_BUILTIN_error);
   return builtin_or_error(glsl_builtin_opaque_index[kind - GLSL_TYPE_SAMPLER][s][dim][shadow]
                                                    [arrayed]);
}

// Textures and images: subpass inputs have no arrayed form and ignore the bit, and so does
// the float 3D shape.
bool ignores_arrayed(unsigned dim, unsigned sampled_kind)
{
   // An arrayed float 3D request therefore yields the same record as the plain one, while an
   // integer 3D request keeps its bit and is decided by the table.
   return dim == GLSL_SAMPLER_DIM_SUBPASS || dim == GLSL_SAMPLER_DIM_SUBPASS_MS ||
          (dim == GLSL_SAMPLER_DIM_3D && sampled_kind == GLSL_TYPE_FLOAT);
}

// Null and empty count as equal because stored records hold an empty string where the caller gave
// null; otherwise an unnamed member would never match its own cached record.
bool same_string(const char *a, const char *b)
{
   return strcmp(a ? a : "", b ? b : "") == 0;
}

bool members_equal_exactly(const glsl_member_desc &a, const glsl_member_desc &b)
{
   // Member types compare by address, which is enough as equal types share a record. The XOR
   // leaves the differing flag bits, and those outside GLSL_MEMBER_KEY_BITS are dropped: members
   // differing only there find the existing record, which keeps the flags it was first built with.
   return a.type == b.type && same_string(a.name, b.name) && a.location == b.location &&
          a.component == b.component && a.offset == b.offset && a.xfb_buffer == b.xfb_buffer &&
          a.xfb_stride == b.xfb_stride && a.image_format == b.image_format &&
          ((a.flags ^ b.flags) & GLSL_MEMBER_KEY_BITS) == 0;
}

// A transient struct or interface record used as the lookup key.
glsl_type struct_key(unsigned kind, const glsl_member_desc *members, uint32_t count,
                     const char *name)
{
   // The key borrows the caller's member array and name, so it is good only for the duration of
   // the lookup.
   glsl_type key = {};
   key.base_kind = (uint8_t)kind;
   key.sampled_kind = GLSL_TYPE_VOID;
   key.length = count;
   key.name = (uintptr_t)(name ? name : "");
   key.fields.members = members;
   return key;
}

// On a hit the caller's data is only read. On a miss the name, the member array and the member
// names are copied into the cache, so the caller may free its own afterwards.
const glsl_type *struct_or_interface_of(util_hashmap **slot, const glsl_type &key)
{
   const uint32_t hash = glsl_struct_key_hash(&key);
   cache_guard g;
   cache_ready_locked();
   util_hashmap *table = table_locked(slot, glsl_struct_key_hash, glsl_struct_key_equal);
   if (util_hashmap_entry *e = util_hashmap_search_prehashed(table, hash, &key))
      return (const glsl_type *)e->data;

   glsl_type *t = new_record_locked(key.base_kind);
   t->shape = key.shape;
   t->flags = key.flags;
   t->length = key.length;
   t->explicit_alignment = key.explicit_alignment;
   t->name = (uintptr_t)copy_string_locked((const char *)key.name);
   // A struct without members still asks for one element, so that a null result can only mean
   // failure.
   auto *members = (glsl_member_desc *)linalloc_alloc_array(cache.lin, sizeof(glsl_member_desc),
                                                            key.length ? key.length : 1);
   if (!members)
      util_alloc_abort("glsl_type_cache");
   for (uint32_t i = 0; i < key.length; i++) {
      // The whole member is copied first, then its borrowed name is replaced. The type pointer is
      // kept as it is, so member types must live as long as this record.
      members[i] = key.fields.members[i];
      members[i].name = copy_string_locked(key.fields.members[i].name);
   }
   t->fields.members = members;
   // The record serves as its own key. Its hash equals the one computed from the transient key, as
   // length and member type addresses were copied unchanged.
   insert_locked(table, hash, t, t);
   return t;
}

const char *cmat_use_name(unsigned use)
{
   switch (use) {
   case GLSL_CMAT_USE_NONE: return "NONE";
   case GLSL_CMAT_USE_A: return "A";
   case GLSL_CMAT_USE_B: return "B";
   default: return "ACCUMULATOR";
   }
}

} // namespace

// ---- Cache life cycle ------------------------------------------------------------------------

void glsl_type_cache_acquire(void)
{
   cache_guard g;
   if (cache.users++ == 0)
      cache_create_locked();
}

void glsl_type_cache_release(void)
{
   cache_guard g;
   cache_release_locked();
}

void glsl_type_cache_hold_for_process(void)
{
   cache_guard g;
   take_process_hold_locked();
}

uint32_t glsl_type_cache_users(void)
{
   cache_guard g;
   return cache.users;
}

uint32_t glsl_type_cache_record_count(void)
{
   cache_guard g;
   return cache.records;
}

// ---- Built-in records ----------------------------------------------------------------------

const glsl_type *glsl_void_type(void) { return builtin(GLSL_BUILTIN_void); }
const glsl_type *glsl_error_type(void) { return builtin(GLSL_BUILTIN_error); }
const glsl_type *glsl_bool_type(void) { return builtin(GLSL_BUILTIN_bool); }
const glsl_type *glsl_int_type(void) { return builtin(GLSL_BUILTIN_int); }
const glsl_type *glsl_uint_type(void) { return builtin(GLSL_BUILTIN_uint); }
const glsl_type *glsl_float_type(void) { return builtin(GLSL_BUILTIN_float); }
const glsl_type *glsl_float16_type(void) { return builtin(GLSL_BUILTIN_float16_t); }
const glsl_type *glsl_double_type(void) { return builtin(GLSL_BUILTIN_double); }
const glsl_type *glsl_int64_type(void) { return builtin(GLSL_BUILTIN_int64_t); }
const glsl_type *glsl_uint64_type(void) { return builtin(GLSL_BUILTIN_uint64_t); }
const glsl_type *glsl_int16_type(void) { return builtin(GLSL_BUILTIN_int16_t); }
const glsl_type *glsl_uint16_type(void) { return builtin(GLSL_BUILTIN_uint16_t); }
const glsl_type *glsl_int8_type(void) { return builtin(GLSL_BUILTIN_int8_t); }
const glsl_type *glsl_uint8_type(void) { return builtin(GLSL_BUILTIN_uint8_t); }
const glsl_type *glsl_atomic_uint_type(void) { return builtin(GLSL_BUILTIN_atomic_uint); }
const glsl_type *glsl_plain_sampler_type(void) { return builtin(GLSL_BUILTIN_sampler); }

const glsl_type *glsl_builtin_numeric_lookup(unsigned base_kind, unsigned vector_elements,
                                             unsigned columns)
{
   // One column means a scalar or vector. Zero columns falls through to the matrix path and fails
   // the range check there.
   if (columns == 1) {
      const int i = vector_size_index(vector_elements);
      if (!glsl_base_kind_is_numeric(base_kind) || i < 0)
         return glsl_error_type();
      // A three-component float reads row GLSL_TYPE_FLOAT, column 2.
      return builtin(glsl_builtin_vector_index[base_kind][i]);
   }
   int m;
   switch (base_kind) {
   case GLSL_TYPE_FLOAT: m = 0; break;
   case GLSL_TYPE_FLOAT16: m = 1; break;
   case GLSL_TYPE_DOUBLE: m = 2; break;
   default: return glsl_error_type();
   }
   if (columns < 2 || columns > 4 || vector_elements < 2 || vector_elements > 4)
      return glsl_error_type();
   // Indexed by columns first, then rows, both counted from 2: three columns of two rows is
   // [m][1][0].
   return builtin(glsl_builtin_matrix_index[m][columns - 2][vector_elements - 2]);
}

// Like the other vector helpers below, gives the error type for a size other than 1 to 5, 8 or 16.
const glsl_type *glsl_float_vector_of_size(unsigned n)
{
   return glsl_builtin_numeric_lookup(GLSL_TYPE_FLOAT, n, 1);
}
const glsl_type *glsl_half_vector_of_size(unsigned n)
{
   return glsl_builtin_numeric_lookup(GLSL_TYPE_FLOAT16, n, 1);
}
const glsl_type *glsl_double_vector_of_size(unsigned n)
{
   return glsl_builtin_numeric_lookup(GLSL_TYPE_DOUBLE, n, 1);
}
const glsl_type *glsl_int_vector_of_size(unsigned n)
{
   return glsl_builtin_numeric_lookup(GLSL_TYPE_INT, n, 1);
}
const glsl_type *glsl_uint_vector_of_size(unsigned n)
{
   return glsl_builtin_numeric_lookup(GLSL_TYPE_UINT, n, 1);
}
const glsl_type *glsl_bool_vector_of_size(unsigned n)
{
   return glsl_builtin_numeric_lookup(GLSL_TYPE_BOOL, n, 1);
}

const glsl_type *glsl_builtin_sampler_lookup(unsigned dim, bool shadow, bool arrayed,
                                             unsigned sampled_kind)
{
   // A void sampled kind asks for a bare sampler, where only the shadow bit matters; dim and
   // arrayed are ignored.
   if (sampled_kind == GLSL_TYPE_VOID)
      return builtin(shadow ? GLSL_BUILTIN_samplerShadow : GLSL_BUILTIN_sampler);
   // The shared opaque table also has columns for void and the 64-bit kinds, so samplers are
   // restricted here before the lookup.
   if (sampled_kind != GLSL_TYPE_FLOAT && sampled_kind != GLSL_TYPE_INT &&
       sampled_kind != GLSL_TYPE_UINT)
      return glsl_error_type();
   return opaque_lookup(GLSL_TYPE_SAMPLER, dim, shadow, arrayed, sampled_kind);
}

const glsl_type *glsl_builtin_texture_lookup(unsigned dim, bool arrayed, unsigned sampled_kind)
{
   // The 64-bit integer kinds are refused for textures only; the image lookup lets them through to
   // the table.
   if (sampled_kind == GLSL_TYPE_INT64 || sampled_kind == GLSL_TYPE_UINT64)
      return glsl_error_type();
   if (ignores_arrayed(dim, sampled_kind))
      arrayed = false;
   return opaque_lookup(GLSL_TYPE_TEXTURE, dim, false, arrayed, sampled_kind);
}

const glsl_type *glsl_builtin_image_lookup(unsigned dim, bool arrayed, unsigned sampled_kind)
{
   if (ignores_arrayed(dim, sampled_kind))
      arrayed = false;
   return opaque_lookup(GLSL_TYPE_IMAGE, dim, false, arrayed, sampled_kind);
}

// ---- Key callbacks -------------------------------------------------------------------------

uint32_t glsl_explicit_key_hash(const void *key)
{
   // Reads the raw bytes, so two keys with equal fields hash alike only if both were zeroed before
   // filling.
   return util_xxh32_bytes(key, sizeof(explicit_key));
}

bool glsl_explicit_key_equal(const void *a, const void *b)
{
   const auto *x = (const explicit_key *)a, *y = (const explicit_key *)b;
   return x->bare == y->bare && x->explicit_stride == y->explicit_stride &&
          x->explicit_alignment == y->explicit_alignment && x->row_major == y->row_major;
}

uint32_t glsl_array_key_hash(const void *key)
{
   return util_xxh32_bytes(key, sizeof(array_key));
}

bool glsl_array_key_equal(const void *a, const void *b)
{
   const auto *x = (const array_key *)a, *y = (const array_key *)b;
   return x->element == y->element && x->length == y->length &&
          x->explicit_stride == y->explicit_stride;
}

// Folds the length and the low 32 bits of each member's type address, wrapping on overflow. For
// two members at 0x10 and 0x20: 2, then 2 * 13 + 16 = 42, then 42 * 13 + 32 = 578. Names, offsets
// and layout are not mixed in, so structs differing only there collide and are told apart by the
// equality callback.
uint32_t glsl_struct_key_hash(const void *key)
{
   const auto *t = (const glsl_type *)key;
   uint32_t h = t->length;
   for (uint32_t i = 0; i < t->length; i++)
      h = h * 13u + (uint32_t)(uintptr_t)t->fields.members[i].type;
   return h;
}

// The base kind is not compared: structs and interfaces sit in separate tables, so a mix cannot
// meet here. Lengths are checked before the loop, which indexes both member arrays by the length
// of the first.
bool glsl_struct_key_equal(const void *a, const void *b)
{
   const auto *x = (const glsl_type *)a, *y = (const glsl_type *)b;
   if (strcmp(glsl_type_name(x), glsl_type_name(y)) != 0 || x->length != y->length ||
       glsl_type_interface_packing(x) != glsl_type_interface_packing(y) ||
       glsl_type_is_row_major(x) != glsl_type_is_row_major(y) ||
       x->explicit_alignment != y->explicit_alignment ||
       glsl_type_is_packed(x) != glsl_type_is_packed(y))
      return false;
   for (uint32_t i = 0; i < x->length; i++)
      if (!members_equal_exactly(x->fields.members[i], y->fields.members[i]))
         return false;
   return true;
}

// ---- Constructors --------------------------------------------------------------------------

const glsl_type *glsl_numeric_type_with_layout(unsigned base_kind, unsigned vector_elements,
                                               unsigned columns, uint32_t explicit_stride,
                                               bool row_major, uint32_t explicit_alignment)
{
   if (base_kind == GLSL_TYPE_VOID)
      return glsl_void_type();
   const glsl_type *bare = glsl_builtin_numeric_lookup(base_kind, vector_elements, columns);
   // Without a stride or alignment the built-in itself is returned, without locking; row_major
   // alone makes no new type.
   if ((explicit_stride == 0 && explicit_alignment == 0) || glsl_type_is_error(bare))
      return bare;

   explicit_key key;
   memset(&key, 0, sizeof(key));
   key.bare = bare;
   key.explicit_stride = explicit_stride;
   key.explicit_alignment = explicit_alignment;
   key.row_major = row_major;
   const uint32_t hash = glsl_explicit_key_hash(&key);

   // The guard stays until return, so the search and the insertion are one step. Releasing it
   // between them would let two threads build separate records for one key and break comparison by
   // address.
   cache_guard g;
   cache_ready_locked();
   util_hashmap *table =
      table_locked(&cache.explicit_types, glsl_explicit_key_hash, glsl_explicit_key_equal);
   if (util_hashmap_entry *e = util_hashmap_search_prehashed(table, hash, &key))
      return (const glsl_type *)e->data;

   char name[128];
   // The layout goes into the name: a bare vec4 with stride 16 and alignment 0 becomes vec4x16a0B,
   // and RM is appended for row-major.
   snprintf(name, sizeof(name), "%sx%ua%uB%s", glsl_type_name(bare), explicit_stride,
            explicit_alignment, row_major ? "RM" : "");
   glsl_type *t = new_record_locked(base_kind);
   t->gl_type = bare->gl_type;
   t->shape = row_major ? GLSL_SHAPE_ROW_MAJOR : 0;
   t->vector_elements = bare->vector_elements;
   t->matrix_columns = bare->matrix_columns;
   t->explicit_stride = explicit_stride;
   t->explicit_alignment = explicit_alignment;
   t->name = (uintptr_t)copy_string_locked(name);
   // The key on the stack dies at return, so the table gets a copy in cache memory.
   auto *stored = (explicit_key *)linalloc_alloc(cache.lin, sizeof(key));
   if (!stored)
      util_alloc_abort("glsl_type_cache");
   *stored = key;
   insert_locked(table, hash, stored, t);
   return t;
}

const glsl_type *glsl_array_of(const glsl_type *element, uint32_t length,
                               uint32_t explicit_stride)
{
   array_key key;
   memset(&key, 0, sizeof(key));
   // The element counts by address, so arrays of one bare type with different element layouts stay
   // distinct.
   key.element = element;
   key.length = length;
   key.explicit_stride = explicit_stride;
   const uint32_t hash = glsl_array_key_hash(&key);

   cache_guard g;
   cache_ready_locked();
   util_hashmap *table = table_locked(&cache.arrays, glsl_array_key_hash, glsl_array_key_equal);
   if (util_hashmap_entry *e = util_hashmap_search_prehashed(table, hash, &key))
      return (const glsl_type *)e->data;

   // The outermost dimension comes first: float[3] wrapped with length 2 is float[2][3].
   const char *element_name = glsl_type_name(element);
   // The longest suffix, [4294967295], takes 13 bytes with its terminator. Length 0 denotes an
   // unsized array and prints empty brackets.
   char suffix[16];
   if (length)
      snprintf(suffix, sizeof(suffix), "[%u]", length);
   else
      snprintf(suffix, sizeof(suffix), "[]");
   const char *bracket = strchr(element_name, '[');
   // Splits the element name at its first bracket so the new dimension goes in front of the old
   // ones: for float[3], head is 5 and the pieces are float, [2] and [3]. Without a bracket head
   // is the full length and the tail is empty.
   const size_t head = bracket ? (size_t)(bracket - element_name) : strlen(element_name);
   const char *name = linalloc_asprintf(cache.lin, "%.*s%s%s", (int)head, element_name, suffix,
                                        element_name + head);
   if (!name)
      util_alloc_abort("glsl_type_cache");

   glsl_type *t = new_record_locked(GLSL_TYPE_ARRAY);
   t->gl_type = element->gl_type;
   // Inherited from the element and therefore not needed in the key, which already holds the
   // element's address.
   t->explicit_alignment = element->explicit_alignment;
   t->length = length;
   t->explicit_stride = explicit_stride;
   // Only the pointer is kept, so the element type must live at least as long as the array type.
   t->fields.array = element;
   t->name = (uintptr_t)name;
   auto *stored = (array_key *)linalloc_alloc(cache.lin, sizeof(key));
   if (!stored)
      util_alloc_abort("glsl_type_cache");
   *stored = key;
   insert_locked(table, hash, stored, t);
   return t;
}

const glsl_type *glsl_struct_of(const glsl_member_desc *members, uint32_t count,
                                const char *name, bool packed, uint32_t explicit_alignment)
{
   // The shape stays zero, so packing and row-major play no part in telling structs apart.
   glsl_type key = struct_key(GLSL_TYPE_STRUCT, members, count, name);
   key.flags = packed ? GLSL_TYPE_FLAG_PACKED : 0;
   key.explicit_alignment = explicit_alignment;
   return struct_or_interface_of(&cache.structs, key);
}

const glsl_type *glsl_interface_of(const glsl_member_desc *members, uint32_t count,
                                   unsigned packing, bool row_major, const char *name)
{
   glsl_type key = struct_key(GLSL_TYPE_INTERFACE, members, count, name);
   // Packing is cut to two bits so that a larger value cannot spill into neighbouring shape bits.
   // Flags and explicit alignment stay zero for interfaces.
   key.shape = (uint16_t)(((packing & 3u) << GLSL_SHAPE_PACKING_SHIFT) |
                          (row_major ? GLSL_SHAPE_ROW_MAJOR : 0));
   return struct_or_interface_of(&cache.interfaces, key);
}

const glsl_type *glsl_subroutine_of(const char *name)
{
   // Normalised before hashing, since both the hash and the key comparison read the string.
   if (!name)
      name = "";
   const uint32_t hash = util_xxh32_string(name);
   cache_guard g;
   cache_ready_locked();
   util_hashmap *table = table_locked(&cache.subroutines, util_xxh32_string,
                                      util_string_key_equal);
   if (util_hashmap_entry *e = util_hashmap_search_prehashed(table, hash, name))
      return (const glsl_type *)e->data;
   glsl_type *t = new_record_locked(GLSL_TYPE_SUBROUTINE);
   t->vector_elements = 1;
   t->matrix_columns = 1;
   // One copy serves as both the type's name and the table key.
   const char *copy = copy_string_locked(name);
   t->name = (uintptr_t)copy;
   insert_locked(table, hash, copy, t);
   return t;
}

const glsl_type *glsl_coop_matrix_of(const glsl_coop_matrix_desc *desc)
{
   // The first eight bytes of the descriptor are the key, taken by memcpy to avoid aliasing and
   // alignment trouble. Every bit of them counts, including any that no named field uses, so
   // callers should fill the descriptor completely.
   uint64_t key;
   memcpy(&key, desc, sizeof(key));
   // Needed only to print the element's name; the record itself stores the descriptor.
   const glsl_type *element =
      desc->element_kind == GLSL_TYPE_VOID
         ? glsl_void_type()
         : glsl_builtin_numeric_lookup(desc->element_kind, 1, 1);

   cache_guard g;
   cache_ready_locked();
   if (!cache.cmats) {
      cache.cmats = util_hashmap64_create(cache.mem_ctx);
      if (!cache.cmats)
         util_alloc_abort("glsl_type_cache");
   }
   if (void *found = util_hashmap64_search(cache.cmats, key))
      return (const glsl_type *)found;
   glsl_type *t = new_record_locked(GLSL_TYPE_COOP_MATRIX);
   t->cmat = *desc;
   t->vector_elements = 1;
   t->matrix_columns = 1;
   const char *name =
      linalloc_asprintf(cache.lin, "coopmat<%s, %s, %u, %u, %s>", glsl_type_name(element),
                        glsl_scope_label(desc->scope), desc->rows, desc->columns,
                        cmat_use_name(desc->use));
   if (!name)
      util_alloc_abort("glsl_type_cache");
   t->name = (uintptr_t)name;
   util_hashmap64_insert(cache.cmats, key, t);
   return t;
}

// Strips layout recursively by calling the ordinary constructors, each of which takes the lock for
// itself, so it must not be called with the cache lock held.
const glsl_type *glsl_get_bare_type(const glsl_type *type)
{
   const unsigned kind = type->base_kind;
   if (glsl_base_kind_is_numeric(kind))
      return glsl_builtin_numeric_lookup(kind, type->vector_elements, type->matrix_columns);
   if (kind == GLSL_TYPE_ARRAY)
      return glsl_array_of(glsl_get_bare_type(type->fields.array), type->length, 0);
   if (kind == GLSL_TYPE_STRUCT || kind == GLSL_TYPE_INTERFACE) {
      // A temporary array is enough, as the constructor copies members on a miss. Only type and
      // name are carried over; locations, offsets and flags fall back to their defaults.
      std::vector<glsl_member_desc> bare(type->length);
      for (uint32_t i = 0; i < type->length; i++) {
         bare[i] = glsl_member_desc{};
         bare[i].type = glsl_get_bare_type(type->fields.members[i].type);
         bare[i].name = type->fields.members[i].name;
      }
      // An interface also comes back as a struct, unpacked and without its interface packing or
      // matrix order.
      return glsl_struct_of(bare.data(), type->length, glsl_type_name(type), false, 0);
   }
   return type;
}

// Compares two struct or interface records field by field, for types that may be alike without
// sharing an address. match_names concerns the names of the types themselves; member names are
// compared in every case.
bool glsl_struct_members_match(const glsl_type *a, const glsl_type *b, bool match_names,
                               bool match_locations, bool strict)
{
   if (a->length != b->length ||
       glsl_type_interface_packing(a) != glsl_type_interface_packing(b) ||
       glsl_type_is_row_major(a) != glsl_type_is_row_major(b) ||
       a->explicit_alignment != b->explicit_alignment ||
       glsl_type_is_packed(a) != glsl_type_is_packed(b))
      return false;
   if (match_names && strcmp(glsl_type_name(a), glsl_type_name(b)) != 0)
      return false;

   // Strict mode adds flag bits to the comparison and, in the loop, demands identical member
   // types.
   const uint32_t compared = GLSL_MEMBER_MATCH_BITS | (strict ? GLSL_MEMBER_STRICT_BITS : 0);
   for (uint32_t i = 0; i < a->length; i++) {
      const glsl_member_desc &x = a->fields.members[i], &y = b->fields.members[i];
      if (x.type != y.type) {
         if (strict)
            return false;
         // Arrays of equal lengths down to matching structs or interfaces of one kind.
         const glsl_type *tx = x.type, *ty = y.type;
         // Stops at the first unequal length, leaving an array that the next test rejects. Strides
         // are not compared, so arrays of matching structs pass even when their strides differ,
         // whereas vec4 arrays with different strides fail because they do not end in a struct.
         while (glsl_type_is_array(tx) && glsl_type_is_array(ty) && tx->length == ty->length) {
            tx = tx->fields.array;
            ty = ty->fields.array;
         }
         // Nested types always compare names and locations, whatever the outer call asked for.
         if (!glsl_type_is_struct_or_interface(tx) || tx->base_kind != ty->base_kind ||
             !glsl_struct_members_match(tx, ty, true, true, false))
            return false;
      }
      if (!same_string(x.name, y.name) || (match_locations && x.location != y.location) ||
          x.component != y.component || x.offset != y.offset ||
          x.image_format != y.image_format || x.xfb_buffer != y.xfb_buffer ||
          x.xfb_stride != y.xfb_stride || ((x.flags ^ y.flags) & compared) != 0)
         return false;
   }
   return true;
}

bool glsl_type_equal_ignore_precision(const glsl_type *a, const glsl_type *b)
{
   // Identical addresses settle most built-in cases; two different scalar or vector records fall
   // through to false.
   if (a == b)
      return true;
   if (glsl_type_is_array(a) && glsl_type_is_array(b))
      return a->length == b->length &&
             glsl_type_equal_ignore_precision(a->fields.array, b->fields.array);
   if (glsl_type_is_struct_or_interface(a) && a->base_kind == b->base_kind)
      return glsl_struct_members_match(a, b, true, true, false);
   return false;
}
