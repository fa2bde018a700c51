// The cost table of the performance model: what one instruction costs the front end and the
// back-end unit it runs on, and when its sources have been read and its results are written.
// This file is the reviewed data; pav_perf_costs.cpp only looks rows up.
//
// Every cost is linear in the instruction's sizes (pav_perf_insn_info): K(n) is a constant,
// SD(n), SX(n), SS(n) and SC(n) are n times sd, sx, ss and sc, and a sum of them adds up; NONE
// is 0. Generations are verx10 ranges (PAV_PERF_GEN_MAX: no upper bound), rows of one group are
// tried in order and the first one whose generation range and execution-type condition match
// wins. An opcode outside every group, or on a generation no row of its groups covers, has no
// cost: the model stops with an internal error.
#pragma once

// Back-end units.
#define PAV_PERF_UNITS(X) \
  X(FRONT_END, "front end") \
  X(FPU, "FPU") \
  X(EM, "extended math") \
  X(SAMPLER, "sampler") \
  X(PI, "pixel interpolator") \
  X(URB, "URB") \
  X(DC, "data cache") \
  X(RC, "render cache") \
  X(CC, "constant cache") \
  X(GATEWAY, "message gateway") \
  X(SPAWNER, "thread spawner") \
  X(NONE, "none")

// Conditions on the execution type tx: any, exactly F, at most 4 bytes, 8 bytes.
#define PAV_PERF_TX_CONDITIONS(X) \
  X(ANY, "") \
  X(F, ", tx F") \
  X(SIZE_LE4, ", size(tx) <= 4") \
  X(SIZE8, ", size(tx) 8")

// X(group) in table order; the opcodes of each group are listed in PAV_PERF_OPCODE_GROUPS.
#define PAV_PERF_GROUPS(X) \
  X(ALU_A) X(ALU_B) X(F32TO16) X(CSEL_BFE) X(MAD) X(LRP) X(DOT) X(FLOW) X(DO) X(FREE) \
  X(MATH) X(POW) X(INT_DIV) X(OLD_RCP) X(OLD_RSQ) X(OLD_EXP2) X(OLD_POW) X(OLD_TRIG) \
  X(OLD_SQRT) X(FB_WRITE) X(GS_SVB_WRITE) X(SAMPLER) X(UNTYPED_ATOMIC) X(UNTYPED_SURFACE) \
  X(SCRATCH) X(UNIFORM_PULL) X(URB) X(INTERP) X(FENCE) X(RND_MODE) X(FIND_LIVE) \
  X(LOAD_LIVE) X(BROADCAST) X(SHUFFLE) X(SEL_EXEC) X(QUAD_SWIZZLE) X(PACK_BYTES) \
  X(DDY_FINE) X(LINTERP) X(PACK_HALF) X(TCS_HEADERS) X(BARRIER_HEADERS) X(TES_INDIRECT) \
  X(MOV_INDIRECT) X(CS_TERMINATE) X(BARRIER)

