// The state records of generations 7, 7.5 and 8 that korva-sim's 3D-pipeline fixtures pack, under
// one name per record for every generation (gfx_state_types<80>::PS is gfx8_3DSTATE_PS), with
// their packers, lengths and headers; the records only one generation has are named in its
// specialisation.
#pragma once

#include <cstdint>

#include "korva/genxml/gfx75_pack.h"
#include "korva/genxml/gfx7_pack.h"
#include "korva/genxml/gfx8_pack.h"

// Maps the prefixed names of each generation's pack headers to one set of member names, so a
// fixture templated on the generation number can fill, pack and measure a record without spelling
// the prefix. The macro below holds the shared list, and each specialisation of gfx_state_types
// expands it with its own prefix, then adds by hand what the shared list can't hold. Everything is
// resolved at compile time and no state is kept. A name in the list must exist for all three
// prefixes: one that gfx7 lacks would stop the <70> specialisation from compiling, even if nobody
// used it. The macro is undefined at the end, so includers see only the templates.
#define GFX_STATE_TYPES(P) \
   using GS = P##_3DSTATE_GS;                                                            \
   static constexpr auto GS_pack = P##_3DSTATE_GS_pack;                                  \
   using URBGS = P##_3DSTATE_URB_GS;                                                     \
   static constexpr auto URBGS_pack = P##_3DSTATE_URB_GS_pack;                           \
   using HS = P##_3DSTATE_HS;                                                            \
   static constexpr auto HS_pack = P##_3DSTATE_HS_pack;                                  \
   using TE = P##_3DSTATE_TE;                                                            \
   static constexpr auto TE_pack = P##_3DSTATE_TE_pack;                                  \
   using DS = P##_3DSTATE_DS;                                                            \
   static constexpr auto DS_pack = P##_3DSTATE_DS_pack;                                  \
   using URBHS = P##_3DSTATE_URB_HS;                                                     \
   static constexpr auto URBHS_pack = P##_3DSTATE_URB_HS_pack;                           \
   using URBDS = P##_3DSTATE_URB_DS;                                                     \
   static constexpr auto URBDS_pack = P##_3DSTATE_URB_DS_pack;                           \
   static constexpr uint32_t GS_length = P##_3DSTATE_GS_length;                          \
   static constexpr uint32_t HS_length = P##_3DSTATE_HS_length;                          \
   static constexpr uint32_t TE_length = P##_3DSTATE_TE_length;                          \
   static constexpr uint32_t DS_length = P##_3DSTATE_DS_length;                          \
   using SBA = P##_STATE_BASE_ADDRESS;                                                   \
   using PS = P##_3DSTATE_PS;                                                            \
   using WM = P##_3DSTATE_WM;                                                            \
   using SBE = P##_3DSTATE_SBE;                                                          \
   using SF = P##_3DSTATE_SF;                                                            \
   using CLIP = P##_3DSTATE_CLIP;                                                        \
   using BTP = P##_3DSTATE_BINDING_TABLE_POINTERS_PS;                                    \
   using BSP = P##_3DSTATE_BLEND_STATE_POINTERS;                                         \
   using SSP = P##_3DSTATE_SCISSOR_STATE_POINTERS;                                       \
   using DR = P##_3DSTATE_DRAWING_RECTANGLE;                                             \
   using CPS = P##_3DSTATE_CONSTANT_PS;                                                  \
   using CVS = P##_3DSTATE_CONSTANT_VS;                                                  \
   using PRIM = P##_3DPRIMITIVE;                                                         \
   using VS = P##_3DSTATE_VS;                                                            \
   using VFS = P##_3DSTATE_VF_STATISTICS;                                                \
   using URBVS = P##_3DSTATE_URB_VS;                                                     \
   using IB = P##_3DSTATE_INDEX_BUFFER;                                                  \
   using END = P##_MI_BATCH_BUFFER_END;                                                  \
   using RSS = P##_RENDER_SURFACE_STATE;                                                 \
   using VB = P##_VERTEX_BUFFER_STATE;                                                   \
   using VE = P##_VERTEX_ELEMENT_STATE;                                                  \
   using BLEND_ENTRY = P##_BLEND_STATE_ENTRY;                                            \
   using SCISSOR_RECT = P##_SCISSOR_RECT;                                                \
   static constexpr auto SBA_pack = P##_STATE_BASE_ADDRESS_pack;                         \
   static constexpr auto PS_pack = P##_3DSTATE_PS_pack;                                  \
   static constexpr auto WM_pack = P##_3DSTATE_WM_pack;                                  \
   static constexpr auto SBE_pack = P##_3DSTATE_SBE_pack;                                \
   static constexpr auto SF_pack = P##_3DSTATE_SF_pack;                                  \
   static constexpr auto CLIP_pack = P##_3DSTATE_CLIP_pack;                              \
   static constexpr auto BTP_pack = P##_3DSTATE_BINDING_TABLE_POINTERS_PS_pack;          \
   static constexpr auto BSP_pack = P##_3DSTATE_BLEND_STATE_POINTERS_pack;               \
   static constexpr auto SSP_pack = P##_3DSTATE_SCISSOR_STATE_POINTERS_pack;             \
   static constexpr auto DR_pack = P##_3DSTATE_DRAWING_RECTANGLE_pack;                   \
   static constexpr auto CVS_pack = P##_3DSTATE_CONSTANT_VS_pack;                        \
   static constexpr auto PRIM_pack = P##_3DPRIMITIVE_pack;                               \
   static constexpr auto VS_pack = P##_3DSTATE_VS_pack;                                  \
   static constexpr auto VFS_pack = P##_3DSTATE_VF_STATISTICS_pack;                      \
   static constexpr auto URBVS_pack = P##_3DSTATE_URB_VS_pack;                           \
   static constexpr auto IB_pack = P##_3DSTATE_INDEX_BUFFER_pack;                        \
   static constexpr auto END_pack = P##_MI_BATCH_BUFFER_END_pack;                        \
   static constexpr auto RSS_pack = P##_RENDER_SURFACE_STATE_pack;                       \
   static constexpr auto VB_pack = P##_VERTEX_BUFFER_STATE_pack;                         \
   static constexpr auto VE_pack = P##_VERTEX_ELEMENT_STATE_pack;                        \
   static constexpr auto BLEND_ENTRY_pack = P##_BLEND_STATE_ENTRY_pack;                  \
   static constexpr auto SCISSOR_RECT_pack = P##_SCISSOR_RECT_pack;                      \
   static constexpr uint32_t SBA_length = P##_STATE_BASE_ADDRESS_length;                 \
   static constexpr uint32_t PS_length = P##_3DSTATE_PS_length;                          \
   static constexpr uint32_t WM_length = P##_3DSTATE_WM_length;                          \
   static constexpr uint32_t SBE_length = P##_3DSTATE_SBE_length;                        \
   static constexpr uint32_t SF_length = P##_3DSTATE_SF_length;                          \
   static constexpr uint32_t CLIP_length = P##_3DSTATE_CLIP_length;                      \
   static constexpr uint32_t BTP_length = P##_3DSTATE_BINDING_TABLE_POINTERS_PS_length;  \
   static constexpr uint32_t BSP_length = P##_3DSTATE_BLEND_STATE_POINTERS_length;       \
   static constexpr uint32_t SSP_length = P##_3DSTATE_SCISSOR_STATE_POINTERS_length;     \
   static constexpr uint32_t DR_length = P##_3DSTATE_DRAWING_RECTANGLE_length;           \
   static constexpr uint32_t PRIM_length = P##_3DPRIMITIVE_length;                       \
   static constexpr uint32_t RSS_length = P##_RENDER_SURFACE_STATE_length;               \
   static constexpr uint32_t VS_length = P##_3DSTATE_VS_length;                          \
   static constexpr uint32_t IB_length = P##_3DSTATE_INDEX_BUFFER_length;                \
   static constexpr uint32_t CVS_length = P##_3DSTATE_CONSTANT_VS_length;                \
   static constexpr uint32_t CPS_length = P##_3DSTATE_CONSTANT_PS_length;                \
   static constexpr uint32_t VB_header = P##_3DSTATE_VERTEX_BUFFERS_header;              \
   static constexpr uint32_t VE_header = P##_3DSTATE_VERTEX_ELEMENTS_header;             \
   static constexpr uint32_t CPS_header = P##_3DSTATE_CONSTANT_PS_header

