// The standard security handler against files that qpdf encrypts: for each
// revision and cipher, each kind of password (empty user password, user,
// owner, wrong, non-ASCII), the handler's verdict must match qpdf's, its
// file key must be qpdf's, and with that key the image stream and the
// strings (a palette, the title) must decrypt to the source's bytes. Then
// every byte of the values the key derivation reads is flipped in turn,
// the checks of unsupported and damaged dictionaries give their texts, and
// object keys and decryption keep their contracts at the edges.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "codec/aes.h"
#include "codec/md5.h"
#include "codec/rc4.h"
#include "pdf/security.h"
#include "pdfwriter.h"

namespace {

using bytes = std::vector<uint8_t>;

// Gives two lower-case digits per byte, high half first, so 0x0A becomes "0a". Keys are compared
// as this text, which also makes a failure readable.
std::string to_hex(const uint8_t *p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) s += {d[p[i] >> 4], d[p[i] & 15]};
  return s;
}

// ---------------------------------------------------------------------------
// Just enough of PDF's syntax to read what qpdf writes: objects, the
// trailer, and the /Encrypt dictionary, which is never encrypted.

struct value {
  // The kind says which of the fields below is filled. A default value has kind none, which
  // parse() also returns at the end of the input.
  enum kind_t { none, name, number, string, dict, array, word } kind = none;
  std::string text;                      // name without '/', number, decoded string, word
  std::map<std::string, value> entries;  // dict
  std::vector<value> items;              // array
  // Works on a value of any kind: one that is no dictionary has no entries, so the result is null
  // as for a missing key. The pointer lives as long as this value does.
  const value *get(const std::string &key) const {
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : &it->second;
  }
};

// A recursive reader with one cursor, i, shared by its methods: each starts at the cursor and
// leaves it behind what it consumed. literal() and hexstr() expect their opening character to be
// consumed already; parse() does that before it calls them.
struct parser {
  // A reference, so the text must outlive the parser.
  const std::string &s;
  size_t i;

  // strchr also matches the terminating zero of its list, so a zero byte counts as a delimiter
  // here and as white space below.
  bool delim(char c) const { return std::strchr("()<>[]{}/%", c) != nullptr; }
  bool space(char c) const { return std::strchr(" \t\r\n\f", c) != nullptr || c == 0; }
  // A comment is skipped up to its line end, which the outer loop then takes as white space.
  void skip() {
    while (i < s.size() && (space(s[i]) || s[i] == '%'))
      if (s[i] == '%')
        while (i < s.size() && s[i] != '\n' && s[i] != '\r') i++;
      else
        i++;
  }
  // Returns an empty string, without moving, when the cursor stands on a delimiter or a space.
  std::string regular() {
    size_t b = i;
    while (i < s.size() && !space(s[i]) && !delim(s[i])) i++;
    return s.substr(b, i - b);
  }
  std::string literal() {  // after '('
    std::string out;
    // Starts at 1 for the parenthesis already consumed. Balanced inner pairs belong to the string:
    // "a(b)c)" gives "a(b)c".
    int depth = 1;
    while (i < s.size()) {
      char c = s[i++];
      if (c == '\\' && i < s.size()) {
        char e = s[i++];
        // The two lists are paired by position. A backslash before a zero byte matches the
        // terminator of the first list and yields the terminator of the second, so the zero byte
        // is kept.
        const char *from = "nrtbf", *to = "\n\r\t\b\f";
        if (const char *p = std::strchr(from, e)) {
          out += to[p - from];
        } else if (e >= '0' && e <= '7') {
          int v = e - '0';
          // Takes at most two more octal digits: for \101 the value goes 1, 8, 65, which is 'A'. A
          // fourth digit is ordinary text.
          for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; k++)
            v = v * 8 + (s[i++] - '0');
          out += char(v);
        } else if (e == '\r') {
          // A backslash before a line end joins the lines and adds nothing; CR LF counts as one
          // line end.
          if (i < s.size() && s[i] == '\n') i++;
        } else if (e != '\n') {
          // Any other escaped character stands for itself. This covers escaped parentheses, which
          // therefore do not reach the depth count.
          out += e;
        }
        continue;
      }
      if (c == '(') depth++;
      // The parenthesis that brings the depth to 0 ends the string and is left out of it.
      if (c == ')' && --depth == 0) break;
      out += c;
    }
    return out;
  }
  std::string hexstr() {  // after '<'
    std::string digits;
    while (i < s.size() && s[i] != '>') {
      // Anything that is no hex digit is passed over, such as line breaks inside the string.
      if (std::isxdigit(uint8_t(s[i]))) digits += s[i];
      i++;
    }
    i++;
    // A missing last digit counts as 0, so <901> is the bytes 90 and 10.
    if (digits.size() % 2) digits += '0';
    std::string out;
    for (size_t k = 0; k < digits.size(); k += 2)
      out += char(std::stoi(digits.substr(k, 2), nullptr, 16));
    return out;
  }
  value parse() {
    skip();
    value v;
    if (i >= s.size()) return v;
    // Must come before the test for '<', or a dictionary would be read as a hex string.
    if (s.compare(i, 2, "<<") == 0) {
      i += 2;
      v.kind = value::dict;
      // skip() runs before each test of the condition, so white space or a comment before ">>"
      // does not hide the end.
      for (skip(); i < s.size() && s.compare(i, 2, ">>") != 0; skip()) {
        value key = parse();
        // A key that is no name ends the dictionary early instead of pairing the rest wrongly.
        if (key.kind != value::name) break;
        // With a repeated key the last value wins.
        v.entries[key.text] = parse();
      }
      i += 2;
    } else if (s[i] == '[') {
      i++;
      v.kind = value::array;
      for (skip(); i < s.size() && s[i] != ']'; skip()) v.items.push_back(parse());
      i++;
    } else if (s[i] == '(') {
      i++;
      v.kind = value::string;
      v.text = literal();
    } else if (s[i] == '<') {
      i++;
      v.kind = value::string;
      v.text = hexstr();
    } else if (s[i] == '/') {
      i++;
      v.kind = value::name;
      v.text = regular();
    } else {
      v.text = regular();
      // An empty text has a zero as its first character, so it becomes a word. A number must start
      // with a digit or a minus here.
      v.kind = std::isdigit(uint8_t(v.text[0])) || v.text[0] == '-' ? value::number : value::word;
      // Needs a look past two tokens. In "4 0 R" the generation and the R follow and the three
      // become one word; in "[4 0 7]" no R follows.
      if (v.kind == value::number) {  // "N G R" is a reference: kept as the word "N G R"
        size_t save = i;
        skip();
        std::string g = regular();
        skip();
        if (!g.empty() && std::isdigit(uint8_t(g[0])) && i < s.size() && s[i] == 'R') {
          i++;
          v.kind = value::word;
          v.text += " " + g + " R";
        } else {
          // Goes back to just behind the first number, so that the tokens looked at are read again
          // as values of their own.
          i = save;
        }
      }
      // Without this step the loops over arrays and dictionaries would call parse() at the same
      // place forever.
      if (v.text.empty()) i++;  // a stray delimiter: step over it
    }
    return v;
  }
};

