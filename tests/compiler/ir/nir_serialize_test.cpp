// The binary form: byte-identical round trips over the corpus, stripped and unstripped, with
// the read shader printing like the original; the packed words; failure on damaged input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_print.h"
#include "compiler/ir/nir_serialize.h"
#include "compiler/ir/nir_validate.h"
#include "nir_shader_corpus.h"
#include "nir_test_util.h"
#include "util/mem/memctx.h"

namespace {

// Copies the blob into a vector and frees the writer's buffer with free(), so callers hold plain
// bytes. A failed write is recorded but does not stop the test; a test that expects failure has to
// call nir_serialize_shader itself, as IrTheFormCannotHoldFailsTheBlob does.
std::vector<uint8_t> serialize(const nir_shader_ir *s, bool strip)
{
   blob_buffer blob;
   blob_buffer_init(&blob);
   nir_serialize_shader(&blob, s, strip);
   EXPECT_FALSE(blob.out_of_memory);
   std::vector<uint8_t> out(blob.data, blob.data + blob.size);
   free(blob.data);
   return out;
}

// Returns null when the reader refuses the bytes and leaves the verdict to the caller, since the
// damage tests want exactly that. Some callers pass a temporary vector and go on using the shader,
// so the shader must not keep pointers into b.
nir_shader_ir *deserialize(void *ctx, const nir_compiler_options *o, const std::vector<uint8_t> &b)
{
   blob_cursor cur;
   blob_cursor_init(&cur, b.data(), b.size());
   nir_shader_ir *s = nir_deserialize_shader(ctx, o, &cur);
   // A shader that is returned must have been read wholly inside the buffer; an overrun together
   // with a result would mean it was built from missing data.
   if (s) {
      EXPECT_FALSE(cur.overrun);
   }
   return s;
}

std::string print(nir_shader_ir *s)
{
   // The text lives in the scratch context, so it is copied into the std::string before that
   // context is freed.
   void *ctx = memctx_create(nullptr);
   std::string out = nir_shader_print_to_string(s, ctx);
   memctx_free(ctx);
   return out;
}

std::vector<uint32_t> words_of(const std::vector<uint8_t> &b)
{
   // Rounds down: 7 bytes give one word and the last 3 are dropped. memcpy reads the words in host
   // byte order without needing the bytes to be aligned.
   std::vector<uint32_t> w(b.size() / 4);
   memcpy(w.data(), b.data(), w.size() * 4);
   return w;
}

// Looks only at offsets that are multiples of four and does not say where the match was, so
// callers search for words with enough set bits to be unlikely elsewhere in the blob.
bool has_word(const std::vector<uint8_t> &b, uint32_t word)
{
   for (uint32_t w : words_of(b))
      if (w == word)
         return true;
   return false;
}

TEST(NirSerialize, CorpusRoundTripsByteForByte)
{
   nir_compiler_options options = {};
   for (const nir_corpus_shader &c : nir_shader_corpus()) {
      for (bool strip : {false, true}) {
         SCOPED_TRACE(std::string(c.name) + (strip ? " stripped" : ""));
         void *ctx = memctx_create(nullptr);
         // Allocated in the same context as the shader read back, so both stay alive for the
         // comparisons and go away with one memctx_free.
         nir_shader_ir *s = c.build(ctx, &options);
         const std::vector<uint8_t> first = serialize(s, strip);
         nir_shader_ir *back = deserialize(ctx, &options, first);
         ASSERT_NE(back, nullptr);
         // Zero validation errors is checked apart from the bytes: a reader and writer that agree
         // on a malformed shader would still round trip.
         EXPECT_EQ(nir_validate_shader(back, nullptr), 0u);
         EXPECT_EQ(serialize(back, strip), first);
         // Stripping drops names, as VariableDataIsDeltaCodedAndStrippedLocationsDrop checks, so
         // printed text can match only for the unstripped form.
         if (!strip) {
            // Analyses are not stored: the original prints without its divergence.
            for (nir_seq_link *l = nir_seq_list_first(&s->functions); l; l = nir_seq_link_next(l))
               if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
                  impl->valid_md = 0;
            EXPECT_EQ(print(back), print(s));
         }
         // The same shader built again elsewhere in memory writes the same bytes: no stray
         // padding or pointers reach the blob.
         EXPECT_EQ(serialize(c.build(ctx, &options), strip), first);
         memctx_free(ctx);
      }
   }
}

class NirSerial : public NirTest {
 protected:
   void SetUp() override
   {
      // The base class has to run first, because the builder below is placed from impl and
      // entry().
      NirTest::SetUp();
      b = nir_builder_at(impl, nir_insert_after_block, entry());
   }
   nir_build_ctx b;
};

// Five equal additions make one full group of four and one left over. Bits 22 and 23 of the header
// count the further instructions that share it, so the first group carries 3 and the fifth
// instruction carries 0.
TEST_F(NirSerial, AluHeadersAreSharedByUpToFour)
{
   nir_value *x = nir_builder_undef(&b, 1, 32);
   std::vector<nir_value *> sums;
   for (int i = 0; i < 5; i++)
      sums.push_back(nir_builder_alu_2src(&b, nir_op_iadd, x, x));
   const std::vector<uint8_t> bytes = serialize(shader, false);
   // The kind sits in the low bits and the opcode starts at bit 11. The terms at bits 26 and 29
   // recur in IndicesAndConstantsPack, where the result is also one component of 32 bits.
   const uint32_t header = nir_insn_alu | nir_op_iadd << 11 | 1u << 21 | 1u << 26 | 6u << 29;
   EXPECT_TRUE(has_word(bytes, header | 3u << 22));
   EXPECT_TRUE(has_word(bytes, header));
   void *ctx = memctx_create(nullptr);
   nir_shader_ir *back = deserialize(ctx, &options, bytes);
   ASSERT_NE(back, nullptr);
   EXPECT_EQ(print(back), print(shader));
   // With debug information every instruction has its own header.
   shader->has_debug_info = 1;
   // The instructions of shader were allocated while the flag was 0. The clone is made with the
   // flag on, and it is the clone that gets written.
   nir_shader_ir *with_debug = nir_shader_clone(ctx, shader);
   const std::vector<uint8_t> debug_bytes = serialize(with_debug, false);
   EXPECT_FALSE(has_word(debug_bytes, header | 3u << 22));
   EXPECT_NE(deserialize(ctx, &options, debug_bytes), nullptr);
   // Put back so that the flag again agrees with how the instructions of shader were made.
   shader->has_debug_info = 0;
   memctx_free(ctx);
}

TEST_F(NirSerial, VariableDataIsDeltaCodedAndStrippedLocationsDrop)
{
   nir_variable *a = nir_shader_make_variable(shader, nir_var_uniform, glsl_uint_type(), "a");
   nir_variable *c = nir_shader_make_variable(shader, nir_var_uniform, glsl_uint_type(), "c");
   a->data.location = 10;
   a->data.driver_location = 20;
   c->data.location = 11;
   c->data.driver_location = 24;
   nir_variable *in = nir_shader_make_variable(shader, nir_var_shader_in, glsl_float_type(), "in");
   in->data.location = 33;
   // The second uniform is written as its distance from the first: location 11 - 10 = 1 in the low
   // half and driver_location 24 - 20 = 4 in the high half, giving 4 << 16 | 1 = 0x40001.
   EXPECT_TRUE(has_word(serialize(shader, false), 0x40001u));
   void *ctx = memctx_create(nullptr);
   nir_shader_ir *back = deserialize(ctx, &options, serialize(shader, true));
   ASSERT_NE(back, nullptr);
   std::vector<nir_variable *> vars;
   // The list keeps creation order, so the indices below mean a, c and in.
   for (nir_seq_link *l = nir_seq_list_first(&back->variables); l; l = nir_seq_link_next(l))
      vars.push_back(nir_link_owner<nir_variable>(l));
   ASSERT_EQ(vars.size(), 3u);
   // Stripping zeroes the location of uniforms but keeps their driver_location, and the shader
   // input keeps its location of 33.
   EXPECT_EQ(vars[0]->data.location, 0);
   EXPECT_EQ(vars[1]->data.location, 0);
   EXPECT_EQ(vars[1]->data.driver_location, 24u);
   EXPECT_EQ(vars[2]->data.location, 33);
   EXPECT_EQ(vars[0]->name, nullptr);
   memctx_free(ctx);
}

// Three constants cover three encodings, and two loads cover index words that fit the header and
// index words that do not. Bits 11 and 12 of a constant's header select its encoding.
TEST_F(NirSerial, IndicesAndConstantsPack)
{
   nir_intrinsic_insn *lo = nir_intrinsic_alloc(shader, nir_intrinsic_load_ssbo);
   lo->src[0].value = nir_builder_imm_int(&b, 0x40000000u, 32);
   lo->src[1].value = nir_builder_imm_int(&b, (uint32_t)-5, 32);
   nir_intrinsic_set_align_mul(lo, 3);
   nir_intrinsic_set_align_offset(lo, 1);
   nir_value_setup(&lo->insn, &lo->def, 1, 32);
   nir_builder_emit_instr(&b, &lo->insn);
   nir_intrinsic_insn *wide = nir_intrinsic_alloc(shader, nir_intrinsic_load_ssbo);
   wide->src[0].value = nir_builder_imm_int(&b, 0x12345678u, 32);
   // Reuses a constant of the first load, so the blob holds just the three constants searched for
   // below.
   wide->src[1].value = lo->src[0].value;
   nir_intrinsic_set_align_mul(wide, 300);
   nir_intrinsic_set_align_offset(wide, 1);
   nir_value_setup(&wide->insn, &wide->def, 1, 32);
   nir_builder_emit_instr(&b, &wide->insn);
   const std::vector<uint8_t> bytes = serialize(shader, false);
   const uint32_t one32 = nir_insn_load_const | 6u << 8;
   // The low 13 bits of 0x40000000 are zero, so the value stays in place in the top 19 bits of the
   // header, marked 1.
   EXPECT_TRUE(has_word(bytes, one32 | 1u << 11 | 0x40000000u));
   // -5 does not have zero low bits but fits 19 signed bits: 0x7fffb shifted up by 13 gives
   // 0xffff6000, marked 2.
   EXPECT_TRUE(has_word(bytes, one32 | 2u << 11 | ((uint32_t)-5 & 0x7ffff) << 13));
   // 0x12345678 has low bits set and is too large for 19 bits, so the header is marked 0 and the
   // value follows as its own word.
   EXPECT_TRUE(has_word(bytes, one32));
   EXPECT_TRUE(has_word(bytes, 0x12345678u));
   // load_ssbo has four index words: access 0, align 3 and 1, shift 0; 2 bits each.
   const uint32_t value = 1u << 26 | 6u << 29;
   EXPECT_TRUE(has_word(bytes, nir_insn_intrinsic | nir_intrinsic_load_ssbo << 4 | value |
                                  (3u << 18 | 1u << 20) << 0));
   // 300 needs nine bits and cannot share the eight header bits, so bits 14 and 15 say 2 and bits
   // 16 to 23 stay zero.
   EXPECT_TRUE(has_word(bytes, nir_insn_intrinsic | nir_intrinsic_load_ssbo << 4 | 2u << 14 | value));
   void *ctx = memctx_create(nullptr);
   nir_shader_ir *back = deserialize(ctx, &options, bytes);
   ASSERT_NE(back, nullptr);
   EXPECT_EQ(print(back), print(shader));
   memctx_free(ctx);
}

TEST_F(NirSerial, TwoIndexPackingOfTheHeader)
{
   // An intrinsic with exactly two index words, 3 and 1: packed as 0x13 in bits 16-23.
   nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, nir_intrinsic_load_deref);
   nir_variable *v = nir_shader_make_variable(shader, nir_var_mem_ssbo, glsl_uint_type(), "v");
   nir_deref_insn *d = nir_deref_alloc(shader, nir_deref_type_var);
   d->var = v;
   d->modes = nir_var_mem_ssbo;
   d->type = v->type;
   nir_value_setup(&d->insn, &d->def, 1, 32);
   nir_builder_emit_instr(&b, &d->insn);
   in->src[0].value = &d->def;
   nir_value_setup(&in->insn, &in->def, 1, 32);
   nir_builder_emit_instr(&b, &in->insn);
   const unsigned words = nir_intrinsic_table[nir_intrinsic_store_deref].num_index_words;
   // The header expected below gives each index four bits, which holds only while store_deref has
   // two index words.
   ASSERT_EQ(words, 2u);
   nir_intrinsic_insn *st = nir_intrinsic_alloc(shader, nir_intrinsic_store_deref);
   st->src[0].value = &d->def;
   st->src[1].value = &in->def;
   st->const_index[0] = 3;
   st->const_index[1] = 1;
   st->num_components = 1;
   nir_builder_emit_instr(&b, &st->insn);
   nir_intrinsic_insn *st2 = nir_intrinsic_alloc(shader, nir_intrinsic_store_deref);
   st2->src[0].value = &d->def;
   st2->src[1].value = &in->def;
   st2->const_index[0] = 1;
   st2->const_index[1] = 300;
   st2->num_components = 1;
   nir_builder_emit_instr(&b, &st2->insn);
   const std::vector<uint8_t> bytes = serialize(shader, false);
   // 3 goes in the low four bits and 1 in the next four: 3 | 1 << 4 = 0x13. A store has no result,
   // so the value bits used in the load tests are absent.
   EXPECT_TRUE(has_word(bytes, nir_insn_intrinsic | nir_intrinsic_store_deref << 4 | 0x13u << 16));
   EXPECT_TRUE(has_word(bytes, nir_insn_intrinsic | nir_intrinsic_store_deref << 4 | 2u << 14));
   void *ctx = memctx_create(nullptr);
   EXPECT_NE(deserialize(ctx, &options, bytes), nullptr);
   memctx_free(ctx);
}

