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

// Runs the built program through a shell and compares exit status, standard output and standard
// error with the expected text. The tests all go through run(), which captures the two streams in
// files and reads them back. Most are tables of cases, where the placeholders DIR and PDF become
// real paths just before the run. The statuses checked are 0 for success, 1 for a document that
// fails and 2 for a wrong command line.
const std::string k_prog = QUARROW_BINARY_DIR "/quarrow";
// Expected counts, names and sizes in the tables depend on this file: a 160 by 120 JPEG on page 1
// and a 64 by 64 image, written as PNG, on page 2.
const std::string k_sample = QUARROW_SOURCE_DIR "/examples/sample.pdf";

// What one run left behind. A status of -1 means that the shell did not exit normally, and no test
// expects it.
struct result {
  int status;
  std::string out, err;
};

// Runs the program with args (a shell word list) and stdin from /dev/null;
// env: assignments for its environment ("NAME=value ...").
result run(const std::string &args, const std::string &env = "") {
  std::string base = pdfw::temp_dir("run");
  // The assignments stand before the program's name, so the shell sets them for this one command.
  // args goes in unquoted to be split into words, so callers put their own single quotes around
  // paths. Both streams go to files, which makes standard error something other than a terminal.
  std::string cmd =
      env + " '" + k_prog + "' " + args + " </dev/null >'" + base + "/out' 2>'" + base + "/err'";
  int rc = std::system(cmd.c_str());
  result r;
  // system() returns a wait status, not the exit status: on Linux an exit with 2 arrives as 512.
  // WEXITSTATUS has a meaning only after WIFEXITED holds.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = pdfw::read_file(base + "/out");
  r.err = pdfw::read_file(base + "/err");
  return r;
}

// True for a directory as well as a file, and false when stat fails for whatever reason.
bool exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1.
int lines(const std::string &s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

}  // namespace

// One command line that must succeed or fail in a known way. An empty file name skips the check
// for a file, as for the forms that write none.
struct form_case {
  const char *name;
  std::string args;  // "DIR" stands for a fresh output directory
  int status;
  std::string out;   // expected standard output, "DIR" replaced
  std::string file;  // a file that must exist afterwards, or ""
};

class Forms : public ::testing::TestWithParam<form_case> {};
// googletest finds this by the argument's type and prints the case's name instead of the bytes of
// the struct.
[[maybe_unused]] static void PrintTo(const form_case &c, std::ostream *os) { *os << c.name; }

TEST_P(Forms, GiveTheirOutput) {
  const form_case &c = GetParam();
  std::string dir = pdfw::temp_dir("form");
  // Replaces each DIR, since a case may hold several, as Manifest does. The search restarts from
  // the beginning after each replacement, so the loop ends only if the directory's own path does
  // not contain DIR. The path goes in without quotes and so must hold no spaces either.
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

// File numbers count the images written, not their place in the document: page 2's image is
// image_002.png in a full run but image_001.png under -p 2. --page-names puts the page before that
// number, so the same image is image-002-002.png in a full run and fig-002-001.png with -p 2 and
// the prefix fig. With -o the files go into a folder named after the document, here DIR/sample,
// and a plain manifest name lands inside it.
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
        form_case{"JpegPng", "--jpeg png '" + k_sample + "' DIR", 0, "2 images written to DIR\n",
                  "image_001.png"},
        form_case{"JpegMasked", "--jpeg masked '" + k_sample + "' DIR", 0,
                  "2 images written to DIR\n", "image_001.jpg"},
        form_case{"JpegKeepThreads", "--jpeg keep -j 2 '" + k_sample + "' DIR", 0,
                  "2 images written to DIR\n", "image_001.jpg"},
        form_case{"JpegPngThreads", "--jpeg png -j 2 '" + k_sample + "' DIR", 0,
                  "2 images written to DIR\n", "image_001.png"},
        form_case{"PageNames", "--page-names '" + k_sample + "' DIR", 0,
                  "2 images written to DIR\n", "image-002-002.png"},
        form_case{"PageNamesPrefix", "--page-names --prefix fig -p 2 '" + k_sample + "' DIR", 0,
                  "1 image written to DIR\n", "fig-002-001.png"},
        form_case{"Manifest", "--manifest DIR/m.json --annotations '" + k_sample + "' DIR", 0,
                  "2 images written to DIR\n", "m.json"},
        form_case{"ManifestPerDocument", "-q -o DIR --manifest manifest.json '" + k_sample + "'", 0,
                  "" + k_sample + ": 2 images written to DIR/sample\n", "sample/manifest.json"},
        form_case{"Count", "-count '" + k_sample + "'", 0, "2\n", ""},
        form_case{"PngNative", "--png native '" + k_sample + "' DIR", 0,
                  "2 images written to DIR\n", "image_002.png"},
        form_case{"PngRgbaEquals", "--png=rgba -j 2 '" + k_sample + "' DIR", 0,
                  "2 images written to DIR\n", "image_002.png"},
        form_case{"Version", "--version", 0, "quarrow " QUARROW_VERSION_STRING "\n", ""}),
    [](const ::testing::TestParamInfo<form_case> &i) { return std::string(i.param.name); });

