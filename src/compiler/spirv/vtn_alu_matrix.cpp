// Matrix arithmetic: transposes, column-wise negation, addition and subtraction, scaling,
// products of matrices and vectors in either order, and outer products. A matrix tree may
// cache its transpose; products of two transposes are computed as the transpose of the
// product in the other order, so neither operand has to be transposed.
#include "compiler/spirv/vtn_private.h"

namespace {

constexpr unsigned MAX_COLUMNS = 4;

// The columns of a matrix tree, or a vector as a one-column matrix.
unsigned columns_of(vtn_translator *b, const vtn_ssa_tree *t, nir_value **cols)
{
  // A variable tree stands for memory rather than loaded values, so it has no columns to hand out.
  vtn_fail_if(b, t->is_variable, "Matrix operands must be values");
  if (glsl_type_is_vector_or_scalar(t->type)) {
    cols[0] = t->def;
    return 1;
  }
  vtn_assert(b, glsl_type_is_matrix(t->type));
  const unsigned n = t->type->matrix_columns;
  // Callers pass arrays of MAX_COLUMNS entries, so this bound must hold before the loop writes to
  // them.
  vtn_assert(b, n <= MAX_COLUMNS);
  for (unsigned i = 0; i < n; i++)
    cols[i] = t->elems[i]->def;
  return n;
}

// A tree of the columns: a vector for one column, else a matrix of the kind.
vtn_ssa_tree *tree_of_columns(vtn_translator *b, unsigned kind, unsigned rows, unsigned n,
                              nir_value *const *cols)
{
  // One column makes this a vector type, which is how a matrix times a vector comes out as a
  // vector without a case of its own.
  const glsl_type *t = glsl_numeric_type_with_layout(kind, rows, n, 0, false, 0);
  vtn_fail_if(b, glsl_type_is_error(t), "No matrix type of %u columns of %u rows", n, rows);
  vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, t);
  if (n == 1) {
    tree->def = cols[0];
    return tree;
  }
  for (unsigned i = 0; i < n; i++)
    tree->elems[i]->def = cols[i];
  return tree;
}

nir_value *broadcast(vtn_translator *b, nir_value *scalar, unsigned n)
{
  // Repeats a scalar across n components so that it can be multiplied with a whole column; a value
  // that already has n components is used as it is.
  return scalar->num_components == n ? scalar : nir_builder_resize_vector(&b->nb, scalar, n);
}

// Column-wise negation, addition or subtraction of matrices of one shape.
vtn_ssa_tree *per_column(vtn_translator *b, uint32_t op, vtn_ssa_tree *const *src,
                         unsigned num_src)
{
  // The second array starts out null because a negation never fills it.
  nir_value *a[MAX_COLUMNS], *c[MAX_COLUMNS] = {};
  const unsigned n = columns_of(b, src[0], a);
  if (num_src > 1) {
    // Types are compared by pointer. Equality also guarantees that both operands have the same
    // number of columns, which the loop below relies on when it indexes both arrays with one
    // count.
    vtn_fail_if(b, src[1]->type != src[0]->type, "Matrix operands must have the same type");
    columns_of(b, src[1], c);
  }
  nir_value *out[MAX_COLUMNS];
  for (unsigned i = 0; i < n; i++)
    out[i] = num_src > 1 ? nir_builder_alu_2src(&b->nb, op, a[i], c[i])
                         : nir_builder_alu_1src(&b->nb, op, a[i]);
  // The kind comes from the declared type, not from the width of the results, so columns narrowed
  // to 16 bits still get a tree of the original kind.
  return tree_of_columns(b, glsl_get_base_kind(src[0]->type), a[0]->num_components, n, out);
}

} // namespace

// Either side may be a vector, taken as one column. Column i of the result is the sum of the left
// columns, each weighted by one component of right column i.
vtn_ssa_tree *vtn_alu_matrix_multiply(vtn_translator *b, vtn_ssa_tree *left,
                                      vtn_ssa_tree *right)
{
  bool transpose_result = false;
  if (left->transposed && right->transposed) {
    // L * R = (R^T * L^T)^T with both transposes at hand.
    vtn_ssa_tree *t = left->transposed;
    // The operands change places as well. For L of 3 columns by 2 rows and R of 4 columns by 3
    // rows, R^T (3 by 4) times L^T (2 by 3) gives 2 columns of 4 rows, and transposing that gives
    // the expected 4 columns of 2 rows.
    left = right->transposed;
    right = t;
    transpose_result = true;
  }
  nir_value *lc[MAX_COLUMNS], *rc[MAX_COLUMNS];
  const unsigned k = columns_of(b, left, lc);
  const unsigned m = columns_of(b, right, rc);
  const unsigned rows = lc[0]->num_components;
  nir_build_ctx *nb = &b->nb;
  nir_value *out[MAX_COLUMNS];
  for (unsigned i = 0; i < m; i++) {
    // The inner sizes must agree: each right column needs one component per left column, or the
    // channel reads below would be out of range.
    vtn_fail_if(b, rc[i]->num_components != k,
                "Matrix product of %u columns by a column of %u components", k,
                rc[i]->num_components);
    // The sum starts with a plain product of the last column, so no addition of zero is needed.
    // With k = 3 it runs c2*z, then c1*y + that, then c0*x + that.
    nir_value *acc = nir_builder_alu_2src(
      nb, nir_op_fmul, lc[k - 1], broadcast(b, nir_builder_channel_of(nb, rc[i], k - 1), rows));
    // The index is signed so that the loop ends below zero; with k = 1 it starts at -1 and the
    // body is skipped.
    for (int j = (int)k - 2; j >= 0; j--)
      acc = nir_builder_alu_3src(nb, nir_op_ffma_weak, lc[j],
                                 broadcast(b, nir_builder_channel_of(nb, rc[i], (unsigned)j), rows),
                                 acc);
    out[i] = acc;
  }
  vtn_ssa_tree *r = tree_of_columns(b, glsl_get_base_kind(left->type), rows, m, out);
  // Undoes the exchange of operands above; without it the caller would get the transpose of the
  // product.
  return transpose_result ? vtn_transpose_ssa_matrix(b, r) : r;
}

