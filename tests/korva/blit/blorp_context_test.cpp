// The context's set-up and teardown, batches, and the operation, shader-type and pipeline
// tables.
#include <gtest/gtest.h>

#include <cstring>

#include "blorp_fake_driver.h"
#include "korva/devinfo/korva_measure.h"

namespace {

// Checks operation names, snapshot types and snapshot names together, row by row. Snapshot types
// do not follow the order of the operations: COPY is the second row but measures as 7, and no row
// expects 6 or 8.
TEST(BlorpTables, OperationsNameAndMeasureAsTheirTableSays)
{
   struct row {
      uint32_t op;
      const char *name; // null: the value has no name
      uint32_t snapshot;
      const char *snapshot_name;
   };
   const row rows[] = {
      {BLORP_OP_BLIT, "BLIT", 1, "blit"},
      {BLORP_OP_COPY, "COPY", 7, "copy"},
      {2, nullptr, 0, "undefined"},
      {3, nullptr, 0, "undefined"},
      {BLORP_OP_CCS_AMBIGUATE, "CCS_AMBIGUATE", 2, "ccs ambiguate"},
      {BLORP_OP_CCS_COLOR_CLEAR, "CCS_COLOR_CLEAR", 3, "ccs color clear"},
      {BLORP_OP_CCS_PARTIAL_RESOLVE, "CCS_PARTIAL_RESOLVE", 4, "ccs partial resolve"},
      {BLORP_OP_CCS_RESOLVE, "CCS_RESOLVE", 5, "ccs resolve"},
      {BLORP_OP_FAST_STENCIL_CLEAR, "FAST_STENCIL_CLEAR", 9, "fast stencil clear"},
      {BLORP_OP_HIZ_AMBIGUATE, "HIZ_AMBIGUATE", 10, "hiz ambiguate"},
      {BLORP_OP_HIZ_CLEAR, "HIZ_CLEAR", 11, "hiz clear"},
      // The crossing: HIZ_STENCIL_CLEAR measures after HIZ_PARTIAL_RESOLVE.
      {BLORP_OP_HIZ_STENCIL_CLEAR, "HIZ_STENCIL_CLEAR", 14, "hiz + stencil clear"},
      {BLORP_OP_HIZ_RESOLVE, "HIZ_RESOLVE", 12, "hiz resolve"},
      {BLORP_OP_HIZ_PARTIAL_RESOLVE, "HIZ_PARTIAL_RESOLVE", 13, "hiz partial resolve"},
      {BLORP_OP_MCS_AMBIGUATE, "MCS_AMBIGUATE", 15, "mcs ambiguate"},
      {BLORP_OP_MCS_COLOR_CLEAR, "MCS_COLOR_CLEAR", 16, "mcs color clear"},
      {BLORP_OP_MCS_PARTIAL_RESOLVE, "MCS_PARTIAL_RESOLVE", 17, "mcs partial resolve"},
      // The other crossing: linear surface and slow colour clears swap their snapshot types.
      {BLORP_OP_LINEAR_SURFACE_CLEAR, "LINEAR_SURFACE_CLEAR", 19, "linear surface clear"},
      {BLORP_OP_SLOW_COLOR_CLEAR, "SLOW_COLOR_CLEAR", 18, "slow color clear"},
      {BLORP_OP_SLOW_STENCIL_CLEAR, "SLOW_STENCIL_CLEAR", 20, "slow stencil clear"},
      {BLORP_OP_SLOW_DEPTH_STENCIL_CLEAR, "SLOW_DEPTH_STENCIL_CLEAR", 21,
       "slow depth/stencil clear"},
      {BLORP_OP_SLOW_DEPTH_CLEAR, "SLOW_DEPTH_CLEAR", 22, "slow depth clear"},
   };
   // Ties the table to the operation count, gaps 2 and 3 included, so a change in that count stops
   // the test here until the rows are brought into line.
   ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), BLORP_OP_COUNT);
   for (const row &r : rows) {
      SCOPED_TRACE(r.op);
      // A value without a name must give a null pointer, not an empty string, so callers have to
      // test for null before printing it.
      if (r.name)
         EXPECT_STREQ(blorp_op_name(r.op), r.name);
      else
         EXPECT_EQ(blorp_op_name(r.op), nullptr);
      EXPECT_EQ(blorp_op_to_snapshot_type(r.op), r.snapshot);
      // Goes through both tables, from operation to snapshot type and from there to the measuring
      // code's name. Renumbering one side alone would show up here.
      EXPECT_STREQ(korva_measure_snapshot_name(blorp_op_to_snapshot_type(r.op)), r.snapshot_name);
   }
}