// The strings inside body are unescaped but still encrypted, as is stream; both need num and gen
// to be decrypted.
struct pdf_object {
  long num, gen;
  value body;
  std::string stream;  // raw stream data, when a stream
  bool has_stream = false;
};

struct parsed_file {
  std::vector<pdf_object> objects;
  value trailer;
  // Returns the first object with the number, or null. Header numbers are read from digits alone,
  // so the -1 that ref_num() gives for "no reference" finds nothing. The pointer holds while
  // objects is not changed.
  const pdf_object *find(long num) const {
    for (const auto &o : objects)
      if (o.num == num) return &o;
    return nullptr;
  }
};

// Object headers "N G obj" at the start of a line.
std::vector<std::pair<size_t, size_t>> object_headers(const std::string &s) {
  std::vector<std::pair<size_t, size_t>> out;  // (header start, body start)
  // Works backwards from each " obj". The leading space keeps "endobj" from matching.
  for (size_t at = s.find(" obj"); at != std::string::npos; at = s.find(" obj", at + 1)) {
    size_t b = at;
    int numbers = 0;
    // The first round passes the generation, the second the object number. For "12 0 obj" b moves
    // back over "0", the space and "12", and ends at the header's start.
    while (numbers < 2 && b > 0) {
      size_t e = b;
      while (b > 0 && std::isdigit(uint8_t(s[b - 1]))) b--;
      if (b == e) break;
      numbers++;
      if (numbers < 2 && b > 0 && s[b - 1] == ' ') b--;
    }
    // The number must begin a line or the text, which drops most chance matches in the middle of
    // other data. The body starts 4 characters on, behind " obj".
    if (numbers == 2 && (b == 0 || s[b - 1] == '\n' || s[b - 1] == '\r'))
      out.push_back({b, at + 4});
  }
  return out;
}

// Finds objects by their headers and does not read the cross-reference table. Each body is parsed
// from just behind its header; raw stream bytes are then cut out by /Length.
parsed_file parse_file(const std::string &s) {
  parsed_file f;
  for (const auto &h : object_headers(s)) {
    pdf_object o;
    // stol stops at the first character that is no digit, so the rest of the file behind the
    // number does no harm. The generation starts behind the next space.
    o.num = std::stol(s.substr(h.first));
    o.gen = std::stol(s.substr(s.find(' ', h.first) + 1));
    parser p{s, h.second};
    o.body = p.parse();
    p.skip();
    if (s.compare(p.i, 6, "stream") == 0) {
      p.i += 6;
      // The data begins behind one line end, LF or CR LF. A byte too many or too few here would
      // shift the data and spoil the decryption.
      if (s[p.i] == '\r') p.i++;
      if (s[p.i] == '\n') p.i++;
      const value *len = o.body.get("Length");
      // Only a direct /Length is used. A reference is kept as a word, so such an object stays
      // without a stream.
      if (len && len->kind == value::number) {
        o.stream = s.substr(p.i, std::stoul(len->text));
        o.has_stream = true;
      }
    }
    f.objects.push_back(o);
  }
  // Takes the last trailer. Without one f.trailer keeps kind none, and lookups in it return null.
  size_t t = s.rfind("trailer");
  if (t != std::string::npos) f.trailer = parser{s, t + 7}.parse();
  return f;
}

// Gives 5 for the word "5 0 R" and -1 for null or another kind. A word passed in must start with a
// number, since stol throws otherwise.
long ref_num(const value *v) { return v && v->kind == value::word ? std::stol(v->text) : -1; }

// ---------------------------------------------------------------------------
// Running qpdf

// What qpdf says of a password: which roles it has, and the file key.
struct qpdf_verdict {
  // Both can be true at once, when user and owner password are the same.
  bool user = false, owner = false;
  std::string key_hex;
};

// The verdict is read from qpdf's printed text, so it depends on these exact phrases. A password
// that does not open the file leaves both roles false.
qpdf_verdict ask_qpdf(const std::string &path, const std::string &password) {
  std::string out = pdfw::run_command(
      "qpdf --show-encryption --show-encryption-key --password=" + pdfw::shell_quoted(password) +
      " " + pdfw::shell_quoted(path));
  qpdf_verdict v;
  v.user = out.find("Supplied password is user password") != std::string::npos;
  v.owner = out.find("Supplied password is owner password") != std::string::npos;
  const std::string label = "Encryption key = ";
  // The key runs up to the first character that is no hex digit; without the label key_hex stays
  // empty.
  size_t at = out.find(label);
  if (at != std::string::npos)
    for (at += label.size(); at < out.size() && std::isxdigit(uint8_t(out[at])); at++)
      v.key_hex += out[at];
  return v;
}

// ---------------------------------------------------------------------------
// The source document: one page with an Indexed image whose palette is a
// literal string, and an /Info title.

const std::string k_palette("\x00\x00\x00\xFF\x80\x10\x20\x40\xFF", 9);
const std::string k_title = "Known title (encrypted)";

std::string pixel_data() {
  std::string d;
  // Values stay within 0 to 2, the three palette entries: i = 0, 1, 2, 3 gives 0, 1, 2, 1. The 20
  // * 15 = 300 bytes match the image's /Width and /Height at 8 bits.
  for (int i = 0; i < 20 * 15; i++) d += char((i * 7 / 5) % 3);
  return d;
}

std::string pdf_string_literal(const std::string &s) {
  std::string out = "(";
  // The unsigned type matters: a negative char would print as a long octal number. Three digits
  // for each byte keep a digit that follows from joining the escape.
  for (unsigned char c : s) {
    char b[8];
    std::snprintf(b, sizeof b, "\\%03o", c);
    out += b;
  }
  return out + ")";
}

std::string source_pdf() {
  // The numbers are tied together: /Im1 points to object 4, added next, and /Info in the trailer
  // to object 5. The palette has 3 colours of 3 bytes, which fits the 2 given as the highest
  // index.
  pdfw::Pdf pdf = pdfw::one_page("<< /XObject << /Im1 4 0 R >> >>");
  pdf.stream(4,
             " /Type /XObject /Subtype /Image /Width 20 /Height 15 /BitsPerComponent 8"
             " /ColorSpace [/Indexed /DeviceRGB 2 " +
                 pdf_string_literal(k_palette) + "]",
             pixel_data());
  pdf.obj(5, "<< /Title " + pdf_string_literal(k_title) + " >>");
  pdf.xref_table("/Root 1 0 R /Info 5 0 R");
  return pdf.bytes;
}

// The handler's record filled from a file, with the byte strings it points
// into kept alive beside it.
struct encrypt_values {
  std::string filter, o, u, oe, ue, perms, id0;
  // Holds pointers into the strings above. A copy of the whole struct would still point into the
  // original's strings, so fill a new one with read_encrypt() instead of copying.
  pdf_sec_params p{};
};

