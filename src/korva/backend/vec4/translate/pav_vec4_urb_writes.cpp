// The URB writes that end a vertex of the vertex, tessellation-evaluation and geometry stages:
// every slot of the stage's output VUE map in order, the header slot (point size, layer and
// viewport index; before generation 6 the point width, the clip flags and the negative-RHW bit)
// and, before generation 6, the normalised device coordinates. Messages start at message
// register 1 with the stage's header and carry as many slots as fit.
#include "korva/backend/vec4/translate/pav_vec4_urb_writes.h"

#include "korva/backend/isa/pav_opcodes.h"

namespace {

constexpr int kPos = VARYING_SLOT_POS, kPsiz = VARYING_SLOT_PSIZ,
              kClip0 = VARYING_SLOT_CLIP_DIST0, kClip1 = VARYING_SLOT_CLIP_DIST1,
              kLayer = VARYING_SLOT_LAYER, kViewport = VARYING_SLOT_VIEWPORT,
              kNdc = PAV_VARYING_SLOT_NDC;
constexpr int kOutputVaryings = 96; // rows of output_regs

bool is_set(const pav_vec4_dst &reg)
{
   return reg.file != PAV_BAD_FILE;
}

pav_vec4_dst retyped(pav_vec4_dst d, unsigned type)
{
   d.type = type & 15;
   return d;
}

pav_vec4_dst masked(pav_vec4_dst d, unsigned mask)
{
   d.writemask = mask & 15;
   return d;
}

pav_vec4_src swizzled(pav_vec4_src s, unsigned swizzle)
{
   s.swizzle = swizzle & 0xff;
   return s;
}

pav_vec4_src imm(const pav_hw_reg &r)
{
   return pav_vec4_src_from_hw_reg(r);
}

pav_vec4_insn *mov(pav::vec4_visitor *v, const pav_vec4_dst &dst, const pav_vec4_src &src)
{
   return pav_vec4_visitor_emit(v, pav_vec4_make_mov(v, dst, src));
}

pav_vec4_dst new_vec4(pav::vec4_visitor *v, unsigned type)
{
   return pav_vec4_dst_from_reg_type(PAV_VGRF, pav_vgrf_alloc_new(&v->alloc, 1), type,
                                     PAV_WRITEMASK_XYZW);
}

// The length of a message of registers 1 to last: from generation 6 the data part after the
// header is an even number of registers.
unsigned message_length(const korva_device_info *devinfo, unsigned last)
{
   return devinfo->ver >= 6 ? last | 1 : last;
}

// The comparison of the clip distances of one register against 0 and the bits of the planes
// below it, per vertex in the x component of a new register.
pav_vec4_dst clip_flags(pav::vec4_visitor *v, const pav_vec4_dst &distances)
{
   pav_vec4_dst null = pav_vec4_dst_from_hw_reg(pav_null_reg());
   null.type = PAV_TYPE_F;
   null.writemask = PAV_WRITEMASK_XYZW;
   pav_vec4_src d = pav_vec4_src_from_dst(distances);
   pav_vec4_visitor_emit(v, pav_vec4_make_cmp(v, null, d, imm(pav_imm_f(0.0f)),
                                              PAV_CONDITIONAL_L));
   const pav_vec4_dst flags = new_vec4(v, PAV_TYPE_UD);
   pav_vec4_visitor_emit_op1(v, PAV_OPCODE_UNPACK_FLAGS_SIMD4X2, flags, imm(pav_imm_d(0)));
   return flags;
}

// The header slot before generation 6.
void emit_gen4_header(pav::vec4_visitor *v, const pav_vec4_dst &reg)
{
   const pav_vue_map &map = v->prog_info->vue_map;
   const bool has_psiz = map.varying_mask >> kPsiz & 1;
   const pav_vec4_dst &clip0 = v->output_regs[kClip0][0];
   const pav_vec4_dst &clip1 = v->output_regs[kClip1][0];
   const bool negative_rhw = v->compiler->is_gen40;
   if (!has_psiz && !is_set(clip0) && !negative_rhw) {
      mov(v, retyped(reg, PAV_TYPE_UD), imm(pav_imm_ud(0)));
      return;
   }
   const pav_vec4_dst h = new_vec4(v, PAV_TYPE_UD);
   const pav_vec4_dst h_w = masked(h, PAV_WRITEMASK_W);
   mov(v, h, imm(pav_imm_ud(0)));
   if (has_psiz) {
      v->current_note = "Point size";
      // The width in eighths of a pixel at bits 8 to 18.
      const pav_vec4_src psiz =
         swizzled(pav_vec4_src_from_dst(v->output_regs[kPsiz][0]), PAV_SWIZZLE_XXXX);
      pav_vec4_visitor_emit(v, pav_vec4_make_mul(v, h_w, psiz, imm(pav_imm_f(2048.0f))));
      pav_vec4_visitor_emit(v, pav_vec4_make_and(v, h_w, pav_vec4_src_from_dst(h_w),
                                                 imm(pav_imm_ud(0x7ff00))));
   }
   // The flags of each vertex are in its x component.
   if (is_set(clip0)) {
      v->current_note = "Clipping flags";
      const pav_vec4_dst f = clip_flags(v, clip0);
      pav_vec4_visitor_emit(v, pav_vec4_make_or(v, h_w, pav_vec4_src_from_dst(h_w),
                                                swizzled(pav_vec4_src_from_dst(f), PAV_SWIZZLE_XXXX)));
   }
   if (is_set(clip1)) {
      // Planes 4 to 7 at bits 4 to 7.
      const pav_vec4_dst f = clip_flags(v, clip1);
      const pav_vec4_src f_x = swizzled(pav_vec4_src_from_dst(f), PAV_SWIZZLE_XXXX);
      pav_vec4_visitor_emit(v, pav_vec4_make_shl(v, f, f_x, imm(pav_imm_ud(4))));
      pav_vec4_visitor_emit(v, pav_vec4_make_or(v, h_w, pav_vec4_src_from_dst(h_w), f_x));
   }
   pav_vec4_dst &ndc = v->output_regs[kNdc][0];
   if (negative_rhw && is_set(ndc)) {
      // A vertex with a negative 1/w gets bit 6 and NDC coordinates of 0.
      pav_vec4_dst null = pav_vec4_dst_from_hw_reg(pav_null_reg());
      null.type = PAV_TYPE_F;
      null.writemask = PAV_WRITEMASK_XYZW;
      const pav_vec4_src ndc_w =
         swizzled(pav_vec4_src_from_dst(ndc), pav_swizzle4(3, 3, 3, 3));
      pav_vec4_visitor_emit(v, pav_vec4_make_cmp(v, null, ndc_w, imm(pav_imm_f(0.0f)),
                                                 PAV_CONDITIONAL_L));
      pav_vec4_insn *bit = pav_vec4_visitor_emit(
         v, pav_vec4_make_or(v, h_w, pav_vec4_src_from_dst(h_w), imm(pav_imm_ud(1u << 6))));
      bit->predicate = PAV_PREDICATE_NORMAL;
      ndc.type = PAV_TYPE_F;
      pav_vec4_insn *zero = mov(v, ndc, imm(pav_imm_f(0.0f)));
      zero->predicate = PAV_PREDICATE_NORMAL;
   }
   mov(v, retyped(reg, PAV_TYPE_UD), pav_vec4_src_from_dst(h));
}

} // namespace

