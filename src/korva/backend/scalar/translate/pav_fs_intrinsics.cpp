// The intrinsics every stage shares: registers and resources, images, storage buffers, block
// messages, global memory, scratch, uniforms, uniform buffers, relocated constants, outputs and
// the clock. The synchronisation, subgroup and derivative cases are in pav_fs_subgroups.cpp.
#include "korva/backend/scalar/translate/pav_fs_intrinsics.h"

#include <bit>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "compiler/ir/nir_op_info.h"
#include "korva/backend/isa/pav_device_caps.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/translate/pav_fs_intrinsics_internal.h"
#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "korva/backend/scalar/translate/pav_fs_urb.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"

using namespace pav_fs_intrinsic_helpers;

namespace pav_fs_intrinsic_helpers {

// Widths other than 8, 16 and 64 all fall to the dword type, so a 32-bit value and any odd width
// are treated alike. The type is unsigned so that the widening mov in emit_store fills the upper
// bits with zeros instead of copies of the sign bit.
unsigned unsigned_type(unsigned bit_size) {
  switch (bit_size) {
  case 8: return PAV_TYPE_UB;
  case 16: return PAV_TYPE_UW;
  case 64: return PAV_TYPE_UQ;
  default: return PAV_TYPE_UD;
  }
}

// A source slot holding pav_bad_reg counts as absent. Callers fill the whole array this way first
// and then set only the slots their message uses, so a slot they leave alone is not taken for an
// operand.
void bad_sources(pav_scalar_reg *srcs, unsigned n) {
  for (unsigned i = 0; i < n; i++)
    srcs[i] = pav_bad_reg;
}

// The answer comes from the record emit_resource stores under the value's index, so the resource
// intrinsic has to be translated before its users. An index at or beyond value_count has no record
// and reads as not bindless.
bool bindless_of(const pav_fs_translation_state *s, const nir_operand *src) {
  return src->value->index < s->value_count && s->bind_infos[src->value->index].bindless;
}

// Gives a builder of the requested width, starting at channel 0, whose instructions run whatever
// the execution mask holds. Values computed once for the whole thread need it: channel 0 may be
// disabled, and a masked write would then leave the result unset.
pav_scalar_builder no_mask_builder(const pav_scalar_builder *b, unsigned width) {
  const pav_scalar_builder all = pav_scalar_builder_exec_all(b);
  return pav_scalar_builder_group(&all, width, 0);
}

// Shared by the surface and 64-bit-address loads, which differ only in their slot numbers and
// opcodes. The caller fills address and surface first; this function fills arg_slot, whose meaning
// depends on the path: aligned_arg for the aligned message, the element's bit size for the
// scattered one.
void emit_load(pav_fs_translation_state *s, const pav_scalar_builder *b, pav_scalar_reg *srcs,
               unsigned nsrcs, unsigned arg_slot, const pav_scalar_reg &dest, unsigned components,
               unsigned bit_size, bool aligned32, unsigned aligned_op, unsigned unaligned_op,
               const pav_scalar_reg &aligned_arg) {
  const pav_scalar_reg d = retyped(dest, unsigned_type(bit_size));
  if (aligned32) {
    srcs[arg_slot] = aligned_arg;
    pav_scalar_insn *read = pav_scalar_builder_emit_n(b, aligned_op, d, srcs, nsrcs);
    // The length is set by hand because the message returns several components. Three components
    // at an execution size of 16 give 3 * 4 * 16 = 192 bytes.
    read->size_written = components * 4 * read->exec_size;
    return;
  }
  // The unaligned path does not look at components: it moves one element per channel, so a vector
  // has to be split into scalars before it arrives here.
  srcs[arg_slot] = ud(bit_size);
  const pav_scalar_reg tmp = pav_scalar_builder_vgrf_ud(s->visitor, b->dispatch_width, 1);
  pav_scalar_builder_emit_n(b, unaligned_op, tmp, srcs, nsrcs);
  // The scattered read returns a full dword per channel, with the element in its low part. A
  // 16-bit load therefore copies word 0 of each dword of tmp into the destination and drops the
  // upper half.
  pav_scalar_builder_mov(b, d, pav_scalar_reg_subscript(tmp, d.hw.type, 0));
}

// The counterpart of emit_load: the same choice between two messages, with the value in data_slot
// and no destination. The component count reaches only the aligned message, through aligned_arg,
// so the scattered path again stores a single element per channel.
void emit_store(pav_fs_translation_state *s, const pav_scalar_builder *b, pav_scalar_reg *srcs,
                unsigned nsrcs, unsigned arg_slot, unsigned data_slot, const nir_operand *value,
                bool aligned32, unsigned aligned_op, unsigned unaligned_op,
                const pav_scalar_reg &aligned_arg) {
  const unsigned bit_size = value->value->bit_size;
  const pav_scalar_reg data = retyped(pav_fs_nir_src_reg(s, value), unsigned_type(bit_size));
  if (aligned32) {
    srcs[data_slot] = data;
    srcs[arg_slot] = aligned_arg;
    pav_scalar_builder_emit_n(b, aligned_op, pav_bad_reg, srcs, nsrcs);
    return;
  }
  const pav_scalar_reg tmp = pav_scalar_builder_vgrf_ud(s->visitor, b->dispatch_width, 1);
  // The scattered write takes its data in dwords, so a narrower value is widened first. Since data
  // was retyped to an unsigned type, an 8-bit 0xff becomes 0x000000ff.
  pav_scalar_builder_mov(b, tmp, data);
  srcs[data_slot] = tmp;
  srcs[arg_slot] = ud(bit_size);
  pav_scalar_builder_emit_n(b, unaligned_op, pav_bad_reg, srcs, nsrcs);
}

// Both untyped-surface paths, storage buffers and generation 7 global memory, end here with the
// surface, address, dimension and sample-mask slots already filled. For a store the value must be
// source 0 of the intrinsic.
void emit_surface_load_store(pav_fs_translation_state *s, const pav_scalar_builder *b,
                             nir_intrinsic_insn *in, pav_scalar_reg *srcs,
                             const pav_scalar_reg &dest, bool store) {
  // The untyped message needs dword-aligned addresses and 32-bit elements. A 32-bit load known to
  // be aligned only to 2 bytes goes through the byte-scattered message, and so does a 16-bit load
  // at any alignment.
  const bool aligned = pav_nir_intrinsic_align(in) >= 4;
  if (store) {
    emit_store(s, b, srcs, PAV_SURFACE_LOGICAL_NUM_SRCS, PAV_SURFACE_LOGICAL_SRC_IMM_ARG,
               PAV_SURFACE_LOGICAL_SRC_DATA, &in->src[0],
               aligned && in->src[0].value->bit_size == 32,
               PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL, PAV_OPCODE_BYTE_SCATTERED_WRITE_LOGICAL,
               ud(in->num_components));
    return;
  }
  emit_load(s, b, srcs, PAV_SURFACE_LOGICAL_NUM_SRCS, PAV_SURFACE_LOGICAL_SRC_IMM_ARG, dest,
            in->num_components, in->def.bit_size, aligned && in->def.bit_size == 32,
            PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL, PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL,
            ud(in->num_components));
}

} // namespace pav_fs_intrinsic_helpers

