// The text of scalar instructions as goldens, the listing with register pressure and nesting,
// and the per-pass dump files: their names, their folder, and the shaders never dumped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "korva/backend/scalar/gen/pav_compile_entries.h"
#include "korva/devinfo/korva_debug.h"
#include "dump_dir_kit.h"
#include "visitor_fixture.h"

namespace {

// Builds single instructions and small programs through visitor_fixture and compares their printed
// text with exact strings, down to the trailing spaces. The first three tests print one
// instruction per fresh fixture, and the listing test prints a whole program before and after its
// control-flow graph exists. Most later tests call pav_fs_pass_dump with a debug setting in force
// and compare the set of files it leaves in a scratch folder. Those tests keep one order: folder,
// environment, fixture, make() with the width, then the dump.
pav_scalar_reg imm(const pav_hw_reg &hw) { return hw_reg(hw); }

pav_scalar_reg arf(unsigned nr, unsigned subnr, unsigned type) {
  return hw_reg(pav_reg(PAV_ARCHITECTURE_REGISTER_FILE, nr, subnr, type, PAV_VSTRIDE_8,
                        PAV_WIDTH_8, PAV_HSTRIDE_1, PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW));
}

pav_scalar_reg file_reg(unsigned file, unsigned nr, unsigned type = PAV_TYPE_F) {
  pav_scalar_reg r;
  pav_scalar_reg_init(&r, file, nr, type);
  return r;
}

struct line_case {
  const char *what;
  const char *device;
  unsigned width;
  std::function<pav_scalar_insn *(visitor_fixture &)> build;
  const char *expected;
};

TEST(ScalarDump, InstructionLines) {
  const line_case cases[] = {
    {"predicated sel with a modifier: no flag suffix", "gen80", 8,
     [](visitor_fixture &f) {
       // Declarators are initialised left to right, so d takes number 0 and s number 1, as the
       // expected text needs. Two vgrf() calls inside one argument list would have no fixed order.
       const pav_scalar_reg d = f.vgrf(1), s = f.vgrf(1);
       pav_scalar_insn *i = f.emit(PAV_OPCODE_SEL, d, {s, imm(pav_imm_f(1.0f))});
       i->predicate = 1;
       i->predicate_inverse = 1;
       // Each flag register holds two subregisters: 1 prints as f0.1, and the 2 used by the cmp
       // case below prints as f1.0.
       i->flag_subreg = 1;
       i->cond_mod = PAV_CONDITIONAL_L;
       return i;
     },
     "(-f0.1) sel.l(8) vgrf0:F, vgrf1:F, 1f \n"},
    {"unpredicated sel reads its condition from 5 on", "gen80", 8,
     [](visitor_fixture &f) {
       const pav_scalar_reg d = f.vgrf(1), s = f.vgrf(1);
       pav_scalar_insn *i = f.emit(PAV_OPCODE_SEL, d, {s, imm(pav_imm_f(0.5f))});
       i->cond_mod = PAV_CONDITIONAL_GE;
       return i;
     },
     "sel.ge(8) vgrf0:F, vgrf1:F, 0.5f \n"},
    {"unpredicated sel writes the flag before 5", "gen40", 8,
     [](visitor_fixture &f) {
       const pav_scalar_reg d = f.vgrf(1), s = f.vgrf(1);
       pav_scalar_insn *i = f.emit(PAV_OPCODE_SEL, d, {s, imm(pav_imm_f(0.5f))});
       i->cond_mod = PAV_CONDITIONAL_GE;
       return i;
     },
     "sel.ge.f0.0(8) vgrf0:F, vgrf1:F, 0.5f \n"},
    {"cmp writes its flag", "gen80", 8,
     [](visitor_fixture &f) {
       const pav_scalar_reg s = f.vgrf(1, PAV_TYPE_D);
       pav_scalar_insn *i = f.emit(PAV_OPCODE_CMP, hw_reg(pav_retype(pav_null_reg(), PAV_TYPE_D)),
                                   {s, imm(pav_imm_d(0))});
       i->cond_mod = PAV_CONDITIONAL_NZ;
       i->flag_subreg = 2;
       return i;
     },
     "cmp.nz.f1.0(8) null:D, vgrf0:D, 0d \n"},
    {"second half of a split SIMD32 instruction", "gen80", 32,
     [](visitor_fixture &f) {
       const pav_scalar_reg d = f.vgrf(4), s = f.vgrf(4);
       // 64 bytes are two 32-byte registers, hence +2.0 on both operands. The trailing 16, 16
       // print as the width in mov(16) and as group16.
       return f.emit(PAV_OPCODE_MOV, with_offset(d, 64), {with_offset(s, 64)}, 16, 16);
     },
     "mov(16) vgrf0+2.0:F, vgrf1+2.0:F group16 \n"},
    {"SIMD16 instruction of a SIMD16 program", "gen80", 16,
     [](visitor_fixture &f) {
       const pav_scalar_reg d = f.vgrf(2), s = f.vgrf(2);
       return f.emit(PAV_OPCODE_MOV, d, {s});
     },
     "mov(16) vgrf0:F, vgrf1:F \n"},
    {"partly written destination", "gen80", 8,
     [](visitor_fixture &f) {
       // Two registers are allocated but eight floats fill only 32 of the 64 bytes. The +0.0 marks
       // such a partial access even though the offset is zero; the next case shows it for a
       // source.
       const pav_scalar_reg d = f.vgrf(2), s = f.vgrf(1);
       return f.emit(PAV_OPCODE_MOV, d, {s});
     },
     "mov(8) vgrf0+0.0:F, vgrf1:F \n"},
    {"partly read source", "gen80", 8,
     [](visitor_fixture &f) {
       const pav_scalar_reg d = f.vgrf(1), s = f.vgrf(2);
       return f.emit(PAV_OPCODE_MOV, d, {s});
     },
     "mov(8) vgrf0:F, vgrf1+0.0:F \n"},
    {"W immediate as the signed value of its storage", "gen80", 16,
     [](visitor_fixture &f) {
       const pav_scalar_reg d = f.vgrf(1, PAV_TYPE_W), s = f.vgrf(1, PAV_TYPE_W);
       // A 16-bit immediate is stored twice in its dword: -2 is 0xfffe, stored as 0xfffefffe,
       // which is -65538 when read as a signed 32-bit value.
       return f.emit(PAV_OPCODE_ADD, d, {s, imm(pav_imm_w(-2))});
     },
     "add(16) vgrf0:W, vgrf1:W, -65538d \n"},
    {"V immediate", "gen80", 16,
     [](visitor_fixture &f) {
       return f.emit(PAV_OPCODE_MOV, f.vgrf(1, PAV_TYPE_W), {imm(pav_imm_v(0x76543210))});
     },
     "mov(16) vgrf0:W, 76543210V \n"},
    {"saturate, modifiers and NoMask", "gen80", 8,
     [](visitor_fixture &f) {
       const pav_scalar_reg d = f.vgrf(1);
       pav_scalar_reg s = f.vgrf(1);
       s.hw.negate = 1;
       s.hw.abs = 1;
       pav_scalar_insn *i = f.emit(PAV_OPCODE_MOV, d, {s});
       i->saturate = 1;
       i->no_mask = 1;
       return i;
     },
     "mov.sat(8) vgrf0:F, -|vgrf1|:F NoMask \n"},
    {"message length and end of thread", "gen80", 8,
     [](visitor_fixture &f) {
       pav_scalar_insn *i = f.emit(PAV_OPCODE_FB_WRITE, pav_bad_reg, {});
       i->mlen = 3;
       i->eot = 1;
       return i;
     },
     "fb_write(8) (mlen: 3) (EOT) (null):UD,  \n"},
    {"files of the sources", "gen80", 8,
     [](visitor_fixture &f) {
       pav_scalar_reg u = file_reg(PAV_UNIFORM, 5);
       // The offset counts bytes and a uniform slot is four bytes, so 6 prints as +1.2: one slot
       // and two bytes more.
       u.offset = 6;
       // Asterisks depend on the position as well as the file: m4 gets them as a source but not as
       // a destination, while attr2 and u5 get them as destinations but not as sources.
       return f.emit(PAV_OPCODE_MAD, grf(3),
                     {u, file_reg(PAV_ATTR, 2), hw_reg(pav_message_reg(4))});
     },
     "mad(8) g3:F, u5+1.2<0>:F, attr2:F, ***m4***:F \n"},
    {"files of the destination: message register", "gen80", 8,
     [](visitor_fixture &f) {
       return f.emit(PAV_OPCODE_MOV, hw_reg(pav_message_reg(4)), {grf(2)});
     },
     "mov(8) m4:F, g2:F \n"},
    {"files of the destination: attribute", "gen80", 8,
     [](visitor_fixture &f) { return f.emit(PAV_OPCODE_MOV, file_reg(PAV_ATTR, 2), {grf(2)}); },
     "mov(8) ***attr2***:F, g2:F \n"},
    {"files of the destination: uniform", "gen80", 8,
     [](visitor_fixture &f) {
       pav_scalar_reg u = file_reg(PAV_UNIFORM, 5);
       u.offset = 8;
       return f.emit(PAV_OPCODE_MOV, u, {grf(2)});
     },
     "mov(8) ***u5***+2.0<0>:F, g2:F \n"},
    {"fixed-register strides come from the region", "gen80", 8,
     [](visitor_fixture &f) {
       return f.emit(PAV_OPCODE_ADD, arf(PAV_ARF_ACCUMULATOR, 0, PAV_TYPE_F),
                     {hw_reg(pav_scalar(pav_vec8_grf(2, 0))),
                      hw_reg(pav_stride(pav_vec8_grf(4, 0), PAV_VSTRIDE_16, PAV_WIDTH_8,
                                        PAV_HSTRIDE_2))});
     },
     "add(8) acc0:F, g2<0>:F, g4<2>:F \n"},
    {"no separator before an unused source", "gen80", 8,
     [](visitor_fixture &f) {
       const pav_scalar_reg d = f.vgrf(1), s = f.vgrf(1);
       return f.emit(PAV_OPCODE_ADD, d, {s, pav_bad_reg});
     },
     "add(8) vgrf0:F, vgrf1:F(null):UD \n"},
  };
  for (const line_case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each case restarts the numbering at vgrf0, which the expected strings rely
    // on.
    visitor_fixture f(c.device, ZORN_SHADER_FRAGMENT);
    f.make(c.width);
    pav_scalar_insn *insn = c.build(f);
    EXPECT_EQ(dump_line(f.v, insn), c.expected);
    // The visitor's slot 2 prints the same.
    char *buf = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buf, &size);
    static_cast<pav_backend_shader *>(f.v)->dump_insn(insn, stream);
    // open_memstream sets buf and size on a flush or close, so the stream is closed before they
    // are read. The buffer belongs to the caller, hence the free() below.
    fclose(stream);
    EXPECT_EQ(std::string(buf, size), c.expected);
    free(buf);
  }
}

