// The stand-in compile of the stages whose back-end compile entries are not built yet (vertex,
// tessellation control, geometry, and tessellation evaluation on the generations where it is a
// vector stage). It keeps pipeline creation whole for them: the stage compiles to a small native
// kernel (three moves whose immediates are the relocated constant-data address and start offset,
// the end of the thread for compute and fragment programs, then constant data), with program
// data and statistics that describe it; vec4 stages get a width of 0. The compute and fragment
// forms serve the tests that install them in a device's table.
#include <cstdio>
#include <cstring>

#include "korva/backend/isa/pav_eu_codegen.h"
#include "korva/backend/isa/pav_eu_emit.h"
#include "korva/backend/isa/pav_eu_send.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/vulkan_quarn/genX_compute.h"
#include "korva/vulkan_quarn/genX_pipeline.h"
#include "korva/vulkan_quarn/ozk_device.h"
#include "korva/vulkan_quarn/ozk_physdev.h"
#include "korva/vulkan_quarn/ozk_pipeline.h"
#include "korva/vulkan_quarn/ozk_pipeline_ir.h"

namespace {

// One program of the stand-in kernel: the three relocated moves and a nop.
void emit_program(pav_eu_codegen *p)
{
   const uint32_t ids[] = {OZK_SHADER_RELOC_CONST_DATA_ADDR_LOW, OZK_SHADER_RELOC_CONST_DATA_ADDR_HIGH,
                           OZK_SHADER_RELOC_SHADER_START_OFFSET};
   for (uint32_t i = 0; i < 3; i++)
      pav_eu_emit_mov_reloc_imm(p, pav_retype(pav_vec1_grf(10 + i, 0), PAV_TYPE_UD), PAV_TYPE_UD,
                                ids[i]);
   pav_eu_emit_nop(p);
}

// A compute or fragment thread ends with the thread spawner's end-of-thread message, its payload
// a copy of the thread header; without it the thread would run on into the constant data (or, for
// a fragment kernel's first program, into the wider one). A fragment thread so ended writes no
// pixel.
void emit_thread_end(pav_eu_codegen *p)
{
   pav_eu_push_state(p);
   pav_eu_default_exec_size(p, 3);
   pav_eu_default_mask_control(p, 1);
   const pav_hw_reg payload = pav_retype(pav_vec8_grf(127, 0), PAV_TYPE_UD);
   pav_eu_emit_mov(p, payload, pav_retype(pav_vec8_grf(0, 0), PAV_TYPE_UD));
   pav_eu_emit_send_indirect(p, PAV_SFID_THREAD_SPAWNER, pav_retype(pav_null_reg(), PAV_TYPE_UW), payload,
                             pav_imm_ud(0), pav_message_desc(p->devinfo, 1, 0, false), true);
   pav_eu_pop_state(p);
}

} // namespace

const void *ozk_standin_compile(const pav_compiler *compiler, pav_compile_request *req)
{
   const unsigned stage = req->nir->info.stage;
   pav_eu_codegen p;
   pav_eu_codegen_init(&compiler->isa, &p, req->mem_ctx);
   emit_program(&p);
   if (stage == OZK_STAGE_CS || stage == OZK_STAGE_FS)
      emit_thread_end(&p);
   const uint32_t simd16_offset = p.next_insn_offset;
   if (stage == OZK_STAGE_FS) {
      emit_program(&p);
      emit_thread_end(&p);
   }
   static const uint32_t const_data[4] = {0x3f800000, 0, 0, 0x3f800000};
   const uint32_t const_offset = pav_eu_append_const_data(&p, const_data, sizeof(const_data), 16);
   uint32_t size = 0, num_relocs = 0;
   const void *code = pav_eu_take_program(&p, &size);
   const pav_shader_reloc *relocs = pav_eu_take_relocs(&p, &num_relocs);

   auto *prog = (pav_program_info *)req->prog_data;
   prog->stage = stage;
   prog->program_size = size;
   prog->const_data_offset = const_offset;
   prog->const_data_size = sizeof(const_data);
   prog->num_relocs = num_relocs;
   prog->relocs.set(relocs);
   prog->dispatch_grf_start_reg = 2;
   const uint32_t width = stage <= OZK_STAGE_GS && !compiler->scalar_stage[stage] ? 0 : 8;
   const uint32_t instructions = simd16_offset / 16;
   const uint32_t widths = stage == OZK_STAGE_FS ? 2 : 1;
   for (uint32_t i = 0; i < widths && req->stats; i++) {
      pav_compile_stats &st = req->stats[i];
      memset(&st, 0, sizeof(st));
      st.dispatch_width = width << i;
      st.max_dispatch_width = stage == OZK_STAGE_FS ? 16 : width;
      st.instructions = instructions;
      st.cycles = instructions * 2;
   }
   if (stage == OZK_STAGE_FS) {
      auto *fs = (pav_fragment_program_info *)req->prog_data;
      fs->dispatch_8 = fs->dispatch_16 = 1;
      fs->prog_offset_16 = simd16_offset;
      fs->dispatch_grf_start_reg_16 = 2;
      for (int32_t &slot : fs->urb_setup)
         slot = -1;
   } else if (stage == OZK_STAGE_CS) {
      auto *cs = (pav_compute_program_info *)req->prog_data;
      for (uint32_t i = 0; i < 3; i++)
         cs->local_size[i] = req->nir->info.workgroup_size[i];
      cs->prog_mask = 1;
      prog->total_shared = req->nir->info.shared_size;
   } else {
      auto *vue = (pav_vue_program_info *)req->prog_data;
      vue->dispatch_mode = width ? 3 : 2;
      vue->urb_entry_size = 1;
   }
   return code;
}
