// The hardware descriptions compiled into the library: one zlib stream holding the documents
// one after the other, a slice table locating each generation's document in the inflated bytes
// (a length of 0 for generations without one), and the file names under which imports find
// them. Generated at build time from the descriptions.
#pragma once

#include <stdint.h>

struct korva_spec_slice {
   uint32_t verx10;
   uint32_t offset;
   uint32_t length;
};

struct korva_spec_file {
   const char *name;
   uint32_t verx10;
};

inline constexpr unsigned KORVA_SPEC_EMBEDDED_ROWS = 14;

extern const uint8_t korva_spec_compressed[];
extern const uint32_t korva_spec_compressed_size;
extern const korva_spec_slice korva_spec_slices[KORVA_SPEC_EMBEDDED_ROWS];
extern const korva_spec_file korva_spec_files[KORVA_SPEC_EMBEDDED_ROWS];
