// The program quarrow as a user runs it: its forms, options, messages and
// exit statuses.
#include <gtest/gtest.h>

#include <quarrow.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pdfwriter.h"

namespace {

const std::string k_prog = QUARROW_BINARY_DIR "/quarrow";
const std::string k_sample = QUARROW_SOURCE_DIR "/examples/sample.pdf";

struct result {
  int status;
  std::string out, err;
};

// Runs the program with args (a shell word list) and stdin from /dev/null.
result run(const std::string &args) {
  std::string base = pdfw::temp_dir("run");
  std::string cmd =
      "'" + k_prog + "' " + args + " </dev/null >'" + base + "/out' 2>'" + base + "/err'";
  int rc = std::system(cmd.c_str());
  result r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = pdfw::read_file(base + "/out");
  r.err = pdfw::read_file(base + "/err");
  return r;
}

bool exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

int lines(const std::string &s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

}  // namespace

struct form_case {
  const char *name;
  std::string args;  // "DIR" stands for a fresh output directory
  int status;
  std::string out;   // expected standard output, "DIR" replaced
  std::string file;  // a file that must exist afterwards, or ""
};

class Forms : public ::testing::TestWithParam<form_case> {};
[[maybe_unused]] static void PrintTo(const form_case &c, std::ostream *os) { *os << c.name; }

TEST_P(Forms, GiveTheirOutput) {
  const form_case &c = GetParam();
  std::string dir = pdfw::temp_dir("form");
  auto fill = [&](std::string s) {
    for (size_t p; (p = s.find("DIR")) != std::string::npos;) s.replace(p, 3, dir);
    return s;
  };
  result r = run(fill(c.args));
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out, fill(c.out));
  if (!c.file.empty()) {
    EXPECT_TRUE(exists(dir + "/" + c.file)) << c.file;
  }
  EXPECT_EQ(r.err.find('\r'), std::string::npos);  // no progress bar off a terminal
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Forms,
    ::testing::Values(
        form_case{"All", "'" + k_sample + "' DIR", 0, "2 images written to DIR\n", "image_002.png"},
        form_case{"Page", "-p 2 '" + k_sample + "' DIR", 0, "1 image written to DIR\n",
                  "image_001.png"},
        form_case{"PageEquals", "--page=2 '" + k_sample + "' DIR", 0, "1 image written to DIR\n",
                  "image_001.png"},
        form_case{"PageJoined", "-p2 '" + k_sample + "' DIR", 0, "1 image written to DIR\n",
                  "image_001.png"},
        form_case{"Range", "-f 1 -l 2 -j 3 '" + k_sample + "' DIR", 0, "2 images written to DIR\n",
                  "image_001.jpg"},
        form_case{"Prefix", "--prefix pic- '" + k_sample + "' DIR", 0, "2 images written to DIR\n",
                  "pic-002.png"},
        form_case{"Count", "-count '" + k_sample + "'", 0, "2\n", ""},
        form_case{"Version", "--version", 0, "quarrow " QUARROW_VERSION_STRING "\n", ""}),
    [](const ::testing::TestParamInfo<form_case> &i) { return std::string(i.param.name); });

struct usage_case {
  const char *name;
  std::string args;
  std::string err;
};

class Usage : public ::testing::TestWithParam<usage_case> {};
[[maybe_unused]] static void PrintTo(const usage_case &c, std::ostream *os) { *os << c.name; }

