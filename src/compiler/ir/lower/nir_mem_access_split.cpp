// Memory access splitting: loads and stores whose shape or alignment the back end cannot
// execute are rebuilt from pieces of the shapes its size query answers. Loads gather the bytes
// of aligned, statically misaligned and run-time realigned pieces; stores write runs of whole
// pieces and, where a piece cannot be stored whole, one 32-bit word at a time (an atomic AND and
// OR pair, or a read-modify-write of scratch).
#include "compiler/ir/lower/nir_mem_access_split.h"

#include <algorithm>
#include <cstring>

#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/analysis/nir_divergence.h"
#include "compiler/ir/opt/nir_io_operands.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_registers.h"

namespace {

constexpr uint32_t SCRATCH_MODES = nir_var_shader_temp | nir_var_function_temp;
constexpr unsigned ATOMIC_IAND = 6, ATOMIC_IOR = 7;

// One row of the table below: the memory modes an intrinsic belongs to, which the pass matches
// against the modes it was asked for, and which of the two splitters handles it.
struct split_kind {
   uint32_t intrinsic;
   uint32_t modes;
   bool store;
};

// Intrinsics without a row are left alone. A store added here also needs a case in write_word, or
// a refusal like the task payload's in nir_mem_store_split, because write_word emits nothing for
// an intrinsic it does not know.
constexpr split_kind split_kinds[] = {
   {nir_intrinsic_load_ubo, nir_var_mem_ubo, false},
   {nir_intrinsic_load_constant, nir_var_mem_constant, false},
   {nir_intrinsic_load_global_constant, nir_var_mem_constant, false},
   {nir_intrinsic_load_global_constant_bounded, nir_var_mem_constant, false},
   {nir_intrinsic_load_global_constant_offset, nir_var_mem_constant, false},
   {nir_intrinsic_load_global, nir_var_mem_global, false},
   {nir_intrinsic_load_global_bounded, nir_var_mem_global, false},
   {nir_intrinsic_load_kernel_input, nir_var_uniform, false},
   {nir_intrinsic_load_push_constant, nir_var_mem_push_const, false},
   {nir_intrinsic_load_scratch, SCRATCH_MODES, false},
   {nir_intrinsic_load_shared, nir_var_mem_shared, false},
   {nir_intrinsic_load_ssbo, nir_var_mem_ssbo, false},
   {nir_intrinsic_load_task_payload, nir_var_mem_task_payload, false},
   {nir_intrinsic_store_global, nir_var_mem_global, true},
   {nir_intrinsic_store_scratch, SCRATCH_MODES, true},
   {nir_intrinsic_store_shared, nir_var_mem_shared, true},
   {nir_intrinsic_store_ssbo, nir_var_mem_ssbo, true},
   {nir_intrinsic_store_task_payload, nir_var_mem_task_payload, true},
};

const split_kind *kind_of(uint32_t intrinsic)
{
   for (const split_kind &k : split_kinds)
      if (k.intrinsic == intrinsic)
         return &k;
   return nullptr;
}

// With an alignment offset as x and the alignment multiple as the fallback, this is the alignment
// an address is guaranteed to have: multiple 16 with offset 4 gives 4, with offset 6 gives 2, and
// with offset 0 the full 16.
uint32_t lowest_bit_or(uint32_t x, uint32_t otherwise)
{
   return x ? x & (~x + 1) : otherwise;
}

// Picks element sizes for leftover byte counts: 6 bytes divide into 2-byte elements, 12 into
// 4-byte ones. Zero gives zero.
uint32_t largest_pow2_dividing(uint32_t x)
{
   return x & (~x + 1);
}

// What the query needs to know of an access.
struct access_facts {
   uint32_t intrinsic;
   unsigned bit_size;
   uint32_t align_mul, align_offset;
   // The alignment the first byte is certain to have; the splitters compare it with the alignment
   // a shape requires before leaving an access whole.
   uint32_t whole_align;
   uint32_t access;
   bool offset_is_const;
};

access_facts facts_of(nir_intrinsic_insn *in, unsigned bit_size)
{
   access_facts f;
   f.intrinsic = in->intrinsic;
   f.bit_size = bit_size;
   f.align_mul = nir_intrinsic_align_mul(in);
   f.align_offset = nir_intrinsic_align_offset(in);
   f.whole_align = lowest_bit_or(f.align_offset, f.align_mul);
   f.access = nir_intrinsic_has_access(in) ? nir_intrinsic_access(in) : 0;
   // Just an offset that is itself a load_const counts as constant; an expression that could be
   // folded to one does not.
   f.offset_is_const = nir_value_producer(nir_mem_offset_operand(in)->value)->kind == nir_insn_load_const;
   return f;
}

// The alignment offset is a separate argument because it changes from piece to piece while the
// other facts stay those of the original access. Sixteen 64-bit components are 128 bytes, so the
// byte count fits the 8-bit parameter.
nir_mem_access_shape ask(const access_facts &f, nir_mem_access_query_fn query, void *data, uint32_t bytes,
                         uint32_t align_offset)
{
   return query(f.intrinsic, (uint8_t)bytes, (uint8_t)f.bit_size, f.align_mul, align_offset, f.offset_is_const,
                f.access, data);
}

// The access's offset in bytes: the misaligned forms compute addresses from it directly, so an
// offset that is pre-divided by 2^offset_shift is multiplied back first.
nir_value *byte_offset(nir_build_ctx *b, nir_intrinsic_insn *in)
{
   nir_value *offset = nir_mem_offset_operand(in)->value;
   const uint32_t shift = nir_intrinsic_has_offset_shift(in) ? nir_intrinsic_offset_shift(in) : 0;
   return shift ? nir_builder_alu_2src(b, nir_op_ishl, offset, nir_builder_imm_int(b, shift, 32)) : offset;
}

// bytes may be negative, as when a load steps back to an aligned address; the constant then wraps
// in two's complement and the addition subtracts. Zero adds no instruction.
nir_value *plus(nir_build_ctx *b, nir_value *v, int64_t bytes)
{
   if (bytes == 0)
      return v;
   return nir_builder_alu_2src(b, nir_op_iadd, v, nir_builder_imm_int(b, (uint64_t)bytes, v->bit_size));
}

// addr AND mask, where mask is -align (or ~3) in addr's bit size.
nir_value *masked(nir_build_ctx *b, nir_value *addr, uint64_t align)
{
   // A shift by 64 is undefined in C++, so 64-bit addresses get their mask of ones separately. For
   // a 32-bit address and align 4 the result is 0xFFFFFFFC; align 1 leaves the address as it is.
   const uint64_t all = addr->bit_size >= 64 ? ~0ull : (1ull << addr->bit_size) - 1;
   const uint64_t mask = (~(align - 1)) & all;
   if (mask == all)
      return addr;
   if (mask == 0)
      return nir_builder_imm_int(b, 0, addr->bit_size);
   return nir_builder_alu_2src(b, nir_op_iand, addr, nir_builder_imm_int(b, mask, addr->bit_size));
}

// For the shift computations the low half of a 64-bit address is enough, since they use just its
// lowest bits.
nir_value *to_u32(nir_build_ctx *b, nir_value *v)
{
   return v->bit_size == 32 ? v : nir_builder_alu_1src(b, nir_op_u2u32, v);
}

// A load realigned at run time, shifted so that the byte at addr comes first.
nir_value *shift_into_place(nir_build_ctx *b, nir_value *v, nir_value *addr, const nir_mem_access_shape &r)
{
   // v was loaded from addr rounded down to r.align, so the wanted data starts addr modulo r.align
   // bytes into it. The two special forms handle 32-bit components at align 4, and the rest is
   // done with generic shifts. The top of the last component holds no useful data after a shift;
   // the caller has to count the valid bytes itself.
   const unsigned n = v->num_components, bits = v->bit_size;
   nir_value *addr32 = to_u32(b, addr);
   nir_value *c[16], *out[16];
   for (unsigned i = 0; i < n; i++)
      c[i] = nir_builder_channel_of(b, v, i);
   if (r.shift_kind == nir_mem_shift_alignbyte && bits == 32 && r.align == 4) {
      // Each result joins a component with its successor and picks four bytes by the low two
      // address bits. The last component has no successor and is paired with itself, so its upper
      // bytes are filler.
      for (unsigned i = 0; i < n; i++)
         out[i] = nir_builder_alu_3src(b, nir_op_alignbyte_amd, c[i + 1 < n ? i + 1 : i], c[i], addr32);
      return nir_builder_vec_of_scalars(b, out, n);
   }
   if (r.shift_kind == nir_mem_shift_pair64 && bits == 32 && r.align == 4 && n >= 2) {
      nir_value *shift = nir_builder_bytes_to_bits(b, nir_builder_alu_2src(b, nir_op_iand, addr32, nir_builder_imm_int(b, 3, 32)));
      // Neighbouring components form a 64-bit value that is shifted right by 0 to 24 bits; its low
      // half is then component j. The last pair also supplies the final component from its high
      // half, into which zeros were shifted.
      for (unsigned j = 0; j + 1 < n; j++) {
         nir_value *p = nir_builder_alu_2src(b, nir_op_pack_64_2x32_split, c[j], c[j + 1]);
         nir_value *ps = nir_builder_alu_2src(b, nir_op_ushr, p, shift);
         out[j] = nir_builder_alu_1src(b, nir_op_unpack_64_2x32_split_x, ps);
         if (j == n - 2)
            out[n - 1] = nir_builder_alu_1src(b, nir_op_unpack_64_2x32_split_y, ps);
      }
      return nir_builder_vec_of_scalars(b, out, n);
   }
   const unsigned comp_bytes = bits / 8;
   // The misalignment is smaller than a component here, so a result needs at most two neighbouring
   // components. With align 4, an address ending in 2 and components 0x44332211 and 0x88776655,
   // the shift is 16 and the first result is 0x00004433 | 0x66550000 = 0x66554433.
   if (r.align <= comp_bytes) {
      nir_value *low = r.align == 1 ? nir_builder_imm_int(b, 0, 32)
                                    : nir_builder_alu_2src(b, nir_op_iand, addr32, nir_builder_imm_int(b, r.align - 1u, 32));
      nir_value *shift = nir_builder_bytes_to_bits(b, low);
      if (n == 1)
         return nir_builder_alu_2src(b, nir_op_ushr, v, shift);
      nir_value *back = nir_builder_alu_2src(b, nir_op_isub, nir_builder_imm_int(b, bits, shift->bit_size), shift);
      // With a shift of zero, back equals the full component width. Such a shift does not clear
      // the value, so the OR would mix in the next component; the bcsel takes the component
      // unchanged instead.
      nir_value *none = nir_builder_alu_2src(b, nir_op_ieq, shift, nir_builder_imm_int(b, 0, shift->bit_size));
      for (unsigned i = 0; i < n; i++) {
         nir_value *lo = nir_builder_alu_2src(b, nir_op_ushr, c[i], shift);
         nir_value *next = i + 1 < n ? nir_builder_alu_2src(b, nir_op_ishl, c[i + 1], back) : nir_builder_imm_int(b, 0, bits);
         out[i] = nir_builder_alu_3src(b, nir_op_bcsel, none, c[i], nir_builder_alu_2src(b, nir_op_ior, lo, next));
      }
      return nir_builder_vec_of_scalars(b, out, n);
   }
   // The shift can pass whole components (an alignment above the component size): shifts of a
   // component's width or more do not exist, so the components are first chosen by the whole
   // components skipped, then the rest is shifted within them.
   nir_value *skipped = nir_builder_alu_2src(
      b, nir_op_ushr, nir_builder_alu_2src(b, nir_op_iand, addr32, nir_builder_imm_int(b, r.align - 1u, 32)),
      nir_builder_imm_int(b, (uint64_t)__builtin_ctz(comp_bytes), 32));
   // What remains after whole components are skipped. With align 16, 32-bit components and an
   // address ending in 6, skipped is 1 and this is 16 bits, so the first result joins the top of
   // c[1] with the bottom of c[2].
   nir_value *shift = nir_builder_bytes_to_bits(
      b, comp_bytes == 1 ? nir_builder_imm_int(b, 0, 32)
                         : nir_builder_alu_2src(b, nir_op_iand, addr32, nir_builder_imm_int(b, comp_bytes - 1, 32)));
   nir_value *back = nir_builder_alu_2src(b, nir_op_isub, nir_builder_imm_int(b, bits, 32), shift);
   nir_value *none = nir_builder_alu_2src(b, nir_op_ieq, shift, nir_builder_imm_int(b, 0, 32));
   nir_value *zero = nir_builder_imm_int(b, 0, bits);
   // Indices past the loaded vector read as zero, since i + k + 1 runs beyond it for the last
   // components.
   auto comp = [&](unsigned i) { return i < n ? c[i] : zero; };
   // The number of different values skipped can take, limited to the components that were loaded:
   // align 16 over 32-bit components gives up to four.
   const unsigned choices = std::min(r.align / comp_bytes, n);
   for (unsigned i = 0; i < n; i++) {
      nir_value *picked = nullptr;
      // Builds the selection chain from the largest k down. The largest is the fallback and needs
      // no comparison; k = 0 ends up as the outermost test.
      for (unsigned k = choices; k-- > 0;) {
         nir_value *lo = nir_builder_alu_2src(b, nir_op_ushr, comp(i + k), shift);
         nir_value *hi = nir_builder_alu_2src(b, nir_op_ishl, comp(i + k + 1), back);
         nir_value *one = nir_builder_alu_3src(b, nir_op_bcsel, none, comp(i + k), nir_builder_alu_2src(b, nir_op_ior, lo, hi));
         picked = picked ? nir_builder_alu_3src(b, nir_op_bcsel,
                                                nir_builder_alu_2src(b, nir_op_ieq, skipped, nir_builder_imm_int(b, k, 32)),
                                                one, picked)
                         : one;
      }
      out[i] = picked;
   }
   return nir_builder_vec_of_scalars(b, out, n);
}

bool is_atomic_access(const access_facts &f)
{
   return f.access & NIR_ACCESS_ATOMIC;
}

} // namespace

