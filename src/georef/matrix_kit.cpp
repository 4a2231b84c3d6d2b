/*
 * Forms 3x3 products by writing out the three-term sum of every element; C must not share storage
 * with A or B, which are still being read while it fills.
 */
#include "georef/matrix_kit.hpp"

namespace veska {

// Element (i, j), both counted from 1, of a column-major 3x3 matrix.
static inline double at(const double* A, int i, int j) { return A[(j - 1) * 3 + (i - 1)]; }

void matrix_mult(const double* A, const double* B, double* C)
{
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i)
            C[(j - 1) * 3 + (i - 1)] = at(A, i, 1) * at(B, 1, j) + at(A, i, 2) * at(B, 2, j) + at(A, i, 3) * at(B, 3, j);
}

// Reading B with its indices swapped saves a transposed copy.
void matrix_mult_tr(const double* A, const double* B, double* C)
{
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i)
            C[(j - 1) * 3 + (i - 1)] = at(A, i, 1) * at(B, j, 1) + at(A, i, 2) * at(B, j, 2) + at(A, i, 3) * at(B, j, 3);
}

}  // namespace veska
