// function_ps: the PostScript calculator, PDF's type 4 function: a program
// of numbers and operators in braces, compiled once and run per sample.
//
// The compiler takes its tokens from the pdf layer's lexer (pdf_lex) and
// writes a flat array of operations: a number becomes a push, an operator
// its code, and the procedures of if and ifelse become forward jumps
//   { A } if           ->  jump_false end; A
//   { A } { B } ifelse ->  jump_false else; A; jump end; else: B
// so nothing runs twice and an evaluation costs at most the program's
// length (plus the values that copy, index and roll move), all within
// fn_max_steps. The interpreter runs that array over a fixed stack of
// fn_max_stack values, checking every operand's count and kind.
//
// Format corners relied on: procedures ({ }) appear only as the operands of
// if and ifelse; the outer braces enclose the program and only white space
// or comments may follow them. Comments are white space, as everywhere in
// PDF; names (/x), strings, hex strings, arrays and dictionaries are not of
// the language. A number is an integer when written without a point or
// exponent and within 32 bits, else a real; values are integers, reals and
// booleans as in PostScript: integer add, sub, mul, neg and abs stay
// integers while the result fits 32 bits; div, sqrt, sin, cos, atan, exp, ln
// and log give reals. Angles are degrees; atan's result lies in [0, 360).
// round takes halves up (-2.5 gives -2); idiv truncates toward zero and mod
// takes the sign of the dividend. bitshift shifts the 32-bit pattern (right
// shifts fill zeros).
#include "extract/function_ps.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "pdf/lexer.h"

namespace {

constexpr double k_int_min = -2147483648.0;  // PostScript integers: 32 bits
constexpr double k_int_max = 2147483647.0;
constexpr double k_pi = 3.14159265358979323846;

// Type 4 value kinds.
constexpr uint8_t k_int = 0;
constexpr uint8_t k_real = 1;
constexpr uint8_t k_bool = 2;

// Compiled operation codes. The operators of the language come first, in the
// order of k_operators; then the internal ones.
enum op_code : uint8_t {
  op_abs,
  op_add,
  op_and,
  op_atan,
  op_bitshift,
  op_ceiling,
  op_copy,
  op_cos,
  op_cvi,
  op_cvr,
  op_div,
  op_dup,
  op_eq,
  op_exch,
  op_exp,
  op_false,
  op_floor,
  op_ge,
  op_gt,
  op_idiv,
  op_index,
  op_le,
  op_ln,
  op_log,
  op_lt,
  op_mod,
  op_mul,
  op_ne,
  op_neg,
  op_not,
  op_or,
  op_pop,
  op_roll,
  op_round,
  op_sin,
  op_sqrt,
  op_sub,
  op_true,
  op_truncate,
  op_xor,
  op_operator_count,
  op_push = op_operator_count,  // push value (kind, value)
  op_jump_false,                // pop a boolean; jump to target when false
  op_jump,                      // jump to target
};

struct op_name {
  const char *name;
  op_code code;
};

// index: op_code of a language operator (op_abs..op_xor); if and ifelse are
// compiled into jumps and are not listed.
constexpr op_name k_operators[op_operator_count] = {
    {"abs", op_abs},
    {"add", op_add},
    {"and", op_and},
    {"atan", op_atan},
    {"bitshift", op_bitshift},
    {"ceiling", op_ceiling},
    {"copy", op_copy},
    {"cos", op_cos},
    {"cvi", op_cvi},
    {"cvr", op_cvr},
    {"div", op_div},
    {"dup", op_dup},
    {"eq", op_eq},
    {"exch", op_exch},
    {"exp", op_exp},
    {"false", op_false},
    {"floor", op_floor},
    {"ge", op_ge},
    {"gt", op_gt},
    {"idiv", op_idiv},
    {"index", op_index},
    {"le", op_le},
    {"ln", op_ln},
    {"log", op_log},
    {"lt", op_lt},
    {"mod", op_mod},
    {"mul", op_mul},
    {"ne", op_ne},
    {"neg", op_neg},
    {"not", op_not},
    {"or", op_or},
    {"pop", op_pop},
    {"roll", op_roll},
    {"round", op_round},
    {"sin", op_sin},
    {"sqrt", op_sqrt},
    {"sub", op_sub},
    {"true", op_true},
    {"truncate", op_truncate},
    {"xor", op_xor},
};

constexpr bool operators_in_order() {
  for (int i = 0; i < op_operator_count; i++)
    if (k_operators[i].code != i) return false;
  return true;
}
static_assert(operators_in_order(), "k_operators is indexed by op_code");

struct ps_value {
  double v;  // a boolean is 0 or 1
  uint8_t kind;
};

}  // namespace