// Emits a copy of the access with a new offset, alignment and shape at the builder's cursor. For a
// store the copy still refers to the original's whole data value, so the caller must replace that
// operand with a value of the new shape.
nir_intrinsic_insn *nir_mem_access_clone(nir_build_ctx *b, nir_intrinsic_insn *access,
                                         nir_value *offset, uint32_t offset_shift,
                                         uint32_t align_mul, uint32_t align_offset,
                                         unsigned num_components, unsigned bit_size)
{
   nir_intrinsic_insn *c = nir_intrinsic_alloc(b->shader, access->intrinsic);
   const nir_intrinsic_info &info = nir_intrinsic_table[access->intrinsic];
   const nir_operand *offset_op = nir_mem_offset_operand(access);
   // The offset is recognised by the operand's address rather than by a fixed index, because its
   // position depends on the intrinsic.
   for (unsigned i = 0; i < info.num_srcs; i++)
      c->src[i].value = &access->src[i] == offset_op ? offset : access->src[i].value;
   c->num_components = (uint8_t)num_components;
   // The indices are copied as a block first, so base, access flags and the like carry over; the
   // setters after it then overwrite the ones that differ for this piece.
   memcpy(c->const_index, access->const_index, sizeof(c->const_index));
   nir_intrinsic_set_align_mul(c, align_mul);
   nir_intrinsic_set_align_offset(c, align_offset);
   if (nir_intrinsic_has_offset_shift(c))
      nir_intrinsic_set_offset_shift(c, offset_shift);
   if (info.has_dest)
      nir_value_setup(&c->insn, &c->def, num_components, bit_size);
   else
      nir_intrinsic_set_write_mask(c, nir_full_write_mask(num_components));
   nir_builder_emit_instr(b, &c->insn);
   return c;
}

