// The MI command emitter of one generation: which MI command realises a move, 64-bit moves as
// two halves, and (generations 7.5 and 8) ALU operations gathered into MI_MATH commands.
// Compiled once per generation (KORVA_VERX10 70, 75 or 80).
#include <cassert>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "korva/vulkan_quarn/genX/genX_pack_ctx.h"
#include "korva/vulkan_quarn/genX/korva_mi_emitter.h"
#include "korva/vulkan_quarn/ozk_report.h"

namespace {

// ---- single commands ----------------------------------------------------------------------

void emit_lri(korva_mi_emitter *e, uint32_t reg, uint32_t value)
{
   uint32_t *dw = ozk_batch_reserve_dwords(e->batch, 3);
   if (!dw)
      return;
   dw[0] = KORVA_GENX(MI_LOAD_REGISTER_IMM_header);
   dw[1] = reg;
   dw[2] = value;
}

void emit_lri2(korva_mi_emitter *e, uint32_t reg, uint64_t value)
{
   uint32_t *dw = ozk_batch_reserve_dwords(e->batch, 5);
   if (!dw)
      return;
   dw[0] = KORVA_GENX(MI_LOAD_REGISTER_IMM_header) + 2;
   dw[1] = reg;
   dw[2] = (uint32_t)value;
   dw[3] = reg + 4;
   dw[4] = (uint32_t)(value >> 32);
}

void emit_lrm(korva_mi_emitter *e, uint32_t reg, ozk_gpu_addr addr)
{
   uint32_t *dw = ozk_batch_reserve_dwords(e->batch, KORVA_GENX(MI_LOAD_REGISTER_MEM_length));
   if (!dw)
      return;
   KORVA_GENX(MI_LOAD_REGISTER_MEM) v;
   v.register_address = reg;
   v.memory_address = ozk_genx_pack_addr(addr);
   const korva_pack_ctx ctx = ozk_genx_pack_ctx(e->batch);
   const bool plain = ozk_genx_resolve_address(e->batch, &v.memory_address);
   KORVA_GENX(MI_LOAD_REGISTER_MEM_pack)(plain ? nullptr : &ctx, dw, &v);
}

void emit_srm(korva_mi_emitter *e, ozk_gpu_addr addr, uint32_t reg, bool predicated = false)
{
   uint32_t *dw = ozk_batch_reserve_dwords(e->batch, KORVA_GENX(MI_STORE_REGISTER_MEM_length));
   if (!dw)
      return;
   KORVA_GENX(MI_STORE_REGISTER_MEM) v;
   v.predicate_enable = predicated;
   v.register_address = reg;
   v.memory_address = ozk_genx_pack_addr(addr);
   const korva_pack_ctx ctx = ozk_genx_pack_ctx(e->batch);
   const bool plain = ozk_genx_resolve_address(e->batch, &v.memory_address);
   KORVA_GENX(MI_STORE_REGISTER_MEM_pack)(plain ? nullptr : &ctx, dw, &v);
}

// A dword (or, on generation 8, a qword) of immediate data into memory.
void emit_sdi(korva_mi_emitter *e, const ozk_gpu_addr &addr, uint64_t value, bool qword)
{
   const uint32_t n = KORVA_GENX(MI_STORE_DATA_IMM_length) + (qword ? 1 : 0);
   uint32_t *dw = ozk_batch_reserve_dwords(e->batch, n);
   if (!dw)
      return;
   KORVA_GENX(MI_STORE_DATA_IMM) v;
#if KORVA_VERX10 >= 80
   v.store_qword = qword;
#endif
   v.dword_length = n - 2;
   v.address = ozk_genx_pack_addr(addr);
   v.immediate_data = qword ? value : (uint32_t)value;
   const korva_pack_ctx ctx = ozk_genx_pack_ctx(e->batch);
   const bool plain = ozk_genx_resolve_address(e->batch, &v.address);
   KORVA_GENX(MI_STORE_DATA_IMM_pack)(plain ? nullptr : &ctx, dw, &v);
}

#if KORVA_VERX10 >= 75
void emit_lrr(korva_mi_emitter *e, uint32_t dst, uint32_t src)
{
   uint32_t *dw = ozk_batch_reserve_dwords(e->batch, KORVA_GENX(MI_LOAD_REGISTER_REG_length));
   if (!dw)
      return;
   KORVA_GENX(MI_LOAD_REGISTER_REG) v;
   v.source_register_address = src;
   v.destination_register_address = dst;
   KORVA_GENX(MI_LOAD_REGISTER_REG_pack)(nullptr, dw, &v);
}
#endif

// A memory dword into another: generation 8 copies it, 7.5 moves it through a temporary
// general-purpose register (a zero high word included), 7 through the scratch register 0x2440.
void copy_mem_mem(korva_mi_emitter *e, ozk_gpu_addr dst, ozk_gpu_addr src)
{
#if KORVA_VERX10 >= 80
   uint32_t *dw = ozk_batch_reserve_dwords(e->batch, KORVA_GENX(MI_COPY_MEM_MEM_length));
   if (!dw)
      return;
   KORVA_GENX(MI_COPY_MEM_MEM) v;
   v.destination_memory_address = ozk_genx_pack_addr(dst);
   v.source_memory_address = ozk_genx_pack_addr(src);
   const korva_pack_ctx ctx = ozk_genx_pack_ctx(e->batch);
   // A resolved address is one without an object, which the hook writes as it is. Both are
   // resolved, whatever the first gives.
   const bool dst_plain = ozk_genx_resolve_address(e->batch, &v.destination_memory_address);
   const bool src_plain = ozk_genx_resolve_address(e->batch, &v.source_memory_address);
   const bool plain = dst_plain && src_plain;
   KORVA_GENX(MI_COPY_MEM_MEM_pack)(plain ? nullptr : &ctx, dw, &v);
#elif KORVA_VERX10 >= 75
   const korva_mi_operand t = korva_mi_new_reg(e);
   emit_lrm(e, t.reg, src);
   emit_lri(e, t.reg + 4, 0);
   emit_srm(e, dst, t.reg);
   korva_mi_release(e, t);
#else
   emit_lrm(e, OZK_3DPRIM_BASE_VERTEX, src);
   emit_srm(e, dst, OZK_3DPRIM_BASE_VERTEX);
#endif
}

ozk_gpu_addr addr_plus(ozk_gpu_addr a, uint64_t delta)
{
   return ozk_gpu_addr{a.bo, a.offset + delta};
}

// The low or high 32-bit half of an operand; 32-bit operands are their own low half.
korva_mi_operand half(const korva_mi_operand &from, bool high)
{
   korva_mi_operand o = from;
   switch (o.kind) {
   case KORVA_MI_IMM:
      o.imm = high ? o.imm >> 32 : o.imm & 0xffffffffu;
      break;
   case KORVA_MI_MEM64:
      o.kind = KORVA_MI_MEM32;
      if (high)
         o.addr = addr_plus(o.addr, 4);
      break;
   case KORVA_MI_REG64:
      o.kind = KORVA_MI_REG32;
      if (high)
         o.reg += 4;
      break;
   default:
      break;
   }
   return o;
}

// A 32-bit move; the source is an immediate or a 32-bit operand.
void copy32(korva_mi_emitter *e, const korva_mi_operand &dst, const korva_mi_operand &src)
{
   if (dst.kind == KORVA_MI_MEM32) {
      if (src.kind == KORVA_MI_IMM)
         emit_sdi(e, dst.addr, (uint32_t)src.imm, false);
      else if (src.kind == KORVA_MI_MEM32)
         copy_mem_mem(e, dst.addr, src.addr);
      else
         emit_srm(e, dst.addr, src.reg);
      return;
   }
   if (src.kind == KORVA_MI_IMM) {
      emit_lri(e, dst.reg, (uint32_t)src.imm);
   } else if (src.kind == KORVA_MI_MEM32) {
      emit_lrm(e, dst.reg, src.addr);
   } else if (src.reg != dst.reg) {
#if KORVA_VERX10 >= 75
      emit_lrr(e, dst.reg, src.reg);
#else
      // Generation 7 cannot move a register into another; its users never ask for it.
      assert(!"register to register move on generation 7");
      ozk_batch_set_error(e->batch, VK_ERROR_FEATURE_NOT_PRESENT);
#endif
   }
}

} // namespace