TEST_F(NirSerial, WideTextureFieldsSurvive)
{
   nir_tex_insn *t = nir_tex_alloc(shader, 1);
   t->op = nir_texop_sparse_residency_txf_korva; // 33: more than five bits
   t->src[0].src_type = nir_tex_src_box_size;     // 32
   t->src[0].src.value = nir_builder_undef(&b, 2, 32);
   t->dest_type = nir_type_int32;
   nir_value_setup(&t->insn, &t->def, 1, 32);
   nir_builder_emit_instr(&b, &t->insn);
   void *ctx = memctx_create(nullptr);
   nir_shader_ir *back = deserialize(ctx, &options, serialize(shader, false));
   ASSERT_NE(back, nullptr);
   nir_func_record *f = nir_link_owner<nir_func_record>(nir_seq_list_first(&back->functions));
   // The texture instruction was emitted last into the entry block, so it is found at the block's
   // end. Its kind is asserted before the cast.
   nir_insn *last = nir_block_last_insn(nir_impl_entry_block(f->impl));
   ASSERT_EQ(last->kind, nir_insn_tex);
   EXPECT_EQ(nir_insn_as_tex(last)->op, (uint32_t)nir_texop_sparse_residency_txf_korva);
   EXPECT_EQ(nir_insn_as_tex(last)->src[0].src_type, (uint32_t)nir_tex_src_box_size);
   memctx_free(ctx);
}