// Walks the load from byte 0 to its end, asking the query at each position for a shape, emitting
// that load and recording the useful bytes as scalars in order. The scalars are then reassembled
// into the original shape. Returns false with nothing emitted when the load can stay as it is. The
// shapes the query answers have to yield at least one useful byte after realignment, or the walk
// would not advance.
bool nir_mem_load_split(nir_build_ctx *b, nir_intrinsic_insn *load, nir_mem_access_query_fn query, void *data)
{
   const unsigned n = load->def.num_components, bits = load->def.bit_size;
   const uint32_t total = n * bits / 8;
   const access_facts f = facts_of(load, bits);
   if (is_atomic_access(f))
      return false; // an access that stands for an atomic one is never torn
   const nir_mem_access_shape r0 = ask(f, query, data, total, f.align_offset);
   // The load stays when the query answers with its own shape and the known alignment is
   // sufficient for it.
   if (r0.num_components == n && r0.bit_size == bits && f.whole_align >= r0.align)
      return false;

   // Room for one piece per byte of the largest load, sixteen 64-bit components.
   nir_value *pieces[128];
   unsigned num_pieces = 0;
   const uint32_t m = f.align_mul;
   for (uint32_t s = 0; s < total && num_pieces < 128;) {
      // co is the position of this piece within the alignment multiple and k the alignment
      // guaranteed there: multiple 16, offset 4 and s = 8 give co = 12 and k = 4.
      const uint32_t left = total - s, co = (f.align_offset + s) % m, k = lowest_bit_or(co, m);
      const nir_mem_access_shape r = ask(f, query, data, left, co);
      const uint32_t rb = r.num_components * r.bit_size / 8u;
      uint32_t used;
      // The position is known to be aligned for the shape, so the piece is loaded directly. It may
      // reach past the end of the original load; the final extraction ignores the surplus.
      if (m >= r.align && co % r.align == 0) {
         const nir_access_address_result a = nir_mem_offset_plus_const(b, load, s);
         nir_intrinsic_insn *c = nir_mem_access_clone(b, load, a.value, a.shift, m, co, r.num_components, r.bit_size);
         pieces[num_pieces++] = &c->def;
         used = rb;
      } else if (m >= r.align) {
         // The misalignment is known at build time, so the load starts d bytes earlier and those
         // bytes are dropped. With co = 6, align 4 and a shape of two 32-bit components, d is 2,
         // the load starts at position 4, and 6 of its 8 bytes are useful.
         const uint32_t d = co % r.align;
         nir_value *at = plus(b, byte_offset(b, load), (int64_t)s - (int64_t)d);
         nir_intrinsic_insn *c = nir_mem_access_clone(b, load, at, 0, m, (co - d) % m, r.num_components, r.bit_size);
         used = rb - d;
         // Elements are as large as the original component size allows while still dividing the
         // useful bytes evenly: 6 bytes become three 16-bit scalars.
         const unsigned e = std::min(bits, 8 * largest_pow2_dividing(used));
         nir_value *src = &c->def;
         const unsigned count = std::min(used / (e / 8), 128u - num_pieces);
         nir_builder_bit_range_scalars(b, &src, 1, 8 * d, count, e, false, pieces + num_pieces);
         num_pieces += count;
      } else {
         // The alignment multiple is smaller than the shape needs, so the low address bits are
         // unknown until run time. The load is made from the address rounded down, which justifies
         // claiming r.align with offset 0, and the result is shifted afterwards.
         nir_value *addr = plus(b, byte_offset(b, load), s);
         nir_value *aligned = masked(b, addr, r.align);
         nir_intrinsic_insn *c = nir_mem_access_clone(b, load, aligned, 0, r.align, 0, r.num_components, r.bit_size);
         nir_value *shifted = shift_into_place(b, &c->def, addr, r);
         // Counts the bytes that are valid for the worst possible address. The address is a
         // multiple of k, so rounding down loses at most r.align - k bytes: with align 4, k = 1
         // and an 8-byte shape, 1 + 8 - 4 = 5 bytes can be relied on. The rest is loaded again by
         // the next piece.
         used = std::min(left, k + rb - r.align);
         const unsigned e = std::min(bits, 8 * largest_pow2_dividing(used));
         const unsigned count = std::min(used / (e / 8), 128u - num_pieces);
         nir_builder_bit_range_scalars(b, &shifted, 1, 0, count, e, false, pieces + num_pieces);
         num_pieces += count;
      }
      s += used;
   }
   nir_value *result = nir_builder_bit_range_extract(b, pieces, num_pieces, 0, n, bits);
   // The original's value is still referenced until here, so its uses move before it is detached.
   nir_value_move_all_uses(&load->def, result);
   nir_instr_detach(&load->insn);
   return true;
}