// Follows /StmF or /StrF to the named entry of /CF and maps its /CFM. An absent key means
// identity, which is also what a dictionary without crypt filters gives; the cipher for those
// comes from pdf_sec_stream_method() and pdf_sec_string_method().
pdf_sec_method method_of(const value &enc, const char *key) {
  const value *f = enc.get(key);
  if (!f) return pdf_sec_identity;
  if (f->text == "Identity") return pdf_sec_identity;
  const value *cf = enc.get("CF");
  const value *filter = cf ? cf->get(f->text) : nullptr;
  const value *cfm = filter ? filter->get("CFM") : nullptr;
  // A filter that is named but not defined is unknown, not identity, so that the handler can
  // refuse it.
  if (!cfm) return pdf_sec_unknown;
  if (cfm->text == "V2") return pdf_sec_v2;
  if (cfm->text == "AESV2") return pdf_sec_aesv2;
  if (cfm->text == "AESV3") return pdf_sec_aesv3;
  if (cfm->text == "None") return pdf_sec_none;
  return pdf_sec_unknown;
}

// Fills ev from the file's /Encrypt dictionary and /ID; false when absent.
bool read_encrypt(const parsed_file &f, encrypt_values *ev) {
  // Expects /Encrypt as a reference. A dictionary written directly into the trailer gives -1, and
  // so counts as absent.
  const pdf_object *eo = f.find(ref_num(f.trailer.get("Encrypt")));
  if (!eo) return false;
  const value &e = eo->body;
  // A missing key becomes an empty string here and a 0 in num() below; the checks of the handler
  // then see a length of 0 or a value of 0.
  auto str = [&](const char *k) {
    const value *v = e.get(k);
    return v ? v->text : std::string();
  };
  auto num = [&](const char *k) {
    const value *v = e.get(k);
    return v && v->kind == value::number ? std::stoll(v->text) : 0LL;
  };
  ev->filter = str("Filter");
  ev->o = str("O");
  ev->u = str("U");
  ev->oe = str("OE");
  ev->ue = str("UE");
  ev->perms = str("Perms");
  const value *id = f.trailer.get("ID");
  // The first of the two /ID strings, the one that enters the key up to revision 4.
  ev->id0 = id && !id->items.empty() ? id->items[0].text : "";
  pdf_sec_params &p = ev->p;
  // The pointers stay valid while the strings are not resized or reassigned, so p is filled after
  // the strings are set.
  auto u8 = [](const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); };
  p.filter = u8(ev->filter), p.filter_len = ev->filter.size();
  p.v = num("V"), p.r = num("R"), p.length = num("Length");
  // /P is a signed 32-bit value that may also be written unsigned. Going through uint32_t brings
  // both forms together: 4294967292 and -4 both give -4.
  p.p = int32_t(uint32_t(num("P")));
  const value *em = e.get("EncryptMetadata");
  // The standard's default is true, so just the word "false" turns it off.
  p.encrypt_metadata = em && em->text == "false" ? 0 : 1;
  p.o = u8(ev->o), p.o_len = ev->o.size();
  p.u = u8(ev->u), p.u_len = ev->u.size();
  p.oe = u8(ev->oe), p.oe_len = ev->oe.size();
  p.ue = u8(ev->ue), p.ue_len = ev->ue.size();
  p.perms = u8(ev->perms), p.perms_len = ev->perms.size();
  p.stm_method = method_of(e, "StmF");
  p.str_method = method_of(e, "StrF");
  p.id0 = u8(ev->id0), p.id0_len = ev->id0.size();
  return true;
}

// Decrypts one string or stream of object (num, gen); "" on failure.
std::string decrypt(const pdf_sec_key &fk, pdf_sec_method m, long num, long gen,
                    const std::string &data, int *rc = nullptr) {
  // Two steps: the object key is derived from the file key with num and gen, then the data is
  // decrypted with it. If the first step fails, rc is left as the caller set it.
  uint8_t key[pdf_sec_max_key];
  size_t key_len = 0;
  if (pdf_sec_object_key(&fk, m, num, gen, key, &key_len) != 0) return "";
  // The result is at most as long as the input, so this size is enough; it is cut to n afterwards.
  std::string out(data.size(), '\0');
  size_t n = 0;
  int r = pdf_sec_decrypt(m, key, key_len, reinterpret_cast<const uint8_t *>(data.data()),
                          data.size(), reinterpret_cast<uint8_t *>(&out[0]), &n);
  if (rc) *rc = r;
  // A result of 1 reports data of a bad form but still delivers bytes, so it is not treated as a
  // failure here; callers that care look at rc.
  if (r < 0) return "";
  out.resize(n);
  return out;
}

// ---------------------------------------------------------------------------
// Fixture files: the source encrypted by qpdf, removed when the test ends.

struct mode_case {
  const char *name;
  const char *args;  // key length and options inside qpdf's --encrypt ... --
  // What the encrypted file must say of itself. QpdfFiles compares these with the parsed
  // dictionary, so a change in what qpdf writes for the options shows up.
  int64_t v, r;
  pdf_sec_method method;
  int encrypt_metadata;
};

// Covers revisions 2 to 6. Rows with clear metadata matter beyond the metadata itself: from
// revision 4 on the flag takes part in the key derivation or in /Perms.
const mode_case k_modes[] = {
    {"rc4_40", "40", 1, 2, pdf_sec_v2, 1},
    {"rc4_128", "128", 2, 3, pdf_sec_v2, 1},
    {"rc4_128_v4", "128 --force-V4", 4, 4, pdf_sec_v2, 1},
    {"rc4_128_v4_clear_metadata", "128 --force-V4 --cleartext-metadata", 4, 4, pdf_sec_v2, 0},
    {"aes_128", "128 --use-aes=y", 4, 4, pdf_sec_aesv2, 1},
    {"aes_128_clear_metadata", "128 --use-aes=y --cleartext-metadata", 4, 4, pdf_sec_aesv2, 0},
    {"aes_256_r5", "256 --force-R5", 5, 5, pdf_sec_aesv3, 1},
    {"aes_256", "256", 5, 6, pdf_sec_aesv3, 1},
    {"aes_256_clear_metadata", "256 --cleartext-metadata", 5, 6, pdf_sec_aesv3, 0},
};

// Passwords given to qpdf, and the ones tried on the result.
struct password_case {
  const char *name;
  const char *user, *owner;
};

// The row "long" exceeds the 32 bytes that revisions up to 4 use, so there a byte appended to the
// password changes nothing, while revisions 5 and 6 must refuse it.
const password_case k_passwords[] = {
    {"owner_only", "", "owner-secret"},
    {"user_and_owner", "user-secret", "owner-secret"},
    {"same_user_owner", "both-secret", "both-secret"},
    {"empty_owner", "user-secret", ""},  // the owner password is then the user password
    {"non_ascii", "p\xC3\xA4sswo\xCC\x88rd\xE2\x82\xAC", "\xC3\xB3wner\xE2\x80\xA2"},
    {"long", "a-user-password-of-more-than-thirty-two-bytes",
     "an-owner-password-also-longer-than-32"},
    // Exactly 127 bytes, the most revisions 5 and 6 use: the try with one
    // more byte must open the file too. (qpdf hashes longer passwords whole
    // when it encrypts, and cannot open such files itself.)
    {"max_127",
     "user-01234567890123456789012345678901234567890123456789012345678"
     "901234567890123456789012345678901234567890123456789012345678901",
     "owner-0123456789012345678901234567890123456789012345678901234567"
     "890123456789012345678901234567890123456789012345678901234567890"},
};