// The binary form has no way to hold a goto. The writer reports this through out_of_memory, the
// same flag as a failed allocation, so callers have one thing to check.
TEST_F(NirSerial, IrTheFormCannotHoldFailsTheBlob)
{
   nir_value *x = nir_builder_undef(&b, 1, 1);
   (void)x;
   nir_jump_insn *g = nir_jump_alloc(shader, nir_jump_goto);
   g->target = impl->end_block;
   nir_builder_emit_instr(&b, &g->insn);
   blob_buffer blob;
   blob_buffer_init(&blob);
   nir_serialize_shader(&blob, shader, false);
   EXPECT_TRUE(blob.out_of_memory);
   free(blob.data);
   // With a goto in it the body is no longer structured, and the flag is brought in line before
   // the fixture takes the shader back.
   impl->structured = 0;
}

TEST(NirSerializeDamage, TruncatedFlippedAndRandomInputIsRefused)
{
   nir_compiler_options options = {};
   void *ctx = memctx_create(nullptr);
   nir_shader_ir *s = nir_shader_corpus()[1].build(ctx, &options); // control flow with phis
   const std::vector<uint8_t> good = serialize(s, false);
   unsigned refused = 0, accepted = 0;
   // Prefixes of 0, 3, 6 and so on bytes, which include the empty input; a proper prefix must
   // never read as a shader.
   for (size_t len = 0; len < good.size(); len += 3) {
      std::vector<uint8_t> cut(good.begin(), good.begin() + len);
      EXPECT_EQ(deserialize(ctx, &options, cut), nullptr) << len;
   }
   uint32_t seed = 12345;
   // Seven and eight share no factor, so the flipped bit moves through all positions: byte 0 bit
   // 0, byte 0 bit 7, byte 1 bit 6, byte 2 bit 5.
   for (size_t i = 0; i < good.size() * 8; i += 7) {
      std::vector<uint8_t> bad = good;
      bad[i / 8] ^= (uint8_t)(1u << (i % 8));
      void *c2 = memctx_create(nullptr);
      nir_shader_ir *r = deserialize(c2, &options, bad);
      if (r) {
         // A flip may land in a plain number and leave a readable blob. That is allowed, provided
         // that the shader still validates.
         EXPECT_EQ(nir_validate_shader(r, nullptr), 0u);
         accepted++;
      } else {
         refused++;
      }
      memctx_free(c2);
      seed = seed * 1103515245 + 12345;
   }
   EXPECT_GT(refused, 0u);
   for (int round = 0; round < 200; round++) {
      // Sizes run from 16 to 16 + 199 * 3 = 613 bytes. The fixed starting seed makes a failure
      // repeatable.
      std::vector<uint8_t> junk(16 + round * 3);
      for (uint8_t &byte : junk) {
         seed = seed * 1103515245 + 12345;
         // Takes bits 16 to 23 because the low bits of this kind of generator repeat after a few
         // steps.
         byte = (uint8_t)(seed >> 16);
      }
      void *c2 = memctx_create(nullptr);
      nir_shader_ir *r = deserialize(c2, &options, junk);
      EXPECT_EQ(r, nullptr);
      memctx_free(c2);
   }
   (void)accepted;
   memctx_free(ctx);
}

