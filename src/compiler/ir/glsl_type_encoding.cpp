// Binary encoding of GLSL types: a 32-bit word whose low five bits are the base kind,
// followed by optional extension words, strings and nested types. Decoding rebuilds every
// type through the lookups and constructors, so it returns the unique record the encoder saw.
//
// The encoder relies on the blob buffer's sticky out-of-memory flag and the decoder on the
// cursor's sticky overrun flag: a short blob reads as zeros, which decode as null types.
#include "compiler/ir/glsl_type_encoding.h"

#include <vector>

namespace {

// An all-ones field is an escape, not a value: the real number follows in its own 32-bit word. A
// value equal to the escape must go that way too, so a numeric stride of 65534 stays inline while
// 65535 and up are written out.
constexpr uint32_t NUMERIC_STRIDE_EXT = 0xffff;
constexpr uint32_t ARRAY_LENGTH_EXT = 0x1fff;
constexpr uint32_t ARRAY_STRIDE_EXT = 0x3fff;
constexpr uint32_t MEMBER_COUNT_EXT = 0xfffff;
constexpr uint32_t ALIGN_EXT = 15;
// Nesting deeper than this is refused by the decoder (a crafted blob could otherwise recurse
// until the stack runs out).
constexpr unsigned MAX_DEPTH = 64;

// Stores a power of two as its exponent plus one, to fit the top four bits of the word. 16 has
// four trailing zeros and gives 5, which read_alignment turns back into 1 << 4. The mask covers
// bits 0 to 13, so 8192 is the largest inline alignment (code 14) and 16384 takes the extension
// word.
uint32_t alignment_code(uint32_t alignment)
{
   if (alignment == 0)
      return 0;
   if (alignment & 0x3fff)
      return (uint32_t)__builtin_ctz(alignment) + 1;
   return ALIGN_EXT;
}

// Squeezes the component count into three bits: 8 and 16 take the codes 6 and 7, smaller counts
// stand for themselves. vector_of_code is the inverse, so the two must change together.
uint32_t vector_code(unsigned n)
{
   return n == 8 ? 6 : n == 16 ? 7 : n;
}

unsigned vector_of_code(uint32_t code)
{
   return code == 6 ? 8 : code == 7 ? 16 : code;
}

// Code 15 consumes a word from the cursor, so this has to run exactly where the encoder wrote the
// alignment: after the stride or member-count extension.
uint32_t read_alignment(blob_cursor *cur, uint32_t code)
{
   if (code == 0)
      return 0;
   if (code == ALIGN_EXT)
      return blob_cursor_u32(cur);
   return 1u << (code - 1);
}

// Only powers of two can be encoded; anything else did not come from an encoder.
bool valid_alignment(uint32_t alignment)
{
   return (alignment & (alignment - 1)) == 0;
}

const glsl_type *decode(blob_cursor *cur, unsigned depth);

// Continues from the header word that decode has already read, taking the rest in the order
// glsl_type_encode wrote it. A failure anywhere gives up the whole type instead of returning a
// partial one.
const glsl_type *decode_struct(blob_cursor *cur, uint32_t w, unsigned depth)
{
   const unsigned kind = w & 0x1f;
   const char *name = blob_cursor_string(cur);
   uint32_t count = (w >> 8) & 0xfffff;
   if (count == MEMBER_COUNT_EXT)
      count = blob_cursor_u32(cur);
   const uint32_t alignment = read_alignment(cur, w >> 28);
   if (!name || cur->overrun || !valid_alignment(alignment))
      return nullptr;
   // Every member takes at least eight bytes, so a count beyond what is left is a lie.
   const size_t room = cur->current < cur->end ? (size_t)(cur->end - cur->current) : 0;
   // Tested before the vector is allocated, so a corrupt count cannot demand memory out of
   // proportion to the input: 80 bytes left admit at most 10 members. Dividing the room avoids the
   // 32-bit wrap that multiplying the count could cause.
   if (count > room / 8)
      return nullptr;
   std::vector<glsl_member_desc> members(count);
   for (glsl_member_desc &m : members) {
      m.type = decode(cur, depth + 1);
      m.name = blob_cursor_string(cur);
      m.location = (int32_t)blob_cursor_u32(cur);
      m.component = (int32_t)blob_cursor_u32(cur);
      m.offset = (int32_t)blob_cursor_u32(cur);
      m.xfb_buffer = (int32_t)blob_cursor_u32(cur);
      m.xfb_stride = (int32_t)blob_cursor_u32(cur);
      m.image_format = blob_cursor_u32(cur);
      m.flags = blob_cursor_u32(cur);
      // One test after the whole member is enough because the overrun flag is sticky. A nested
      // type that failed to decode arrives as null and rejects the enclosing type too.
      if (cur->overrun || !m.type || !m.name)
         return nullptr;
   }
   // Bits 5 and 6 mean different things by kind: a packing mode for an interface, a packed flag
   // for a struct.
   if (kind == GLSL_TYPE_INTERFACE)
      return glsl_interface_of(members.data(), count, (w >> 5) & 3, (w >> 7) & 1, name);
   return glsl_struct_of(members.data(), count, name, ((w >> 5) & 3) != 0, alignment);
}

const glsl_type *decode(blob_cursor *cur, unsigned depth)
{
   const uint32_t w = blob_cursor_u32(cur);
   // Word 0 cannot clash with a numeric type, whose component count of at least one sets a bit in
   // 6 to 8. The root has depth 0, so 64 levels below it are accepted and the 65th is refused.
   if (w == 0 || cur->overrun || depth > MAX_DEPTH)
      return nullptr;
   const unsigned kind = w & 0x1f;
   if (glsl_base_kind_is_numeric(kind)) {
      uint32_t stride = (w >> 12) & 0xffff;
      if (stride == NUMERIC_STRIDE_EXT)
         stride = blob_cursor_u32(cur);
      const uint32_t alignment = read_alignment(cur, w >> 28);
      if (cur->overrun || !valid_alignment(alignment))
         return nullptr;
      const glsl_type *t = glsl_numeric_type_with_layout(
         kind, vector_of_code((w >> 6) & 7), (w >> 9) & 7, stride, (w >> 5) & 1, alignment);
      // Field combinations that name no type show up as the error type, which becomes null so that
      // callers have a single failure value to test.
      return glsl_type_is_error(t) ? nullptr : t;
   }
   switch (kind) {
   case GLSL_TYPE_COOP_MATRIX: {
      glsl_coop_matrix_desc desc;
      // The descriptor travels as raw bytes, so writer and reader must agree on its size, field
      // order and byte order.
      blob_cursor_copy_out(cur, &desc, sizeof(desc));
      return cur->overrun ? nullptr : glsl_coop_matrix_of(&desc);
   }
   case GLSL_TYPE_SAMPLER:
   case GLSL_TYPE_TEXTURE:
   case GLSL_TYPE_IMAGE: {
      const unsigned dim = (w >> 5) & 0xf, sampled = (w >> 11) & 0x1f;
      const bool shadow = (w >> 9) & 1, arrayed = (w >> 10) & 1;
      const glsl_type *t =
         kind == GLSL_TYPE_SAMPLER   ? glsl_builtin_sampler_lookup(dim, shadow, arrayed, sampled)
         : kind == GLSL_TYPE_TEXTURE ? glsl_builtin_texture_lookup(dim, arrayed, sampled)
                                     : glsl_builtin_image_lookup(dim, arrayed, sampled);
      return glsl_type_is_error(t) ? nullptr : t;
   }
   case GLSL_TYPE_ATOMIC_UINT: return glsl_atomic_uint_type();
   case GLSL_TYPE_VOID: return glsl_void_type();
   case GLSL_TYPE_ARRAY: {
      uint32_t length = (w >> 5) & 0x1fff;
      if (length == ARRAY_LENGTH_EXT)
         length = blob_cursor_u32(cur);
      uint32_t stride = w >> 18;
      if (stride == ARRAY_STRIDE_EXT)
         stride = blob_cursor_u32(cur);
      // A truncated length or stride needs no test of its own: the sticky flag makes this call
      // return null.
      const glsl_type *element = decode(cur, depth + 1);
      return element ? glsl_array_of(element, length, stride) : nullptr;
   }
   case GLSL_TYPE_SUBROUTINE: {
      const char *name = blob_cursor_string(cur);
      return name && !cur->overrun ? glsl_subroutine_of(name) : nullptr;
   }
   case GLSL_TYPE_STRUCT:
   case GLSL_TYPE_INTERFACE: return decode_struct(cur, w, depth);
   default: return nullptr;
   }
}

} // namespace