// Declared but never defined, so a V other than 70, 75 or 80 is an incomplete type and fails to
// compile at its first use instead of falling back to another generation's layouts. V is the
// generation times ten, which lets 7.5 be an integer template argument (75) and keeps the values
// in order for tests such as V >= 80.
template <int V> struct gfx_state_types;
// P is pasted with ##, so the argument has to be the bare prefix: gfx7 turns P##_3DSTATE_GS_length
// into gfx7_3DSTATE_GS_length. The macro's last line has no semicolon, and the one written here
// ends the CPS_header declaration. There is no VF member in this specialisation, so templated code
// that names VF must keep it in a branch discarded for V = 70, such as if constexpr (V >= 75).
template <> struct gfx_state_types<70> { GFX_STATE_TYPES(gfx7); };
// Generation 7.5 is a full specialisation of its own and inherits nothing from <70>, so a member
// added by hand to one does not appear in the other.
template <> struct gfx_state_types<75> {
   // The prefix is gfx75, not gfx7, so GS here is gfx75_3DSTATE_GS, a type of its own even where a
   // record's fields match generation 7's. A packer must be given the record from the same
   // specialisation.
   GFX_STATE_TYPES(gfx75);
   using VF = gfx75_3DSTATE_VF;
   // VF and VF_pack are spelled the same in <80>, so one templated body can serve both
   // generations. No VF_length goes with them, so a caller needing the size has to take it from
   // elsewhere.
   static constexpr auto VF_pack = gfx75_3DSTATE_VF_pack;
};
// The only specialisation for which V >= 80 holds, so code under that test may use the members
// declared only here.
template <> struct gfx_state_types<80> {
   // Redefining in this body a name the macro already declares, such as PS, is a compile error, so
   // only names absent from the shared list can follow.
   GFX_STATE_TYPES(gfx8);
   using VF = gfx8_3DSTATE_VF;
   // Of the records added here, VF alone gets a packer alias. EXTRA, RASTER and SGVS are type
   // names only, so code that packs them has to name the packer and length through the gfx8
   // prefix, which ties that code to this generation.
   static constexpr auto VF_pack = gfx8_3DSTATE_VF_pack;
   using EXTRA = gfx8_3DSTATE_PS_EXTRA;
   using RASTER = gfx8_3DSTATE_RASTER;
   using SGVS = gfx8_3DSTATE_VF_SGVS;
};

#undef GFX_STATE_TYPES