TEST(NirSerializeFunction, OneFunctionRoundTrips)
{
   nir_compiler_options options = {};
   nir_build_ctx b = nir_builder_simple_shader(ZORN_SHADER_COMPUTE, &options, "lib");
   nir_func_record *f = b.impl->function;
   nir_value *p = nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_param, 0, 1, 32);
   nir_builder_alu_2src(&b, nir_op_iadd, p, p);
   blob_buffer blob;
   blob_buffer_init(&blob);
   nir_serialize_function(&blob, f);
   ASSERT_FALSE(blob.out_of_memory);
   void *ctx = memctx_create(nullptr);
   blob_cursor cur;
   blob_cursor_init(&cur, blob.data, blob.size);
   nir_func_record *back = nir_deserialize_function(ctx, &options, &cur);
   ASSERT_NE(back, nullptr);
   EXPECT_STREQ(back->name, "main");
   EXPECT_TRUE(back->is_entrypoint);
   ASSERT_NE(back->impl, nullptr);
   // Starts over on the first half of the same buffer, which is why the blob is freed only after
   // this second read.
   blob_cursor_init(&cur, blob.data, blob.size / 2);
   EXPECT_EQ(nir_deserialize_function(ctx, &options, &cur), nullptr);
   EXPECT_TRUE(cur.overrun);
   free(blob.data);
   memctx_free(ctx);
   // The builder made this shader outside ctx, so it needs its own free.
   memctx_free(b.shader);
}

