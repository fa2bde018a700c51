// Scalar IR instructions: constructors, copies, source arrays and the builder's insertion of new
// instructions, with the operand repairs of two-source math and the send-dependency read.
#include <cstdlib>
#include <cstring>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

// Most instructions have at most three sources: their arrays keep that shape through resizes.
constexpr unsigned MIN_SOURCE_SLOTS = 3;

// Uses malloc because pav_scalar_insn_free_srcs releases such arrays with free. Every slot is
// filled first, so callers copy their n sources over the front and the rest stay pav_bad_reg: n =
// 2 gives three slots with one spare, n = 5 exactly five.
pav_scalar_reg *new_sources(unsigned n) {
  const unsigned slots = n > MIN_SOURCE_SLOTS ? n : MIN_SOURCE_SLOTS;
  pav_scalar_reg *src = (pav_scalar_reg *)malloc(slots * sizeof(pav_scalar_reg));
  if (!src)
    util_alloc_abort("scalar instruction sources");
  for (unsigned i = 0; i < slots; i++)
    src[i] = pav_bad_reg;
  return src;
}

// Files whose destinations occupy register bytes.
bool dst_has_size(unsigned file) {
  switch (file) {
  case PAV_ARCHITECTURE_REGISTER_FILE:
  case PAV_GENERAL_REGISTER_FILE:
  case PAV_MESSAGE_REGISTER_FILE:
  case PAV_VGRF:
  case PAV_ATTR:
    return true;
  default:
    return false;
  }
}

// The constructors' work, the source array given (max(n, 3) entries, those beyond n already
// pav_bad_reg).
void init_with_array(pav_scalar_insn *i, unsigned opcode, unsigned exec_size,
                     const pav_scalar_reg &dst, const pav_scalar_reg *s, unsigned n,
                     pav_scalar_reg *array) {
  // Clears the instruction alone, not the slots behind an emitted one, which keep the pav_bad_reg
  // that new_emitted put there.
  memset(static_cast<void *>(i), 0, sizeof(*i));
  i->opcode = opcode;
  i->exec_size = uint8_t(exec_size);
  // 0 would name message register 0; pav_scalar_insn_implied_mrf_count takes -1 as no MRF message.
  i->base_mrf = -1;
  i->dst = dst;
  i->src = array;
  for (unsigned k = 0; k < n; k++)
    i->src[k] = s[k];
  i->sources = uint8_t(n);
  // A packed 4-byte VGRF destination at exec_size 16 spans 64 bytes.
  i->size_written = dst_has_size(dst.hw.file) ? pav_reg_region_span_bytes(dst, exec_size) : 0;
}

void init(pav_scalar_insn *i, unsigned opcode, unsigned exec_size, const pav_scalar_reg &dst,
          const pav_scalar_reg *s, unsigned n) {
  init_with_array(i, opcode, exec_size, dst, s, n, new_sources(n));
}

// The source slots an emitted instruction carries right behind itself, in its own block.
pav_scalar_reg *own_sources(pav_scalar_insn *i) {
  // For an instruction made elsewhere the result is just an address to compare src with and must
  // not be read through.
  return reinterpret_cast<pav_scalar_reg *>(i + 1);
}
static_assert(sizeof(pav_scalar_insn) % alignof(pav_scalar_reg) == 0);

// One block of the shader's memory context for an instruction and max(n, 3) source slots behind
// it, the slots holding pav_bad_reg; the destructor frees nothing of it but a source array
// allocated later (a resize).
pav_scalar_insn *new_emitted(pav_backend_shader *shader, unsigned n) {
  const unsigned slots = n > MIN_SOURCE_SLOTS ? n : MIN_SOURCE_SLOTS;
  auto *i = (pav_scalar_insn *)memctx_alloc(
      shader->mem_ctx, uint32_t(sizeof(pav_scalar_insn) + slots * sizeof(pav_scalar_reg)));
  if (!i)
    util_alloc_abort("scalar instruction");
  for (unsigned k = 0; k < slots; k++)
    own_sources(i)[k] = pav_bad_reg;
  // The destructor reads src, which is not set yet, so a caller has to assign it before the block
  // can be freed.
  memctx_set_destructor(i, pav_scalar_insn_node_destructor);
  return i;
}

