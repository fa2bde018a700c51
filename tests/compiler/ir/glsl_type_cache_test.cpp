// Life cycle and concurrency of the type cache.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/shader_enums.h"
#include "glsl_type_test_util.h"

namespace {

// The constructed types one thread asks for, in a fixed order.
std::vector<const glsl_type *> construct_all(unsigned salt)
{
   std::vector<const glsl_type *> out;
   const glsl_type *f = glsl_float_type();
   for (unsigned i = 0; i < 200; i++) {
      const unsigned n = (i + salt) % 200;
      out.push_back(glsl_array_of(f, n, 0));
      out.push_back(glsl_numeric_type_with_layout(GLSL_TYPE_FLOAT, 4, 1, 16 * (n + 1), false, 16));
      glsl_member_desc m = member(glsl_array_of(f, n, 4), "m", (int32_t)n);
      out.push_back(glsl_struct_of(&m, 1, "S", false, 0));
      out.push_back(glsl_interface_of(&m, 1, n % 4, false, "I"));
      glsl_coop_matrix_desc d = {(uint16_t)n, 8, GLSL_TYPE_FLOAT, SCOPE_SUBGROUP, 1};
      out.push_back(glsl_coop_matrix_of(&d));
      const std::string name = "sub" + std::to_string(n);
      out.push_back(glsl_subroutine_of(name.c_str()));
   }
   return out;
}

TEST(GlslTypeCache, LastReleaseEmptiesTheCache)
{
   const uint32_t before = glsl_type_cache_users();
   glsl_type_cache_acquire();
   glsl_type_cache_acquire();
   EXPECT_EQ(glsl_type_cache_users(), before + 2);
   const glsl_type *a = glsl_array_of(glsl_float_type(), 5, 0);
   EXPECT_STREQ(glsl_type_name(a), "float[5]");
   glsl_type_cache_release();
   // One user remains: the record is still valid and still the one handed out.
   EXPECT_EQ(glsl_array_of(glsl_float_type(), 5, 0), a);
   EXPECT_GT(glsl_type_cache_record_count(), 0u);
   glsl_type_cache_release();
   EXPECT_EQ(glsl_type_cache_users(), before);
   if (before != 0)
      GTEST_SKIP() << "another holder keeps the cache";
   EXPECT_EQ(glsl_type_cache_record_count(), 0u);
   // A release without a holder is no underflow.
   glsl_type_cache_release();
   EXPECT_EQ(glsl_type_cache_users(), 0u);
   // A later acquire starts with empty tables.
   glsl_type_cache_acquire();
   EXPECT_EQ(glsl_type_cache_record_count(), 0u);
   EXPECT_STREQ(glsl_type_name(glsl_array_of(glsl_float_type(), 5, 0)), "float[5]");
   EXPECT_EQ(glsl_type_cache_record_count(), 1u);
   glsl_type_cache_release();
   // Built-in types need no cache.
   EXPECT_STREQ(glsl_type_name(glsl_float_vector_of_size(4)), "vec4");
}

// Holders that outlive every instance (static shaders, late cache workers) keep their types
// through the process-lifetime reference; so does a constructor called with no holder at all.
TEST(GlslTypeCacheDeathTest, HoldersThatOutliveTheLastRelease)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(
      {
         glsl_type_cache_hold_for_process();
         glsl_type_cache_hold_for_process(); // taken once only
         const uint32_t users = glsl_type_cache_users();
         glsl_type_cache_acquire();
         const glsl_type *t = glsl_array_of(glsl_int_type(), 9, 0);
         glsl_type_cache_release();
         const bool ok = glsl_type_cache_users() == users &&
                         glsl_array_of(glsl_int_type(), 9, 0) == t;
         _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
   EXPECT_EXIT(
      {
         const uint32_t users = glsl_type_cache_users();
         const glsl_type *t = glsl_array_of(glsl_int_type(), 3, 0);
         glsl_type_cache_acquire();
         glsl_type_cache_release();
         const bool ok = glsl_type_cache_users() == users + 1 &&
                         glsl_array_of(glsl_int_type(), 3, 0) == t;
         _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(GlslTypeCache, ManyThreadsConstructingTheSameTypesGetOnePointerEach)
{
   glsl_type_cache_acquire();
   const unsigned threads = 8;
   std::vector<std::vector<const glsl_type *>> results(threads);
   std::vector<std::thread> pool;
   for (unsigned t = 0; t < threads; t++)
      pool.emplace_back([&results, t] { results[t] = construct_all(t * 25); });
   for (std::thread &th : pool)
      th.join();
   // Every thread asked for the same set in a rotated order: undo the rotation and compare.
   const std::vector<const glsl_type *> reference = construct_all(0);
   for (unsigned t = 0; t < threads; t++) {
      const size_t shift = (size_t)(t * 25 % 200) * 6;
      for (size_t i = 0; i < reference.size(); i++)
         ASSERT_EQ(results[t][i], reference[(i + shift) % reference.size()])
            << "thread " << t << " entry " << i;
   }
   glsl_type_cache_release();
}

} // namespace
