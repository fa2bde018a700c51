// The condition vector of the algebraic passes: one byte per condition number, computed from
// the compiler options, the float-controls mode and the stage (the last one made on a thread is
// kept for the next call that has the same).
#include "compiler/ir/algebraic/nir_algebraic_passes.h"

#include <cstring>

#include "compiler/ir/shader_enums.h"

namespace {

// The last vector made on this thread and all it was made from (the options, the float-control
// modes and the stage): the optimisation loop asks for it at every round with the same.
struct condition_memo {
   // Starts false because a thread_local object is zero-initialised, so the first call on each
   // thread builds a vector instead of matching zeroed fields.
   bool valid;
   // A copy and not a pointer, so the memo does not depend on how long a shader's options live,
   // and options edited in place show up as a difference.
   nir_algebraic_options options;
   uint32_t fc;
   // Only condition 206 looks at the stage, yet a change of stage alone makes the whole vector
   // again.
   unsigned stage;
   uint8_t out[NIR_ALGEBRAIC_CONDITIONS];
};
thread_local condition_memo memo;

void make_condition_vector(const nir_algebraic_options &o, uint32_t fc, unsigned stage,
                           uint8_t out[NIR_ALGEBRAIC_CONDITIONS]);

} // namespace

// Compares the shader's inputs with this thread's memo, calls make_condition_vector on a mismatch,
// then copies the bytes out. The caller owns its copy, so a later call for another shader cannot
// change a vector that is still in use.
void nir_algebraic_condition_vector(const nir_shader_ir *shader,
                                    uint8_t out[NIR_ALGEBRAIC_CONDITIONS])
{
   static const nir_algebraic_options kNone = {};
   const nir_algebraic_options &o = shader->options ? shader->options->algebraic : kNone;
   const uint32_t fc = shader->info.float_controls_execution_mode;
   const unsigned stage = shader->info.stage;
   condition_memo &m = memo;
   // memcmp covers padding bytes too; a difference there costs one more computation but never
   // gives a stale vector. A field added to the options takes part without an edit here, as long
   // as its value is stored inline and not behind a pointer.
   if (!m.valid || m.fc != fc || m.stage != stage ||
       memcmp(&m.options, &o, sizeof(nir_algebraic_options)) != 0) {
      make_condition_vector(o, fc, stage, m.out);
      // A bytewise copy carries the padding along, which the memcmp above needs to find the same
      // options equal on the next call.
      memcpy(&m.options, &o, sizeof(nir_algebraic_options));
      m.fc = fc;
      m.stage = stage;
      m.valid = true;
   }
   memcpy(out, m.out, NIR_ALGEBRAIC_CONDITIONS);
}