// X(opcode enumerator suffix, group): an opcode may sit in groups of disjoint generations.
#define PAV_PERF_OPCODE_GROUPS(X) \
  X(MOV, ALU_A) X(CMP, ALU_A) X(ADD, ALU_A) X(MUL, ALU_A) X(MOV_FOR_SCRATCH, ALU_A) \
  X(MOV_RELOC_IMM, ALU_A) \
  X(SEL, ALU_B) X(NOT, ALU_B) X(AND, ALU_B) X(OR, ALU_B) X(XOR, ALU_B) X(SHR, ALU_B) \
  X(SHL, ALU_B) X(DIM, ALU_B) X(ASR, ALU_B) X(CMPN, ALU_B) X(F16TO32, ALU_B) X(BFREV, ALU_B) \
  X(BFI1, ALU_B) X(AVG, ALU_B) X(FRC, ALU_B) X(RNDU, ALU_B) X(RNDD, ALU_B) X(RNDE, ALU_B) \
  X(RNDZ, ALU_B) X(MAC, ALU_B) X(MACH, ALU_B) X(LZD, ALU_B) X(FBH, ALU_B) X(FBL, ALU_B) \
  X(CBIT, ALU_B) X(ADDC, ALU_B) X(SUBB, ALU_B) X(SAD2, ALU_B) X(SADA2, ALU_B) X(LINE, ALU_B) \
  X(NOP, ALU_B) X(SCRATCH_HEADER, ALU_B) X(CLUSTER_BROADCAST, ALU_B) X(MOV_BYTES, ALU_B) \
  X(UNPACK_UNIFORM, ALU_B) X(DOUBLE_TO_F32, ALU_B) X(DOUBLE_TO_D32, ALU_B) \
  X(DOUBLE_TO_U32, ALU_B) X(SINGLE_TO_DOUBLE, ALU_B) X(PICK_LOW_32BIT, ALU_B) \
  X(PICK_HIGH_32BIT, ALU_B) X(SET_LOW_32BIT, ALU_B) X(SET_HIGH_32BIT, ALU_B) \
  X(ZERO_OOB_PUSH_REGS, ALU_B) X(DDX_COARSE, ALU_B) X(DDX_FINE, ALU_B) X(DDY_COARSE, ALU_B) \
  X(PIXEL_X, ALU_B) X(PIXEL_Y, ALU_B) X(SET_SAMPLE_ID, ALU_B) X(SET_WRITE_OFFSET, ALU_B) \
  X(SET_VERTEX_COUNT, ALU_B) X(SET_DWORD_2, ALU_B) X(PREPARE_CHANNEL_MASKS, ALU_B) \
  X(SET_CHANNEL_MASKS, ALU_B) X(GET_INSTANCE_ID, ALU_B) X(SET_PRIMITIVE_ID, ALU_B) \
  X(GS_SVB_SET_DST_INDEX, ALU_B) X(TCS_GET_PRIMITIVE_ID, ALU_B) \
  X(TCS_SRC0_0_1_0_IS_ZERO, ALU_B) X(TES_GET_PRIMITIVE_ID, ALU_B) X(READ_SR_REG, ALU_B) \
  X(F32TO16, F32TO16) \
  X(CSEL, CSEL_BFE) X(BFE, CSEL_BFE) X(BFI2, CSEL_BFE) \
  X(MAD, MAD) \
  X(LRP, LRP) \
  X(DP4, DOT) X(DPH, DOT) X(DP3, DOT) X(DP2, DOT) \
  X(IF, FLOW) X(ELSE, FLOW) X(ENDIF, FLOW) X(WHILE, FLOW) X(BREAK, FLOW) X(CONTINUE, FLOW) \
  X(HALT, FLOW) \
  X(DO, DO) \
  X(UNDEF, FREE) X(SCHEDULING_FENCE, FREE) X(HALT_TARGET, FREE) \
  X(RCP, MATH) X(RSQ, MATH) X(SQRT, MATH) X(EXP2, MATH) X(LOG2, MATH) X(SIN, MATH) \
  X(COS, MATH) \
  X(POW, POW) \
  X(INT_QUOT, INT_DIV) X(INT_REM, INT_DIV) \
  X(RCP, OLD_RCP) X(RSQ, OLD_RSQ) X(EXP2, OLD_EXP2) X(INT_REM, OLD_EXP2) X(POW, OLD_POW) \
  X(SIN, OLD_TRIG) X(COS, OLD_TRIG) X(SQRT, OLD_SQRT) X(LOG2, OLD_SQRT) X(INT_QUOT, OLD_SQRT) \
  X(FB_WRITE, FB_WRITE) X(REP_FB_WRITE, FB_WRITE) \
  X(GS_SVB_WRITE, GS_SVB_WRITE) \
  X(TEX, SAMPLER) X(TXD, SAMPLER) X(TXF, SAMPLER) X(TXL, SAMPLER) X(TXS, SAMPLER) \
  X(TXB, SAMPLER) X(TXF_CMS, SAMPLER) X(TXF_CMS_W, SAMPLER) X(TXF_UMS, SAMPLER) \
  X(TXF_MCS, SAMPLER) X(LOD, SAMPLER) X(TG4, SAMPLER) X(TG4_OFFSET, SAMPLER) \
  X(SAMPLEINFO, SAMPLER) X(GET_BUFFER_SIZE, SAMPLER) X(VARYING_PULL_CONST_GFX4, SAMPLER) \
  X(PULL_CONSTANT_LOAD, SAMPLER) X(PULL_CONSTANT_LOAD_GFX7, SAMPLER) \
  X(UNTYPED_ATOMIC, UNTYPED_ATOMIC) \
  X(UNTYPED_SURFACE_READ, UNTYPED_SURFACE) X(UNTYPED_SURFACE_WRITE, UNTYPED_SURFACE) \
  X(GFX4_SCRATCH_READ, SCRATCH) X(GFX4_SCRATCH_WRITE, SCRATCH) X(GFX7_SCRATCH_READ, SCRATCH) \
  X(UNIFORM_PULL_CONST, UNIFORM_PULL) \
  X(VS_URB_WRITE, URB) X(GS_URB_WRITE, URB) X(GS_URB_WRITE_ALLOCATE, URB) \
  X(GS_THREAD_END, URB) X(FF_SYNC, URB) X(URB_READ, URB) X(TCS_URB_WRITE, URB) \
  X(TCS_RELEASE_INPUT, URB) X(TCS_THREAD_END, URB) \
  X(INTERP_SAMPLE, INTERP) X(INTERP_SHARED_OFFSET, INTERP) X(INTERP_PER_SLOT_OFFSET, INTERP) \
  X(MEMORY_FENCE, FENCE) X(INTERLOCK, FENCE) \
  X(RND_MODE, RND_MODE) X(FLOAT_CONTROL_MODE, RND_MODE) \
  X(FIND_LIVE_CHANNEL, FIND_LIVE) X(FIND_LAST_LIVE_CHANNEL, FIND_LIVE) \
  X(LOAD_LIVE_CHANNELS, LOAD_LIVE) \
  X(BROADCAST, BROADCAST) \
  X(SHUFFLE, SHUFFLE) \
  X(SEL_EXEC, SEL_EXEC) \
  X(QUAD_SWIZZLE, QUAD_SWIZZLE) \
  X(PACK_BYTES, PACK_BYTES) \
  X(DDY_FINE, DDY_FINE) \
  X(LINTERP, LINTERP) \
  X(PACK_HALF_2X16_SPLIT, PACK_HALF) \
  X(UNPACK_FLAGS_SIMD4X2, TCS_HEADERS) X(TCS_GET_INSTANCE_ID, TCS_HEADERS) \
  X(TCS_SET_INPUT_URB_OFFSETS, TCS_HEADERS) X(TCS_SET_OUTPUT_URB_OFFSETS, TCS_HEADERS) \
  X(TES_CREATE_INPUT_READ_HEADER, TCS_HEADERS) \
  X(GS_FF_SYNC_SET_PRIMITIVES, BARRIER_HEADERS) X(TCS_CREATE_BARRIER_HEADER, BARRIER_HEADERS) \
  X(TES_ADD_INDIRECT_URB_OFFSET, TES_INDIRECT) \
  X(MOV_INDIRECT, MOV_INDIRECT) \
  X(CS_TERMINATE, CS_TERMINATE) \
  X(BARRIER, BARRIER)

