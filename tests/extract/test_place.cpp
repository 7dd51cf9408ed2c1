// Placements: the graphics state read from content (q/Q, cm, Forms with
// their /Matrix, inline images, annotation appearances), each drawing of an
// image with its matrix, box and resolution, checked against values worked
// out here from the same numbers.
#include <gtest/gtest.h>

#include <quarrow.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "pdfwriter.h"

namespace {

struct mat {
  double v[6];
};

// a then b, as cm concatenates: a x b.
mat mul(const mat &a, const mat &b) {
  return {{a.v[0] * b.v[0] + a.v[1] * b.v[2], a.v[0] * b.v[1] + a.v[1] * b.v[3],
           a.v[2] * b.v[0] + a.v[3] * b.v[2], a.v[2] * b.v[1] + a.v[3] * b.v[3],
           a.v[4] * b.v[0] + a.v[5] * b.v[2] + b.v[4], a.v[4] * b.v[1] + a.v[5] * b.v[3] + b.v[5]}};
}
mat cm(double a, double b, double c, double d, double e, double f) { return {{a, b, c, d, e, f}}; }

// One expected drawing: the object drawn (0 for inline) on page, with m.
struct want {
  long object;
  int page;
  mat m;
  int annotation;
};

struct place_case {
  const char *name;
  std::vector<std::string> pages;     // each page's dictionary entries beyond /Type /Parent, then
  std::vector<std::string> contents;  // its content
  std::string objects;                // numbered 4..9 and 30 on: images, Forms, annotations
  std::vector<want> wanted;           // every placement in drawing order, page by page
};

std::ostream &operator<<(std::ostream &os, const place_case &c) { return os << c.name; }

// A 4 x 2 grey image as object num.
std::string image(long num, int w = 4, int h = 2) {
  std::string data((size_t)(w * h), '\x80');
  return std::to_string(num) + " 0 obj\n<< /Type /XObject /Subtype /Image /Width " +
         std::to_string(w) + " /Height " + std::to_string(h) +
         " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " + std::to_string(data.size()) +
         " >>\nstream\n" + data + "\nendstream\nendobj\n";
}

std::string form(long num, const std::string &entries, const std::string &content) {
  return std::to_string(num) + " 0 obj\n<< /Type /XObject /Subtype /Form " + entries + " /Length " +
         std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream\nendobj\n";
}

const std::string k_res = "/Resources << /XObject << /Im1 4 0 R /Im2 5 0 R /Fm1 6 0 R >> >>";

std::string doc_of(const place_case &c) {
  pdfw::Pdf pdf;
  pdf.header("1.4");
  pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (size_t i = 0; i < c.pages.size(); i++) kids += std::to_string(10 + 2 * i) + " 0 R ";
  pdf.obj(2,
          "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(c.pages.size()) + " >>");
  pdf.raw(c.objects);
  for (size_t i = 0; i < c.pages.size(); i++) {
    pdf.obj((long)(10 + 2 * i), "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " +
                                    c.pages[i] + " /Contents " + std::to_string(11 + 2 * i) +
                                    " 0 R >>");
    pdf.stream((long)(11 + 2 * i), "", c.contents[i]);
  }
  return pdfw::finish(pdf).bytes;
}

const std::string k_inline = "BI /W 4 /H 2 /BPC 8 /CS /G ID \x80\x80\x80\x80\x80\x80\x80\x80 EI ";

// Twelve pages, page i drawing Im1 i times: the pages are read in runs on
// several threads and joined in page order.
// A Form drawn again and again (read once, then its kept steps), drawing
// a Form without resources of its own, whose names are then those of each
// drawer: the Form's own on the one hand, the page's on the other.
place_case drawn_again() {
  const std::string res = "/Resources << /XObject << /Im1 4 0 R /Fm1 6 0 R /Fm2 7 0 R >> >>";
  const std::string content =
      "/Fm1 Do q 1 0 0 1 5 0 cm /Fm1 Do Q /Fm2 Do q 0.5 0 0 0.5 0 0 cm /Fm1 Do /Fm2 Do Q";
  place_case c = {"FormDrawnAgainAndAgain",
                  {res, res},
                  {content, content},
                  image(4) + image(5) +
                      form(6, "/Resources << /XObject << /Fm2 7 0 R /Im1 5 0 R >> >>",
                           "q 2 0 0 2 0 0 cm /Fm2 Do Q /Im1 Do " + k_inline) +
                      form(7, "", "3 0 0 3 0 0 cm /Im1 Do"),
                  {}};
  const mat id = cm(1, 0, 0, 1, 0, 0), three = cm(3, 0, 0, 3, 0, 0), two = cm(2, 0, 0, 2, 0, 0);
  const mat moved = cm(1, 0, 0, 1, 5, 0), half = cm(0.5, 0, 0, 0.5, 0, 0);
  for (int page = 1; page <= 2; page++) {
    auto fm1 = [&](const mat &at) {
      c.wanted.push_back({5, page, mul(three, mul(two, at)), 0});
      c.wanted.push_back({5, page, at, 0});
      c.wanted.push_back({0, page, at, 0});
    };
    fm1(id);
    fm1(moved);
    c.wanted.push_back({4, page, three, 0});  // the page's /Fm2: its /Im1
    fm1(half);
    c.wanted.push_back({4, page, mul(three, half), 0});
  }
  return c;
}

place_case many_pages() {
  place_case c = {"ManyPagesJoinInPageOrder", {}, {}, image(4), {}};
  for (int i = 1; i <= 12; i++) {
    c.pages.push_back(k_res);
    std::string content;
    for (int k = 0; k < i; k++) {
      content += "q " + std::to_string(i) + " 0 0 " + std::to_string(k + 1) + " 0 0 cm /Im1 Do Q ";
      c.wanted.push_back({4, i, cm(i, 0, 0, k + 1, 0, 0), 0});
    }
    c.contents.push_back(content);
  }
  return c;
}

// Forms nested n deep, the innermost drawing Im1 (listed in its own
// resources): placed within the walk's 16 levels, not beyond.
place_case nested_forms(const char *name, int n) {
  place_case c = {name, {"/Resources << /XObject << /Fm1 30 0 R >> >>"}, {"/Fm1 Do"}, image(4), {}};
  for (int i = 0; i < n; i++) {
    const bool last = i == n - 1;
    const std::string res = last ? "/Im1 4 0 R" : "/Fm1 " + std::to_string(31 + i) + " 0 R";
    c.objects += form(30 + i, "/Matrix [2 0 0 2 0 0] /Resources << /XObject << " + res + " >> >>",
                      last ? "/Im1 Do" : "/Fm1 Do");
  }
  if (n <= 16)
    c.wanted.push_back({4, 1, cm(std::ldexp(1.0, n), 0, 0, std::ldexp(1.0, n), 0, 0), 0});
  return c;
}

const place_case k_cases[] = {
    many_pages(),
    nested_forms("SixteenFormsDeep", 16),
    nested_forms("SeventeenFormsDeepStop", 17),
    {"NestedSaveRestoreAndCm",
     {k_res},
     {"q 2 0 0 3 10 20 cm q 0.5 0 0 0.5 0 0 cm /Im1 Do Q /Im1 Do Q 100 0 0 50 0 0 cm /Im1 Do"},
     image(4),
     {{4, 1, mul(cm(0.5, 0, 0, 0.5, 0, 0), cm(2, 0, 0, 3, 10, 20)), 0},
      {4, 1, cm(2, 0, 0, 3, 10, 20), 0},
      {4, 1, cm(100, 0, 0, 50, 0, 0), 0}}},
    {"UnbalancedRestoreIsPassedOver",
     {k_res},
     {"Q Q 10 0 0 10 5 5 cm q Q Q /Im1 Do"},
     image(4),
     {{4, 1, cm(10, 0, 0, 10, 5, 5), 0}}},
    {"CmTakesTheSixNumbersBeforeIt",
     {k_res},
     {"9 9 3 4 0 1 0 0 cm 7 0 0 9 1 2 cm [1 2] 0 d /Im1 Do"},
     image(4),
     {{4, 1, mul(cm(7, 0, 0, 9, 1, 2), cm(3, 4, 0, 1, 0, 0)), 0}}},
    {"FormMatrixInsideFormMatrix",
     {k_res},
     {"q 2 0 0 2 0 0 cm /Fm1 Do Q"},
     image(4) +
         form(6, "/Matrix [1 0 0 1 5 5] /Resources << /XObject << /Fm2 7 0 R >> >>", "/Fm2 Do") +
         form(7, "/Matrix [0.5 0 0 0.5 0 0] /Resources << /XObject << /Im 4 0 R >> >>",
              "10 0 0 10 1 1 cm /Im Do"),
     {{4, 1,
       mul(mul(mul(cm(10, 0, 0, 10, 1, 1), cm(0.5, 0, 0, 0.5, 0, 0)), cm(1, 0, 0, 1, 5, 5)),
           cm(2, 0, 0, 2, 0, 0)),
       0}}},
    {"FormDrawnInsideItselfStops",
     {k_res},
     {"/Fm1 Do"},
     image(4) + form(6, "/Resources << /XObject << /Fm1 6 0 R /Im1 4 0 R >> >>",
                     "q 0.5 0 0 0.5 0 0 cm /Fm1 Do Q 8 0 0 8 0 0 cm /Im1 Do"),
     {{4, 1, cm(8, 0, 0, 8, 0, 0), 0}}},
    {"InlineImagesInPageAndForm",
     {k_res},
     {"q 20 0 0 10 30 40 cm " + k_inline + "Q /Fm1 Do 4 0 0 2 0 0 cm " + k_inline},
     form(6, "/Matrix [1 0 0 1 50 60]", "3 0 0 3 0 0 cm " + k_inline),
     {{0, 1, cm(20, 0, 0, 10, 30, 40), 0},
      {0, 1, cm(3, 0, 0, 3, 50, 60), 0},
      {0, 1, cm(4, 0, 0, 2, 0, 0), 0}}},
    {"RotatedAndSkewed",
     {k_res},
     {"q 0 1 -1 0 150 10 cm 40 0 0 20 0 0 cm /Im1 Do Q q 1 0 0.5 1 0 0 cm 30 0 0 60 10 10 cm "
      "/Im2 Do Q"},
     image(4) + image(5, 300, 200),
     {{4, 1, mul(cm(40, 0, 0, 20, 0, 0), cm(0, 1, -1, 0, 150, 10)), 0},
      {5, 1, mul(cm(30, 0, 0, 60, 10, 10), cm(1, 0, 0.5, 1, 0, 0)), 0}}},
    {"DrawnTwiceOnAPageAndOnTwoPages",
     {k_res, k_res + " /Rotate 90"},
     {"10 0 0 10 0 0 cm /Im1 Do 2 0 0 2 0 0 cm /Im1 Do", "q 72 0 0 36 0 0 cm /Im1 Do Q"},
     image(4),
     {{4, 1, cm(10, 0, 0, 10, 0, 0), 0},
      {4, 1, cm(20, 0, 0, 20, 0, 0), 0},
      {4, 2, cm(72, 0, 0, 36, 0, 0), 0}}},
    // Operators that stand in strings, comments, hex strings, names and
    // inline image data draw nothing; what stands after them still counts.
    {"OperatorsInStringsAndCommentsDrawNothing",
     {k_res},
     {"BT (q 9 0 0 9 0 0 cm /Im1 Do) Tj (\\) /Im1 Do \\( \\\\) Tj (a (nested /Im1 Do) b) Tj ET "
      "% 1 0 0 1 0 0 cm /Im1 Do\r<2F496D3120446F> Tj /Do /cm 10 0 0 10 1 1 cm /Im1 Do"},
     image(4),
     {{4, 1, cm(10, 0, 0, 10, 1, 1), 0}}},
    {"ArraysAndDictionariesAsOperands",
     {k_res},
     {"/P << /MCID 0 /Im1 [/Im2] >> BDC [2 0] 0 d 1 2 3 4 5 6 [7] cm /Im1 [] Do "
      "[1 0 0 1 0 0] 2 0 0 2 0 0 cm EMC /Im2 Do"},
     image(4) + image(5),
     {{5, 1, cm(2, 0, 0, 2, 0, 0), 0}}},
    {"InlineDataHoldingOperatorBytes",
     {k_res},
     {"q 5 0 0 5 0 0 cm BI /W 8 /H 1 /BPC 8 /CS /G ID /Im1 Do( EI Q /Im1 Do "
      "BI /W 4 /H 1 /BPC 8 /CS /G /F /AHx ID 51 cm 44 6f> EI 3 0 0 3 0 0 cm /Im1 Do"},
     image(4),
     {{0, 1, cm(5, 0, 0, 5, 0, 0), 0},
      {4, 1, cm(1, 0, 0, 1, 0, 0), 0},
      {0, 1, cm(1, 0, 0, 1, 0, 0), 0},
      {4, 1, cm(3, 0, 0, 3, 0, 0), 0}}},
    // A Form's own unbalanced Q restores nothing of the content drawing it.
    {"UnbalancedRestoreInsideAFormStaysInIt",
     {k_res},
     {"q 2 0 0 2 0 0 cm /Fm1 Do /Im1 Do Q /Im1 Do"},
     image(4) + form(6, "/Resources << /XObject << /Im1 4 0 R >> >>",
                     "Q Q 3 0 0 3 0 0 cm (Q) Tj /Im1 Do Q /Im1 Do"),
     {{4, 1, mul(cm(3, 0, 0, 3, 0, 0), cm(2, 0, 0, 2, 0, 0)), 0},
      {4, 1, mul(cm(3, 0, 0, 3, 0, 0), cm(2, 0, 0, 2, 0, 0)), 0},
      {4, 1, cm(2, 0, 0, 2, 0, 0), 0},
      {4, 1, cm(1, 0, 0, 1, 0, 0), 0}}},
    {"FormsInsideFormsWithStringsAndComments",
     {k_res},
     {"q 2 0 0 2 0 0 cm /Fm1 Do Q (/Fm1 Do) Tj"},
     image(4) +
         form(6, "/Matrix [1 0 0 1 5 5] /Resources << /XObject << /Fm2 7 0 R /Im1 4 0 R >> >>",
              "(/Im1 Do) Tj % /Im1 Do\n q 4 0 0 4 0 0 cm /Fm2 Do Q /Im1 Do") +
         form(7, "/Resources << /XObject << /Im 4 0 R >> >>",
              "<< /A (/Im Do) /B <</C [/Im]>> >> BDC (\\)) Tj 10 0 0 10 1 1 cm /Im Do"),
     {{4, 1,
       mul(mul(mul(cm(10, 0, 0, 10, 1, 1), cm(4, 0, 0, 4, 0, 0)), cm(1, 0, 0, 1, 5, 5)),
           cm(2, 0, 0, 2, 0, 0)),
       0},
      {4, 1, mul(cm(1, 0, 0, 1, 5, 5), cm(2, 0, 0, 2, 0, 0)), 0}}},
    {"AnnotationAppearancesAfterThePage",
     {k_res + " /Annots [30 0 R 31 0 R 32 0 R 36 0 R]"},
     {"50 0 0 50 0 0 cm /Im1 Do"},
     image(4) + image(5) +
         // Placed by /Rect: the box [0 0 10 5] mapped by /Matrix (a quarter
         // turn: [-5 0 0 10]) is moved and scaled onto [100 100 200 150].
         "30 0 obj\n<< /Type /Annot /Subtype /Stamp /Rect [200 150 100 100] /AP << /N 33 0 R >> "
         ">>\nendobj\n"
         "31 0 obj\n<< /Type /Annot /Subtype /Stamp /F 2 /Rect [0 0 10 10] /AP << /N 33 0 R >> "
         ">>\nendobj\n"
         "32 0 obj\n<< /Type /Annot /Subtype /Widget /Rect [0 0 20 20] /AS /On /AP << /N << /Off "
         "34 0 R /On 35 0 R >> >> >>\nendobj\n" +
         form(33,
              "/BBox [0 0 10 5] /Matrix [0 1 -1 0 0 0] /Resources << /XObject << /S 5 0 R >> >>",
              "10 0 0 5 0 0 cm /S Do") +
         form(34, "/BBox [0 0 1 1] /Resources << /XObject << /S 4 0 R >> >>", "/S Do") +
         "35 0 obj\n<< /BBox [0 0 2 2] /Resources << /XObject << /S 5 0 R >> >> /Length 6 >>\n"
         "stream\n/S Do \nendstream\nendobj\n"
         // NoView: not drawn on screen, as pdfimages -list passes it over.
         "36 0 obj\n<< /Type /Annot /Subtype /Stamp /F 36 /Rect [0 0 10 10] /AP << /N 33 0 R >> "
         ">>\nendobj\n",
     {{4, 1, cm(50, 0, 0, 50, 0, 0), 0},
      {5, 1, mul(mul(cm(10, 0, 0, 5, 0, 0), cm(0, 1, -1, 0, 0, 0)), cm(20, 0, 0, 5, 200, 100)), 1},
      {5, 1, cm(10, 0, 0, 10, 0, 0), 1}}},
    drawn_again(),
};

class Placements : public ::testing::TestWithParam<place_case> {};

// The bounding box of the unit square under m.
void bbox_of(const mat &m, double out[4]) {
  out[0] = out[1] = INFINITY;
  out[2] = out[3] = -INFINITY;
  for (int i = 0; i < 4; i++) {
    const double x = i & 1, y = i >> 1;
    const double px = m.v[0] * x + m.v[2] * y + m.v[4], py = m.v[1] * x + m.v[3] * y + m.v[5];
    out[0] = std::fmin(out[0], px);
    out[1] = std::fmin(out[1], py);
    out[2] = std::fmax(out[2], px);
    out[3] = std::fmax(out[3], py);
  }
}

TEST_P(Placements, MatrixBoxAndResolutionOfEveryDrawing) {
  const place_case &c = GetParam();
  const std::string pdf = doc_of(c);
  quarrow_doc *doc = quarrow_open_memory(pdf.data(), pdf.size(), nullptr);
  ASSERT_NE(doc, nullptr) << quarrow_last_error();
  std::vector<quarrow_placement> got;
  for (int p = 1; p <= quarrow_page_count(doc); p++) {
    const int n = quarrow_page_placements(doc, p, nullptr, 0);
    ASSERT_GE(n, 0) << quarrow_last_error();
    std::vector<quarrow_placement> page((size_t)n + 1);
    page[0].size = sizeof(quarrow_placement);
    ASSERT_EQ(quarrow_page_placements(doc, p, page.data(), n), n);
    got.insert(got.end(), page.begin(), page.begin() + n);
  }
  ASSERT_EQ(got.size(), c.wanted.size());
  for (size_t i = 0; i < got.size(); i++) {
    const want &w = c.wanted[i];
    const quarrow_placement &g = got[i];
    SCOPED_TRACE("placement " + std::to_string(i));
    EXPECT_EQ(g.size, sizeof(quarrow_placement));
    EXPECT_EQ(g.page, w.page);
    EXPECT_EQ(g.annotation, w.annotation);
    quarrow_image_info info = {};
    info.size = sizeof info;
    ASSERT_EQ(quarrow_image_get(doc, g.image, &info), 0);
    EXPECT_EQ(info.object, w.object);
    for (int k = 0; k < 6; k++) EXPECT_NEAR(g.matrix[k], w.m.v[k], 1e-9) << k;
    double box[4];
    bbox_of(w.m, box);
    for (int k = 0; k < 4; k++) EXPECT_NEAR(g.bbox[k], box[k], 1e-9) << k;
    const double xl = std::hypot(w.m.v[0], w.m.v[1]), yl = std::hypot(w.m.v[2], w.m.v[3]);
    EXPECT_EQ(g.x_ppi, (int)std::nearbyint(info.width * 72.0 / xl));
    EXPECT_EQ(g.y_ppi, (int)std::nearbyint(info.height * 72.0 / yl));
    EXPECT_NEAR(g.x_ppi_exact, info.width * 72.0 / xl, 1e-9);
    EXPECT_NEAR(g.y_ppi_exact, info.height * 72.0 / yl, 1e-9);
    // The same drawing by image, in the same order.
    const int k = quarrow_image_placements(doc, g.image, nullptr, 0);
    std::vector<quarrow_placement> mine((size_t)k + 1);
    mine[0].size = sizeof(quarrow_placement);
    ASSERT_EQ(quarrow_image_placements(doc, g.image, mine.data(), k), k);
    bool found = false;
    for (int j = 0; j < k; j++)
      found = found || (mine[(size_t)j].page == g.page &&
                        std::memcmp(mine[(size_t)j].matrix, g.matrix, sizeof g.matrix) == 0);
    EXPECT_TRUE(found);
  }
  quarrow_close(doc);
}

INSTANTIATE_TEST_SUITE_P(Table, Placements, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<place_case> &i) {
                           return std::string(i.param.name);
                         });

}  // namespace

