// The intrinsics every vec4 stage shares: register declarations, stage inputs and outputs, push
// and pull uniforms, uniform buffers, storage buffers and their atomics, memory barriers and the
// shader clock. Stage visitors take their own intrinsics first and hand the rest to these slots.
#include <cstdio>
#include <cstdlib>

#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "compiler/ir/vars/nir_registers.h"
#include "compiler/ir/shader_enums.h"
#include "korva/backend/isa/pav_native_insn.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"
#include "korva/backend/vec4/translate/pav_vec4_surface_builder.h"
#include "korva/backend/vec4/translate/pav_vec4_translate.h"

namespace {

// The shared-function id of the data cache (the fence's target).
constexpr uint8_t kDataCacheSfid = 10;

// The first component of a constant source, zero-extended from its bit size; false when the
// source is not a constant.
bool const_value(const nir_operand *src, uint32_t *value) {
  // A null slot array means the source is no constant; *value is then left as the caller set it,
  // so callers read it only after a true result or give it a starting value.
  const nir_const_slot *slots = nir_value_constant_slots(src->value);
  if (!slots)
    return false;
  *value = uint32_t(nir_const_slot_zext(slots[0], src->value->bit_size));
  return true;
}

// Works on a copy and changes only how the register's bits are read: no conversion is emitted and
// the caller's operand keeps its type.
template <typename T> T retyped(T r, unsigned type) {
  r.type = type;
  return r;
}

// The size swizzle of n components with every channel's component moved up by shift (the last
// component repeated past w).
unsigned shifted_size_swizzle(unsigned n, unsigned shift) {
  // Each channel takes two bits of the swizzle. From xyyy a shift of 1 makes yzzz; from xyzw a
  // shift of 2 makes zwww, since 4 and 5 are held at 3. Without that limit a component above 3
  // would spill into the next channel's bits.
  const unsigned s = pav_vec4_size_swizzle(n);
  unsigned out = 0;
  for (unsigned c = 0; c < 4; c++) {
    const unsigned comp = pav_swz(s, c) + shift;
    out |= (comp < 3 ? comp : 3) << (2 * c);
  }
  return out;
}

void set_ubo_pull(pav::vec4_visitor *v) { v->prog_info->base.has_ubo_pull = 1; }

// Uniforms are addressed in 16-byte slots: the whole slots of the base pick the uniform register,
// and a constant index becomes an offset and a swizzle, while a run-time index becomes an operand
// of an indirect move.
void translate_load_uniform(pav::vec4_visitor *v, nir_intrinsic_insn *in) {
  pav_vec4_dst dest = pav_vec4_visitor_get_dst(v, &in->def);
  const unsigned n = in->def.num_components;
  const unsigned base = unsigned(nir_intrinsic_base(in));
  pav_vec4_src src = pav_vec4_src_from_dst(
    pav_vec4_dst_from_reg_type(PAV_UNIFORM, base / 16, dest.type, PAV_WRITEMASK_XYZW));
  uint32_t constant;
  if (const_value(&in->src[0], &constant)) {
    const unsigned type_size = unsigned(pav_reg_type_byte_size(dest.type));
    const unsigned shift = (base % 16) / type_size;
    dest.writemask = pav_vec4_low_mask(n);
    // For a 32-bit value with base 20 and constant 8, the register is 20 / 16 = 1 and shift is 4 /
    // 4 = 1, so offset is 8 + 4 = 12. src.offset stays 0 and the swizzle starts at component 12 /
    // 4 = 3, the w of that slot.
    const unsigned offset = constant + shift * type_size;
    src.offset = uint16_t(offset & ~15u);
    src.swizzle = shifted_size_swizzle(n, (offset % 16) / type_size);
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dest, src);
    return;
  }
  // The address is known only when the shader runs, so the move takes it as a source, together
  // with the range in bytes that the load may touch.
  const pav_vec4_src indirect = pav_vec4_visitor_get_src(v, &in->src[0], PAV_TYPE_UD, 1);
  dest.writemask = PAV_WRITEMASK_XYZW;
  pav_vec4_visitor_emit_op3(v, PAV_OPCODE_MOV_INDIRECT, dest, src, indirect,
                            pav_vec4_imm_ud(uint32_t(nir_intrinsic_range(in))));
}