[[maybe_unused]] void PrintTo(const mode_case &c, std::ostream *os) { *os << c.name; }
[[maybe_unused]] void PrintTo(const password_case &c, std::ostream *os) { *os << c.name; }

// Owns the file at path and deletes it when the test leaves by any way, a failed assert included.
// It should not be copied, as the first copy to go would delete the file of the other.
struct fixture_file {
  std::string path;
  ~fixture_file() {
    if (!path.empty()) std::remove(path.c_str());
  }
};

bool make_fixture(const mode_case &m, const password_case &pw, fixture_file *out,
                  std::string *why) {
  std::string src = pdfw::temp_file("src.pdf", source_pdf());
  std::string dst = src + ".enc.pdf";
  // qpdf refuses an empty owner password with 256-bit keys unless told otherwise.
  std::string extra = std::string(pw.owner).empty() && m.r >= 5 ? " --allow-insecure" : "";
  int rc = -1;
  // Streams are left uncompressed so that decrypted image data can be compared with pixel_data()
  // directly.
  std::string log = pdfw::run_command(
      "qpdf --allow-weak-crypto --compress-streams=n --encrypt " + pdfw::shell_quoted(pw.user) +
          " " + pdfw::shell_quoted(pw.owner) + " " + m.args + extra + " -- " +
          pdfw::shell_quoted(src) + " " + pdfw::shell_quoted(dst),
      &rc);
  std::remove(src.c_str());
  // Set before the result is looked at, so that an output file left by a failed run is removed
  // too.
  out->path = dst;
  if (rc != 0) *why = log;
  return rc == 0;
}

// ---------------------------------------------------------------------------

class QpdfFiles : public ::testing::TestWithParam<std::tuple<mode_case, password_case>> {
 protected:
  void SetUp() override {
    // A skip in SetUp() keeps the test body from running, so a machine without qpdf reports skips
    // and not failures.
    if (!pdfw::have_qpdf()) GTEST_SKIP() << "qpdf not installed (apt-get install qpdf)";
  }
};

// The file is made, parsed and checked for support; then passwords are tried against both qpdf and
// the handler, and the key found is used on the image, its palette and the title.
TEST_P(QpdfFiles, PasswordsKeysAndData) {
  const mode_case &m = std::get<0>(GetParam());
  const password_case &pw = std::get<1>(GetParam());
  fixture_file file;
  std::string why;
  ASSERT_TRUE(make_fixture(m, pw, &file, &why)) << why;
  parsed_file f = parse_file(pdfw::read_file(file.path));
  encrypt_values ev;
  ASSERT_TRUE(read_encrypt(f, &ev));
  const pdf_sec_params &p = ev.p;
  EXPECT_EQ(p.v, m.v);
  EXPECT_EQ(p.r, m.r);
  EXPECT_EQ(p.encrypt_metadata, m.encrypt_metadata);
  char msg[pdf_sec_msg_cap];
  // Comes before any password: authentication of an unsupported dictionary would give
  // pdf_sec_unsupported and hide the reason, which this prints.
  ASSERT_EQ(pdf_sec_check(&p, msg, sizeof msg), 0) << msg;
  EXPECT_EQ(pdf_sec_stream_method(&p), m.method);
  EXPECT_EQ(pdf_sec_string_method(&p), m.method);

  // The expected outcome of a try is asked of qpdf and not written down, since the same text can
  // open one mode and fail in another: the "long" user password plus "x" opens at revision 4 but
  // not at 6.
  const std::string tries[] = {"", pw.user, pw.owner, "wrong", std::string(pw.user) + "x"};
  pdf_sec_key opened{};
  bool any = false;
  for (const std::string &t : tries) {
    SCOPED_TRACE("password [" + t + "]");
    qpdf_verdict q = ask_qpdf(file.path, t);
    pdf_sec_key key{};
    pdf_sec_result r =
        pdf_sec_authenticate(&p, reinterpret_cast<const uint8_t *>(t.data()), t.size(), &key);
    if (!q.user && !q.owner) {
      // A failed empty password means that one has to be asked for, while a failed non-empty one
      // is reported as wrong.
      EXPECT_EQ(r, t.empty() ? pdf_sec_needs_password : pdf_sec_wrong_password);
      continue;
    }
    // The user password is tried first.
    ASSERT_EQ(r, q.user ? pdf_sec_user : pdf_sec_owner);
    EXPECT_EQ(to_hex(key.bytes, key.len), q.key_hex);
    // From revision 5 on 1 says that the encrypted /Perms agrees with the dictionary; -1 says that
    // the revision has no such value.
    EXPECT_EQ(key.perms, m.r >= 5 ? 1 : -1);
    // Whichever successful try comes last is kept. The choice does not matter, as each key was
    // just compared with qpdf's.
    opened = key;
    any = true;
  }
  ASSERT_TRUE(any) << "neither password opens the file";

  // With the key, the image and its palette, and the title, come back.
  int image_hits = 0;
  for (const pdf_object &o : f.objects) {
    if (o.has_stream) {
      // A value that the decryption does not return, so a try that stops at the object key stays
      // visible.
      int rc = -2;
      std::string d = decrypt(opened, pdf_sec_stream_method(&p), o.num, o.gen, o.stream, &rc);
      // The image is recognised by its decrypted content, so object numbers may differ from those
      // in source_pdf(). A wrong key matches nothing and shows as image_hits 0.
      if (d != pixel_data()) continue;
      EXPECT_EQ(rc, 0) << "padding of object " << o.num;
      image_hits++;
      const value *cs = o.body.get("ColorSpace");
      // The four items are /Indexed, /DeviceRGB, 2 and the palette string, which is therefore
      // items[3].
      ASSERT_TRUE(cs && cs->items.size() == 4);
      // A string is decrypted with the number and generation of the object that contains it, here
      // the image's own.
      EXPECT_EQ(decrypt(opened, pdf_sec_string_method(&p), o.num, o.gen, cs->items[3].text),
                k_palette);
    }
  }
  EXPECT_EQ(image_hits, 1);
  // The title is reached through the trailer, again without relying on its number in the source.
  long info = ref_num(f.trailer.get("Info"));
  const pdf_object *io = f.find(info);
  ASSERT_TRUE(io && io->body.get("Title"));
  EXPECT_EQ(
      decrypt(opened, pdf_sec_string_method(&p), io->num, io->gen, io->body.get("Title")->text),
      k_title);
}

// 9 modes times 7 password pairs give 63 tests.
INSTANTIATE_TEST_SUITE_P(Security, QpdfFiles,
                         ::testing::Combine(::testing::ValuesIn(k_modes),
                                            ::testing::ValuesIn(k_passwords)),
                         [](const auto &i) {
                           // Test names may hold just letters, digits and underscores, which the
                           // row names already keep to.
                           return std::string(std::get<0>(i.param).name) + "_" +
                                  std::get<1>(i.param).name;
                         });

// Every byte of every value the derivation reads, flipped in turn: the
// password must then fail, or open with another key (revisions 5 and 6,
// which /Perms then flags), or change nothing, as the standard says each
// byte is used.
enum class effect { fails, other_key, same_key, same_key_bad_perms };

