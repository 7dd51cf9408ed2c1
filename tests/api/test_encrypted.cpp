// Encrypted files as a caller sees them: qpdf encrypts one source document in
// every revision and cipher, with and without object streams, and each
// password role must give exactly what qpdf's unencrypted copy of the same
// source gives (files, JSON, records), or the right message. Also the
// encryption found only by scanning (damaged cross-reference data) and the
// whole-file fallback of a truncated file.
#include <gtest/gtest.h>

#include <quarrow.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "pdfcrypt.h"
#include "pdfwriter.h"

namespace {

namespace fs = std::filesystem;

// A page showing every kind of image the extraction treats apart: JPEG,
// Flate RGB and grey, Indexed with the palette as a hex string, a literal
// string (bytes that need escapes) and a stream, and RGB with a soft mask.
std::string source_pdf() {
  std::string rgb, grey, idx, smask;
  for (int i = 0; i < 4 * 3 * 3; i++) rgb += (char)(i * 7);
  for (int i = 0; i < 5 * 2; i++) grey += (char)(i * 25);
  for (int i = 0; i < 4; i++) idx += (char)(i & 3);
  for (int i = 0; i < 4 * 3; i++) smask += (char)(255 - i * 20);
  std::string pal_lit = "(\\000\\377\\050\\051\\134\\015\\012abcdefghi)";  // 4 entries, escaped
  pdfw::Pdf p = pdfw::one_page(
      "<< /XObject << /I1 4 0 R /I2 5 0 R /I3 6 0 R /I4 7 0 R /I5 8 0 R /I6 10 0 R /I7 12 0 R "
      ">> >> /Contents 13 0 R");
  p.stream(4,
           "/Type /XObject /Subtype /Image /Width 16 /Height 8 /BitsPerComponent 8 "
           "/ColorSpace /DeviceRGB /Filter /DCTDecode",
           pdfw::tiny_jpeg(16, 8));
  p.stream(5,
           "/Type /XObject /Subtype /Image /Width 4 /Height 3 /BitsPerComponent 8 "
           "/ColorSpace /DeviceRGB /Filter /FlateDecode",
           pdfw::zlib_compress(rgb));
  p.stream(6,
           "/Type /XObject /Subtype /Image /Width 5 /Height 2 /BitsPerComponent 8 "
           "/ColorSpace /DeviceGray /Filter /FlateDecode",
           pdfw::zlib_compress(grey));
  p.stream(7,
           "/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
           "/ColorSpace [/Indexed /DeviceRGB 3 <ff000000ff000000ff808080>] /Filter /FlateDecode",
           pdfw::zlib_compress(idx));
  p.stream(8,
           "/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
           "/ColorSpace [/Indexed /DeviceRGB 3 9 0 R] /Filter /FlateDecode",
           pdfw::zlib_compress(idx));
  p.stream(9, "/Filter /FlateDecode",
           pdfw::zlib_compress("\x10\x20\x30\x40\x50\x60\x70\x80\x90"
                               "\xa0\xb0\xc0"));
  p.stream(10,
           "/Type /XObject /Subtype /Image /Width 4 /Height 3 /BitsPerComponent 8 "
           "/ColorSpace /DeviceRGB /SMask 11 0 R /Filter /FlateDecode",
           pdfw::zlib_compress(rgb));
  p.stream(11,
           "/Type /XObject /Subtype /Image /Width 4 /Height 3 /BitsPerComponent 8 "
           "/ColorSpace /DeviceGray /Filter /FlateDecode",
           pdfw::zlib_compress(smask));
  p.stream(12,
           "/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
           "/ColorSpace [/Indexed /DeviceRGB 3 " +
               pal_lit + "] /Filter /FlateDecode",
           pdfw::zlib_compress(idx));
  p.stream(13, "", "q /I1 Do /I2 Do /I3 Do /I4 Do /I5 Do /I6 Do /I7 Do Q");
  p.obj(14, "<< /Title (encrypted fixture) >>");
  p.xref_table("/Root 1 0 R /Info 14 0 R");
  return p.bytes;
}

// Everything a caller can see of one document: the files of quarrow_all and
// quarrow_page, the count, the JSON, and the handle's records.
struct outcome {
  int all = -1, page = -1, count = -1;
  std::map<std::string, std::string> files, page_files;
  std::string json, error;
  bool operator==(const outcome &o) const {
    return all == o.all && page == o.page && count == o.count && files == o.files &&
           page_files == o.page_files && json == o.json;
  }
};

std::map<std::string, std::string> read_dir(const std::string &dir) {
  std::map<std::string, std::string> m;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(dir, ec))
    m[e.path().filename().string()] = pdfw::read_file(e.path().string());
  return m;
}

