/*
 * Supplies memory-layout callbacks and a struct builder for tests. Both callbacks first offer the
 * type to aggregate, which hands arrays, structs and matrices to the explicit-layout code with the
 * same callback for their contents; only scalars and vectors are sized here. The two layouts
 * differ just in vector alignment.
 */
#include "io_memory_test_util.h"

#include <vector>

static uint32_t component_bytes(const glsl_type *type)
{
   const unsigned k = glsl_get_base_kind(type);
   // Booleans occupy a full 4 bytes in memory, whatever their bit size in the IR.
   if (k == GLSL_TYPE_BOOL)
      return 4;
   return glsl_base_kind_bit_size(k) / 8;
}

static bool aggregate(const glsl_type *type, glsl_size_align_cb self, uint32_t *size,
                      uint32_t *alignment)
{
   if (!glsl_type_is_array(type) && !glsl_type_is_struct_or_interface(type) &&
       !glsl_type_is_matrix(type))
      return false;
   glsl_type_with_explicit_layout(type, self, size, alignment);
   return true;
}

void io_test_std430_size_align(const glsl_type *type, uint32_t *size, uint32_t *alignment)
{
   if (aggregate(type, io_test_std430_size_align, size, alignment))
      return;
   const uint32_t c = component_bytes(type);
   // Three-component vectors align like four: a 32-bit vec3 has size 12 and alignment 16.
   const unsigned n = type->vector_elements ? type->vector_elements : 1;
   *size = c * n;
   *alignment = c * (n == 3 ? 4 : n);
}

void io_test_scalar_size_align(const glsl_type *type, uint32_t *size, uint32_t *alignment)
{
   if (aggregate(type, io_test_scalar_size_align, size, alignment))
      return;
   const uint32_t c = component_bytes(type);
   *size = c * (type->vector_elements ? type->vector_elements : 1);
   *alignment = c;
}

const glsl_type *io_test_struct(std::initializer_list<const glsl_type *> members, const char *name)
{
   static const char *names[] = {"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7"};
   std::vector<glsl_member_desc> m;
   for (const glsl_type *t : members) {
      glsl_member_desc d = {};
      d.type = t;
      d.name = names[m.size() % 8];
      d.location = -1;
      d.offset = -1;
      d.xfb_buffer = -1;
      d.xfb_stride = -1;
      m.push_back(d);
   }
   return glsl_struct_of(m.data(), (uint32_t)m.size(), name, false, 0);
}
