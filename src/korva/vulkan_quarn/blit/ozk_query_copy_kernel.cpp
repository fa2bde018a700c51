// The query-copy kernel: built with the IR builder on first use, compiled by the blit engine's
// compute hook and kept in the device's internal cache under a key of its own.
#include "korva/vulkan_quarn/blit/ozk_query_copy_kernel.h"

#include <cstring>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_deref_build.h"
#include "korva/blit/blorp_compiler_hooks.h"
#include "korva/blit/blorp_key.h"
#include "korva/blit/blorp_params.h"

namespace {

constexpr uint32_t POOL_SURFACE = 0, DST_SURFACE = 1;
// Invocations come in whole groups, so there can be more of them than queries: 20 queries take two
// groups, and the last 12 invocations must do nothing. The range test in build_body sees to that.
constexpr uint16_t GROUP_SIZE = 16;

static_assert(sizeof(ozk_query_copy_inputs) <= BLORP_CS_UNIFORM_BYTES,
              "the inputs fit the kernel's uniforms");

// The key: a head no engine kernel has, then the kernel's version.
struct query_copy_key {
   blorp_key_head head; // "qcopy", compute
   uint32_t version;
};

// The key is handed over as sizeof(key) raw bytes, so the whole struct is zeroed first; unset
// padding or name bytes would make two equal keys differ.
query_copy_key key_of()
{
   query_copy_key key;
   memset(&key, 0, sizeof(key));
   memcpy(key.head.name, "qcopy", 5);
   key.head.shader_type = UINT32_MAX;
   key.head.shader_pipeline = BLORP_SHADER_PIPELINE_COMPUTE;
   // Has to change whenever build_body emits different code, or a kernel cached under the old key
   // would be taken for the new one.
   key.version = 1;
   return key;
}

struct builder {
   nir_build_ctx *b;

   nir_value *imm(uint32_t v) { return nir_builder_imm_int(b, v, 32); }
   nir_value *op(uint32_t o, nir_value *x, nir_value *y) { return nir_builder_alu_2src(b, o, x, y); }
   nir_value *chan(nir_value *v, unsigned c) { return nir_builder_channel_of(b, v, c); }

   // Declares a uniform at a byte offset into the inputs and loads it. The offsets must follow
   // ozk_query_copy_inputs: four components at 0 are query_count to value_count, one at 16 is
   // flags.
   nir_value *uniform(const char *name, uint32_t offset, unsigned components)
   {
      nir_variable *var = nir_shader_make_variable(b->shader, nir_var_uniform,
                                                   glsl_uint_vector_of_size(components), name);
      var->data.location = (int32_t)offset;
      var->data.driver_location = offset;
      return nir_build_load_deref(b, nir_build_deref_var(b, var), 0);
   }

   // A flag of the inputs' flags word as a boolean.
   nir_value *flag(nir_value *flags, uint32_t bit)
   {
      return op(nir_op_ine, op(nir_op_iand, flags, imm(bit)), imm(0));
   }

   // Loads 32-bit components with an alignment of 8 promised to the compiler, so each offset, and
   // with it the slot stride, must be a multiple of 8.
   nir_value *load(uint32_t surface, nir_value *offset, unsigned components)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_ssbo);
      in->src[0].value = imm(surface);
      in->src[1].value = offset;
      in->num_components = (uint8_t)components;
      nir_value_setup(&in->insn, &in->def, components, 32);
      nir_intrinsic_set_access(in, ACCESS_NON_WRITEABLE);
      nir_intrinsic_set_align_mul(in, 8);
      nir_intrinsic_set_align_offset(in, 0);
      nir_builder_emit_instr(b, &in->insn);
      return &in->def;
   }

   // The sources are ordered value, surface, offset, unlike the load's surface, offset. The write
   // mask has a bit per component, 0x3 for a pair. dst_stride must keep the promised align: 8 for
   // wide results, 4 for narrow ones.
   void store(uint32_t surface, nir_value *offset, nir_value *value, uint32_t align)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_store_ssbo);
      in->src[0].value = value;
      in->src[1].value = imm(surface);
      in->src[2].value = offset;
      in->num_components = (uint8_t)value->num_components;
      nir_intrinsic_set_write_mask(in, (1u << value->num_components) - 1);
      nir_intrinsic_set_access(in, ACCESS_NON_WRITEABLE_ONLY);
      nir_intrinsic_set_align_mul(in, align);
      nir_intrinsic_set_align_offset(in, 0);
      nir_builder_emit_instr(b, &in->insn);
   }

   // Stores (lo, hi) as element `index` of the query's results at dst: both words with wide,
   // else lo alone.
   void store_element(nir_value *dst, nir_value *index, nir_value *lo, nir_value *hi,
                      nir_value *wide)
   {
      // The width sets both the size and the place of an element: index 3 is at byte 24 with wide
      // and at byte 12 without, where hi is dropped.
      nir_if_node *nif = nir_builder_open_if(b, wide);
      const nir_scalar_pick pair[2] = {{lo, 0}, {hi, 0}};
      store(DST_SURFACE, op(nir_op_iadd, dst, op(nir_op_ishl, index, imm(3))),
            nir_builder_vec_from_scalars(b, pair, 2), 8);
      nir_builder_open_else(b, nif);
      store(DST_SURFACE, op(nir_op_iadd, dst, op(nir_op_ishl, index, imm(2))), lo, 4);
      nir_builder_close_if(b, nif);
   }
};

