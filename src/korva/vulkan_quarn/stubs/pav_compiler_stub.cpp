// STAND-IN for the back-end compiler context; see pav_compiler_stub.h.

#include "korva/vulkan_quarn/stubs/pav_compiler_stub.h"

#include "util/debug_options.h"
#include "util/memctx.h"

pav_compiler *pav_compiler_create(void *parent, const korva_device_info *devinfo)
{
   auto *c = (pav_compiler *)memctx_zalloc(parent, sizeof(pav_compiler));
   if (!c)
      return nullptr;
   c->devinfo = devinfo;
   // Generation 8 compiles every stage with the scalar back end; below it only fragment (4)
   // and compute (5) shaders.
   for (int s = 0; s < PAV_STAGE_COUNT; s++)
      c->scalar_stage[s] = devinfo->ver >= 8 || s == 4 || s == 5;
   c->precise_trig = util_debug_option_bool("KORVA_PRECISE_TRIG", false);
   return c;
}

uint64_t pav_compiler_config_value(const pav_compiler *compiler)
{
   return uint64_t(compiler->precise_trig) << 25;
}