// The data is gathered into packed from a push range or from pull messages, and one last MOV
// applies swizzle and type. packed keeps the bad file until a push range matches, which is the
// test for whether a pull is needed.
void translate_load_ubo(pav::vec4_visitor *v, nir_intrinsic_insn *in) {
  const pav_vec4_dst dest = pav_vec4_visitor_get_dst(v, &in->def);
  const unsigned n = in->def.num_components;
  uint32_t block = 0;
  const bool const_block = const_value(&in->src[0], &block);
  pav_vec4_src surface;
  if (const_block) {
    surface = pav_vec4_imm_ud(block);
  } else {
    // The index is one component: reading as many as the load returns would read channels
    // nothing wrote.
    const pav_vec4_src tmp = pav_vec4_src_for_type(v, glsl_uint_vector_of_size(1));
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, pav_vec4_dst_from_src(tmp),
                              pav_vec4_visitor_get_src(v, &in->src[0], PAV_TYPE_D, 1));
    // One message reads one surface, so the index of a live channel is spread to all of them.
    surface = pav_vec4_visitor_broadcast_live_channel(v, tmp);
  }

  uint32_t offset = 0;
  const bool const_offset = const_value(&in->src[1], &offset);
  pav_vec4_src offset_op;
  pav_vec4_src packed = pav_vec4_bad_src();
  if (const_offset) {
    // Whole 16-byte slots are fetched, so the address is rounded down here; the bytes dropped
    // return as the swizzle shift before the final MOV.
    const uint32_t aligned = offset & ~15u;
    offset_op = pav_vec4_imm_ud(aligned);
    if (const_block)
      for (unsigned i = 0; i < 4; i++) {
        // Range starts and lengths count units of 32 bytes. Offset 52 is aligned to 48, which is
        // unit 48 / 32 = 1; a range of the same block with start 1 and length 2 holds it, and the
        // data sits 48 - 32 = 16 bytes into that range's uniform. Empty ranges are passed over and
        // the first match ends the search.
        const pav_ubo_range &r = v->prog_info->base.ubo_ranges[i];
        if (r.length == 0 || r.block != block || aligned / 32 < r.start ||
            aligned / 32 >= unsigned(r.start) + r.length)
          continue;
        packed = pav_vec4_src_from_dst(pav_vec4_dst_from_reg_type(
          PAV_UNIFORM, PAV_PUSH_RANGE_UNIFORM_BASE + i, dest.type, PAV_WRITEMASK_XYZW));
        packed.offset = uint16_t(aligned - 32u * r.start);
        break;
      }
  } else {
    // The offset gets a register of its own because the 64-bit path below adds 16 to it in place;
    // adding to the value's own register would change it for its other readers.
    offset_op = pav_vec4_src_for_type(v, glsl_uint_vector_of_size(1));
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, pav_vec4_dst_from_src(offset_op),
                              pav_vec4_visitor_get_src(v, &in->src[1], PAV_TYPE_UD, 1));
  }

  if (packed.file == PAV_BAD_FILE) {
    if (in->def.bit_size != 64) {
      const pav_vec4_dst data = pav_vec4_dst_for_type(v, glsl_float_vector_of_size(4));
      pav_vec4_visitor_emit_pull_load(v, data, surface, offset_op);
      packed = pav_vec4_src_from_dst(data);
    } else {
      // Two 16-byte pulls fill the two registers of a dvec4, then the halves are interleaved.
      pav_vec4_dst temp = retyped(pav_vec4_dst_for_type(v, glsl_double_vector_of_size(4)),
                                  PAV_TYPE_F);
      pav_vec4_visitor_emit_pull_load(v, temp, surface, offset_op);
      // An immediate is simply raised, while a register needs an emitted ADD. That ADD must follow
      // the first pull, which still has to see the old address.
      if (offset_op.file == PAV_IMMEDIATE_VALUE) {
        offset_op.ud += 16;
      } else {
        pav_vec4_visitor_emit_op2(v, PAV_OPCODE_ADD, pav_vec4_dst_from_src(offset_op), offset_op,
                                  pav_vec4_imm_ud(16));
      }
      pav_vec4_dst second = temp;
      // One register is 32 bytes, so the second pull fills the register after the first.
      second.offset = uint16_t(second.offset + 32);
      pav_vec4_visitor_emit_pull_load(v, second, surface, offset_op);
      const pav_vec4_dst shuffled = pav_vec4_dst_for_type(v, glsl_double_vector_of_size(4));
      pav_vec4_shuffle_64bit_data(v, shuffled, retyped(pav_vec4_src_from_dst(temp), PAV_TYPE_DF),
                                  false, false);
      packed = pav_vec4_src_from_dst(shuffled);
    }
    set_ubo_pull(v);
  }

  // Offset 24 with 8-byte components gives (24 % 16) / 8 = 1, so reading starts at y. A run-time
  // offset gives 0, because its low bits are not known here.
  const unsigned shift =
    const_offset ? (offset % 16) / unsigned(pav_reg_type_byte_size(dest.type)) : 0;
  packed.swizzle = shifted_size_swizzle(n, shift);
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dest, retyped(packed, dest.type));
}

