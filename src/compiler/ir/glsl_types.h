// The GLSL type system: immutable, uniquely allocated type records compared by address.
//
// The 295 built-in types are constant data (generated from glsl_builtin_types.txt); every
// other type comes from a constructor below and lives in the process-wide type cache, which
// is reference counted: glsl_type_cache_acquire before constructing types, and
// glsl_type_cache_release when no record obtained from the cache is held any more.
#pragma once

#include <cstddef>
#include <cstdint>

enum glsl_base_kind : uint8_t {
   GLSL_TYPE_UINT = 0,
   GLSL_TYPE_INT = 1,
   GLSL_TYPE_FLOAT = 2,
   GLSL_TYPE_FLOAT16 = 3,
   GLSL_TYPE_BFLOAT16 = 4,
   GLSL_TYPE_FLOAT_E4M3FN = 5,
   GLSL_TYPE_FLOAT_E5M2 = 6,
   GLSL_TYPE_DOUBLE = 7,
   GLSL_TYPE_UINT8 = 8,
   GLSL_TYPE_INT8 = 9,
   GLSL_TYPE_UINT16 = 10,
   GLSL_TYPE_INT16 = 11,
   GLSL_TYPE_UINT64 = 12,
   GLSL_TYPE_INT64 = 13,
   GLSL_TYPE_BOOL = 14,
   GLSL_TYPE_COOP_MATRIX = 15,
   GLSL_TYPE_SAMPLER = 16,
   GLSL_TYPE_TEXTURE = 17,
   GLSL_TYPE_IMAGE = 18,
   GLSL_TYPE_ATOMIC_UINT = 19,
   GLSL_TYPE_STRUCT = 20,
   GLSL_TYPE_INTERFACE = 21,
   GLSL_TYPE_ARRAY = 22,
   GLSL_TYPE_VOID = 23,
   GLSL_TYPE_SUBROUTINE = 24,
   GLSL_TYPE_ERROR = 25,
};

inline constexpr unsigned GLSL_TYPE_KIND_COUNT = 26;

enum glsl_sampler_dim : uint8_t {
   GLSL_SAMPLER_DIM_1D = 0,
   GLSL_SAMPLER_DIM_2D = 1,
   GLSL_SAMPLER_DIM_3D = 2,
   GLSL_SAMPLER_DIM_CUBE = 3,
   GLSL_SAMPLER_DIM_RECT = 4,
   GLSL_SAMPLER_DIM_BUF = 5,
   GLSL_SAMPLER_DIM_EXTERNAL = 6,
   GLSL_SAMPLER_DIM_MS = 7,
   GLSL_SAMPLER_DIM_SUBPASS = 8,
   GLSL_SAMPLER_DIM_SUBPASS_MS = 9,
};

inline constexpr unsigned GLSL_SAMPLER_DIM_COUNT = 10;

// Bits of glsl_type::shape.
inline constexpr uint16_t GLSL_SHAPE_DIM_MASK = 0x000f;
inline constexpr uint16_t GLSL_SHAPE_SHADOW = 0x0010;
inline constexpr uint16_t GLSL_SHAPE_ARRAYED = 0x0020;
inline constexpr unsigned GLSL_SHAPE_PACKING_SHIFT = 6; // two bits, interfaces
inline constexpr uint16_t GLSL_SHAPE_PACKING_MASK = 0x00c0;
inline constexpr uint16_t GLSL_SHAPE_ROW_MAJOR = 0x0100;

// Bits of glsl_type::flags.
inline constexpr uint8_t GLSL_TYPE_FLAG_PACKED = 0x01;
inline constexpr uint8_t GLSL_TYPE_FLAG_BUILTIN_NAME = 0x02;

// Uses of a cooperative matrix.
enum glsl_cmat_use : uint8_t {
   GLSL_CMAT_USE_NONE = 0,
   GLSL_CMAT_USE_A = 1,
   GLSL_CMAT_USE_B = 2,
   GLSL_CMAT_USE_ACCUMULATOR = 3,
};

