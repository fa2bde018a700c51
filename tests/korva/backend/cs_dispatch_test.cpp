// Compute SIMD-width selection and the dispatch shape: which widths a compile tries and why the
// others are refused, the width a dispatch picks, threads and the last thread's channel mask.
#include <gtest/gtest.h>

#include <string>

#include "backend_devices.h"
#include "korva/backend/pav_cs_dispatch.h"
#include "korva/backend/pav_simd_select.h"
#include "korva/devinfo/korva_debug.h"

namespace {

korva_device_info device_with_group_threads(int threads)
{
  korva_device_info d = backend_devinfo(80, KORVA_PLATFORM_VMR, true, true);
  d.max_cs_workgroup_threads = threads;
  return d;
}

pav_compute_program_info program(uint32_t x, uint32_t y, uint32_t z, uint32_t compiled,
                                 uint32_t spilled = 0)
{
  pav_compute_program_info p = {};
  p.local_size[0] = x;
  p.local_size[1] = y;
  p.local_size[2] = z;
  p.prog_mask = compiled;
  p.prog_spilled = spilled;
  return p;
}

// Runs a compile's selection where every width that is tried compiles (spilling from
// spill_from on); the reasons of the refused ones, "" for compiled widths.
struct selection {
  std::string reasons[3];
  int pick;
};

selection select(const korva_device_info &d, pav_compute_program_info *p, uint32_t required,
                 int spill_from = 3)
{
  pav_simd_selection_state s = {};
  s.device = &d;
  s.prog_data = p;
  s.required_width = required;
  selection out;
  for (unsigned i = 0; i < 3; i++) {
    if (pav_simd_should_compile(&s, i))
      pav_simd_mark_compiled(&s, i, (int)i >= spill_from);
    else
      out.reasons[i] = s.error[i];
  }
  out.pick = pav_simd_pick_width(&s);
  return out;
}

class CsDispatch : public ::testing::Test {
 protected:
  void SetUp() override { korva_debug_init_once(); }
};

TEST_F(CsDispatch, CompileSelectionRefusesWidthsWithTheirReasons)
{
  const korva_device_info d = device_with_group_threads(64);
  {
    // Eight invocations fit SIMD8; SIMD32 is not asked for.
    pav_compute_program_info p = program(8, 1, 1, 0);
    const selection s = select(d, &p, 0);
    EXPECT_EQ(s.reasons[0], "");
    EXPECT_EQ(s.reasons[1], "Workgroup size already fits in smaller SIMD");
    EXPECT_EQ(s.reasons[2], "SIMD32 not required (use KORVA_DEBUG=do32 to force)");
    EXPECT_EQ(s.pick, 0);
    EXPECT_EQ(p.prog_mask, 1u);
  }
  {
    // SIMD8 spills: the wider widths would too, and the spilled SIMD8 is what runs.
    pav_compute_program_info p = program(64, 1, 1, 0);
    const selection s = select(d, &p, 0, 0);
    EXPECT_EQ(s.reasons[1], "Would spill");
    EXPECT_EQ(s.reasons[2], "Would spill");
    EXPECT_EQ(s.pick, 0);
    EXPECT_EQ(p.prog_spilled, 7u);
  }
  {
    pav_compute_program_info p = program(64, 1, 1, 0);
    const selection s = select(d, &p, 16);
    EXPECT_EQ(s.reasons[0], "Different than required dispatch width");
    EXPECT_EQ(s.reasons[1], "");
    EXPECT_EQ(s.reasons[2], "Different than required dispatch width");
    EXPECT_EQ(s.pick, 1);
  }
  {
    // A variable workgroup size compiles every width.
    pav_compute_program_info p = program(0, 0, 0, 0);
    const selection s = select(d, &p, 0);
    EXPECT_EQ(s.reasons[0] + s.reasons[1] + s.reasons[2], "");
    EXPECT_EQ(s.pick, 2);
  }
  {
    // 1024 invocations need 128 SIMD8 threads, more than a group of 64 may have.
    pav_compute_program_info p = program(1024, 1, 1, 0);
    const selection s = select(device_with_group_threads(64), &p, 0);
    EXPECT_EQ(s.reasons[0], "Would need more than max_threads to fit all invocations");
    EXPECT_EQ(s.reasons[1], "");
  }
}

TEST_F(CsDispatch, ShapesFollowTheWidthAndTheLastThreadsChannels)
{
  const korva_device_info d = device_with_group_threads(64);
  struct row {
    uint32_t size[3];
    uint32_t compiled;
    uint32_t simd, threads, mask;
  } rows[] = {
    {{7, 1, 1}, 1, 8, 1, 0x7f},
    {{16, 1, 1}, 2, 16, 1, 0xffff},
    {{33, 1, 1}, 4, 32, 2, 0x1},
    {{8, 8, 1}, 1, 8, 8, 0xff},
    {{32, 1, 1}, 4, 32, 1, 0xffffffff},
    {{4, 3, 2}, 3, 16, 2, 0xff}, // the widest compiled width that did not spill
  };
  for (const row &r : rows) {
    const pav_compute_program_info p = program(r.size[0], r.size[1], r.size[2], r.compiled);
    const pav_cs_dispatch_shape s = pav_cs_dispatch_layout(&d, &p, nullptr);
    EXPECT_EQ(s.group_size, r.size[0] * r.size[1] * r.size[2]);
    EXPECT_EQ(s.simd_size, r.simd) << r.size[0];
    EXPECT_EQ(s.threads, r.threads) << r.size[0];
    EXPECT_EQ(s.right_mask, r.mask) << r.size[0];
  }
}

TEST_F(CsDispatch, AnotherGroupSizeReplaysTheSelectionOverTheCompiledWidths)
{
  // Compiled for 8 x 1 x 1 at SIMD8 and SIMD16: a group of 512 needs 64 SIMD8 threads, more than
  // the 32 allowed, so it runs at SIMD16 (32 threads).
  const korva_device_info d = device_with_group_threads(32);
  const pav_compute_program_info p = program(8, 1, 1, 3);
  const uint32_t big[3] = {512, 1, 1};
  EXPECT_EQ(pav_simd_width_for_group(&d, &p, big), 1);
  const pav_cs_dispatch_shape s = pav_cs_dispatch_layout(&d, &p, big);
  EXPECT_EQ(s.simd_size, 16u);
  EXPECT_EQ(s.threads, 32u);
  // Nothing compiled fits 2048 invocations: no width, and the shape falls back to SIMD8.
  const uint32_t huge[3] = {2048, 1, 1};
  EXPECT_EQ(pav_simd_width_for_group(&d, &p, huge), -1);
  EXPECT_EQ(pav_cs_dispatch_layout(&d, &p, huge).simd_size, 8u);
  // The program's own size takes the compile's pick.
  EXPECT_EQ(pav_simd_width_for_group(&d, &p, nullptr), 1);
}

TEST_F(CsDispatch, PushBytesAreThePerThreadBlockPerThreadAndTheCrossThreadBlock)
{
  pav_compute_program_info p = {};
  p.per_thread.size = 32;
  p.cross_thread.size = 96;
  EXPECT_EQ(pav_cs_push_const_total_bytes(&p, 3), 192u);
  EXPECT_EQ(pav_cs_push_const_total_bytes(&p, 0), 96u);
}

} // namespace