namespace {

// Every placement call on a document of every case with one byte flipped,
// zeroed or the file cut there: a count or -1 with a reason, never a read
// outside a buffer (the sanitizer builds run this too).
int sweep_one(const std::string &pdf) {
  quarrow_doc *doc = quarrow_open_memory(pdf.data(), pdf.size(), nullptr);
  if (!doc) return 0;
  int bad = 0;
  std::vector<quarrow_placement> out(8);
  out[0].size = sizeof(quarrow_placement);
  const int pages = quarrow_page_count(doc), images = quarrow_image_count(doc);
  for (int p = 0; p <= pages + 1; p++) {
    const int n = quarrow_page_placements(doc, p, out.data(), (int)out.size());
    bad += n < -1 || (n == -1 && !*quarrow_last_error());
  }
  for (int i = -1; i <= images; i++) {
    const int n = quarrow_image_placements(doc, i, out.data(), (int)out.size());
    bad += n < -1 || (n == -1 && !*quarrow_last_error());
  }
  quarrow_close(doc);
  return bad;
}

TEST(PlacementsSweep, EveryByteFlippedZeroedOrCutGivesACountOrMinusOne) {
  for (const place_case &c : {k_cases[6], k_cases[8], k_cases[11]}) {
    const std::string pdf = doc_of(c);
    int bad = 0;
    for (size_t i = 0; i < pdf.size(); i++) {
      std::string flipped = pdf, zeroed = pdf;
      flipped[i] = (char)(flipped[i] ^ 0xFF);
      zeroed[i] = 0;
      bad += sweep_one(flipped) + sweep_one(zeroed) + sweep_one(pdf.substr(0, i));
    }
    EXPECT_EQ(bad, 0) << c.name;
    EXPECT_GT(pdf.size(), 500u) << c.name;  // a document, not an empty sweep
  }
}

}  // namespace