namespace {

// One bit per byte of a store that is still to be written; 128 bits cover sixteen 64-bit
// components.
struct byte_mask {
   uint32_t words[4] = {};
   void set(unsigned i) { words[i / 32] |= 1u << (i % 32); }
   void clear(unsigned i) { words[i / 32] &= ~(1u << (i % 32)); }
   // Bytes outside the mask read as clear, which also ends a run of bytes that reaches the last
   // bit.
   bool test(unsigned i) const { return i < 128 && (words[i / 32] >> (i % 32)) & 1; }
   // The next unwritten byte, or -1 when none is left, which ends the planning loop.
   int lowest() const
   {
      for (unsigned w = 0; w < 4; w++)
         if (words[w])
            return (int)(w * 32 + (unsigned)__builtin_ctz(words[w]));
      return -1;
   }
};

// One round of a store: bytes [start, start + bytes) written by a whole piece of the shape, or
// by a single-word write.
struct store_round {
   // align_offset is the start's position within the store's alignment multiple, and known_align
   // the alignment guaranteed there. Below 4, the byte's place within its word has to be computed
   // at run time.
   uint32_t start, bytes, align_offset, known_align;
   nir_mem_access_shape shape;
   bool whole;
};

// Returns the atomic without inserting it, so that the caller can set the indices particular to
// its intrinsic first.
nir_intrinsic_insn *emit_atomic(nir_build_ctx *b, uint32_t id, nir_value *const *srcs, unsigned num_srcs, unsigned op)
{
   nir_intrinsic_insn *a = nir_intrinsic_alloc(b->shader, id);
   for (unsigned i = 0; i < num_srcs; i++)
      a->src[i].value = srcs[i];
   a->num_components = 1;
   nir_intrinsic_set_atomic_op(a, op);
   nir_value_setup(&a->insn, &a->def, 1, 32);
   return a;
}

// Writes data32 under mask32 into the 32-bit word at aligned.
void write_word(nir_build_ctx *b, nir_intrinsic_insn *store, nir_value *aligned, nir_value *data32,
                nir_value *mask32)
{
   // The bits of the word that must survive. data32 has to be zero outside mask32, because it is
   // ORed in without being masked again.
   nir_value *keep = nir_builder_alu_1src(b, nir_op_inot, mask32);
   switch (store->intrinsic) {
   case nir_intrinsic_store_shared:
   case nir_intrinsic_store_global: {
      const uint32_t id = store->intrinsic == nir_intrinsic_store_shared ? nir_intrinsic_shared_atomic
                                                                         : nir_intrinsic_global_atomic;
      // The AND has to come first: it clears the target bytes, then the OR fills them. For the
      // word 0xDDCCBBAA and 0x11 going to byte 1, the AND with 0xFFFF00FF leaves 0xDDCC00AA and
      // the OR with 0x1100 gives 0xDDCC11AA. Both are atomic so that a neighbouring byte written
      // by another invocation in between is not lost.
      for (unsigned pass = 0; pass < 2; pass++) {
         nir_value *srcs[2] = {aligned, pass ? data32 : keep};
         nir_intrinsic_insn *a = emit_atomic(b, id, srcs, 2, pass ? ATOMIC_IOR : ATOMIC_IAND);
         // The computed offset does not include the store's base index, so the shared atomic has
         // to carry it.
         if (id == nir_intrinsic_shared_atomic)
            nir_intrinsic_set_base(a, nir_intrinsic_base(store));
         nir_builder_emit_instr(b, &a->insn);
      }
      break;
   }
   case nir_intrinsic_store_ssbo:
      for (unsigned pass = 0; pass < 2; pass++) {
         nir_value *srcs[3] = {store->src[1].value, aligned, pass ? data32 : keep};
         nir_intrinsic_insn *a = emit_atomic(b, nir_intrinsic_ssbo_atomic, srcs, 3, pass ? ATOMIC_IOR : ATOMIC_IAND);
         nir_intrinsic_set_access(a, nir_intrinsic_access(store));
         // aligned is already in bytes, whatever shift the store's own offset had.
         nir_intrinsic_set_offset_shift(a, 0);
         nir_builder_emit_instr(b, &a->insn);
      }
      break;
   // Scratch memory is private to an invocation, so nothing can change the word between the load
   // and the store, and no atomics are needed.
   case nir_intrinsic_store_scratch: {
      nir_intrinsic_insn *old = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_scratch);
      old->src[0].value = aligned;
      old->num_components = 1;
      nir_intrinsic_set_align_mul(old, 4);
      nir_intrinsic_set_align_offset(old, 0);
      nir_intrinsic_set_access(old, 0);
      nir_value_setup(&old->insn, &old->def, 1, 32);
      nir_builder_emit_instr(b, &old->insn);
      nir_value *merged = nir_builder_alu_2src(b, nir_op_ior, nir_builder_alu_2src(b, nir_op_iand, &old->def, keep), data32);
      nir_intrinsic_insn *st = nir_intrinsic_alloc(b->shader, nir_intrinsic_store_scratch);
      st->src[0].value = merged;
      st->src[1].value = aligned;
      st->num_components = 1;
      nir_intrinsic_set_align_mul(st, 4);
      nir_intrinsic_set_align_offset(st, 0);
      nir_intrinsic_set_write_mask(st, 1);
      nir_builder_emit_instr(b, &st->insn);
      break;
   }
   default: break;
   }
}

} // namespace