// Writes the fuzz corpus when NIR_SERIALIZE_WRITE_CORPUS names a folder: every corpus shader,
// stripped and not, and truncated and damaged copies.
TEST(NirSerializeCorpus, WriteFuzzSeeds)
{
   const char *dir = getenv("NIR_SERIALIZE_WRITE_CORPUS");
   if (!dir)
      GTEST_SKIP() << "set NIR_SERIALIZE_WRITE_CORPUS to write the seeds";
   nir_compiler_options options = {};
   uint32_t seed = 99;
   // ASSERT_NE returns from the lambda only, so a file that cannot be opened fails the test while
   // the remaining seeds are still written.
   auto write = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
      FILE *f = fopen((std::string(dir) + "/" + name).c_str(), "wb");
      ASSERT_NE(f, nullptr);
      if (!bytes.empty())
         fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
   };
   for (const nir_corpus_shader &c : nir_shader_corpus()) {
      void *ctx = memctx_create(nullptr);
      nir_shader_ir *s = c.build(ctx, &options);
      for (bool strip : {false, true}) {
         const std::vector<uint8_t> good = serialize(s, strip);
         const std::string base = std::string(c.name) + (strip ? "-stripped" : "");
         write(base, good);
         write(base + "-cut", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2));
         std::vector<uint8_t> bad = good;
         for (int k = 0; k < 4; k++) {
            seed = seed * 1103515245 + 12345;
            // Modulo 8 the seed steps through all eight values before repeating, so the four flips
            // hit different bit positions and cannot undo each other. From 99 the first file flips
            // bits 0, 1, 6 and 7.
            bad[(seed >> 8) % bad.size()] ^= (uint8_t)(1u << (seed % 8));
         }
         write(base + "-flipped", bad);
      }
      memctx_free(ctx);
   }
   std::vector<uint8_t> junk(256);
   for (uint8_t &byte : junk) {
      seed = seed * 1103515245 + 12345;
      byte = (uint8_t)(seed >> 16);
   }
   write("random", junk);
   write("empty", {});
}

} // namespace
