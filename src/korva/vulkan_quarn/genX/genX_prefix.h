// The name prefix of the generation a per-generation source is compiled for (KORVA_VERX10 70, 75
// or 80): OZK_GENX(name) is gfx7_name, gfx75_name or gfx8_name, and OZK_GENX_NAME the prefix as
// text, for messages that name the function.
#pragma once

#if KORVA_VERX10 == 70
#define OZK_GENX(name) gfx7_##name
#define OZK_GENX_NAME "gfx7_"
#elif KORVA_VERX10 == 75
#define OZK_GENX(name) gfx75_##name
#define OZK_GENX_NAME "gfx75_"
#elif KORVA_VERX10 == 80
#define OZK_GENX(name) gfx8_##name
#define OZK_GENX_NAME "gfx8_"
#else
#error "KORVA_VERX10 must be 70, 75 or 80"
#endif