struct fn_op {
  double value;    // op_push: the value
  int32_t target;  // op_jump, op_jump_false: the operation to go on with
  uint8_t code;    // op_code
  uint8_t kind;    // op_push: k_int, k_real or k_bool
};

// ---- interpreter ----------------------------------------------------------

static bool is_num(const ps_value &v) { return v.kind != k_bool; }

// A numeric result: an integer when both operands were and it fits 32 bits.
static bool push_num(ps_value *st, int *sp, double v, bool as_int) {
  if (!std::isfinite(v) || *sp >= fn_max_stack) return false;
  const bool fits = as_int && v >= k_int_min && v <= k_int_max;
  st[(*sp)++] = {v, fits ? k_int : k_real};
  return true;
}

static bool push_bool(ps_value *st, int *sp, bool b) {
  if (*sp >= fn_max_stack) return false;
  st[(*sp)++] = {b ? 1.0 : 0.0, k_bool};
  return true;
}

// Sine and cosine of an angle in degrees, exact at multiples of 90.
static double sin_deg(double a) {
  a = std::fmod(a, 360.0);
  if (a < 0) a += 360;
  if (a == 0 || a == 180) return 0;
  if (a == 90) return 1;
  if (a == 270) return -1;
  return std::sin(a * k_pi / 180);
}

static double cos_deg(double a) { return sin_deg(a + 90); }

static int32_t as_i32(double v) { return int32_t(v); }  // v is a k_int value

int fn_ps_cost(const fn_op *ops, int n_ops) {
  int64_t steps = 0;
  for (int i = 0; i < n_ops && steps < fn_max_steps; i++)
    steps += ops[i].code == op_copy || ops[i].code == op_roll ? 1 + fn_max_stack : 1;
  return steps < fn_max_steps ? (int)steps : fn_max_steps;
}