namespace {

// A Form drawn 1,100 times, drawing an image 1,000 times: the document
// keeps 2^20 placements, and the page after them gives none.
TEST(PlacementsBound, ADocumentKeepsAtMostTwoToTheTwentyPlacements) {
  std::string draws, inner;
  for (int i = 0; i < 1100; i++) draws += "/Fm1 Do ";
  for (int i = 0; i < 1000; i++) inner += "q 2 0 0 2 0 0 cm /Im1 Do Q ";
  place_case c = {"Bound",
                  {k_res, k_res},
                  {draws, "/Im1 Do"},
                  image(4) + form(6, "/Resources << /XObject << /Im1 4 0 R >> >>", inner),
                  {}};
  const std::string pdf = doc_of(c);
  quarrow_doc *doc = quarrow_open_memory(pdf.data(), pdf.size(), nullptr);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(quarrow_image_placements(doc, 0, nullptr, 0), 1 << 20);
  EXPECT_EQ(quarrow_page_placements(doc, 1, nullptr, 0), 1 << 20);
  EXPECT_EQ(quarrow_page_placements(doc, 2, nullptr, 0), 0);
  quarrow_close(doc);
}

// Past the bound on several threads, the rows kept are the first in page
// order, whichever run comes to the bound first: 32 pages (read in runs),
// each drawing 40,000 placements.
TEST(PlacementsBound, TheFirstPlacementsInPageOrderAreKeptWhicheverRunEndsFirst) {
  std::string draws, inner;
  for (int i = 0; i < 40; i++) draws += "/Fm1 Do ";
  for (int i = 0; i < 1000; i++) inner += "q 2 0 0 2 0 0 cm /Im1 Do Q ";
  place_case c = {"BoundInRuns",
                  std::vector<std::string>(32, k_res),
                  std::vector<std::string>(32, draws),
                  image(4) + form(6, "/Resources << /XObject << /Im1 4 0 R >> >>", inner),
                  {}};
  const std::string pdf = doc_of(c);
  for (int attempt = 0; attempt < 3; attempt++) {
    quarrow_doc *doc = quarrow_open_memory(pdf.data(), pdf.size(), nullptr);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(quarrow_image_placements(doc, 0, nullptr, 0), 1 << 20);
    for (int page = 1; page <= 32; page++) {
      const int want = page <= 26 ? 40000 : page == 27 ? (1 << 20) - 26 * 40000 : 0;
      EXPECT_EQ(quarrow_page_placements(doc, page, nullptr, 0), want) << "page " << page;
    }
    quarrow_close(doc);
  }
}

}  // namespace