// The seven operations, as they run: no password.
outcome operations(const std::string &path) {
  outcome r;
  std::string a = pdfw::temp_dir("all"), b = pdfw::temp_dir("page");
  r.all = quarrow_all(path.c_str(), a.c_str());
  if (r.all < 0) r.error = quarrow_last_error();
  r.page = quarrow_page(path.c_str(), 1, b.c_str());
  r.count = quarrow_count(path.c_str());
  const char *j = quarrow_info(path.c_str());
  r.json = j ? j : "";
  r.files = read_dir(a);
  r.page_files = read_dir(b);
  fs::remove_all(a);
  fs::remove_all(b);
  return r;
}

// The handle API with a password (from a file, or from memory).
struct handle_outcome {
  int pages = -1, images = -1, extracted = -1;
  std::vector<std::string> records;  // every field of each record
  std::map<std::string, std::string> files;
  std::string error;
  bool operator==(const handle_outcome &o) const {
    return pages == o.pages && images == o.images && extracted == o.extracted &&
           records == o.records && files == o.files;
  }
};

handle_outcome with_handle(const std::string &path, const char *password, bool memory) {
  handle_outcome r;
  std::string bytes = pdfw::read_file(path);
  quarrow_doc *d = memory ? quarrow_open_memory(bytes.data(), bytes.size(), password)
                          : quarrow_open(path.c_str(), password);
  if (!d) {
    r.error = quarrow_last_error();
    return r;
  }
  r.pages = quarrow_page_count(d);
  r.images = quarrow_image_count(d);
  for (int i = 0; i < r.images; i++) {
    quarrow_image_info in = {};
    in.size = sizeof in;
    if (quarrow_image_get(d, i, &in) != 0) continue;
    char line[512];
    snprintf(line, sizeof line, "%d %d %lld %d %d %d %d %s|%s|%s|%s %d %d %llu", in.index, in.page,
             in.object, in.width, in.height, in.bits_per_component, in.components, in.colorspace,
             in.filters, in.type, in.skipped, in.has_alpha, in.is_inline, in.stored_size);
    r.records.push_back(line);
  }
  std::string dir = pdfw::temp_dir("handle");
  r.extracted = quarrow_extract(d, dir.c_str(), nullptr);
  r.files = read_dir(dir);
  fs::remove_all(dir);
  quarrow_close(d);
  return r;
}

// ---------------------------------------------------------------------------

struct mode_case {
  const char *name;
  const char *args;  // key length and options inside qpdf's --encrypt ... --
};

const mode_case k_modes[] = {
    {"rc4_40", "40"},
    {"rc4_128", "128"},
    {"rc4_128_v4", "128 --force-V4"},
    {"rc4_128_v4_clear_metadata", "128 --force-V4 --cleartext-metadata"},
    {"aes_128", "128 --use-aes=y"},
    {"aes_128_clear_metadata", "128 --use-aes=y --cleartext-metadata"},
    {"aes_256_r5", "256 --force-R5"},
    {"aes_256", "256"},
    {"aes_256_clear_metadata", "256 --cleartext-metadata"},
};

struct password_case {
  const char *name;
  const char *user, *owner;
};

const password_case k_passwords[] = {
    {"owner_only", "", "owner-secret"},
    {"user_and_owner", "user-secret", "owner-secret"},
};

struct layout_case {
  const char *name;
  const char *args;  // qpdf's options for both copies
};

const layout_case k_layouts[] = {
    {"plain_xref", "--object-streams=disable"},
    {"object_streams", "--object-streams=generate"},
};

[[maybe_unused]] void PrintTo(const mode_case &c, std::ostream *os) { *os << c.name; }
[[maybe_unused]] void PrintTo(const password_case &c, std::ostream *os) { *os << c.name; }
[[maybe_unused]] void PrintTo(const layout_case &c, std::ostream *os) { *os << c.name; }

// The source through qpdf twice, with the same layout: unencrypted (the
// reference) and encrypted. Both files are removed with the record.
struct fixture_pair {
  std::string plain, enc, log;
  bool ok = false;
  ~fixture_pair() {
    std::remove(plain.c_str());
    std::remove(enc.c_str());
  }
};

void make_pair(const std::string &source, const char *layout, const std::string &encrypt,
               fixture_pair *f) {
  std::string src = pdfw::temp_file("src.pdf", source);
  f->plain = src + ".plain.pdf";
  f->enc = src + ".enc.pdf";
  std::string common = std::string("qpdf --allow-weak-crypto --stream-data=preserve ") + layout;
  int rc1 = -1, rc2 = -1;
  f->log = pdfw::run_command(
      common + " " + pdfw::shell_quoted(src) + " " + pdfw::shell_quoted(f->plain), &rc1);
  f->log += pdfw::run_command(
      common + " " + encrypt + " -- " + pdfw::shell_quoted(src) + " " + pdfw::shell_quoted(f->enc),
      &rc2);
  std::remove(src.c_str());
  f->ok = rc1 == 0 && rc2 == 0;
}

std::string encrypt_args(const password_case &pw, const mode_case &m) {
  return "--encrypt " + pdfw::shell_quoted(pw.user) + " " + pdfw::shell_quoted(pw.owner) + " " +
         m.args;
}

class Encrypted
    : public ::testing::TestWithParam<std::tuple<mode_case, password_case, layout_case>> {
 protected:
  void SetUp() override {
    if (!pdfw::have_qpdf()) GTEST_SKIP() << "qpdf not installed (scripts/deps.sh installs it)";
  }
};

TEST_P(Encrypted, SameAsTheUnencryptedCopy) {
  const auto &[m, pw, layout] = GetParam();
  fixture_pair f;
  make_pair(source_pdf(), layout.args, encrypt_args(pw, m), &f);
  ASSERT_TRUE(f.ok) << f.log;
  ASSERT_NE(pdfw::read_file(f.enc).find("/Encrypt"), std::string::npos);

  outcome want = operations(f.plain);
  ASSERT_EQ(want.all, 7) << want.error;
  ASSERT_EQ(want.files.size(), 7u);
  handle_outcome hwant = with_handle(f.plain, nullptr, false);
  ASSERT_EQ(hwant.extracted, 7) << hwant.error;

  // The seven operations use the empty password.
  outcome got = operations(f.enc);
  if (std::string(pw.user).empty()) {
    EXPECT_TRUE(got == want) << got.error;
  } else {
    std::string msg = "PDF needs a password: " + f.enc;
    EXPECT_EQ(got.all, -1);
    EXPECT_EQ(got.error, msg);
    EXPECT_EQ(got.page, -1);
    EXPECT_EQ(got.count, -1);
    EXPECT_EQ(got.json, "");
    EXPECT_EQ(std::string(quarrow_last_error()), msg);
    EXPECT_TRUE(got.files.empty());
  }

  // The handle API: the user and the owner password open the file, from a
  // file and from memory; a wrong one fails and is not named.
  for (bool memory : {false, true}) {
    const char *name = memory ? "(data in memory)" : f.enc.c_str();
    EXPECT_TRUE(with_handle(f.enc, pw.user, memory) == hwant) << "user " << memory;
    EXPECT_TRUE(with_handle(f.enc, pw.owner, memory) == hwant) << "owner " << memory;
    handle_outcome wrong = with_handle(f.enc, "not-the-password", memory);
    EXPECT_EQ(wrong.error, std::string("wrong password: ") + name);
    EXPECT_EQ(wrong.error.find("not-the-password"), std::string::npos);
    handle_outcome none = with_handle(f.enc, nullptr, memory);
    if (std::string(pw.user).empty())
      EXPECT_TRUE(none == hwant);
    else
      EXPECT_EQ(none.error, std::string("PDF needs a password: ") + name);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Encrypted,
                         ::testing::Combine(::testing::ValuesIn(k_modes),
                                            ::testing::ValuesIn(k_passwords),
                                            ::testing::ValuesIn(k_layouts)),
                         [](const auto &tpi) {
                           return std::string(std::get<0>(tpi.param).name) + "_" +
                                  std::get<1>(tpi.param).name + "_" + std::get<2>(tpi.param).name;
                         });

// A document of more than 256 objects (the loading passes' step between
// drops of the mapped file's pages), in object streams: the pages
// decryption wrote are never dropped (one dropped would read as the file's
// ciphertext again), so the files are those of the plain copy.
TEST(EncryptedMapping, ManyObjectsGiveThePlainCopysFiles) {
  if (!pdfw::have_qpdf()) GTEST_SKIP() << "qpdf not installed (scripts/deps.sh installs it)";
  constexpr int k_pages = 300;  // each a page object, its content and one image
  pdfw::Pdf p;
  p.header("1.4");
  std::string kids;
  for (int i = 0; i < k_pages; i++) kids += std::to_string(10 + 3 * i) + " 0 R ";
  p.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  p.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(k_pages) + " >>");
  for (int i = 0; i < k_pages; i++) {
    const int page = 10 + 3 * i;
    p.obj(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents " +
                    std::to_string(page + 1) + " 0 R /Resources << /XObject << /I " +
                    std::to_string(page + 2) + " 0 R >> >> >>");
    p.stream(page + 1, "", "q /I Do Q");
    std::string grey(6, (char)i);
    grey[0] = (char)(i * 7);
    p.stream(page + 2,
             "/Type /XObject /Subtype /Image /Width 3 /Height 2 /BitsPerComponent 8 "
             "/ColorSpace /DeviceGray /Filter /FlateDecode",
             pdfw::zlib_compress(grey));
  }
  pdfw::finish(p);
  fixture_pair f;
  make_pair(p.bytes, "--object-streams=generate", "--encrypt '' owner 128 --use-aes=y", &f);
  ASSERT_TRUE(f.ok) << f.log;
  outcome want = operations(f.plain);
  ASSERT_EQ(want.all, k_pages) << want.error;
  outcome got = operations(f.enc);
  EXPECT_TRUE(got == want) << got.error;
}

// ---------------------------------------------------------------------------
// Encryption found by scanning: the cross-reference data are unusable, so
// the trailer's /Encrypt is not read through them. Such a file was written
// out as ciphertext; it must decrypt like the intact one, or ask for the
// password.

struct damage_case {
  const char *name;
  bool drop_key;  // the trailer's /Encrypt renamed too
};

const damage_case k_damages[] = {
    // startxref names an offset past the end: no table, no trailer read.
    {"startxref_past_end", false},
    // Also no /Encrypt key in the trailer: only the handler's dictionary
    // object shows the encryption.
    {"no_encrypt_key", true},
};

[[maybe_unused]] void PrintTo(const damage_case &c, std::ostream *os) { *os << c.name; }

class FoundByScanning : public ::testing::TestWithParam<std::tuple<damage_case, password_case>> {
 protected:
  void SetUp() override {
    if (!pdfw::have_qpdf()) GTEST_SKIP() << "qpdf not installed (scripts/deps.sh installs it)";
  }
};

TEST_P(FoundByScanning, DecryptsOrAsksForThePassword) {
  const auto &[dmg, pw] = GetParam();
  fixture_pair f;
  make_pair(source_pdf(), "--object-streams=disable", encrypt_args(pw, {"aes_256", "256"}), &f);
  ASSERT_TRUE(f.ok) << f.log;
  std::string bytes = pdfw::read_file(f.enc);
  size_t s = bytes.rfind("startxref\n");
  ASSERT_NE(s, std::string::npos);
  bytes.insert(s + 10, "9");  // one digit more: past the end
  if (dmg.drop_key) {
    size_t k = bytes.rfind("/Encrypt");
    ASSERT_NE(k, std::string::npos);
    bytes[k + 1] = 'X';
  }
  std::string damaged = pdfw::temp_file("damaged.pdf", bytes);
  outcome want = operations(f.plain);
  outcome got = operations(damaged);
  if (std::string(pw.user).empty()) {
    EXPECT_TRUE(got == want) << got.error;
  } else {
    EXPECT_EQ(got.all, -1);
    EXPECT_EQ(got.error, "PDF needs a password: " + damaged);
    EXPECT_TRUE(got.files.empty());
    EXPECT_TRUE(with_handle(damaged, pw.user, false) == with_handle(f.plain, nullptr, false));
  }
  std::remove(damaged.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, FoundByScanning,
                         ::testing::Combine(::testing::ValuesIn(k_damages),
                                            ::testing::ValuesIn(k_passwords)),
                         [](const auto &tpi) {
                           return std::string(std::get<0>(tpi.param).name) + "_" +
                                  std::get<1>(tpi.param).name;
                         });

// ---------------------------------------------------------------------------
// Valid encrypted files that must come out, and the messages of those that
// cannot: each row one file the test encrypts itself (RC4 keys made by
// tests/support/pdfcrypt.h, apart from the library's code), opened from
// memory with one password. A file that opens must give exactly the records
// and files of the same document unencrypted; where qpdf is present it is
// asked, as a third reader, whether the password opens the fixture.

struct valid_case {
  const char *name;
  int r, bits;           // the key the file is made with
  bool full_rehash;      // the owner key rehashed on all 16 bytes (the standard's wording)
  const char *encrypt;   // the /Encrypt dictionary's entries besides /Filter /O /U /P
  const char *extra;     // objects written after it
  bool clear;            // streams and strings left as they are (/Identity)
  const char *password;  // given to quarrow_open_memory; null for none
  const char *error;     // the message; "" when the file must open
  bool qpdf_reads;       // qpdf opens it with the password too
};

#define MEM "(data in memory)"

const valid_case k_valid[] = {
    // RC4 owner passwords below 128 bits, as qpdf and MuPDF make their keys.
    {"rc4_56_owner", 3, 56, false, "/V 2 /R 3 /Length 56", "", false, "owner-pw", "", true},
    {"rc4_56_user", 3, 56, false, "/V 2 /R 3 /Length 56", "", false, "user-pw", "", true},
    {"rc4_96_owner", 3, 96, false, "/V 2 /R 3 /Length 96", "", false, "owner-pw", "", true},
    {"rc4_96_user", 3, 96, false, "/V 2 /R 3 /Length 96", "", false, "user-pw", "", true},
    {"rc4_40_r3_owner", 3, 40, false, "/V 2 /R 3 /Length 40", "", false, "owner-pw", "", true},
    {"rc4_96_v4_owner", 4, 96, false,
     "/V 4 /R 4 /Length 96 /CF << /StdCF << /CFM /V2 /Length 12 >> >> /StmF /StdCF /StrF /StdCF",
     "", false, "owner-pw", "", false},
    // Under /V 4 the crypt filter's /Length (bytes or bits) gives the key's
    // length where it has one, as MuPDF and pdf.js read it.
    {"rc4_96_v4_filter_length_owner", 4, 96, false,
     "/V 4 /R 4 /CF << /StdCF << /CFM /V2 /Length 12 >> >> /StmF /StdCF /StrF /StdCF", "", false,
     "owner-pw", "", false},
    {"rc4_56_v4_filter_length_over_the_dictionarys", 4, 56, false,
     "/V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /V2 /Length 56 >> >> /StmF /StdCF /StrF /StdCF",
     "", false, "user-pw", "", false},
    // ... and as the standard's wording has it (all 16 bytes rehashed).
    {"rc4_56_owner_full_rehash", 3, 56, true, "/V 2 /R 3 /Length 56", "", false, "owner-pw", "",
     false},
    {"rc4_56_none", 3, 56, false, "/V 2 /R 3 /Length 56", "", false, nullptr,
     "PDF needs a password: " MEM, false},
    {"rc4_56_wrong", 3, 56, false, "/V 2 /R 3 /Length 56", "", false, "not-it",
     "wrong password: " MEM, false},
    // /CF, a crypt filter or its /CFM as indirect objects.
    {"cf_indirect_owner", 4, 128, false,
     "/V 4 /R 4 /Length 128 /CF 8 0 R /StmF /StdCF /StrF /StdCF",
     "8 0 obj\n<< /StdCF << /CFM /V2 /Length 16 >> >>\nendobj\n", false, "owner-pw", "", true},
    {"cf_indirect_user", 4, 128, false, "/V 4 /R 4 /Length 128 /CF 8 0 R /StmF /StdCF /StrF /StdCF",
     "8 0 obj\n<< /StdCF << /CFM /V2 /Length 16 >> >>\nendobj\n", false, "user-pw", "", true},
    {"crypt_filter_indirect", 4, 128, false,
     "/V 4 /R 4 /Length 128 /CF << /StdCF 8 0 R >> /StmF /StdCF /StrF /StdCF",
     "8 0 obj\n<< /CFM /V2 /Length 16 >>\nendobj\n", false, "user-pw", "", true},
    {"cfm_indirect", 4, 128, false,
     "/V 4 /R 4 /Length 128 /CF << /StdCF << /CFM 8 0 R >> >> /StmF /StdCF /StrF /StdCF",
     "8 0 obj\n/V2\nendobj\n", false, "user-pw", "", false},
    {"cf_indirect_nothing", 4, 128, false,
     "/V 4 /R 4 /Length 128 /CF 9 0 R /StmF /StdCF /StrF /StdCF", "", false, "user-pw",
     "unsupported encryption (" MEM "): crypt filter method", false},
    // Streams and strings in clear (only embedded files encrypted): no
    // password asked, none checked.
    {"identity_no_password", 4, 128, false,
     "/V 4 /R 4 /CF << /StdCF << /CFM /V2 /Length 16 >> >> /StmF /Identity /StrF /Identity /EFF "
     "/StdCF",
     "", true, nullptr, "", false},
    {"identity_other_password", 4, 128, false,
     "/V 4 /R 4 /CF << /StdCF << /CFM /V2 /Length 16 >> >> /StmF /Identity /StrF /Identity /EFF "
     "/StdCF",
     "", true, "not-it", "", false},
    {"identity_by_absence", 4, 128, false,
     "/V 4 /R 4 /CF << /StdCF << /CFM /V2 /Length 16 >> >> /EFF /StdCF", "", true, nullptr, "",
     false},
    {"identity_strings_encrypted", 4, 128, false,
     "/V 4 /R 4 /CF << /StdCF << /CFM /V2 /Length 16 >> >> /StmF /Identity /StrF /StdCF", "", false,
     nullptr, "PDF needs a password: " MEM, false},
    // RC4 with /Length 0: the default 40 bits, then 128 (qpdf's reading);
    // a password that opens neither is no "wrong password".
    {"length0_40_user", 3, 40, false, "/V 2 /R 3 /Length 0", "", false, "user-pw", "", false},
    {"length0_40_owner", 3, 40, false, "/V 2 /R 3 /Length 0", "", false, "owner-pw", "", false},
    {"length0_128_user", 3, 128, false, "/V 2 /R 3 /Length 0", "", false, "user-pw", "", true},
    {"length0_wrong", 3, 40, false, "/V 2 /R 3 /Length 0", "", false, "not-it",
     "unsupported encryption (" MEM "): key length 0 bits", false},
    {"length0_none", 3, 40, false, "/V 2 /R 3 /Length 0", "", false, nullptr,
     "PDF needs a password: " MEM, false},
};

#undef MEM

[[maybe_unused]] void PrintTo(const valid_case &c, std::ostream *os) { *os << c.name; }

// A page with a Flate RGB image and an Indexed image whose palette is a hex
// string, and an embedded file; with h, encrypted under it (streams and
// strings unless clear; the embedded file always) with the /Encrypt
// dictionary 7 0 R of the given entries.
std::string rc4_document(const pdfw::rc4_handler *h, const valid_case &c) {
  std::string rgb, idx;
  for (int i = 0; i < 4 * 3 * 3; i++) rgb += char(i * 7);
  for (int i = 0; i < 4; i++) idx += char(i & 3);
  auto crypt = [&](long num, const std::string &data) {
    return h && !c.clear ? pdfw::rc4_object(*h, num, 0, data) : data;
  };
  pdfw::Pdf p = pdfw::one_page(
      "<< /XObject << /I1 4 0 R /I2 5 0 R >> >> /Contents 6 0 R /Names << /EmbeddedFiles << "
      "/Names [(a.txt) << /Type /Filespec /F (a.txt) /EF << /F 10 0 R >> >>] >> >>");
  p.stream(4,
           "/Type /XObject /Subtype /Image /Width 4 /Height 3 /BitsPerComponent 8 "
           "/ColorSpace /DeviceRGB /Filter /FlateDecode",
           crypt(4, pdfw::zlib_compress(rgb)));
  p.stream(5,
           "/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
           "/ColorSpace [/Indexed /DeviceRGB 3 <" +
               pdfw::hex(crypt(5, "\xff\x00\x00\x00\xff\x00\x00\x00\xff\x80\x80\x80")) +
               ">] /Filter /FlateDecode",
           crypt(5, pdfw::zlib_compress(idx)));
  p.stream(6, "", crypt(6, "q /I1 Do /I2 Do Q"));
  std::string file = "an embedded file, encrypted by /EFF";
  p.stream(10, "/Type /EmbeddedFile", h ? pdfw::rc4_object(*h, 10, 0, file) : file);
  std::string trailer = "/Root 1 0 R";
  if (h) {
    p.obj(7, "<< /Filter /Standard " + std::string(c.encrypt) + " /P " + std::to_string(h->p) +
                 " /O <" + pdfw::hex(h->o) + "> /U <" + pdfw::hex(h->u) + "> >>");
    p.raw(c.extra);
    trailer += " /Encrypt 7 0 R /ID [<" + pdfw::hex(h->id0) + "> <" + pdfw::hex(h->id0) + ">]";
  }
  p.xref_table(trailer);
  return p.bytes;
}

class ValidEncrypted : public ::testing::TestWithParam<valid_case> {};

TEST_P(ValidEncrypted, OpensAsThePlainCopyOrSaysWhy) {
  const valid_case &c = GetParam();
  pdfw::rc4_handler h;
  h.r = c.r;
  h.bits = c.bits;
  h.user = "user-pw";
  h.owner = "owner-pw";
  h.full_rehash = c.full_rehash;
  pdfw::rc4_setup(&h);
  std::string enc = pdfw::temp_file("valid.pdf", rc4_document(&h, c));
  std::string plain = pdfw::temp_file("plain.pdf", rc4_document(nullptr, c));
  handle_outcome want = with_handle(plain, nullptr, true);
  ASSERT_EQ(want.extracted, 2) << want.error;
  handle_outcome got = with_handle(enc, c.password, true);
  if (c.error[0]) {
    EXPECT_EQ(got.error, c.error);
  } else {
    EXPECT_EQ(got.error, "");
    EXPECT_TRUE(got == want);
    if (!c.password) {  // the seven operations too
      outcome all = operations(enc), all_want = operations(plain);
      EXPECT_TRUE(all == all_want) << all.error;
    }
  }
  if (c.qpdf_reads && pdfw::have_qpdf()) {
    std::string out =
        pdfw::run_command("qpdf --show-encryption --password=" + pdfw::shell_quoted(c.password) +
                          " " + pdfw::shell_quoted(enc));
    EXPECT_NE(out.find("Supplied password is"), std::string::npos) << out;
  }
  std::remove(enc.c_str());
  std::remove(plain.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidEncrypted, ::testing::ValuesIn(k_valid),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

// ---------------------------------------------------------------------------
// Secrets left behind: after a document is opened with a password, used and
// closed, the stack below the caller (where the library's frames lay) must
// hold neither the password (nor, for the owner password, the user password
// it decrypts) nor the file key. The region is zeroed before the calls and
// copied out after them by functions that are never inlined; a control
// shows that the copy sees what a function leaves there.

constexpr size_t k_probe_bytes = 256 * 1024;  // stack below the test read back

__attribute__((noinline)) void clear_stack() {
  unsigned char area[k_probe_bytes];
  std::memset(area, 0, sizeof area);
  __asm__ __volatile__("" : : "r"(area) : "memory");
}

// The stack region's bytes as they are: the assembler statement tells the
// compiler the array may hold anything, so it reads each byte.
__attribute__((noinline)) void read_stack(std::string *out) {
  unsigned char area[k_probe_bytes];
  __asm__ __volatile__("" : : "r"(area) : "memory");
  out->assign(reinterpret_cast<const char *>(area), sizeof area);
}

// Copies secret into a local depth frames down (as deep as the library's
// frames lie below its caller: a sanitizer's frame puts its own bytes above
// read_stack's array) and returns without clearing it.
__attribute__((noinline)) void leave_on_stack(const char *secret, int depth) {
  char copy[256];
  std::snprintf(copy, sizeof copy, "%s", secret);
  __asm__ __volatile__("" : : "r"(copy) : "memory");
  if (depth > 0) leave_on_stack(secret, depth - 1);
  __asm__ __volatile__("" : : "r"(copy) : "memory");  // no tail call: the frames stay
}

// Opens the document and closes it again, with the images extracted in
// between when dir is given; *images is their count, or -1.
__attribute__((noinline)) void use_document(const std::string *pdf, const char *password,
                                            const std::string *dir, int *images) {
  quarrow_doc *d = quarrow_open_memory(pdf->data(), pdf->size(), password);
  if (!d) return;
  *images = quarrow_image_count(d);
  if (dir) {
    quarrow_options o = {};
    o.size = sizeof o;
    o.threads = 1;  // everything on this thread's stack
    *images = quarrow_extract(d, dir->c_str(), &o);
  }
  quarrow_close(d);
}

bool holds(const std::string &stack, const std::string &secret) {
  return !secret.empty() && stack.find(secret) != std::string::npos;
}

TEST(SecretsWiped, TheProbeSeesWhatIsLeft) {
  const std::string secret = "a-secret-left-behind";
  clear_stack();
  leave_on_stack(secret.c_str(), 4);
  std::string stack;
  read_stack(&stack);
  EXPECT_TRUE(holds(stack, secret));
}

struct wipe_case {
  const char *name;
  const char *qpdf_args;  // qpdf's key length and options; null: the test's RC4 file
  int r, bits;            // the test's RC4 file
  bool owner;             // open with the owner password (else the user password)
};

const wipe_case k_wipes[] = {
    {"rc4_40_r2_user", nullptr, 2, 40, false},
    {"rc4_56_owner", nullptr, 3, 56, true},
    {"rc4_128_owner", nullptr, 3, 128, true},
    {"aes_128_owner", "128 --use-aes=y", 4, 0, true},
    {"aes_256_r5_user", "256 --force-R5", 5, 0, false},
    {"aes_256_user", "256", 6, 0, false},
    {"aes_256_owner", "256", 6, 0, true},
};

[[maybe_unused]] void PrintTo(const wipe_case &c, std::ostream *os) { *os << c.name; }

class SecretsWiped : public ::testing::TestWithParam<std::tuple<wipe_case, bool>> {};

TEST_P(SecretsWiped, NoPasswordNorKeyOnTheStackAfterClose) {
  const auto &[c, extract] = GetParam();
  const std::string user = "user-secret-9Qz", owner = "owner-secret-7Kx";
  std::string pdf, key;
  if (!c.qpdf_args) {
    pdfw::rc4_handler h;
    h.r = c.r;
    h.bits = c.bits;
    h.user = user;
    h.owner = owner;
    pdfw::rc4_setup(&h);
    valid_case v = {c.name, c.r, c.bits, false, "", "", false, nullptr, "", false};
    std::string enc = "/V 2 /R " + std::to_string(c.r) + " /Length " + std::to_string(c.bits);
    v.encrypt = enc.c_str();
    pdf = rc4_document(&h, v);
    key = h.key;
  } else {
    if (!pdfw::have_qpdf()) GTEST_SKIP() << "qpdf not installed (scripts/deps.sh installs it)";
    fixture_pair f;
    make_pair(source_pdf(), "--object-streams=disable",
              "--encrypt " + user + " " + owner + " " + c.qpdf_args, &f);
    ASSERT_TRUE(f.ok) << f.log;
    pdf = pdfw::read_file(f.enc);
    std::string out =
        pdfw::run_command("qpdf --show-encryption --show-encryption-key --password=" + user + " " +
                          pdfw::shell_quoted(f.enc));
    const std::string label = "Encryption key = ";
    size_t at = out.find(label);
    ASSERT_NE(at, std::string::npos) << out;
    for (at += label.size(); at + 1 < out.size() && std::isxdigit((unsigned char)out[at]); at += 2)
      key += char(std::stoi(out.substr(at, 2), nullptr, 16));
  }
  ASSERT_GE(key.size(), 5u);
  const std::string password = c.owner ? owner : user;
  std::string dir = pdfw::temp_dir("wipe");
  int images = -1;
  clear_stack();
  use_document(&pdf, password.c_str(), extract ? &dir : nullptr, &images);
  std::string stack;
  read_stack(&stack);
  EXPECT_GT(images, 0) << "the document did not open";
  EXPECT_FALSE(holds(stack, password)) << "the password is on the stack";
  EXPECT_FALSE(holds(stack, user)) << "the user password is on the stack";
  EXPECT_FALSE(holds(stack, key)) << "the file key is on the stack";
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, SecretsWiped,
                         ::testing::Combine(::testing::ValuesIn(k_wipes), ::testing::Bool()),
                         [](const auto &tpi) {
                           return std::string(std::get<0>(tpi.param).name) +
                                  (std::get<1>(tpi.param) ? "_extracted" : "_opened");
                         });

// ---------------------------------------------------------------------------
// A truncated file: cut at 70%, its page tree and cross-reference data are
// gone but its image objects are intact. The whole-file fallback finds them.

TEST(Truncated, WholeFileFallbackFindsTheImages) {
  std::string rgb;
  for (int i = 0; i < 64 * 64 * 3; i++) rgb += (char)(i * 13 + (i >> 7));
  std::string img = pdfw::zlib_compress(rgb, 0);  // stored: large next to the rest
  pdfw::Pdf p;
  p.header("1.4");
  p.stream(4,
           "/Type /XObject /Subtype /Image /Width 64 /Height 64 /BitsPerComponent 8 "
           "/ColorSpace /DeviceRGB /Filter /FlateDecode",
           img);
  p.stream(5,
           "/Type /XObject /Subtype /Image /Width 16 /Height 8 /BitsPerComponent 8 "
           "/ColorSpace /DeviceRGB /Filter /DCTDecode",
           pdfw::tiny_jpeg(16, 8));
  long images_end = p.size();
  p.stream(6, "", std::string(images_end, ' ') + "q /A Do /B Do Q");  // content, padding
  p.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  p.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  p.obj(3,
        "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /A 4 0 R /B 5 0 R >> >> "
        "/Contents 6 0 R >>");
  p.xref_table("/Root 1 0 R");
  std::string full = pdfw::temp_file("full.pdf", p.bytes);
  size_t cut_at = p.bytes.size() * 7 / 10;
  ASSERT_GT((long)cut_at, images_end);
  ASSERT_LT((long)cut_at, p.offset_of(1));
  std::string cut = pdfw::temp_file("cut.pdf", p.bytes.substr(0, cut_at));

  outcome want = operations(full);
  ASSERT_EQ(want.all, 2) << want.error;
  std::string dir = pdfw::temp_dir("cut");
  EXPECT_EQ(quarrow_all(cut.c_str(), dir.c_str()), 2) << quarrow_last_error();
  EXPECT_EQ(read_dir(dir), want.files);
  EXPECT_EQ(quarrow_count(cut.c_str()), 2);
  const char *j = quarrow_info(cut.c_str());
  ASSERT_NE(j, nullptr) << quarrow_last_error();
  EXPECT_EQ(std::string(j), want.json);
  quarrow_doc *d = quarrow_open(cut.c_str(), nullptr);
  ASSERT_NE(d, nullptr) << quarrow_last_error();
  EXPECT_EQ(quarrow_page_count(d), 0);
  quarrow_close(d);
  fs::remove_all(dir);
  std::remove(full.c_str());
  std::remove(cut.c_str());
}

}  // namespace