struct glsl_coop_matrix_desc {
   uint16_t rows;
   uint16_t columns;
   uint16_t element_kind; // a glsl_base_kind, or GLSL_TYPE_VOID
   uint8_t scope;         // a zorn_scope
   uint8_t use;           // a glsl_cmat_use
};
static_assert(sizeof(glsl_coop_matrix_desc) == 8);

struct glsl_type;

// Bits of glsl_member_desc::flags.
inline constexpr uint32_t GLSL_MEMBER_INTERP_MASK = 0x7;
inline constexpr uint32_t GLSL_MEMBER_CENTROID = 0x8;
inline constexpr uint32_t GLSL_MEMBER_SAMPLE = 0x10;
inline constexpr uint32_t GLSL_MEMBER_MATRIX_LAYOUT_SHIFT = 5;
inline constexpr uint32_t GLSL_MEMBER_MATRIX_LAYOUT_MASK = 0x60;
// The flag bits the cache's exact member comparison looks at (0-9, 12-17, 19); those that
// glsl_struct_members_match compares always (0-7, 12-17, 19), and the two-bit qualifier it
// compares only when strict (8-9). Bits 10-11 and 18 take part in no comparison.
inline constexpr uint32_t GLSL_MEMBER_KEY_BITS = 0x000bf3ffu;
inline constexpr uint32_t GLSL_MEMBER_MATCH_BITS = 0x000bf0ffu;
inline constexpr uint32_t GLSL_MEMBER_STRICT_BITS = 0x00000300u;

struct glsl_member_desc {
   const glsl_type *type;
   const char *name;
   int32_t location;
   int32_t component;
   int32_t offset;
   int32_t xfb_buffer;
   int32_t xfb_stride;
   uint32_t image_format;
   uint32_t flags;
};

struct glsl_type {
   uint32_t gl_type;     // OpenGL type enumerant, 0 where OpenGL has none
   uint8_t base_kind;    // glsl_base_kind
   uint8_t sampled_kind; // glsl_base_kind of what a sampler, texture or image reads
   uint16_t shape;       // GLSL_SHAPE_* bits
   glsl_coop_matrix_desc cmat;
   uint8_t flags; // GLSL_TYPE_FLAG_*
   uint8_t vector_elements;
   uint8_t matrix_columns;
   uint32_t length; // array length (0: unsized) or member count
   // With GLSL_TYPE_FLAG_BUILTIN_NAME an offset into glsl_builtin_name_table, otherwise a
   // pointer to a string owned by the cache. Read it through glsl_type_name.
   uintptr_t name;
   uint32_t explicit_stride;
   uint32_t explicit_alignment;
   union {
      const glsl_type *array;           // arrays: the element type
      const glsl_member_desc *members; // structs and interfaces
   } fields;
};

// ---- Built-in records ---------------------------------------------------------------------

extern const glsl_type glsl_builtin_types[];
extern const unsigned glsl_builtin_type_count;
extern const char glsl_builtin_name_table[];

const glsl_type *glsl_void_type(void);
const glsl_type *glsl_error_type(void);
const glsl_type *glsl_bool_type(void);
const glsl_type *glsl_int_type(void);
const glsl_type *glsl_uint_type(void);
const glsl_type *glsl_float_type(void);
const glsl_type *glsl_float16_type(void);
const glsl_type *glsl_double_type(void);
const glsl_type *glsl_int64_type(void);
const glsl_type *glsl_uint64_type(void);
const glsl_type *glsl_int16_type(void);
const glsl_type *glsl_uint16_type(void);
const glsl_type *glsl_int8_type(void);
const glsl_type *glsl_uint8_type(void);
const glsl_type *glsl_atomic_uint_type(void);

// ---- Cache ---------------------------------------------------------------------------------

void glsl_type_cache_acquire(void);
void glsl_type_cache_release(void);
// Takes one reference for the rest of the process, released by the library's exit handler;
// taken at most once. For holders that keep constructed types in static storage.
void glsl_type_cache_hold_for_process(void);
// The references held now, and the records constructed since the cache was last emptied
// (for tests).
uint32_t glsl_type_cache_users(void);
uint32_t glsl_type_cache_record_count(void);

