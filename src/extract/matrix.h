// matrix: the affine matrices of PDF graphics. [a b c d e f] maps (x, y)
// to (a x + c y + e, b x + d y + f); a matrix M given to cm (or a Form's
// /Matrix) is applied before the current one: CTM' = M x CTM.
#ifndef QUARROW_EXTRACT_MATRIX_H
#define QUARROW_EXTRACT_MATRIX_H

struct ex_matrix {
  double v[6];  // a b c d e f
};

constexpr ex_matrix k_ex_identity = {{1, 0, 0, 1, 0, 0}};

// m applied first, then c: m x c.
inline ex_matrix ex_matrix_mul(const ex_matrix &m, const ex_matrix &c) {
  const double *a = m.v, *b = c.v;
  return {{a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
           a[2] * b[1] + a[3] * b[3], a[4] * b[0] + a[5] * b[2] + b[4],
           a[4] * b[1] + a[5] * b[3] + b[5]}};
}

// The bounding box (x0 y0 x1 y1) of the rectangle r (x0 y0 x1 y1, either
// corner first) mapped by m.
inline void ex_matrix_box(const ex_matrix &m, const double r[4], double out[4]) {
  const double xs[2] = {r[0], r[2]}, ys[2] = {r[1], r[3]};
  for (int i = 0; i < 4; i++) {
    const double x = xs[i & 1], y = ys[i >> 1];
    const double px = m.v[0] * x + m.v[2] * y + m.v[4], py = m.v[1] * x + m.v[3] * y + m.v[5];
    if (i == 0 || px < out[0]) out[0] = px;
    if (i == 0 || py < out[1]) out[1] = py;
    if (i == 0 || px > out[2]) out[2] = px;
    if (i == 0 || py > out[3]) out[3] = py;
  }
}

#endif
