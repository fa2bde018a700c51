// Debug flags of the driver, read once per process from the environment: KORVA_DEBUG,
// KORVA_SIMD_DEBUG, the frame range and breakpoint counters, the shader-dump filter and
// KORVA_VOSK.
#pragma once

#include <cstdint>

// Bit numbers of korva_debug_flags (several KORVA_DEBUG names share a bit).
enum korva_debug_bit : uint32_t {
  KORVA_DEBUG_TEX = 0,
  KORVA_DEBUG_BLIT = 1,
  KORVA_DEBUG_PERF = 2, // "fall" and "perf"
  KORVA_DEBUG_PERFMON = 3,
  KORVA_DEBUG_BAT = 4,
  KORVA_DEBUG_BUF = 5,
  KORVA_DEBUG_SYNC = 6,
  KORVA_DEBUG_SF = 7,
  KORVA_DEBUG_SUBMIT = 8,
  KORVA_DEBUG_URB = 9,
  KORVA_DEBUG_CLIP = 10,
  KORVA_DEBUG_STALL = 11,
  KORVA_DEBUG_NO_RESOURCE_BARRIER = 12,
  KORVA_DEBUG_BLORP = 13,
  KORVA_DEBUG_NODUALOBJ = 14,
  KORVA_DEBUG_OPTIMIZER = 15,
  KORVA_DEBUG_MDA = 16,
  KORVA_DEBUG_ANN = 17,
  KORVA_DEBUG_NO_OACONFIG = 18,
  KORVA_DEBUG_NO_FILL_OPT = 19,
  KORVA_DEBUG_SPILL_FS = 20,
  KORVA_DEBUG_SPILL_VEC4 = 21,
  KORVA_DEBUG_HEX = 22,
  KORVA_DEBUG_NOCOMPACT = 23,
  KORVA_DEBUG_L3 = 24,
  KORVA_DEBUG_NOCCS = 25, // "norbc" and "noccs"
  KORVA_DEBUG_NOHIZ = 26,
  KORVA_DEBUG_NOCCS_MODIFIER = 27,
  KORVA_DEBUG_COLOR = 28,
  KORVA_DEBUG_REEMIT = 29,
  KORVA_DEBUG_SOFT64 = 30,
  KORVA_DEBUG_BT = 31,
  KORVA_DEBUG_PC = 32,
  KORVA_DEBUG_NOFC = 33,
  KORVA_DEBUG_CAPTURE_ALL = 34,
  KORVA_DEBUG_PERF_SYMBOL_NAMES = 35,
  KORVA_DEBUG_SWSB_STALL = 36,
  KORVA_DEBUG_HEAPS = 37,
  KORVA_DEBUG_QSF = 38,
  KORVA_DEBUG_SPARSE = 39,
  KORVA_DEBUG_DRAW_BKP = 40,
  KORVA_DEBUG_DISPATCH_BKP = 41,
  KORVA_DEBUG_BAT_STATS = 42,
  KORVA_DEBUG_REG_PRESSURE = 43,
  KORVA_DEBUG_SHADER_PRINT = 44,
  KORVA_DEBUG_CL_QUIET = 45,
  KORVA_DEBUG_BVH_BLAS = 46,
  KORVA_DEBUG_BVH_TLAS = 47,
  KORVA_DEBUG_BVH_BLAS_IR_HDR = 48,
  KORVA_DEBUG_BVH_TLAS_IR_HDR = 49,
  KORVA_DEBUG_BVH_BLAS_IR_AS = 50,
  KORVA_DEBUG_BVH_TLAS_IR_AS = 51,
  KORVA_DEBUG_BVH_NO_BUILD = 52,
  KORVA_DEBUG_NO_SEND_GATHER = 53,
  KORVA_DEBUG_NO_VRT = 54,
  KORVA_DEBUG_RT_NOTRACE = 55,
  KORVA_DEBUG_SHADERS_LINENO = 56,
  // Per-stage dump bits.
  KORVA_DEBUG_VS = 57,
  KORVA_DEBUG_TCS = 58,
  KORVA_DEBUG_TES = 59,
  KORVA_DEBUG_GS = 60,
  KORVA_DEBUG_FS = 61,
  KORVA_DEBUG_TASK = 62,
  KORVA_DEBUG_MESH = 63,
  KORVA_DEBUG_CS = 64,
  KORVA_DEBUG_RT = 65,
  // Width vetoes; cleared again once they have been applied to the SIMD mask.
  KORVA_DEBUG_NO8 = 66,
  KORVA_DEBUG_NO16 = 67,
  KORVA_DEBUG_NO32 = 68,
  KORVA_DEBUG_DO32 = 69,
  // Compile every pixel shader's SIMD32 form, even where the SIMD16 estimate says it cannot win.
  KORVA_DEBUG_TRY32 = 70,
  KORVA_DEBUG_FLAG_BITS = 96,
};