namespace {

constexpr unsigned TIMESTAMP_ARF = 0xc0;

bool is_constant(const nir_operand *src) { return pav_fs_const_producer(src->value) != nullptr; }

// Call this only after is_constant, or where the source is known to be constant: the producer is
// null for anything else and is passed on without a check.
uint32_t const_value(const nir_operand *src) {
  return pav_fs_const_index(pav_fs_const_producer(src->value));
}

// The coordinate count of an image intrinsic: its dimension's, plus one for arrays other than
// cubes.
unsigned image_coord_components(const nir_intrinsic_insn *in) {
  // A 2D array takes 2 + 1 = 3 coordinates. A cube array gains none, because the face coordinate
  // of a cube image already carries the layer as well.
  const unsigned dim = nir_intrinsic_image_dim(in);
  unsigned n = glsl_dim_coord_components(dim);
  if (nir_intrinsic_image_array(in) && dim != GLSL_SAMPLER_DIM_CUBE)
    n++;
  return n;
}

bool is_bindless_image(unsigned op) {
  return op == nir_intrinsic_bindless_image_load || op == nir_intrinsic_bindless_image_store ||
         op == nir_intrinsic_bindless_image_atomic ||
         op == nir_intrinsic_bindless_image_atomic_swap;
}

// Handles load, store and atomics for bound and bindless images through one source array. Source 0
// names the image, source 1 holds the coordinates and data starts at source 3. The cases for load
// and store return early; whatever falls out of the switch is an atomic.
void emit_typed_image(pav_fs_translation_state *s, const pav_scalar_builder *b,
                      nir_intrinsic_insn *in, const pav_scalar_reg &dest) {
  pav_scalar_reg srcs[PAV_SURFACE_LOGICAL_NUM_SRCS];
  bad_sources(srcs, PAV_SURFACE_LOGICAL_NUM_SRCS);
  // The same surface value goes into one of two slots: bindless images use the handle slot and the
  // others the surface slot. The slot left over keeps pav_bad_reg, which is how the message tells
  // the two kinds apart.
  srcs[is_bindless_image(in->intrinsic) ? PAV_SURFACE_LOGICAL_SRC_SURFACE_HANDLE
                                        : PAV_SURFACE_LOGICAL_SRC_SURFACE] =
      pav_fs_image_intrinsic_surface(s, b, in);
  srcs[PAV_SURFACE_LOGICAL_SRC_ADDRESS] = pav_fs_nir_src_reg(s, &in->src[1]);
  srcs[PAV_SURFACE_LOGICAL_SRC_IMM_DIMS] = ud(image_coord_components(in));
  switch (in->intrinsic) {
  case nir_intrinsic_image_load:
  case nir_intrinsic_bindless_image_load: {
    srcs[PAV_SURFACE_LOGICAL_SRC_IMM_ARG] = ud(in->num_components);
    // Loads pass 0 here, while stores and atomics pass 1. Only the operations that change memory
    // have to respect the sample mask, so that channels it excludes leave no effect behind.
    srcs[PAV_SURFACE_LOGICAL_SRC_ALLOW_SAMPLE_MASK] = ud(0);
    pav_scalar_insn *read = pav_scalar_builder_emit_n(b, PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL,
                                                      dest, srcs, PAV_SURFACE_LOGICAL_NUM_SRCS);
    // One dword per component and channel: four components at a dispatch width of 16 cover 4 * 16
    // * 4 = 256 bytes.
    read->size_written = in->num_components * s->visitor->dispatch_width * 4;
    return;
  }
  case nir_intrinsic_image_store:
  case nir_intrinsic_bindless_image_store:
    srcs[PAV_SURFACE_LOGICAL_SRC_IMM_ARG] = ud(in->num_components);
    srcs[PAV_SURFACE_LOGICAL_SRC_DATA] = pav_fs_nir_src_reg(s, &in->src[3]);
    srcs[PAV_SURFACE_LOGICAL_SRC_ALLOW_SAMPLE_MASK] = ud(1);
    pav_scalar_builder_emit_n(b, PAV_OPCODE_TYPED_SURFACE_WRITE_LOGICAL, pav_bad_reg, srcs,
                              PAV_SURFACE_LOGICAL_NUM_SRCS);
    return;
  default: break;
  }
  // Atomics: increment and decrement take no data even though the intrinsic carries one.
  const unsigned op = pav_hw_atomic_op_for_intrinsic(in);
  // For atomics the argument slot holds the hardware operation, not a component count as in the
  // load and store cases above.
  srcs[PAV_SURFACE_LOGICAL_SRC_IMM_ARG] = ud(op);
  srcs[PAV_SURFACE_LOGICAL_SRC_ALLOW_SAMPLE_MASK] = ud(1);
  // Forcing the count to 3 for these two operations makes both tests below fail, so the data slot
  // stays absent. Otherwise the count is the number of sources in the table: 4 means one data
  // value, 5 means a compare-and-swap with two.
  const unsigned count = (op == 8 || op == 9) ? 3 : nir_intrinsic_table[in->intrinsic].num_srcs;
  if (count > 3)
    srcs[PAV_SURFACE_LOGICAL_SRC_DATA] = pav_fs_nir_src_reg(s, &in->src[3]);
  if (count == 5) {
    const pav_scalar_reg parts[2] = {srcs[PAV_SURFACE_LOGICAL_SRC_DATA],
                                     pav_fs_nir_src_reg(s, &in->src[4])};
    // A compare-and-swap message has a single data slot, so sources 3 and 4 are packed, in that
    // order, into one two-component payload that takes the type of the first.
    const pav_scalar_reg data =
        pav_scalar_builder_vgrf_typed(s->visitor, b->dispatch_width, parts[0].hw.type, 2);
    pav_scalar_builder_load_payload(b, data, parts, 2, 0);
    srcs[PAV_SURFACE_LOGICAL_SRC_DATA] = data;
  }
  pav_scalar_builder_emit_n(b, PAV_OPCODE_TYPED_ATOMIC_LOGICAL, dest, srcs,
                            PAV_SURFACE_LOGICAL_NUM_SRCS);
}

// Raw access treats the image's memory as an untyped surface, so the address has one dimension
// whatever the image's own dimension is, and no format conversion takes place.
void emit_raw_image(pav_fs_translation_state *s, const pav_scalar_builder *b,
                    nir_intrinsic_insn *in, const pav_scalar_reg &dest) {
  pav_scalar_reg srcs[PAV_SURFACE_LOGICAL_NUM_SRCS];
  bad_sources(srcs, PAV_SURFACE_LOGICAL_NUM_SRCS);
  srcs[PAV_SURFACE_LOGICAL_SRC_SURFACE] = pav_fs_image_intrinsic_surface(s, b, in);
  srcs[PAV_SURFACE_LOGICAL_SRC_ADDRESS] = pav_fs_nir_src_reg(s, &in->src[1]);
  srcs[PAV_SURFACE_LOGICAL_SRC_IMM_DIMS] = ud(1);
  srcs[PAV_SURFACE_LOGICAL_SRC_IMM_ARG] = ud(in->num_components);
  if (in->intrinsic == nir_intrinsic_image_load_raw_korva) {
    srcs[PAV_SURFACE_LOGICAL_SRC_ALLOW_SAMPLE_MASK] = ud(0);
    pav_scalar_insn *read = pav_scalar_builder_emit_n(b, PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL,
                                                      dest, srcs, PAV_SURFACE_LOGICAL_NUM_SRCS);
    read->size_written = in->num_components * s->visitor->dispatch_width * 4;
    return;
  }
  // The raw store carries its data in source 2, one place earlier than the typed store, which has
  // its data in source 3.
  srcs[PAV_SURFACE_LOGICAL_SRC_DATA] = pav_fs_nir_src_reg(s, &in->src[2]);
  srcs[PAV_SURFACE_LOGICAL_SRC_ALLOW_SAMPLE_MASK] = ud(1);
  pav_scalar_builder_emit_n(b, PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL, pav_bad_reg, srcs,
                            PAV_SURFACE_LOGICAL_NUM_SRCS);
}

// The size is the same for every channel, so one 8-wide query is sent and its first channel is
// copied out to all of them.
void emit_image_size(pav_fs_translation_state *s, const pav_scalar_builder *b,
                     nir_intrinsic_insn *in, const pav_scalar_reg &dest) {
  // The query is sent once for the whole thread, so it can name only one image. The index is
  // therefore reduced to a single uniform value before it is used.
  const pav_scalar_reg index = pav_scalar_builder_uniformize(
      b, retyped(pav_fs_nir_src_reg_or_imm(s, &in->src[0]), PAV_TYPE_UD));
  pav_scalar_reg srcs[PAV_TEX_LOGICAL_NUM_SRCS];
  bad_sources(srcs, PAV_TEX_LOGICAL_NUM_SRCS);
  srcs[in->intrinsic == nir_intrinsic_bindless_image_size ? PAV_TEX_LOGICAL_SRC_SURFACE_HANDLE
                                                          : PAV_TEX_LOGICAL_SRC_SURFACE] = index;
  srcs[PAV_TEX_LOGICAL_SRC_SAMPLER] = imm_d(0);
  srcs[PAV_TEX_LOGICAL_SRC_COORD_COMPONENTS] = imm_d(0);
  srcs[PAV_TEX_LOGICAL_SRC_GRAD_COMPONENTS] = imm_d(0);
  srcs[PAV_TEX_LOGICAL_SRC_RESIDENCY] = imm_d(0);
  const pav_scalar_builder ubld8 = no_mask_builder(b, 8);
  const pav_scalar_reg size = pav_scalar_builder_vgrf_ud(s->visitor, 8, 4);
  // The reply is four components of eight dword channels: 4 * 8 * 4 = 128 bytes. It is written in
  // full even if the intrinsic asks for fewer components, so size must have room for all four.
  pav_scalar_builder_emit_tex_logical(&ubld8, PAV_OPCODE_IMAGE_SIZE_LOGICAL, size, srcs)
      ->size_written = 128;
  const pav_scalar_reg d = retyped(dest, PAV_TYPE_UD);
  // Component c of the reply begins 8 channels after the previous one. Channel 0 of it is
  // broadcast across the dispatch width into component c of the destination.
  for (unsigned c = 0; c < in->num_components; c++)
    pav_scalar_builder_mov(b, pav_scalar_reg_offset(d, b->dispatch_width, c),
                           pav_scalar_reg_component(pav_scalar_reg_offset(size, 8, c), 0));
}

// The surface sources of a buffer access: the index into the handle or the surface slot by the
// binding record of the buffer's source.
void buffer_surface(pav_fs_translation_state *s, const pav_scalar_builder *b,
                    nir_intrinsic_insn *in, unsigned buffer_src, pav_scalar_reg *surface,
                    pav_scalar_reg *handle) {
  // Exactly one of the two outputs receives the index and the other is left absent. buffer_src
  // must be the operand that names the buffer, because the binding record is looked up by that
  // operand's value.
  const pav_scalar_reg index = pav_fs_buffer_intrinsic_surface(s, b, in);
  *surface = pav_bad_reg;
  *handle = pav_bad_reg;
  (bindless_of(s, &in->src[buffer_src]) ? *handle : *surface) = index;
}

void emit_ssbo_load_store(pav_fs_translation_state *s, const pav_scalar_builder *b,
                          nir_intrinsic_insn *in, const pav_scalar_reg &dest) {
  const bool store = in->intrinsic == nir_intrinsic_store_ssbo;
  pav_scalar_reg srcs[PAV_SURFACE_LOGICAL_NUM_SRCS];
  bad_sources(srcs, PAV_SURFACE_LOGICAL_NUM_SRCS);
  // A store has its value in source 0, which moves the buffer to source 1 and the offset to source
  // 2. A load has the buffer in source 0 and the offset in source 1.
  buffer_surface(s, b, in, store ? 1 : 0, &srcs[PAV_SURFACE_LOGICAL_SRC_SURFACE],
                 &srcs[PAV_SURFACE_LOGICAL_SRC_SURFACE_HANDLE]);
  srcs[PAV_SURFACE_LOGICAL_SRC_ADDRESS] = pav_fs_nir_src_reg(s, &in->src[store ? 2 : 1]);
  srcs[PAV_SURFACE_LOGICAL_SRC_IMM_DIMS] = ud(1);
  srcs[PAV_SURFACE_LOGICAL_SRC_ALLOW_SAMPLE_MASK] = ud(store ? 1 : 0);
  emit_surface_load_store(s, b, in, srcs, dest, store);
}

// Queries the surface once with an 8-wide unmasked message, undoes the padding encoded in the
// reply and broadcasts the first channel to the destination.
void emit_ssbo_size(pav_fs_translation_state *s, const pav_scalar_builder *b,
                    nir_intrinsic_insn *in, const pav_scalar_reg &dest) {
  const pav_scalar_builder ubld8 = no_mask_builder(b, 8);
  const pav_scalar_reg payload = pav_scalar_builder_vgrf_ud(s->visitor, 8, 1);
  // The query takes a one-register payload, zeroed here without a mask so that disabled channels
  // do not send leftover register contents.
  pav_scalar_builder_mov(&ubld8, payload, imm_d(0));
  pav_scalar_reg srcs[3];
  buffer_surface(s, b, in, 0, &srcs[0], &srcs[1]);
  srcs[2] = payload;
  const pav_scalar_reg result = pav_scalar_builder_vgrf_ud(s->visitor, 8, 4);
  pav_scalar_insn *query =
      pav_scalar_builder_emit_n(&ubld8, PAV_OPCODE_GET_BUFFER_SIZE, result, srcs, 3);
  // These fields describe the message by hand: one payload register, no header, and a reply of
  // four 8-channel dword components, 128 bytes, although only the first component is used.
  query->mlen = 1;
  query->header_size = 0;
  query->size_written = 128;
  // The size the surface reports counts the padding in its low two bits.
  const pav_scalar_reg padding = pav_scalar_builder_vgrf_ud(s->visitor, 8, 1);
  const pav_scalar_reg aligned = pav_scalar_builder_vgrf_ud(s->visitor, 8, 1);
  const pav_scalar_reg size = pav_scalar_builder_vgrf_ud(s->visitor, 8, 1);
  // The real size is the aligned part minus the padding. A 13-byte buffer padded to 16 reports 16
  // + 3 = 19; then 19 & 3 = 3, 19 & ~3 = 16, and 16 - 3 = 13.
  pav_scalar_builder_emit_2src(&ubld8, PAV_OPCODE_AND, padding, result, ud(3));
  pav_scalar_builder_emit_2src(&ubld8, PAV_OPCODE_AND, aligned, result, ud(0xfffffffcu));
  pav_scalar_reg negated = padding;
  negated.hw.negate = 1;
  pav_scalar_builder_emit_2src(&ubld8, PAV_OPCODE_ADD, size, aligned, negated);
  pav_scalar_builder_mov(b, retyped(dest, PAV_TYPE_UD), pav_scalar_reg_component(size, 0));
}

// ---- Block messages ------------------------------------------------------------------------

enum block_kind { BLOCK_SURFACE, BLOCK_A64 };

// Describes where a run of blocks goes. The surface fields matter only for BLOCK_SURFACE and
// enable_helpers only for BLOCK_A64. The address has to be a writable register, since emit_blocks
// adds to it in place.
struct block_message {
  block_kind kind;
  pav_scalar_reg surface, handle; // surface messages
  pav_scalar_reg address;         // uniform, advanced after every block
  uint32_t enable_helpers;        // 64-bit-address messages
};

// Sends total dwords in oword blocks, into dest (reads) or from data (writes), each block at
// the dwords already moved.
void emit_blocks(const pav_scalar_builder *b, const block_message &m, unsigned opcode,
                 const pav_scalar_reg &dest, const pav_scalar_reg &data, unsigned total) {
  const korva_device_info *devinfo = b->shader->devinfo;
  const pav_scalar_builder ubld1 = no_mask_builder(b, 1);
  const pav_scalar_builder ubld8 = no_mask_builder(b, 8);
  const pav_scalar_builder ubld16 = no_mask_builder(b, 16);
  const bool read = data.hw.file == PAV_BAD_FILE;
  for (unsigned done = 0; done < total;) {
    const unsigned block = pav_oword_block_dwords(devinfo, total - done);
    // Blocks of 8 dwords use an 8-wide instruction and all larger ones a 16-wide one. The real
    // length of a 32 or 64 dword block travels in the argument slot, not in the execution size.
    const pav_scalar_builder *ubld = block == 8 ? &ubld8 : &ubld16;
    const pav_scalar_reg d = read ? pav_scalar_reg_byte_offset(dest, done * 4) : pav_bad_reg;
    pav_scalar_insn *insn;
    if (m.kind == BLOCK_SURFACE) {
      pav_scalar_reg srcs[PAV_SURFACE_LOGICAL_NUM_SRCS];
      bad_sources(srcs, PAV_SURFACE_LOGICAL_NUM_SRCS);
      srcs[PAV_SURFACE_LOGICAL_SRC_SURFACE] = m.surface;
      srcs[PAV_SURFACE_LOGICAL_SRC_SURFACE_HANDLE] = m.handle;
      srcs[PAV_SURFACE_LOGICAL_SRC_ADDRESS] = m.address;
      srcs[PAV_SURFACE_LOGICAL_SRC_IMM_ARG] = ud(block);
      if (!read)
        srcs[PAV_SURFACE_LOGICAL_SRC_DATA] = pav_scalar_reg_byte_offset(data, done * 4);
      insn = pav_scalar_builder_emit_n(ubld, opcode, d, srcs, PAV_SURFACE_LOGICAL_NUM_SRCS);
    } else {
      pav_scalar_reg srcs[PAV_A64_LOGICAL_NUM_SRCS];
      bad_sources(srcs, PAV_A64_LOGICAL_NUM_SRCS);
      srcs[PAV_A64_LOGICAL_ADDRESS] = m.address;
      srcs[PAV_A64_LOGICAL_ARG] = ud(block);
      srcs[PAV_A64_LOGICAL_ENABLE_HELPERS] = ud(m.enable_helpers);
      if (!read)
        srcs[PAV_A64_LOGICAL_SRC] = pav_scalar_reg_byte_offset(data, done * 4);
      insn = pav_scalar_builder_emit_n(ubld, opcode, d, srcs, PAV_A64_LOGICAL_NUM_SRCS);
    }
    // The length is overridden because a 16-wide instruction may return 32 or 64 dwords. Without
    // it, later passes would take part of the destination as unwritten. Writes define nothing,
    // hence 0.
    insn->size_written = read ? block * 4 : 0;
    // The advance has to come after the message, which still needs the old address, and before the
    // next pass of the loop. It runs on one unmasked channel because the address is a single
    // value. A 64-bit address goes through the helper, while a surface offset is a plain dword
    // add.
    if (m.kind == BLOCK_SURFACE)
      pav_scalar_builder_emit_2src(&ubld1, PAV_OPCODE_ADD, m.address, m.address, ud(block * 4));
    else
      pav_fs_increment_a64_address(&ubld1, m.address, block * 4);
    done += block;
  }
}

// The uniform address of a block message: a constant through a width-1 register, anything
// else made uniform.
pav_scalar_reg block_address(pav_fs_translation_state *s, const pav_scalar_builder *b,
                             const nir_operand *src) {
  // emit_blocks writes the advanced address back into this operand. An immediate cannot be a
  // destination, so a constant is first copied into a register of its own.
  if (is_constant(src)) {
    const pav_scalar_builder ubld1 = no_mask_builder(b, 1);
    const pav_scalar_reg a = pav_scalar_builder_vgrf_ud(s->visitor, 1, 1);
    pav_scalar_builder_mov(&ubld1, a, ud(const_value(src)));
    return pav_scalar_reg_component(a, 0);
  }
  return pav_scalar_builder_uniformize(b, pav_fs_nir_src_reg(s, src));
}

// The switch reduces each intrinsic to a surface or address kind, an opcode and the positions of
// its address and data operands. Then there are two forms: the uniform one reads a single vector
// shared by all channels, and the other moves separate dwords for each channel.
void emit_block_intrinsic(pav_fs_translation_state *s, const pav_scalar_builder *b,
                          nir_intrinsic_insn *in, const pav_scalar_reg &dest) {
  // The starting values describe a surface read with its address in source 1. Each case changes
  // only what differs, and data_src staying at -1 marks a read.
  block_message m = {BLOCK_SURFACE, pav_bad_reg, pav_bad_reg, pav_bad_reg, 0};
  unsigned opcode = PAV_OPCODE_UNALIGNED_OWORD_BLOCK_READ_LOGICAL;
  unsigned address_src = 1;
  int data_src = -1;
  bool uniform_form = false;
  switch (in->intrinsic) {
  case nir_intrinsic_load_ssbo_block_korva:
    m.surface = pav_fs_buffer_intrinsic_surface(s, b, in);
    break;
  case nir_intrinsic_load_shared_block_korva:
    m.surface = ud(PAV_SHARED_SURFACE);
    address_src = 0;
    break;
  case nir_intrinsic_store_ssbo_block_korva:
    m.surface = pav_fs_buffer_intrinsic_surface(s, b, in);
    opcode = PAV_OPCODE_OWORD_BLOCK_WRITE_LOGICAL;
    address_src = 2;
    data_src = 0;
    break;
  case nir_intrinsic_store_shared_block_korva:
    m.surface = ud(PAV_SHARED_SURFACE);
    opcode = PAV_OPCODE_OWORD_BLOCK_WRITE_LOGICAL;
    data_src = 0;
    break;
  case nir_intrinsic_load_ssbo_uniform_block_korva:
  case nir_intrinsic_load_ubo_uniform_block_korva:
    buffer_surface(s, b, in, 0, &m.surface, &m.handle);
    uniform_form = true;
    break;
  case nir_intrinsic_load_shared_uniform_block_korva:
    m.surface = ud(PAV_SHARED_SURFACE);
    address_src = 0;
    uniform_form = true;
    break;
  case nir_intrinsic_load_global_block_korva:
    m.kind = BLOCK_A64;
    // Only this load asks for helper channels; the global store and the uniform global read leave
    // the flag at 0.
    m.enable_helpers = 1;
    opcode = PAV_OPCODE_A64_UNALIGNED_OWORD_BLOCK_READ_LOGICAL;
    address_src = 0;
    break;
  case nir_intrinsic_store_global_block_korva:
    m.kind = BLOCK_A64;
    opcode = PAV_OPCODE_A64_OWORD_BLOCK_WRITE_LOGICAL;
    data_src = 0;
    break;
  default: // load_global_constant_uniform_block_korva
    m.kind = BLOCK_A64;
    opcode = PAV_OPCODE_A64_UNALIGNED_OWORD_BLOCK_READ_LOGICAL;
    address_src = 0;
    uniform_form = true;
    break;
  }
  if (uniform_form) {
    // The count is rounded up to the smallest block of 8 dwords: 3 components read 8, and 12 read
    // 16. The surplus lands in tmp, which is sized by the rounded total, and is not copied out.
    const unsigned total = (in->num_components + 7u) & ~7u;
    m.address = block_address(s, b, &in->src[address_src]);
    const pav_scalar_reg tmp = pav_scalar_builder_vgrf_ud(s->visitor, 1, total);
    emit_blocks(b, m, opcode, tmp, pav_bad_reg, total);
    const pav_scalar_reg d = retyped(dest, PAV_TYPE_UD);
    // tmp holds the vector packed, one dword per component. Each dword is spread over the full
    // dispatch width, since the destination keeps a separate copy for every channel.
    for (unsigned i = 0; i < in->num_components; i++)
      pav_scalar_builder_mov(b, pav_scalar_reg_offset(d, b->dispatch_width, i),
                             pav_scalar_reg_component(tmp, i));
    return;
  }
  // A store has no definition to take a count from, so it uses its data source. Every channel owns
  // its own dwords: two components at a dispatch width of 16 make 32 dwords.
  const unsigned components =
      data_src >= 0 ? in->src[data_src].value->num_components : in->num_components;
  const unsigned total = components * s->visitor->dispatch_width;
  // Returning here, before the address is made uniform, keeps an empty transfer from emitting any
  // instructions.
  if (total == 0)
    return;
  // The block begins at one address for the whole thread, so the operand is reduced to a single
  // value even though the data differs between channels.
  m.address =
      pav_scalar_builder_uniformize(b, pav_fs_nir_src_reg(s, &in->src[address_src]));
  if (data_src >= 0)
    emit_blocks(b, m, opcode, pav_bad_reg,
                retyped(pav_fs_nir_src_reg(s, &in->src[data_src]), PAV_TYPE_UD), total);
  else
    emit_blocks(b, m, opcode, retyped(dest, PAV_TYPE_UD), pav_bad_reg, total);
}

// ---- Global memory and scratch -------------------------------------------------------------

bool is_compute(const pav_fs_visitor *v) { return v->stage == ZORN_SHADER_COMPUTE; }

// Generation 8 and later send 64-bit-address messages directly. Generation 7 goes through a
// surface instead and shares emit_surface_load_store with the storage buffers. Constant global
// loads arrive here as well and are handled as ordinary loads.
void emit_global(pav_fs_translation_state *s, const pav_scalar_builder *b, nir_intrinsic_insn *in,
                 const pav_scalar_reg &dest) {
  const bool store = in->intrinsic == nir_intrinsic_store_global;
  const bool aligned = pav_nir_intrinsic_align(in) >= 4;
  const nir_operand *address = &in->src[store ? 1 : 0];
  if (s->devinfo->ver >= 8) {
    pav_scalar_reg srcs[PAV_A64_LOGICAL_NUM_SRCS];
    bad_sources(srcs, PAV_A64_LOGICAL_NUM_SRCS);
    srcs[PAV_A64_LOGICAL_ADDRESS] = pav_fs_nir_src_reg(s, address);
    // Helper channels take part only if the intrinsic's access flags ask for it, unlike the block
    // load, which sets the flag unconditionally.
    srcs[PAV_A64_LOGICAL_ENABLE_HELPERS] =
        ud((nir_intrinsic_access(in) & PAV_ACCESS_INCLUDE_HELPERS) ? 1 : 0);
    if (store)
      emit_store(s, b, srcs, PAV_A64_LOGICAL_NUM_SRCS, PAV_A64_LOGICAL_ARG, PAV_A64_LOGICAL_SRC,
                 &in->src[0], aligned && in->src[0].value->bit_size == 32,
                 PAV_OPCODE_A64_UNTYPED_WRITE_LOGICAL, PAV_OPCODE_A64_BYTE_SCATTERED_WRITE_LOGICAL,
                 ud(in->num_components));
    else
      emit_load(s, b, srcs, PAV_A64_LOGICAL_NUM_SRCS, PAV_A64_LOGICAL_ARG, dest,
                in->num_components, in->def.bit_size, aligned && in->def.bit_size == 32,
                PAV_OPCODE_A64_UNTYPED_READ_LOGICAL, PAV_OPCODE_A64_BYTE_SCATTERED_READ_LOGICAL,
                ud(in->num_components));
    return;
  }
  // Generation 7 reaches global memory through the binding-table entry the compute program data
  // names; the program data of the other stages has no such field.
  if (!is_compute(s->visitor)) {
    pav_fs_fail(s->visitor, "global memory needs a compute stage on generation 7 (%s)",
                nir_intrinsic_table[in->intrinsic].name);
    return;
  }
  // The cast is valid only because the stage was checked just above: prog_data has this layout for
  // compute programs alone.
  const auto *cs = reinterpret_cast<const pav_compute_program_info *>(s->visitor->prog_data);
  pav_scalar_reg srcs[PAV_SURFACE_LOGICAL_NUM_SRCS];
  bad_sources(srcs, PAV_SURFACE_LOGICAL_NUM_SRCS);
  srcs[PAV_SURFACE_LOGICAL_SRC_SURFACE] = ud(cs->global_surface_index);
  srcs[PAV_SURFACE_LOGICAL_SRC_ADDRESS] = pav_fs_nir_src_reg(s, address);
  srcs[PAV_SURFACE_LOGICAL_SRC_IMM_DIMS] = ud(1);
  srcs[PAV_SURFACE_LOGICAL_SRC_ALLOW_SAMPLE_MASK] = ud(store ? 1 : 0);
  emit_surface_load_store(s, b, in, srcs, dest, store);
}

// Scratch is reached through a fixed surface whose number depends on the generation. The address
// is rearranged by the swizzle helper, and one element per channel is then moved by a dword or
// byte scattered message.
void emit_scratch(pav_fs_translation_state *s, const pav_scalar_builder *b,
                  nir_intrinsic_insn *in, const pav_scalar_reg &dest) {
  pav_fs_visitor *v = s->visitor;
  const bool store = in->intrinsic == nir_intrinsic_store_scratch;
  const unsigned bit_size = store ? in->src[0].value->bit_size : in->def.bit_size;
  const bool aligned32 = bit_size == 32 && pav_nir_intrinsic_align(in) >= 4;
  pav_scalar_reg srcs[PAV_SURFACE_LOGICAL_NUM_SRCS];
  bad_sources(srcs, PAV_SURFACE_LOGICAL_NUM_SRCS);
  srcs[PAV_SURFACE_LOGICAL_SRC_SURFACE] =
      ud(s->devinfo->ver >= 8 ? PAV_SCRATCH_SURFACE_GFX8 : PAV_SCRATCH_SURFACE_GFX7);
  srcs[PAV_SURFACE_LOGICAL_SRC_IMM_DIMS] = ud(1);
  srcs[PAV_SURFACE_LOGICAL_SRC_ALLOW_SAMPLE_MASK] = ud(0);
  // aligned32 is given to the address helper and also selects the message further down. The two
  // uses must stay in step, because the form of the address has to suit the message that consumes
  // it.
  srcs[PAV_SURFACE_LOGICAL_SRC_ADDRESS] = pav_fs_swizzle_scratch_address(
      v, s->system_value_regs, b,
      retyped(pav_fs_nir_src_reg(s, &in->src[store ? 1 : 0]), PAV_TYPE_UD), aligned32);
  // Counts one message for each started group of 16 channels: widths 8 and 16 give 1, width 32
  // gives 2. Scratch stores add this to the spill statistic and loads to the fill statistic.
  const uint32_t messages = (v->dispatch_width + 15) / 16;
  if (store) {
    emit_store(s, b, srcs, PAV_SURFACE_LOGICAL_NUM_SRCS, PAV_SURFACE_LOGICAL_SRC_IMM_ARG,
               PAV_SURFACE_LOGICAL_SRC_DATA, &in->src[0], aligned32,
               PAV_OPCODE_DWORD_SCATTERED_WRITE_LOGICAL, PAV_OPCODE_BYTE_SCATTERED_WRITE_LOGICAL,
               ud(bit_size));
    v->stats.spills += messages;
  } else {
    // The component count is fixed at 1, so scratch vectors must be split beforehand. Both message
    // forms take the bit size as their argument here, where the other callers pass a component
    // count for the aligned one.
    emit_load(s, b, srcs, PAV_SURFACE_LOGICAL_NUM_SRCS, PAV_SURFACE_LOGICAL_SRC_IMM_ARG, dest,
              1, bit_size, aligned32, PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL,
              PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL, ud(bit_size));
    v->stats.fills += messages;
  }
}

// ---- Uniforms and uniform buffers ----------------------------------------------------------

void emit_load_uniform(pav_fs_translation_state *s, const pav_scalar_builder *b,
                       nir_intrinsic_insn *in, const pav_scalar_reg &dest) {
  const uint32_t base = uint32_t(nir_intrinsic_base(in));
  pav_scalar_reg src;
  // Uniform registers are numbered in dwords, so the byte base is divided by 4 and the constant
  // path adds the remainder to the byte offset. A base of 18 with a constant offset of 8 gives
  // register 4 and offset 2 + 8 = 10.
  pav_scalar_reg_init(&src, PAV_UNIFORM, base / 4, dest.hw.type);
  const unsigned n = in->num_components;
  const unsigned w = b->dispatch_width;
  if (is_constant(&in->src[0])) {
    src.offset = uint16_t(const_value(&in->src[0]) + base % 4);
    for (unsigned j = 0; j < n; j++)
      pav_scalar_builder_mov(b, pav_scalar_reg_offset(dest, w, j), pav_scalar_reg_offset(src, w, j));
    return;
  }
  const pav_scalar_reg indirect = retyped(pav_fs_nir_src_reg(s, &in->src[0]), PAV_TYPE_UD);
  const int64_t t = pav_reg_type_byte_size(dest.hw.type);
  // The bytes the indirect reads may cover, kept at least one element: a range shorter than the
  // vector would otherwise give no size at all, or a negative one.
  int64_t size = int64_t(uint32_t(nir_intrinsic_range(in))) - int64_t(n - 1) * t;
  if (size < t)
    size = t;
  // On this platform an 8-byte indirect move is replaced by two dword moves, one for each half of
  // the element.
  const bool split = t == 8 && s->devinfo->platform == KORVA_PLATFORM_SMR;
  for (unsigned j = 0; j < n; j++) {
    const pav_scalar_reg d = pav_scalar_reg_offset(dest, w, j);
    const pav_scalar_reg from = pav_scalar_reg_offset(src, w, j);
    if (!split) {
      const pav_scalar_reg srcs[3] = {from, indirect, ud(uint32_t(size))};
      pav_scalar_builder_emit_n(b, PAV_OPCODE_MOV_INDIRECT, d, srcs, 3);
      continue;
    }
    for (unsigned half = 0; half < 2; half++) {
      // Each half covers 4 bytes less than the whole element, because the upper half starts 4
      // bytes further on. As size is at least 8 here, the result is at least 4.
      const pav_scalar_reg srcs[3] = {pav_scalar_reg_subscript(from, PAV_TYPE_UD, half), indirect,
                                      ud(uint32_t(size - 4))};
      pav_scalar_builder_emit_n(b, PAV_OPCODE_MOV_INDIRECT,
                                pav_scalar_reg_subscript(d, PAV_TYPE_UD, half), srcs, 3);
    }
  }
}

// The push-range block a uniform-buffer index names: a constant index, or the block of a
// pushable resource_korva; -1 for none.
int64_t ubo_block(const nir_operand *src) {
  if (is_constant(src))
    return const_value(src);
  nir_insn *p = nir_value_producer(src->value);
  if (p->kind != nir_insn_intrinsic)
    return -1;
  const nir_intrinsic_insn *r = nir_insn_as_intrinsic(p);
  if (r->intrinsic != nir_intrinsic_resource_korva ||
      !(nir_intrinsic_resource_access_korva(r) & PAV_RESOURCE_ACCESS_PUSHABLE))
    return -1;
  return nir_intrinsic_resource_block_korva(r);
}

// Tries the pushed ranges first, which costs only register moves, and otherwise pulls 64-byte
// blocks from memory. The offset in source 1 must be constant, which emit_load_ubo checks before
// calling.
void emit_load_ubo_constant(pav_fs_translation_state *s, const pav_scalar_builder *b,
                            nir_intrinsic_insn *in, const pav_scalar_reg &dest,
                            const pav_scalar_reg &surface, const pav_scalar_reg &handle) {
  pav_fs_visitor *v = s->visitor;
  const unsigned t = unsigned(pav_reg_type_byte_size(dest.hw.type));
  const unsigned n = in->num_components;
  const unsigned w = b->dispatch_width;
  const uint32_t o = const_value(&in->src[1]);
  // Push ranges are counted in 32-byte units, so the bytes read become a half-open span of units.
  // Four floats at byte 40 give first = 1 and end = (16 + 40 + 31) / 32 = 2. The sum is done in 64
  // bits so that an offset near the top of 32 bits does not wrap.
  const uint64_t first = o / 32;
  const uint64_t end = (uint64_t(n) * t + o + 31) / 32;
  const int64_t block = ubo_block(&in->src[0]);
  for (unsigned i = 0; block >= 0 && i < 4; i++) {
    const pav_ubo_range &r = v->prog_data->ubo_ranges[i];
    // A range is used only if it holds the whole vector; one that is partly covered goes to the
    // pull path. An empty range cannot match, because end is greater than first.
    if (r.block != block || first < r.start || uint64_t(r.start) + r.length < end)
      continue;
    pav_scalar_reg src;
    pav_scalar_reg_init(&src, PAV_UNIFORM, PAV_UBO_PUSH_RANGE_UNIFORM + i, dest.hw.type);
    // The offset is relative to the start of the range: byte 40 in a range starting at unit 1
    // becomes 8. Components lie packed from there, t bytes apart.
    src.offset = uint16_t(o - 32u * r.start);
    for (unsigned j = 0; j < n; j++)
      pav_scalar_builder_mov(b, pav_scalar_reg_offset(dest, w, j),
                             pav_scalar_reg_byte_offset(src, j * t));
    return;
  }
  // Reached only when no pushed range matched, so the program data records that this shader needs
  // its uniform buffers bound for pulls.
  v->prog_data->has_ubo_pull = 1;
  const pav_scalar_builder ubld16 = no_mask_builder(b, 16);
  for (unsigned c = 0; c < n;) {
    const uint32_t at = c * t + o;
    // Takes as many whole elements as remain in the current 64-byte block. Four floats at byte 56
    // first give (64 - 56) / 4 = 2; the next pass starts at byte 64 and takes the other two.
    const unsigned run = std::min(n - c, (64 - at % 64) / t);
    if (run == 0) {
      // An element that straddles two 64-byte blocks cannot come from one pull.
      pav_fs_fail(v, "a uniform-buffer element at byte %u crosses a 64-byte block", at);
      return;
    }
    const pav_scalar_reg pull = pav_scalar_builder_vgrf_ud(v, 16, 1);
    // The pull address is rounded down to its 64-byte block, and the element's position within the
    // block is added back through the register offset below. One 16-dword register holds exactly
    // one block.
    const pav_scalar_reg srcs[4] = {surface, handle, ud(at & ~63u), ud(64)};
    pav_scalar_builder_emit_n(&ubld16, PAV_OPCODE_UNIFORM_PULL_CONST, pull, srcs, 4);
    const pav_scalar_reg data = pav_scalar_reg_byte_offset(retyped(pull, dest.hw.type), at % 64);
    for (unsigned d = 0; d < run; d++)
      pav_scalar_builder_mov(b, pav_scalar_reg_offset(dest, w, c + d),
                             pav_scalar_reg_component(data, d));
    c += run;
  }
}

void emit_load_ubo(pav_fs_translation_state *s, const pav_scalar_builder *b,
                   nir_intrinsic_insn *in, const pav_scalar_reg &dest) {
  // This test comes before buffer_surface because the block path works out the surface for itself;
  // doing it earlier would emit that code twice. With a constant offset the uniform-block
  // intrinsic takes the same route as a plain load and can use pushed data.
  if (in->intrinsic == nir_intrinsic_load_ubo_uniform_block_korva && !is_constant(&in->src[1])) {
    emit_block_intrinsic(s, b, in, dest);
    return;
  }
  pav_scalar_reg surface, handle;
  buffer_surface(s, b, in, 0, &surface, &handle);
  if (is_constant(&in->src[1])) {
    emit_load_ubo_constant(s, b, in, dest, surface, handle);
    return;
  }
  const pav_scalar_reg offset = retyped(pav_fs_nir_src_reg(s, &in->src[1]), PAV_TYPE_UD);
  const unsigned t = unsigned(pav_reg_type_byte_size(dest.hw.type));
  // Each varying load covers at most 16 bytes: two 8-byte or four smaller components. A vector of
  // three doubles is loaded as two components at byte 0 and then one at byte 16.
  const unsigned group = t == 8 ? 2 : 4;
  for (unsigned i = 0; i < in->num_components; i += group)
    pav_fs_emit_varying_pull_load(s->visitor, b,
                                  pav_scalar_reg_offset(dest, b->dispatch_width, i), surface,
                                  handle, offset, i * t, in->def.bit_size / 8,
                                  std::min(group, in->num_components - i));
}

// ---- Relocated constants, outputs and the clock --------------------------------------------

void emit_reloc_const(pav_fs_translation_state *s, const pav_scalar_builder *b,
                      nir_intrinsic_insn *in, const pav_scalar_reg &dest) {
  const pav_scalar_builder ubld1 = no_mask_builder(b, 1);
  const pav_scalar_reg r = pav_scalar_builder_vgrf_typed(s->visitor, 1, dest.hw.type, 1);
  // The next instruction writes a single channel and so only part of the register. Marking the
  // register undefined first gives its live range a definite start, so it does not appear to
  // depend on an earlier value.
  pav_scalar_builder_undef(&ubld1, r);
  // The immediate is the parameter's index, not its value; the opcode marks the place where the
  // constant itself is supplied by relocation.
  pav_scalar_builder_emit_1src(&ubld1, PAV_OPCODE_MOV_RELOC_IMM, r,
                               ud(uint32_t(nir_intrinsic_param_idx(in))));
  pav_scalar_builder_mov(b, dest, pav_scalar_reg_component(r, 0));
}

void emit_store_output(pav_fs_translation_state *s, const pav_scalar_builder *b,
                       nir_intrinsic_insn *in) {
  const pav_scalar_reg value = pav_fs_nir_src_reg(s, &in->src[0]);
  const unsigned w = b->dispatch_width;
  const unsigned slot = unsigned(nir_intrinsic_base(in));
  // The slot indexes output_regs directly, so this check must precede the access below.
  if (slot >= 64) {
    pav_fs_fail(s->visitor, "output slot %u is out of range", slot);
    return;
  }
  // The offset in source 1 must be constant and counts whole slots of four components, so an
  // offset of 1 skips 4 * w channels. The value's type is applied only after that step, so the
  // distance is measured in the output register's own type.
  const pav_scalar_reg out = retyped(
      pav_scalar_reg_offset(s->visitor->output_regs[slot], w, 4 * const_value(&in->src[1])),
      value.hw.type);
  const unsigned first = unsigned(nir_intrinsic_component(in));
  // The write starts at the intrinsic's first component: a two-component value with component 2
  // fills components 2 and 3 and leaves 0 and 1 untouched.
  for (unsigned j = 0; j < in->src[0].value->num_components; j++)
    pav_scalar_builder_mov(b, pav_scalar_reg_offset(out, w, j + first),
                           pav_scalar_reg_offset(value, w, j));
}

void emit_shader_clock(pav_fs_translation_state *s, const pav_scalar_builder *b,
                       const pav_scalar_reg &dest) {
  const pav_scalar_builder ubld4 = no_mask_builder(b, 4);
  const pav_scalar_reg t = pav_scalar_builder_vgrf_typed(s->visitor, 8, PAV_TYPE_UD, 1);
  pav_scalar_reg ts;
  pav_scalar_reg_from_hw(&ts, pav_retype(pav_vec4_reg(PAV_ARCHITECTURE_REGISTER_FILE,
                                                      TIMESTAMP_ARF, 0),
                                         PAV_TYPE_UD));
  // One unmasked 4-wide mov copies the counter, so both dwords belong to the same reading. Two
  // separate reads could straddle a carry from the low dword into the high one.
  pav_scalar_builder_mov(&ubld4, t, ts);
  // Dword 0 is the low half and dword 1 the high half; each is broadcast into one component of the
  // two-component result.
  const pav_scalar_reg parts[2] = {pav_scalar_reg_component(t, 0),
                                   pav_scalar_reg_component(t, 1)};
  pav_scalar_builder_load_payload(b, retyped(dest, PAV_TYPE_UD), parts, 2, 0);
}

// Emits no value of its own. It records the binding for bindless_of and the surface helpers, and
// then makes the definition an alias of the index in source 1, which therefore has to be
// translated already.
void emit_resource(pav_fs_translation_state *s, const pav_scalar_builder *b,
                   nir_intrinsic_insn *in) {
  const uint32_t access = uint32_t(nir_intrinsic_resource_access_korva(in));
  const uint32_t def = in->def.index;
  s->bind_infos[def] = {true, (access & PAV_RESOURCE_ACCESS_BINDLESS) != 0,
                        uint32_t(nir_intrinsic_resource_block_korva(in)),
                        uint32_t(nir_intrinsic_desc_set(in)), uint32_t(nir_intrinsic_binding(in))};
  // A non-uniform index has no single value for the whole thread, so its entry is left absent. Any
  // other index is rebuilt here so that later users can take it from resource_regs.
  s->resource_regs[def] = (access & PAV_RESOURCE_ACCESS_NON_UNIFORM)
                              ? pav_bad_reg
                              : pav_fs_rebuild_resource_index(s, b, in->src[1].value);
  s->value_regs[def] = s->value_regs[in->src[1].value->index];
}

// Allocates the storage behind a NIR register, sized by the declared width and component count,
// and files it under the declaration's index. Register loads and stores emit nothing themselves,
// so this entry is what their users resolve to.
void emit_decl_reg(pav_fs_translation_state *s, const pav_scalar_builder *b,
                   nir_intrinsic_insn *in) {
  unsigned type;
  switch (nir_intrinsic_bit_size(in)) {
  case 8: type = PAV_TYPE_B; break;
  case 16: type = PAV_TYPE_HF; break;
  case 64: type = PAV_TYPE_DF; break;
  default: type = PAV_TYPE_F; break;
  }
  s->value_regs[in->def.index] = pav_scalar_builder_vgrf_typed(
      s->visitor, b->dispatch_width, type, unsigned(nir_intrinsic_num_components(in)));
}

// The intrinsics that write their definition themselves or have no register of their own.
bool needs_no_dest(unsigned op) {
  switch (op) {
  case nir_intrinsic_decl_reg:
  case nir_intrinsic_load_reg:
  case nir_intrinsic_store_reg:
  case nir_intrinsic_resource_korva:
  case nir_intrinsic_ssbo_atomic:
  case nir_intrinsic_ssbo_atomic_swap:
  case nir_intrinsic_global_atomic:
  case nir_intrinsic_global_atomic_swap:
    return true;
  default: return false;
  }
}

} // namespace