// err is only the middle of the message; the test adds the program's name before it and the hint
// after it.
struct usage_case {
  const char *name;
  std::string args;
  std::string err;
};

class Usage : public ::testing::TestWithParam<usage_case> {};
[[maybe_unused]] static void PrintTo(const usage_case &c, std::ostream *os) { *os << c.name; }

// The text is compared whole, so a second line on standard error fails the case. Most cases name
// PDF files that need not exist: the wrong command line must be reported with status 2 before a
// missing file could give status 1.
TEST_P(Usage, ErrorsAreOneLineWithAHint) {
  result r = run(GetParam().args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quarrow: " + GetParam().err + "; see quarrow --help\n");
  EXPECT_EQ(r.out, "");
}

// Several cases fix which complaint wins: "--json a.pdf" also lacks an output directory, yet the
// message is about --json. -list and --list are different operations, and --png is refused with
// the first but allowed with the second. 257 threads is the first value past the limit of 256. An
// option may follow the operands, as in ManifestMissing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Usage,
    ::testing::Values(
        usage_case{"PageMissing", "-p", "-p needs a page number"},
        usage_case{"PageNotNumber", "-p x a.pdf out", "not a page number: x"},
        usage_case{"Unknown", "--frobnicate", "unknown option --frobnicate"},
        usage_case{"NoOperands", "", "missing PDF-FILE and OUTPUT-DIR"},
        usage_case{"Reversed", "-f 3 -l 2 a.pdf out", "the first page comes after the last"},
        usage_case{"TwoPdfsNoOut", "a.pdf b.pdf c.pdf",
                   "too many arguments (several PDF files need -o)"},
        usage_case{"JsonWithoutList", "--json a.pdf", "--json applies to --list only"},
        usage_case{"JsonWithExtraction", "--json a.pdf out", "--json applies to --list only"},
        usage_case{"JsonWithCount", "--json -count a.pdf", "--json applies to --list only"},
        usage_case{"JpegMissing", "--jpeg", "--jpeg needs keep, masked or png"},
        usage_case{"JpegUnknown", "--jpeg tiff a.pdf out",
                   "--jpeg takes keep, masked or png, not tiff"},
        usage_case{"JpegWithCount", "--jpeg png -count a.pdf",
                   "--jpeg applies to extraction and --list only"},
        usage_case{"ManifestMissing", "a.pdf out --manifest", "--manifest needs a file name"},
        usage_case{"ManifestWithList", "--list --manifest m.json a.pdf",
                   "--manifest, --page-names and --annotations apply to extraction only"},
        usage_case{"PageNamesWithCount", "-count --page-names a.pdf",
                   "--manifest, --page-names and --annotations apply to extraction only"},
        usage_case{"ManifestPathUnderO", "-o out --manifest x/m.json a.pdf",
                   "with -o, --manifest names a file inside each document's folder"},
        usage_case{"PngMissing", "--png", "--png needs a mode: native or rgba"},
        usage_case{"PngUnknown", "--png gray a.pdf out", "--png takes native or rgba, not gray"},
        usage_case{"PngWithClassicList", "--png native -list a.pdf",
                   "--png applies to extraction and --list only"},
        usage_case{"ThreadsPastTheMost", "-j 257 a.pdf out",
                   "-j takes 0 (one per core) or 1 to 256 threads, not 257"}),
    [](const ::testing::TestParamInfo<usage_case> &i) { return std::string(i.param.name); });

