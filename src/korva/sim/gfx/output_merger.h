// What the output merger applies to every pixel a render-target write reaches, beside the
// per-target blend state: the samples of the rasterisation (3DSTATE_MULTISAMPLE's Number of
// Multisamples), the sample mask of 3DSTATE_SAMPLE_MASK, alpha-to-coverage and alpha-to-one
// (BLEND_STATE on generation 8, the first entry before it; a pixel shader may disable
// alpha-to-coverage on generation 8), whether the depth and stencil tests come before the pixel
// shader (3DSTATE_WM's Early Depth/Stencil Control; otherwise they come after it, which the
// other controls cannot tell apart without side effects korva-sim would reorder), and where the samples that pass the depth and stencil
// tests are counted (PS_DEPTH_COUNT).
#pragma once

#include <stdint.h>

struct ksim_output_merger_state {
   uint32_t samples = 1;          // samples per pixel
   uint32_t sample_mask = 0xffff; // bit n: sample n may be covered
   bool alpha_to_coverage = false, alpha_to_one = false;
   // Early Depth/Stencil Control asks for the tests before the pixel shader (Vulkan's early
   // fragment tests): failing pixels are not dispatched, and the shader's depth plays no part.
   bool early_tests = false;
   uint64_t *samples_passed = nullptr; // where passing samples of pixels without a shader are added
};

// Every sample of a pixel of `samples` samples.
inline uint32_t ksim_all_samples(uint32_t samples)
{
   return samples >= 32 ? UINT32_MAX : (1u << samples) - 1;
}
// The samples of a pixel the rasterisation covers whole and the sample mask lets through.
inline uint32_t ksim_pixel_samples(const ksim_output_merger_state &om)
{
   return ksim_all_samples(om.samples) & om.sample_mask;
}

// The samples alpha-to-coverage keeps of `samples` for an alpha: the first round(alpha * n)
// samples (none at or below 0, every one at or above 1; NaN keeps none), so that coverage grows
// with alpha as Vulkan asks.
uint32_t ksim_alpha_coverage(float alpha, uint32_t samples);
