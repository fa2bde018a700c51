// Float controls of ALU and extended instructions (the module's fast-math defaults, the
// FPFastMathMode and NoContraction decorations), RelaxedPrecision's 16-bit computation, and
// the rounding modes of conversions.
#include "compiler/spirv/vtn_private.h"

namespace {

// Bits of an FPFastMathMode decoration.
constexpr uint32_t FAST_NOT_NAN = 0x1;
constexpr uint32_t FAST_NOT_INF = 0x2;
constexpr uint32_t FAST_NSZ = 0x4;
constexpr uint32_t FAST_ALLOW_CONTRACT = 0x10000;
constexpr uint32_t FAST_ALLOW_REASSOC = 0x20000;
constexpr uint32_t FAST_ALLOW_TRANSFORM = 0x40000;

// The float kind that decides a value's default controls: its base kind, member 0's for a
// struct, the element kind of a cooperative matrix.
unsigned float_kind_of(const vtn_value *val)
{
  // A null value or one without a type yields GLSL_TYPE_ERROR instead of a crash, so a caller may
  // pass a missing result or operand.
  if (!val || !val->type || !val->type->type)
    return GLSL_TYPE_ERROR;
  const glsl_type *t = val->type->type;
  // A struct result is judged by its first member alone. An empty struct has no member to ask and
  // gets the error kind.
  if (glsl_type_is_struct_or_interface(t)) {
    if (!glsl_type_length(t))
      return GLSL_TYPE_ERROR;
    t = glsl_type_member_type(t, 0);
  }
  if (glsl_get_base_kind(t) == GLSL_TYPE_COOP_MATRIX)
    return t->cmat.element_kind;
  return glsl_get_base_kind(t);
}

// The default word for the value's float kind. When vtn_fp_math_slot has no slot for the kind, the
// answer is 0, which adds no restriction when two words are ORed together.
uint32_t default_controls(vtn_translator *b, const vtn_value *val)
{
  const uint32_t *slot = vtn_fp_math_slot(b, float_kind_of(val));
  return slot ? *slot : 0;
}

struct fast_math_walk {
  uint32_t fast;     // the word an FPFastMathMode decoration gives
  // Needed beside the word itself: a mode that grants all six freedoms, 0x70007, gives fast == 0,
  // which must still replace the module defaults.
  bool fast_seen;
  bool no_contraction;
};

// Collects into the walk and touches no builder state. If a value carries several FPFastMathMode
// decorations, the last one visited wins, while NoContraction sticks once seen.
void fast_math_decoration_cb(vtn_translator *b, vtn_value *, int, const vtn_decoration *dec,
                             void *data)
{
  vtn_assert(b, dec->scope == VTN_DEC_DECORATION);
  auto *walk = static_cast<fast_math_walk *>(data);
  if (dec->decoration == SpvDecorationNoContraction) {
    walk->no_contraction = true;
    return;
  }
  if (dec->decoration != SpvDecorationFPFastMathMode)
    return;
  const uint32_t mode = vtn_dec_operand(b, dec, 0);
  // The decoration lists what is allowed and the control word lists what is forbidden, so each
  // absent bit sets a flag. Mode 0x7 gives no-contract, no-reassoc and no-transform; mode 0 sets
  // all six flags.
  uint32_t c = 0;
  if (!(mode & FAST_ALLOW_CONTRACT))
    c |= FP_MATH_NO_CONTRACT;
  if (!(mode & FAST_ALLOW_REASSOC))
    c |= FP_MATH_NO_REASSOC;
  if (!(mode & FAST_ALLOW_TRANSFORM))
    c |= FP_MATH_NO_TRANSFORM;
  if (!(mode & FAST_NSZ))
    c |= FP_MATH_PRESERVE_SZ;
  if (!(mode & FAST_NOT_NAN))
    c |= FP_MATH_PRESERVE_NAN;
  if (!(mode & FAST_NOT_INF))
    c |= FP_MATH_PRESERVE_INF;
  walk->fast = c;
  walk->fast_seen = true;
}

// A 16-bit leaf widened back to the 32-bit kind of its type.
nir_value *upconvert(nir_build_ctx *nb, unsigned kind, nir_value *v)
{
  // Anything not 16 bits wide was never narrowed and passes through, as does a null leaf.
  if (!v || v->bit_size != 16)
    return v;
  // The kind picks the extension: sign for INT, float conversion for FLOAT, zero extension for the
  // rest. The 16-bit value 0xffff becomes 0xffffffff as INT but 0x0000ffff as UINT.
  switch (kind) {
  case GLSL_TYPE_INT:
    return nir_builder_alu_1src(nb, nir_op_i2i32, v);
  case GLSL_TYPE_FLOAT:
    return nir_builder_alu_1src(nb, nir_op_f2f32, v);
  default:
    return nir_builder_alu_1src(nb, nir_op_u2u32, v);
  }
}

// A new tree of a scalar, vector or matrix tree whose value, or each column, passed through f.
vtn_ssa_tree *convert_leaves(vtn_translator *b, const vtn_ssa_tree *tree,
                             nir_value *(*f)(nir_build_ctx *, unsigned, nir_value *))
{
  const glsl_type *t = tree->type;
  const unsigned kind = glsl_get_base_kind(t);
  // The new tree keeps the old type, so after narrowing a FLOAT tree holds 16-bit values. Width
  // must be read from the values, not from the type.
  vtn_ssa_tree *r = vtn_alloc_ssa_value_tree(b, t);
  if (glsl_type_is_vector_or_scalar(t)) {
    r->def = f(&b->nb, kind, tree->def);
    return r;
  }
  for (unsigned i = 0; i < t->matrix_columns; i++)
    r->elems[i]->def = f(&b->nb, kind, tree->elems[i]->def);
  return r;
}

} // namespace