namespace {

// A caller built against a header whose record ended at matrix: its
// elements are filled at its own stride, the bytes past them untouched.
TEST(PlacementsRecord, AShorterRecordIsFilledAtItsOwnStride) {
  const place_case &c = k_cases[10];  // DrawnTwiceOnAPageAndOnTwoPages
  const std::string pdf = doc_of(c);
  quarrow_doc *doc = quarrow_open_memory(pdf.data(), pdf.size(), nullptr);
  ASSERT_NE(doc, nullptr);
  const size_t stride = offsetof(quarrow_placement, bbox);
  std::vector<unsigned char> buf(stride * 3 + 16, 0xAB);
  quarrow_placement first;
  std::memset(&first, 0, sizeof first);
  first.size = stride;
  std::memcpy(buf.data(), &first, sizeof(size_t));
  ASSERT_EQ(quarrow_page_placements(doc, 1, (quarrow_placement *)(void *)buf.data(), 3), 2);
  for (int i = 0; i < 2; i++) {
    quarrow_placement p;
    std::memset(&p, 0, sizeof p);
    std::memcpy(&p, buf.data() + i * stride, stride);
    EXPECT_EQ(p.size, stride);
    EXPECT_EQ(p.page, 1);
    EXPECT_EQ(p.matrix[0], i == 0 ? 10.0 : 20.0);
  }
  for (size_t k = 2 * stride; k < buf.size(); k++) EXPECT_EQ(buf[k], 0xAB) << k;
  quarrow_close(doc);
}

}  // namespace

namespace {

// Content that inflates more than 20-fold (300 equal inline images): read
// within the call's content budget, as the walk reads it, so every image it
// lists has its placement.
TEST(PlacementsBound, ContentCompressingFarBetterThanUsualIsRead) {
  std::string body;
  for (int j = 0; j < 300; j++)
    body += "q 8 0 0 8 " + std::to_string(j) + " 0 cm " + k_inline + "Q\n";
  const std::string z = pdfw::zlib_compress(body, 9);
  ASSERT_GT(body.size(), 20 * z.size());
  pdfw::Pdf pdf;
  pdf.header("1.4");
  pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
  pdf.stream(4, "/Filter /FlateDecode", z);
  const std::string bytes = pdfw::finish(pdf).bytes;
  quarrow_doc *doc = quarrow_open_memory(bytes.data(), bytes.size(), nullptr);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(quarrow_image_count(doc), 300);
  EXPECT_EQ(quarrow_page_placements(doc, 1, nullptr, 0), 300);
  quarrow_close(doc);
}

}  // namespace
