// The decoders of single commands: the data dump, state tracking (base addresses, the
// binding-table pool, GT_MODE), shader kernels, register writes, and the two decoder tables.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "korva/decode/korva_decode.h"
#include "korva/decode/korva_decode_internal.h"



namespace {

// Guesses from the bits alone whether a dword is worth printing as a float. Exponents 97 to 157
// cover magnitudes from 2^-30 to just under 2^31, so 0x3f800000 (exponent 127) passes, while a
// small integer such as 5 has exponent 0 and stays hex. Zero of either sign passes, and so does a
// dword whose low 16 bits are clear, which also lets through integers such as 0x00010000.
bool looks_like_float(uint32_t dw)
{
   const uint32_t exp = (dw >> 23) & 0xff;
   return (dw & 0x7fffffff) == 0 || (exp >= 97 && exp <= 157) || (dw & 0xffff) == 0;
}

// Serves the VS, GS, DS and HS rows of the handler table and tells them apart by the command's own
// name. Fields are collected first and used after the loop, so their order in the description does
// not matter.
void single_kernel(korva_decode_ctx *ctx, const uint32_t *p)
{
   korva_field_iter it;
   korva_decode_iter_command(ctx, &it, p);
   if (!it.group)
      return;
   uint64_t ksp = 0;
   // These defaults stand when the description lacks the matching field; a command with no
   // "Enable" field therefore counts as enabled.
   bool simd8 = ctx->devinfo.ver > 10, enabled = true;
   while (korva_field_iter_next(&it)) {
      if (strcmp(it.name, "Kernel Start Pointer") == 0)
         ksp = it.raw_value & 0xffffffff;
      else if (strcmp(it.name, "SIMD8 Dispatch Enable") == 0)
         simd8 = it.raw_value != 0;
      else if (strcmp(it.name, "Dispatch Mode") == 0)
         simd8 = strcmp(it.value, "SIMD8") == 0;
      else if (strcmp(it.name, "Dispatch Enable") == 0)
         simd8 = strcmp(it.value, "SIMD8") == 0;
      else if (strcmp(it.name, "Enable") == 0)
         enabled = it.raw_value != 0;
   }
   // The last branch below takes whatever is not VS, GS or DS. With the rows in the handler table
   // that is HS, so another command routed here would be labelled HS until it gets a branch of its
   // own.
   const char *name = korva_group_name(it.group), *type = nullptr, *stage = nullptr;
   if (strcmp(name, "3DSTATE_VS") == 0)
      type = "VS", stage = simd8 ? "SIMD8 vertex shader" : "vec4 vertex shader";
   else if (strcmp(name, "3DSTATE_GS") == 0)
      type = "GS", stage = simd8 ? "SIMD8 geometry shader" : "vec4 geometry shader";
   else if (strcmp(name, "3DSTATE_DS") == 0)
      type = "DS", stage = "tessellation evaluation shader";
   else
      type = "HS", stage = "tessellation control shader";
   if (enabled && ctx->disassemble) {
      ctx->disassemble(ctx, (uint32_t)ksp, type, stage);
      fprintf(ctx->fp, "\n");
   }
}

void mesh_task_shader(korva_decode_ctx *ctx, const uint32_t *p)
{
   korva_field_iter it;
   korva_decode_iter_command(ctx, &it, p);
   if (!it.group)
      return;
   uint64_t ksp = 0, local_x = 0, threads = 0;
   while (korva_field_iter_next(&it)) {
      if (strcmp(it.name, "Kernel Start Pointer") == 0)
         ksp = it.raw_value;
      else if (strcmp(it.name, "Local X Maximum") == 0)
         local_x = it.raw_value;
      else if (strcmp(it.name, "Number of Threads in GPGPU Thread Group") == 0)
         threads = it.raw_value;
   }
   const bool mesh = strcmp(korva_group_name(it.group), "3DSTATE_MESH_SHADER") == 0;
   // A local size or thread count of zero, which is also what a missing field leaves behind, means
   // there is no kernel to show.
   if (local_x && threads && ctx->disassemble) {
      ctx->disassemble(ctx, (uint32_t)ksp, mesh ? "MS" : "TS", mesh ? "mesh shader" : "task shader");
      fprintf(ctx->fp, "\n");
   }
}

// Handles the layout with two kernel slots, where a slot has its own pointer, enable and SIMD
// width, unlike korva_decode_ps_kernels, where there is one enable per width. The digit in the
// field name ties the three values of a slot together.
void ps_kernels_gfx20(korva_decode_ctx *ctx, const uint32_t *p)
{
   korva_field_iter it;
   korva_decode_iter_command(ctx, &it, p);
   if (!it.group)
      return;
   uint64_t ksp[2] = {0, 0};
   bool enabled[2] = {false, false}, simd32[2] = {false, false};
   while (korva_field_iter_next(&it)) {
      // The prefix is 21 characters long, so name[21] is the slot digit. The pointer is parsed
      // from the value text, which works for address and offset fields because they are printed as
      // 0x hex, a prefix strtoull accepts with base 16.
      if (strncmp(it.name, "Kernel Start Pointer ", 21) == 0) {
         const int i = it.name[21] - '0';
         if (i >= 0 && i < 2)
            ksp[i] = strtoull(it.value, nullptr, 16);
      } else if (strcmp(it.name, "Kernel 0 Enable") == 0 || strcmp(it.name, "Kernel 1 Enable") == 0) {
         // Index 7 holds the digit both in "Kernel 0 Enable" and in "Kernel[0] : SIMD Width". The
         // comparison needs an iterator without colours, since a coloured value has escape codes
         // around the word.
         enabled[it.name[7] - '0'] = strcmp(it.value, "true") == 0;
      } else if (strcmp(it.name, "Kernel[0] : SIMD Width") == 0 || strcmp(it.name, "Kernel[1] : SIMD Width") == 0) {
         // A named value reads as the number followed by the name in brackets, so the prefix "0 "
         // picks value 0 whatever its name is. Other text is taken as SIMD32.
         simd32[it.name[7] - '0'] = strncmp(it.value, "0 ", 2) != 0;
      }
   }
   for (int i = 0; i < 2; i++) {
      if (enabled[i] && ctx->disassemble)
         ctx->disassemble(ctx, (uint32_t)ksp[i], "FS", simd32[i] ? "SIMD32 fragment shader" : "SIMD16 fragment shader");
   }
   if (enabled[0] || enabled[1])
      fprintf(ctx->fp, "\n");
}

void decode_3dstate_ps(korva_decode_ctx *ctx, const uint32_t *p)
{
   // The lookup result is passed on unchecked because korva_decode_ps_kernels returns at once on a
   // null group.
   if (ctx->devinfo.ver < 20)
      korva_decode_ps_kernels(ctx, korva_spec_find_instruction(ctx->spec, ctx->engine, p), p, ctx->cmd_end);
   else
      ps_kernels_gfx20(ctx, p);
}

// Prints nothing; it records the base addresses in the context for the decoders that run after it.
void state_base_address(korva_decode_ctx *ctx, const uint32_t *p)
{
   korva_field_iter it;
   korva_decode_iter_command(ctx, &it, p);
   if (!it.group)
      return;
   uint64_t surface = 0, dynamic = 0, instruction = 0;
   bool surface_mod = false, dynamic_mod = false, instruction_mod = false;
   while (korva_field_iter_next(&it)) {
      if (strcmp(it.name, "Surface State Base Address") == 0)
         surface = it.raw_value;
      else if (strcmp(it.name, "Dynamic State Base Address") == 0)
         dynamic = it.raw_value;
      else if (strcmp(it.name, "Instruction Base Address") == 0)
         instruction = it.raw_value;
      else if (strcmp(it.name, "Surface State Base Address Modify Enable") == 0)
         surface_mod = it.raw_value != 0;
      else if (strcmp(it.name, "Dynamic State Base Address Modify Enable") == 0)
         dynamic_mod = it.raw_value != 0;
      else if (strcmp(it.name, "Instruction Base Address Modify Enable") == 0)
         instruction_mod = it.raw_value != 0;
   }
   // Applied after the loop because an address and its modify bit are separate fields that may
   // come in either order. A base whose modify bit is clear keeps the value set by an earlier
   // command, even if the command carries another address.
   if (surface_mod)
      ctx->surface_base = surface;
   if (dynamic_mod)
      ctx->dynamic_base = dynamic;
   if (instruction_mod)
      ctx->instruction_base = instruction;
}

void bt_pool_alloc(korva_decode_ctx *ctx, const uint32_t *p)
{
   korva_field_iter it;
   korva_decode_iter_command(ctx, &it, p);
   if (!it.group)
      return;
   uint64_t base = 0;
   bool enable = false;
   while (korva_field_iter_next(&it)) {
      if (strcmp(it.name, "Binding Table Pool Base Address") == 0)
         base = it.raw_value;
      else if (strcmp(it.name, "Binding Table Pool Enable") == 0)
         enable = it.raw_value != 0;
   }
   // From verx10 125 on the base is kept whatever the enable field says. Below that a disabled
   // pool is stored as 0, so with verx10 120 and enable clear an earlier pool address is dropped,
   // not kept.
   ctx->bt_pool_base = enable || ctx->devinfo.verx10 >= 125 ? base : 0;
}

void load_register_imm(korva_decode_ctx *ctx, const uint32_t *p)
{
   korva_group *g = korva_spec_find_instruction(ctx->spec, ctx->engine, p);
   int n = korva_group_length(g, p);
   // Pairs past the dwords the batch holds are not read.
   if (ctx->cmd_end && n > ctx->cmd_end - p)
      n = (int)(ctx->cmd_end - p);
   // Dword 0 is the header and the rest are offset and value pairs. A length of 5 gives two pairs;
   // a length cut to 4 gives (4 - 1) / 2 = 1, so a pair without its value is dropped. A length of
   // zero or less runs no iteration.
   for (int i = 0; i < (n - 1) / 2; i++) {
      const uint32_t offset = p[1 + 2 * i], value = p[2 + 2 * i];
      korva_group *reg = korva_spec_find_register(ctx->spec, offset);
      // A register with no description is skipped silently, and the pairs after it are still
      // decoded.
      if (!reg)
         continue;
      fprintf(ctx->fp, "register %s (0x%x): 0x%x\n", korva_group_name(reg), reg->register_offset, value);
      // The end pointer holds printing to one dword, as value is a local copy with nothing of the
      // register behind it.
      korva_print_group_bounded(ctx->fp, reg, reg->register_offset, &value, &value + 1, 0,
                                ctx->flags & KORVA_DECODE_COLOR, "    ", "");
      // This register also changes decoder state, so it has to be followed here in batch order for
      // later binding tables to be read with the right alignment.
      if (strcmp(korva_group_name(reg), "GT_MODE") == 0)
         korva_decode_gt_mode(ctx, offset, value);
   }
}

} // namespace