// The builder's group, annotation and channel mask, and the instruction before its cursor.
pav_scalar_insn *place(const pav_scalar_builder *b, pav_scalar_insn *insn) {
  // These four fields replace whatever the template given to pav_scalar_builder_emit had, while
  // its exec_size is kept.
  insn->group = uint8_t(b->group);
  insn->annotation_ir = b->annotation_ir;
  insn->annotation = b->annotation;
  insn->no_mask = b->force_writemask_all;
  // The cursor does not move, so instructions emitted one after another through the same builder
  // stand in the order of the calls.
  if (b->block)
    pav_insn_insert_before(b->cursor, b->block, insn);
  else
    nir_seq_link_insert_before(b->cursor, insn);
  return insn;
}

} // namespace

void pav_scalar_insn_init_op(pav_scalar_insn *i, unsigned opcode, unsigned exec_size) {
  init(i, opcode, exec_size, pav_bad_reg, nullptr, 0);
}

void pav_scalar_insn_init_no_src(pav_scalar_insn *i, unsigned opcode, unsigned exec_size,
                                 const pav_scalar_reg &dst) {
  init(i, opcode, exec_size, dst, nullptr, 0);
}

void pav_scalar_insn_init_1src(pav_scalar_insn *i, unsigned opcode, unsigned exec_size,
                               const pav_scalar_reg &dst, const pav_scalar_reg &s0) {
  init(i, opcode, exec_size, dst, &s0, 1);
}

void pav_scalar_insn_init_2src(pav_scalar_insn *i, unsigned opcode, unsigned exec_size,
                               const pav_scalar_reg &dst, const pav_scalar_reg &s0,
                               const pav_scalar_reg &s1) {
  const pav_scalar_reg s[2] = {s0, s1};
  init(i, opcode, exec_size, dst, s, 2);
}

void pav_scalar_insn_init_3src(pav_scalar_insn *i, unsigned opcode, unsigned exec_size,
                               const pav_scalar_reg &dst, const pav_scalar_reg &s0,
                               const pav_scalar_reg &s1, const pav_scalar_reg &s2) {
  const pav_scalar_reg s[3] = {s0, s1, s2};
  init(i, opcode, exec_size, dst, s, 3);
}

void pav_scalar_insn_init_4src(pav_scalar_insn *i, unsigned opcode, unsigned exec_size,
                               const pav_scalar_reg &dst, const pav_scalar_reg s[4]) {
  init(i, opcode, exec_size, dst, s, 4);
}

void pav_scalar_insn_init_5src_nodst(pav_scalar_insn *i, unsigned opcode, unsigned exec_size,
                                     const pav_scalar_reg s[5]) {
  init(i, opcode, exec_size, pav_bad_reg, s, 5);
}

void pav_scalar_insn_init_with_srcs(pav_scalar_insn *i, unsigned opcode, unsigned exec_size,
                                    const pav_scalar_reg &dst, const pav_scalar_reg *s, unsigned n) {
  init(i, opcode, exec_size, dst, s, n);
}

// The struct assignment also copies the links and the src pointer, and both have to be replaced:
// with a shared array, freeing one instruction would leave the other a dangling pointer. An array
// that i held before is not freed, so i must not own one.
void pav_scalar_insn_copy(pav_scalar_insn *i, const pav_scalar_insn *from) {
  *i = *from;
  i->next = i->prev = nullptr;
  i->src = new_sources(from->sources);
  for (unsigned k = 0; k < from->sources; k++)
    i->src[k] = from->src[k];
}

// A changed count always means a new heap array, even if the old slots would be enough, so
// pointers into i->src do not survive. Going from 2 to 5 keeps two sources and adds three
// pav_bad_reg; going from 5 to 2 leaves one spare slot.
void pav_scalar_insn_resize_srcs(pav_scalar_insn *i, unsigned n) {
  if (n == i->sources)
    return;
  pav_scalar_reg *src = new_sources(n);
  const unsigned keep = n < i->sources ? n : i->sources;
  for (unsigned k = 0; k < keep; k++)
    src[k] = i->src[k];
  // Comes after the copying, as it may free the array the kept sources are read from.
  pav_scalar_insn_free_srcs(i);
  i->src = src;
  i->sources = uint8_t(n);
}

// Slots in the instruction's own block are no malloc allocation and go away with that block. A
// second call frees null, which does nothing. The sources count is left as it was, so src needs a
// new array before the sources are read again.
void pav_scalar_insn_free_srcs(pav_scalar_insn *i) {
  if (i->src != own_sources(i))
    free(i->src);
  i->src = nullptr;
}

void pav_scalar_insn_node_destructor(void *node) {
  pav_scalar_insn_free_srcs(static_cast<pav_scalar_insn *>(node));
}

// ---- Builder -------------------------------------------------------------------------------