// ---- moves ----------------------------------------------------------------------------------

void OZK_GENX(mi_flush)(korva_mi_emitter *e)
{
#if KORVA_VERX10 >= 75
   if (e->alu_count == 0)
      return;
   const uint32_t n = e->alu_count;
   e->alu_count = 0;
   uint32_t *dw = ozk_batch_reserve_dwords(e->batch, n + 1);
   if (!dw)
      return;
   dw[0] = KORVA_GENX(MI_MATH_header) | (n - 1);
   for (uint32_t i = 0; i < n; i++)
      dw[1 + i] = e->alu[i];
#else
   (void)e;
#endif
}

void OZK_GENX(mi_copy)(korva_mi_emitter *e, const korva_mi_operand &dst, const korva_mi_operand &src)
{
   assert(dst.kind != KORVA_MI_IMM);
   OZK_GENX(mi_flush)(e);
   if (!korva_mi_is_64bit(dst)) {
      copy32(e, dst, half(src, false));
      return;
   }
   if (src.kind == KORVA_MI_IMM) {
      if (dst.kind == KORVA_MI_REG64) {
         emit_lri2(e, dst.reg, src.imm);
      } else {
#if KORVA_VERX10 >= 80
         emit_sdi(e, dst.addr, src.imm, true);
#else
         emit_sdi(e, dst.addr, (uint32_t)src.imm, false);
         emit_sdi(e, addr_plus(dst.addr, 4), src.imm >> 32, false);
#endif
      }
      return;
   }
   copy32(e, half(dst, false), half(src, false));
   copy32(e, half(dst, true), korva_mi_is_64bit(src) ? half(src, true) : korva_mi_imm(0));
}

