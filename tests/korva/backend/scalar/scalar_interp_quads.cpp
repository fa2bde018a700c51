// The scalar-IR interpreter's derivatives: differences within 2x2 quads of channels.
#include "korva/backend/isa/pav_opcodes.h"
#include "scalar_interp_internal.h"

namespace scalar_interp_detail {

bool machine::quad_message() {
  const unsigned op = cur->opcode;
  if (op != PAV_OPCODE_DDX_COARSE && op != PAV_OPCODE_DDX_FINE && op != PAV_OPCODE_DDY_COARSE &&
      op != PAV_OPCODE_DDY_FINE)
    return false;
  if (cur->dst.hw.type != PAV_TYPE_F || cur->src[0].hw.type != PAV_TYPE_F)
    fail("derivatives of other than F values are not modelled");
  const bool x = op == PAV_OPCODE_DDX_COARSE || op == PAV_OPCODE_DDX_FINE;
  const bool coarse = op == PAV_OPCODE_DDX_COARSE || op == PAV_OPCODE_DDY_COARSE;
  const unsigned bit = x ? 1 : 2;
  // Every channel of a quad the instruction runs reads its quad's values.
  std::vector<num> results(cur->exec_size);
  for (unsigned c = 0; c < cur->exec_size; c++) {
    bool strict;
    if (!enabled(c, &strict))
      continue;
    const unsigned at = coarse ? c & ~3u : c;
    const num hi = read(0, at | bit, strict);
    const num lo = read(0, at & ~bit, strict);
    num d = hi;
    d.f = double(float(hi.f) - float(lo.f)); // single-precision arithmetic
    results[c] = d;
  }
  for (unsigned c = 0; c < cur->exec_size; c++) {
    bool strict;
    if (enabled(c, &strict))
      write(c, results[c]);
  }
  return true;
}

} // namespace scalar_interp_detail