// The subregister prints as given, so the 2 stays f0.2 and is not split as flag_subreg is.
// PAV_ARF_FLAG + 1 and the control register fall back to the generic arf form.
TEST(ScalarDump, ArchitectureRegisters) {
  struct {
    unsigned nr, subnr;
    const char *expected;
  } cases[] = {
    {PAV_ARF_NULL, 0, "mov(8) null:UW, 1u \n"},
    {PAV_ARF_ADDRESS, 2, "mov(8) a0.2:UW, 1u \n"},
    {PAV_ARF_ACCUMULATOR, 0, "mov(8) acc0:UW, 1u \n"},
    {PAV_ARF_FLAG, 2, "mov(8) f0.2:UW, 1u \n"},
    {PAV_ARF_FLAG + 1, 0, "mov(8) arf1.0:UW, 1u \n"},
    {PAV_ARF_CONTROL, 4, "mov(8) arf0.4:UW, 1u \n"},
  };
  for (const auto &c : cases) {
    visitor_fixture f("gen80", ZORN_SHADER_FRAGMENT);
    f.make(8);
    pav_scalar_insn *insn = f.emit(PAV_OPCODE_MOV, arf(c.nr, c.subnr, PAV_TYPE_UW),
                                   {imm(pav_imm_ud(1))});
    EXPECT_EQ(dump_line(f.v, insn), c.expected);
  }
}