// Works in two phases: plan rounds that cover the bytes to be written, then emit them. Nothing is
// emitted before the plan is accepted, so a false return leaves the shader unchanged.
bool nir_mem_store_split(nir_build_ctx *b, nir_intrinsic_insn *store, nir_mem_access_query_fn query, void *data)
{
   nir_value *value = nir_mem_write_data_operand(store)->value;
   const unsigned n = store->num_components, bits = value->bit_size;
   const uint32_t total = n * bits / 8, write_mask = nir_intrinsic_write_mask(store);
   const access_facts f = facts_of(store, bits);
   if (is_atomic_access(f))
      return false; // an access that stands for an atomic one is never torn
   // Unlike a load, a store of a supported shape is still split when its write mask has gaps,
   // since the pieces write their whole shape.
   const nir_mem_access_shape r0 = ask(f, query, data, total, f.align_offset);
   if (r0.num_components == n && r0.bit_size == bits && f.whole_align >= r0.align &&
       (write_mask & nir_full_write_mask(n)) == nir_full_write_mask(n))
      return false;

   // Plan every round first: a store whose pieces cannot all be written is left whole.
   byte_mask mask;
   // Expands the component mask to bytes. Four 32-bit components with mask 0b1101 mark bytes 0 to
   // 3 and 8 to 15, so planning finds one run of 4 bytes and one of 8.
   for (unsigned c = 0; c < n; c++)
      if (write_mask & (1u << c))
         for (unsigned i = c * bits / 8; i < (c + 1) * bits / 8; i++)
            mask.set(i);
   store_round rounds[128];
   unsigned num_rounds = 0;
   const uint32_t m = f.align_mul;
   for (int s; (s = mask.lowest()) >= 0 && num_rounds < 128;) {
      // The length of the unbroken run of bytes from s; the query is not offered bytes beyond a
      // gap.
      uint32_t l = 0;
      while ((uint32_t)s + l < total && mask.test((unsigned)s + l))
         l++;
      const uint32_t co = (f.align_offset + (uint32_t)s) % m, k = lowest_bit_or(co, m);
      store_round &r = rounds[num_rounds++];
      r = {(uint32_t)s, 0, co, k, ask(f, query, data, l, co), false};
      const uint32_t rb = r.shape.num_components * r.shape.bit_size / 8u;
      // A whole piece needs both the guaranteed alignment and a run that fills it. A load may
      // fetch surplus bytes and drop them, but a store would overwrite memory that the original
      // leaves alone.
      r.whole = k >= r.shape.align && l >= rb;
      // Limiting the bytes to k keeps the write inside one 32-bit word even when the address is
      // unknown. Starting at position 2 of multiple 16 with 5 bytes left, k = 2 allows 2 bytes;
      // the next round starts at position 4 and writes the other 3.
      r.bytes = r.whole ? rb : std::min({k, 4u, l});
      for (uint32_t i = 0; i < r.bytes; i++)
         mask.clear((unsigned)s + i);
   }
   if (store->intrinsic == nir_intrinsic_store_task_payload)
      for (unsigned i = 0; i < num_rounds; i++)
         if (!rounds[i].whole)
            return false; // no single-word write exists for the task payload

   for (unsigned i = 0; i < num_rounds; i++) {
      const store_round &r = rounds[i];
      if (r.whole) {
         nir_value *piece = nir_builder_bit_range_extract(b, &value, 1, 8 * r.start, r.shape.num_components,
                                                          r.shape.bit_size, true);
         const nir_access_address_result a = nir_mem_offset_plus_const(b, store, r.start);
         nir_intrinsic_insn *c = nir_mem_access_clone(b, store, a.value, a.shift, m, r.align_offset,
                                                      r.shape.num_components, r.shape.bit_size);
         // The clone was made with the original's data operand, which has the wrong shape for this
         // piece.
         nir_operand_set_value(nir_mem_write_data_operand(c), piece);
         continue;
      }
      nir_value *addr = plus(b, byte_offset(b, store), r.start);
      nir_value *aligned = masked(b, addr, 4);
      nir_value *data32;
      // No integer type is 24 bits wide, so the three bytes are packed with a zero fourth byte.
      // The zero also keeps the data clear outside the mask.
      if (r.bytes == 3) {
         nir_value *three = nir_builder_bit_range_extract(b, &value, 1, 8 * r.start, 3, 8, true);
         nir_scalar_pick picks[4] = {{three, 0}, {three, 1}, {three, 2}, {nir_builder_imm_int(b, 0, 8), 0}};
         data32 = nir_builder_alu_1src(b, nir_op_pack_32_4x8, nir_builder_vec_from_scalars(b, picks, 4));
      } else {
         data32 = to_u32(b, nir_builder_bit_range_extract(b, &value, 1, 8 * r.start, 1, 8 * r.bytes, true));
      }
      // Four bytes are handled separately because shifting a 32-bit one by 32 is undefined in C++;
      // two bytes give 0xFFFF.
      nir_value *mask32 = nir_builder_imm_int(b, r.bytes == 4 ? 0xffffffffu : (1u << (8 * r.bytes)) - 1, 32);
      // The place within the word depends on the low two address bits, so data and mask move
      // together: two bytes at an address ending in 2 shift by 16 and the mask becomes 0xFFFF0000.
      // With a known alignment of 4 or more the bytes already start at bit 0 of the word.
      if (r.known_align < 4) {
         nir_value *shift = to_u32(b, nir_builder_bytes_to_bits(
                                         b, nir_builder_alu_2src(b, nir_op_iand, addr, nir_builder_imm_int(b, 3, addr->bit_size))));
         data32 = nir_builder_alu_2src(b, nir_op_ishl, data32, shift);
         mask32 = nir_builder_alu_2src(b, nir_op_ishl, mask32, shift);
      }
      write_word(b, store, aligned, data32, mask32);
   }
   nir_instr_detach(&store->insn);
   return true;
}

bool nir_pass_mem_access_split(nir_shader_ir *shader, const nir_mem_access_split_options *options)
{
   bool any = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      // Kept per function, so that the metadata of one function is settled by its own changes; any
      // collects the result for the shader.
      bool progress = false;
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
      b.fold_constants = false;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         if (i->kind != nir_insn_intrinsic)
            return;
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
         const split_kind *k = kind_of(in->intrinsic);
         // One mode in common is enough: scratch accesses are handled when either of their two
         // modes is requested.
         if (!k || !(k->modes & options->modes))
            return;
         // New code goes after the access, where the operands it reuses are already defined; the
         // splitter then detaches the original.
         nir_builder_set_cursor(&b, nir_insert_after_instr, i);
         progress |= k->store ? nir_mem_store_split(&b, in, options->query, options->query_data)
                              : nir_mem_load_split(&b, in, options->query, options->query_data);
      });
      any |= nir_impl_settle_metadata(progress, impl, nir_md_cfg_kept);
   }
   return any;
}