int fn_ps_eval(const fn_op *ops, int n_ops, const float *domain, const double *in, int m,
               double *out, int n) {
  ps_value st[fn_max_stack];
  int sp = 0;
  for (int i = 0; i < m; i++) {
    if (sp >= fn_max_stack) return -1;
    st[sp++] = {fn_clip(in[i], domain[2 * i], domain[2 * i + 1]), k_real};
  }
  int steps = 0;
  for (int pc = 0; pc < n_ops;) {
    if (++steps > fn_max_steps) return -1;
    const fn_op &op = ops[pc++];
    switch (op.code) {
      case op_push:
        if (sp >= fn_max_stack) return -1;
        st[sp++] = {op.value, op.kind};
        break;
      case op_jump_false: {
        if (sp < 1 || st[sp - 1].kind != k_bool) return -1;
        const bool cond = st[--sp].v != 0;
        if (!cond) {
          if (op.target < pc || op.target > n_ops) return -1;
          pc = op.target;
        }
        break;
      }
      case op_jump:
        if (op.target < pc || op.target > n_ops) return -1;
        pc = op.target;
        break;
      case op_true:
      case op_false:
        if (!push_bool(st, &sp, op.code == op_true)) return -1;
        break;

      // One numeric operand.
      case op_abs:
      case op_neg:
      case op_ceiling:
      case op_floor:
      case op_round:
      case op_truncate:
      case op_sqrt:
      case op_sin:
      case op_cos:
      case op_ln:
      case op_log:
      case op_cvr: {
        if (sp < 1 || !is_num(st[sp - 1])) return -1;
        const ps_value a = st[--sp];
        const bool ai = a.kind == k_int;
        double r;
        bool keep_int = ai;
        switch (op.code) {
          case op_abs:
            r = std::fabs(a.v);
            break;
          case op_neg:
            r = -a.v;
            break;
          case op_ceiling:
            r = std::ceil(a.v);
            break;
          case op_floor:
            r = std::floor(a.v);
            break;
          case op_round: {
            r = std::floor(a.v);
            if (a.v - r >= 0.5) r += 1;
            break;
          }
          case op_truncate:
            r = std::trunc(a.v);
            break;
          case op_sqrt:
            if (a.v < 0) return -1;
            r = std::sqrt(a.v);
            keep_int = false;
            break;
          case op_sin:
            r = sin_deg(a.v);
            keep_int = false;
            break;
          case op_cos:
            r = cos_deg(a.v);
            keep_int = false;
            break;
          case op_ln:
          case op_log:
            if (a.v <= 0) return -1;
            r = op.code == op_ln ? std::log(a.v) : std::log10(a.v);
            keep_int = false;
            break;
          default:  // op_cvr
            r = a.v;
            keep_int = false;
            break;
        }
        if (!push_num(st, &sp, r, keep_int)) return -1;
        break;
      }
      case op_cvi: {
        if (sp < 1 || !is_num(st[sp - 1])) return -1;
        const double r = std::trunc(st[--sp].v);
        if (r < k_int_min || r > k_int_max) return -1;
        if (!push_num(st, &sp, r, true)) return -1;
        break;
      }

      // Two numeric operands.
      case op_add:
      case op_sub:
      case op_mul:
      case op_div:
      case op_atan:
      case op_exp: {
        if (sp < 2 || !is_num(st[sp - 1]) || !is_num(st[sp - 2])) return -1;
        const ps_value b = st[--sp], a = st[--sp];
        const bool ints = a.kind == k_int && b.kind == k_int;
        double r;
        switch (op.code) {
          case op_add:
            r = a.v + b.v;
            break;
          case op_sub:
            r = a.v - b.v;
            break;
          case op_mul:
            r = a.v * b.v;
            break;
          case op_div:
            if (b.v == 0) return -1;
            r = a.v / b.v;
            break;
          case op_atan:  // num den atan: the angle of (den, num) in degrees
            if (a.v == 0 && b.v == 0) return -1;
            r = std::atan2(a.v, b.v) * 180 / k_pi;
            if (r < 0) r += 360;
            break;
          default:  // op_exp: base exponent
            if (a.v < 0 && b.v != std::floor(b.v)) return -1;
            r = std::pow(a.v, b.v);
            break;
        }
        const bool int_result =
            ints && (op.code == op_add || op.code == op_sub || op.code == op_mul);
        if (!push_num(st, &sp, r, int_result)) return -1;
        break;
      }

      // Two integer operands.
      case op_idiv:
      case op_mod:
      case op_bitshift: {
        if (sp < 2 || st[sp - 1].kind != k_int || st[sp - 2].kind != k_int) return -1;
        const int64_t b = as_i32(st[--sp].v), a = as_i32(st[--sp].v);
        double r;
        if (op.code == op_bitshift) {
          const uint32_t u = uint32_t(int32_t(a));
          uint32_t s = 0;
          if (b > 0 && b < 32) s = u << b;
          if (b < 0 && b > -32) s = u >> -b;
          if (b == 0) s = u;
          r = double(int32_t(s));
        } else {
          if (b == 0) return -1;
          r = double(op.code == op_idiv ? a / b : a % b);
        }
        if (!push_num(st, &sp, r, true)) return -1;
        break;
      }

      // Booleans or integers.
      case op_and:
      case op_or:
      case op_xor: {
        if (sp < 2 || st[sp - 1].kind != st[sp - 2].kind || st[sp - 1].kind == k_real) return -1;
        const ps_value b = st[--sp], a = st[--sp];
        if (a.kind == k_bool) {
          const bool x = a.v != 0, y = b.v != 0;
          const bool r = op.code == op_and ? (x && y) : op.code == op_or ? (x || y) : (x != y);
          if (!push_bool(st, &sp, r)) return -1;
        } else {
          const uint32_t x = uint32_t(as_i32(a.v)), y = uint32_t(as_i32(b.v));
          const uint32_t r = op.code == op_and ? (x & y) : op.code == op_or ? (x | y) : (x ^ y);
          if (!push_num(st, &sp, double(int32_t(r)), true)) return -1;
        }
        break;
      }
      case op_not: {
        if (sp < 1 || st[sp - 1].kind == k_real) return -1;
        const ps_value a = st[--sp];
        if (a.kind == k_bool) {
          if (!push_bool(st, &sp, a.v == 0)) return -1;
        } else if (!push_num(st, &sp, double(~as_i32(a.v)), true)) {
          return -1;
        }
        break;
      }

      // Comparisons: numbers with numbers (eq and ne also booleans).
      case op_eq:
      case op_ne: {
        if (sp < 2) return -1;
        const ps_value b = st[--sp], a = st[--sp];
        const bool same_kind = is_num(a) == is_num(b);
        const bool eq = same_kind && a.v == b.v;
        if (!push_bool(st, &sp, op.code == op_eq ? eq : !eq)) return -1;
        break;
      }
      case op_ge:
      case op_gt:
      case op_le:
      case op_lt: {
        if (sp < 2 || !is_num(st[sp - 1]) || !is_num(st[sp - 2])) return -1;
        const double b = st[--sp].v, a = st[--sp].v;
        const bool r = op.code == op_ge   ? a >= b
                       : op.code == op_gt ? a > b
                       : op.code == op_le ? a <= b
                                          : a < b;
        if (!push_bool(st, &sp, r)) return -1;
        break;
      }

      // Stack operators.
      case op_pop:
        if (sp < 1) return -1;
        sp--;
        break;
      case op_dup:
        if (sp < 1 || sp >= fn_max_stack) return -1;
        st[sp] = st[sp - 1];
        sp++;
        break;
      case op_exch: {
        if (sp < 2) return -1;
        const ps_value t = st[sp - 1];
        st[sp - 1] = st[sp - 2];
        st[sp - 2] = t;
        break;
      }
      case op_copy: {  // n copy: the top n values once more
        if (sp < 1 || st[sp - 1].kind != k_int) return -1;
        const double c = st[--sp].v;
        if (c < 0 || c > sp || sp + c > fn_max_stack) return -1;
        const int cnt = int(c);
        steps += cnt;
        for (int i = 0; i < cnt; i++) st[sp + i] = st[sp - cnt + i];
        sp += cnt;
        break;
      }
      case op_index: {  // n index: a copy of the value n below the top
        if (sp < 1 || st[sp - 1].kind != k_int) return -1;
        const double c = st[--sp].v;
        if (c < 0 || c >= sp || sp >= fn_max_stack) return -1;
        st[sp] = st[sp - 1 - int(c)];
        sp++;
        break;
      }
      case op_roll: {  // n j roll: the top n values turned j places upward
        if (sp < 2 || st[sp - 1].kind != k_int || st[sp - 2].kind != k_int) return -1;
        const int64_t j = as_i32(st[--sp].v);
        const double c = st[--sp].v;
        if (c < 0 || c > sp) return -1;
        const int cnt = int(c);
        if (cnt == 0) break;
        const int shift = int(((j % cnt) + cnt) % cnt);
        steps += cnt;
        ps_value tmp[fn_max_stack];
        ps_value *top = st + sp - cnt;
        for (int i = 0; i < cnt; i++) tmp[(i + shift) % cnt] = top[i];
        for (int i = 0; i < cnt; i++) top[i] = tmp[i];
        break;
      }
      default:
        return -1;
    }
  }
  if (sp < n) return -1;
  for (int j = 0; j < n; j++) {
    const ps_value &v = st[sp - n + j];
    if (!is_num(v)) return -1;
    out[j] = v.v;
  }
  return 0;
}