TEST(Program, MissingInputMakesNoDirectory) {
  // Only the parent is created here; the last part of the path must still be absent after the run,
  // which shows that the input is opened before the output directory is made.
  std::string dir = pdfw::temp_dir("missing") + "/out";
  result r = run("/nonexistent/a.pdf '" + dir + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quarrow: cannot open /nonexistent/a.pdf: No such file or directory\n");
  EXPECT_FALSE(exists(dir));
}

// A file that cannot be written (a directory planted at its name) fails
// the program with the library's message, which counts the files written
// before it; they stay. The sample's two files: image_001.jpg, image_002.png.
// (-o DIR: the folder DIR/<stem> of the document.)
struct write_failure_case {
  const char *name;
  const char *blocked;  // the file made unwritable
  const char *options;  // before the operands
  bool many;            // the -o form: DIR/sample/...
  const char *count;    // "no file", "1 file"
};

class WriteFailure : public ::testing::TestWithParam<write_failure_case> {};
[[maybe_unused]] static void PrintTo(const write_failure_case &c, std::ostream *os) {
  *os << c.name;
}

// Plants a directory where an image file should go, runs the program and checks the count in the
// message against the files that really stay on disk.
TEST_P(WriteFailure, SaysHowManyFilesWereWritten) {
  const write_failure_case &c = GetParam();
  std::string out = pdfw::temp_dir("wfail");
  std::string pdf = pdfw::temp_file("sample.pdf", pdfw::read_file(k_sample));
  // The folder under -o takes its name from the document's file name, so it is worked out from the
  // actual path of the copy: the part after the last slash, less the four characters of ".pdf".
  std::string name = pdf.substr(pdf.rfind('/') + 1);
  std::string dir = c.many ? out + "/" + name.substr(0, name.size() - 4) : out;
  // Without -o the directory already exists and mkdir fails, which is why existing is accepted
  // too. With -o the document's folder has to be made now, before the program runs, so that
  // something can be planted in it.
  ASSERT_EQ(mkdir(dir.c_str(), 0755) == 0 || exists(dir), true);
  // Opening a directory for writing fails with "Is a directory", even for a user whom file
  // permissions would not stop.
  ASSERT_EQ(mkdir((dir + "/" + c.blocked).c_str(), 0755), 0);
  result r = run(std::string(c.options) + " '" + pdf + "' " +
                 (c.many ? "-o '" + out + "'" : "'" + out + "'"));
  EXPECT_EQ(r.status, 1);
  std::string why = "Failed to write image file: " + dir + "/" + c.blocked + ": Is a directory (" +
                    c.count + " written before it)";
  // Only the -o form names the document before the reason, since several could be running.
  EXPECT_EQ(r.err, "quarrow: " + (c.many ? pdf + ": " : std::string()) + why + "\n");
  // When the second file is the blocked one, the first must have survived the failure. When the
  // first is blocked, that name is the planted directory and there is nothing to read.
  if (std::string(c.blocked) != "image_001.jpg") {
    EXPECT_EQ(pdfw::read_file(dir + "/image_001.jpg").substr(0, 2), "\xFF\xD8");
  }
}

// With four threads the message must still say "1 file": the count may not depend on which thread
// finishes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFailure,
    ::testing::Values(write_failure_case{"first", "image_001.jpg", "-q", false, "no file"},
                      write_failure_case{"second", "image_002.png", "-q", false, "1 file"},
                      write_failure_case{"second_threads", "image_002.png", "-q -j 4", false,
                                         "1 file"},
                      write_failure_case{"second_many", "image_002.png", "-q", true, "1 file"}),
    [](const ::testing::TestParamInfo<write_failure_case> &i) {
      // googletest accepts only letters, digits and underscores in these names, and they must
      // differ within a suite.
      return std::string(i.param.name);
    });

// The broken file stands between two good ones, so the output of beta shows that the run went on
// after the failure. The exit status is 1 all the same.
TEST(Program, SeveralDocumentsGoOnPastAFailure) {
  std::string src = pdfw::read_file(k_sample);
  // The upper-case extension checks that the folder's name loses .PDF just as it loses .pdf.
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
  // 2 + 0 + 2 images; the document that failed still counts among the three.
  EXPECT_NE(r.out.find("4 images written from 3 documents\n"), std::string::npos) << r.out;
}