// Call this before building the instruction's ALU operations, since it sets the builder's state.
// The word is assigned, not ORed, so controls of the previous instruction do not leak into this
// one.
void vtn_set_fp_math_ctrl_for_alu(vtn_translator *b, vtn_value *result, vtn_value *operand)
{
  fast_math_walk walk = {};
  if (result)
    vtn_for_each_decoration(b, result, fast_math_decoration_cb, &walk);
  // An explicit decoration replaces the defaults entirely. Otherwise both defaults are joined: a
  // float comparison has a boolean result, so its operand has to supply the float kind.
  uint32_t ctrl = walk.fast_seen ? walk.fast
                                 : default_controls(b, result) | default_controls(b, operand);
  // Added after the choice above, so NoContraction holds whether the word came from a decoration
  // or from the defaults.
  if (walk.no_contraction)
    ctrl |= FP_MATH_EXACT;
  b->nb.fp_math_ctrl = ctrl;
}

bool vtn_value_is_relaxed_precision(vtn_translator *b, uint32_t id)
{
  return b->options->relaxed_precision_16bit &&
         vtn_has_decoration(b, vtn_value_at(b, id), SpvDecorationRelaxedPrecision);
}

nir_value *vtn_mediump_downconvert(nir_build_ctx *nb, unsigned base_kind, nir_value *v)
{
  if (v->bit_size == 16)
    return v;
  // One integer opcode serves both signs because narrowing keeps the low bits either way. Other
  // kinds, such as booleans and doubles, are returned unchanged.
  switch (base_kind) {
  case GLSL_TYPE_FLOAT:
    return nir_builder_alu_1src(nb, nir_op_f2fmp, v);
  case GLSL_TYPE_INT:
  case GLSL_TYPE_UINT:
    return nir_builder_alu_1src(nb, nir_op_i2imp, v);
  default:
    return v;
  }
}

vtn_ssa_tree *vtn_mediump_downconvert_tree(vtn_translator *b, vtn_ssa_tree *tree)
{
  const glsl_type *t = tree->type;
  if (tree->is_variable || !(glsl_type_is_vector_or_scalar(t) || glsl_type_is_matrix(t)))
    return tree;
  // Narrows the cached transpose and transposes that back, leaving the tree's own columns unread.
  // The link is cleared first so that vtn_transpose_ssa_matrix works from the narrowed columns.
  if (tree->transposed) {
    vtn_ssa_tree *down = vtn_mediump_downconvert_tree(b, tree->transposed);
    down->transposed = nullptr;
    return vtn_transpose_ssa_matrix(b, down);
  }
  return convert_leaves(b, tree, vtn_mediump_downconvert);
}

vtn_ssa_tree *vtn_mediump_upconvert_tree(vtn_translator *b, vtn_ssa_tree *tree)
{
  const glsl_type *t = tree->type;
  // Values of 16-bit types stay as they are.
  if (tree->is_variable || vtn_base_kind_value_bits(glsl_get_base_kind(t)) != 32 ||
      !(glsl_type_is_vector_or_scalar(t) || glsl_type_is_matrix(t)))
    return tree;
  return convert_leaves(b, tree, upconvert);
}

uint32_t vtn_rounding_mode_to_ir(vtn_translator *b, uint32_t mode)
{
  switch (mode) {
  case SpvFPRoundingModeRTE:
    return VTN_ROUND_NEAREST_EVEN;
  case SpvFPRoundingModeRTZ:
    return VTN_ROUND_TOWARD_ZERO;
  // Rounding up or down is refused outside kernels, while the nearest-even and toward-zero modes
  // are accepted for every module.
  case SpvFPRoundingModeRTP:
    vtn_fail_if(b, !vtn_is_kernel(b),
                "FPRoundingModeRTP is only supported in kernels");
    return VTN_ROUND_UP;
  case SpvFPRoundingModeRTN:
    vtn_fail_if(b, !vtn_is_kernel(b),
                "FPRoundingModeRTN is only supported in kernels");
    return VTN_ROUND_DOWN;
  default:
    vtn_fail(b, "Unsupported rounding mode: %s", spirv_fp_rounding_mode_name(mode));
  }
}