void OZK_GENX(mi_store_regs64)(korva_mi_emitter *e, const ozk_gpu_addr &dst, uint32_t stride,
                              const uint32_t *regs, uint32_t count)
{
   OZK_GENX(mi_flush)(e);
   if (count == 0)
      return;
   ozk_batch_cursor *batch = e->batch;
   const ozk_kernel_bo *bo = dst.bo ? ozk_bo_unwrap(dst.bo) : nullptr;
   if (!bo || !(bo->exec_flags & KORVA_VEXA_EXEC_OBJECT_PINNED)) {
      // Each address of an object without a fixed address takes its own relocation entry.
      for (uint32_t k = 0; k < count; k++)
         OZK_GENX(mi_copy)(e, korva_mi_mem64(addr_plus(dst, (uint64_t)k * stride)),
                           korva_mi_reg64(regs[k]));
      return;
   }
   // One dependency mark for the run; the addresses are the object's offset plus the word's.
   const VkResult marked = ozk_reloc_table_mark_bo(batch->relocations, batch->alloc, bo);
   if (marked != VK_SUCCESS) {
      ozk_batch_set_error(batch, marked);
      return;
   }
   constexpr uint32_t len = KORVA_GENX(MI_STORE_REGISTER_MEM_length);
   uint32_t *dw = ozk_batch_reserve_dwords(batch, 2 * len * count);
   if (!dw)
      return;
   // The stores as emit_srm packs them: the header, the register, then the address field.
   const uint64_t first = ozk_bo_offset(bo) + dst.offset;
#if KORVA_VERX10 >= 80
   static_assert(len == 4, "a 48-bit address in dwords 2 and 3");
#if defined(__SSE2__)
   // A run that stays within 4 GiB keeps one high word: each store is one 16-byte write, the
   // register and the address added to the header's lanes.
   if ((first >> 32) == ((first + (uint64_t)(count - 1) * stride + 4) >> 32)) {
      const uint32_t high = (uint32_t)(ozk_genx_field_address(first) >> 32) & 0xffffu;
      const __m128i step = _mm_setr_epi32(0, 0, (int)stride, 0);
      const __m128i upper = _mm_setr_epi32(0, 4, 4, 0); // the high half: register + 4, address + 4
      __m128i store = _mm_setr_epi32((int)KORVA_GENX(MI_STORE_REGISTER_MEM_header), 0,
                                     (int)(uint32_t)first, (int)high);
      for (uint32_t k = 0; k < count; k++, dw += 2 * len) {
         const __m128i lower =
            _mm_add_epi32(store, _mm_slli_si128(_mm_cvtsi32_si128((int)regs[k]), 4));
         _mm_storeu_si128(reinterpret_cast<__m128i *>(dw), lower);
         _mm_storeu_si128(reinterpret_cast<__m128i *>(dw + len), _mm_add_epi32(lower, upper));
         store = _mm_add_epi32(store, step);
      }
      return;
   }
#endif
   // Bits 2 to 47 of each address, in canonical form, as the address hook gives them.
   uint64_t at = first;
   for (uint32_t k = 0; k < count; k++, at += stride) {
      for (uint32_t h = 0; h < 2; h++, dw += len) {
         const uint64_t a = ozk_genx_field_address(at + 4 * h);
         dw[0] = KORVA_GENX(MI_STORE_REGISTER_MEM_header);
         dw[1] = regs[k] + 4 * h;
         dw[2] = (uint32_t)a;
         dw[3] = (uint32_t)(a >> 32) & 0xffffu;
      }
   }
#else
   // 32-bit addresses, which wrap as the address hook's do.
   static_assert(len == 3, "a 32-bit address in dword 2");
   uint32_t low = (uint32_t)first;
   for (uint32_t k = 0; k < count; k++, low += stride, dw += 2 * len) {
      dw[0] = KORVA_GENX(MI_STORE_REGISTER_MEM_header);
      dw[1] = regs[k];
      dw[2] = low;
      dw[len] = KORVA_GENX(MI_STORE_REGISTER_MEM_header);
      dw[len + 1] = regs[k] + 4;
      dw[len + 2] = low + 4;
   }
#endif
}

