// The packers of the generation a per-generation source is compiled for (KORVA_VERX10 70, 75
// or 80), with KORVA_GENX(name) giving that generation's name of a packer or record.
#pragma once

#if KORVA_VERX10 == 70
#include "korva/genxml/gfx7_pack.h"
#define KORVA_GENX(name) gfx7_##name
#elif KORVA_VERX10 == 75
#include "korva/genxml/gfx75_pack.h"
#define KORVA_GENX(name) gfx75_##name
#elif KORVA_VERX10 == 80
#include "korva/genxml/gfx8_pack.h"
#define KORVA_GENX(name) gfx8_##name
#else
#error "KORVA_VERX10 must be 70, 75 or 80"
#endif