void pav_vec4_visitor_emit_ndc(pav::vec4_visitor *v)
{
   const pav_vec4_dst n = new_vec4(v, PAV_TYPE_F);
   v->output_regs[kNdc][0] = n;
   v->output_component_counts[kNdc][0] = 4;
   v->current_note = "NDC";
   const pav_vec4_src pos = pav_vec4_src_from_dst(v->output_regs[kPos][0]);
   const pav_vec4_src pos_w = swizzled(pos, pav_swizzle4(3, 3, 3, 3));
   pav_vec4_visitor_emit_op1(v, PAV_OPCODE_RCP, masked(n, PAV_WRITEMASK_W), pos_w);
   pav_vec4_visitor_emit(v, pav_vec4_make_mul(v, masked(n, PAV_WRITEMASK_X | PAV_WRITEMASK_Y |
                                                              PAV_WRITEMASK_Z),
                                              pos,
                                              swizzled(pav_vec4_src_from_dst(n),
                                                       pav_swizzle4(3, 3, 3, 3))));
}

void pav_vec4_visitor_emit_vue_header(pav::vec4_visitor *v, const pav_vec4_dst &reg)
{
   if (v->devinfo->ver < 6) {
      emit_gen4_header(v, reg);
      return;
   }
   mov(v, retyped(reg, PAV_TYPE_D), imm(pav_imm_d(0)));
   const pav_vec4_dst &psiz = v->output_regs[kPsiz][0];
   if (is_set(psiz)) {
      pav_vec4_src s = swizzled(pav_vec4_src_from_dst(psiz), PAV_SWIZZLE_XXXX);
      s.type = reg.type;
      mov(v, masked(reg, PAV_WRITEMASK_W), s);
   }
   // Layer and viewport index move bit for bit.
   const struct {
      int varying;
      unsigned mask;
   } ints[] = {{kLayer, PAV_WRITEMASK_Y}, {kViewport, PAV_WRITEMASK_Z}};
   for (const auto &i : ints) {
      pav_vec4_dst &out = v->output_regs[i.varying][0];
      if (!is_set(out))
         continue;
      out.type = PAV_TYPE_D;
      mov(v, masked(retyped(reg, PAV_TYPE_D), i.mask), pav_vec4_src_from_dst(out));
   }
}