// The storage-buffer accesses' messages go through a builder at the end of the list.
pav_vec4_builder end_builder(pav::vec4_visitor *v) { return pav_vec4_builder_at_end(v); }

// Four components are read whatever the load defines; the size swizzle then narrows them to the
// load's own count, and the retyping keeps the bits unchanged.
void translate_load_ssbo(pav::vec4_visitor *v, nir_intrinsic_insn *in) {
  const pav_vec4_src surface = pav_vec4_visitor_get_ssbo_index(v, in);
  const pav_vec4_src offset =
    retyped(pav_vec4_visitor_get_src_or_imm(v, &in->src[1]), PAV_TYPE_UD);
  const pav_vec4_builder b = end_builder(v);
  pav_vec4_src result = pav_vec4_untyped_read(b, surface, offset, 1, 4, 0);
  const pav_vec4_dst dest = pav_vec4_visitor_get_dst(v, &in->def);
  result = retyped(result, dest.type);
  result.swizzle = pav_vec4_size_swizzle(in->def.num_components);
  pav_vec4_builder_mov(b, dest, result);
}

// One message per contiguous run of the write mask, so that a component the mask leaves out
// keeps what the buffer holds.
void translate_store_ssbo(pav::vec4_visitor *v, nir_intrinsic_insn *in) {
  const pav_vec4_src surface = pav_vec4_visitor_get_ssbo_index(v, in);
  const pav_vec4_src offset =
    retyped(pav_vec4_visitor_get_src_or_imm(v, &in->src[2]), PAV_TYPE_UD);
  const pav_vec4_src value = pav_vec4_visitor_get_src(v, &in->src[0], PAV_TYPE_F, 4);
  const pav_vec4_builder b = end_builder(v);
  // The low mask drops bits beyond the components the store has. A mask of binary 1011 makes two
  // messages: x and y at the offset, then w alone at the offset plus 12.
  const unsigned mask = unsigned(nir_intrinsic_write_mask(in)) & pav_vec4_low_mask(in->num_components);
  for (unsigned first = 0; first < 4;) {
    if (!(mask & (1u << first))) {
      first++;
      continue;
    }
    unsigned count = 0;
    while (first + count < 4 && (mask & (1u << (first + count))))
      count++;
    // Every run starts again from the base offset, so 4 * first is added once and does not pile up
    // over the runs. For the same reason the ADD below writes a new register and leaves offset
    // alone.
    pav_vec4_src at = offset;
    if (first != 0) {
      if (at.file == PAV_IMMEDIATE_VALUE) {
        at.ud += 4 * first;
      } else {
        const pav_vec4_dst moved = pav_vec4_builder_vgrf(b, PAV_TYPE_UD);
        pav_vec4_builder_emit(b, PAV_OPCODE_ADD, moved, offset, pav_vec4_imm_ud(4 * first), pav_vec4_bad_src());
        at = pav_vec4_src_from_dst(moved);
      }
    }
    pav_vec4_src data = value;
    // The message takes its data from x upwards, so the run is moved down: for first = 3 the
    // shifted swizzle is wwww, which, composed with the value's own swizzle, puts the stored w
    // into x.
    data.swizzle = pav_vec4_swizzle_compose(shifted_size_swizzle(4, first), value.swizzle) & 0xff;
    pav_vec4_untyped_write(b, surface, at, data, 1, count, 0);
    first += count;
  }
}