TEST(Program, ListingForms) {
  // -list prints the older bare array, while --list --json prints an object that opens with a
  // schema number; both must keep their beginnings.
  result legacy = run("-list '" + k_sample + "'");
  EXPECT_EQ(legacy.status, 0);
  // rfind with position 0 can match only at the start, so this asks whether the output begins with
  // the text.
  EXPECT_EQ(legacy.out.rfind("[{\"page\":1,\"width\":160,\"height\":120,\"type\":\"jpeg\"", 0), 0u)
      << legacy.out;
  result json = run("--list --json '" + k_sample + "'");
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out.rfind("{\"schema\":1,", 0), 0u) << json.out;
  EXPECT_EQ(lines(json.out), 4);  // the document, an image a line, the close
  EXPECT_NE(json.out.find("\"type\":\"jpeg\""), std::string::npos);
  EXPECT_NE(json.out.find("\"filters\":\"FlateDecode\""), std::string::npos) << json.out;
  // The list as a JPEG mode would write: the sample's JPEG becomes a PNG
  // under png, stays a JPEG under masked (the page gives it no mask).
  result png = run("--list --json --jpeg png '" + k_sample + "'");
  EXPECT_EQ(png.status, 0);
  EXPECT_EQ(png.out.find("\"type\":\"jpeg\""), std::string::npos) << png.out;
  result masked = run("--list --json --jpeg masked '" + k_sample + "'");
  // Byte for byte the same as the plain listing, because no image of the sample changes form in
  // this mode.
  EXPECT_EQ(masked.out, json.out);
  // The ratio in the row can be checked by hand: 64 * 64 pixels of 3 bytes are 12288 bytes, and
  // 359 of them are 2.9%.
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
  // Only the options differ between cases; the messages, the summary and the file must be the same
  // for all of them.
  const char *name;
  std::string options;
};

class LeftOut : public ::testing::TestWithParam<left_out_case> {};
[[maybe_unused]] static void PrintTo(const left_out_case &c, std::ostream *os) { *os << c.name; }