pav_vec4_insn *pav_vec4_visitor_emit_generic_output(pav::vec4_visitor *v, pav_vec4_dst reg,
                                                    int varying, unsigned component)
{
   if (varying < 0 || varying >= kOutputVaryings || component > 3)
      return nullptr;
   const uint32_t count = v->output_component_counts[varying][component];
   if (count == 0)
      return nullptr;
   v->current_note = v->output_notes[varying];
   const pav_vec4_dst &out = v->output_regs[varying][component];
   if (!is_set(out))
      return nullptr;
   // Destination channel component + i reads component i of the output register.
   const pav_vec4_src src =
      swizzled(pav_vec4_src_from_dst(out), (unsigned)PAV_SWIZZLE_XYZW << (2 * component));
   // The move is a copy: an integer output keeps its bits whatever type the slot was given.
   reg.type = out.type;
   reg.writemask = (((1u << count) - 1) << component) & 15;
   return mov(v, reg, src);
}

void pav_vec4_visitor_emit_output_slot(pav::vec4_visitor *v, pav_vec4_dst reg, int varying)
{
   reg.type = PAV_TYPE_F;
   if (varying >= 0 && varying < kOutputVaryings)
      v->output_regs[varying][0].type = PAV_TYPE_F;
   switch (varying) {
   case kPsiz:
      v->current_note = "indices, point width, clip flags";
      pav_vec4_visitor_emit_vue_header(v, reg);
      break;
   case kNdc:
   case kPos: {
      v->current_note = varying == kNdc ? "NDC" : "gl_Position";
      const pav_vec4_dst &out = v->output_regs[varying][0];
      if (is_set(out))
         mov(v, reg, pav_vec4_src_from_dst(out));
      break;
   }
   case PAV_VARYING_SLOT_PAD:
      break;
   default:
      for (unsigned c = 0; c < 4; c++)
         pav_vec4_visitor_emit_generic_output(v, reg, varying, c);
      break;
   }
}

void pav::vec4_visitor::emit_output_slot(pav_vec4_dst reg, int varying)
{
   pav_vec4_visitor_emit_output_slot(this, reg, varying);
}

void pav_vec4_visitor_write_slots(pav::vec4_visitor *v, const pav_vec4_slot_writer &writer)
{
   const korva_device_info *devinfo = v->devinfo;
   const pav_vue_map &map = v->prog_info->vue_map;
   // Message register 0 is never used; the header is register 1.
   const unsigned last_usable = devinfo->ver == 6 ? 21 : 13;
   constexpr unsigned kMaxLength = 15;
   const int slots = map.slot_count < (int)PAV_VUE_MAP_ENTRIES ? map.slot_count
                                                               : (int)PAV_VUE_MAP_ENTRIES;
   int slot = 0;
   bool complete;
   do {
      const int first = slot;
      unsigned last = 1; // the last message register written
      while (slot < slots) {
         last++;
         writer.fill(v, writer.ctx,
                     pav_vec4_dst_from_reg_type(PAV_MESSAGE_REGISTER_FILE, last, PAV_TYPE_F,
                                                PAV_WRITEMASK_XYZW),
                     slot);
         slot++;
         if (last == last_usable || message_length(devinfo, last + 1) > kMaxLength)
            break;
      }
      complete = slot >= slots;
      v->current_note = "URB write";
      pav_vec4_insn *write = writer.write(v, writer.ctx, complete);
      write->base_mrf = 1;
      write->mlen = (uint8_t)message_length(devinfo, last);
      write->offset += (uint32_t)(first / 2);
   } while (!complete);
}

void pav_vec4_visitor_write_vertex(pav::vec4_visitor *v)
{
   v->build_urb_header(pav_vec4_dst_from_reg_type(PAV_MESSAGE_REGISTER_FILE, 1, PAV_TYPE_F,
                                                  PAV_WRITEMASK_XYZW));
   if (v->devinfo->ver < 6 && is_set(v->output_regs[kPos][0]))
      pav_vec4_visitor_emit_ndc(v);
   // Each slot through the stage's output-slot write, each message its write instruction.
   const pav_vec4_slot_writer writer = {
      [](pav::vec4_visitor *w, void *, pav_vec4_dst reg, int slot) {
         w->emit_output_slot(reg, w->prog_info->vue_map.slot_varying[slot]);
      },
      [](pav::vec4_visitor *w, void *, bool complete) { return w->make_urb_write(complete); },
      nullptr};
   pav_vec4_visitor_write_slots(v, writer);
}