void translate_get_ssbo_size(pav::vec4_visitor *v, nir_intrinsic_insn *in) {
  // The value gets its register even when the compile fails, so that the walk goes on.
  const pav_vec4_dst result = pav_vec4_visitor_get_dst(v, &in->def);
  uint32_t index;
  if (!const_value(&in->src[0], &index)) {
    // The buffer-size message names its surface by an immediate; a run-time index has no form
    // here, and another buffer's size would be silently wrong.
    pav_vec4_visitor_fail(v, "get_ssbo_size with a dynamic buffer index is not supported");
    return;
  }
  // The instruction is built here but joins the list only at the end of the function, so that the
  // write of its parameter can be emitted ahead of it.
  pav_vec4_insn *size = pav_vec4_make_mov(v, result, pav_vec4_bad_src());
  size->opcode = PAV_OPCODE_GET_BUFFER_SIZE;
  size->src[1] = pav_vec4_imm_ud(index);
  size->base_mrf = 2;
  size->mlen = 1;
  const pav_vec4_dst level =
    pav_vec4_dst_from_reg_type(PAV_MESSAGE_REGISTER_FILE, 2, PAV_TYPE_D, PAV_WRITEMASK_X);
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, level, pav_vec4_src_from_hw_reg(pav_imm_d(0)));
  // Must come after the MOV above: the message reads message register 2 as its payload of one
  // register.
  pav_vec4_visitor_emit(v, size);
}

void translate_barrier(pav::vec4_visitor *v, nir_intrinsic_insn *in) {
  // A barrier without a memory scope orders no memory accesses, so it needs no fence.
  if (nir_intrinsic_memory_scope(in) == SCOPE_NONE)
    return;
  const pav_vec4_builder b = end_builder(v);
  const pav_vec4_dst tmp = pav_vec4_builder_vgrf(b, PAV_TYPE_UD);
  const pav_vec4_src g0 = pav_vec4_src_from_dst(
    pav_vec4_dst_from_reg_type(PAV_GENERAL_REGISTER_FILE, 0, PAV_TYPE_UD, PAV_WRITEMASK_XYZW));
  pav_vec4_insn *fence = pav_vec4_builder_emit(b, PAV_OPCODE_MEMORY_FENCE, tmp, g0, pav_vec4_bad_src(),
                                               pav_vec4_bad_src());
  // Set after the emit, because the builder's insertion fills exec_size and no_mask itself and
  // would overwrite earlier values.
  fence->sfid = kDataCacheSfid;
  fence->exec_size = 8;
  fence->no_mask = 0;
}

} // namespace