uint32_t pav_nir_intrinsic_align(const nir_intrinsic_insn *in) {
  const uint32_t offset = uint32_t(nir_intrinsic_align_offset(in));
  // With a nonzero offset, its lowest set bit bounds the alignment: a multiple of 16 plus 12 is
  // sure to be aligned only to 4. An offset of 0 leaves the full multiple.
  if (offset != 0)
    return 1u << std::countr_zero(offset);
  return uint32_t(nir_intrinsic_align_mul(in));
}

// Picks the largest block that fits in what remains, with 64 dwords only on devices that support
// it. Below 16 the answer is 8 even if fewer remain, so callers have to round their totals up.
unsigned pav_oword_block_dwords(const korva_device_info *devinfo, unsigned remaining) {
  if (pav_devinfo_has_64dw_block_messages(devinfo) && remaining >= 64)
    return 64;
  if (remaining >= 32)
    return 32;
  if (remaining >= 16)
    return 16;
  return 8;
}

// Entry point for one intrinsic. The destination is prepared first, then a single handler emits
// the code. Intrinsics not listed are offered to the synchronisation and subgroup translator, and
// only if that declines does the compile fail with the intrinsic's name.
void pav_fs_emit_intrinsic(pav_fs_translation_state *s, const pav_scalar_builder *bld,
                           nir_intrinsic_insn *in) {
  const unsigned op = in->intrinsic;
  pav_scalar_reg dest = pav_bad_reg;
  if (!needs_no_dest(op) && nir_intrinsic_table[op].has_dest)
    dest = pav_fs_nir_def_reg(s, &in->def);
  switch (op) {
  case nir_intrinsic_decl_reg: emit_decl_reg(s, bld, in); return;
  case nir_intrinsic_load_reg:
  case nir_intrinsic_store_reg: return; // resolved where their values are read and written
  case nir_intrinsic_resource_korva: emit_resource(s, bld, in); return;

  case nir_intrinsic_image_load:
  case nir_intrinsic_image_store:
  case nir_intrinsic_image_atomic:
  case nir_intrinsic_image_atomic_swap:
  case nir_intrinsic_bindless_image_load:
  case nir_intrinsic_bindless_image_store:
  case nir_intrinsic_bindless_image_atomic:
  case nir_intrinsic_bindless_image_atomic_swap: emit_typed_image(s, bld, in, dest); return;
  case nir_intrinsic_image_load_raw_korva:
  case nir_intrinsic_image_store_raw_korva: emit_raw_image(s, bld, in, dest); return;
  case nir_intrinsic_image_size:
  case nir_intrinsic_bindless_image_size: emit_image_size(s, bld, in, dest); return;

  case nir_intrinsic_load_ssbo:
  case nir_intrinsic_store_ssbo: emit_ssbo_load_store(s, bld, in, dest); return;
  case nir_intrinsic_ssbo_atomic:
  case nir_intrinsic_ssbo_atomic_swap:
    // The surface is passed with a flag instead of being placed in a slot here, because the atomic
    // helper builds its own source array and needs to know whether the value is a handle.
    pav_fs_emit_surface_atomic(s, bld, in, pav_fs_buffer_intrinsic_surface(s, bld, in),
                               bindless_of(s, &in->src[0]));
    return;
  case nir_intrinsic_get_ssbo_size: emit_ssbo_size(s, bld, in, dest); return;

  case nir_intrinsic_load_ssbo_block_korva:
  case nir_intrinsic_load_shared_block_korva:
  case nir_intrinsic_store_ssbo_block_korva:
  case nir_intrinsic_store_shared_block_korva:
  case nir_intrinsic_load_ssbo_uniform_block_korva:
  case nir_intrinsic_load_shared_uniform_block_korva:
  case nir_intrinsic_load_global_block_korva:
  case nir_intrinsic_store_global_block_korva:
  case nir_intrinsic_load_global_constant_uniform_block_korva:
    emit_block_intrinsic(s, bld, in, dest);
    return;

  case nir_intrinsic_load_global:
  case nir_intrinsic_load_global_constant:
  case nir_intrinsic_store_global: emit_global(s, bld, in, dest); return;
  case nir_intrinsic_global_atomic:
  case nir_intrinsic_global_atomic_swap: pav_fs_emit_global_atomic(s, bld, in); return;

  case nir_intrinsic_load_scratch:
  case nir_intrinsic_store_scratch: emit_scratch(s, bld, in, dest); return;

  case nir_intrinsic_load_uniform: emit_load_uniform(s, bld, in, dest); return;
  case nir_intrinsic_load_ubo:
  // The uniform-block form of the buffer load comes here and not to the block cases above, so that
  // a constant offset can still be served from pushed data.
  case nir_intrinsic_load_ubo_uniform_block_korva: emit_load_ubo(s, bld, in, dest); return;

  case nir_intrinsic_load_reloc_const_korva: emit_reloc_const(s, bld, in, dest); return;
  case nir_intrinsic_store_output: emit_store_output(s, bld, in); return;
  case nir_intrinsic_shader_clock: emit_shader_clock(s, bld, dest); return;

  default:
    if (pav_fs_emit_sync_subgroup_intrinsic(s, bld, in, dest))
      return;
    pav_fs_fail(s->visitor, "unsupported intrinsic %s", nir_intrinsic_table[op].name);
    return;
  }
}