TEST_P(Usage, ErrorsAreOneLineWithAHint) {
  result r = run(GetParam().args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quarrow: " + GetParam().err + "; see quarrow --help\n");
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Usage,
    ::testing::Values(usage_case{"PageMissing", "-p", "-p needs a page number"},
                      usage_case{"PageNotNumber", "-p x a.pdf out", "not a page number: x"},
                      usage_case{"Unknown", "--frobnicate", "unknown option --frobnicate"},
                      usage_case{"NoOperands", "", "missing PDF-FILE and OUTPUT-DIR"},
                      usage_case{"Reversed", "-f 3 -l 2 a.pdf out",
                                 "the first page comes after the last"},
                      usage_case{"TwoPdfsNoOut", "a.pdf b.pdf c.pdf",
                                 "too many arguments (several PDF files need -o)"}),
    [](const ::testing::TestParamInfo<usage_case> &i) { return std::string(i.param.name); });

TEST(Program, MissingInputMakesNoDirectory) {
  std::string dir = pdfw::temp_dir("missing") + "/out";
  result r = run("/nonexistent/a.pdf '" + dir + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quarrow: cannot open /nonexistent/a.pdf: No such file or directory\n");
  EXPECT_FALSE(exists(dir));
}

TEST(Program, SeveralDocumentsGoOnPastAFailure) {
  std::string src = pdfw::read_file(k_sample);
  std::string a = pdfw::temp_file("alpha.pdf", src), b = pdfw::temp_file("beta.PDF", src);
  std::string bad = pdfw::temp_file("broken.pdf", "%PDF-1.4\nnothing here\n");
  std::string out = pdfw::temp_dir("many");
  result r = run("-o '" + out + "' '" + a + "' '" + bad + "' '" + b + "'");
  EXPECT_EQ(r.status, 1);
  std::string sa = a.substr(a.rfind('/') + 1), sb = b.substr(b.rfind('/') + 1);
  std::string da = sa.substr(0, sa.size() - 4), db = sb.substr(0, sb.size() - 4);
  EXPECT_TRUE(exists(out + "/" + da + "/image_001.jpg"));
  EXPECT_TRUE(exists(out + "/" + db + "/image_002.png"));
  EXPECT_NE(r.err.find("quarrow: " + bad + ": no PDF objects found"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(a + ": 2 images written to " + out + "/" + da + "\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("4 images written from 3 documents\n"), std::string::npos) << r.out;
}

TEST(Program, ListingForms) {
  result legacy = run("-list '" + k_sample + "'");
  EXPECT_EQ(legacy.status, 0);
  EXPECT_EQ(legacy.out.rfind("[{\"page\":1,\"width\":160,\"height\":120,\"type\":\"jpeg\"", 0), 0u)
      << legacy.out;
  result json = run("--list --json '" + k_sample + "'");
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out.rfind("{\"schema\":1,", 0), 0u) << json.out;
  EXPECT_EQ(lines(json.out), 4);  // the document, an image a line, the close
  EXPECT_NE(json.out.find("\"type\":\"jpeg\""), std::string::npos);
  EXPECT_NE(json.out.find("\"filters\":\"FlateDecode\""), std::string::npos) << json.out;
  result table = run("--list -p 2 '" + k_sample + "'");
  EXPECT_EQ(table.status, 0);
  EXPECT_EQ(lines(table.out), 2);  // the heading and page 2's image
  // One row per placement, with the resolution pdfimages -list gives.
  EXPECT_NE(table.out.find("FlateDecode               19    19     359B  2.9%"), std::string::npos)
      << table.out;
}

// Every image the listing leaves out has its line on stderr and its place
// in the summary, with or without a page range, a DCT stream without JPEG
// data among them.
struct left_out_case {
  const char *name;
  std::string options;
};

class LeftOut : public ::testing::TestWithParam<left_out_case> {};
[[maybe_unused]] static void PrintTo(const left_out_case &c, std::ostream *os) { *os << c.name; }

TEST_P(LeftOut, EachHasALineAndACount) {
  pdfw::Pdf pdf = pdfw::one_page("<< /XObject << /A 4 0 R /B 5 0 R /C 6 0 R >> >>");
  pdf.stream(4, "/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray",
             "\x10\x20");
  pdf.stream(5, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /Filter /DCTDecode",
             "\x01\x02\x03\x04\x05");
  pdf.stream(6, "/Type /XObject /Subtype /Image /Width 8 /Height 8 /Filter /JBIG2Decode", "xx");
  std::string path = pdfw::temp_file("left-out.pdf", pdfw::finish(pdf).bytes);
  std::string dir = pdfw::temp_dir("left-out");
  result r = run(GetParam().options + " '" + path + "' '" + dir + "'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "quarrow: " + path + ": left out: page 1, object 5: no JPEG data\n" +
                       "quarrow: " + path +
                       ": left out: page 1, object 6: JBIG2Decode is not supported\n");
  EXPECT_EQ(r.out, "1 image written to " + dir + " (2 left out: 1 JBIG2, 1 undecodable)\n");
  EXPECT_TRUE(exists(dir + "/image_001.png"));
}

INSTANTIATE_TEST_SUITE_P(Cases, LeftOut,
                         ::testing::Values(left_out_case{"All", "-q"},
                                           left_out_case{"Page", "-q -p 1"},
                                           left_out_case{"Threads", "-q -j 4"}),
                         [](const ::testing::TestParamInfo<left_out_case> &i) {
                           return std::string(i.param.name);
                         });