// The kernel's body, per invocation (query) i below the query count.
void build_body(nir_build_ctx *nb, const void *)
{
   builder k{nb};
   nir_value *params = k.uniform("query_copy.params", 0, 4);
   nir_value *flags = k.uniform("query_copy.flags", 16, 1);
   nir_value *gid = nir_builder_intrinsic_with_index(nb, nir_intrinsic_load_global_invocation_id,
                                                     0, 3, 32);
   nir_value *i = k.chan(gid, 0);
   nir_value *count = k.chan(params, 0), *n = k.chan(params, 3);
   nir_if_node *in_range = nir_builder_open_if(nb, k.op(nir_op_ult, i, count));

   nir_value *slot = k.op(nir_op_imul, i, k.chan(params, 1));
   nir_value *dst = k.op(nir_op_imul, i, k.chan(params, 2));
   nir_value *wide = k.flag(flags, OZK_QUERY_COPY_64_BIT);
   nir_value *avail = k.load(POOL_SURFACE, slot, 2);
   // The query counts as available when either half of the 64-bit word is nonzero.
   nir_value *available = k.op(nir_op_ine, k.op(nir_op_ior, k.chan(avail, 0), k.chan(avail, 1)),
                               k.imm(0));
   nir_value *write = k.op(nir_op_ior, available, k.flag(flags, OZK_QUERY_COPY_PARTIAL));
   // Matters only together with OZK_QUERY_COPY_PARTIAL: without it the values of an unavailable
   // query are not written at all.
   nir_value *zero = k.op(nir_op_iand, nir_builder_alu_1src(nb, nir_op_inot, available),
                          k.flag(flags, OZK_QUERY_COPY_ZERO_WHEN_UNAVAILABLE));

   nir_if_node *writes = nir_builder_open_if(nb, write);
   // This loop runs while the kernel is built and emits one guarded block per possible value; the
   // comparison with n is made when the kernel runs. value_count must not exceed
   // OZK_QUERY_COPY_MAX_VALUES.
   for (uint32_t v = 0; v < OZK_QUERY_COPY_MAX_VALUES; v++) {
      nir_if_node *present = nir_builder_open_if(nb, k.op(nir_op_ult, k.imm(v), n));
      // Begin (low, high) and end (low, high); the difference with the borrow of the low words.
      nir_value *w = k.load(POOL_SURFACE, k.op(nir_op_iadd, slot, k.imm(8 + 16 * v)), 4);
      // A 64-bit subtraction in 32-bit halves. Begin 0x0_FFFFFFFF and end 0x1_00000001 give lo = 1
      // - 0xFFFFFFFF = 2 with a borrow, and hi = 1 - 0 - 1 = 0.
      nir_value *lo = k.op(nir_op_isub, k.chan(w, 2), k.chan(w, 0));
      nir_value *borrow = nir_builder_alu_1src(nb, nir_op_b2i32, k.op(nir_op_ult, k.chan(w, 2),
                                                                      k.chan(w, 0)));
      nir_value *hi = k.op(nir_op_isub, k.op(nir_op_isub, k.chan(w, 3), k.chan(w, 1)), borrow);
      lo = nir_builder_alu_3src(nb, nir_op_bcsel, zero, k.imm(0), lo);
      hi = nir_builder_alu_3src(nb, nir_op_bcsel, zero, k.imm(0), hi);
      k.store_element(dst, k.imm(v), lo, hi, wide);
      nir_builder_close_if(nb, present);
   }
   nir_builder_close_if(nb, writes);

   // Stands outside the block of the values, so an unavailable query whose values are left alone
   // still gets its availability word. Index n puts it right behind the values.
   nir_if_node *with_availability =
      nir_builder_open_if(nb, k.flag(flags, OZK_QUERY_COPY_WITH_AVAILABILITY));
   k.store_element(dst, n, k.chan(avail, 0), k.chan(avail, 1), wide);
   nir_builder_close_if(nb, with_availability);
   nir_builder_close_if(nb, in_range);
}

} // namespace

bool ozk_query_copy_kernel(blorp_batch *batch, blorp_params *params)
{
   const query_copy_key key = key_of();
   const uint16_t local_size[3] = {GROUP_SIZE, 1, 1};
   return blorp_find_or_build_compute_kernel(batch, params, &key, sizeof(key), "query-copy",
                                             local_size, build_body, nullptr);
}