// X(group, first verx10, last verx10, tx condition, shared-function ids (bit s: sfid s; 0: any),
//   unit, df, db, ls, ld, la, lf).
#define PAV_PERF_COST_ROWS(X) \
  X(ALU_A, 70, 70, F, 0, FPU, SD(2), SX(2), NONE, K(14), K(10), K(20)) \
  X(ALU_A, 0, 70, ANY, 0, FPU, SD(2), SX(2), NONE, K(12), K(8), K(18)) \
  X(ALU_A, 75, 75, F, 0, FPU, SD(2), SX(2), NONE, K(12), K(8), K(18)) \
  X(ALU_A, 75, 75, ANY, 0, FPU, SD(2), SX(2), NONE, K(10), K(6), K(16)) \
  X(ALU_A, 80, 80, SIZE_LE4, 0, FPU, SD(2), SX(2), NONE, K(8), K(4), K(12)) \
  X(ALU_A, 80, 80, SIZE8, 0, FPU, SD(4), SX(4), NONE, K(12), K(8), K(16)) \
  X(ALU_B, 0, 70, ANY, 0, FPU, SD(2), SX(2), NONE, K(12), K(8), K(18)) \
  X(ALU_B, 75, 75, ANY, 0, FPU, SD(2), SX(2), NONE, K(10), K(6), K(16)) \
  X(ALU_B, 80, 80, SIZE_LE4, 0, FPU, SD(2), SX(2), NONE, K(8), K(4), K(12)) \
  X(ALU_B, 80, 80, SIZE8, 0, FPU, SD(4), SX(4), NONE, K(12), K(8), K(16)) \
  X(F32TO16, 70, 70, ANY, 0, FPU, SD(4), SX(4), NONE, K(12), K(8), K(18)) \
  X(F32TO16, 75, 75, ANY, 0, FPU, SD(4), SX(4), NONE, K(10), K(6), K(16)) \
  X(F32TO16, 80, 80, ANY, 0, FPU, SD(4), SX(4), NONE, K(8), K(4), K(12)) \
  X(CSEL_BFE, 70, 70, ANY, 0, FPU, SC(1) + SD(2), SX(2), NONE, K(12), K(8), K(18)) \
  X(CSEL_BFE, 75, 75, ANY, 0, FPU, SC(1) + SD(2), SX(2), NONE, K(10), K(6), K(16)) \
  X(CSEL_BFE, 80, 80, ANY, 0, FPU, SC(1) + SD(2), SX(2), NONE, K(8), K(4), K(12)) \
  X(MAD, 70, 70, F, 0, FPU, SC(1) + SD(2), SX(2), NONE, K(14), K(10), K(20)) \
  X(MAD, 60, 70, ANY, 0, FPU, SC(1) + SD(2), SX(2), NONE, K(12), K(8), K(18)) \
  X(MAD, 75, 75, F, 0, FPU, SC(1) + SD(2), SX(2), NONE, K(12), K(8), K(18)) \
  X(MAD, 75, 75, ANY, 0, FPU, SC(1) + SD(2), SX(2), NONE, K(10), K(6), K(16)) \
  X(MAD, 80, 80, SIZE_LE4, 0, FPU, SC(1) + SD(2), SX(2), NONE, K(8), K(4), K(12)) \
  X(MAD, 80, 80, SIZE8, 0, FPU, SC(1) + SD(4), SX(4), NONE, K(12), K(8), K(16)) \
  X(LRP, 60, 70, ANY, 0, FPU, SC(1) + SD(2), SX(2), NONE, K(12), K(8), K(18)) \
  X(LRP, 75, 75, ANY, 0, FPU, SC(1) + SD(2), SX(2), NONE, K(10), K(6), K(16)) \
  X(LRP, 80, 80, ANY, 0, FPU, SC(1) + SD(4), SX(4), NONE, K(12), K(8), K(16)) \
  X(DOT, 0, 70, ANY, 0, FPU, SD(2), SX(2), NONE, K(12), K(8), K(18)) \
  X(DOT, 75, 75, ANY, 0, FPU, SD(2), SX(2), NONE, K(10), K(6), K(16)) \
  X(DOT, 80, 80, ANY, 0, FPU, SD(2), SX(2), NONE, K(12), K(8), K(16)) \
  X(FLOW, 0, 70, ANY, 0, NONE, K(2), NONE, NONE, NONE, NONE, NONE) \
  X(FLOW, 75, 75, ANY, 0, NONE, K(6), NONE, NONE, NONE, NONE, NONE) \
  X(FLOW, 80, 80, ANY, 0, NONE, K(8), NONE, NONE, NONE, NONE, NONE) \
  X(DO, 0, 59, ANY, 0, NONE, K(2), NONE, NONE, NONE, NONE, NONE) \
  X(DO, 60, PAV_PERF_GEN_MAX, ANY, 0, NONE, NONE, NONE, NONE, NONE, NONE, NONE) \
  X(FREE, 0, PAV_PERF_GEN_MAX, ANY, 0, NONE, NONE, NONE, NONE, NONE, NONE, NONE) \
  X(MATH, 60, 70, ANY, 0, EM, SD(2), SX(2), NONE, K(14), NONE, NONE) \
  X(MATH, 75, 75, ANY, 0, EM, SD(2), SX(2), NONE, K(12), NONE, NONE) \
  X(MATH, 80, 80, ANY, 0, EM, SD(4) + K(-2), SX(4), NONE, K(16), NONE, NONE) \
  X(POW, 60, 70, ANY, 0, EM, SD(2), SX(4), NONE, K(22), NONE, NONE) \
  X(POW, 75, 75, ANY, 0, EM, SD(2), SX(4), NONE, K(20), NONE, NONE) \
  X(POW, 80, 80, ANY, 0, EM, SD(4) + K(-2), SX(8), NONE, K(24), NONE, NONE) \
  X(INT_DIV, 60, PAV_PERF_GEN_MAX, ANY, 0, EM, K(2), K(26), NONE, K(28), NONE, NONE) \
  X(OLD_RCP, 40, 59, ANY, 0, EM, K(2), SX(8), NONE, SD(8) + K(22), NONE, NONE) \
  X(OLD_RSQ, 40, 59, ANY, 0, EM, K(2), SX(16), NONE, SD(8) + K(44), NONE, NONE) \
  X(OLD_EXP2, 40, 59, ANY, 0, EM, K(2), SX(32), NONE, SD(8) + K(88), NONE, NONE) \
  X(OLD_POW, 40, 59, ANY, 0, EM, K(2), SX(64), NONE, SD(8) + K(176), NONE, NONE) \
  X(OLD_TRIG, 40, 59, ANY, 0, EM, K(2), SX(48), NONE, SD(8) + K(132), NONE, NONE) \
  X(OLD_SQRT, 40, 59, ANY, 0, EM, K(2), SX(24), NONE, SD(8) + K(66), NONE, NONE) \
  X(FB_WRITE, 0, PAV_PERF_GEN_MAX, ANY, 0, RC, K(2), SX(450), K(10), K(300), NONE, NONE) \
  X(GS_SVB_WRITE, 60, PAV_PERF_GEN_MAX, ANY, 0, RC, K(2), SX(450), K(10), K(300), NONE, NONE) \
  X(SAMPLER, 0, PAV_PERF_GEN_MAX, ANY, 0, SAMPLER, K(2), SX(16), SS(2) + K(8), SS(2) + K(750), \
    NONE, NONE) \
  X(UNTYPED_ATOMIC, 70, PAV_PERF_GEN_MAX, ANY, 0, DC, K(2), SX(400) + K(30), K(10), \
    SD(400) + K(100), NONE, NONE) \
  X(UNTYPED_SURFACE, 70, PAV_PERF_GEN_MAX, ANY, 0, DC, K(2), SX(20), K(10), K(100), NONE, NONE) \
  X(SCRATCH, 0, PAV_PERF_GEN_MAX, ANY, 0, DC, K(2), SX(8), K(10), K(100), NONE, NONE) \
  X(UNIFORM_PULL, 0, PAV_PERF_GEN_MAX, ANY, 0, CC, K(2), SX(16), K(10), K(100), NONE, NONE) \
  X(URB, 0, PAV_PERF_GEN_MAX, ANY, 0, URB, K(2), SX(6), K(32), K(200), NONE, NONE) \
  X(INTERP, 70, PAV_PERF_GEN_MAX, ANY, 0, PI, K(2), K(14), NONE, K(90), NONE, NONE) \
  X(FENCE, 70, PAV_PERF_GEN_MAX, ANY, 1u << 5, RC, K(2), K(30), K(10), K(300), NONE, NONE) \
  X(FENCE, 70, PAV_PERF_GEN_MAX, ANY, 1u << 6 | 1u << 10 | 1u << 12, DC, K(2), K(30), K(10), \
    K(100), NONE, NONE) \
  X(RND_MODE, 60, 70, ANY, 0, FPU, K(28), K(4), NONE, NONE, NONE, NONE) \
  X(RND_MODE, 75, 75, ANY, 0, FPU, K(24), K(4), NONE, NONE, NONE, NONE) \
  X(RND_MODE, 80, 80, ANY, 0, FPU, K(20), K(4), NONE, NONE, NONE, NONE) \
  X(FIND_LIVE, 70, 70, ANY, 0, FPU, K(40), K(6), NONE, K(12), K(8), K(18)) \
  X(FIND_LIVE, 75, 75, ANY, 0, FPU, K(36), K(6), NONE, K(10), K(6), K(16)) \
  X(FIND_LIVE, 80, 80, ANY, 0, FPU, K(2), K(2), NONE, K(8), K(4), K(12)) \
  X(LOAD_LIVE, 80, 80, ANY, 0, FPU, SD(2), SX(2), NONE, NONE, NONE, K(8)) \
  X(BROADCAST, 70, 70, ANY, 0, FPU, K(20), K(4), NONE, K(12), K(8), K(18)) \
  X(BROADCAST, 75, 75, ANY, 0, FPU, K(18), K(4), NONE, K(10), K(6), K(16)) \
  X(BROADCAST, 80, 80, ANY, 0, FPU, K(18), K(4), NONE, K(8), K(4), K(12)) \
  X(SHUFFLE, 60, 70, ANY, 0, FPU, SD(46), SX(46), NONE, K(12), K(8), K(18)) \
  X(SHUFFLE, 75, 75, ANY, 0, FPU, SD(44), SX(44), NONE, K(10), K(6), K(16)) \
  X(SHUFFLE, 80, 80, ANY, 0, FPU, K(42), K(42), NONE, K(8), K(4), K(12)) \
  X(SEL_EXEC, 0, 70, ANY, 0, FPU, SD(4) + K(12), SX(4), NONE, K(12), K(8), K(18)) \
  X(SEL_EXEC, 75, 75, ANY, 0, FPU, SD(4) + K(10), SX(4), NONE, K(10), K(6), K(16)) \
  X(SEL_EXEC, 80, 80, ANY, 0, FPU, SD(4) + K(8), SX(4), NONE, K(8), K(4), K(12)) \
  X(QUAD_SWIZZLE, 0, 70, ANY, 0, FPU, SD(8), SX(8), NONE, K(12), K(8), K(18)) \
  X(QUAD_SWIZZLE, 75, 75, ANY, 0, FPU, SD(8), SX(8), NONE, K(10), K(6), K(16)) \
  X(QUAD_SWIZZLE, 80, 80, ANY, 0, FPU, SD(8), SX(8), NONE, K(8), K(4), K(12)) \
  X(PACK_BYTES, 0, 70, ANY, 0, FPU, K(4), K(4), NONE, K(12), K(8), K(18)) \
  X(PACK_BYTES, 75, 75, ANY, 0, FPU, K(4), K(4), NONE, K(10), K(6), K(16)) \
  X(PACK_BYTES, 80, 80, ANY, 0, FPU, K(4), K(4), NONE, K(8), K(4), K(12)) \
  X(DDY_FINE, 0, 70, ANY, 0, FPU, SD(2), SX(2), NONE, K(14), K(10), K(20)) \
  X(DDY_FINE, 75, 75, ANY, 0, FPU, SD(2), SX(2), NONE, K(12), K(8), K(18)) \
  X(DDY_FINE, 80, 80, ANY, 0, FPU, SD(2), SX(2), NONE, K(8), K(4), K(12)) \
  X(LINTERP, 0, 70, ANY, 0, FPU, SD(2), SX(2), NONE, K(12), K(8), K(18)) \
  X(LINTERP, 75, 75, ANY, 0, FPU, SD(2), SX(2), NONE, K(10), K(6), K(16)) \
  X(LINTERP, 80, 80, ANY, 0, FPU, SD(4), SX(4), NONE, K(12), K(8), K(16)) \
  X(PACK_HALF, 70, 70, ANY, 0, FPU, SD(6) + K(24), SX(6), NONE, K(12), K(8), K(18)) \
  X(PACK_HALF, 75, 75, ANY, 0, FPU, SD(6) + K(20), SX(6), NONE, K(10), K(6), K(16)) \
  X(PACK_HALF, 80, 80, ANY, 0, FPU, SD(6) + K(16), SX(6), NONE, K(8), K(4), K(12)) \
  X(TCS_HEADERS, 0, 70, ANY, 0, FPU, K(30), K(6), NONE, K(12), K(8), K(18)) \
  X(TCS_HEADERS, 75, 75, ANY, 0, FPU, K(26), K(6), NONE, K(10), K(6), K(16)) \
  X(TCS_HEADERS, 80, 80, ANY, 0, FPU, K(22), K(6), NONE, K(8), K(4), K(12)) \
  X(BARRIER_HEADERS, 60, 70, ANY, 0, FPU, K(44), K(8), NONE, K(12), K(8), K(18)) \
  X(BARRIER_HEADERS, 75, 75, ANY, 0, FPU, K(38), K(8), NONE, K(10), K(6), K(16)) \
  X(BARRIER_HEADERS, 80, 80, ANY, 0, FPU, K(32), K(8), NONE, K(8), K(4), K(12)) \
  X(TES_INDIRECT, 70, 70, ANY, 0, FPU, K(16), K(4), NONE, K(12), K(8), K(18)) \
  X(TES_INDIRECT, 75, 75, ANY, 0, FPU, K(14), K(4), NONE, K(10), K(6), K(16)) \
  X(TES_INDIRECT, 80, 80, ANY, 0, FPU, K(12), K(4), NONE, K(8), K(4), K(12)) \
  X(MOV_INDIRECT, 0, 70, ANY, 0, FPU, K(34), K(34), NONE, K(12), K(8), K(18)) \
  X(MOV_INDIRECT, 75, 75, ANY, 0, FPU, K(34), K(34), NONE, K(10), K(6), K(16)) \
  X(MOV_INDIRECT, 80, 80, ANY, 0, FPU, K(34), K(34), NONE, K(8), K(4), K(12)) \
  X(CS_TERMINATE, 70, PAV_PERF_GEN_MAX, ANY, 0, SPAWNER, K(2), NONE, K(10), NONE, NONE, NONE) \
  X(BARRIER, 70, PAV_PERF_GEN_MAX, ANY, 0, GATEWAY, K(90), NONE, NONE, NONE, NONE, NONE)