pav_vec4_src pav_vec4_visitor_get_ssbo_index(pav::vec4_visitor *v, const nir_intrinsic_insn *in) {
  // A store carries its value in source 0, which moves the buffer index to source 1; loads and
  // atomics have the index in source 0.
  const nir_operand *index = &in->src[in->intrinsic == nir_intrinsic_store_ssbo ? 1 : 0];
  uint32_t value;
  if (const_value(index, &value))
    return pav_vec4_imm_ud(value);
  // A run-time index may differ between channels, yet the caller needs a single number for its
  // message.
  return pav_vec4_visitor_broadcast_live_channel(v,
                                                 pav_vec4_visitor_get_src(v, index, PAV_TYPE_D, 4));
}

namespace pav {

// Intrinsics that no stage visitor took end here, and one without a case stops with an internal
// error that carries its name. A new intrinsic therefore needs a case here or in a stage's
// override.
void vec4_visitor::translate_intrinsic(nir_intrinsic_insn *in) {
  switch (in->intrinsic) {
  case nir_intrinsic_decl_reg: {
    const unsigned elems = unsigned(nir_intrinsic_num_array_elems(in));
    const unsigned bits = unsigned(nir_intrinsic_bit_size(in));
    // An element count of 0 stands for a plain register and counts as one. Bits are rounded up to
    // units of 32: three 64-bit elements take 3 * 2 = 6 registers, a single 1-bit value takes 1.
    const unsigned regs = (elems ? elems : 1) * ((bits + 31) / 32);
    ssa_regs[in->def.index] = pav_vec4_dst_from_reg_type(
      PAV_VGRF, pav_vgrf_alloc_new(&alloc, regs), bits == 64 ? PAV_TYPE_DF : PAV_TYPE_UD,
      PAV_WRITEMASK_XYZW);
    break;
  }
  case nir_intrinsic_load_reg:
  case nir_intrinsic_load_reg_indirect:
  case nir_intrinsic_store_reg:
  case nir_intrinsic_store_reg_indirect:
    // Their producers write the register and their readers read it.
    break;
  case nir_intrinsic_load_input: {
    const pav_vec4_dst dest = pav_vec4_visitor_get_dst(this, &in->def);
    uint32_t offset = 0;
    if (!const_value(&in->src[0], &offset))
      pav_vec4_internal_error(this, "an indirect input load");
    pav_vec4_src src = pav_vec4_src_from_type(
      PAV_ATTR, uint32_t(nir_intrinsic_base(in)) + offset, glsl_uint_vector_of_size(4));
    // With equal types on both sides the MOV copies bits; an unsigned source moved into a float
    // destination would be converted.
    src.type = dest.type;
    // xyzw moved down by the first component; the channels past w read x.
    const unsigned comp = unsigned(nir_intrinsic_component(in));
    // For component 2 the loop sets x and y to 2 and 3, giving 2 | 3 << 2 = 14, which is zwxx.
    unsigned swizzle = 0;
    for (unsigned c = 0; c + comp < 4; c++)
      swizzle |= (c + comp) << (2 * c);
    src.swizzle = uint8_t(swizzle);
    pav_vec4_visitor_emit_op1(this, PAV_OPCODE_MOV, dest, src);
    break;
  }
  case nir_intrinsic_store_output: {
    uint32_t offset = 0;
    if (!const_value(&in->src[1], &offset))
      pav_vec4_internal_error(this, "an indirect output store");
    const unsigned varying = unsigned(nir_intrinsic_base(in)) + offset;
    const unsigned comp = unsigned(nir_intrinsic_component(in));
    // Both numbers index the output tables below, so they are checked before the first access.
    if (varying >= 96 || comp >= 4)
      pav_vec4_internal_error(this, "an output store outside the varying slots");
    const unsigned n = in->num_components;
    // Only the register that holds the value is recorded here. Stores to different components of
    // one slot keep separate entries; a later store to the same slot and component replaces the
    // earlier one.
    output_regs[varying][comp] =
      pav_vec4_dst_from_src(pav_vec4_visitor_get_src(this, &in->src[0], PAV_TYPE_F, n));
    output_component_counts[varying][comp] = n;
    break;
  }
  case nir_intrinsic_load_uniform:
    translate_load_uniform(this, in);
    break;
  case nir_intrinsic_load_ubo:
    translate_load_ubo(this, in);
    break;
  case nir_intrinsic_load_ssbo:
    translate_load_ssbo(this, in);
    break;
  case nir_intrinsic_store_ssbo:
    translate_store_ssbo(this, in);
    break;
  case nir_intrinsic_ssbo_atomic:
  case nir_intrinsic_ssbo_atomic_swap: {
    const unsigned code = pav_hw_atomic_op_for_intrinsic(in);
    // The untyped atomic message has integer operations only.
    if (code == 0 || code == PAV_HW_ATOMIC_FADD || code == PAV_HW_ATOMIC_FMIN ||
        code == PAV_HW_ATOMIC_FMAX || code == PAV_HW_ATOMIC_FCMPWR)
      pav_vec4_internal_error(this, "a float or unknown storage-buffer atomic");
    translate_ssbo_atomic(int(code), in);
    break;
  }
  case nir_intrinsic_get_ssbo_size:
    translate_get_ssbo_size(this, in);
    break;
  case nir_intrinsic_barrier:
    translate_barrier(this, in);
    break;
  case nir_intrinsic_shader_clock: {
    const pav_vec4_src clock = pav_vec4_read_timestamp(this);
    const pav_vec4_dst dest = retyped(pav_vec4_visitor_get_dst(this, &in->def), PAV_TYPE_UD);
    pav_vec4_visitor_emit_op1(this, PAV_OPCODE_MOV, dest, clock);
    break;
  }
  case nir_intrinsic_nop:
    // The preparation leaves nops behind where it removed code; they have no effect.
    break;
  default:
    pav_vec4_internal_error(this, nir_intrinsic_table[in->intrinsic].name);
  }
}

void vec4_visitor::translate_ssbo_atomic(int op, nir_intrinsic_insn *in) {
  const bool has_result = nir_intrinsic_table[in->intrinsic].has_dest;
  pav_vec4_dst dest;
  pav_vec4_dst_init(&dest);
  if (has_result)
    dest = pav_vec4_visitor_get_dst(this, &in->def);
  const pav_vec4_src surface = pav_vec4_visitor_get_ssbo_index(this, in);
  const pav_vec4_src offset = pav_vec4_visitor_get_src_int(this, &in->src[1], 1);
  // Increment and decrement need no data, compare-and-write needs two operands and the rest need
  // one. Absent ones go on as bad sources, which is how pav_vec4_untyped_atomic counts what it has
  // to send.
  const bool no_operand = op == PAV_HW_ATOMIC_INC || op == PAV_HW_ATOMIC_DEC;
  const pav_vec4_src data1 =
    no_operand ? pav_vec4_bad_src() : pav_vec4_visitor_get_src_int(this, &in->src[2], 1);
  const pav_vec4_src data2 =
    op == PAV_HW_ATOMIC_CMPWR ? pav_vec4_visitor_get_src_int(this, &in->src[3], 1) : pav_vec4_bad_src();
  const pav_vec4_builder b = pav_vec4_builder_at_end(this);
  const pav_vec4_src result =
    pav_vec4_untyped_atomic(b, surface, offset, data1, data2, 1, 1, unsigned(op), 0);
  // The message returns the old value in x only.
  if (has_result) {
    pav_vec4_src old = result;
    old.swizzle = PAV_SWIZZLE_XXXX;
    // Only x of the destination is written, and it takes the result's type so that the MOV copies
    // the bits unconverted.
    dest.writemask = PAV_WRITEMASK_X;
    pav_vec4_builder_mov(b, retyped(dest, result.type), old);
  }
}

} // namespace pav