void OZK_GENX(mi_store_imm64)(korva_mi_emitter *e, const ozk_gpu_addr &dst, uint32_t value)
{
   OZK_GENX(mi_flush)(e);
#if KORVA_VERX10 >= 80
   emit_sdi(e, dst, value, true);
#else
   emit_sdi(e, dst, value, false);
   emit_sdi(e, addr_plus(dst, 4), 0, false);
#endif
}

// A store into memory that takes effect only while the MI predicate holds: each 32-bit half goes
// through a predicated MI_STORE_REGISTER_MEM from a register, values that are no register first
// moved into one (a new general-purpose register, on generation 7 the scratch register). The
// source and the destination are released.
void OZK_GENX(mi_store_if_predicate)(korva_mi_emitter *e, korva_mi_operand dst,
                                           korva_mi_operand src)
{
   assert(dst.kind == KORVA_MI_MEM32 || dst.kind == KORVA_MI_MEM64);
   OZK_GENX(mi_flush)(e);
   const uint32_t halves = dst.kind == KORVA_MI_MEM64 ? 2 : 1;
   for (uint32_t h = 0; h < halves; h++) {
      // A 32-bit source has a zero high half; an immediate has its own.
      const bool has_high = korva_mi_is_64bit(src) || src.kind == KORVA_MI_IMM;
      const korva_mi_operand part =
         h == 0 ? half(src, false) : has_high ? half(src, true) : korva_mi_imm(0);
      const ozk_gpu_addr to = addr_plus(dst.addr, 4 * h);
      if (korva_mi_is_reg(part)) {
         emit_srm(e, to, part.reg, true);
         continue;
      }
#if KORVA_VERX10 >= 75
      const korva_mi_operand t = korva_mi_new_reg(e);
      copy32(e, half(t, false), part);
      emit_srm(e, to, t.reg, true);
      korva_mi_release(e, t);
#else
      copy32(e, korva_mi_reg32(OZK_3DPRIM_BASE_VERTEX), part);
      emit_srm(e, to, OZK_3DPRIM_BASE_VERTEX, true);
#endif
   }
#if KORVA_VERX10 >= 75
   korva_mi_release(e, src);
   korva_mi_release(e, dst);
#endif
}