// Updates use_256B_binding_tables from one written value of the register at reg_offset; an unknown
// register leaves the context as it was.
void korva_decode_gt_mode(korva_decode_ctx *ctx, uint32_t reg_offset, uint32_t value)
{
   korva_group *reg = korva_spec_find_register(ctx->spec, reg_offset);
   if (!reg)
      return;
   korva_field_iter it;
   korva_field_iter_init(&it, reg, &value, 0, false);
   // Initialisation sets the end from the described length; this cuts it to the one dword that
   // exists behind &value.
   korva_field_iter_limit(&it, &value + 1);
   uint64_t alignment = 0;
   bool mask = false;
   while (korva_field_iter_next(&it)) {
      if (strcmp(it.name, "Binding Table Alignment") == 0)
         alignment = it.raw_value;
      else if (strcmp(it.name, "Binding Table Alignment Mask") == 0)
         mask = it.raw_value != 0;
   }
   // The write is masked: the alignment bit counts when its mask bit is set as well. With the mask
   // clear the earlier setting stays, even if the alignment bit reads 0.
   if (mask)
      ctx->use_256B_binding_tables = alignment != 0;
}

// Prints data as rows of dwords, in hex or, with KORVA_DECODE_FLOATS, as floats where the bits
// look like one. Sizes and pitch are in bytes.
void korva_decode_dump_data(korva_decode_ctx *ctx, uint32_t available, const void *data, uint32_t n,
                            int pitch, int max_lines)
{
   const uint32_t *dw = static_cast<const uint32_t *>(data);
   // Rounds down to whole dwords, so 10 usable bytes print two values and the last two bytes are
   // left out.
   const uint32_t count = std::min(available, n) / 4;
   if (count == 0) {
      fprintf(ctx->fp, "\n");
      return;
   }
   // Counts line breaks, starting at -1. With pitch 0 the test below already holds for the first
   // dword, so that leading break brings the count to 0 and max_lines 2 then gives two lines of
   // data. A negative max_lines sets no limit.
   int lines = -1;
   uint32_t since_pitch = 0, on_line = 0;
   for (uint32_t i = 0; i < count; i++) {
      // A row ends at the pitch, but a line holds at most 8 dwords. Pitch 48 gives a line of 8
      // values, then one of 4, and then the next row starts. The 64-bit product keeps the
      // comparison signed, so a negative pitch matches nothing and lines break at 8.
      if ((int64_t)4 * since_pitch == pitch || on_line == 8) {
         fprintf(ctx->fp, "\n");
         lines++;
         if (max_lines >= 0 && lines >= max_lines)
            break;
         fprintf(ctx->fp, "  ");
         // A wrap at 8 dwords leaves since_pitch running, because the row continues; clearing it
         // there would move the later row breaks.
         if ((int64_t)4 * since_pitch == pitch)
            since_pitch = 0;
         on_line = 0;
      } else {
         fprintf(ctx->fp, i == 0 ? "  " : " ");
      }
      const uint32_t v = dw[i];
      if ((ctx->flags & KORVA_DECODE_FLOATS) && looks_like_float(v)) {
         float f;
         memcpy(&f, &v, sizeof(f));
         fprintf(ctx->fp, "  %8.2f", (double)f);
      } else {
         fprintf(ctx->fp, "  0x%08x", v);
      }
      since_pitch++;
      on_line++;
   }
   fprintf(ctx->fp, "\n");
}

