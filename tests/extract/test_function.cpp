// PDF functions: each type against values computed here with the formulas
// written plainly (type 0 against a recursive multilinear reference over
// every sample width), the type 4 operators one by one, the program text as
// the lexer reads it (with the compiler's exact messages), hostile programs and
// damaged records that must fail with -1, and the 256-entry tables against
// direct evaluation.
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "extract/function.h"

namespace {

using Floats = std::vector<float>;

// A record released when the test ends.
struct Fn {
  fn_function f;
  // Initialising here means the destructor's fn_free meets a valid empty record even when an
  // ASSERT leaves the test before a type has been set up.
  Fn() { fn_init(&f); }
  ~Fn() { fn_free(&f); }
  // The destructor releases storage held through f, so a copied Fn would make two owners of the
  // same storage and free it twice.
  Fn(const Fn &) = delete;
  Fn &operator=(const Fn &) = delete;
};

// Evaluates f at in; the result code, and the outputs in *out.
int eval(const fn_function &f, const Floats &in, Floats *out) {
  // The buffer is sized from the record's own n, so the counts given to fn_eval agree with the
  // record. f.n must not be negative here; the damaged-record test therefore calls fn_eval
  // directly. An output that is never written shows up as -999.
  out->assign(size_t(f.n), -999.0f);
  return fn_eval(&f, in.data(), int(in.size()), out->data(), f.n);
}

// Values packed most significant bit first, without padding.
std::vector<uint8_t> pack_bits(const std::vector<uint32_t> &values, int bits) {
  // The bit count is rounded up to whole bytes, and the spare bits of the last byte stay zero:
  // nine values of 12 bits are 108 bits and take (108 + 7) / 8 = 14 bytes.
  std::vector<uint8_t> out((values.size() * size_t(bits) + 7) / 8, 0);
  // pos counts bits over the whole output and is not aligned again between values. With 12 bits,
  // {0, 4095} puts the second value at bit 12, in the middle of byte 1, and the bytes become 00 0F
  // FF.
  uint64_t pos = 0;
  for (uint32_t v : values) {
    // pos advances with b for zero bits as well. Nothing is written for those, because the vector
    // starts zero-filled.
    for (int b = bits - 1; b >= 0; b--, pos++)
      if ((v >> b) & 1) out[pos / 8] |= uint8_t(0x80 >> (pos % 8));
  }
  return out;
}

// A NaN x fails both comparisons and comes back unchanged. Arguments are doubles so that the
// expected values keep more precision than the float results they are compared with.
double clamp(double x, double lo, double hi) { return x < lo ? lo : x > hi ? hi : x; }

// ---- type 2 ---------------------------------------------------------------

struct ExpCase {
  // Becomes the last part of the gtest name through the lambda in INSTANTIATE_TEST_SUITE_P, so it
  // must be unique within the table and hold letters, digits and underscores alone. The same goes
  // for the name in the other case tables.
  const char *name;
  // When both c0 and c1 are given they must have the same length, since the test takes the output
  // count from one and indexes both with it.
  Floats domain, c0, c1;  // c0/c1 empty: absent
  float exponent;
  Floats range;  // empty: absent
  float x;
};

// Some rows worked out: "square" has 0.6^2 = 0.36, so output 0 is 0.1 + 0.36 * 0.8 = 0.388.
// "clipped_to_range" gives 0.9 * 2 = 1.8, cut to 1.5. "negative_domain_integer_n" gives (-0.5)^3 =
// -0.125, allowed because the exponent is whole. "zero_exponent" at x = 0 relies on 0^0 being 1,
// so the result is C1, 0.75.
const ExpCase kExpCases[] = {
    {"linear", {0, 1}, {0, 0.5f, 1}, {1, 0.25f, 0}, 1, {}, 0.3f},
    {"square", {0, 1}, {0.1f, 0.2f}, {0.9f, 1}, 2, {}, 0.6f},
    {"square_root", {0, 4}, {0}, {1}, 0.5f, {}, 2.25f},
    {"defaults", {0, 1}, {}, {}, 2, {}, 0.5f},
    {"clipped_to_domain", {0, 1}, {0}, {2}, 1, {}, 1.7f},
    {"clipped_below_domain", {0.2f, 1}, {0}, {1}, 3, {}, -5},
    {"clipped_to_range", {0, 1}, {0}, {2}, 1, {0, 1.5f}, 0.9f},
    {"negative_domain_integer_n", {-1, 1}, {0}, {1}, 3, {}, -0.5f},
    {"zero_exponent", {0, 1}, {0.25f}, {0.75f}, 0, {}, 0},
};

// The parameterised tests are registered as Function/Exponential, while the plain
// TEST(Exponential, ...) further down uses the word as a suite name and does not derive from this
// fixture. Stitching, PostScript and Lut are shared between the two kinds of test in the same way.
class Exponential : public ::testing::TestWithParam<ExpCase> {};

// Runs a row through initialiser, check and evaluation in that order, then recomputes each output
// in double from the row itself, so the expected value shares no code with the evaluator.
TEST_P(Exponential, GivesC0PlusXToTheNTimesTheSpan) {
  const ExpCase &c = GetParam();
  // The count comes from C0 if present, else from C1, else it is 1. The "defaults" row has neither
  // and so has one output.
  const int n = c.c0.empty() ? (c.c1.empty() ? 1 : int(c.c1.size())) : int(c.c0.size());
  Fn fn;
  pdf_error err = {};
  ASSERT_EQ(fn_init_exponential(&fn.f, n, c.domain.data(), c.c0.empty() ? nullptr : c.c0.data(),
                                c.c1.empty() ? nullptr : c.c1.data(), c.exponent,
                                c.range.empty() ? nullptr : c.range.data(), &err),
            0)
      << err.text;
  // The initialiser accepting a record is not the end of validation: fn_check is a separate step,
  // and a good record has to pass both.
  ASSERT_EQ(fn_check(&fn.f, &err), 0) << err.text;
  Floats out;
  ASSERT_EQ(eval(fn.f, {c.x}, &out), 0);
  // The input is clipped to the Domain before the power is taken, so x = 1.7 over [0 1] is
  // evaluated as 1.
  const double x = clamp(c.x, c.domain[0], c.domain[1]);
  for (int j = 0; j < n; j++) {
    // An absent C0 counts as 0 and an absent C1 as 1, which reduces the formula to x^N.
    const double c0 = c.c0.empty() ? 0 : c.c0[j], c1 = c.c1.empty() ? 1 : c.c1[j];
    double want = c0 + std::pow(x, double(c.exponent)) * (c1 - c0);
    // The Range clip comes last, on the finished output, with one low and high pair for each
    // output.
    if (!c.range.empty()) want = clamp(want, c.range[2 * j], c.range[2 * j + 1]);
    EXPECT_NEAR(out[j], want, 1e-6) << "output " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Function, Exponential, ::testing::ValuesIn(kExpCases),
                         [](const auto &i) { return std::string(i.param.name); });

struct BadExpCase {
  const char *name;
  Floats domain;
  float exponent;
};

// x^N undefined somewhere on the Domain: refused by the check.
const BadExpCase kBadExpCases[] = {
    {"fraction_over_negative", {-1, 1}, 0.5f},
    {"negative_over_zero", {0, 1}, -1},
    {"negative_over_span_with_zero", {-1, 1}, -2},
    {"infinite_exponent", {0, 1}, INFINITY},
};

class ExponentialRefused : public ::testing::TestWithParam<BadExpCase> {};

// Accepts a refusal from either stage, but asks for a message whichever one it was.
TEST_P(ExponentialRefused, ByTheCheck) {
  const BadExpCase &c = GetParam();
  Fn fn;
  // Zeroed so that a non-empty text afterwards proves that a message was written by one of the
  // calls below.
  pdf_error err = {};
  const float c1 = 1;
  // The initialiser is free to refuse the record itself. If it accepts, the check has to refuse,
  // and the message then comes from there.
  if (fn_init_exponential(&fn.f, 1, c.domain.data(), nullptr, &c1, c.exponent, nullptr, &err) ==
      0) {
    EXPECT_EQ(fn_check(&fn.f, &err), -1);
  }
  EXPECT_NE(err.text[0], '\0');
}

INSTANTIATE_TEST_SUITE_P(Function, ExponentialRefused, ::testing::ValuesIn(kBadExpCases),
                         [](const auto &i) { return std::string(i.param.name); });

// Skips fn_check on purpose, to show that the evaluator does not depend on a caller having run it.
TEST(Exponential, NonFiniteResultFailsTheEvaluation) {
  // Not checked: the evaluation alone must still refuse (-0.5)^0.5.
  Fn fn;
  const float domain[2] = {-1, 1};
  // With null C0 and C1 the function is plain x^0.5. The last null shows that the error record is
  // optional.
  ASSERT_EQ(fn_init_exponential(&fn.f, 1, domain, nullptr, nullptr, 0.5f, nullptr, nullptr), 0);
  Floats out;
  EXPECT_EQ(eval(fn.f, {-0.5f}, &out), -1);
  // The failure before this must not spoil the record: a valid input on the same record still
  // gives 0.25^0.5 = 0.5.
  EXPECT_EQ(eval(fn.f, {0.25f}, &out), 0);
  EXPECT_NEAR(out[0], 0.5, 1e-7);
}

// ---- type 0 ---------------------------------------------------------------

// A sampled function's parameters, and the plain reference evaluator.
struct Table {
  // One input, one output and 8 bits by default; the default Encode and Decode test relies on
  // these and sets just the remaining fields.
  int m = 1, n = 1, bits = 8;
  std::vector<int> size;
  // Each vector holds low and high pairs, so input i uses elements 2i and 2i + 1 of domain and
  // encode, and output j the same places in range and decode.
  Floats domain, range, encode, decode;  // encode/decode always given here
  // The first input varies fastest. With Size {2, 2} the points are stored in the order (0,0),
  // (1,0), (0,1), (1,1).
  std::vector<uint32_t> raw;             // point-major, n values a point
};

// Recursive multilinear interpolation: the value along input d is the blend
// of the two sub-tables on either side of coordinate e[d].
double ref_rec(const Table &t, const std::vector<double> &e, int d, uint64_t point, uint64_t stride,
               int j) {
  // All inputs have been fixed by now, so point is a complete grid index and j picks one of the n
  // values stored there.
  if (d == t.m) return t.raw[point * uint64_t(t.n) + uint64_t(j)];
  const int last = t.size[d] - 1;
  // Depends on e[d] having been clipped to 0..last by ref_sampled. A negative coordinate would
  // make lo negative, and the unsigned index computed from it would wrap.
  const int lo = std::min(int(std::floor(e[d])), last);
  const double frac = e[d] - lo;
  // The stride of the next input is the product of the sizes so far. For Size {2, 2} the strides
  // are 1 and 2, so point (1, 1) is index 3.
  const uint64_t next = stride * uint64_t(t.size[d]);
  const double a = ref_rec(t, e, d + 1, point + uint64_t(lo) * stride, next, j);
  // At the last grid point there is no neighbour above, and reading one would leave the table or
  // land in another row. An input of size 1 always returns here, because lo and last are both 0.
  if (lo == last || frac == 0) return a;
  const double b = ref_rec(t, e, d + 1, point + uint64_t(lo + 1) * stride, next, j);
  // Traced for {0, 100, 200, 255} at (0.25, 0.5): the lower side blends points 0 and 2 to 100, the
  // upper side blends points 1 and 3 to 177.5, and the result is 100 * 0.75 + 177.5 * 0.25 =
  // 119.375, still in raw units.
  return a * (1 - frac) + b * frac;
}

// Follows a sampled function step by step: clip to the Domain, map through Encode, clip to the
// grid, interpolate the raw values, map through Decode, clip to the Range. The order matters,
// since each clip guards the step after it.
std::vector<double> ref_sampled(const Table &t, const Floats &in) {
  std::vector<double> e(size_t(t.m));
  for (int i = 0; i < t.m; i++) {
    const double d0 = t.domain[2 * i], d1 = t.domain[2 * i + 1];
    const double x = clamp(in[i], d0, d1);
    // Divides by the width of the Domain, so d1 must differ from d0; the tables tested here are at
    // least 0.5 wide. A reversed Encode needs no special case, as the span simply turns negative.
    const double v =
        t.encode[2 * i] + (x - d0) * (t.encode[2 * i + 1] - t.encode[2 * i]) / (d1 - d0);
    // Encode may point outside the table, so the coordinate is clipped again here although x was
    // already inside the Domain.
    e[i] = clamp(v, 0, t.size[i] - 1);
  }
  std::vector<double> out(size_t(t.n));
  // Computed in floating point because the widest samples have 32 bits, where shifting an int
  // would overflow.
  const double max_raw = std::pow(2.0, t.bits) - 1;
  for (int j = 0; j < t.n; j++) {
    const double r = ref_rec(t, e, 0, 0, 1, j);
    // Raw 0 lands on the first Decode value and the largest raw value on the second. For raw 153
    // of 255 and Decode [10 20] this is 10 + 153 * 10 / 255 = 16.
    const double v = t.decode[2 * j] + r * (t.decode[2 * j + 1] - t.decode[2 * j]) / max_raw;
    out[j] = clamp(v, t.range[2 * j], t.range[2 * j + 1]);
  }
  return out;
}

// With defaults set, Encode and Decode are passed as null and the library has to derive them,
// while t keeps its own copy for ref_sampled. Both callers declare bytes ahead of the record, so
// the data is alive during the evaluations.
int init_table(fn_function *f, const Table &t, const std::vector<uint8_t> &bytes, bool defaults,
               pdf_error *err) {
  return fn_init_sampled(f, t.m, t.n, t.domain.data(), t.range.data(), t.size.data(), t.bits,
                         defaults ? nullptr : t.encode.data(), defaults ? nullptr : t.decode.data(),
                         bytes.data(), bytes.size(), err);
}

// Small tables whose results can be checked by hand, which keeps this test independent of the
// recursive reference.
struct KnownSampled {
  const char *name;
  int m, n, bits;
  std::vector<int> size;
  std::vector<uint32_t> raw;
  // in has m values and want has n.
  Floats in, want;  // Domain [0 1] each input, Range [0 1] each output, defaults
};

// "three_points_between" maps 0.75 to grid coordinate 1.5, halfway between 255 and 51, so 153 /
// 255 = 0.6. "4bit_point" maps 2/3 over four points to coordinate 2, which holds 10 of 15.
// "12bit_two_outputs" stores the pairs (0, 4095) and (4095, 0), so at 0.25 one output rises to
// 0.25 while the other falls to 0.75.
const KnownSampled kKnownSampled[] = {
    {"line_8bit_quarter", 1, 1, 8, {2}, {0, 255}, {0.25f}, {0.25f}},
    {"line_8bit_end", 1, 1, 8, {2}, {0, 255}, {1}, {1}},
    {"three_points_between", 1, 1, 8, {3}, {0, 255, 51}, {0.75f}, {(255 + 51) / 2 / 255.0f}},
    {"16bit_midpoint", 1, 1, 16, {2}, {0, 65535}, {0.5f}, {0.5f}},
    {"4bit_point", 1, 1, 4, {4}, {0, 5, 10, 15}, {2 / 3.0f}, {10 / 15.0f}},
    {"12bit_two_outputs", 1, 2, 12, {2}, {0, 4095, 4095, 0}, {0.25f}, {0.25f, 0.75f}},
    {"bilinear_centre",
     2,
     1,
     8,
     {2, 2},
     {0, 100, 200, 255},
     {0.5f, 0.5f},
     {(0 + 100 + 200 + 255) / 4.0f / 255}},
    // First input fastest: point (1, 0) is the second value, (0, 1) the third.
    {"first_input_fastest", 2, 1, 8, {2, 2}, {0, 100, 200, 255}, {1, 0}, {100 / 255.0f}},
    {"second_input", 2, 1, 8, {2, 2}, {0, 100, 200, 255}, {0, 1}, {200 / 255.0f}},
    {"bilinear_off_centre",
     2,
     1,
     8,
     {2, 2},
     {0, 100, 200, 255},
     {0.25f, 0.5f},
     {float((0.75 * 0.5 * 0 + 0.25 * 0.5 * 100 + 0.75 * 0.5 * 200 + 0.25 * 0.5 * 255) / 255)}},
    {"input_clipped", 1, 1, 8, {2}, {0, 255}, {3}, {1}},
};

class SampledKnown : public ::testing::TestWithParam<KnownSampled> {};

TEST_P(SampledKnown, GivesTheValue) {
  const KnownSampled &c = GetParam();
  Floats domain, range;
  for (int i = 0; i < c.m; i++) domain.insert(domain.end(), {0, 1});
  for (int j = 0; j < c.n; j++) range.insert(range.end(), {0, 1});
  const std::vector<uint8_t> bytes = pack_bits(c.raw, c.bits);
  Fn fn;
  pdf_error err = {};
  // Null Encode and Decode select the defaults: the grid spans 0..size - 1 and the samples span
  // the Range.
  ASSERT_EQ(fn_init_sampled(&fn.f, c.m, c.n, domain.data(), range.data(), c.size.data(), c.bits,
                            nullptr, nullptr, bytes.data(), bytes.size(), &err),
            0)
      << err.text;
  ASSERT_EQ(fn_check(&fn.f, &err), 0) << err.text;
  Floats out;
  ASSERT_EQ(eval(fn.f, c.in, &out), 0);
  for (int j = 0; j < c.n; j++) EXPECT_NEAR(out[j], c.want[j], 1e-6) << "output " << j;
}

INSTANTIATE_TEST_SUITE_P(Function, SampledKnown, ::testing::ValuesIn(kKnownSampled),
                         [](const auto &i) { return std::string(i.param.name); });

struct SampledShape {
  int bits, m, n;
};

// Eight sample widths times three input counts, plus one shape with five inputs: 25 in all.
// Two-input shapes have three outputs, so the step from point to point is tested with more than
// one value per point.
std::vector<SampledShape> sampled_shapes() {
  std::vector<SampledShape> v;
  for (int bits : {1, 2, 4, 8, 12, 16, 24, 32})
    for (int m : {1, 2, 3}) v.push_back({bits, m, m == 2 ? 3 : 1});
  // Five inputs interpolate between up to 32 corners, with at most 5^5 = 3125 points in the table.
  v.push_back({8, 5, 2});
  return v;
}

class SampledRandom : public ::testing::TestWithParam<SampledShape> {};

// Random tables, Encode and Decode (reversed ones included), evaluated at
// every grid point and at random points against the recursive reference.
TEST_P(SampledRandom, MatchesTheReference) {
  const SampledShape s = GetParam();
  // The seed depends on the shape alone, so a failing case repeats on the next run. For 8 bits, 2
  // inputs and 3 outputs it is 823.
  std::mt19937 rng(uint32_t(s.bits * 100 + s.m * 10 + s.n));
  std::uniform_real_distribution<float> u(0, 1);
  for (int round = 0; round < 8; round++) {
    Table t;
    t.m = s.m;
    t.n = s.n;
    t.bits = s.bits;
    uint64_t points = 1;
    for (int i = 0; i < t.m; i++) {
      // Sizes run from 1 to 5. Size 1 is wanted as well: its last index is 0, and that input then
      // has no effect on the result.
      t.size.push_back(1 + int(rng() % 5));
      points *= uint64_t(t.size.back());
      const float d0 = u(rng) * 2 - 1;
      // The width is at least 0.5, which keeps the reference's division by d1 - d0 well away from
      // zero.
      t.domain.insert(t.domain.end(), {d0, d0 + 0.5f + u(rng)});
      const float last = float(t.size.back() - 1);
      // Odd rounds run Encode from the last point back to 0. Even rounds start in the lower half
      // of the grid and end somewhere between half of last and one and a half times last, so the
      // clip to the grid is used too.
      if (round % 2)
        t.encode.insert(t.encode.end(), {last, 0});  // reversed
      else
        t.encode.insert(t.encode.end(), {u(rng) * last * 0.5f, last * (0.5f + u(rng))});
    }
    for (int j = 0; j < t.n; j++) {
      t.range.insert(t.range.end(), {-1, 2});
      // Rounds 0, 3 and 6 use the reversed Decode [1 0]. In the other rounds the ends lie within
      // -1..0 and 1..2. Either way decoded values stay inside the Range [-1 2], so the Range clip
      // cannot hide a wrong result. The braces also fix the order of the two random draws.
      const Floats dec = round % 3 ? Floats{u(rng) - 1, 1 + u(rng)} : Floats{1, 0};
      t.decode.insert(t.decode.end(), dec.begin(), dec.end());
    }
    // The 1 is widened first, because shifting a 32-bit value by 32 is undefined.
    const uint64_t max_raw = (uint64_t(1) << t.bits) - 1;
    // The product is taken in 64 bits, and the remainder by a power of two keeps its low t.bits
    // bits, so each value fits the sample width. For 32 bits the divisor is 2^32, which needs the
    // 64-bit type.
    for (uint64_t i = 0; i < points * uint64_t(t.n); i++)
      t.raw.push_back(uint32_t((uint64_t(rng()) * 2654435761u) % (max_raw + 1)));
    if (round == 0) t.raw[0] = uint32_t(max_raw);  // the widest value
    const std::vector<uint8_t> bytes = pack_bits(t.raw, t.bits);
    Fn fn;
    pdf_error err = {};
    ASSERT_EQ(init_table(&fn.f, t, bytes, false, &err), 0) << err.text;
    ASSERT_EQ(fn_check(&fn.f, &err), 0) << err.text;
    std::vector<Floats> inputs;
    // Draws the 40 inputs of a round before any of them is evaluated, so the random sequence does
    // not depend on the results.
    for (int k = 0; k < 40; k++) {
      Floats in;
      for (int i = 0; i < t.m; i++) {
        const float d0 = t.domain[2 * i], d1 = t.domain[2 * i + 1];
        // Draws from 0.2 below the Domain to 0.2 above it, so the input clip is reached at both
        // ends.
        in.push_back(d0 - 0.2f + u(rng) * (d1 - d0 + 0.4f));  // some outside the Domain
      }
      inputs.push_back(in);
    }
    for (const Floats &in : inputs) {
      Floats out;
      ASSERT_EQ(eval(fn.f, in, &out), 0);
      const std::vector<double> want = ref_sampled(t, in);
      for (int j = 0; j < t.n; j++)
        ASSERT_NEAR(out[j], want[j], 2e-5) << "bits " << t.bits << " round " << round;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Function, SampledRandom, ::testing::ValuesIn(sampled_shapes()),
                         [](const auto &i) {
                           // Builds names such as bits12_m2_n3 from the numbers, as these shapes
                           // carry no name of their own.
                           return "bits" + std::to_string(i.param.bits) + "_m" +
                                  std::to_string(i.param.m) + "_n" + std::to_string(i.param.n);
                         });

TEST(Sampled, DefaultEncodeAndDecodeSpanTheTableAndRange) {
  // Size 3, Domain [0 2], Range [10 20]: Encode [0 2] and Decode [10 20].
  Table t;
  t.size = {3};
  t.domain = {0, 2};
  t.range = {10, 20};
  // These two vectors feed the reference alone. The record is built with defaults set and has to
  // arrive at the same values by itself.
  t.encode = {0, 2};
  t.decode = {10, 20};
  t.raw = {0, 255, 51};
  const std::vector<uint8_t> bytes = pack_bits(t.raw, 8);
  Fn fn;
  ASSERT_EQ(init_table(&fn.f, t, bytes, true, nullptr), 0);
  // Covers the grid points and the midpoints between them. At 1.5 the raw value is (255 + 51) / 2
  // = 153, which decodes to 16.
  for (float x : {0.0f, 0.5f, 1.0f, 1.5f, 2.0f}) {
    Floats out;
    ASSERT_EQ(eval(fn.f, {x}, &out), 0);
    EXPECT_NEAR(out[0], ref_sampled(t, {x})[0], 1e-5) << x;
  }
}

struct BadSampled {
  const char *name;
  int m, n, bits;
  std::vector<int> size;
  // Given separately from size and bits, so that a row can offer too little data or make plain
  // that the amount of data is not the reason for refusal.
  uint64_t bytes;  // data length offered
};

// Several rows offer enough data on purpose. "too_many_values" has 4096 * 4097 * 2 values, about
// 33.6 million, against 2^26 bytes. "interpolating_17_inputs" needs 2^17 bits, or 16384 bytes, and
// gets 32768. "size_overflowing" multiplies to 2^80, which wraps to 0 in 64 bits, so a plain
// product would look small enough. "too_many_inputs" has a single point, leaving the count of 33
// as the fault.
const BadSampled kBadSampled[] = {
    {"short_data", 1, 1, 8, {4}, 3},
    {"short_by_one_bit", 1, 3, 12, {3}, 13},  // 108 bits need 14 bytes
    {"bits_3", 1, 1, 3, {4}, 64},
    {"bits_0", 1, 1, 0, {4}, 64},
    {"size_0", 1, 1, 8, {0}, 64},
    {"size_negative", 2, 1, 8, {2, -2}, 64},
    {"too_many_values", 2, 2, 8, {4096, 4097}, 1u << 26},
    {"size_overflowing", 4, 1, 8, {1 << 20, 1 << 20, 1 << 20, 1 << 20}, 1u << 26},
    {"too_many_inputs", 33, 1, 8, std::vector<int>(33, 1), 64},
    {"no_outputs", 1, 0, 8, {2}, 64},
    {"interpolating_17_inputs", 17, 1, 1, std::vector<int>(17, 2), 1u << 15},
};

class SampledRefused : public ::testing::TestWithParam<BadSampled> {};

TEST_P(SampledRefused, WithAMessage) {
  const BadSampled &c = GetParam();
  // 66 floats are 33 pairs, enough for the row with the most inputs.
  const Floats domain(66, 0.0f), range(66, 1.0f);
  std::vector<uint8_t> data(size_t(c.bytes), 0x5A);
  Fn fn;
  pdf_error err = {};
  EXPECT_EQ(fn_init_sampled(&fn.f, c.m, c.n, domain.data(), range.data(), c.size.data(), c.bits,
                            nullptr, nullptr, data.data(), data.size(), &err),
            -1);
  EXPECT_NE(err.text[0], '\0');
  // A refused initialisation must not leave a half-built type behind; the record still goes
  // through fn_free when fn is destroyed.
  EXPECT_EQ(fn.f.type, fn_type_none);
}

INSTANTIATE_TEST_SUITE_P(Function, SampledRefused, ::testing::ValuesIn(kBadSampled),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Sampled, SixteenInterpolatedInputsAreEvaluated) {
  // 2^16 corners: the largest interpolation allowed.
  const int m = 16;
  std::vector<int> size(m, 2);
  Floats domain, range = {0, 1};
  for (int i = 0; i < m; i++) domain.insert(domain.end(), {0, 1});
  std::vector<uint32_t> raw(1u << m);
  // Each corner holds the parity of its index bits: 1 when an odd number of inputs sit at their
  // upper point. Half of the 65536 corners are therefore 1, and neighbouring corners always
  // differ.
  for (size_t i = 0; i < raw.size(); i++) raw[i] = uint32_t(__builtin_popcount(unsigned(i)) & 1);
  const std::vector<uint8_t> bytes = pack_bits(raw, 1);
  Fn fn;
  pdf_error err = {};
  ASSERT_EQ(fn_init_sampled(&fn.f, m, 1, domain.data(), range.data(), size.data(), 1, nullptr,
                            nullptr, bytes.data(), bytes.size(), &err),
            0)
      << err.text;
  // With every coordinate at 0.5, each corner weighs 2^-16, so skipping or repeating corners would
  // move the sum off one half.
  Floats out, in(m, 0.5f);
  ASSERT_EQ(eval(fn.f, in, &out), 0);
  EXPECT_NEAR(out[0], 0.5, 1e-6);  // half the corners are 1, all weighted alike
  // Each coordinate now lies exactly on the last grid point, where no upper neighbour exists, so
  // the single point 65535 decides the result.
  in.assign(m, 1.0f);
  ASSERT_EQ(eval(fn.f, in, &out), 0);
  EXPECT_EQ(out[0], 0.0f);  // the last corner: 16 bits set, even
}

// ---- type 3 ---------------------------------------------------------------

// Piece i: C0 = [i], C1 = [i + 1], N = 1 over [0 1]: the output names the
// piece and where in it x fell.
void fill_stitch(fn_function *f, const Floats &domain, const Floats &bounds, const Floats &encode) {
  // One piece more than there are bounds: {0.3, 0.6} makes three pieces. encode must then hold two
  // values for each piece, six in this case.
  const int k = int(bounds.size()) + 1;
  // Has to come first, because the pieces filled in below belong to the storage this call sets up.
  // An ASSERT that fails here returns from this helper and not from the calling test.
  ASSERT_EQ(fn_init_stitching(f, k, domain.data(), bounds.empty() ? nullptr : bounds.data(),
                              encode.data(), nullptr),
            0);
  const float d01[2] = {0, 1};
  for (int i = 0; i < k; i++) {
    const float c0 = float(i), c1 = float(i + 1);
    // C0 = i and C1 = i + 1 make the output i plus the encoded position. A result of 1.75, for
    // example, means piece 1 was entered at 0.75.
    ASSERT_EQ(fn_init_exponential(&f->pieces[i], 1, d01, &c0, &c1, 1, nullptr, nullptr), 0);
  }
  // fn_init_stitching is not given an output count, so it is set by hand to match the pieces. eval
  // sizes its buffer from this field.
  f->n = 1;
}

struct StitchCase {
  const char *name;
  Floats domain, bounds, encode;
  float x, want;
};

// "reversed_encode": 0.375 is a quarter of the way through [0.3, 0.6), Encode [1 0] turns that
// into 0.75, and piece 1 gives 1.75. "encode_outside_piece_domain": 0.4 of 0.5 is 0.8, Encode [0
// 2] makes it 1.6, and the piece clips it to 1. "equal_bounds_take_the_later": piece 1 is empty,
// so 0.5 goes to piece 2. "empty_domain": the input clips to 0.5 and the first piece answers with
// the start of its Encode, 0.25.
const StitchCase kStitchCases[] = {
    {"first_piece_start", {0, 1}, {0.3f, 0.6f}, {0, 1, 0, 1, 0, 1}, 0, 0},
    {"first_piece_inside", {0, 1}, {0.3f, 0.6f}, {0, 1, 0, 1, 0, 1}, 0.15f, 0.5f},
    {"bound_starts_the_next", {0, 1}, {0.3f, 0.6f}, {0, 1, 0, 1, 0, 1}, 0.3f, 1},
    {"second_bound", {0, 1}, {0.3f, 0.6f}, {0, 1, 0, 1, 0, 1}, 0.6f, 2},
    {"last_interval_closed", {0, 1}, {0.3f, 0.6f}, {0, 1, 0, 1, 0, 1}, 1, 3},
    {"clipped_above", {0, 1}, {0.3f, 0.6f}, {0, 1, 0, 1, 0, 1}, 7, 3},
    {"clipped_below", {0, 1}, {0.3f, 0.6f}, {0, 1, 0, 1, 0, 1}, -7, 0},
    {"reversed_encode", {0, 1}, {0.3f, 0.6f}, {0, 1, 1, 0, 0, 1}, 0.375f, 1.75f},
    {"encode_outside_piece_domain", {0, 1}, {0.5f}, {0, 2, 0, 1}, 0.4f, 1},
    {"first_bound_at_domain_start", {0, 1}, {0, 0.5f}, {0, 1, 0, 1, 0, 1}, 0, 0},
    {"equal_bounds_take_the_later", {0, 1}, {0.5f, 0.5f}, {0, 1, 0, 1, 0, 1}, 0.5f, 2},
    {"single_piece", {2, 4}, {}, {0, 1}, 3, 0.5f},
    {"empty_domain", {0.5f, 0.5f}, {0.5f}, {0.25f, 1, 0, 1}, 0.9f, 0.25f},
};

class Stitching : public ::testing::TestWithParam<StitchCase> {};

TEST_P(Stitching, SelectsAndMapsThePiece) {
  const StitchCase &c = GetParam();
  Fn fn;
  // k follows from the bounds, so a row with no bounds builds a record with a single piece.
  fill_stitch(&fn.f, c.domain, c.bounds, c.encode);
  pdf_error err = {};
  ASSERT_EQ(fn_check(&fn.f, &err), 0) << err.text;
  Floats out;
  ASSERT_EQ(eval(fn.f, {c.x}, &out), 0);
  EXPECT_NEAR(out[0], c.want, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Function, Stitching, ::testing::ValuesIn(kStitchCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Stitching, RangeClipsTheResult) {
  Fn fn;
  fill_stitch(&fn.f, {0, 1}, {0.5f}, {0, 1, 0, 1});
  // fill_stitch sets no Range, so it is written straight into the record. The unclipped results
  // would be 0 at x = 0 and 2 at x = 1, one on each side of the limits.
  fn.f.has_range = 1;
  fn.f.range[0] = 0.25f;
  fn.f.range[1] = 1.5f;
  Floats out;
  ASSERT_EQ(eval(fn.f, {0}, &out), 0);
  EXPECT_EQ(out[0], 0.25f);
  ASSERT_EQ(eval(fn.f, {1}, &out), 0);
  EXPECT_EQ(out[0], 1.5f);
}

// Builds `levels` stitching records, each holding the next as its one piece.
void nest(fn_function *f, int levels) {
  // Serves as both Domain and Encode at each level, so x reaches the innermost function unchanged.
  const float d01[2] = {0, 1};
  for (int i = 0; i < levels; i++) {
    ASSERT_EQ(fn_init_stitching(f, 1, d01, nullptr, d01, nullptr), 0);
    f->n = 1;
    // Steps down into the piece just created, which lies in its parent's storage. Freeing the
    // outermost record therefore has to release the whole chain.
    f = &f->pieces[0];
  }
  const float c1 = 1;
  // The innermost function squares its input, so 0.5 gives 0.25 however many levels surround it.
  // levels counts the stitching records and leaves this one out.
  ASSERT_EQ(fn_init_exponential(f, 1, d01, nullptr, &c1, 2, nullptr, nullptr), 0);
}

TEST(Stitching, DepthIsBounded) {
  // Tries the deepest chain allowed and one level more. The evaluation must refuse the second by
  // itself, since it is called whatever the check returned.
  for (int levels : {fn_max_depth, fn_max_depth + 1}) {
    Fn fn;
    nest(&fn.f, levels);
    const bool ok = levels <= fn_max_depth;
    pdf_error err = {};
    EXPECT_EQ(fn_check(&fn.f, &err), ok ? 0 : -1) << levels;
    Floats out;
    EXPECT_EQ(eval(fn.f, {0.5f}, &out), ok ? 0 : -1) << levels;
    if (ok) {
      EXPECT_NEAR(out[0], 0.25, 1e-7);
    }
  }
}

struct BadStitch {
  const char *name;
  Floats bounds;
  int piece_n, piece_m;  // of piece 1
  // Where this is false, either result code is accepted and the evaluation just has to return.
  bool eval_fails;       // the evaluation at 0.7 meets the fault too
};

// The first three rows break the bounds and keep the pieces normal (1, 1). The last two keep good
// bounds and give pieces a count of outputs or inputs that does not fit the parent.
const BadStitch kBadStitch[] = {
    {"bounds_decreasing", {0.6f, 0.3f}, 1, 1, false},
    {"bound_outside_domain", {0.3f, 1.5f}, 1, 1, false},
    {"bound_not_finite", {0.3f, NAN}, 1, 1, false},
    {"piece_outputs_differ", {0.3f, 0.6f}, 2, 1, true},
    {"piece_of_two_inputs", {0.3f, 0.6f}, 1, 2, true},
};

class StitchRefused : public ::testing::TestWithParam<BadStitch> {};

TEST_P(StitchRefused, ByTheCheck) {
  const BadStitch &c = GetParam();
  Fn fn;
  fill_stitch(&fn.f, {0, 1}, c.bounds, {0, 1, 0, 1, 0, 1});
  // The counts are overwritten after a valid set-up, on pieces 1 and 2 alike. With bounds 0.3 and
  // 0.6 the input 0.7 selects piece 2, so the evaluation below runs into the altered counts.
  fn.f.pieces[1].n = c.piece_n;
  fn.f.pieces[1].m = c.piece_m;
  fn.f.pieces[2].n = c.piece_n;
  fn.f.pieces[2].m = c.piece_m;
  pdf_error err = {};
  EXPECT_EQ(fn_check(&fn.f, &err), -1);
  EXPECT_NE(err.text[0], '\0');
  Floats out;
  const int rc = eval(fn.f, {0.7f}, &out);  // must not crash in any case
  if (c.eval_fails) {
    EXPECT_EQ(rc, -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Function, StitchRefused, ::testing::ValuesIn(kBadStitch),
                         [](const auto &i) { return std::string(i.param.name); });

// ---- type 4 ---------------------------------------------------------------

struct PsCase {
  const char *name;
  // The inputs are already on the stack when the program starts, which is why programs that work
  // on constants begin with pop.
  const char *program;
  Floats in;    // Domain [-1e9 1e9] for each
  // The top n values left on the stack are the outputs, with the last output on top.
  Floats want;  // Range [-1e10 1e10] for each; empty: the evaluation fails
};

// The language's sin and cos take degrees while std::sin takes radians, so expected values are
// converted with this.
double deg(double d) { return d * 3.14159265358979323846 / 180; }

// Rows worth tracing: "top_values_are_the_outputs" leaves 0.5 under 7, and the extra value is
// ignored. "roll_full_turns" rolls three values by 7, the same as by 1. "int_sum_stays_int"
// reaches 2147483647, still an integer, so idiv gives 1073741823. "int_overflow_becomes_real" goes
// one further, becomes a real, and idiv then fails. "div_gives_real" fails in the same way
// although 4 / 2 is whole, and "cvi_makes_int" shows how a program turns it back.
const PsCase kPsCases[] = {
    // The programs of real tint transforms.
    {"complement", "{ 1 exch sub }", {0.3f}, {0.7f}},
    {"threshold_below", "{ dup 0.5 gt { pop 1 } { pop 0 } ifelse }", {0.3f}, {0}},
    {"threshold_equal", "{ dup 0.5 gt { pop 1 } { pop 0 } ifelse }", {0.5f}, {0}},
    {"threshold_above", "{ dup 0.5 gt { pop 1 } { pop 0 } ifelse }", {0.7f}, {1}},
    {"sine_quarter", "{ 360 mul sin 2 div 0.5 add }", {0.25f}, {1}},
    {"sine_half", "{ 360 mul sin 2 div 0.5 add }", {0.5f}, {0.5f}},
    {"sine_eighth",
     "{ 360 mul sin 2 div 0.5 add }",
     {0.125f},
     {float(std::sin(deg(45)) / 2 + 0.5)}},
    {"cmyk_of_a_spot",
     "{ dup 0.1 mul exch dup 0.9 mul exch dup 0 mul exch 0.2 mul }",
     {0.5f},
     {0.05f, 0.45f, 0, 0.1f}},
    {"two_inputs", "{ add 2 div }", {0.2f, 0.6f}, {0.4f}},
    {"identity", "{ }", {0.625f}, {0.625f}},
    {"comment_and_newlines", "{ % a comment { } here\n 1 exch\r\nsub }", {0.25f}, {0.75f}},
    {"nested_ifelse",
     "{ dup 0.25 lt { pop 0 } { 0.75 lt { 0.5 } { 1 } ifelse } ifelse }",
     {0.6f},
     {0.5f}},
    {"if_taken", "{ dup 0 gt { 10 mul } if }", {0.5f}, {5}},
    {"if_not_taken", "{ dup 0 gt { 10 mul } if }", {-0.5f}, {-0.5f}},
    {"top_values_are_the_outputs", "{ 7 }", {0.5f}, {7}},
    // Stack operators.
    {"roll_up", "{ pop 1 2 3 3 1 roll }", {0}, {3, 1, 2}},
    {"roll_down", "{ pop 1 2 3 3 -1 roll }", {0}, {2, 3, 1}},
    {"roll_full_turns", "{ pop 1 2 3 3 7 roll }", {0}, {3, 1, 2}},
    {"roll_of_two_below", "{ pop 1 2 3 2 1 roll }", {0}, {1, 3, 2}},
    {"roll_zero", "{ pop 1 2 0 1 roll }", {0}, {1, 2}},
    {"index", "{ pop 1 2 3 2 index }", {0}, {1, 2, 3, 1}},
    {"index_zero_is_dup", "{ pop 1 2 0 index }", {0}, {1, 2, 2}},
    {"copy", "{ pop 1 2 2 copy }", {0}, {1, 2, 1, 2}},
    {"copy_zero", "{ pop 1 2 0 copy }", {0}, {1, 2}},
    {"exch", "{ pop 1 2 exch }", {0}, {2, 1}},
    {"dup", "{ dup }", {0.5f}, {0.5f, 0.5f}},
    // Arithmetic.
    {"add_sub_mul", "{ pop 2 3 add 4 mul 1.5 sub }", {0}, {18.5f}},
    {"div_real", "{ pop 7 2 div }", {0}, {3.5f}},
    {"idiv_positive", "{ pop 7 2 idiv }", {0}, {3}},
    {"idiv_negative_dividend", "{ pop -7 2 idiv }", {0}, {-3}},
    {"idiv_negative_divisor", "{ pop 7 -2 idiv }", {0}, {-3}},
    {"mod_positive", "{ pop 7 3 mod }", {0}, {1}},
    {"mod_sign_of_dividend", "{ pop -7 3 mod }", {0}, {-1}},
    {"mod_negative_divisor", "{ pop 7 -3 mod }", {0}, {1}},
    {"neg_abs", "{ pop -3.5 abs 2 neg }", {0}, {3.5f, -2}},
    {"round_half_up", "{ pop 2.5 round -2.5 round -2.6 round }", {0}, {3, -2, -3}},
    {"truncate_floor_ceiling", "{ pop -2.5 truncate -2.5 floor -2.5 ceiling }", {0}, {-2, -3, -2}},
    {"sqrt", "{ pop 2.25 sqrt }", {0}, {1.5f}},
    {"cos_degrees", "{ pop 60 cos 180 cos }", {0}, {0.5f, -1}},
    {"sin_negative_angle", "{ pop -90 sin 30 sin }", {0}, {-1, 0.5f}},
    {"atan_quadrants", "{ pop 0 1 atan 1 0 atan -1 0 atan 1 -1 atan }", {0}, {0, 90, 270, 135}},
    {"exp", "{ pop 2 10 exp 4 0.5 exp -2 3 exp }", {0}, {1024, 2, -8}},
    {"ln_log", "{ pop 100 log 1 ln 2.718281828459045 ln }", {0}, {2, 0, 1}},
    {"cvi_cvr", "{ pop 3.7 cvi -3.7 cvi 5 cvr }", {0}, {3, -3, 5}},
    {"reals_written_variously",
     "{ pop .5 -.25 +2 1e2 1.5E-1 }",
     {0},
     {0.5f, -0.25f, 2, 100, 0.15f}},
    // Integers stay integers while they fit 32 bits, else become reals.
    {"int_sum_stays_int", "{ pop 2147483646 1 add 2 idiv }", {0}, {1073741823.0f}},
    {"int_overflow_becomes_real", "{ pop 2147483647 1 add 2 idiv }", {0}, {}},
    {"int_product_overflow_is_real", "{ pop 65536 65536 mul }", {0}, {4294967296.0f}},
    {"div_gives_real", "{ pop 4 2 div 2 idiv }", {0}, {}},
    {"cvi_makes_int", "{ pop 4 2 div cvi 2 idiv }", {0}, {1}},
    {"big_literal_is_real", "{ pop 3000000000 2 idiv }", {0}, {}},
    // Bits and booleans.
    {"bitshift_left", "{ pop 1 4 bitshift }", {0}, {16}},
    {"bitshift_right", "{ pop 16 -2 bitshift }", {0}, {4}},
    {"bitshift_right_fills_zeros", "{ pop -8 -1 bitshift }", {0}, {2147483644.0f}},
    {"bitshift_out", "{ pop 1 32 bitshift 1 31 bitshift }", {0}, {0, -2147483648.0f}},
    {"and_or_xor_int", "{ pop 5 3 and 5 3 or 5 3 xor 5 not }", {0}, {1, 7, 6, -6}},
    {"bool_logic",
     "{ pop true false and { 1 } { 0 } ifelse true false or { 1 } { 0 } ifelse "
     "true true xor { 1 } { 0 } ifelse false not { 1 } { 0 } ifelse }",
     {0},
     {0, 1, 0, 1}},
    {"comparisons",
     "{ pop 1 2 lt { 1 } { 0 } ifelse 2 2 le { 1 } { 0 } ifelse 2 2 gt { 1 } { 0 } ifelse "
     "3 2 ge { 1 } { 0 } ifelse 2 3 ne { 1 } { 0 } ifelse }",
     {0},
     {1, 1, 0, 1, 1}},
    {"eq_int_and_real", "{ pop 1 1.0 eq { 1 } { 0 } ifelse }", {0}, {1}},
    {"eq_bool_and_number", "{ pop true 1 eq { 1 } { 0 } ifelse }", {0}, {0}},
    // Failures at evaluation.
    {"div_by_zero", "{ pop 1 0 div }", {0}, {}},
    {"idiv_by_zero", "{ pop 1 0 idiv }", {0}, {}},
    {"mod_by_zero", "{ pop 1 0 mod }", {0}, {}},
    {"sqrt_negative", "{ pop -1 sqrt }", {0}, {}},
    {"ln_zero", "{ pop 0 ln }", {0}, {}},
    {"log_negative", "{ pop -1 log }", {0}, {}},
    {"atan_zero_zero", "{ pop 0 0 atan }", {0}, {}},
    {"exp_negative_base_fraction", "{ pop -2 0.5 exp }", {0}, {}},
    {"exp_zero_negative", "{ pop 0 -1 exp }", {0}, {}},
    {"overflow_to_infinity", "{ pop 1e300 1e300 mul }", {0}, {}},
    {"underflow", "{ pop pop }", {0}, {}},
    {"exch_underflow", "{ exch }", {0}, {}},
    {"roll_too_deep", "{ 2 1 roll }", {0}, {}},
    {"roll_negative_count", "{ -1 1 roll }", {0}, {}},
    {"index_too_deep", "{ 1 index }", {0}, {}},
    {"copy_too_many", "{ 2 copy }", {0}, {}},
    {"copy_real_count", "{ 1.0 copy }", {0}, {}},
    {"idiv_of_real", "{ pop 1.5 2 idiv }", {0}, {}},
    {"bitshift_of_real", "{ 1 bitshift }", {0}, {}},
    {"cvi_out_of_range", "{ pop 3e9 cvi }", {0}, {}},
    {"if_on_a_number", "{ 1 { 2 } if }", {0}, {}},
    {"and_of_mixed", "{ pop true 1 and }", {0}, {}},
    {"add_of_bool", "{ pop true 1 add }", {0}, {}},
    {"output_is_bool", "{ pop true }", {0}, {}},
    {"too_few_outputs", "{ pop }", {0}, {}},
};

class PostScript : public ::testing::TestWithParam<PsCase> {};

TEST_P(PostScript, Evaluates) {
  const PsCase &c = GetParam();
  const int m = int(c.in.size());
  // A row that must fail has no outputs to count, so the function is declared with one.
  const int n = c.want.empty() ? 1 : int(c.want.size());
  Floats domain, range;
  // Domain and Range are far wider than the values in the table, up to 4294967296, so no clip can
  // change a result unnoticed.
  for (int i = 0; i < m; i++) domain.insert(domain.end(), {-1e9f, 1e9f});
  for (int j = 0; j < n; j++) range.insert(range.end(), {-1e10f, 1e10f});
  Fn fn;
  pdf_error err = {};
  ASSERT_EQ(fn_init_postscript(&fn.f, m, n, domain.data(), range.data(), c.program,
                               strlen(c.program), &err),
            0)
      << err.text;
  // The check passes for the failing rows too: a stack underflow or a division by zero is found
  // when the program runs, not before.
  ASSERT_EQ(fn_check(&fn.f, &err), 0) << err.text;
  Floats out;
  const int rc = eval(fn.f, c.in, &out);
  if (c.want.empty()) {
    EXPECT_EQ(rc, -1);
    return;
  }
  ASSERT_EQ(rc, 0);
  // The tolerance grows with the expected value, as a fixed one would be finer than a float can
  // represent for results around 4e9.
  for (int j = 0; j < n; j++) EXPECT_NEAR(out[j], c.want[j], 1e-6 * (1 + std::fabs(c.want[j])));
}

INSTANTIATE_TEST_SUITE_P(Function, PostScript, ::testing::ValuesIn(kPsCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(PostScript, InputsAndOutputsAreClipped) {
  const char *prog = "{ 3 mul }";
  const float domain[2] = {0, 1}, range[2] = {0, 2};
  Fn fn;
  ASSERT_EQ(fn_init_postscript(&fn.f, 1, 1, domain, range, prog, strlen(prog), nullptr), 0);
  Floats out;
  ASSERT_EQ(eval(fn.f, {0.5f}, &out), 0);
  EXPECT_EQ(out[0], 1.5f);
  ASSERT_EQ(eval(fn.f, {0.9f}, &out), 0);
  EXPECT_EQ(out[0], 2.0f);  // 2.7 clipped to the Range
  ASSERT_EQ(eval(fn.f, {-4}, &out), 0);
  EXPECT_EQ(out[0], 0.0f);  // the input clipped to the Domain
  // A NaN input is not an error: the evaluation succeeds and gives 0, the lower end of both the
  // Domain and the Range.
  ASSERT_EQ(eval(fn.f, {NAN}, &out), 0);
  EXPECT_EQ(out[0], 0.0f);
}

std::string repeat(const std::string &s, int times) {
  std::string r;
  // Zero repetitions give an empty string, so nested_ifs(0) is a plain program with no procedure.
  for (int i = 0; i < times; i++) r += s;
  return r;
}

// Nesting of `levels` if-procedures: { true { true { ... } if } if }.
std::string nested_ifs(int levels) {
  // For two levels this is "{ true { true { 0.5 } if } if }". Every condition is true, so the
  // innermost 0.5 is reached and becomes the output. The outer braces of the program are not
  // counted in levels.
  return "{ " + repeat("true { ", levels) + "0.5" + repeat(" } if", levels) + " }";
}

struct BadProgram {
  const char *name;
  // A std::string, because some programs are built at start-up and the compiler is given an
  // explicit length, 0 for the empty text.
  std::string program;
};

// The last two rows are derived from the limits themselves and follow when those change: one
// nesting level too many, and enough copies of the six bytes "0 pop " to pass
// fn_max_program_bytes.
const BadProgram kBadPrograms[] = {
    {"no_braces", "1 exch sub"},
    {"empty_text", ""},
    {"unclosed", "{ 1 exch sub"},
    {"unclosed_procedure", "{ dup 0.5 gt { pop 1 } { pop 0 ifelse }"},
    {"text_after", "{ 1 exch sub } }"},
    {"second_program", "{ } { }"},
    {"unknown_operator", "{ 1 exch foo }"},
    {"operator_outside_the_language", "{ 1 exch def }"},
    {"case_matters", "{ 1 exch SUB }"},
    {"number_glued_to_a_name", "{ 1x }"},
    {"string", "{ (abc) pop }"},
    {"name_literal", "{ /x pop }"},
    {"array", "{ [ 1 ] }"},
    {"hex_string", "{ <00> }"},
    {"procedure_without_if", "{ 1 { 2 } }"},
    {"two_procedures_with_if", "{ true { 1 } { 2 } if }"},
    {"one_procedure_with_ifelse", "{ true { 1 } ifelse }"},
    {"three_procedures", "{ true { 1 } { 2 } { 3 } ifelse }"},
    {"bare_if", "{ true if }"},
    {"bare_ifelse", "{ ifelse }"},
    {"infinite_number", "{ 1e999 }"},
    {"exponent_without_digits", "{ 1e }"},
    {"lone_sign", "{ - }"},
    {"too_deep", nested_ifs(fn_max_nesting + 1)},
    {"too_long", "{ " + repeat("0 pop ", int(fn_max_program_bytes / 6) + 1) + "}"},
};

class PostScriptRefused : public ::testing::TestWithParam<BadProgram> {};

TEST_P(PostScriptRefused, AtCompileWithAMessage) {
  const BadProgram &c = GetParam();
  Fn fn;
  pdf_error err = {};
  // Calls the compiler directly on a fresh record, so that no Domain or Range can be the cause of
  // the refusal.
  EXPECT_EQ(fn_compile_postscript(c.program.data(), c.program.size(), &fn.f, &err), -1);
  EXPECT_NE(err.text[0], '\0');
  // A failed compile must leave neither a type nor an operation list in a record that had none.
  EXPECT_EQ(fn.f.type, fn_type_none);
  EXPECT_EQ(fn.f.ops, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Function, PostScriptRefused, ::testing::ValuesIn(kBadPrograms),
                         [](const auto &i) { return std::string(i.param.name); });

// The program text as the lexer reads it: white space (NUL HT LF FF CR SP,
// not VT) and comments between tokens, braces glued to their neighbours,
// numbers in every form with integers told from reals (idiv wants two
// integers), and every other token refused with its byte offset.
struct PsTextCase {
  const char *name;
  // Holds text with an embedded NUL in one row, so its length has to come from size() and not from
  // a search for the terminator.
  std::string program;
  Floats want;        // one input 0.5; empty with no error: the evaluation fails
  const char *error;  // the compiler's exact message, or null
};

// An octal escape takes at most three digits, so "\0001" is a NUL followed by the digit 1, and the
// explicit length 13 keeps the text from ending at that NUL. Offsets count from 0 and comments are
// included: "{ 1 exch sub" is 12 bytes long and fails at byte 12, its end.
// "two_procedures_with_if" points at the word if, byte 19. "long_word_cut" has 36 characters, of
// which the message keeps the first 32.
const PsTextCase kPsTextCases[] = {
    // Separators.
    {"braces_glued", "{pop 1 2 add}", {3}, nullptr},
    {"procedures_glued", "{pop true{1}{2}ifelse false{3}if}", {1}, nullptr},
    {"comment_hides_a_brace", "{pop 1%}{\n2 add}", {3}, nullptr},
    {"comment_ended_by_cr", "{pop 1%x\r2 add}", {3}, nullptr},
    {"comments_around_the_program", "%head\n{pop 4}%tail", {4}, nullptr},
    // "\000" is a NUL byte.
    {"nul_and_form_feed_separate", std::string("{pop\0001\f2 add}", 13), {3}, nullptr},
    {"vertical_tab_does_not",
     "{pop\v1}",
     {},
     "PostScript function: unknown operator 'pop\v1' at byte 1"},
    // Numbers.
    {"int_leading_zeros_and_plus", "{pop 007 +2 idiv}", {3}, nullptr},
    {"int_smallest", "{pop -2147483648 2 idiv}", {-1073741824.0f}, nullptr},
    {"int_largest", "{pop 2147483647 2 idiv}", {1073741823.0f}, nullptr},
    {"int_below_32_bits_is_real", "{pop -2147483649 2 idiv}", {}, nullptr},
    {"trailing_point_is_real", "{pop 7. 2 idiv}", {}, nullptr},
    {"point_zero_is_real", "{pop 7.0 2 idiv}", {}, nullptr},
    {"exponent_is_real", "{pop 7e0 2 idiv}", {}, nullptr},
    {"reals",
     "{pop 5. -.5e1 +1E+2 1e-2 0.000000000000000000000000001e27}",
     {5, -5, 100, 0.01f, 1},
     nullptr},
    {"digits_past_seventeen",
     "{pop 12345678901234567890 1e-400}",
     {1.2345678901234567e19f, 0},
     nullptr},
    // Refused.
    {"empty", "", {}, "PostScript function: no { at byte 0"},
    {"only_a_comment", "% nothing\n", {}, "PostScript function: no { at byte 10"},
    {"no_open_brace", "  pop }", {}, "PostScript function: no { at byte 2"},
    {"unclosed", "{ 1 exch sub", {}, "PostScript function: unbalanced braces (no } at byte 12)"},
    {"close_in_a_comment", "{ 1 %}", {}, "PostScript function: unbalanced braces (no } at byte 6)"},
    {"name", "{ /x pop }", {}, "PostScript function: unexpected '/' at byte 2"},
    {"string", "{ (a) pop }", {}, "PostScript function: unexpected '(' at byte 2"},
    {"unclosed_string", "{ (a pop }", {}, "PostScript function: unexpected '(' at byte 2"},
    {"hex_string", "{1 <00> pop}", {}, "PostScript function: unexpected '<' at byte 3"},
    {"dictionary", "{ <<>> }", {}, "PostScript function: unexpected '<' at byte 2"},
    {"array", "{ [1] }", {}, "PostScript function: unexpected '[' at byte 2"},
    {"array_close", "{ ] }", {}, "PostScript function: unexpected ']' at byte 2"},
    {"lone_greater", "{ > }", {}, "PostScript function: unexpected '>' at byte 2"},
    {"lone_paren", "{ ) }", {}, "PostScript function: unexpected ')' at byte 2"},
    {"number_glued_to_a_letter",
     "{ 1x }",
     {},
     "PostScript function: unknown operator '1x' at byte 2"},
    {"exponent_without_digits",
     "{ 1e }",
     {},
     "PostScript function: unknown operator '1e' at byte 2"},
    {"lone_point", "{ . }", {}, "PostScript function: unknown operator '.' at byte 2"},
    {"two_points", "{ 1.2.3 }", {}, "PostScript function: unknown operator '1.2.3' at byte 2"},
    {"hex_number", "{ 0x10 }", {}, "PostScript function: unknown operator '0x10' at byte 2"},
    {"infinite", "{ 1e999 }", {}, "PostScript function: unknown operator '1e999' at byte 2"},
    {"long_word_cut",
     "{ abcdefghijklmnopqrstuvwxyz0123456789 }",
     {},
     "PostScript function: unknown operator 'abcdefghijklmnopqrstuvwxyz012345' at byte 2"},
    {"bare_if", "{ true if }", {}, "PostScript function: if without procedures at byte 7"},
    {"bare_ifelse", "{ ifelse }", {}, "PostScript function: ifelse without procedures at byte 2"},
    {"procedure_then_name",
     "{ 1 { 2 } /if }",
     {},
     "PostScript function: procedure without if at byte 10"},
    {"procedure_then_end", "{ 1 { 2 }", {}, "PostScript function: procedure without if at byte 9"},
    {"two_procedures_with_if",
     "{ true { 1 } { 2 } if }",
     {},
     "PostScript function: two procedures without ifelse at byte 19"},
    {"text_after", "{ 1 } }", {}, "PostScript function: text after the program at byte 6"},
    {"string_after", "{ 1 } (x)", {}, "PostScript function: text after the program at byte 6"},
    {"after_a_comment", "{ 1 }% c\n}", {}, "PostScript function: text after the program at byte 9"},
};

class PostScriptText : public ::testing::TestWithParam<PsTextCase> {};

TEST_P(PostScriptText, IsReadByTheLexer) {
  const PsTextCase &c = GetParam();
  const int n = c.want.empty() ? 1 : int(c.want.size());
  const float domain[2] = {-1e9f, 1e9f};
  Floats range;
  // Wider than in the operator tests, because "digits_past_seventeen" yields about 1.2e19 and must
  // not be clipped.
  for (int j = 0; j < n; j++) range.insert(range.end(), {-1e30f, 1e30f});
  Fn fn;
  pdf_error err = {};
  const int rc = fn_init_postscript(&fn.f, 1, n, domain, range.data(), c.program.data(),
                                    c.program.size(), &err);
  // These programs must fail to compile, and the text must match to the last character, offset
  // included. A changed message in the compiler needs the same change in the table.
  if (c.error) {
    EXPECT_EQ(rc, -1);
    EXPECT_STREQ(err.text, c.error);
    return;
  }
  ASSERT_EQ(rc, 0) << err.text;
  Floats out;
  // Compiles but fails when run: in these rows one number was read as a real, and idiv takes
  // integers alone.
  if (c.want.empty()) {
    EXPECT_EQ(eval(fn.f, {0.5f}, &out), -1);
    return;
  }
  ASSERT_EQ(eval(fn.f, {0.5f}, &out), 0);
  // Compared exactly, so a number has to be read to the same float as the C++ literal. 2147483647
  // idiv 2 is 1073741823, which rounds to the float 1073741824 on both sides.
  for (int j = 0; j < n; j++) EXPECT_EQ(out[j], c.want[j]) << j;
}

INSTANTIATE_TEST_SUITE_P(Function, PostScriptText, ::testing::ValuesIn(kPsTextCases),
                         [](const auto &i) { return std::string(i.param.name); });

struct LimitCase {
  const char *name;
  std::string program;
  bool ok;
  float want;
};

// 50 values, then `rolls` turns of all 50: each roll moves 50 values, which
// count toward fn_max_steps as much as the operations do.
std::string rolling(int rolls) {
  // Drops the input and pushes 0 to 49, so 49 starts on top of the stack.
  std::string p = "{ pop ";
  for (int i = 0; i < 50; i++) p += std::to_string(i) + " ";
  // Each "50 1 roll" turns the stack by one place, so the order returns after every 50 rolls. 150
  // rolls are three full circles and leave 49 on top again.
  return p + repeat("50 1 roll ", rolls) + "}";
}

// "full_stack" counts the input as one entry, so fn_max_stack - 1 copies fill the stack exactly
// and one more overflows it. "1 add " is two operations, hence the halves of fn_max_steps.
// "copy_past_the_stack" would need 61 + 50 = 111 entries. The two rolling rows move 7500 and 10000
// values, and fn_max_steps must lie between their costs; unlike the other rows they do not adjust
// when that limit changes.
const LimitCase kLimitCases[] = {
    {"deepest_nesting", nested_ifs(fn_max_nesting), true, 0.5f},
    {"full_stack", "{ " + repeat("dup ", fn_max_stack - 1) + "}", true, 0.5f},
    {"stack_overflow", "{ " + repeat("dup ", fn_max_stack) + "}", false, 0},
    {"copy_past_the_stack", "{ " + repeat("dup ", 60) + "50 copy }", false, 0},
    {"long_program_within_steps", "{ " + repeat("1 add ", fn_max_steps / 2 - 1) + "}", true,
     float(fn_max_steps / 2 - 1) + 0.5f},
    {"too_many_steps", "{ " + repeat("1 add ", fn_max_steps / 2 + 1) + "}", false, 0},
    {"rolls_within_steps", rolling(150), true, 49},  // 150 turns of 50: the order again
    {"rolls_past_steps", rolling(200), false, 0},
    {"untaken_branch_costs_nothing", "{ false { " + repeat("1 add ", fn_max_steps) + "} if }", true,
     0.5f},
};

class PostScriptLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(PostScriptLimits, HoldAtEvaluation) {
  const LimitCase &c = GetParam();
  const float domain[2] = {-1e9f, 1e9f}, range[2] = {-1e9f, 1e9f};
  Fn fn;
  pdf_error err = {};
  // Every row has to compile, the ones over a limit included, because stack and step use are
  // measured while the program runs.
  ASSERT_EQ(
      fn_init_postscript(&fn.f, 1, 1, domain, range, c.program.data(), c.program.size(), &err), 0)
      << err.text;
  Floats out;
  ASSERT_EQ(eval(fn.f, {0.5f}, &out), c.ok ? 0 : -1);
  if (c.ok) {
    // A looser tolerance than elsewhere, as the long sum reaches values in the thousands.
    EXPECT_NEAR(out[0], c.want, 1e-3);
  }
}

INSTANTIATE_TEST_SUITE_P(Function, PostScriptLimits, ::testing::ValuesIn(kLimitCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(PostScript, RecompilingReplacesTheProgram) {
  Fn fn;
  const char *a = "{ 2 mul }", *b = "{ 3 mul }", *bad = "{ nope }";
  const float domain[2] = {0, 1}, range[2] = {0, 10};
  ASSERT_EQ(fn_init_postscript(&fn.f, 1, 1, domain, range, a, strlen(a), nullptr), 0);
  // Compiles into a record already in use. Domain, Range and the counts are not passed again and
  // must survive from the first set-up. With the new program 0.5 gives 1.5 where the old one gave
  // 1.
  ASSERT_EQ(fn_compile_postscript(b, strlen(b), &fn.f, nullptr), 0);
  Floats out;
  ASSERT_EQ(eval(fn.f, {0.5f}, &out), 0);
  EXPECT_EQ(out[0], 1.5f);
  // A failed compile leaves the record as it was.
  ASSERT_EQ(fn_compile_postscript(bad, strlen(bad), &fn.f, nullptr), -1);
  ASSERT_EQ(eval(fn.f, {0.5f}, &out), 0);
  EXPECT_EQ(out[0], 1.5f);
}

// Random token soup: whatever compiles must evaluate to 0 or -1, and a
// success must respect the Range.
TEST(PostScript, RandomProgramsNeverMisbehave) {
  // Some entries are repeated to make them more likely: the braces, dup, exch, true and false
  // appear more than once.
  static const char *const kTokens[] = {
      "{",    "}",     "{",        "}",        "if",   "ifelse",  "1",    "0",    "-1",    "0.5",
      "2",    "360",   "abs",      "add",      "atan", "ceiling", "cos",  "cvi",  "cvr",   "div",
      "exp",  "floor", "idiv",     "ln",       "log",  "mod",     "mul",  "neg",  "round", "sin",
      "sqrt", "sub",   "truncate", "bitshift", "eq",   "false",   "ge",   "gt",   "le",    "lt",
      "ne",   "not",   "or",       "and",      "xor",  "true",    "copy", "dup",  "exch",  "index",
      "pop",  "roll",  "3",        "-7",       "1e10", "dup",     "dup",  "exch", "true",  "false",
  };
  // A fixed seed gives the same programs on each run, and the failing one is printed by the
  // assertions below.
  std::mt19937 rng(12345);
  const float domain[4] = {-2, 2, -2, 2}, range[4] = {-1, 1, 0, 5};
  int compiled = 0, succeeded = 0;
  for (int round = 0; round < 4000; round++) {
    std::string p = "{ ";
    // Length 0 is possible and gives the empty program "{ }", which passes its two inputs through.
    const int len = int(rng() % 40);
    for (int i = 0; i < len; i++) {
      p += kTokens[rng() % (sizeof kTokens / sizeof kTokens[0])];
      p += ' ';
    }
    p += "}";
    Fn fn;
    // A program that does not compile is normal here and is skipped, with fn released at the end
    // of the round.
    if (fn_init_postscript(&fn.f, 2, 2, domain, range, p.data(), p.size(), nullptr) != 0) continue;
    compiled++;
    for (int k = 0; k < 4; k++) {
      Floats out;
      // The first input takes the values -1.5, -0.5, 0.5 and 1.5, all within its Domain, so a
      // program meets both signs.
      const int rc = eval(fn.f, {float(k) - 1.5f, 0.75f}, &out);
      ASSERT_TRUE(rc == 0 || rc == -1) << p;
      if (rc == 0) {
        succeeded++;
        // Written as comparisons that must hold, so a NaN output fails here as well.
        ASSERT_TRUE(out[0] >= -1 && out[0] <= 1 && out[1] >= 0 && out[1] <= 5) << p;
      }
    }
  }
  // Without these two counts the test could pass while every program was refused and nothing was
  // evaluated.
  EXPECT_GT(compiled, 100);  // the soup does reach the evaluator
  EXPECT_GT(succeeded, 100);
}

// ---- records that are not trusted ----------------------------------------

// Valid records with one field then damaged: evaluation gives 0 or -1 and
// reads nothing outside the record's storage (checked under the sanitizers).
TEST(Records, DamagedFieldsNeverCrashTheEvaluation) {
  // A grid of 4 by 3 points with two outputs, 24 samples of one byte each.
  std::vector<uint32_t> raw(4 * 3 * 2);
  for (size_t i = 0; i < raw.size(); i++) raw[i] = uint32_t(i * 37 % 256);
  const std::vector<uint8_t> bytes = pack_bits(raw, 8);
  const float dom[4] = {0, 1, 0, 1}, rng2[4] = {0, 1, 0, 1};
  const int size[2] = {4, 3};
  const char *prog = "{ exch 0.5 mul }";
  std::mt19937 rng(7);
  // Negative, zero, small and very large values, drawn for whichever integer field is being
  // damaged.
  const int ints[] = {-1, 0, 1, 2, 3, 4, 12, 17, 31, 32, 33, 1000, 1 << 24, 1 << 30, -(1 << 30)};
  for (int round = 0; round < 3000; round++) {
    Fn fn;
    // Takes turns between a sampled, a stitching and a PostScript record, 1000 rounds of each.
    const int kind = round % 3;
    if (kind == 0)
      ASSERT_EQ(fn_init_sampled(&fn.f, 2, 2, dom, rng2, size, 8, nullptr, nullptr, bytes.data(),
                                bytes.size(), nullptr),
                0);
    else if (kind == 1)
      fill_stitch(&fn.f, {0, 1}, {0.25f, 0.5f}, {0, 1, 1, 0, 0, 1});
    else
      ASSERT_EQ(fn_init_postscript(&fn.f, 2, 2, dom, rng2, prog, strlen(prog), nullptr), 0);
    const int v = ints[rng() % (sizeof ints / sizeof ints[0])];
    // The field is chosen without regard to the kind of record, so some rounds damage a field that
    // the kind may not use at all. That has to be harmless too.
    switch (rng() % 8) {
      case 0:
        fn.f.m = v;
        break;
      case 1:
        fn.f.n = v;
        break;
      case 2:
        fn.f.size[rng() % 2] = v;
        break;
      case 3:
        fn.f.bits = v;
        break;
      case 4:
        // The result is 0 to 23, always short of the 24 bytes the table needs, so the recorded
        // length never claims more than exists.
        fn.f.samples_len = uint64_t(rng() % bytes.size());
        break;
      case 5:
        // Either a NaN bound or -5, which turns a Domain upside down when it lands on an upper
        // end.
        fn.f.domain[rng() % 4] = (rng() % 2) ? NAN : -5.0f;
        break;
      case 6:
        // May leave a record of one type labelled as another, or with a number that is no type at
        // all.
        fn.f.type = v;
        break;
      default:
        fn.f.has_range = 0;
        break;
    }
    // The piece count may shrink (it sizes the piece arrays, so it can never
    // claim more than they hold).
    const int saved_k = fn.f.k;
    // Zero and negative counts are tried as well. A larger v is skipped, since the evaluator has
    // no way to know that the piece arrays are shorter.
    if (kind == 1 && rng() % 4 == 0 && v <= saved_k) fn.f.k = v;
    // Both buffers have fn_max_io elements, and the inputs after the second are zero.
    float in[fn_max_io] = {0.3f, 0.6f}, out[fn_max_io];
    // The stitching record has one input and the other two kinds have two, so trying both counts
    // gets past the argument check in either case unless m was damaged.
    for (int n_in = 1; n_in <= 2; n_in++) {
      // The count passed follows the damaged n just while it fits the out buffer. Beyond that 1 is
      // passed, because the call must not promise more room than there is.
      const int rc = fn_eval(&fn.f, in, n_in, out, fn.f.n > 0 && fn.f.n <= fn_max_io ? fn.f.n : 1);
      ASSERT_TRUE(rc == 0 || rc == -1);
    }
    // Only k is put back. The other damaged fields stay as they are when the destructor calls
    // fn_free, so releasing a record has to cope with them.
    fn.f.k = saved_k;  // so that fn_free releases what was allocated
  }
}

TEST(Records, ArgumentCountsMustMatch) {
  Fn fn;
  const float d[2] = {0, 1};
  ASSERT_EQ(fn_init_exponential(&fn.f, 1, d, nullptr, nullptr, 1, nullptr, nullptr), 0);
  // Two elements each, so even the calls that pass a count of 2 describe memory that exists.
  float in[2] = {0.5f, 0.5f}, out[2];
  EXPECT_EQ(fn_eval(&fn.f, in, 1, out, 1), 0);
  EXPECT_EQ(fn_eval(&fn.f, in, 2, out, 1), -1);
  EXPECT_EQ(fn_eval(&fn.f, in, 1, out, 2), -1);
  EXPECT_EQ(fn_eval(&fn.f, nullptr, 1, out, 1), -1);
  EXPECT_EQ(fn_eval(nullptr, in, 1, out, 1), -1);
  // Used without Fn so that fn_free can be called by hand. A record that was only initialised can
  // be released, but neither evaluated nor passed by the check.
  fn_function empty;
  fn_init(&empty);
  EXPECT_EQ(fn_eval(&empty, in, 1, out, 1), -1);
  EXPECT_EQ(fn_check(&empty, nullptr), -1);
  fn_free(&empty);
  // A null pointer has to be accepted, as with free().
  fn_free(nullptr);
}

// ---- lookup tables --------------------------------------------------------

struct LutCase {
  const char *name;
  int kind;  // 0 exponential, 1 sampled, 2 PostScript, 3 stitching
  // The inputs for entry 0 and entry 255. d0 may be larger than d1, which fills the table in
  // reverse.
  float d0, d1;
};

const LutCase kLutCases[] = {
    {"exponential", 0, 0, 1}, {"exponential_inverted", 0, 1, 0},
    {"sampled", 1, 0, 1},     {"sampled_partial_decode", 1, 0.2f, 0.7f},
    {"postscript", 2, 0, 1},  {"postscript_inverted", 2, 1, 0},
    {"stitching", 3, 0, 1},   {"stitching_partial", 3, 0.1f, 0.9f},
};

class Lut : public ::testing::TestWithParam<LutCase> {};

// Builds one record of the chosen kind, tabulates it in both formats and compares all 256 entries
// with separate evaluations at the same inputs.
TEST_P(Lut, EqualsDirectEvaluation) {
  const LutCase &c = GetParam();
  Fn fn;
  const float d01[2] = {0, 1};
  // Four outputs, as for a spot colour's CMYK alternate; some leave 0..1.
  const float c0[4] = {0, 0.2f, 1, -0.5f}, c1[4] = {1, 0.8f, 0, 1.5f};
  const float range4[8] = {-1, 2, -1, 2, -1, 2, -1, 2};
  std::vector<uint32_t> raw;
  // 17 grid points with four 16-bit values each, 68 samples in all.
  for (int i = 0; i < 17 * 4; i++) raw.push_back(uint32_t((i * 97 + 13) % 65536));
  const std::vector<uint8_t> bytes = pack_bits(raw, 16);
  const int size = 17;
  // With y = x, or 1 - x when x is above 0.5, the four values left are 0.3x, x, y * y and 2y -
  // 0.5. For x = 0.8 they are 0.24, 0.8, 0.04 and -0.1, and the negative one shows how the two
  // table formats differ.
  const char *prog =
      "{ dup 0.3 mul exch dup dup 0.5 gt { 1 exch sub } if dup dup mul exch 2 mul 0.5 sub }";
  switch (c.kind) {
    case 0:
      ASSERT_EQ(fn_init_exponential(&fn.f, 4, d01, c0, c1, 2.2f, nullptr, nullptr), 0);
      break;
    case 1:
      ASSERT_EQ(fn_init_sampled(&fn.f, 1, 4, d01, range4, &size, 16, nullptr, nullptr, bytes.data(),
                                bytes.size(), nullptr),
                0);
      break;
    case 2:
      ASSERT_EQ(fn_init_postscript(&fn.f, 1, 4, d01, range4, prog, strlen(prog), nullptr), 0);
      break;
    default: {
      // The second piece runs backwards, and the two pieces have different exponents, 3 and 1, so
      // a wrong choice of piece changes the entries.
      const float bounds[1] = {0.4f}, enc[4] = {0, 1, 1, 0};
      ASSERT_EQ(fn_init_stitching(&fn.f, 2, d01, bounds, enc, nullptr), 0);
      for (int i = 0; i < 2; i++)
        ASSERT_EQ(fn_init_exponential(&fn.f.pieces[i], 4, d01, c0, c1, i ? 1 : 3, nullptr, nullptr),
                  0);
      // Has to be set by hand to match the four outputs of the pieces, as in fill_stitch.
      fn.f.n = 4;
    }
  }
  ASSERT_EQ(fn_check(&fn.f, nullptr), 0);
  // Both tables start with filler, 0xEE and -7, so entries left unwritten are likely to show up as
  // mismatches; -7 is below anything these functions return.
  std::vector<uint8_t> lut(256 * 4, 0xEE);
  std::vector<float> lutf(256 * 4, -7);
  ASSERT_EQ(fn_build_lut8(&fn.f, 4, lut.data(), c.d0, c.d1), 0);
  ASSERT_EQ(fn_build_lut_f(&fn.f, 4, lutf.data(), c.d0, c.d1), 0);
  for (int t = 0; t < 256; t++) {
    // Computed in double and rounded to float once. The float table is compared exactly below, so
    // a different order of arithmetic here could change the last bit and fail the test.
    const float x = float(double(c.d0) + t * (double(c.d1) - c.d0) / 255);
    Floats out;
    ASSERT_EQ(eval(fn.f, {x}, &out), 0);
    for (int j = 0; j < 4; j++) {
      const double v = clamp(out[j], 0, 1);
      // The byte table clips to 0..1 and rounds halves up: 0.5 becomes floor(127.5 + 0.5) = 128.
      EXPECT_EQ(lut[t * 4 + j], int(std::floor(v * 255 + 0.5))) << "t " << t << " j " << j;
      // The float table keeps values outside 0..1, so it must equal the evaluation itself and not
      // the clipped v.
      EXPECT_EQ(lutf[t * 4 + j], out[j]) << "t " << t << " j " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Function, Lut, ::testing::ValuesIn(kLutCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Lut, RefusesWhatItCannotTabulate) {
  const float d01[4] = {0, 1, 0, 1};
  // Room for two outputs per entry, as the call with the wrong output count asks for two.
  uint8_t lut[256 * 2];
  {  // two inputs
    Fn fn;
    const char *p = "{ add }";
    ASSERT_EQ(fn_init_postscript(&fn.f, 2, 1, d01, d01, p, strlen(p), nullptr), 0);
    EXPECT_EQ(fn_build_lut8(&fn.f, 1, lut, 0, 1), -1);
  }
  {  // wrong output count
    Fn fn;
    ASSERT_EQ(fn_init_exponential(&fn.f, 1, d01, nullptr, nullptr, 1, nullptr, nullptr), 0);
    EXPECT_EQ(fn_build_lut8(&fn.f, 2, lut, 0, 1), -1);
  }
  {  // an evaluation that fails for some tints only
    Fn fn;
    const char *p = "{ 0.5 sub 1 exch div }";  // 1 / (x - 0.5): x = 0.5 is tint 127.5
    ASSERT_EQ(fn_init_postscript(&fn.f, 1, 1, d01, d01, p, strlen(p), nullptr), 0);
    // The inputs are t / 255, and 127 / 255 and 128 / 255 lie on either side of 0.5, so no entry
    // divides by zero.
    EXPECT_EQ(fn_build_lut8(&fn.f, 1, lut, 0, 1), 0);      // 0.5 is never met
    // A single failing entry, here the last one, makes the whole call fail.
    EXPECT_EQ(fn_build_lut8(&fn.f, 1, lut, 0, 0.5f), -1);  // t = 255 gives 0.5
  }
}

}  // namespace
