// Tests of loading: the messages, large files, the catalog choice, de-duplication as loading does
// it, and mutated files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pdf/pdfcore.h"
#include "pdf_test.h"
#include "pdfwriter.h"

namespace {

using namespace pdft;

// ---------------------------------------------------------------------------
// Loading: messages

std::string simple_doc(const std::string &trailer = "/Root 1 0 R") {
  // The trailer entries come from the caller, so a test can add /Encrypt to an otherwise sound
  // one-page document.
  pdfw::Pdf p;
  p.header("1.4");
  p.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  p.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  p.obj(3, "<< /Type /Page /Parent 2 0 R >>");
  p.xref_table(trailer);
  return p.bytes;
}

// One d serves all the loads below, so it is freed after each of them, failed ones included: a
// failed load can still own the bytes it read.
TEST(Load, Messages) {
  pdfcore_doc d;
  EXPECT_EQ(pdfcore_load(nullptr, &d), 0);
  EXPECT_STREQ(pdfcore_last_error(), "NULL path argument");
  pdfcore_doc_free(&d);

  // Nothing creates none.pdf, so the open fails with ENOENT and the message must end in the
  // system's text for that error.
  std::string missing = pdfw::temp_dir("m") + "/none.pdf";
  EXPECT_EQ(pdfcore_load(missing.c_str(), &d), 0);
  EXPECT_EQ(std::string(pdfcore_last_error()),
            "cannot open " + missing + ": No such file or directory");
  pdfcore_doc_free(&d);

  // Anything but a regular file fails at once, a FIFO without blocking.
  std::string dir = pdfw::temp_dir("dir");
  std::string fifo = dir + "/fifo.pdf";
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here: a loader
  // that opened it that way would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  for (const std::string &path : {dir, fifo, std::string("/dev/null")}) {
    EXPECT_EQ(pdfcore_load(path.c_str(), &d), 0);
    EXPECT_EQ(std::string(pdfcore_last_error()), "not a regular file: " + path);
    pdfcore_doc_free(&d);
  }

  struct {
    std::string bytes;
    std::string msg;      // "%s" stands for the path
    bool broken = false;  // loads with no pages, the message kept as pages_error
  } cases[] = {
      {"", "empty input file: %s"},
      {"%PDF-1.4\nhello world\n", "no PDF objects found " + kDash + " not a PDF: %s"},
      {simple_doc("/Root 1 0 R /Encrypt 5 0 R"),
       "unsupported encryption (%s): no /Encrypt dictionary"},
      {simple_doc("/Root 1 0 R /Encrypt << /Filter /Other /V 2 /R 3 /O <00> /U <00> >>"),
       "unsupported encryption (%s): filter /Other"},
      // A key length past 64 bits is not wrapped into another number.
      {simple_doc("/Root 1 0 R /Encrypt << /Filter /Standard /V 2 /R 3 /Length "
                  "99999999999999999999 /O <00> /U <00> >>"),
       "unsupported encryption (%s): key length out of range"},
      {"%PDF-1.4\n2 0 obj << /Type /Pages /Kids [] >> endobj\n",
       "catalog (obj 1) has no /Pages reference", true},
      {"%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n", "catalog (obj 1) has no /Pages reference",
       true},
      {"%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
       "2 0 obj << /Type /Pages /Kids [] >> endobj\n",
       "document has no pages", true},
      {"%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
       "2 0 obj << /Type /Pages /Kids [<< /Type /Page >>] >> endobj\n",
       "page tree uses inline page dictionaries in /Kids " + kDash +
           " pages must be indirect objects",
       true},
      {"%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
       "2 0 obj << /Type /Pages /Kids [4 0 R] >> endobj\n"
       "4 0 obj << /Type /Pages /Kids [<< /Type /Page >>] >> endobj\n",
       "could not resolve the page tree (obj 2 is not a /Pages or /Page object, or tree is "
       "broken)",
       true},
      {"%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
       "2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n",
       "could not resolve the page tree (obj 2 is not a /Pages or /Page object, or tree is "
       "broken)",
       true},
  };
  for (auto &c : cases) {
    std::string path = pdfw::temp_file("m.pdf", c.bytes);
    std::string want = c.msg;
    // Only messages of failed loads name the path. In "empty input file: %s" the mark is found at
    // 18 and its two characters give way to the path; the texts kept in pages_error have no mark
    // and are compared as they stand.
    size_t at = want.find("%s");
    if (at != std::string::npos) want.replace(at, 2, path);
    if (c.broken) {
      // Objects but no usable page tree: a document of no pages, the reason kept.
      EXPECT_EQ(pdfcore_load(path.c_str(), &d), 1) << want;
      EXPECT_EQ(d.loaded, 1);
      EXPECT_EQ(d.pages_broken, 1);
      EXPECT_EQ(d.pages.count, 0);
      EXPECT_EQ(std::string(d.pages_error), want);
      pdfcore_doc_free(&d);
      continue;
    }
    EXPECT_EQ(pdfcore_load(path.c_str(), &d), 0);
    EXPECT_EQ(std::string(pdfcore_last_error()), want);
    EXPECT_EQ(d.loaded, 0);
    // An empty file has no bytes to keep, so data is left unchecked for it.
    if (!c.bytes.empty()) {
      EXPECT_NE(d.data, nullptr);  // a failed load keeps the bytes
    }
    pdfcore_doc_free(&d);
    pdfcore_doc_free(&d);  // twice is harmless
    EXPECT_EQ(d.data, nullptr);
  }
  // A successful load leaves the previous failure's text.
  Doc ok(simple_doc());
  EXPECT_EQ(ok.ok, 1);
  // The broken cases come after the key length case in the table and load with 1, so its text
  // outlives them as well as this load. A new failing case placed after it would change the text
  // expected here.
  EXPECT_NE(std::string(pdfcore_last_error()).find("key length out of range"), std::string::npos);
}