TEST(ScalarDump, Immediates) {
  struct {
    pav_hw_reg value;
    const char *text;
  } cases[] = {
    {pav_imm_df(2.5), "2.500000df"},
    {pav_imm_f(-0.25f), "-0.25f"},
    {pav_retype(pav_imm_ud(0x3C00), PAV_TYPE_HF), "1hf"},
    {pav_imm_vf(0x40383000), "[0F, 1F, 1.5F, 2F]"},
    {pav_imm_q(-3), "-3q"},
    {pav_imm_uq(7), "7uq"},
    {pav_imm_d(-1), "-1d"},
    {pav_imm_w(5), "327685d"},
    {pav_imm_ud(0xffffffffu), "4294967295u"},
    {pav_imm_uw(5), "327685u"},
    {pav_imm_v(0x0000abcd), "0000abcdV"},
    {pav_imm_uv(0xfedcba98), "fedcba98UV"},
    {pav_retype(pav_imm_d(1), PAV_TYPE_B), "???"},
  };
  for (const auto &c : cases) {
    visitor_fixture f("gen80", ZORN_SHADER_FRAGMENT);
    f.make(8);
    pav_scalar_insn *insn = f.emit(PAV_OPCODE_MOV, hw_reg(pav_retype(pav_null_reg(), c.value.type)),
                                   {imm(c.value)});
    EXPECT_EQ(dump_line(f.v, insn), std::string("mov(8) null:") +
                                        pav_reg_type_letters(c.value.type) + ", " + c.text + " \n");
  }
}

