// Tests of the page tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pdf/pages.h"
#include "pdf_test.h"
#include "pdfwriter.h"

namespace {

using namespace pdft;

// ---------------------------------------------------------------------------
// Page tree

TEST(PageTree, OrderInheritanceBoxes) {
  // The /Kids order here is 3, 5, 4, while the file stores 4 last and 6 below node 5, so the
  // expected list 3, 6, 4 proves a walk in /Kids order, not in file order. The input is untidy on
  // purpose: a line break between kids, "0R" without a space, a "0 0 R" kid that yields no page,
  // and a fifth number in a box.
  Doc d(tree(
      {"2 0 obj << /Type /Pages /Kids [3 0 R\n 5 0 R 4 0R] /Rotate 90 >> endobj",
       "3 0 obj << /Type /Page /MediaBox [0 0 612 792] /CropBox [10 10 600 780] >> endobj",
       "5 0 obj << /Type /Pages /Kids [6 0 R 0 0 R] >> endobj",
       "6 0 obj << /Type /Page /MediaBox [0 0 612.5 792 9] /Rotate -90 >> endobj",
       "4 0 obj << /Type /Page /Rotate 180 /CropBox [0 0 -10 780] /MediaBox [1 2 3 4] >> endobj"}));
  ASSERT_EQ(d.ok, 1) << pdfcore_last_error();
  ASSERT_EQ(d.d.pages.count, 3);
  const pdfcore_page *p = d.d.pages.items;
  EXPECT_EQ(p[0].obj_num, 3);
  EXPECT_EQ(p[0].parent_num, 2);
  EXPECT_EQ(p[0].box_x0, 10);
  EXPECT_EQ(p[0].box_y1, 780);
  EXPECT_EQ(p[0].rotate, 90);
  EXPECT_EQ(p[1].obj_num, 6);
  EXPECT_EQ(p[1].parent_num, 5);
  EXPECT_EQ(p[1].box_x1, 612.5);
  // Node 5 has no /Rotate of its own, so the 90 of node 2 passes through it to page 6.
  EXPECT_EQ(p[1].inherited_rotate, 90);
  EXPECT_EQ(p[1].rotate, 90);  // -90 counts as absent
  EXPECT_EQ(p[2].obj_num, 4);
  // The /CropBox of page 4 ends at x -10, left of its start at 0, so it is no box and the
  // /MediaBox [1 2 3 4] gives the 3.
  EXPECT_EQ(p[2].box_x1, 3);
  EXPECT_EQ(p[2].rotate, 180);
}

// /CropBox and /MediaBox come down the tree like /Rotate: the page's own
// or the nearest node's, a /CropBox from anywhere above the /MediaBox.
// (These pages hid their images' boxes: their trees give the boxes on the
// /Pages nodes, and 0 0 595 842 was taken instead.)
TEST(PageTree, BoxesInherited) {
  // Two edges are enough to tell the boxes of a row apart. In crop_cut_to_media the left edge is
  // the larger of 0 and 3 and the top the smaller of 842 and 792, which gives 3 and 792.
  struct {
    const char *name;
    const char *root, *mid, *page;  // the three dictionaries' keys
    double x0, y1;                  // the page's box
  } cases[] = {
      {"root_media", "/MediaBox [0 0 612 792]", "", "", 0, 792},
      {"nearest_media", "/MediaBox [0 0 612 792]", "/MediaBox [5 0 300 400]", "", 5, 400},
      {"own_media", "/MediaBox [0 0 612 792]", "", "/MediaBox [1 0 2 3]", 1, 3},
      {"crop_from_above", "/CropBox [7 0 100 200]", "", "/MediaBox [1 0 2 3]", 7, 200},
      {"own_crop", "/CropBox [7 0 100 200]", "/MediaBox [0 0 99 99]", "/CropBox [8 0 50 60]", 8,
       60},
      {"no_box_box_default", "/MediaBox [0 0 -1 5]", "", "", 0, 842},
      // A /CropBox past the /MediaBox is cut to it; one apart from it stays.
      {"crop_cut_to_media", "/CropBox [0 0 594 842]", "", "/MediaBox [3 0 594 792]", 3, 792},
      {"crop_apart_kept", "/CropBox [700 700 800 800]", "", "/MediaBox [0 0 9 9]", 700, 800},
  };
  for (auto &c : cases) {
    // The chain is root 2, middle node 4, page 3; a row puts its keys into whichever of the three
    // it tests. The first piece is a std::string so that the additions join text instead of adding
    // pointers.
    Doc d(tree({std::string("2 0 obj << /Type /Pages /Kids [4 0 R] ") + c.root + " >> endobj",
                std::string("4 0 obj << /Type /Pages /Kids [3 0 R] ") + c.mid + " >> endobj",
                std::string("3 0 obj << /Type /Page ") + c.page + " >> endobj"}));
    ASSERT_EQ(d.ok, 1) << c.name << ": " << pdfcore_last_error();
    // Must stop the test on a mismatch, since items[0] is read next.
    ASSERT_EQ(d.d.pages.count, 1) << c.name;
    EXPECT_EQ(d.d.pages.items[0].box_x0, c.x0) << c.name;
    EXPECT_EQ(d.d.pages.items[0].box_y1, c.y1) << c.name;
  }
}

// Trees that resolve, however odd, beside trees that must be given up as a whole. A page listed
// twice counts as two pages, but an inner node reached twice breaks the tree, as does a cycle. One
// bad kid is enough: missing_kid loses its good page 3 as well.
TEST(PageTree, Failures) {
  struct {
    const char *name;
    std::vector<std::string> objs;
    // Tells whether the tree resolves, not whether the load succeeds: the load succeeds in the
    // rows with 0 too.
    int ok;
    int pages;
  } cases[] = {
      {"parent_box_inherited",
       {"2 0 obj << /Type /Pages /MediaBox [0 0 1 1] /Kids [3 0 R] >> endobj",
        "3 0 obj << /Type /Page >> endobj"},
       1,
       1},
      {"indirect_kids",
       {"2 0 obj << /Type /Pages /Kids 7 0 R >> endobj", "7 0 obj [3 0 R] endobj",
        "3 0 obj << /Type /Page >> endobj"},
       1,
       1},
      {"inline_kid", {"2 0 obj << /Type /Pages /Kids [<< /Type /Page >>] >> endobj"}, 0, 0},
      {"no_pages", {"2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj"}, 0, 0},
      {"comment_hides_no_key",
       {"2 0 obj << /Type /Pages % a /Kids [9 0 R] comment\n/Kids [3 0 R] >> endobj",
        "3 0 obj << /Type /Page >> endobj"},
       1,
       1},
      {"page_twice",
       {"2 0 obj << /Type /Pages /Kids [3 0 R 3 0 R] >> endobj",
        "3 0 obj << /Type /Page >> endobj"},
       1,
       2},
      {"node_twice",
       {"2 0 obj << /Type /Pages /Kids [4 0 R 4 0 R] >> endobj",
        "4 0 obj << /Type /Pages /Kids [3 0 R] >> endobj", "3 0 obj << /Type /Page >> endobj"},
       0,
       0},
      {"cycle",
       {"2 0 obj << /Type /Pages /Kids [4 0 R] >> endobj",
        "4 0 obj << /Type /Pages /Kids [2 0 R] >> endobj"},
       0,
       0},
      {"missing_kid",
       {"2 0 obj << /Type /Pages /Kids [3 0 R 9 0 R] >> endobj",
        "3 0 obj << /Type /Page >> endobj"},
       0,
       0},
      {"neither_type",
       {"2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj", "3 0 obj << /Type /PageX >> endobj"},
       0,
       0},
      {"pagesA",
       {"2 0 obj << /Type /PagesA /Kids [3 0 R] >> endobj", "3 0 obj << /Type /Page >> endobj"},
       0,
       0},
      {"nested_type_unseen",
       {"2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj",
        "3 0 obj << /A << /Type /Page >> >> endobj"},
       0,
       0},
  };
  for (auto &c : cases) {
    Doc d(tree(c.objs));
    // A tree that cannot be resolved, or that resolves to no page, loads
    // as a document of no pages, marked broken.
    bool failed_or_broken = d.ok == 1 && d.d.pages_broken == 1 && d.d.pages.count == 0;
    // This and the next check together require d.ok to be 1 in both kinds of row, so a load that
    // fails outright does not pass as a broken tree.
    EXPECT_EQ(d.ok == 1 && !d.d.pages_broken, c.ok == 1) << c.name << ": " << pdfcore_last_error();
    EXPECT_EQ(failed_or_broken, c.ok == 0) << c.name;
    if (c.ok) {
      EXPECT_EQ(d.d.pages.count, c.pages) << c.name;
    }
    // The root's box [0 0 1 1] must reach the page; with the default box the top edge would be
    // 842.
    if (c.ok && std::string(c.name) == "parent_box_inherited") {
      EXPECT_EQ(d.d.pages.items[0].box_y1, 1);
    }
  }
}

// The limit counts the /Pages nodes above the page and is inclusive: k_pdf_max_tree_depth nodes
// load, one more marks the tree broken.
TEST(PageTree, DepthIsBounded) {
  // Builds nodes 2 to depth + 1, each with the next number as its one kid, and a page at the end.
  // Depth 3 gives nodes 2, 3, 4 and page 5.
  auto chain = [](int depth) {
    std::vector<std::string> objs;
    for (int i = 0; i < depth; i++)
      objs.push_back(std::to_string(2 + i) + " 0 obj << /Type /Pages /Kids [" +
                     std::to_string(3 + i) + " 0 R] >> endobj");
    objs.push_back(std::to_string(2 + depth) + " 0 obj << /Type /Page >> endobj");
    return tree(objs);
  };
  Doc ok(chain(k_pdf_max_tree_depth));
  EXPECT_EQ(ok.ok, 1);
  EXPECT_EQ(ok.d.pages_broken, 0);
  Doc deep(chain(k_pdf_max_tree_depth + 1));
  EXPECT_EQ(deep.d.pages_broken, 1);
  Doc very(chain(20000));  // no stack overflow
  EXPECT_EQ(very.d.pages_broken, 1);
}

TEST(PageTree, ManyPagesKeepTheirOrder) {
  std::vector<std::string> objs;
  std::string kids;
  // Keys at a text's very end, and values that are no box, on a table big
  // enough to be indexed.
  const char *extra[] = {"",
                         "/Rotate 90",
                         "/MediaBox [0 0 5 5]",
                         "/CropBox [1 1 0 0] /MediaBox [0 0 7 7]",
                         "/CropBox [2 2 3 3] /Rotate",
                         "/Rotate -1 /MediaBox"};
  // Page i is object 10 + i and takes the keys extra[i % 6], so the first six pages cover the six
  // variants checked below.
  for (int i = 0; i < 200; i++) {
    kids += std::to_string(10 + i) + " 0 R ";
    objs.push_back(std::to_string(10 + i) + " 0 obj << /Type /Page " + extra[i % 6] + " >> endobj");
  }
  // The root is written after its 200 kids, so they are known by number before the node that lists
  // them appears in the file.
  objs.push_back("2 0 obj << /Type /Pages /Kids [" + kids + "] /Rotate 270 >> endobj");
  Doc d(tree(objs));
  ASSERT_EQ(d.ok, 1);
  ASSERT_EQ(d.d.pages.count, 200);
  for (int i = 0; i < 200; i++) {
    const pdfcore_page &pg = d.d.pages.items[i];
    // An assert, so that one shift in the order does not print up to 200 failures.
    ASSERT_EQ(pg.obj_num, 10 + i);
  }
  // Page 1 has its own /Rotate, page 0 takes the root's 270. The /CropBox [1 1 0 0] of page 3 is
  // inverted, so its /MediaBox gives 7. Page 4 keeps its /CropBox edge 3 although a /Rotate
  // without a value follows it.
  EXPECT_EQ(d.d.pages.items[1].rotate, 90);
  EXPECT_EQ(d.d.pages.items[0].rotate, 270);
  EXPECT_EQ(d.d.pages.items[3].box_x1, 7);
  EXPECT_EQ(d.d.pages.items[4].box_x1, 3);
}

TEST(PageTree, BoxArrays) {
  // Signs and numbers without a leading zero are accepted, and so is an array whose closing
  // bracket is missing, once four numbers were read. Three numbers or a box of zero width are
  // refused.
  struct {
    std::string text;
    int ok;
    double x0, y0, x1, y1;
  } cases[] = {
      {"[0 0 612 792]", 1, 0, 0, 612, 792},
      {"[ -.5 +.5 1.25 2 ]", 1, -0.5, 0.5, 1.25, 2},
      {"[.5 0 1 1]", 1, 0.5, 0, 1, 1},
      {"[0 0 612]", 0, 0, 0, 0, 0},
      {"[0 0 0 792]", 0, 0, 0, 0, 0},
      {"[0 - 5 6]", 0, 0, 0, 0, 0},  // a lone sign is no number
      {"[0 0 5 6", 1, 0, 0, 5, 6},
      {"x", 0, 0, 0, 0, 0},
  };
  for (auto &c : cases) {
    // No row expects -1, so the value shows whether a refused array left the first output alone.
    double a = -1, b = -1, x = -1, y = -1;
    EXPECT_EQ(pdf_parse_box_array(U(c.text), L(c.text), 0, &a, &b, &x, &y), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(a, c.x0) << c.text;
      EXPECT_DOUBLE_EQ(b, c.y0);
      EXPECT_DOUBLE_EQ(x, c.x1);
      EXPECT_DOUBLE_EQ(y, c.y1);
    } else {
      EXPECT_EQ(a, -1);
    }
  }
}

}  // namespace