// Decodes the layout with one enable per SIMD width and up to three start pointers. Which pointer
// belongs to which width depends on how many widths are enabled, so nothing is disassembled until
// the loop has seen the fields.
void korva_decode_ps_kernels(korva_decode_ctx *ctx, korva_group *g, const uint32_t *p, const uint32_t *end)
{
   if (!g)
      return;
   korva_field_iter it;
   korva_field_iter_init(&it, g, p, 0, false);
   // A null end must not reach korva_field_iter_limit, where it would replace the end taken from
   // the group's length and leave the iteration unbounded.
   if (end)
      korva_field_iter_limit(&it, end);
   uint64_t ksp[3] = {0, 0, 0};
   bool enabled[3] = {false, false, false}; // SIMD8, SIMD16, SIMD32
   while (korva_field_iter_next(&it)) {
      if (strncmp(it.name, "Kernel Start Pointer ", 21) == 0) {
         int i = it.name[21] - '0';
         // Accepts a single digit from 0 to 2 and nothing after it, which keeps the index inside
         // ksp.
         if (i < 0 || i > 2 || it.name[22] != 0)
            continue;
         if (ctx->devinfo.ver == 4)
            i = 0;
         ksp[i] = strtoull(it.value, nullptr, 16);
      } else if (strcmp(it.name, "8 Pixel Dispatch Enable") == 0) {
         enabled[0] = strcmp(it.value, "true") == 0;
      } else if (strcmp(it.name, "16 Pixel Dispatch Enable") == 0) {
         enabled[1] = strcmp(it.value, "true") == 0;
      } else if (strcmp(it.name, "32 Pixel Dispatch Enable") == 0) {
         enabled[2] = strcmp(it.value, "true") == 0;
      }
   }
   const int count = enabled[0] + enabled[1] + enabled[2];
   // A width enabled alone uses pointer 0. Otherwise SIMD16 uses pointer 2 and SIMD32 pointer 1:
   // with SIMD8 and SIMD16 enabled, FS8 comes from ksp[0] and FS16 from ksp[2], while SIMD16 alone
   // comes from ksp[0].
   const uint64_t k8 = ksp[0], k16 = count == 1 ? ksp[0] : ksp[2], k32 = count == 1 ? ksp[0] : ksp[1];
   if (!ctx->disassemble) {
      return;
   }
   if (enabled[0])
      ctx->disassemble(ctx, (uint32_t)k8, "FS8", "SIMD8 fragment shader");
   if (enabled[1])
      ctx->disassemble(ctx, (uint32_t)k16, "FS16", "SIMD16 fragment shader");
   if (enabled[2])
      ctx->disassemble(ctx, (uint32_t)k32, "FS32", "SIMD32 fragment shader");
   if (count)
      fprintf(ctx->fp, "\n");
}