struct field_ref {
  const char *name;
  // A pointer to member lets one loop flip bytes in any of the strings of a fresh encrypt_values.
  std::string encrypt_values::*member;  // null for /P
};

// The expected result for byte i of a field, given the revision and which password is tried. The
// field names must match those in the table of FlipSweep.
effect expected_effect(int64_t r, bool as_owner, const std::string &field, size_t i) {
  if (r <= 4) {
    // From revision 3 on the check compares the first 16 bytes of /U; the other 16 are filler. At
    // revision 2 all 32 count.
    if (field == "U" && r >= 3 && i >= 16) return effect::same_key;
    if (field == "OE" || field == "UE" || field == "Perms") return effect::same_key;
    return effect::fails;  // /O, /U, /P, /ID all enter the key or the check
  }
  if (field == "ID") return effect::same_key;
  // The key does not depend on /P or /Perms here. /Perms holds an encrypted copy of /P, so a flip
  // in either one makes the two disagree.
  if (field == "P" || field == "Perms") return effect::same_key_bad_perms;
  if (!as_owner) {
    if (field == "O" || field == "OE") return effect::same_key;
    // /U is a 32-byte hash, an 8-byte validation salt and an 8-byte key salt. Bytes 0 to 39 decide
    // whether the password fits; 40 to 47 affect just the key that unwraps /UE, so the password
    // still passes but the file key differs.
    if (field == "U") return i < 40 ? effect::fails : effect::other_key;
    return effect::other_key;  // UE
  }
  if (field == "UE") return effect::same_key;
  if (field == "U") return effect::fails;  // the owner hash covers /U's 48 bytes
  // /O has the same layout as /U, with its key salt at bytes 40 to 47 unwrapping /OE.
  if (field == "O") return i < 40 ? effect::fails : effect::other_key;
  return effect::other_key;  // OE
}

struct sweep_case {
  const char *name;
  const char *args;
  bool as_owner;
};

const sweep_case k_sweeps[] = {
    {"rc4_40_user", "40", false},
    {"rc4_40_owner", "40", true},
    {"rc4_128_user", "128", false},
    {"aes_128_user", "128 --use-aes=y", false},
    {"aes_128_owner", "128 --use-aes=y", true},
    {"aes_256_r5_user", "256 --force-R5", false},
    {"aes_256_r5_owner", "256 --force-R5", true},
    {"aes_256_user", "256", false},
    {"aes_256_owner", "256", true},
};

[[maybe_unused]] void PrintTo(const sweep_case &c, std::ostream *os) { *os << c.name; }

class FlipSweep : public ::testing::TestWithParam<sweep_case> {
 protected:
  void SetUp() override {
    if (!pdfw::have_qpdf()) GTEST_SKIP() << "qpdf not installed (apt-get install qpdf)";
  }
};

TEST_P(FlipSweep, EachByteAsTheStandardUsesIt) {
  const sweep_case &c = GetParam();
  // Version and revision stay 0 because this test does not compare them; the true revision is read
  // from the file into good.p.r. The owner password is not empty, so make_fixture() needs no
  // revision either.
  mode_case m{c.name, c.args, 0, 0, pdf_sec_identity, 1};
  password_case pw{"p", "user-secret", "owner-secret"};
  fixture_file file;
  std::string why;
  ASSERT_TRUE(make_fixture(m, pw, &file, &why)) << why;
  parsed_file f = parse_file(pdfw::read_file(file.path));
  encrypt_values good;
  ASSERT_TRUE(read_encrypt(f, &good));
  std::string password = c.as_owner ? pw.owner : pw.user;
  auto auth = [&](const pdf_sec_params &p, pdf_sec_key *k) {
    return pdf_sec_authenticate(&p, reinterpret_cast<const uint8_t *>(password.data()),
                                password.size(), k);
  };
  pdf_sec_key base{};
  // The unchanged values must open the file in the intended role first, or later failures would
  // prove nothing.
  ASSERT_EQ(auth(good.p, &base), c.as_owner ? pdf_sec_owner : pdf_sec_user);

  const field_ref fields[] = {{"O", &encrypt_values::o},
                              {"U", &encrypt_values::u},
                              {"OE", &encrypt_values::oe},
                              {"UE", &encrypt_values::ue},
                              {"Perms", &encrypt_values::perms},
                              {"ID", &encrypt_values::id0},
                              {"P", nullptr}};
  int checked = 0;
  for (const field_ref &fr : fields) {
    // /P is a number and not a string, so it has no member and counts as 4 bytes.
    size_t n = fr.member ? (good.*fr.member).size() : 4;
    // From revision 5 on /O and /U carry 48 meaningful bytes; bytes behind them would be padding
    // with no effect to expect.
    if (fr.member && fr.member != &encrypt_values::id0 && good.p.r >= 5)
      n = std::min<size_t>(n, 48);
    for (size_t i = 0; i < n; i++) {
      // Read again from the parsed file for each flip. A copy of good would carry pointers into
      // good's strings, and the flipped byte would not be seen.
      encrypt_values ev;
      ASSERT_TRUE(read_encrypt(f, &ev));
      // A string byte is changed in place, which leaves the pointers in ev.p valid. For /P bit 2
      // of byte i is flipped, so bits 2, 10, 18 and 26.
      if (fr.member)
        (ev.*fr.member)[i] ^= 0x01;
      else
        ev.p.p ^= int32_t(1u << (8 * i + 2));
      pdf_sec_key k{};
      pdf_sec_result r = auth(ev.p, &k);
      effect want = expected_effect(good.p.r, c.as_owner, fr.name, i);
      SCOPED_TRACE(std::string(fr.name) + " byte " + std::to_string(i));
      checked++;
      if (want == effect::fails) {
        EXPECT_EQ(r, pdf_sec_wrong_password);
        continue;
      }
      ASSERT_TRUE(r == pdf_sec_user || r == pdf_sec_owner) << r;
      bool same = to_hex(k.bytes, k.len) == to_hex(base.bytes, base.len);
      // A damaged /Perms or /P still counts as the same key; other_key is the one effect left here
      // that must change it.
      EXPECT_EQ(same, want != effect::other_key);
      if (good.p.r >= 5) {
        // With another key /Perms no longer decrypts to its expected content, so that case gives 0
        // as well.
        EXPECT_EQ(k.perms, want == effect::same_key ? 1 : 0);
      }
    }
  }
  // Guards against a sweep that passes because the fields came out empty. A 32-byte /O and a
  // 32-byte /U alone give 64 flips.
  EXPECT_GT(checked, 60);
}

INSTANTIATE_TEST_SUITE_P(Security, FlipSweep, ::testing::ValuesIn(k_sweeps),
                         [](const auto &i) { return std::string(i.param.name); });

// Revision 6 files made by qpdf whose hashes end at the edges of the end
// test: after exactly 64 rounds with the last byte at round - 32, past a
// round where the last byte was round - 31, after a 63rd round whose byte
// would have ended it, and after 90 rounds. The user password is tried;
// the key is qpdf's.
struct r6_case {
  const char *name;
  // Apart from the password these are hex text: /U, /UE, /Perms and the expected file key.
  const char *password, *u, *ue, *perms, *key;
};