// ---- Constructors --------------------------------------------------------------------------

const glsl_type *glsl_builtin_numeric_lookup(unsigned base_kind, unsigned vector_elements,
                                             unsigned columns);
const glsl_type *glsl_numeric_type_with_layout(unsigned base_kind, unsigned vector_elements,
                                               unsigned columns, uint32_t explicit_stride,
                                               bool row_major, uint32_t explicit_alignment);
const glsl_type *glsl_float_vector_of_size(unsigned n);
const glsl_type *glsl_half_vector_of_size(unsigned n);
const glsl_type *glsl_double_vector_of_size(unsigned n);
const glsl_type *glsl_int_vector_of_size(unsigned n);
const glsl_type *glsl_uint_vector_of_size(unsigned n);
const glsl_type *glsl_bool_vector_of_size(unsigned n);

const glsl_type *glsl_builtin_sampler_lookup(unsigned dim, bool shadow, bool arrayed,
                                             unsigned sampled_kind);
const glsl_type *glsl_builtin_texture_lookup(unsigned dim, bool arrayed, unsigned sampled_kind);
const glsl_type *glsl_builtin_image_lookup(unsigned dim, bool arrayed, unsigned sampled_kind);
const glsl_type *glsl_plain_sampler_type(void);

const glsl_type *glsl_array_of(const glsl_type *element, uint32_t length,
                               uint32_t explicit_stride);
const glsl_type *glsl_struct_of(const glsl_member_desc *members, uint32_t count,
                                const char *name, bool packed, uint32_t explicit_alignment);
const glsl_type *glsl_interface_of(const glsl_member_desc *members, uint32_t count,
                                   unsigned packing, bool row_major, const char *name);
const glsl_type *glsl_subroutine_of(const char *name);
const glsl_type *glsl_coop_matrix_of(const glsl_coop_matrix_desc *desc);

const glsl_type *glsl_get_bare_type(const glsl_type *type);

bool glsl_struct_members_match(const glsl_type *a, const glsl_type *b, bool match_names,
                               bool match_locations, bool strict);
bool glsl_type_equal_ignore_precision(const glsl_type *a, const glsl_type *b);

// Key callbacks of the cache's tables.
uint32_t glsl_explicit_key_hash(const void *key);
bool glsl_explicit_key_equal(const void *a, const void *b);
uint32_t glsl_array_key_hash(const void *key);
bool glsl_array_key_equal(const void *a, const void *b);
uint32_t glsl_struct_key_hash(const void *key);
bool glsl_struct_key_equal(const void *a, const void *b);

// ---- Field accessors -----------------------------------------------------------------------

static inline glsl_base_kind glsl_get_base_kind(const glsl_type *t)
{
   return (glsl_base_kind)t->base_kind;
}
static inline glsl_sampler_dim glsl_type_sampler_dim(const glsl_type *t)
{
   return (glsl_sampler_dim)(t->shape & GLSL_SHAPE_DIM_MASK);
}
static inline bool glsl_type_is_shadow(const glsl_type *t)
{
   return t->shape & GLSL_SHAPE_SHADOW;
}
static inline bool glsl_type_is_arrayed(const glsl_type *t)
{
   return t->shape & GLSL_SHAPE_ARRAYED;
}
static inline bool glsl_type_is_row_major(const glsl_type *t)
{
   return t->shape & GLSL_SHAPE_ROW_MAJOR;
}
static inline unsigned glsl_type_interface_packing(const glsl_type *t)
{
   return (t->shape & GLSL_SHAPE_PACKING_MASK) >> GLSL_SHAPE_PACKING_SHIFT;
}
static inline bool glsl_type_is_packed(const glsl_type *t)
{
   return t->flags & GLSL_TYPE_FLAG_PACKED;
}
static inline bool glsl_type_is_array(const glsl_type *t)
{
   return t->base_kind == GLSL_TYPE_ARRAY;
}
static inline bool glsl_type_is_struct(const glsl_type *t)
{
   return t->base_kind == GLSL_TYPE_STRUCT;
}
static inline bool glsl_type_is_interface(const glsl_type *t)
{
   return t->base_kind == GLSL_TYPE_INTERFACE;
}
static inline bool glsl_type_is_struct_or_interface(const glsl_type *t)
{
   return t->base_kind == GLSL_TYPE_STRUCT || t->base_kind == GLSL_TYPE_INTERFACE;
}
static inline bool glsl_type_is_error(const glsl_type *t)
{
   return t->base_kind == GLSL_TYPE_ERROR;
}
static inline bool glsl_type_is_void(const glsl_type *t)
{
   return t->base_kind == GLSL_TYPE_VOID;
}
static inline bool glsl_base_kind_is_numeric(unsigned k)
{
   return k <= GLSL_TYPE_BOOL;
}
static inline bool glsl_base_kind_is_opaque(unsigned k)
{
   return k >= GLSL_TYPE_SAMPLER && k <= GLSL_TYPE_IMAGE;
}

