// STAND-IN for the surface-layout device context; see qsf_stub.h.

#include "korva/vulkan_quarn/stubs/qsf_stub.h"

void qsf_device_setup_for_gpu(qsf_device *dev, const korva_device_info *info)
{
   dev->info = info;
   dev->max_buffer_size = info->ver <= 6 ? (1ull << 27) : info->ver <= 8 ? (1ull << 30) : (1ull << 32);
}

uint32_t qsf_device_sample_count_mask(const qsf_device *dev)
{
   const int ver = dev->info->ver;
   if (ver >= 9 && ver <= 29)
      return 31;
   if (ver == 8 || ver >= 30)
      return 15;
   if (ver == 7)
      return 13;
   return ver == 6 ? 5 : 1;
}

bool qsf_format_can_sample(const korva_device_info *info, qsf_format format)
{
   // The ASTC LDR formats are sampled from generation 9 on.
   return format == QSF_FORMAT_ASTC_LDR_2D_4X4_FLT16 && info->verx10 >= 90;
}