// KORVA_DEBUG: bit b is bit b mod 32 of word b / 32.
extern uint32_t korva_debug_flags[3];
// KORVA_SIMD_DEBUG after the defaults and the width vetoes.
extern uint64_t korva_simd_debug_flags;
extern uint64_t korva_debug_batch_frame_start; // KORVA_DEBUG_BATCH_FRAME_START, default 0
extern uint64_t korva_debug_batch_frame_stop;  // KORVA_DEBUG_BATCH_FRAME_STOP, default all ones
extern uint32_t korva_debug_bkp_before_draw_count;
extern uint32_t korva_debug_bkp_after_draw_count;
extern uint64_t korva_shader_dump_filter;
extern uint32_t korva_debug_bkp_before_dispatch_count;
extern uint32_t korva_debug_bkp_after_dispatch_count;
// KORVA_VOSK: shader stages (1 << stage) compiled by the alternative compiler.
extern uint64_t korva_vosk_stage_mask;
extern uint32_t korva_vosk_stage_mask_low;
extern bool korva_vosk_parsed;

// KORVA_SIMD_DEBUG values.
enum : uint64_t {
  KORVA_SIMD_FS8 = 0x1,
  KORVA_SIMD_FS16 = 0x2,
  KORVA_SIMD_FS32 = 0x4,
  KORVA_SIMD_FS2X8 = 0x8,
  KORVA_SIMD_FS4X8 = 0x10,
  KORVA_SIMD_FS2X16 = 0x20,
  KORVA_SIMD_CS8 = 0x40,
  KORVA_SIMD_CS16 = 0x80,
  KORVA_SIMD_CS32 = 0x100,
  KORVA_SIMD_TS8 = 0x200,
  KORVA_SIMD_TS16 = 0x400,
  KORVA_SIMD_TS32 = 0x800,
  KORVA_SIMD_MS8 = 0x1000,
  KORVA_SIMD_MS16 = 0x2000,
  KORVA_SIMD_MS32 = 0x4000,
  KORVA_SIMD_RT8 = 0x8000,
  KORVA_SIMD_RT16 = 0x10000,
  KORVA_SIMD_RT32 = 0x20000,
};

// Reads the variables once per process (concurrent first callers wait for the result), then
// KORVA_VOSK. Returns 0.
int korva_debug_init_once(void);

// Fills the variables from the environment; the once-callback of korva_debug_init_once.
void korva_debug_read_env(void);

// The korva_debug_flags bit that asks for a shader stage's dumps (stages 0 to 14: VS, TCS, TES,
// GS, FS, CS, task, mesh, the six ray-tracing stages, kernel). KORVA_DEBUG_FLAG_BITS, which
// no flag uses, for any other stage.
uint64_t korva_debug_flag_for_stage(int stage);

// Whether bit b of korva_debug_flags is set; false for bits outside the set.
inline bool korva_debug_flag_test(uint64_t bit) {
  return bit < KORVA_DEBUG_FLAG_BITS && ((korva_debug_flags[bit / 32] >> (bit % 32)) & 1u) != 0;
}