// Pins the exact strings, since other tests compare shader names with literals such as
// "BLORP-copy".
TEST(BlorpTables, ShaderTypesAndPipelinesHaveTheirNames)
{
   const struct {
      uint32_t type;
      const char *name;
   } types[] = {
      {BLORP_SHADER_TYPE_COPY, "BLORP-copy"},
      {BLORP_SHADER_TYPE_BLIT, "BLORP-blit"},
      {BLORP_SHADER_TYPE_CLEAR, "BLORP-clear"},
      {BLORP_SHADER_TYPE_MCS_PARTIAL_RESOLVE, "BLORP-mcs-partial-resolve"},
      {BLORP_SHADER_TYPE_LAYER_OFFSET_VS, "BLORP-layer-offset-vs"},
      {BLORP_SHADER_TYPE_GFX4_SF, "BLORP-gfx4-sf"},
   };
   for (const auto &t : types)
      EXPECT_STREQ(blorp_shader_type_name(t.type), t.name);
   EXPECT_STREQ(blorp_shader_pipeline_name(BLORP_SHADER_PIPELINE_RENDER), "render");
   EXPECT_STREQ(blorp_shader_pipeline_name(BLORP_SHADER_PIPELINE_COMPUTE), "compute");
}

// A context record full of stale bytes, as a reused device allocation would hold.
blorp_context stale_context()
{
   blorp_context ctx;
   // No byte is left zero, so a field that setup forgets to write shows up as garbage instead of
   // passing as null by luck.
   memset(&ctx, 0xa5, sizeof(ctx));
   return ctx;
}

TEST(BlorpContext, SetupStoresTheDevicesAndAZeroHooksBlock)
{
   korva_device_info info = {};
   // Both version fields are filled in before the device setup below, which takes this record as
   // its input.
   info.ver = 8;
   info.verx10 = 80;
   qsf_device dev = {};
   qsf_device_setup_for_gpu(&dev, &info);
   // Only its address matters: the context has to hand back the same pointer.
   int driver = 0;

   blorp_context ctx = stale_context();
   ASSERT_TRUE(blorp_context_setup(&ctx, &driver, &dev));
   EXPECT_EQ(ctx.driver, &driver);
   EXPECT_EQ(ctx.qsf_device, &dev);
   // The callbacks must be cleared, because leftover bytes would look like usable function
   // pointers and pass a null test.
   EXPECT_EQ(ctx.lookup_kernel, nullptr);
   EXPECT_EQ(ctx.upload_kernel, nullptr);
   EXPECT_EQ(ctx.resolve_address, nullptr);
   EXPECT_EQ(ctx.exec, nullptr);
   // No configuration was passed, so it must read as zeros even though the record started out full
   // of 0xa5.
   EXPECT_EQ(ctx.config.unrestricted_depth, 0);
   EXPECT_EQ(ctx.config.reserved[0], 0);
   EXPECT_EQ(ctx.config.reserved[1], 0);
   // An ASSERT, because the comparison below reads through this pointer.
   ASSERT_NE(ctx.compiler, nullptr);
   const blorp_compiler_hooks zero = {};
   // Compares the whole block at once, so hooks added to the record later are covered without
   // touching this test.
   EXPECT_EQ(memcmp(ctx.compiler, &zero, sizeof(zero)), 0);

   // Teardown frees the block (the sanitizer build reports a leak otherwise).
   blorp_context_teardown(&ctx);
   // Teardown must drop both pointers; the compiler one would otherwise dangle, as its block has
   // just been freed.
   EXPECT_EQ(ctx.driver, nullptr);
   EXPECT_EQ(ctx.compiler, nullptr);
}

TEST(BlorpContext, SetupCopiesTheConfigurationItIsGiven)
{
   // Three different non-zero values, so a field that is dropped, left at its default or swapped
   // with another is noticed.
   const blorp_config config = {1, {2, 3}};
   // Goes through the fake driver's constructor, which hands the configuration on to the context
   // it sets up.
   blorp_fake_driver fake(8, 80, 4096, &config);
   EXPECT_EQ(fake.ctx.config.unrestricted_depth, 1);
   EXPECT_EQ(fake.ctx.config.reserved[0], 2);
   EXPECT_EQ(fake.ctx.config.reserved[1], 3);
}

TEST(BlorpBatch, CarriesTheDriversFlagBitsUntouched)
{
   blorp_fake_driver fake;
   // A stand-alone object whose address serves as the driver's batch pointer; its value is not
   // used.
   int command_buffer = 0;
   // The driver's bits (bit 0 and the high bits) around the engine's own.
   const uint32_t flags = 0xfff00001u | BLORP_BATCH_USE_COMPUTE;
   // Opening must store the flags as given: a driver bit that was masked off, or an extra one
   // switched on, would break the equality below.
   blorp_batch batch = fake.open_batch(flags, &command_buffer);
   EXPECT_EQ(batch.context, &fake.ctx);
   EXPECT_EQ(batch.driver_batch, &command_buffer);
   EXPECT_EQ(batch.flags, flags);

   blorp_batch_close(&batch);
   // Closing clears only the context. The driver's pointer and the flags keep their values, so
   // they can still be read from a closed batch, while a null context marks it as closed.
   EXPECT_EQ(batch.context, nullptr);
   EXPECT_EQ(batch.driver_batch, &command_buffer);
   EXPECT_EQ(batch.flags, flags);
}

} // namespace