#if KORVA_VERX10 >= 75

korva_mi_operand OZK_GENX(mi_operand_half)(korva_mi_operand o, bool high)
{
   return half(o, high);
}

// ---- arithmetic -----------------------------------------------------------------------------

void OZK_GENX(mi_alu_append)(korva_mi_emitter *e, uint32_t a, uint32_t b, uint32_t op,
                             uint32_t store)
{
   if (e->alu_count + 4 > KORVA_MI_MAX_ALU)
      OZK_GENX(mi_flush)(e);
   uint32_t *p = &e->alu[e->alu_count];
   p[0] = a;
   p[1] = b;
   p[2] = op;
   p[3] = store;
   e->alu_count += 4;
}

// The ALU instruction that loads src into slot (SRCA or SRCB). A whole general-purpose register
// is loaded directly and an immediate of all zeros or all ones (after its invert flag) costs
// nothing; anything else is first moved into a new register, returned in *temp (otherwise
// *temp is the immediate 0, which releases nothing).
uint32_t OZK_GENX(mi_alu_load)(korva_mi_emitter *e, uint32_t slot, korva_mi_operand src,
                               korva_mi_operand *temp)
{
   *temp = korva_mi_imm(0);
   if (src.kind == KORVA_MI_IMM) {
      const uint64_t v = src.invert ? ~src.imm : src.imm;
      if (v == 0)
         return korva_mi_alu(KORVA_MI_ALU_LOAD0, slot, 0);
      if (v == ~0ull)
         return korva_mi_alu(KORVA_MI_ALU_LOAD1, slot, 0);
   }
   const uint32_t load = src.invert ? KORVA_MI_ALU_LOADINV : KORVA_MI_ALU_LOAD;
   if (korva_mi_is_gpr(src))
      return korva_mi_alu(load, slot, (uint32_t)korva_mi_gpr_index(src));
   *temp = korva_mi_new_reg(e);
   korva_mi_operand plain = src;
   plain.invert = false;
   OZK_GENX(mi_copy)(e, *temp, plain);
   return korva_mi_alu(load, slot, (uint32_t)korva_mi_gpr_index(*temp));
}

korva_mi_operand OZK_GENX(mi_alu_binop)(korva_mi_emitter *e, uint32_t opcode,
                                              korva_mi_operand src0, korva_mi_operand src1,
                                              uint32_t store_opcode, uint32_t store_operand)
{
   const korva_mi_operand r = korva_mi_new_reg(e);
   korva_mi_operand t0, t1;
   const uint32_t a = OZK_GENX(mi_alu_load)(e, KORVA_MI_ALU_SRCA, src0, &t0);
   const uint32_t b = OZK_GENX(mi_alu_load)(e, KORVA_MI_ALU_SRCB, src1, &t1);
   OZK_GENX(mi_alu_append)(e, a, b, korva_mi_alu(opcode, 0, 0),
                           korva_mi_alu(store_opcode, (uint32_t)korva_mi_gpr_index(r),
                                        store_operand));
   korva_mi_release(e, t0);
   korva_mi_release(e, src0);
   korva_mi_release(e, t1);
   korva_mi_release(e, src1);
   return r;
}