// Does for a state structure in memory what single_kernel does for a command, with the labels
// given by the caller. Both g and end must be valid, as neither is checked here.
void korva_decode_unit_state_kernel(korva_decode_ctx *ctx, korva_group *g, const uint32_t *p,
                                    const uint32_t *end, const char *short_name, const char *name)
{
   korva_field_iter it;
   korva_field_iter_init(&it, g, p, 0, false);
   korva_field_iter_limit(&it, end);
   uint64_t ksp = 0;
   // State with no "Enable" field is treated as enabled.
   bool enabled = true;
   while (korva_field_iter_next(&it)) {
      if (strcmp(it.name, "Kernel Start Pointer") == 0)
         ksp = it.raw_value & 0xffffffff;
      else if (strcmp(it.name, "Enable") == 0)
         enabled = it.raw_value != 0;
   }
   if (enabled && ctx->disassemble) {
      ctx->disassemble(ctx, (uint32_t)ksp, short_name, name);
      fprintf(ctx->fp, "\n");
   }
}

// Maps command names to decoders. The size is written out, so it must change with the rows: one
// row too many does not compile, and a size too large leaves entries with null pointers at the
// end. Several rows share a function, which then looks at the command's name again if it needs the
// stage.
const korva_decode_handler korva_decode_handler_table[43] = {
   {"COMPUTE_WALKER", korva_decode_compute_walker},
   {"EXECUTE_INDIRECT_DISPATCH", korva_decode_compute_walker},
   {"MEDIA_CURBE_LOAD", korva_decode_media_curbe_load},
   {"3DSTATE_VERTEX_BUFFERS", korva_decode_vertex_buffers},
   {"3DSTATE_INDEX_BUFFER", korva_decode_index_buffer},
   {"3DSTATE_VS", single_kernel},
   {"3DSTATE_GS", single_kernel},
   {"3DSTATE_DS", single_kernel},
   {"3DSTATE_HS", single_kernel},
   {"3DSTATE_PS", decode_3dstate_ps},
   {"3DSTATE_WM", decode_3dstate_ps},
   {"3DSTATE_MESH_SHADER", mesh_task_shader},
   {"3DSTATE_TASK_SHADER", mesh_task_shader},
   {"3DSTATE_CONSTANT_VS", korva_decode_constant_stage},
   {"3DSTATE_CONSTANT_GS", korva_decode_constant_stage},
   {"3DSTATE_CONSTANT_PS", korva_decode_constant_stage},
   {"3DSTATE_CONSTANT_HS", korva_decode_constant_stage},
   {"3DSTATE_CONSTANT_DS", korva_decode_constant_stage},
   {"3DSTATE_CONSTANT_ALL", korva_decode_constant_all},
   {"3DSTATE_BINDING_TABLE_POINTERS", korva_decode_binding_table_pointers_all},
   {"3DSTATE_BINDING_TABLE_POINTERS_VS", korva_decode_binding_table_pointers_stage},
   {"3DSTATE_BINDING_TABLE_POINTERS_HS", korva_decode_binding_table_pointers_stage},
   {"3DSTATE_BINDING_TABLE_POINTERS_DS", korva_decode_binding_table_pointers_stage},
   {"3DSTATE_BINDING_TABLE_POINTERS_GS", korva_decode_binding_table_pointers_stage},
   {"3DSTATE_BINDING_TABLE_POINTERS_PS", korva_decode_binding_table_pointers_stage},
   {"3DSTATE_SAMPLER_STATE_POINTERS_VS", korva_decode_sampler_pointers_stage},
   {"3DSTATE_SAMPLER_STATE_POINTERS_HS", korva_decode_sampler_pointers_stage},
   {"3DSTATE_SAMPLER_STATE_POINTERS_DS", korva_decode_sampler_pointers_stage},
   {"3DSTATE_SAMPLER_STATE_POINTERS_GS", korva_decode_sampler_pointers_stage},
   {"3DSTATE_SAMPLER_STATE_POINTERS_PS", korva_decode_sampler_pointers_stage},
   {"3DSTATE_SAMPLER_STATE_POINTERS", korva_decode_sampler_pointers_all},
   {"3DSTATE_VIEWPORT_STATE_POINTERS", korva_decode_viewport_pointers_gfx6},
   {"3DSTATE_VIEWPORT_STATE_POINTERS_CC", korva_decode_cc_viewport_pointers},
   {"3DSTATE_VIEWPORT_STATE_POINTERS_SF_CLIP", korva_decode_sf_clip_viewport_pointers},
   {"3DSTATE_BLEND_STATE_POINTERS", korva_decode_blend_pointers},
   {"3DSTATE_CC_STATE_POINTERS", korva_decode_cc_state_pointers},
   {"3DSTATE_DEPTH_STENCIL_STATE_POINTERS", korva_decode_depth_stencil_pointers},
   {"3DSTATE_SCISSOR_STATE_POINTERS", korva_decode_scissor_pointers},
   {"3DSTATE_SLICE_TABLE_STATE_POINTERS", korva_decode_slice_table_pointers},
   {"MI_LOAD_REGISTER_IMM", load_register_imm},
   {"3DSTATE_PIPELINED_POINTERS", korva_decode_pipelined_pointers},
   {"3DSTATE_CPS_POINTERS", korva_decode_cps_pointers},
   {"CONSTANT_BUFFER", korva_decode_constant_buffer},
};

// Commands whose effect later commands depend on. The first two handlers only update the context,
// so skipping them would leave later offsets resolved against old bases.
const korva_decode_handler korva_decode_state_table[3] = {
   {"STATE_BASE_ADDRESS", state_base_address},
   {"3DSTATE_BINDING_TABLE_POOL_ALLOC", bt_pool_alloc},
   {"MEDIA_INTERFACE_DESCRIPTOR_LOAD", korva_decode_interface_descriptor_load},
};