// ---- compiler -------------------------------------------------------------

namespace {

struct ps_compiler {
  const uint8_t *s;
  int64_t len;
  int64_t pos;  // where the next token is looked for
  fn_op *ops;
  int n_ops;
  int cap;
  pdf_error *err;
};

}  // namespace

static pdf_token next_token(ps_compiler *c) {
  pdf_token t;
  pdf_lex(c->s, c->len, &c->pos, &t);
  return t;
}

// A number token's kind: the lexer's integer (no point, no exponent) that
// also fits 32 bits.
static uint8_t num_kind(const pdf_token &t) {
  return t.is_int && t.num >= k_int_min && t.num <= k_int_max ? k_int : k_real;
}

static bool tok_is(const ps_compiler *c, const pdf_token &t, const char *name) {
  const int64_t n = int64_t(strlen(name));
  return t.kind == pdf_tok_word && t.end - t.begin == n &&
         memcmp(c->s + t.begin, name, size_t(n)) == 0;
}

static int emit(ps_compiler *c, uint8_t code, uint8_t kind, double value) {
  if (c->n_ops >= c->cap || c->n_ops >= fn_max_ops) {
    pdf_error_set(c->err, pdf_err_malformed, "PostScript function of more than %d operations",
                  fn_max_ops);
    return -1;
  }
  c->ops[c->n_ops] = {value, 0, code, kind};
  return c->n_ops++;
}