// "send" by its shared-function id and message type (descriptor bits 14-17 on generation 7,
// 14-18 on generation 8, 13-16 before generation 7). X(printed kind, shared-function ids (bit s:
// sfid s), first verx10, last verx10, message types (bit t: type t; 0: any), unit, df, db, ls,
// ld); la and lf are 0 for every message. First match wins; no match stops the model.
#define PAV_PERF_SEND_ROWS(X) \
  X("sampler", 1u << 2, 60, PAV_PERF_GEN_MAX, 0, SAMPLER, K(2), SX(16), SS(2) + K(8), \
    SS(2) + K(750)) \
  X("render cache, type 6", 1u << 5, 70, PAV_PERF_GEN_MAX, 1u << 6, RC, K(2), SX(450) + K(30), \
    K(10), SD(400) + K(100)) \
  X("render cache", 1u << 5, 60, PAV_PERF_GEN_MAX, 0, RC, K(2), SX(450), K(10), K(300)) \
  X("URB", 1u << 6, 0, PAV_PERF_GEN_MAX, 0, URB, K(2), SX(6), K(32), K(200)) \
  X("constant cache", 1u << 9, 70, PAV_PERF_GEN_MAX, 0, CC, K(2), SX(16), K(10), K(100)) \
  X("data cache atomic", 1u << 10 | 1u << 12, 70, 70, 1u << 6, DC, K(2), SX(400) + K(30), \
    K(10), SD(400) + K(100)) \
  X("data cache atomic", 1u << 10 | 1u << 12, 75, PAV_PERF_GEN_MAX, \
    1u << 2 | 1u << 3 | 1u << 6 | 1u << 7, DC, K(2), SX(400) + K(30), K(10), SD(400) + K(100)) \
  X("data cache", 1u << 10 | 1u << 12, 70, PAV_PERF_GEN_MAX, 0, DC, K(2), SX(20), K(10), \
    K(100)) \
  X("pixel interpolator", 1u << 11, 70, PAV_PERF_GEN_MAX, 0, PI, K(2), K(14), NONE, K(90))