const r6_case k_r6_cases[] = {
    {"ends_at_64_on_equal", "oljhfhcjpkojcd",
     "7f3d4d0007c70a283803c89d41a24c387e0a23d006a213007f274e5cca47dc7ff7c7c5d856c38fd698704ef4bcb89"
     "f7a",
     "85de132d5ac2a274590e347eacb55fb423622b3f242ccd6d86c011d8190c48f7",
     "f5fd405f8ef8bcacd0d7f4e0e3d60994",
     "34378ae2d6114e7f6437107753139bf5756e32cd59f4c6696b4380a61cbdddcc"},
    {"goes_on_past_one_above", "jaenlkeb",
     "845b56385269fc578281c096bb6be32011b2d94a3f15c50c22b094fc1a5a4e25ed59e2e2ad100da820e38f76637dd"
     "62a",
     "30d7b2f24169b22bc0273d787f7cafcd0e6015ee73f207eef5092decefaaba97",
     "da19a54c8182df9858b0815a09725375",
     "78948ff7c5988e04f390828c99761c5946faa23e1ad4ab29873d15b3f4bd425d"},
    {"not_ended_at_63", "cbjojmlaolfdpbg",
     "2c70450c13fa009100a05a809ddb8445960beadcc1dc1312bfa2c20166d4999af962588139117b44d609a9257e599"
     "217",
     "b2ae2c516a7e5777f0b6ea92753ab8a5d398245d1ea00f2ea528120e610b9831",
     "aa8d8c03ecb1d2a194d1406c54ee5a9a",
     "64f94664c1d0dc9ae99fe8abcb28289c4ab24bd15d8a08bfabad164582cdb454"},
    {"ninety_rounds", "ejnedjfdgldcbgpnk",
     "3367ab90a9f2433febd8f0fc77201f01007cf1c10a32e24810488c34e6dd85c2b6b9d03ad788d2880a77ac6f01fc6"
     "7f0",
     "08e878b5b5ae620a5ab81d2ad853cab14def37ac1eff2fc45f18fdbd9dd7258f",
     "db57c3b4f213a5a8de01335d3ef72733",
     "b0c2b8ceb8e6a6e8df7bbc5c3738d01792702e85e9eb17076b3db58d7b7fd7aa"},
};

[[maybe_unused]] void PrintTo(const r6_case &c, std::ostream *os) { *os << c.name; }