namespace {

// Fills a local bool array and turns it into bytes at the end. The array index is the condition
// number, so moving an entry changes what that number means wherever it is used.
void make_condition_vector(const nir_algebraic_options &o, uint32_t fc, unsigned stage,
                           uint8_t out[NIR_ALGEBRAIC_CONDITIONS])
{
   const uint32_t i64 = o.int64_lowering, f64 = o.fp64_lowering;
   auto has = [](uint32_t word, uint32_t bit) { return (word & bit) != 0; };
   // The three fma rows of one bit size: the split of ffma_weak, ffma_weak to ffma, and the
   // rows of the fusing conditions.
   auto weak_split = [&](uint32_t caps) { return !has(caps, 0x8); };
   // Not exclusive with weak_other: caps 0x1 satisfies only this one, while caps 0x3 satisfies
   // both, because 0x2 is enough for weak_other and does not block this test.
   auto weak_to_ffma = [&](uint32_t caps) {
      return has(caps, 0x1) && !has(caps, 0x4) && !has(caps, 0x8);
   };
   // Caps of zero count here, but a nonzero word needs 0x2 or 0x4. With caps 0x10 alone,
   // weak_split is true and both this and weak_to_ffma are false.
   auto weak_other = [&](uint32_t caps) {
      return caps == 0 || (!has(caps, 0x8) && (has(caps, 0x2) || has(caps, 0x4)));
   };
   // At most one of fuse_a and fuse_b holds for a given word. When 0x1 and 0x2 are both set, 0x4
   // decides: caps 0x13 gives fuse_a, caps 0x17 gives fuse_b. Without 0x10 neither holds.
   auto fuse_a = [&](uint32_t caps) {
      return has(caps, 0x10) && has(caps, 0x1) && !(has(caps, 0x2) && has(caps, 0x4));
   };
   auto fuse_b = [&](uint32_t caps) {
      return has(caps, 0x10) && has(caps, 0x2) && (has(caps, 0x4) || !has(caps, 0x1));
   };
   // The flush variant counts only while bit 0x2 of the float-controls mode is clear; native_fmulz
   // counts whatever the mode is.
   const bool fmulz = o.native_fmulz || (o.native_fmulz_flush && !has(fc, 0x2));
   const bool ffmaz = o.native_ffmaz_flush && !has(fc, 0x2);
   const bool no_fabs = !o.avoid_fabs_fma_fusion;

   // Starts all false, so a number without an assignment below would come out as 0 and not as an
   // indeterminate value.
   bool c[NIR_ALGEBRAIC_CONDITIONS] = {};
   c[0] = true;
   c[1] = !o.shift_multiply_avoided;
   c[2] = o.shift_multiply_avoided;
   // The has(i64, ...) and has(f64, ...) tests read the lowering words, in which a set bit asks
   // for a lowering, so a negated test means that the 64-bit operation is kept.
   c[3] = !o.shift_multiply_avoided && has(i64, 0x1) && !has(i64, 0x800);
   c[4] = o.expand_mul_2x32_64;
   c[5] = !o.expand_ftrunc || o.expand_ffloor;
   // Exact opposite of c[137]; both must keep testing the same mode bit.
   c[6] = has(fc, 0x400);
   c[7] = !o.expand_iadd_sat;
   c[8] = !o.expand_uadd_sat;
   c[9] = fmulz;
   // Conditions 11 to 19 repeat the same three tests for 16, 32 and 64 bits, each size with its
   // own capability word.
   c[10] = ffmaz;
   c[11] = weak_split(o.fma_caps16);
   c[12] = weak_to_ffma(o.fma_caps16);
   c[13] = weak_other(o.fma_caps16);
   c[14] = weak_split(o.fma_caps32);
   c[15] = weak_to_ffma(o.fma_caps32);
   c[16] = weak_other(o.fma_caps32);
   c[17] = weak_split(o.fma_caps64);
   c[18] = weak_to_ffma(o.fma_caps64);
   c[19] = weak_other(o.fma_caps64);
   c[20] = !o.native_sdot_4x8;
   c[21] = !o.native_udot_4x8;
   c[22] = !o.native_sudot_4x8;
   c[23] = !o.native_dot_2x16;
   c[24] = !o.native_udot_4x8_sat;
   c[25] = !o.native_sdot_4x8_sat;
   c[26] = !o.native_sudot_4x8_sat;
   c[27] = o.expand_flrp16;
   c[28] = !o.expand_flrp16;
   c[29] = o.expand_flrp32;
   c[30] = !o.expand_flrp32;
   c[31] = o.expand_flrp64;
   c[32] = !o.expand_flrp64;
   c[33] = !o.expand_fceil;
   c[34] = o.expand_ftrunc;
   // Bits 0x10 and 0x40 of the fp64 word steer conditions 35 to 43 together. With 0x18, c[35] and
   // c[37] hold and c[39] does not. With 0x48, c[35] still holds, c[37] is false, and c[41] holds
   // if expand_ffract is off. With 0x50, c[35], c[37], c[41] and c[43] are all false.
   c[35] = (o.expand_ftrunc || has(f64, 0x8)) && !(has(f64, 0x10) && has(f64, 0x40));
   c[36] = o.expand_ffloor;
   c[37] = (o.expand_ffloor || has(f64, 0x10)) && !has(f64, 0x40);
   c[38] = !o.expand_ffloor;
   c[39] = !o.expand_ffloor && !has(f64, 0x10);
   c[40] = o.expand_ffract;
   c[41] = !o.expand_ffract && !has(f64, 0x10) && has(f64, 0x40);
   c[42] = !o.expand_ffract;
   c[43] = !o.expand_ffract && !has(f64, 0x40);
   c[44] = o.expand_fceil;
   c[45] = o.expand_fdph;
   c[46] = !o.expand_fdph;
   c[47] = !has(fc, 0x8);
   c[48] = !has(fc, 0x10);
   c[49] = !has(fc, 0x20);
   c[50] = o.native_bfe && !o.expand_bfi_const;
   c[51] = o.native_bfe;
   c[52] = !o.expand_fsat;
   c[53] = !o.expand_iabs;
   c[54] = o.expand_fsat;
   c[55] = !o.expand_fsign;
   c[56] = !o.expand_fsign && !has(f64, 0x800);
   c[57] = !o.shift_multiply_avoided && o.no_native_umax;
   c[58] = !o.shift_multiply_avoided && o.no_native_umin;
   c[59] = !o.no_native_umax;
   c[60] = !o.no_native_umin;
   c[61] = true;
   // Here 0x400 acts like a missing umax for 64 bits, and 0x200 switches the condition off. With
   // native umax and a word of 0x400, c[62] holds (unless shift_multiply_avoided is set) and c[64]
   // does not; with 0x600 both are false.
   c[62] = !o.shift_multiply_avoided && !has(i64, 0x200) && (o.no_native_umax || has(i64, 0x400));
   c[63] = !o.shift_multiply_avoided && !has(i64, 0x200) && (o.no_native_umin || has(i64, 0x400));
   c[64] = !o.no_native_umax && !has(i64, 0x400);
   c[65] = !o.no_native_umin && !has(i64, 0x400);
   c[66] = !has(i64, 0x400);
   c[67] = o.expand_scmp;
   c[68] = o.expand_bfloat16_conversions;
   c[69] = !has(i64, 0x800000);
   c[70] = !o.expand_pack_64_2x32_split;
   c[71] = o.native_rotate16;
   c[72] = o.native_rotate32;
   c[73] = !o.native_rotate8;
   c[74] = !o.native_rotate16;
   c[75] = !o.native_rotate32;
   c[76] = o.native_shfr;
   c[77] = !o.native_rotate32 && o.native_shfr;
   c[78] = o.native_bitfield_select;
   c[79] = o.expand_fpow && fmulz;
   c[80] = o.expand_fpow;
   c[81] = !o.expand_fpow;
   c[82] = o.fdiv_as_rcp_mul;
   c[83] = o.expand_fsqrt;
   c[84] = !o.expand_fsqrt;
   c[85] = o.expand_sincos;
   c[86] = !has(f64, 0x4000);
   c[87] = !o.split_pack_64_4x16;
   c[88] = !o.expand_extract8;
   c[89] = !o.expand_extract16;
   c[90] = o.native_pack_32_4x8;
   // Opposite of c[94]: either split option alone turns this off and that one on.
   c[91] = !o.expand_pack_32_2x16_split && !o.expand_16bit_pack_split;
   // Unlike the pack pair, this is not the opposite of c[97]: with only expand_16bit_pack_split
   // set, both are true.
   c[92] = !o.expand_unpack_32_2x16_split;
   c[93] = o.expand_pack_64_2x32_split;
   c[94] = o.expand_16bit_pack_split || o.expand_pack_32_2x16_split;
   c[95] = o.pack_half_rtz;
   c[96] = o.expand_unpack_64_2x32_split;
   c[97] = o.expand_16bit_pack_split || o.expand_unpack_32_2x16_split;
   c[98] = !o.expand_unpack_64_2x32_split;
   c[99] = o.native_find_msb_rev;
   c[100] = !o.expand_ifind_msb;
   c[101] = !o.expand_ufind_msb;
   c[102] = !o.expand_find_lsb;
   c[103] = o.expand_fmod;
   c[104] = o.expand_uadd_carry;
   c[105] = o.expand_usub_borrow;
   c[106] = o.expand_hadd;
   c[107] = has(i64, 0x40) || o.expand_hadd64;
   c[108] = o.expand_mul_32x16;
   // Exact negation of c[153], so one of the two holds for any options. A term added to one has to
   // be added to the other to keep that.
   c[109] = has(i64, 0x1000000) || has(i64, 0x40) || o.expand_uadd_sat;
   c[110] = o.expand_uadd_sat;
   c[111] = o.expand_usub_sat;
   c[112] = has(i64, 0x100000);
   c[113] = has(i64, 0x200000);
   c[114] = has(i64, 0x400);
   c[115] = has(i64, 0x20);
   c[116] = o.expand_bitfield_extract32 && o.native_bfe;
   c[117] = o.native_bfm;
   // Excludes both c[119] and c[120], the versions for a native instruction. Those two do not
   // exclude each other: with native_find_msb_rev and native_uclz both set, each of them is true.
   c[118] = o.expand_ifind_msb && !o.native_find_msb_rev && !o.native_uclz;
   c[119] = o.expand_ifind_msb && o.native_find_msb_rev;
   c[120] = o.expand_ifind_msb && o.native_uclz;
   c[121] = o.expand_ufind_msb && o.native_find_msb_rev;
   c[122] = o.expand_ufind_msb && o.native_uclz;
   c[123] = o.native_find_msb_rev && !o.native_uclz;
   c[124] = o.expand_find_lsb;
   c[125] = o.expand_extract8;
   c[126] = o.expand_extract16;
   c[127] = o.expand_pack_unorm_2x16;
   // This and c[129] split expand_pack_unorm_4x8 by whether native_pack_32_4x8 exists, so exactly
   // one holds when the expansion is asked for. c[131] and c[132] do the same for snorm.
   c[128] = o.expand_pack_unorm_4x8 && !o.native_pack_32_4x8;
   c[129] = o.expand_pack_unorm_4x8 && o.native_pack_32_4x8;
   c[130] = o.expand_pack_snorm_2x16;
   c[131] = o.expand_pack_snorm_4x8 && !o.native_pack_32_4x8;
   c[132] = o.expand_pack_snorm_4x8 && o.native_pack_32_4x8;
   c[133] = o.expand_unpack_unorm_2x16;
   c[134] = o.expand_unpack_unorm_4x8;
   c[135] = o.expand_unpack_snorm_2x16;
   c[136] = o.expand_unpack_snorm_4x8;
   c[137] = !has(fc, 0x400);
   c[138] = o.expand_16bit_pack_split;
   c[139] = o.expand_isign;
   c[140] = !o.expand_isign;
   c[141] = o.expand_fsign;
   c[142] = has(f64, 0x800);
   c[143] = !o.amul_available && !o.keep_amul;
   c[144] = !o.native_umul24;
   c[145] = !o.native_umad24;
   c[146] = o.keep_amul && !o.native_mul24_relaxed;
   c[147] = !o.keep_amul && !o.native_mul24_relaxed;
   c[148] = o.native_umad24;
   c[149] = o.native_umul24 && !o.native_mul24_relaxed;
   c[150] = !o.native_umul24 && !o.native_mul24_relaxed;
   c[151] = o.expand_mul_high16;
   c[152] = !o.expand_usub_sat && o.vectorized_16bit_alu;
   c[153] = !o.expand_uadd_sat && !has(i64, 0x40) && !has(i64, 0x1000000);
   // With expand_bitfield_insert set, exactly one of c[154], c[155] and c[159] holds. bfm with bfi
   // gives c[155], bfm with only bitfield_select gives c[154], and no bfm, or bfm with neither
   // partner, gives c[159].
   c[154] = o.expand_bitfield_insert && o.native_bfm && !o.native_bfi && o.native_bitfield_select;
   c[155] = o.expand_bitfield_insert && o.native_bfm && o.native_bfi;
   c[156] = o.expand_bitfield_extract8;
   c[157] = o.expand_bitfield_extract16;
   c[158] = o.expand_bitfield_extract32 && !o.native_bfe;
   c[159] = o.expand_bitfield_insert &&
            (!o.native_bfm || (!o.native_bfi && !o.native_bitfield_select));
   c[160] = !o.expand_usub_sat;
   c[161] = !o.expand_usub_sat && !has(i64, 0x100000);
   c[162] = o.expand_iadd_sat;
   c[163] = o.narrow_cmp_from_8bit;
   c[164] = o.narrow_cmp_from_16bit;
   c[165] = o.vectorized_16bit_alu;
   c[166] = !o.native_ldexp;
   c[167] = o.native_ldexp;
   c[168] = !o.expand_bitfield_reverse;
   c[169] = o.native_msad;
   c[170] = o.native_f2e4m3fn_satfn;
   c[171] = o.expand_fisnormal;
   c[172] = o.expand_fquantize2f16;
   c[173] = o.expand_bfi_const;
   c[174] = !o.vectorized_16bit_alu;
   c[175] = has(i64, 0x800);
   c[176] = has(i64, 0x100);
   c[177] = o.native_unordered_cmp;
   c[178] = o.native_ford_funord;
   c[179] = o.native_imad;
   c[180] = o.native_iadd3;
   c[181] = o.native_f2i_sat;
   c[182] = o.native_f2u_sat;
   c[183] = fuse_a(o.fma_caps16);
   // The entries from here to c[196] read earlier elements of c, so they must stay after the ones
   // they build on. Each no_fabs variant is its base condition narrowed by avoid_fabs_fma_fusion.
   c[184] = c[183] && no_fabs;
   c[185] = fuse_b(o.fma_caps16);
   c[186] = c[185] && no_fabs;
   c[187] = fuse_a(o.fma_caps32);
   c[188] = c[187] && no_fabs;
   c[189] = fuse_b(o.fma_caps32);
   c[190] = c[189] && no_fabs;
   // Only the 32-bit fuse_a result is combined with ffmaz; the 16-bit and 64-bit groups have no
   // such entry.
   c[191] = c[187] && ffmaz;
   c[192] = c[191] && no_fabs;
   c[193] = fuse_a(o.fma_caps64);
   c[194] = c[193] && no_fabs;
   c[195] = fuse_b(o.fma_caps64);
   c[196] = c[195] && no_fabs;
   c[197] = o.native_fsub;
   c[198] = o.native_fsub && !has(f64, 0x200);
   c[199] = o.fneg_as_fmul;
   c[200] = o.native_isub || o.ineg_as_isub;
   c[201] = o.ineg_as_isub;
   c[202] = o.expand_iabs;
   c[203] = o.native_iadd3 && !has(i64, 0x2000000);
   c[204] = o.use_replicated_fdot;
   c[205] = o.expand_fround_even;
   // The one stage-dependent condition: vertex and geometry shaders get 0 whatever the option
   // says.
   c[206] = !o.no_ffma_chain_reassoc && stage != ZORN_SHADER_VERTEX &&
            stage != ZORN_SHADER_GEOMETRY;
   c[207] = o.native_bit_test;
   c[208] = !o.native_fcanonicalize;
   c[209] = !o.expand_insert8;
   c[210] = !o.expand_insert16;
   c[211] = o.expand_fmulz;
   c[212] = !o.native_mediump_conversions;
   // An explicit mode bit 0x40 overrides the default taken from the options.
   c[213] = o.f2f16_default_rtz && !has(fc, 0x40);
   c[214] = o.native_fcsel_cmp;
   c[215] = o.native_fcsel_cmp && !o.avoid_int_csel;
   c[216] = o.native_icsel_eqz16 && !o.avoid_int_csel;
   c[217] = o.native_icsel_eqz32 && !o.avoid_int_csel;
   c[218] = o.native_icsel_eqz64 && !o.avoid_int_csel;
   c[219] = o.native_f2i32_rtne;
   for (unsigned i = 0; i < NIR_ALGEBRAIC_CONDITIONS; i++)
      out[i] = c[i] ? 1 : 0;
}

} // namespace