// mov vgrf0 <- g1; if; mov vgrf1 <- vgrf0; else; mov vgrf1 <- 1.0; endif; add vgrf2 <- vgrf1, vgrf0.
void if_else_program(visitor_fixture &f) {
  const pav_scalar_reg r0 = f.vgrf(1), r1 = f.vgrf(1), r2 = f.vgrf(1);
  f.emit(PAV_OPCODE_MOV, r0, {grf(1)});
  f.emit(PAV_OPCODE_IF, pav_bad_reg, {})->predicate = 1;
  f.emit(PAV_OPCODE_MOV, r1, {r0});
  f.emit(PAV_OPCODE_ELSE, pav_bad_reg, {});
  f.emit(PAV_OPCODE_MOV, r1, {imm(pav_imm_f(1.0f))});
  f.emit(PAV_OPCODE_ENDIF, pav_bad_reg, {});
  f.emit(PAV_OPCODE_ADD, r2, {r1, r0});
  f.v->first_free_grf = 2;
}

TEST(ScalarDump, ListingWithPressureAndNesting) {
  visitor_fixture f("gen80", ZORN_SHADER_FRAGMENT);
  f.make(8);
  if_else_program(f);
  EXPECT_EQ(dump_all(f.v),
            "   0: mov(8) vgrf0:F, g1:F \n"
            "   1: (+f0.0) if(8) (null):UD,  \n"
            "   2: mov(8) vgrf1:F, vgrf0:F \n"
            "   3: else(8) (null):UD,  \n"
            "   4: mov(8) vgrf1:F, 1f \n"
            "   5: endif(8) (null):UD,  \n"
            "   6: add(8) vgrf2:F, vgrf1:F, vgrf0:F \n");
  // Building the graph switches dump_all to the annotated form. vgrf0 alone is live at 0 and 1,
  // vgrf1 joins it from 2 to 5, and the add reads both while writing vgrf2, so the counts are 1, 2
  // and 3. Instructions inside a branch indent by two spaces; else and endif stay at the outer
  // level.
  pav_backend_shader_ensure_cfg(f.v);
  EXPECT_EQ(dump_all(f.v),
            "{  1}    0: mov(8) vgrf0:F, g1:F \n"
            "{  1}    1: (+f0.0) if(8) (null):UD,  \n"
            "{  2}    2:   mov(8) vgrf1:F, vgrf0:F \n"
            "{  2}    3: else(8) (null):UD,  \n"
            "{  2}    4:   mov(8) vgrf1:F, 1f \n"
            "{  2}    5: endif(8) (null):UD,  \n"
            "{  3}    6: add(8) vgrf2:F, vgrf1:F, vgrf0:F \n"
            "Maximum   3 registers live at once.\n");
}

// ---- Pass dumps ----------------------------------------------------------------------------