// Builds a page with one good image and three that cannot be written, each for a different reason.
// Images left out do not fail the program: the status stays 0.
TEST_P(LeftOut, EachHasALineAndACount) {
  pdfw::Pdf pdf = pdfw::one_page("<< /XObject << /A 4 0 R /B 5 0 R /C 6 0 R /D 7 0 R >> >>");
  // The one image that gets written: two gray pixels, one byte each.
  pdf.stream(4, "/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray",
             "\x10\x20");
  // Five bytes that do not begin with the JPEG marker FF D8, so the filter's name alone must not
  // make this a JPEG.
  pdf.stream(5, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /Filter /DCTDecode",
             "\x01\x02\x03\x04\x05");
  pdf.stream(6, "/Type /XObject /Subtype /Image /Width 8 /Height 8 /Filter /Crypt", "xx");
  // Found not to decode only when made: named all the same.
  pdf.stream(7,
             "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
             "/BitsPerComponent 8 /Filter /FlateDecode",
             "not deflate data");
  std::string path = pdfw::temp_file("left-out.pdf", pdfw::finish(pdf).bytes);
  std::string dir = pdfw::temp_dir("left-out");
  result r = run(GetParam().options + " '" + path + "' '" + dir + "'");
  EXPECT_EQ(r.status, 0);
  // The lines come in the order of the page's resources, with four threads as well, although
  // object 7 is found bad only while it is being decoded.
  EXPECT_EQ(r.err, "quarrow: " + path + ": left out: page 1, object 5: no JPEG data\n" +
                       "quarrow: " + path +
                       ": left out: page 1, object 6: Crypt is not supported\n" +
                       "quarrow: " + path + ": left out: page 1, object 7: undecodable data\n");
  // Objects 5 and 7 are counted together as undecodable and object 6 under its filter, which gives
  // 1 + 2 = 3.
  EXPECT_EQ(r.out, "1 image written to " + dir + " (3 left out: 1 Crypt, 2 undecodable)\n");
  EXPECT_TRUE(exists(dir + "/image_001.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftOut,
    ::testing::Values(left_out_case{"All", "-q"}, left_out_case{"Page", "-q -p 1"},
                      left_out_case{"Range", "-q -f 1 -l 1"}, left_out_case{"Threads", "-q -j 4"}),
    [](const ::testing::TestParamInfo<left_out_case> &i) { return std::string(i.param.name); });

// Every form takes the password from --password or QUARROW_PASSWORD, the
// option winning over the variable.
struct password_form {
  // args may carry the password as an option, env as a variable; a case with both tests which one
  // wins.
  const char *name;
  std::string args;  // "PDF" and "DIR" stand for the file and a fresh directory
  std::string env;
  std::string out;  // expected standard output (its start), "DIR" replaced
};

class Password : public ::testing::TestWithParam<password_form> {};
[[maybe_unused]] static void PrintTo(const password_form &c, std::ostream *os) { *os << c.name; }

// Encrypts a copy of the sample, runs the form with its password and, where the password came from
// the variable, runs it again without one to show that the file really was locked.
TEST_P(Password, OpensTheFileInEveryForm) {
  if (!pdfw::have_qpdf()) GTEST_SKIP() << "qpdf not installed (scripts/deps.sh installs it)";
  const password_form &c = GetParam();
  std::string pdf = pdfw::temp_dir("password") + "/locked.pdf";
  int rc = -1;
  // The file gets two passwords, "user" and "owner", and a 256-bit key. Either must open it, and
  // the cases use both.
  pdfw::run_command("qpdf --encrypt user owner 256 -- '" + k_sample + "' '" + pdf + "'", &rc);
  ASSERT_EQ(rc, 0);
  std::string dir = pdfw::temp_dir("password-out");
  // The quotes are for the shell, so the command line gets them around the PDF's path and the
  // expected output does not. As the search starts again after each replacement, the paths put in
  // must not contain PDF or DIR themselves.
  auto fill = [&](std::string s, const std::string &quote) {
    for (size_t p; (p = s.find("PDF")) != std::string::npos;) s.replace(p, 3, quote + pdf + quote);
    for (size_t p; (p = s.find("DIR")) != std::string::npos;) s.replace(p, 3, dir);
    return s;
  };
  result r = run(fill(c.args, "'"), c.env);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string want = fill(c.out, "");
  // Compares only as many characters as the case gives, so the listing forms need no more than
  // their opening.
  EXPECT_EQ(r.out.substr(0, want.size()), want) << r.out;
  // This run inherits the test program's own environment, so QUARROW_PASSWORD must not be set
  // there.
  if (c.args.find("--password") == std::string::npos) {  // and without the variable
    result none = run(fill(c.args, "'"));
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("PDF needs a password: " + pdf + "\n"), std::string::npos) << none.err;
  }
}

// In OptionWins the variable holds a wrong password, so the count of 2 can only come from the
// option.
INSTANTIATE_TEST_SUITE_P(
    Cases, Password,
    ::testing::Values(
        password_form{"Count", "--password user -count PDF", "", "2\n"},
        password_form{"CountFromEnvironment", "-count PDF", "QUARROW_PASSWORD=owner", "2\n"},
        password_form{"ClassicList", "--password owner -list PDF", "", "[{\"page\":1,"},
        password_form{"ClassicListFromEnvironment", "-list PDF", "QUARROW_PASSWORD=user",
                      "[{\"page\":1,"},
        password_form{"List", "--list --json PDF", "QUARROW_PASSWORD=user", "{\"schema\":1,"},
        password_form{"Extract", "PDF DIR", "QUARROW_PASSWORD=user", "2 images written to DIR"},
        password_form{"Many", "-o DIR PDF", "QUARROW_PASSWORD=user", "PDF: 2 images"},
        password_form{"OptionWins", "--password user -count PDF", "QUARROW_PASSWORD=wrong", "2\n"}),
    [](const ::testing::TestParamInfo<password_form> &i) { return std::string(i.param.name); });

// The progress bar in every form of extraction: with --progress it is drawn
// whatever standard error is, per document and, under -o, overall.
struct progress_form {
  // bar is the text after the drawn part, with the finished count in it, so finding it shows that
  // the bar reached its end.
  const char *name;
  std::string args;  // "DIR" stands for a fresh directory
  std::string bar;   // text the bar's last frame holds
};

class Progress : public ::testing::TestWithParam<progress_form> {};
[[maybe_unused]] static void PrintTo(const progress_form &c, std::ostream *os) { *os << c.name; }

// Standard error goes to a file here, where no bar would be drawn without --progress.
TEST_P(Progress, IsDrawnInEveryForm) {
  const progress_form &c = GetParam();
  std::string args = c.args, dir = pdfw::temp_dir("progress");
  for (size_t p; (p = args.find("DIR")) != std::string::npos;) args.replace(p, 3, dir);
  result r = run("--progress " + args);
  EXPECT_EQ(r.status, 0) << r.err;
  // The bar must be the first thing on standard error: a carriage return, then its opening
  // bracket.
  EXPECT_EQ(r.err.compare(0, 2, "\r["), 0) << r.err;
  EXPECT_NE(r.err.find(c.bar), std::string::npos) << r.err;
  // Four bytes: carriage return, escape, [ and K, which return to the start of the line and erase
  // it, so the bar leaves nothing on the screen.
  EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\033[K");  // cleared at the end
  // Asking for quiet and for a bar at once contradict each other, which is a usage error.
  EXPECT_EQ(run("-q --progress " + args).status, 2);
}

// The total is that of the images selected, so -p 2 ends at 1/1 and not 1/2. With -o the count of
// documents follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, Progress,
    ::testing::Values(progress_form{"One", "'" + k_sample + "' DIR", "] 2/2 images"},
                      progress_form{"Page", "-p 2 -j 2 '" + k_sample + "' DIR", "] 1/1 images"},
                      progress_form{"Many", "-o DIR '" + k_sample + "'",
                                    "] 2/2 images  1/1 documents"}),
    [](const ::testing::TestParamInfo<progress_form> &i) { return std::string(i.param.name); });

// --png native writes the sample's PNG in its own form (8-bit RGB, filtered:
// smaller than the RGBA mode's), the JPEG as stored, on any thread count;
// --list gives the native column and --json the native fields only when
// asked, so that the default listing stays as it was.
TEST(Program, PngNativeFilesAndListing) {
  // Three extractions to compare: the default mode, and the native mode with one thread and with
  // four.
  std::string rgba = pdfw::temp_dir("rgba"), one = pdfw::temp_dir("nat1"),
              four = pdfw::temp_dir("nat4");
  ASSERT_EQ(run("-q '" + k_sample + "' '" + rgba + "'").status, 0);
  ASSERT_EQ(run("-q --png native -j 1 '" + k_sample + "' '" + one + "'").status, 0);
  ASSERT_EQ(run("-q --png native -j 4 '" + k_sample + "' '" + four + "'").status, 0);
  const std::string png = pdfw::read_file(one + "/image_002.png");
  EXPECT_EQ(png, pdfw::read_file(four + "/image_002.png"));
  EXPECT_EQ(pdfw::read_file(one + "/image_001.jpg"), pdfw::read_file(rgba + "/image_001.jpg"));
  // The two bytes read next lie at offsets 24 and 25: 8 bytes of signature, 4 of chunk length, 4
  // of chunk type and 4 each of width and height come before them.
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(png[24], 8);  // IHDR bit depth
  EXPECT_EQ(png[25], 2);  // colour type RGB
  EXPECT_LT(png.size(), pdfw::read_file(rgba + "/image_002.png").size());
  result plain = run("--list '" + k_sample + "'"),
         nat = run("--png native --list '" + k_sample + "'");
  EXPECT_EQ(plain.out.find(" native "), std::string::npos);
  EXPECT_NE(nat.out.find(" native "), std::string::npos);
  EXPECT_NE(nat.out.find(" rgb8 "), std::string::npos);
  result json = run("--png native --list --json '" + k_sample + "'");
  // Native fields for the PNG, matching the bytes 8 and 2 found in its file above.
  EXPECT_NE(json.out.find("\"native_color_type\":2,\"native_bit_depth\":8,"), std::string::npos);
  // The JPEG kept as stored has no native PNG form, which the listing shows as type -1 and depth
  // 0.
  EXPECT_NE(json.out.find("\"native_color_type\":-1,\"native_bit_depth\":0,"), std::string::npos);
  EXPECT_EQ(run("--list --json '" + k_sample + "'").out.find("native_color_type"),
            std::string::npos);
  // A JPEG the JPEG mode decodes: the native form of that PNG, listed and written.
  std::string jpeg = pdfw::temp_dir("natjpeg");
  // With --jpeg png the first image changes to a PNG too, so it is read as image_001.png.
  ASSERT_EQ(run("-q --png native --jpeg png '" + k_sample + "' '" + jpeg + "'").status, 0);
  const std::string decoded = pdfw::read_file(jpeg + "/image_001.png");
  ASSERT_GT(decoded.size(), 26u);
  EXPECT_EQ(decoded[25], 2);
  result both = run("--png native --jpeg png --list '" + k_sample + "'");
  // Both images now have a native form, so no row may show a lone dash in place of a value.
  EXPECT_EQ(both.out.find(" - "), std::string::npos) << both.out;
}
