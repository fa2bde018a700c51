// Transform-feedback info: entries of decorated outputs, buffers, strides and streams, and the
// record byte for byte as the serialized shader carries it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/ir/nir_serialize.h"
#include "io_memory_test_util.h"
#include "util/containers/blob.h"

namespace {

class XfbInfoTest : public VarPassTest {
 protected:
   void SetUp() override
   {
      VarPassTest::SetUp();
      shader->info.stage = ZORN_SHADER_VERTEX;
   }
   // The two flags at the end are what marks the output as captured; without them it counts as
   // undecorated. frac is the first component used in the slot and is stored from bit 1 of
   // layout_flags up, leaving bit 0 as it was.
   nir_variable *captured(const glsl_type *t, int32_t location, unsigned buffer, uint16_t offset,
                          uint16_t stride = 32, unsigned frac = 0)
   {
      nir_variable *v = nir_shader_make_variable(shader, nir_var_shader_out, t, "o");
      v->data.location = location;
      v->data.layout_flags |= (uint8_t)(frac << 1);
      v->data.xfb_buffer = (uint8_t)buffer;
      v->data.xfb_offset = offset;
      v->data.xfb_stride = stride;
      v->data.io_flags |= NIR_VAR_IO_HAS_XFB_BUFFER | NIR_VAR_IO_HAS_XFB_OFFSET;
      return v;
   }
   struct entry {
      unsigned buffer, offset, location, mask, component_offset;
   };
   void expect_outputs(std::initializer_list<entry> want)
   {
      // A failed ASSERT returns from this helper only, and the calling test goes on.
      ASSERT_NE(shader->xfb_info, nullptr);
      ASSERT_EQ(shader->xfb_info->output_count, want.size());
      unsigned i = 0;
      for (const entry &e : want) {
         const nir_xfb_output_info &o = shader->xfb_info->outputs[i++];
         // i has already been advanced, so the trace counts entries from 1.
         SCOPED_TRACE(i);
         EXPECT_EQ(o.buffer, e.buffer);
         EXPECT_EQ(o.offset, e.offset);
         EXPECT_EQ(o.location, e.location);
         EXPECT_EQ(o.component_mask, e.mask);
         EXPECT_EQ(o.component_offset, e.component_offset);
      }
   }
};

TEST_F(XfbInfoTest, VectorsAndWideVectors)
{
   captured(glsl_float_vector_of_size(3), 5, 0, 8, 40, 1);
   // The vec3 before it starts at component 1, so its mask is 7 << 1 = 0xe. One slot of the dvec4
   // holds two doubles, which are four 32-bit components (mask 0xf) and 16 bytes, so its second
   // entry lies at 24 + 16 = 40.
   captured(glsl_double_vector_of_size(4), VARYING_SLOT_VAR0, 0, 20, 64);
   nir_gather_xfb_info(shader);
   // The dvec4 starts at the next multiple of 8 and takes two slots.
   expect_outputs({{0, 8, 5, 0xe, 1}, {0, 24, VARYING_SLOT_VAR0, 0xf, 0},
                   {0, 40, VARYING_SLOT_VAR0 + 1, 0xf, 0}});
   EXPECT_EQ(shader->xfb_info->buffers_written, 0x1);
   EXPECT_EQ(shader->xfb_info->streams_written, 0x1);
   // The first variable captured into a buffer gives its stride.
   EXPECT_EQ(shader->xfb_info->buffers[0].stride, 40u);
}

TEST_F(XfbInfoTest, BlockArraysWriteOneBufferPerElement)
{
   glsl_member_desc m[2] = {};
   m[0].type = glsl_float_vector_of_size(4);
   m[0].name = "pos";
   m[0].offset = 0;
   m[0].location = -1;
   m[1].type = glsl_float_type();
   m[1].name = "skipped";
   m[1].offset = -1;
   m[1].location = -1;
   const glsl_type *block = glsl_interface_of(m, 2, 0, false, "Block");
   // Element i is written to buffer 1 + i, which makes the buffer mask 0x2 | 0x4 = 0x6; stream 2
   // gives the stream mask 1 << 2 = 0x4. A block takes two locations, one for each member, so the
   // second element starts at VAR0 + 2.
   nir_variable *v = captured(glsl_array_of(block, 2, 0), VARYING_SLOT_VAR0, 1, 0);
   v->interface_type = block;
   v->data.stream = 2;
   nir_gather_xfb_info(shader);
   EXPECT_EQ(shader->xfb_info->buffers_written, 0x6);
   EXPECT_EQ(shader->xfb_info->streams_written, 0x4);
   EXPECT_EQ(shader->xfb_info->buffer_to_stream[2], 2u);
   // The member without an offset still moves the location on.
   expect_outputs({{1, 0, VARYING_SLOT_VAR0, 0xf, 0}, {2, 0, VARYING_SLOT_VAR0 + 2, 0xf, 0}});
}

TEST_F(XfbInfoTest, VaryingsAreListedByBufferAndOffset)
{
   // The variables are declared in the reverse of the expected order, so the checks below fail if
   // nothing is sorted. The array stays one varying with its whole type, while its vec2 elements,
   // 8 bytes each, become outputs at 16, 24 and 32.
   captured(glsl_array_of(glsl_float_vector_of_size(2), 3, 0), VARYING_SLOT_VAR0, 1, 16);
   captured(glsl_float_type(), VARYING_SLOT_VAR0 + 4, 0, 4, 8);
   captured(glsl_float_type(), VARYING_SLOT_VAR0 + 5, 0, 0, 8);
   nir_xfb_varyings_info *varyings = nullptr;
   nir_gather_xfb_info_with_varyings(shader, mem_ctx, &varyings);
   ASSERT_NE(varyings, nullptr);
   ASSERT_EQ(varyings->varying_count, 3u);
   EXPECT_EQ(varyings->varyings[0].buffer, 0u);
   EXPECT_EQ(varyings->varyings[0].offset, 0u);
   EXPECT_EQ(varyings->varyings[1].offset, 4u);
   EXPECT_EQ(varyings->varyings[2].buffer, 1u);
   EXPECT_EQ(varyings->varyings[2].type, glsl_array_of(glsl_float_vector_of_size(2), 3, 0));
   EXPECT_EQ(shader->xfb_info->buffers[1].varying_count, 1u);
   EXPECT_EQ(shader->xfb_info->buffers[0].varying_count, 2u);
   // The array's three elements are three entries, sorted by offset with the rest.
   ASSERT_EQ(shader->xfb_info->output_count, 5u);
   const unsigned offsets[5] = {0, 4, 16, 24, 32};
   for (unsigned i = 0; i < 5; i++)
      EXPECT_EQ(shader->xfb_info->outputs[i].offset, offsets[i]);
}

TEST_F(XfbInfoTest, UndecoratedOutputsKeepThePreviousRecord)
{
   captured(glsl_float_type(), VARYING_SLOT_VAR0, 0, 0);
   nir_gather_xfb_info(shader);
   nir_xfb_info *before = shader->xfb_info;
   // Emptying the list drops the captured variable, so the second call finds only the plain one.
   // It must then leave the old record in place, neither freed and rebuilt nor set to null.
   nir_seq_list_init(&shader->variables);
   nir_variable *plain = nir_shader_make_variable(shader, nir_var_shader_out, glsl_float_type(), "p");
   plain->data.location = VARYING_SLOT_VAR0;
   nir_gather_xfb_info(shader);
   EXPECT_EQ(shader->xfb_info, before);
}

TEST_F(XfbInfoTest, TheSerializedRecordByteForByte)
{
   captured(glsl_float_vector_of_size(3), 5, 0, 8, 40, 1);
   captured(glsl_double_vector_of_size(2), VARYING_SLOT_VAR0, 3, 0, 16);
   nir_gather_xfb_info(shader);
   // Entries are sorted by offset across buffers, so buffer 3 at offset 0 comes before buffer 0 at
   // offset 8. Numbers of two bytes have the low byte first. The varying counts are 0 because this
   // call does not gather varyings.
   const uint8_t want[] = {
      0x09, 0x01,                                     // buffers 0 and 3, stream 0
      40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, // strides and varying counts
      0, 0, 0, 0,                                     // buffer streams
      2, 0,                                           // two entries
      3, 0, 0, 0, VARYING_SLOT_VAR0, 0, 0, 0, 0, 0xf, 0, 0,
      0, 0, 8, 0, 5, 0, 0, 0, 0, 0xe, 1, 0,
   };
   // The head is 2 + 16 + 4 + 2 = 24 bytes, and each entry takes 12.
   static_assert(sizeof(want) == 24 + 2 * 12);
   blob_buffer blob;
   blob_buffer_init(&blob);
   nir_serialize_shader(&blob, shader, false);
   ASSERT_FALSE(blob.out_of_memory);
   // The record follows its size.
   std::vector<uint8_t> sized(4 + sizeof(want));
   const uint32_t size = sizeof(want);
   memcpy(sized.data(), &size, 4);
   memcpy(sized.data() + 4, want, sizeof(want));
   const uint8_t *data = blob.data;
   bool found = false;
   // The record's position depends on what is serialized before it, so every offset is tried.
   // Adding on the left of the comparison avoids the unsigned wrap that blob.size - sized.size()
   // would have with a short blob.
   for (size_t i = 0; i + sized.size() <= blob.size && !found; i++)
      found = memcmp(data + i, sized.data(), sized.size()) == 0;
   EXPECT_TRUE(found);
   free(blob.data);
}

} // namespace