void glsl_type_encode(blob_buffer *blob, const glsl_type *type)
{
   if (!type || glsl_type_is_error(type)) {
      blob_buffer_append_u32(blob, 0);
      return;
   }
   const unsigned kind = type->base_kind;
   if (glsl_base_kind_is_numeric(kind)) {
      const uint32_t stride = type->explicit_stride;
      const uint32_t field = stride < NUMERIC_STRIDE_EXT ? stride : NUMERIC_STRIDE_EXT;
      const uint32_t code = alignment_code(type->explicit_alignment);
      // Bits 0-4 hold the kind, 5 row-major, 6-8 the component code, 9-11 the columns, 12-27 the
      // stride and 28-31 the alignment code. Extension words follow, stride before alignment, as
      // decode expects.
      blob_buffer_append_u32(blob, kind | (glsl_type_is_row_major(type) ? 1u << 5 : 0) |
                                      vector_code(type->vector_elements) << 6 |
                                      (uint32_t)type->matrix_columns << 9 | field << 12 |
                                      code << 28);
      if (field == NUMERIC_STRIDE_EXT)
         blob_buffer_append_u32(blob, stride);
      if (code == ALIGN_EXT)
         blob_buffer_append_u32(blob, type->explicit_alignment);
      return;
   }
   switch (kind) {
   case GLSL_TYPE_COOP_MATRIX:
      blob_buffer_append_u32(blob, kind);
      blob_buffer_append_bytes(blob, &type->cmat, sizeof(type->cmat));
      return;
   case GLSL_TYPE_SAMPLER:
   case GLSL_TYPE_TEXTURE:
   case GLSL_TYPE_IMAGE:
      blob_buffer_append_u32(
         blob, kind | (uint32_t)glsl_type_sampler_dim(type) << 5 |
                  (kind == GLSL_TYPE_SAMPLER && glsl_type_is_shadow(type) ? 1u << 9 : 0) |
                  (glsl_type_is_arrayed(type) ? 1u << 10 : 0) |
                  (uint32_t)(type->sampled_kind & 0x1f) << 11);
      return;
   case GLSL_TYPE_ARRAY: {
      const uint32_t lfield = type->length < ARRAY_LENGTH_EXT ? type->length : ARRAY_LENGTH_EXT;
      const uint32_t sfield =
         type->explicit_stride < ARRAY_STRIDE_EXT ? type->explicit_stride : ARRAY_STRIDE_EXT;
      // Five bits of kind, 13 of length and 14 of stride fill the word, which leaves no room for
      // an alignment code.
      blob_buffer_append_u32(blob, kind | lfield << 5 | sfield << 18);
      if (lfield == ARRAY_LENGTH_EXT)
         blob_buffer_append_u32(blob, type->length);
      if (sfield == ARRAY_STRIDE_EXT)
         blob_buffer_append_u32(blob, type->explicit_stride);
      glsl_type_encode(blob, type->fields.array);
      return;
   }
   case GLSL_TYPE_SUBROUTINE:
      blob_buffer_append_u32(blob, kind);
      blob_buffer_append_string(blob, glsl_type_name(type));
      return;
   case GLSL_TYPE_STRUCT:
   case GLSL_TYPE_INTERFACE: {
      const bool iface = kind == GLSL_TYPE_INTERFACE;
      const uint32_t count = type->length;
      const uint32_t cfield = count < MEMBER_COUNT_EXT ? count : MEMBER_COUNT_EXT;
      // glsl_interface_of takes no alignment, so an interface writes code 0 and no extension word.
      const uint32_t code = iface ? 0 : alignment_code(type->explicit_alignment);
      uint32_t w = kind | cfield << 8 | code << 28;
      if (iface)
         w |= glsl_type_interface_packing(type) << 5 | (glsl_type_is_row_major(type) ? 1u << 7 : 0);
      else if (glsl_type_is_packed(type))
         w |= 1u << 5;
      blob_buffer_append_u32(blob, w);
      // The name goes before the extension words because decode_struct reads it first; swapping
      // them would make it take string bytes for a count.
      blob_buffer_append_string(blob, glsl_type_name(type));
      if (cfield == MEMBER_COUNT_EXT)
         blob_buffer_append_u32(blob, count);
      if (code == ALIGN_EXT)
         blob_buffer_append_u32(blob, type->explicit_alignment);
      for (uint32_t i = 0; i < count; i++) {
         const glsl_member_desc &m = type->fields.members[i];
         glsl_type_encode(blob, m.type);
         blob_buffer_append_string(blob, m.name ? m.name : "");
         blob_buffer_append_u32(blob, (uint32_t)m.location);
         blob_buffer_append_u32(blob, (uint32_t)m.component);
         blob_buffer_append_u32(blob, (uint32_t)m.offset);
         blob_buffer_append_u32(blob, (uint32_t)m.xfb_buffer);
         blob_buffer_append_u32(blob, (uint32_t)m.xfb_stride);
         blob_buffer_append_u32(blob, m.image_format);
         blob_buffer_append_u32(blob, m.flags);
      }
      return;
   }
   default: // atomic counter, void
      blob_buffer_append_u32(blob, kind);
      return;
   }
}

const glsl_type *glsl_type_decode(blob_cursor *cursor)
{
   return decode(cursor, 0);
}