vtn_ssa_tree *vtn_alu_matrix_scale(vtn_translator *b, vtn_ssa_tree *matrix, nir_value *scalar)
{
  // Scaling commutes with transposing, so the cached transpose is scaled and the result turned
  // back. The recursion ends because it reaches a tree with no cached transpose; two trees linked
  // to each other would never end it.
  if (matrix->transposed)
    return vtn_transpose_ssa_matrix(b, vtn_alu_matrix_scale(b, matrix->transposed, scalar));
  vtn_fail_if(b, scalar->num_components != 1, "OpMatrixTimesScalar needs a scalar");
  const unsigned kind = glsl_get_base_kind(matrix->type);
  // Chooses between the float and the integer multiply; each kind outside these three uses imul.
  const bool is_float =
    kind == GLSL_TYPE_FLOAT || kind == GLSL_TYPE_FLOAT16 || kind == GLSL_TYPE_DOUBLE;
  nir_value *cols[MAX_COLUMNS], *out[MAX_COLUMNS];
  const unsigned n = columns_of(b, matrix, cols);
  for (unsigned i = 0; i < n; i++)
    out[i] = nir_builder_alu_2src(&b->nb, is_float ? nir_op_fmul : nir_op_imul, cols[i],
                                  broadcast(b, scalar, cols[i]->num_components));
  return tree_of_columns(b, kind, cols[0]->num_components, n, out);
}

vtn_ssa_tree *vtn_alu_matrix_op(vtn_translator *b, uint32_t opcode, vtn_ssa_tree *const *src,
                                uint32_t num_src, const glsl_type *)
{
  // Checks the operand count before a case reads src, so a short instruction fails with its name
  // instead of reading past the array.
  auto need = [&](uint32_t n) {
    vtn_fail_if(b, num_src != n, "%s takes %u operands", spirv_opcode_name(opcode), n);
  };
  switch (opcode) {
  case SpvOpTranspose:
    need(1);
    return vtn_transpose_ssa_matrix(b, src[0]);
  case SpvOpFNegate:
    need(1);
    // Negation, addition and subtraction work on the columns as stored and do not consult a cached
    // transpose.
    return per_column(b, nir_op_fneg, src, 1);
  case SpvOpFAdd:
    need(2);
    return per_column(b, nir_op_fadd, src, 2);
  case SpvOpFSub:
    need(2);
    return per_column(b, nir_op_fsub, src, 2);
  case SpvOpMatrixTimesScalar:
    need(2);
    // The type is checked before def is read, because a matrix tree keeps its values in elems.
    vtn_fail_if(b, !glsl_type_is_scalar(src[1]->type), "OpMatrixTimesScalar needs a scalar");
    return vtn_alu_matrix_scale(b, src[0], src[1]->def);
  case SpvOpVectorTimesMatrix:
    need(2);
    // v * M equals M^T * v, so the matrix is transposed and becomes the left operand. In SPIR-V
    // the vector comes first here, hence src[1] before src[0].
    return vtn_alu_matrix_multiply(b, vtn_transpose_ssa_matrix(b, src[1]), src[0]);
  case SpvOpMatrixTimesVector:
  case SpvOpMatrixTimesMatrix:
    need(2);
    return vtn_alu_matrix_multiply(b, src[0], src[1]);
  default:
    vtn_fail(b, "%s: %s (%u)\n", "unknown matrix opcode", spirv_opcode_name(opcode), opcode);
  }
}

vtn_ssa_tree *vtn_alu_outer_product(vtn_translator *b, nir_value *x, nir_value *y,
                                    const glsl_type *dest)
{
  // The shape is checked up front because the loop writes one element per component of y into a
  // tree laid out by dest.
  vtn_fail_if(b, !glsl_type_is_matrix(dest) || dest->matrix_columns != y->num_components ||
                   dest->vector_elements != x->num_components,
              "OpOuterProduct's result must have a column per component of its second operand");
  vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, dest);
  // Column i is x scaled by y[i]. With x = (1, 2, 3) and y = (4, 5) the columns are (4, 8, 12) and
  // (5, 10, 15), so dest has 2 columns of 3 rows.
  for (unsigned i = 0; i < y->num_components; i++)
    tree->elems[i]->def =
      nir_builder_alu_2src(&b->nb, nir_op_fmul, x,
                           broadcast(b, nir_builder_channel_of(&b->nb, y, i), x->num_components));
  return tree;
}
