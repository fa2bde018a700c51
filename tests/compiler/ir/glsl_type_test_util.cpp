/*
 * Builds member descriptors and structs for the tests, and finds built-in types by a linear search
 * over the names of their records.
 */
#include "glsl_type_test_util.h"

#include <cstring>

glsl_member_desc member(const glsl_type *type, const char *name, int32_t offset)
{
   glsl_member_desc m = {};
   m.type = type;
   m.name = name;
   // Location starts at -1, whereas members of a bare type carry 0.
   m.location = -1;
   m.offset = offset;
   return m;
}

const glsl_type *builtin_named(const std::string &name)
{
   for (unsigned i = 0; i < glsl_builtin_type_count; i++)
      if (name == glsl_type_name(&glsl_builtin_types[i]))
         return &glsl_builtin_types[i];
   return nullptr;
}

const glsl_type *struct_of(const std::vector<glsl_member_desc> &members, const char *name,
                           bool packed, uint32_t alignment)
{
   return glsl_struct_of(members.data(), (uint32_t)members.size(), name, packed, alignment);
}
