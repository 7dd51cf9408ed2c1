// The public face as a caller sees it: the shared library's symbol table,
// the header from C, and the operations on the shipped sample.
#include <gtest/gtest.h>

#include <quarrow.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "pdfwriter.h"

// Looks at the shared library from outside. Two tests run nm and objdump in a shell and parse
// their output line by line into symbol names: the exported set must equal a fixed list, and the
// writable objects must be none beyond the start-up ones. The other two call the C functions on
// the sample and on bad paths. The last-error text is state that a later call replaces, so each
// check of it comes right after the call it belongs to.
static std::set<std::string> defined_dynamic_symbols(const std::string &lib) {
  std::set<std::string> names;
  std::string cmd = "nm -D --defined-only '" + lib + "'";
  FILE *p = popen(cmd.c_str(), "r");
  // An empty set can never equal the list of wanted names, so a pipe that does not open fails the
  // export test.
  if (!p) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, p)) {
    // "<address> <type> <name>"
    char addr[64], type[8], name[512];
    // Each width is one less than its buffer, which leaves room for the terminating zero. A line
    // with fewer than three fields adds nothing.
    if (std::sscanf(line, "%63s %7s %511s", addr, type, name) == 3) names.insert(name);
  }
  pclose(p);
  return names;
}

TEST(Api, SharedLibraryExportsExactlyTheHeadersFunctions) {
  std::set<std::string> got = defined_dynamic_symbols(QUARROW_BINARY_DIR "/libquarrow.so");
  std::set<std::string> want = {"quarrow_init",
                                "quarrow_cleanup",
                                "quarrow_all",
                                "quarrow_page",
                                "quarrow_info",
                                "quarrow_count",
                                "quarrow_last_error",
                                "quarrow_open",
                                "quarrow_open_memory",
                                "quarrow_close",
                                "quarrow_page_count",
                                "quarrow_image_count",
                                "quarrow_image_get",
                                "quarrow_image_encode",
                                "quarrow_extract",
                                "quarrow_free",
                                "quarrow_last_error_code",
                                "quarrow_threads",
                                "quarrow_doc_count",
                                "quarrow_doc_info",
                                "quarrow_image_pixels",
                                "quarrow_image_placements",
                                "quarrow_page_placements",
                                "quarrow_page_box",
                                "quarrow_image_encode_with"};
  // The sets must match both ways: a helper exported by accident fails as surely as a missing
  // function, so a new public function needs its name in the list above.
  EXPECT_EQ(got, want);
}

// Writable data of the library's own (objects in .data or .bss): none, so
// that calls on many threads share no state. Thread-local storage and
// constant tables are elsewhere. The entries that stay are the compiler's
// start-up code's; the library is built without exceptions, so no unwind
// table needs a pointer to a personality routine.
TEST(Api, SharedLibraryHoldsNoWritableStorage) {
  static const std::set<std::string> runtime = {"completed.0", "__dso_handle", "__TMC_END__"};
  std::string cmd = "objdump -t '" QUARROW_BINARY_DIR "/libquarrow.so'";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> found;
  char line[2048];
  while (std::fgets(line, sizeof line, p)) {
    std::string l = line;
    // The space before and the tab after pin the whole section name, so an entry in .data.rel.ro
    // does not count as .data.
    if (l.find(" .data\t") == std::string::npos && l.find(" .bss\t") == std::string::npos) continue;
    std::string name = l.substr(l.find_last_of(' ') + 1);
    // fgets leaves the newline on the last word, and the lookup in the allowed names would miss
    // with it. For a name that is only a newline the search gives npos, and npos + 1 wraps to 0,
    // which erases it all.
    name.erase(name.find_last_not_of("\n") + 1);
    if (!runtime.count(name)) found.push_back(name);
  }
  pclose(p);
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

TEST(Api, SampleGivesItsJpegAndPngImages) {
  const std::string sample = QUARROW_SOURCE_DIR "/examples/sample.pdf";
  std::string dir = pdfw::temp_dir("sample");
  // Returns the number of images written; the checks below read those files, so another number
  // ends the test here.
  ASSERT_EQ(quarrow_all(sample.c_str(), dir.c_str()), 2) << quarrow_last_error();
  EXPECT_STREQ(quarrow_last_error(), "");
  std::string jpg = pdfw::read_file(dir + "/image_001.jpg");
  std::string png = pdfw::read_file(dir + "/image_002.png");
  ASSERT_GE(jpg.size(), 4u);
  EXPECT_EQ(jpg.substr(0, 2), "\xFF\xD8");
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
  EXPECT_EQ(quarrow_count(sample.c_str()), 2);
  const char *json = quarrow_info(sample.c_str());
  ASSERT_NE(json, nullptr);
  // The sizes come from the files just written, so the listing must report exactly the bytes that
  // extraction produces.
  std::string want = "[{\"page\":1,\"width\":160,\"height\":120,\"type\":\"jpeg\",\"size\":" +
                     std::to_string(jpg.size()) +
                     "},{\"page\":2,\"width\":64,\"height\":64,\"type\":\"png\",\"size\":" +
                     std::to_string(png.size()) + "}]";
  EXPECT_EQ(json, want);
  quarrow_cleanup();
}

TEST(Api, FailuresSayWhy) {
  EXPECT_EQ(quarrow_count(nullptr), -1);
  EXPECT_STREQ(quarrow_last_error(), "Invalid input path (NULL or empty)");
  EXPECT_EQ(quarrow_info("/nonexistent/file.pdf"), nullptr);
  EXPECT_STREQ(quarrow_last_error(),
               "cannot open /nonexistent/file.pdf: No such file or directory");
  // Follows two failures on purpose: a successful call must also empty the text they left.
  EXPECT_EQ(quarrow_init(), 1);
  EXPECT_STREQ(quarrow_last_error(), "");
}