TEST(Load, LargeFileIsReadWhole) {
  // Past the size from which the file buffer is laid out for huge pages; the
  // binary stream is what a page of JPEG data looks like to the scan.
  std::mt19937 rng(3);
  std::string blob((9 << 20) + 123, '\0');
  // The seed is fixed and the standard defines the generator's sequence, so the blob is the same
  // on each run and a chance object header in it cannot make the test flaky.
  for (char &c : blob) c = (char)rng();
  pdfw::Pdf p;
  p.header("1.4");
  p.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  p.obj(2, "<< /Type /Pages /Kids [3 0 R] >>");
  p.obj(3, "<< /Type /Page /MediaBox [0 0 7 9] >>");
  p.stream(4, "/Subtype /Image", blob);
  // Object 5 and the trailer lie behind the blob, so a short read, or a scan that gives up inside
  // the binary data, would lose them.
  p.obj(5, "<< /Title (end) >>");
  p.xref_table("/Root 1 0 R /Info 5 0 R");
  Doc d(p.bytes, "large.pdf");
  ASSERT_EQ(d.ok, 1) << pdfcore_last_error();
  // Checked with ASSERT because the memcmp below reads p.bytes.size() bytes from d.d.data.
  ASSERT_EQ(d.d.size, p.size());
  EXPECT_EQ(memcmp(d.d.data, p.bytes.data(), p.bytes.size()), 0);
  ASSERT_NE(d.find(4), nullptr);
  EXPECT_EQ(d.find(4)->data_len, L(blob));
  EXPECT_EQ(d.d.info, 5);
  EXPECT_EQ(d.d.pages.items[0].box_x1, 7);
}

TEST(Load, CatalogChoice) {
  // /Root names a missing object: the first /Catalog object is used.
  std::string a =
      "%PDF-1.4\n7 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n3 0 obj << /Type /Page >> endobj\n"
      "trailer << /Root 40 0 R >>\n";
  Doc da(a);
  ASSERT_EQ(da.ok, 1) << pdfcore_last_error();
  // The only catalog is object 7, not 1, so the fallback to object 1 tested next cannot pass for
  // this choice.
  EXPECT_EQ(da.d.catalog, 7);
  // No /Catalog anywhere: object 1, here itself a /Pages node.
  std::string b =
      "%PDF-1.4\n1 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n"
      "3 0 obj << /Type /Page >> endobj\n";
  Doc db(b);
  ASSERT_EQ(db.ok, 1);
  EXPECT_EQ(db.d.catalog, 1);
  EXPECT_EQ(db.d.pages.count, 1);
  // Object 1 is taken as catalog and is also the root of the page tree, hence the parent of page
  // 3.
  EXPECT_EQ(db.d.pages.items[0].parent_num, 1);
  // A catalog whose /Pages names a page directly.
  std::string c =
      "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 3 0 R >> endobj\n"
      "3 0 obj << /Type /Page /Rotate 450 >> endobj\n";
  Doc dc(c);
  ASSERT_EQ(dc.ok, 1);
  ASSERT_EQ(dc.d.pages.count, 1);
  // The page is reached without passing through a /Pages node, so it has no parent number.
  EXPECT_EQ(dc.d.pages.items[0].parent_num, -1);
  // Rotation is reduced to one turn: 450 - 360 = 90.
  EXPECT_EQ(dc.d.pages.items[0].rotate, 90);
  EXPECT_EQ(dc.d.info, -1);
}

TEST(Load, DedupKeepsLaterScannedCopyAndDropsHugeNumbers) {
  // The extra objects follow the finished document, where its cross-reference table does not list
  // them; scanning is what finds them.
  std::string s = simple_doc() +
                  "5 0 obj (old) endobj\n5 0 obj (new) endobj\n"
                  "8388608 0 obj (big) endobj\n8388607 0 obj (max) endobj\n";
  Doc d(s);
  ASSERT_EQ(d.ok, 1);
  const pdfcore_obj *o = d.find(5);
  ASSERT_NE(o, nullptr);
  // Both copies have the number 5, so only the header's offset tells which one was kept. The 13
  // characters reach to the end of "(new)".
  EXPECT_EQ(s.compare(o->hdr_off, 13, "5 0 obj (new)"), 0);
  // The limit lies between 2^23 - 1, which is kept, and 2^23, which is dropped and does not raise
  // max_num either.
  EXPECT_EQ(d.find(8388608), nullptr);
  EXPECT_NE(d.find(8388607), nullptr);
  EXPECT_EQ(d.d.max_num, 8388607);
}

// ---------------------------------------------------------------------------
// Robustness

TEST(Robustness, MutatedFixtureNeverCrashes) {
  pdfw::Pdf p;
  p.header("1.5");
  p.objstm(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] >>"}});
  p.obj(3, "<< /Type /Page /MediaBox [0 0 10 10] /Contents 4 0 R /Resources << >> >>");
  p.stream(4, "", "q Q");
  p.xref_table("/Root 1 0 R");
  const std::string good = p.bytes;
  std::string path = pdfw::temp_file("mut.pdf", "");
  // Every third offset is damaged in three ways: some bits flipped, the byte zeroed, the file cut
  // there. At i = 0 the cut leaves an empty file.
  for (size_t i = 0; i < good.size(); i += 3) {
    for (int kind = 0; kind < 3; kind++) {
      std::string m = good;
      if (kind == 0)
        m[i] = (char)(m[i] ^ 0x55);
      else if (kind == 1)
        m[i] = 0;
      else
        m.resize(i);
      pdfw::temp_file("mut.pdf", m);
      FILE *f = fopen(path.c_str(), "wb");
      fwrite(m.data(), 1, m.size(), f);
      fclose(f);
      pdfcore_doc d;
      int ok = pdfcore_load(path.c_str(), &d);
      if (!ok) {
        EXPECT_NE(pdfcore_last_error()[0], 0);
      } else {
        // A load can succeed with no pages, so asking for page 0 must then be refused and not read
        // past the table.
        uint8_t *out;
        int64_t n;
        // The content either lies inside the file's own buffer or is a separate block that the
        // caller frees. The test needs d.data, so it comes before pdfcore_doc_free; out is looked
        // at only after success.
        if (pdfcore_page_content(&d, 0, &out, &n) && !(out >= d.data && out < d.data + d.size))
          free(out);
        // The returned text belongs to the caller; free accepts the null of a page without
        // resources.
        free(pdfcore_page_resources(&d, 0));
      }
      pdfcore_doc_free(&d);
    }
  }
}

TEST(Robustness, RepeatedHeaderPatternLoadsOrFails) {
  std::string s;
  // 20000 headers of 10 bytes, none with a closed dictionary. Reading from each one to the end
  // would pass over about 2,000,000,000 bytes, so quadratic scanning shows up as a very slow test.
  for (int i = 0; i < 20000; i++) s += "1 0 obj <<";
  s += "\nendobj\n";
  Doc d(s);
  // Either outcome is accepted; only a usable page tree would be wrong, as the text has none.
  EXPECT_TRUE(d.ok == 0 || d.d.pages_broken == 1);
}

}  // namespace

namespace {

// The failure's code beside its text, for the layers above to act on.
TEST(Load, FailuresCarryACode) {
  struct {
    std::string bytes;
    int32_t code;
  } cases[] = {
      {"", pdf_err_not_pdf},
      {"%PDF-1.4\nhello world\n", pdf_err_not_pdf},
      {simple_doc("/Root 1 0 R /Encrypt << /Filter /Other /V 2 /R 3 /O <00> /U <00> >>"),
       pdf_err_encryption},
  };
  for (auto &c : cases) {
    std::string path = pdfw::temp_file("code.pdf", c.bytes);
    pdfcore_doc d;
    // Zeroed for each case, so the code and text checked come from this load.
    pdf_error e = {};
    EXPECT_EQ(pdf_load_file(path.c_str(), nullptr, &d, &e), 0);
    EXPECT_EQ(e.code, c.code) << e.text;
    EXPECT_NE(e.text[0], 0);
    pdfcore_doc_free(&d);
  }
  pdfcore_doc d;
  // From here e is reused without clearing. Each expected code differs from the one before it, so
  // a stale code would be noticed.
  pdf_error e = {};
  const std::string dir = pdfw::temp_dir("c");
  EXPECT_EQ(pdf_load_file((dir + "/none.pdf").c_str(), nullptr, &d, &e), 0);
  EXPECT_EQ(e.code, pdf_err_not_found);
  pdfcore_doc_free(&d);
  EXPECT_EQ(pdf_load_file(dir.c_str(), nullptr, &d, &e), 0);
  EXPECT_EQ(e.code, pdf_err_not_regular);
  pdfcore_doc_free(&d);
  // A null pointer with length 0 counts as empty input and gets the same code as an empty file.
  EXPECT_EQ(pdf_load_bytes(nullptr, 0, nullptr, &d, &e), 0);
  EXPECT_EQ(e.code, pdf_err_not_pdf);
  pdfcore_doc_free(&d);
}

}  // namespace