void OZK_GENX(mi_store)(korva_mi_emitter *e, korva_mi_operand dst,
                                      korva_mi_operand src)
{
   if (src.invert) {
      // The complement, computed into a new register: ~src + 0.
      const korva_mi_operand r = korva_mi_new_reg(e);
      uint32_t load;
      korva_mi_operand t = korva_mi_imm(0);
      if (korva_mi_is_gpr(src)) {
         load = korva_mi_alu(KORVA_MI_ALU_LOADINV, KORVA_MI_ALU_SRCA,
                             (uint32_t)korva_mi_gpr_index(src));
      } else if (src.kind == KORVA_MI_IMM && (src.imm == 0 || src.imm == ~0ull)) {
         load = korva_mi_alu(src.imm == 0 ? KORVA_MI_ALU_LOAD1 : KORVA_MI_ALU_LOAD0,
                             KORVA_MI_ALU_SRCA, 0);
      } else {
         t = korva_mi_new_reg(e);
         korva_mi_operand plain = src;
         plain.invert = false;
         OZK_GENX(mi_copy)(e, t, plain);
         load = korva_mi_alu(KORVA_MI_ALU_LOADINV, KORVA_MI_ALU_SRCA,
                             (uint32_t)korva_mi_gpr_index(t));
      }
      OZK_GENX(mi_alu_append)(e, load, korva_mi_alu(KORVA_MI_ALU_LOAD0, KORVA_MI_ALU_SRCB, 0),
                              korva_mi_alu(KORVA_MI_ALU_ADD, 0, 0),
                              korva_mi_alu(KORVA_MI_ALU_STORE,
                                           (uint32_t)korva_mi_gpr_index(r), KORVA_MI_ALU_ACCU));
      korva_mi_release(e, t);
      korva_mi_release(e, src);
      src = r;
   }
   OZK_GENX(mi_copy)(e, dst, src);
   korva_mi_release(e, src);
   korva_mi_release(e, dst);
}

korva_mi_operand OZK_GENX(mi_shr32_imm)(korva_mi_emitter *e, korva_mi_operand src,
                                                    uint32_t n)
{
   if (n == 0)
      return src;
   if (n >= 64) {
      korva_mi_release(e, src);
      return korva_mi_imm(0);
   }
   if (src.kind == KORVA_MI_IMM)
      return korva_mi_imm((src.imm >> n) & 0xffffffffu);
   korva_mi_operand x = src;
   uint32_t doublings = 0;
   if (n > 32) {
      // The high word alone, shifted by what is left.
      x = korva_mi_new_reg(e);
      OZK_GENX(mi_copy)(e, half(x, false), half(src, true));
      OZK_GENX(mi_copy)(e, half(x, true), korva_mi_imm(0));
      korva_mi_release(e, src);
      doublings = 64 - n;
   } else if (n < 32) {
      if (!korva_mi_is_gpr(x)) {
         x = korva_mi_new_reg(e);
         OZK_GENX(mi_copy)(e, x, src);
         korva_mi_release(e, src);
      }
      doublings = 32 - n;
   }
   for (uint32_t i = 0; i < doublings; i++) {
      korva_mi_ref(e, x);
      x = OZK_GENX(mi_alu_binop)(e, KORVA_MI_ALU_ADD, x, x, KORVA_MI_ALU_STORE,
                                       KORVA_MI_ALU_ACCU);
   }
   // The high word of x, as a 32-bit value in a new register.
   const korva_mi_operand h = korva_mi_new_reg(e);
   OZK_GENX(mi_copy)(e, half(h, false), half(x, true));
   OZK_GENX(mi_copy)(e, half(h, true), korva_mi_imm(0));
   korva_mi_release(e, x);
   return h;
}

// x times n by doubling and adding, most significant bit first. x is consumed; the result is a
// new register (x itself for n = 1, the immediate 0 for n = 0).
korva_mi_operand OZK_GENX(mi_multiply_imm)(korva_mi_emitter *e, korva_mi_operand x, uint32_t n)
{
   if (n == 0) {
      korva_mi_release(e, x);
      return korva_mi_imm(0);
   }
   if (n == 1)
      return x;
   int top = 31;
   while (!(n & (1u << top)))
      top--;
   korva_mi_operand acc = korva_mi_ref(e, x);
   for (int b = top - 1; b >= 0; b--) {
      // acc is read twice: one reference more for the second read.
      korva_mi_ref(e, acc);
      acc = OZK_GENX(mi_alu_binop)(e, KORVA_MI_ALU_ADD, acc, acc, KORVA_MI_ALU_STORE,
                                         KORVA_MI_ALU_ACCU);
      if (n & (1u << b)) {
         korva_mi_ref(e, x);
         acc = OZK_GENX(mi_alu_binop)(e, KORVA_MI_ALU_ADD, acc, x, KORVA_MI_ALU_STORE,
                                            KORVA_MI_ALU_ACCU);
      }
   }
   korva_mi_release(e, x);
   return acc;
}

#endif