bytes from_hex(const std::string &h) {
  bytes b;
  // Reads two digits at a time; an odd digit at the end would be dropped.
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

class R6Hash : public ::testing::TestWithParam<r6_case> {};

TEST_P(R6Hash, EndsWhereTheStandardSays) {
  const r6_case &c = GetParam();
  // /O and /OE are filler of the lengths that revision 6 demands, 48 and 32, so that the support
  // check passes. The user password is tried first and succeeds, so their content plays no part.
  bytes u = from_hex(c.u), ue = from_hex(c.ue), perms = from_hex(c.perms), o(48, 0), oe(32, 0);
  pdf_sec_params p{};
  p.filter = reinterpret_cast<const uint8_t *>("Standard"), p.filter_len = 8;
  // The -4 must be the /P the files were made with, since the test expects /Perms to agree with
  // it.
  p.v = 5, p.r = 6, p.length = 256, p.p = -4, p.encrypt_metadata = 1;
  p.o = o.data(), p.o_len = o.size(), p.oe = oe.data(), p.oe_len = oe.size();
  p.u = u.data(), p.u_len = u.size(), p.ue = ue.data(), p.ue_len = ue.size();
  p.perms = perms.data(), p.perms_len = perms.size();
  p.stm_method = p.str_method = pdf_sec_aesv3;
  pdf_sec_key key{};
  ASSERT_EQ(pdf_sec_authenticate(&p, reinterpret_cast<const uint8_t *>(c.password),
                                 std::strlen(c.password), &key),
            pdf_sec_user);
  EXPECT_EQ(to_hex(key.bytes, key.len), c.key);
  EXPECT_EQ(key.perms, 1);
}

INSTANTIATE_TEST_SUITE_P(Security, R6Hash, ::testing::ValuesIn(k_r6_cases),
                         [](const auto &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Unsupported and damaged dictionaries, without files.

struct check_case {
  const char *name;
  const char *filter;
  // The length is the dictionary's raw /Length, normally in bits, with 0 for an absent one.
  int64_t v, r, length;
  size_t o_len, u_len, oe_len, ue_len;
  pdf_sec_method stm, str;
  const char *msg;  // "" when supported
};

// Short names that keep a row of the table below readable.
constexpr pdf_sec_method ID = pdf_sec_identity, A2 = pdf_sec_aesv2, A3 = pdf_sec_aesv3,
                         UNK = pdf_sec_unknown;

// Rows differ from a valid one in the value under test. A /Length of 16 is accepted as bytes, 44
// is refused as no multiple of 8 and 136 as too long. Crypt filter methods are ignored at V 2 but
// checked at V 4. A filter name is escaped where needed and cut after 32 bytes, as in filter_long,
// whose 36 characters end at "012345...".
const check_case k_checks[] = {
    {"rc4_40", "Standard", 1, 2, 0, 32, 32, 0, 0, ID, ID, ""},
    {"rc4_128", "Standard", 2, 3, 128, 32, 32, 0, 0, ID, ID, ""},
    {"length_in_bytes", "Standard", 2, 3, 16, 32, 32, 0, 0, ID, ID, ""},
    {"length_absent_v2", "Standard", 2, 3, 0, 32, 32, 0, 0, ID, ID, ""},
    {"aes_128", "Standard", 4, 4, 128, 32, 32, 0, 0, A2, A2, ""},
    {"aes_128_identity_strings", "Standard", 4, 4, 0, 32, 32, 0, 0, A2, ID, ""},
    {"aes_256", "Standard", 5, 6, 256, 48, 48, 32, 32, A3, A3, ""},
    {"long_o_u", "Standard", 5, 5, 256, 127, 127, 32, 32, A3, A3, ""},
    {"unknown_method_ignored_by_v2", "Standard", 2, 3, 128, 32, 32, 0, 0, UNK, UNK, ""},
    {"other_filter", "FlateCrypt", 2, 3, 128, 32, 32, 0, 0, ID, ID, "filter /FlateCrypt"},
    {"no_filter", "", 2, 3, 128, 32, 32, 0, 0, ID, ID, "no /Filter"},
    {"filter_odd_bytes", "A b#\x01", 2, 3, 128, 32, 32, 0, 0, ID, ID, "filter /A#20b#23#01"},
    {"filter_long", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 2, 3, 128, 32, 32, 0, 0, ID, ID,
     "filter /ABCDEFGHIJKLMNOPQRSTUVWXYZ012345..."},
    {"filter_long_escaped",
     "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01"
     "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01",
     2, 3, 128, 32, 32, 0, 0, ID, ID,
     "filter "
     "/#01#01#01#01#01#01#01#01#01#01#01#01#01#01#01#01#01#01#01#01#01#01#01#01#01#01#01#01#01#01#"
     "01#01..."},
    {"v0", "Standard", 0, 2, 0, 32, 32, 0, 0, ID, ID, "V 0"},
    {"v3", "Standard", 3, 3, 128, 32, 32, 0, 0, ID, ID, "V 3"},
    {"v6", "Standard", 6, 6, 256, 48, 48, 32, 32, A3, A3, "V 6"},
    {"r1", "Standard", 1, 1, 0, 32, 32, 0, 0, ID, ID, "R 1"},
    {"r7", "Standard", 5, 7, 256, 48, 48, 32, 32, A3, A3, "R 7"},
    {"v5_r4", "Standard", 5, 4, 256, 48, 48, 32, 32, A3, A3, "V 5 with R 4"},
    {"v2_r6", "Standard", 2, 6, 128, 48, 48, 32, 32, ID, ID, "V 2 with R 6"},
    {"v4_r3", "Standard", 4, 3, 128, 32, 32, 0, 0, A2, A2, "V 4 with R 3"},
    {"length_44", "Standard", 2, 3, 44, 32, 32, 0, 0, ID, ID, "key length 44 bits"},
    {"length_136", "Standard", 2, 3, 136, 32, 32, 0, 0, ID, ID, "key length 136 bits"},
    {"length_negative", "Standard", 2, 3, -8, 32, 32, 0, 0, ID, ID, "key length -8 bits"},
    {"length_past_64_bits", "Standard", 2, 3, INT64_MIN, 32, 32, 0, 0, ID, ID,
     "key length out of range"},
    {"unknown_method", "Standard", 4, 4, 128, 32, 32, 0, 0, A2, UNK, "crypt filter method"},
    {"aesv3_in_v4", "Standard", 4, 4, 128, 32, 32, 0, 0, A3, A3, "/AESV3 with V 4"},
    {"short_o", "Standard", 2, 3, 128, 31, 32, 0, 0, ID, ID, "/O of 31 bytes, 32 expected"},
    {"short_u_r2", "Standard", 1, 2, 0, 32, 20, 0, 0, ID, ID, "/U of 20 bytes, 32 expected"},
    {"u_16_r3", "Standard", 2, 3, 128, 32, 16, 0, 0, ID, ID, ""},
    {"short_u_r3", "Standard", 2, 3, 128, 32, 15, 0, 0, ID, ID, "/U of 15 bytes, 16 expected"},
    {"short_o_r6", "Standard", 5, 6, 256, 32, 48, 32, 32, A3, A3, "/O of 32 bytes, 48 expected"},
    {"short_oe", "Standard", 5, 6, 256, 48, 48, 0, 32, A3, A3, "/OE of 0 bytes, 32 expected"},
    {"short_ue", "Standard", 5, 5, 256, 48, 48, 32, 31, A3, A3, "/UE of 31 bytes, 32 expected"},
};

[[maybe_unused]] void PrintTo(const check_case &c, std::ostream *os) { *os << c.name; }

class Checks : public ::testing::TestWithParam<check_case> {};

TEST_P(Checks, SupportAndMessage) {
  const check_case &c = GetParam();
  // The bytes are 0x5A, and 200 of them cover the longest length in the table, 127. The fields can
  // share the buffer because it is not written to.
  std::vector<uint8_t> zeros(200, 0x5A);
  pdf_sec_params p{};
  p.filter = reinterpret_cast<const uint8_t *>(c.filter);
  p.filter_len = std::strlen(c.filter);
  p.v = c.v, p.r = c.r, p.length = c.length, p.p = -4, p.encrypt_metadata = 1;
  p.o = zeros.data(), p.o_len = c.o_len;
  p.u = zeros.data(), p.u_len = c.u_len;
  // An absent /OE is given as null with length 0, so the check has to go by the length before it
  // reads.
  p.oe = c.oe_len ? zeros.data() : nullptr, p.oe_len = c.oe_len;
  p.ue = zeros.data(), p.ue_len = c.ue_len;
  p.stm_method = c.stm, p.str_method = c.str;
  char msg[pdf_sec_msg_cap];
  // Filled beforehand so that a message left unwritten, or without its terminator, cannot pass the
  // comparison.
  std::memset(msg, 'x', sizeof msg);
  int rc = pdf_sec_check(&p, msg, sizeof msg);
  pdf_sec_key key{};
  // A value that no key length takes; the last check of the test uses it to see that a failed
  // authentication left the record alone.
  key.len = 77;
  pdf_sec_result ar = pdf_sec_authenticate(&p, reinterpret_cast<const uint8_t *>("pw"), 2, &key);
  if (*c.msg == 0) {
    EXPECT_EQ(rc, 0);
    // Support and password are separate verdicts: a dictionary that passes the check must reach
    // the password test and fail there.
    EXPECT_EQ(ar, pdf_sec_wrong_password);  // the values are made up
  } else {
    EXPECT_EQ(rc, -1);
    EXPECT_STREQ(msg, c.msg);
    EXPECT_EQ(ar, pdf_sec_unsupported);
    // Cut to fit a small buffer, and nothing written into none.
    char small[6] = "zzzzz";
    // A size of 5 leaves room for 4 characters and the terminator: "key length 44 bits" becomes
    // "key ". The sixth byte of the array is already zero, so the std::string below ends in any
    // case.
    EXPECT_EQ(pdf_sec_check(&p, small, 5), -1);
    EXPECT_EQ(std::string(small), std::string(c.msg).substr(0, 4));
    EXPECT_EQ(pdf_sec_check(&p, small, 0), -1);
    EXPECT_EQ(pdf_sec_check(&p, nullptr, 0), -1);
  }
  EXPECT_EQ(key.len, 77u) << "key written without success";
}

INSTANTIATE_TEST_SUITE_P(Security, Checks, ::testing::ValuesIn(k_checks),
                         [](const auto &i) { return std::string(i.param.name); });

// Object keys at the edges of their contract.
struct object_key_case {
  const char *name;
  size_t file_key_len;
  pdf_sec_method m;
  int64_t num, gen;
  int rc;
  // For RC4 this is the file key's length plus 5, at most 16: 5 gives 10, and both 11 and 16 give
  // 16.
  size_t len;  // of the object key when rc is 0
};

// /AESV3 uses the 32-byte file key itself and refuses a shorter one. Identity and none succeed
// with a key of length 0, since they need none, while an unknown method, a negative number or an
// empty file key is an error.
const object_key_case k_object_keys[] = {
    {"rc4_40", 5, pdf_sec_v2, 12, 0, 0, 10},
    {"rc4_88", 11, pdf_sec_v2, 12, 0, 0, 16},
    {"rc4_128", 16, pdf_sec_v2, 12, 3, 0, 16},
    {"aesv2", 16, pdf_sec_aesv2, 12, 0, 0, 16},
    {"aesv3", 32, pdf_sec_aesv3, 12, 0, 0, 32},
    {"aesv3_short_key", 16, pdf_sec_aesv3, 12, 0, -1, 0},
    {"identity", 16, pdf_sec_identity, 12, 0, 0, 0},
    {"none", 16, pdf_sec_none, 12, 0, 0, 0},
    {"unknown", 16, pdf_sec_unknown, 12, 0, -1, 0},
    {"negative_num", 16, pdf_sec_v2, -1, 0, -1, 0},
    {"negative_gen", 16, pdf_sec_v2, 1, -1, -1, 0},
    {"empty_key", 0, pdf_sec_v2, 1, 0, -1, 0},
};

[[maybe_unused]] void PrintTo(const object_key_case &c, std::ostream *os) { *os << c.name; }

class ObjectKeys : public ::testing::TestWithParam<object_key_case> {};

TEST_P(ObjectKeys, LengthAndBytes) {
  const object_key_case &c = GetParam();
  pdf_sec_key fk{};
  // Distinct byte values, so that a key built from the wrong positions of the file key would
  // differ.
  for (size_t i = 0; i < sizeof fk.bytes; i++) fk.bytes[i] = uint8_t(0xA0 + i);
  fk.len = uint32_t(c.file_key_len);
  uint8_t out[pdf_sec_max_key];
  size_t n = 999;
  ASSERT_EQ(pdf_sec_object_key(&fk, c.m, c.num, c.gen, out, &n), c.rc);
  if (c.rc) {
    // On an error the length must be left as it was.
    EXPECT_EQ(n, 999u);
    return;
  }
  ASSERT_EQ(n, c.len);
  if (c.m == pdf_sec_aesv3) {
    // No mixing with the object number takes place for this method.
    EXPECT_EQ(to_hex(out, n), to_hex(fk.bytes, 32));
  }
  if (c.m != pdf_sec_v2 && c.m != pdf_sec_aesv2) return;
  // Only the number's low 3 bytes and the generation's low 2 count; each
  // of them changes the key, and /AESV2 salts it.
  uint8_t other[pdf_sec_max_key];
  size_t on = 0;
  // Adding 1 << 24 and 1 << 16 changes the numbers above the bytes that count: the low three bytes
  // of 12 + 16777216 are still those of 12. The key must stay the same.
  ASSERT_EQ(pdf_sec_object_key(&fk, c.m, c.num + (int64_t(1) << 24), c.gen + (1 << 16), other, &on),
            0);
  EXPECT_EQ(to_hex(out, n), to_hex(other, on));
  // One bit is flipped in each of the three low bytes in turn, which shows that none of them is
  // left out.
  for (int64_t d : {int64_t(1), int64_t(1) << 8, int64_t(1) << 16}) {
    ASSERT_EQ(pdf_sec_object_key(&fk, c.m, c.num ^ d, c.gen, other, &on), 0);
    EXPECT_NE(to_hex(out, n), to_hex(other, on));
  }
  for (int64_t d : {1, 1 << 8}) {
    ASSERT_EQ(pdf_sec_object_key(&fk, c.m, c.num, c.gen ^ d, other, &on), 0);
    EXPECT_NE(to_hex(out, n), to_hex(other, on));
  }
  // The same file key and object with the other cipher must give another key, which shows that the
  // salt is used for one of the two.
  pdf_sec_method twin = c.m == pdf_sec_v2 ? pdf_sec_aesv2 : pdf_sec_v2;
  ASSERT_EQ(pdf_sec_object_key(&fk, twin, c.num, c.gen, other, &on), 0);
  EXPECT_NE(to_hex(out, n), to_hex(other, on));
}

INSTANTIATE_TEST_SUITE_P(Security, ObjectKeys, ::testing::ValuesIn(k_object_keys),
                         [](const auto &i) { return std::string(i.param.name); });

// Decryption: each method's length rules, in place and into another buffer.
struct decrypt_case {
  const char *name;
  pdf_sec_method m;
  size_t key_len, len;
  // 0 is success, 1 means that the data had a bad form but what could be decrypted was delivered,
  // and -1 means that nothing was done.
  int rc;
  long out_len;  // -1: out_len untouched
};

// In aesv2_malformed the 37 bytes are a 16-byte initial vector, one full block and 5 left over, so
// 16 bytes come out with result 1. The 10 bytes of aesv3_short do not even fill the vector, so
// nothing comes out. The wrong_key rows use 48 bytes, a valid length, so that just the key length
// can be the cause.
const decrypt_case k_decrypts[] = {
    {"identity", pdf_sec_identity, 0, 37, 0, 37},
    {"none", pdf_sec_none, 0, 37, 0, 37},
    {"rc4", pdf_sec_v2, 10, 37, 0, 37},
    {"rc4_empty", pdf_sec_v2, 16, 0, 0, 0},
    {"rc4_no_key", pdf_sec_v2, 0, 37, -1, -1},
    {"aesv2_malformed", pdf_sec_aesv2, 16, 37, 1, 16},
    {"aesv2_wrong_key", pdf_sec_aesv2, 32, 48, -1, -1},
    {"aesv3_wrong_key", pdf_sec_aesv3, 16, 48, -1, -1},
    {"aesv3_short", pdf_sec_aesv3, 32, 10, 1, 0},
    {"unknown", pdf_sec_unknown, 16, 48, -1, -1},
};

[[maybe_unused]] void PrintTo(const decrypt_case &c, std::ostream *os) { *os << c.name; }

class Decrypts : public ::testing::TestWithParam<decrypt_case> {};

TEST_P(Decrypts, Lengths) {
  const decrypt_case &c = GetParam();
  // Has room for the longest key_len in the table, 32.
  uint8_t key[32];
  for (int i = 0; i < 32; i++) key[i] = uint8_t(i * 13);
  bytes data(c.len);
  for (size_t i = 0; i < c.len; i++) data[i] = uint8_t(i * 7 + 3);
  // One byte more than the data, set to 0xEE, shows a write past the end.
  bytes out(c.len + 1, 0xEE), inplace = data;
  size_t n = 999, n2 = 999;
  EXPECT_EQ(pdf_sec_decrypt(c.m, key, c.key_len, data.data(), c.len, out.data(), &n), c.rc);
  // The same input with source and target in one buffer must give the same result, length and
  // bytes; an implementation that overwrote cipher blocks it still needs would fail here.
  EXPECT_EQ(pdf_sec_decrypt(c.m, key, c.key_len, inplace.data(), c.len, inplace.data(), &n2), c.rc);
  // 999 is the preset value, so an error must leave the length alone.
  EXPECT_EQ(n, c.out_len < 0 ? 999u : size_t(c.out_len));
  EXPECT_EQ(n2, n);
  EXPECT_EQ(out[c.len], 0xEE);
  if (c.rc < 0) return;
  EXPECT_EQ(bytes(out.begin(), out.begin() + long(n)),
            bytes(inplace.begin(), inplace.begin() + long(n)));
  if (c.m == pdf_sec_identity || c.m == pdf_sec_none) {
    // The end is moved back by one to leave the guard byte out of the comparison.
    EXPECT_EQ(bytes(out.begin(), out.end() - 1), data);
  }
  if (c.m == pdf_sec_v2) {  // RC4 is its own inverse
    bytes back(c.len);
    size_t bn = 0;
    EXPECT_EQ(pdf_sec_decrypt(c.m, key, c.key_len, out.data(), c.len, back.data(), &bn), 0);
    EXPECT_EQ(back, data);
  }
}

INSTANTIATE_TEST_SUITE_P(Security, Decrypts, ::testing::ValuesIn(k_decrypts),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace
