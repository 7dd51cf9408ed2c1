// The code of every failure as a C caller reads it: each case runs the
// plain-C program api_errors (built against the header alone) on a fixture,
// and that program checks quarrow_last_error_code() and that a text comes
// with it.
#include <gtest/gtest.h>

#include <quarrow.h>

#include <ostream>
#include <string>

#include "pdfwriter.h"

namespace {

const std::string k_consumer = QUARROW_BINARY_DIR "/tests/api_errors";

// One page: a grey image (index 0), a JBIG2 one (1, left out) and Flate data
// that do not inflate (2).
std::string images_pdf() {
  pdfw::Pdf p = pdfw::one_page("<< /XObject << /G 4 0 R /J 5 0 R /F 6 0 R >> >>");
  p.stream(4, "/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray",
           "\x10\x20");
  p.stream(5, "/Type /XObject /Subtype /Image /Width 8 /Height 8 /Filter /JBIG2Decode", "xx");
  p.stream(6,
           "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
           "/BitsPerComponent 8 /Filter /FlateDecode",
           "not deflate data");
  return pdfw::finish(p).bytes;
}

// The same, encrypted by qpdf with the user password "u"; "" without qpdf.
std::string encrypted_pdf() {
  if (!pdfw::have_qpdf()) return "";
  std::string src = pdfw::temp_file("plain.pdf", images_pdf());
  std::string enc = src + ".enc.pdf";
  int rc = -1;
  pdfw::run_command(
      "qpdf --encrypt u o 256 -- " + pdfw::shell_quoted(src) + " " + pdfw::shell_quoted(enc), &rc);
  return rc == 0 ? enc : "";
}

struct error_case {
  const char *name;
  int code;          // enum quarrow_error_code
  const char *op;    // api_errors' operation
  std::string path;  // "ENC": the encrypted fixture
  std::string arg;   // "DIR" stands for a fresh directory
};

[[maybe_unused]] void PrintTo(const error_case &c, std::ostream *os) { *os << c.name; }

class Codes : public ::testing::TestWithParam<error_case> {};

TEST_P(Codes, ReachAPlainCCaller) {
  error_case c = GetParam();
  if (c.path == "ENC") {
    c.path = encrypted_pdf();
    if (c.path.empty()) GTEST_SKIP() << "qpdf not installed (scripts/deps.sh installs it)";
  }
  for (size_t p; (p = c.arg.find("DIR")) != std::string::npos;)
    c.arg.replace(p, 3, pdfw::temp_dir("codes"));
  std::string cmd = pdfw::shell_quoted(k_consumer) + " " + std::to_string(c.code) + " " + c.op +
                    " " + pdfw::shell_quoted(c.path);
  if (!c.arg.empty()) cmd += " " + pdfw::shell_quoted(c.arg);
  int status = -1;
  std::string said = pdfw::run_command(cmd, &status);
  EXPECT_EQ(status, 0) << said;
}

const std::string k_dir = pdfw::temp_dir("codes-fixtures");
const std::string k_images = pdfw::temp_file("images.pdf", images_pdf());
const std::string k_damaged = pdfw::temp_file("damaged.pdf",
                                              "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n"
                                              "trailer\n<< /Root 1 0 R >>\n%%EOF\n");
const std::string k_other_handler = [] {
  pdfw::Pdf p = pdfw::one_page("<< >>");
  p.xref_table("/Root 1 0 R /Encrypt << /Filter /Other /V 2 /R 3 /O <00> /U <00> >>");
  return pdfw::temp_file("other.pdf", p.bytes);
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, Codes,
    ::testing::Values(
        error_case{"Ok", QUARROW_OK, "count", k_images, ""},
        error_case{"NotFound", QUARROW_ERR_NOT_FOUND, "open", k_dir + "/none.pdf", ""},
        error_case{"NotFoundBelowAFile", QUARROW_ERR_NOT_FOUND, "count", k_images + "/x.pdf", ""},
        error_case{"NotRegularFile", QUARROW_ERR_NOT_REGULAR_FILE, "count", k_dir, ""},
        error_case{"NotPdf", QUARROW_ERR_NOT_PDF, "info",
                   pdfw::temp_file("text.pdf", "just some text\n"), ""},
        error_case{"Empty", QUARROW_ERR_NOT_PDF, "open", pdfw::temp_file("empty.pdf", ""), ""},
        error_case{"Damaged", QUARROW_ERR_DAMAGED, "count", k_damaged, ""},
        error_case{"DamagedPage", QUARROW_ERR_DAMAGED, "page", k_damaged, "1:DIR"},
        error_case{"NeedsPassword", QUARROW_ERR_NEEDS_PASSWORD, "count", "ENC", ""},
        error_case{"WrongPassword", QUARROW_ERR_WRONG_PASSWORD, "open", "ENC", "x"},
        error_case{"RightPassword", QUARROW_OK, "open", "ENC", "u"},
        error_case{"UnsupportedEncryption", QUARROW_ERR_UNSUPPORTED_ENCRYPTION, "open",
                   k_other_handler, ""},
        error_case{"OutputBelowAFile", QUARROW_ERR_IO, "all", k_images, k_images + "/out"},
        error_case{"BadArgument", QUARROW_ERR_BAD_ARGUMENT, "open", "", ""},
        error_case{"BadIndex", QUARROW_ERR_BAD_ARGUMENT, "encode", k_images, "7"},
        error_case{"PageOutOfRange", QUARROW_ERR_PAGE_OUT_OF_RANGE, "page", k_images, "2:DIR"},
        error_case{"LeftOut", QUARROW_ERR_LEFT_OUT, "encode", k_images, "1"},
        error_case{"Undecodable", QUARROW_ERR_UNDECODABLE, "encode", k_images, "2"},
        error_case{"Extracted", QUARROW_OK, "extract", k_images, "DIR"}),
    [](const ::testing::TestParamInfo<error_case> &i) { return std::string(i.param.name); });

}  // namespace