pav_scalar_insn *pav_scalar_builder_emit(const pav_scalar_builder *b, const pav_scalar_insn *insn) {
  pav_scalar_insn *copy = new_emitted(b->shader, insn->sources);
  pav_scalar_reg *array = own_sources(copy);
  *copy = *insn;
  copy->next = copy->prev = nullptr;
  // The assignment above left the template's pointer here; without this the two instructions would
  // share one array.
  copy->src = array;
  for (unsigned k = 0; k < insn->sources; k++)
    array[k] = insn->src[k];
  return place(b, copy);
}

pav_scalar_insn *pav_scalar_builder_emit_new(const pav_scalar_builder *b, unsigned opcode,
                                             const pav_scalar_reg &dst, const pav_scalar_reg *s,
                                             unsigned n) {
  pav_scalar_insn *insn = new_emitted(b->shader, n);
  init_with_array(insn, opcode, b->dispatch_width, dst, s, n, own_sources(insn));
  return place(b, insn);
}

namespace {

// A packed virtual register holding one value of type per channel of the builder.
pav_scalar_reg fresh_vgrf(const pav_scalar_builder *b, unsigned type) {
  // Size in 32-byte registers, rounded up: a 4-byte type at width 16 takes (64 + 31) / 32 = 2, a
  // 2-byte type at width 8 takes (16 + 31) / 32 = 1.
  const uint32_t size = (uint32_t(pav_reg_type_byte_size(type)) * b->dispatch_width + 31) / 32;
  pav_scalar_reg r;
  pav_scalar_reg_init(&r, PAV_VGRF, pav_vgrf_alloc_new(&b->shader->alloc, size), type);
  return r;
}

// The MOV goes in at the cursor before the math instruction is emitted, so it runs first. It
// applies any negate or abs, leaving the temporary without modifiers. An operand that needs no
// move is returned unchanged and no register is allocated.
pav_scalar_reg legal_math_operand(const pav_scalar_builder *b, const pav_scalar_reg &s) {
  if (!pav_scalar_math_operand_needs_move(b->shader->devinfo, s))
    return s;
  pav_scalar_reg tmp = fresh_vgrf(b, s.hw.type);
  pav_scalar_builder_mov(b, tmp, s);
  return tmp;
}

} // namespace

bool pav_scalar_math_operand_needs_move(const korva_device_info *devinfo,
                                        const pav_scalar_reg &s) {
  if (devinfo->ver == 6)
    return s.hw.file == PAV_IMMEDIATE_VALUE || s.hw.file == PAV_UNIFORM || s.hw.negate ||
           s.hw.abs;
  if (devinfo->ver == 7)
    return s.hw.file == PAV_IMMEDIATE_VALUE;
  return false;
}

pav_scalar_insn *pav_scalar_builder_mov(const pav_scalar_builder *b, const pav_scalar_reg &dst,
                                        const pav_scalar_reg &src) {
  return pav_scalar_builder_emit_new(b, PAV_OPCODE_MOV, dst, &src, 1);
}

pav_scalar_insn *pav_scalar_builder_emit_2src(const pav_scalar_builder *b, unsigned opcode,
                                              const pav_scalar_reg &dst, const pav_scalar_reg &s0,
                                              const pav_scalar_reg &s1) {
  pav_scalar_reg a = s0, c = s1;
  if (opcode == PAV_OPCODE_POW || opcode == PAV_OPCODE_INT_QUOT || opcode == PAV_OPCODE_INT_REM) {
    // When both operands need a move, the MOV of s1 stands before that of s0.
    c = legal_math_operand(b, s1);
    a = legal_math_operand(b, s0);
  }
  const pav_scalar_reg srcs[2] = {a, c};
  return pav_scalar_builder_emit_new(b, opcode, dst, srcs, 2);
}

pav_scalar_insn *pav_scalar_builder_resolve_send_dependency(const pav_scalar_builder *b,
                                                            uint32_t vgrf) {
  pav_scalar_builder eight = *b;
  // Eight channels of a 4-byte float are 32 bytes, so the MOV reads the first register of vgrf.
  eight.dispatch_width = 8;
  // A narrower builder may have a group at which eight channels cannot start.
  if (b->dispatch_width < 8)
    eight.group = 0;
  eight.annotation = "send dependency resolve";
  pav_scalar_reg src, null;
  pav_scalar_reg_init_float(&src, PAV_VGRF, vgrf);
  pav_scalar_reg_from_hw(&null, pav_null_reg());
  return pav_scalar_builder_mov(&eight, null, src);
}
