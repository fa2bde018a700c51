// Time per surface layout for typical images (a 2D mip chain, a cube array, a multisampled
// depth surface), against a plain baseline in the same run: summing the bytes of the same mip
// chain laid out linearly without alignment.
#include <benchmark/benchmark.h>

#include <cstring>

#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_layout.h"

namespace {

struct bench_device {
  korva_device_info info;
  qsf_device dev;
  bench_device() {
    std::memset(&info, 0, sizeof(info));
    info.ver = 8;
    info.verx10 = 80;
    info.platform = KORVA_PLATFORM_VMR;
    std::memset(&dev, 0, sizeof(dev));
    qsf_device_setup_for_gpu(&dev, &info);
  }
};

qsf_surf_init_info request(int which) {
  qsf_surf_init_info i = {};
  i.dim = QSF_SURF_DIM_2D;
  i.depth = 1;
  i.samples = 1;
  i.tiling_flags = QSF_TILING_ANY_MASK;
  switch (which) {
  case 0: // 2D mip chain
    i.format = QSF_FORMAT_R8G8B8A8_UNORM_SRGB;
    i.width = i.height = 1024;
    i.levels = 11;
    i.array_len = 1;
    i.usage = QSF_USAGE_TEX | QSF_USAGE_RT;
    break;
  case 1: // cube array
    i.format = QSF_FORMAT_R16G16B16A16_FLOAT;
    i.width = i.height = 256;
    i.levels = 9;
    i.array_len = 6 * 4;
    i.usage = QSF_USAGE_TEX | QSF_USAGE_CUBE;
    break;
  default: // multisampled depth
    i.format = QSF_FORMAT_R32_FLOAT;
    i.width = 1920;
    i.height = 1080;
    i.levels = 1;
    i.array_len = 1;
    i.samples = 4;
    i.usage = QSF_USAGE_DEPTH | QSF_USAGE_TEX;
    break;
  }
  return i;
}

void BM_Layout(benchmark::State &state) {
  bench_device d;
  qsf_surf_init_info info = request(static_cast<int>(state.range(0)));
  qsf_surf surf;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qsf_surf_compute_layout(&d.dev, &surf, &info));
    benchmark::DoNotOptimize(surf.size_bytes);
  }
}
BENCHMARK(BM_Layout)->Arg(0)->Arg(1)->Arg(2);

void BM_BaselineLinearSum(benchmark::State &state) {
  qsf_surf_init_info info = request(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    uint64_t bytes = 0;
    for (uint32_t l = 0; l < info.levels; l++) {
      uint32_t w = info.width >> l ? info.width >> l : 1, h = info.height >> l ? info.height >> l : 1;
      benchmark::DoNotOptimize(w);
      bytes += uint64_t(w) * h * 4 * info.array_len * info.samples;
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_BaselineLinearSum)->Arg(0)->Arg(1)->Arg(2);

} // namespace

BENCHMARK_MAIN();
