#pragma once
// 3x3 matrices stored column by column: (1,1), (2,1), (3,1), (1,2), ... ; sums are
// formed left to right.

namespace veska {

/// C = A * B.
void matrix_mult(const double* A, const double* B, double* C);
/// C = A * B transposed.
void matrix_mult_tr(const double* A, const double* B, double* C);
/// y = A * x.
void matrix_vect(const double* A, const double* x, double* y);

}  // namespace veska
