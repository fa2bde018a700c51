// Colour values and a fixture that restores the debug flags, for the layout tests.
#pragma once

#include <gtest/gtest.h>

#include "korva/devinfo/korva_debug.h"
#include "korva/qsf/qsf_swizzle.h"

inline qsf_color_value qsf_test_words(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  qsf_color_value v;
  v.u32[0] = r;
  v.u32[1] = g;
  v.u32[2] = b;
  v.u32[3] = a;
  return v;
}

inline qsf_color_value qsf_test_floats(float r, float g, float b, float a) {
  qsf_color_value v;
  v.f32[0] = r;
  v.f32[1] = g;
  v.f32[2] = b;
  v.f32[3] = a;
  return v;
}

// Tests that set KORVA_DEBUG flags directly; the flags are read once per process, and each
// test gets them back as they were.
class QsfDebugFlagTest : public testing::Test {
protected:
  void SetUp() override {
    korva_debug_init_once();
    for (int i = 0; i < 3; i++)
      saved_[i] = korva_debug_flags[i];
  }
  void TearDown() override {
    for (int i = 0; i < 3; i++)
      korva_debug_flags[i] = saved_[i];
  }
  static void set_flag(uint32_t bit) {
    korva_debug_flags[bit / 32] |= 1u << (bit % 32);
  }
  uint32_t saved_[3];
};
