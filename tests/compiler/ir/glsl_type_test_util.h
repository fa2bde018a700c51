// Helpers of the type-system tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/ir/glsl_types.h"

// Holds a reference on the type cache for the life of a test.
class TypeCacheTest : public ::testing::Test {
 protected:
   void SetUp() override { glsl_type_cache_acquire(); }
   void TearDown() override { glsl_type_cache_release(); }
};

glsl_member_desc member(const glsl_type *type, const char *name, int32_t offset = 0);
const glsl_type *builtin_named(const std::string &name); // null when there is none
const glsl_type *struct_of(const std::vector<glsl_member_desc> &members, const char *name,
                           bool packed = false, uint32_t alignment = 0);
