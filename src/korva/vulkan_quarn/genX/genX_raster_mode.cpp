// The rasterisation a pipeline gives a draw: the polygon mode the rasteriser really uses for a
// primitive topology (a geometry or tessellation stage decides it by its output), and from it
// the multisample rasterization mode (generations 7 and 7.5) or the line API mode of
// 3DSTATE_RASTER (generation 8).
#include "korva/backend/pav_program_info.h"
#include "korva/vulkan_quarn/genX/genX_pipeline_util.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_state.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"

namespace {

// The geometry program's output topology, a hardware primitive type.
uint32_t gs_polygon_mode(uint32_t topology, uint32_t polygon_mode)
{
   switch (topology) {
   case 1: // POINTLIST
      return OZK_POLYGON_POINT;
   case 2:  // LINELIST
   case 3:  // LINESTRIP
   case 16: // LINELOOP
      return OZK_POLYGON_LINE;
   default: // triangles, quads, polygons and rectangles
      return polygon_mode;
   }
}

} // namespace

uint32_t OZK_GENX(raster_polygon_mode)(const ozk_graphics_pipeline *p, uint32_t topology)
{
   if (const auto *gs = (const pav_gs_program_info *)ozk_pipeline_stage_prog(p, OZK_STAGE_GS))
      return gs_polygon_mode(gs->output_topology, p->polygon_mode);
   if (const auto *tes = (const pav_tes_program_info *)ozk_pipeline_stage_prog(p, OZK_STAGE_TES)) {
      switch (tes->output_topology) {
      case 0: return OZK_POLYGON_POINT;
      case 1: return OZK_POLYGON_LINE;
      default: return p->polygon_mode;
      }
   }
   switch (topology) {
   case VK_PRIMITIVE_TOPOLOGY_POINT_LIST:
      return OZK_POLYGON_POINT;
   case VK_PRIMITIVE_TOPOLOGY_LINE_LIST:
   case VK_PRIMITIVE_TOPOLOGY_LINE_STRIP:
   case VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY:
   case VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY:
      return OZK_POLYGON_LINE;
   default:
      return p->polygon_mode;
   }
}

#if KORVA_VERX10 < 80
uint32_t OZK_GENX(ms_rasterization_mode)(const ozk_graphics_pipeline *p, uint32_t polygon_mode)
{
   // 3: MSRASTMODE_ON_PATTERN, 0: MSRASTMODE_OFF_PIXEL.
   if (polygon_mode == OZK_POLYGON_LINE)
      return p->line_mode == VK_LINE_RASTERIZATION_MODE_RECTANGULAR ? 3 : 0;
   return p->rasterization_samples >= 2 ? 3 : 0;
}
#else
ozk_raster_line_msaa OZK_GENX(raster_line_msaa_mode)(uint32_t polygon_mode, uint32_t line_mode,
                                                     float line_width)
{
   if (polygon_mode != OZK_POLYGON_LINE)
      return {1, true};
   // Rectangular lines are rasterised as multisampled quads only while thinner than the width
   // the hardware draws them wider at.
   if (line_mode == VK_LINE_RASTERIZATION_MODE_RECTANGULAR)
      return {1, line_width < 1.0078125f};
   return {0, false};
}
#endif