TEST(ScalarDump, PassFilesByName) {
  // A file name is stage and width, shader name, two two-digit numbers and the pass name. In the
  // shader name a slash becomes _ and a pair of dots becomes __, taken from the left: the three
  // dots in a.b...c turn into __ and one remaining dot. Single dots stay.
  struct {
    const char *shader_name;
    const char *file;
  } cases[] = {
    {"blur", "FS16-blur-01-07-opt_cse"},
    {nullptr, "FS16-unnamed-01-07-opt_cse"}, // no name given
    // The application's name cannot leave the folder.
    {"../../etc/passwd", "FS16-______etc_passwd-01-07-opt_cse"},
    {"/abs", "FS16-_abs-01-07-opt_cse"},
    {"a.b...c", "FS16-a.b__.c-01-07-opt_cse"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    scratch_dir dir;
    dump_env env("optimizer", dir.path.c_str());
    visitor_fixture f("gen80", ZORN_SHADER_FRAGMENT, "placeholder");
    f.nir->info.name = c.shader_name;
    f.make(16);
    if_else_program(f);
    pav_backend_shader_ensure_cfg(f.v);
    pav_fs_pass_dump(f.v, f.nir, "opt_cse", 1, 7);
    // Comparing the whole set also catches an extra file, and a file written elsewhere would leave
    // the set empty. The content is the annotated listing, since the graph was built before the
    // dump.
    EXPECT_EQ(dir.files(), std::set<std::string>{c.file});
    EXPECT_EQ(slurp(dir.path + "/" + c.file), dump_all(f.v));
  }
}

TEST(ScalarDump, PassFilesOfEachStage) {
  struct {
    zorn_shader_stage stage;
    unsigned width;
    const char *file;
  } cases[] = {
    {ZORN_SHADER_VERTEX, 8, "VS8-s-00-12-lower_pack"},
    {ZORN_SHADER_GEOMETRY, 8, "GS8-s-00-12-lower_pack"},
    {ZORN_SHADER_COMPUTE, 32, "CS32-s-00-12-lower_pack"},
  };
  for (const auto &c : cases) {
    scratch_dir dir;
    dump_env env("optimizer", dir.path.c_str());
    visitor_fixture f("gen80", c.stage, "s");
    f.make(c.width);
    pav_fs_pass_dump(f.v, f.nir, "lower_pack", 0, 12);
    EXPECT_EQ(dir.files(), std::set<std::string>{c.file});
  }
}

// The default folder is the working directory.
TEST(ScalarDump, PassFilesDefaultToTheWorkingDirectory) {
  scratch_dir dir;
  const std::filesystem::path before = std::filesystem::current_path();
  // The working directory belongs to the whole process, so the old path is saved first and put
  // back after the dump; otherwise later tests would run inside the scratch folder.
  std::filesystem::current_path(dir.path);
  {
    dump_env env("optimizer", nullptr);
    visitor_fixture f("gen80", ZORN_SHADER_FRAGMENT, "here");
    f.make(8);
    pav_fs_pass_dump(f.v, f.nir, "opt_cse", 2, 3);
  }
  std::filesystem::current_path(before);
  EXPECT_EQ(dir.files(), std::set<std::string>{"FS8-here-02-03-opt_cse"});
}

// Shaders the driver builds itself (blits) are never dumped, nor anything without the flag.
TEST(ScalarDump, InternalShadersAndNoFlagWriteNothing) {
  for (bool internal : {false, true}) {
    // The cast is needed: a bare nullptr has its own type, and the braced list must deduce a
    // single element type.
    for (const char *debug : {"optimizer", "fs", static_cast<const char *>(nullptr)}) {
      // The null test comes first because a std::string must not be built from a null pointer. Of
      // the six combinations one writes a file: a shader that is not internal, with the optimizer
      // flag.
      const bool written = !internal && debug && std::string(debug) == "optimizer";
      scratch_dir dir;
      dump_env env(debug, dir.path.c_str());
      visitor_fixture f("gen80", ZORN_SHADER_FRAGMENT, "blit");
      f.nir->info.internal = internal;
      f.make(8);
      pav_fs_pass_dump(f.v, f.nir, "opt_cse", 0, 0);
      EXPECT_EQ(dir.files().size(), written ? 1u : 0u) << internal << " " << (debug ? debug : "-");
    }
  }
}

TEST(ScalarDump, DebugPrintWanted) {
  dump_env env("fs,cs", nullptr);
  visitor_fixture f("gen80", ZORN_SHADER_FRAGMENT);
  // The answer depends on the flag asked for, not on the shader's stage: this fragment shader gets
  // true for KORVA_DEBUG_CS because cs is in the list. Marking it internal below overrides even a
  // flag that is set.
  EXPECT_TRUE(pav_shader_debug_print_wanted(f.nir, KORVA_DEBUG_FS));
  EXPECT_TRUE(pav_shader_debug_print_wanted(f.nir, KORVA_DEBUG_CS)); // word 2
  EXPECT_FALSE(pav_shader_debug_print_wanted(f.nir, KORVA_DEBUG_VS));
  f.nir->info.internal = 1;
  EXPECT_FALSE(pav_shader_debug_print_wanted(f.nir, KORVA_DEBUG_FS));
}

} // namespace