// The body of a procedure up to its closing brace, at nesting level depth.
static int parse_block(ps_compiler *c, int depth) {
  for (;;) {
    const pdf_token t = next_token(c);
    const long long at = t.begin;
    switch (t.kind) {
      case pdf_tok_end:
        pdf_error_set(c->err, pdf_err_malformed,
                      "PostScript function: unbalanced braces (no } at byte %lld)", at);
        return -1;
      case pdf_tok_proc_close:
        return 0;
      case pdf_tok_number:
        if (emit(c, op_push, num_kind(t), t.num) < 0) return -1;
        break;
      case pdf_tok_word: {
        const int len = int(t.end - t.begin);  // <= fn_max_program_bytes
        const char *word = reinterpret_cast<const char *>(c->s + t.begin);
        if (tok_is(c, t, "if") || tok_is(c, t, "ifelse")) {
          pdf_error_set(c->err, pdf_err_malformed,
                        "PostScript function: %.*s without procedures at byte %lld", len, word, at);
          return -1;
        }
        int code = -1;
        for (const op_name &o : k_operators)
          if (tok_is(c, t, o.name)) code = o.code;
        if (code < 0) {
          pdf_error_set(c->err, pdf_err_malformed,
                        "PostScript function: unknown operator '%.*s' at byte %lld",
                        len > 32 ? 32 : len, word, at);
          return -1;
        }
        if (emit(c, uint8_t(code), 0, 0) < 0) return -1;
        break;
      }
      case pdf_tok_proc_open: {
        // { A } if          ->  jump_false end; A
        // { A } { B } ifelse ->  jump_false else; A; jump end; else: B
        if (depth + 1 > fn_max_nesting) {
          pdf_error_set(c->err, pdf_err_malformed,
                        "PostScript function: procedures nested deeper than %d", fn_max_nesting);
          return -1;
        }
        const int jf = emit(c, op_jump_false, 0, 0);
        if (jf < 0 || parse_block(c, depth + 1) != 0) return -1;
        const pdf_token u = next_token(c);
        if (tok_is(c, u, "if")) {
          c->ops[jf].target = c->n_ops;
          break;
        }
        if (u.kind == pdf_tok_proc_open) {
          const int j = emit(c, op_jump, 0, 0);
          if (j < 0 || parse_block(c, depth + 1) != 0) return -1;
          const pdf_token w = next_token(c);
          if (tok_is(c, w, "ifelse")) {
            c->ops[jf].target = j + 1;
            c->ops[j].target = c->n_ops;
            break;
          }
          pdf_error_set(c->err, pdf_err_malformed,
                        "PostScript function: two procedures without ifelse at byte %lld",
                        (long long)w.begin);
          return -1;
        }
        pdf_error_set(c->err, pdf_err_malformed,
                      "PostScript function: procedure without if at byte %lld", (long long)u.begin);
        return -1;
      }
      default:  // names, strings, arrays, dictionaries, a lone ')' or '>'
        pdf_error_set(c->err, pdf_err_malformed,
                      "PostScript function: unexpected '%c' at byte %lld", char(c->s[t.begin]), at);
        return -1;
    }
  }
}

int fn_ps_compile(const char *text, size_t len, fn_op **ops, int *n_ops, pdf_error *err) {
  if (len > fn_max_program_bytes) {
    pdf_error_set(err, pdf_err_malformed, "PostScript function of %zu bytes (at most %zu)", len,
                  fn_max_program_bytes);
    return -1;
  }
  // Every operation comes from at least one byte of text.
  const int cap = int(len) + 1;
  ps_compiler c = {reinterpret_cast<const uint8_t *>(text),
                   int64_t(len),
                   0,
                   static_cast<fn_op *>(malloc(sizeof(fn_op) * size_t(cap))),
                   0,
                   cap,
                   err};
  if (!c.ops) {
    pdf_error_set(err, pdf_err_malformed, "out of memory for a PostScript function");
    return -1;
  }
  const pdf_token t = next_token(&c);
  if (t.kind != pdf_tok_proc_open) {
    pdf_error_set(err, pdf_err_malformed, "PostScript function: no { at byte %lld",
                  (long long)t.begin);
    free(c.ops);
    return -1;
  }
  if (parse_block(&c, 0) != 0) {
    free(c.ops);
    return -1;
  }
  const pdf_token tail = next_token(&c);
  if (tail.kind != pdf_tok_end) {
    pdf_error_set(err, pdf_err_malformed,
                  "PostScript function: text after the program at byte %lld",
                  (long long)tail.begin);
    free(c.ops);
    return -1;
  }
  if (c.n_ops < cap) {
    void *shrunk = realloc(c.ops, sizeof(fn_op) * size_t(c.n_ops > 0 ? c.n_ops : 1));
    if (shrunk) c.ops = static_cast<fn_op *>(shrunk);
  }
  *ops = c.ops;
  *n_ops = c.n_ops;
  return 0;
}
