#pragma once
// 3x3 matrices stored column by column: (1,1), (2,1), (3,1), (1,2), ... ; sums are
// formed left to right.

namespace veska {

/// C = A * B.
void matrix_mult(const double* A, const double* B, double* C);
/// C = A * B transposed.
void matrix_mult_tr(const double* A, const double* B, double* C);
/// y = A * x.
inline void matrix_vect(const double* A, const double* x, double* y)
{
    // Element (i, j) at A[(j - 1) * 3 + (i - 1)].
    for (int i = 0; i < 3; ++i) y[i] = A[i] * x[0] + A[3 + i] * x[1] + A[6 + i] * x[2];
}

}  // namespace veska
