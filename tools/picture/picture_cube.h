// The loose check that a picture shows vkcube's spinning cube: vkcube's window is found by its
// clear colour, and in it the background and at least two other colours (the cube's faces, lit
// differently, and its texture) must each cover a plausible share.
#pragma once

#include <string>

#include "picture_png.h"

struct cube_verdict {
   bool drawn = false;
   std::string summary; // one line: where the window is and what covers it, or what is missing
};

cube_verdict picture_check_cube(const picture &p);
