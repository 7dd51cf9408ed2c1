// The code of every failure as a C caller reads it: each case runs the
// plain-C program api_errors (built against the header alone) on a fixture,
// and that program checks quarrow_last_error_code() and that a text comes
// with it.
#include <gtest/gtest.h>

#include <quarrow.h>

#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "pdfwriter.h"

namespace {

const std::string k_consumer = QUARROW_BINARY_DIR "/tests/api_errors";

// One page: a grey image (index 0), one under a Crypt filter (1, left out),
// Flate data that do not inflate (2) and a JPEG 2000 one (3).
std::string images_pdf() {
  pdfw::Pdf p = pdfw::one_page("<< /XObject << /G 4 0 R /J 5 0 R /F 6 0 R /P 7 0 R >> >>");
  p.stream(4, "/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray",
           "\x10\x20");
  p.stream(5, "/Type /XObject /Subtype /Image /Width 8 /Height 8 /Filter /Crypt", "xx");
  p.stream(6,
           "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
           "/BitsPerComponent 8 /Filter /FlateDecode",
           "not deflate data");
  p.stream(7,
           "/Type /XObject /Subtype /Image /Width 16 /Height 8 /ColorSpace /DeviceRGB "
           "/BitsPerComponent 8 /Filter /JPXDecode",
           std::string("\x00\x00\x00\x0cjP  \r\n\x87\n", 12));  // a JPEG 2000 signature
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

// The fixture a case names, written when the case runs.
std::string fixture(const std::string &name) {
  if (name == "IMAGES") return pdfw::temp_file("images.pdf", images_pdf());
  if (name == "ENC") return encrypted_pdf();
  if (name == "FOLDER") return pdfw::temp_dir("folder");
  if (name == "NONE") return pdfw::temp_dir("none") + "/none.pdf";
  if (name == "BELOW_A_FILE") return fixture("IMAGES") + "/x.pdf";
  if (name == "TEXT") return pdfw::temp_file("text.pdf", "just some text\n");
  if (name == "EMPTY") return pdfw::temp_file("empty.pdf", "");
  if (name == "HUGE") {  // 1 GiB of nothing, without the disk space
    std::string path = pdfw::temp_file("huge.pdf", "%PDF-1.4\n");
    return truncate(path.c_str(), 1ll << 30) == 0 ? path : "";
  }
  if (name == "DAMAGED")  // a catalog without pages, and no image anywhere
    return pdfw::temp_file("damaged.pdf",
                           "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n"
                           "trailer\n<< /Root 1 0 R >>\n%%EOF\n");
  if (name == "OTHER_HANDLER") {
    pdfw::Pdf p = pdfw::one_page("<< >>");
    p.xref_table("/Root 1 0 R /Encrypt << /Filter /Other /V 2 /R 3 /O <00> /U <00> >>");
    return pdfw::temp_file("other.pdf", p.bytes);
  }
  return name;
}

struct error_case {
  const char *name;
  int code;          // enum quarrow_error_code
  const char *op;    // api_errors' operation
  const char *path;  // a fixture's name (see fixture())
  std::string arg;   // "DIR" stands for a fresh directory, "FILE" for a regular file
};

[[maybe_unused]] void PrintTo(const error_case &c, std::ostream *os) { *os << c.name; }

class Codes : public ::testing::TestWithParam<error_case> {};

TEST_P(Codes, ReachAPlainCCaller) {
  const error_case &c = GetParam();
  std::string path = fixture(c.path), arg = c.arg;
  if (path.empty() && c.path[0]) GTEST_SKIP() << "qpdf not installed (scripts/deps.sh installs it)";
  for (size_t p; (p = arg.find("DIR")) != std::string::npos;)
    arg.replace(p, 3, pdfw::temp_dir("codes"));
  for (size_t p; (p = arg.find("FILE")) != std::string::npos;) arg.replace(p, 4, fixture("TEXT"));
  std::string cmd = pdfw::shell_quoted(k_consumer) + " " + std::to_string(c.code) + " " + c.op +
                    " " + pdfw::shell_quoted(path);
  if (!arg.empty()) cmd += " " + pdfw::shell_quoted(arg);
  int status = -1;
  std::string said = pdfw::run_command(cmd, &status);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << said;
  EXPECT_EQ(status, 0) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Codes,
    ::testing::Values(
        error_case{"Ok", QUARROW_OK, "count", "IMAGES", ""},
        error_case{"NotFound", QUARROW_ERR_NOT_FOUND, "open", "NONE", ""},
        error_case{"NotFoundBelowAFile", QUARROW_ERR_NOT_FOUND, "count", "BELOW_A_FILE", ""},
        error_case{"NotRegularFile", QUARROW_ERR_NOT_REGULAR_FILE, "count", "FOLDER", ""},
        error_case{"NotPdf", QUARROW_ERR_NOT_PDF, "info", "TEXT", ""},
        error_case{"Empty", QUARROW_ERR_NOT_PDF, "open", "EMPTY", ""},
        error_case{"Damaged", QUARROW_ERR_DAMAGED, "count", "DAMAGED", ""},
        error_case{"DamagedPage", QUARROW_ERR_DAMAGED, "page", "DAMAGED", "1:DIR"},
        error_case{"NeedsPassword", QUARROW_ERR_NEEDS_PASSWORD, "count", "ENC", ""},
        error_case{"WrongPassword", QUARROW_ERR_WRONG_PASSWORD, "open", "ENC", "x"},
        error_case{"RightPassword", QUARROW_OK, "open", "ENC", "u"},
        error_case{"UnsupportedEncryption", QUARROW_ERR_UNSUPPORTED_ENCRYPTION, "open",
                   "OTHER_HANDLER", ""},
        error_case{"OutputBelowAFile", QUARROW_ERR_IO, "all", "IMAGES", "FILE/out"},
        error_case{"OutOfMemory", QUARROW_ERR_OUT_OF_MEMORY, "open_limited", "HUGE", ""},
        error_case{"BadArgument", QUARROW_ERR_BAD_ARGUMENT, "open", "", ""},
        error_case{"BadIndex", QUARROW_ERR_BAD_ARGUMENT, "encode", "IMAGES", "7"},
        error_case{"BadThreads", QUARROW_ERR_BAD_ARGUMENT, "threads", "IMAGES", "-1"},
        error_case{"PageOutOfRange", QUARROW_ERR_PAGE_OUT_OF_RANGE, "page", "IMAGES", "2:DIR"},
        error_case{"LeftOut", QUARROW_ERR_LEFT_OUT, "encode", "IMAGES", "1"},
        error_case{"Undecodable", QUARROW_ERR_UNDECODABLE, "encode", "IMAGES", "2"},
        error_case{"PixelsOfAJpeg2000", QUARROW_ERR_UNSUPPORTED, "pixels", "IMAGES", "3"},
        error_case{"PixelsUndecodable", QUARROW_ERR_UNDECODABLE, "pixels", "IMAGES", "2"},
        error_case{"Pixels", QUARROW_OK, "pixels", "IMAGES", "0"},
        error_case{"Extracted", QUARROW_OK, "extract", "IMAGES", "DIR"}),
    [](const ::testing::TestParamInfo<error_case> &i) { return std::string(i.param.name); });

}  // namespace
