// What inserting one residual row into an elimination basis did. Shared by
// the packed GF(2) and the GF(256) residual eliminations; the numbers are
// the ones their callers test.
#pragma once

namespace tessera_v2 {

enum ResidualRowResult : int {
  kRowRedundant = 0,    // reduced to zero coefficients and a zero block
  kRowInserted = 1,     // became a basis row; rank grew by one
  kRowContradicts = 2,  // zero coefficients but a non-zero block (or a taken pivot)
  kRowIndependent = 3,  // only tested: it has a non-zero coefficient left
};

}  // namespace tessera_v2