// ---- Queries -------------------------------------------------------------------------------

// Bits of one component of a kind (bool 32, opaque 64, aggregates 0).
unsigned glsl_base_kind_bit_size(unsigned base_kind);

const char *glsl_type_name(const glsl_type *type);
bool glsl_type_is_scalar(const glsl_type *type);
bool glsl_type_is_numeric_vector(const glsl_type *type);
bool glsl_type_is_vector_or_scalar(const glsl_type *type);
bool glsl_type_is_matrix(const glsl_type *type);
bool glsl_type_is_matrix_or_array_of(const glsl_type *type);
bool glsl_type_needs_two_slots(const glsl_type *type);
bool glsl_type_has_64bit_leaf(const glsl_type *type);

const glsl_type *glsl_type_strip_arrays(const glsl_type *type);
const glsl_type *glsl_type_element_of(const glsl_type *type);
const glsl_type *glsl_type_scalar_of(const glsl_type *type);
const glsl_type *glsl_type_column_type(const glsl_type *type);
uint32_t glsl_type_length(const glsl_type *type);
uint32_t glsl_type_flat_array_length(const glsl_type *type);
const glsl_type *glsl_type_member_type(const glsl_type *type, uint32_t i);
const glsl_member_desc *glsl_type_member_desc(const glsl_type *type, uint32_t i);
const glsl_type *glsl_type_copy_array_shape(const glsl_type *type, const glsl_type *shape);
const glsl_type *glsl_type_with_vector_size(const glsl_type *type, unsigned n);
const glsl_type *glsl_type_to_scalar_keep_arrays(const glsl_type *type);
const glsl_type *glsl_coop_matrix_element_type(const glsl_type *type);
const glsl_coop_matrix_desc *glsl_coop_matrix_desc_of(const glsl_type *type);
unsigned glsl_dim_coord_components(unsigned dim);
unsigned glsl_sampler_coord_components(const glsl_type *type);

uint32_t glsl_type_count_of_kind(const glsl_type *type, unsigned kind);
uint32_t glsl_type_count_samplers(const glsl_type *type);
uint32_t glsl_type_count_textures(const glsl_type *type);
uint32_t glsl_type_count_images(const glsl_type *type);
uint32_t glsl_type_component_slot_count(const glsl_type *type);
uint32_t glsl_type_varying_leaf_count(const glsl_type *type);
uint32_t glsl_type_slot_count(const glsl_type *type, bool wide_in_one_slot, bool count_opaque);
uint32_t glsl_type_dword_count(const glsl_type *type, bool count_opaque);

// ---- Layout rules --------------------------------------------------------------------------

typedef void (*glsl_size_align_cb)(const glsl_type *type, uint32_t *size, uint32_t *alignment);

uint32_t glsl_type_explicit_size(const glsl_type *type, bool align_to_stride);
const glsl_type *glsl_type_with_explicit_layout(const glsl_type *type, glsl_size_align_cb cb,
                                                uint32_t *size, uint32_t *alignment);
void glsl_type_natural_size_align(const glsl_type *type, uint32_t *size, uint32_t *alignment);
uint32_t glsl_type_kernel_size(const glsl_type *type);
uint32_t glsl_type_kernel_alignment(const glsl_type *type);
