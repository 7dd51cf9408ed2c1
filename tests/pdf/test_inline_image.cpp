// Tests of the inline-image reader: the normalised dictionary, the end of the
// data (known length, unfiltered size, search), what must not start an image,
// broken and truncated streams, zlib as the oracle for Flate data found by
// the search, and a mutation sweep.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pdf/inline_image.h"

namespace {

// Bytes of a literal, NULs included.
template <size_t N>
std::string B(const char (&s)[N]) {
  // N counts the literal's closing NUL, so N - 1 drops that one byte, while the pointer-and-count
  // constructor keeps the inner ones: B("\x00\x01") has N = 3 and gives 2 bytes.
  return std::string(s, N - 1);
}

// Stands in Got.data and Want.data for an image without a data range. An empty string could not do
// that, because an image may have a range of zero bytes, as in the case EmptyData.
const std::string kNoData = "<no data range>";

// What one image gave, its ranges checked against the stream.
struct Got {
  int status;
  int end_by;
  // Kept apart from dict, which is empty when the record had a null text and so cannot tell that
  // by itself.
  bool has_text;
  std::string dict;
  std::string data;
  int64_t next;
};

// The calls of one scan: the images in content order.
struct Recorder {
  // Borrowed. It must be set before a scan starts, because rec_visit takes the stream's length
  // from it and cuts each image's data out of it. scan() sets it; a test that calls
  // pdf_inline_scan with rec_visit directly has to do so itself.
  const std::string *bytes;
  std::vector<Got> images;
  std::vector<std::string> cs_asked;  // colour spaces handed to components_of
  int comps = 0;                      // what components_of answers
  // The default of -1 can never equal a count of images, so the scan then runs to its end.
  int stop_after_images = -1;         // visit returns 0 at this count
  // The next offset of the image before, 0 at the start. The following image may not begin before
  // it, which keeps the images in order and free of overlaps.
  int64_t last_next = 0;
};

// Every rule the header promises for one image record.
void check_record(const pdf_inline_image *img, int64_t len, int64_t min_begin, int index) {
  // A failing ASSERT leaves just this function, not the scan or the test that started it. The
  // sweeps therefore ask HasFatalFailure after each scan.
  ASSERT_EQ(img->index, index);
  ASSERT_GE(img->dict_begin, min_begin);
  // The range is at least two bytes long even where the stream stops right after BI, as in "q BI".
  ASSERT_GE(img->dict_end, img->dict_begin + 2);
  ASSERT_LE(img->dict_end, len);
  // Strictly greater, so that each image moves the scan forward and the same BI cannot be reported
  // again.
  ASSERT_GT(img->next, img->dict_begin);
  ASSERT_LE(img->next, len);
  // A start without an end is allowed: data_begin may be set while data_end is -1. A start at len
  // is allowed too, for an ID that is the last thing in the stream.
  ASSERT_GE(img->data_begin, -1);
  ASSERT_LE(img->data_begin, len);
  // With a data range, the order is dict_end <= data_begin <= data_end <= next, where equal data
  // offsets mean empty data. A range and an end_by other than none go together: neither occurs
  // without the other.
  if (img->data_end >= 0) {
    ASSERT_GE(img->data_begin, img->dict_end);
    ASSERT_LE(img->data_begin, img->data_end);
    ASSERT_LE(img->data_end, img->next);
    ASSERT_NE(img->end_by, pdf_inline_end_none);
  } else {
    ASSERT_EQ(img->data_end, -1);
    ASSERT_EQ(img->end_by, pdf_inline_end_none);
  }
  // A dictionary that could be read has a text even when the end of its data was not found. A bad
  // dictionary has none, even where its data were stepped over, as in MissingValueStepsOverData.
  bool text = img->status == pdf_inline_ok || img->status == pdf_inline_no_end;
  ASSERT_EQ(img->dict_text != nullptr, text);
  if (img->status == pdf_inline_ok) {
    ASSERT_GE(img->data_end, 0);
  }
  // In both cases the search for ID or EI used up the stream, so there is nothing left to resume
  // in.
  if (img->status == pdf_inline_no_end || img->status == pdf_inline_no_id) {
    ASSERT_EQ(img->next, len);
  }
  if (!text) return;
  // The text is both counted and NUL-terminated, and dict_len leaves out the NUL.
  // CollectMatchesScan relies on this when it reads a text as a C string.
  ASSERT_EQ(img->dict_text[img->dict_len], '\0');
  std::string d(img->dict_text, img->dict_len);
  ASSERT_EQ(d.compare(0, 2, "<<"), 0) << d;
  std::string tail = " >>";
  // The written length is that of the range found, not the one the stream declares: "/L 3" before
  // the data "abcde" must come out as "/Length 5". Without a range the text ends in a plain " >>".
  if (img->data_end >= 0)
    tail = " /Length " + std::to_string(img->data_end - img->data_begin) + " >>";
  // Keeps the subtraction on the next line from wrapping below zero, and keeps the opening "<<"
  // and the tail from sharing bytes. The shortest text, "<< >>", has 5 bytes: 2 and a tail of 3.
  ASSERT_GE(d.size(), tail.size() + 2);
  ASSERT_EQ(d.compare(d.size() - tail.size(), tail.size(), tail), 0) << d;
}

// Notes each colour space it is asked about, copied by its count, and gives the same answer for
// all of them. A test can thus check both when the scanner asks and what it does with the answer.
int rec_components(void *user, const uint8_t *cs, size_t n) {
  Recorder *r = (Recorder *)user;
  r->cs_asked.emplace_back((const char *)cs, n);
  return r->comps;
}

// Checks the record against the state left by the image before, then updates that state and stores
// copies of the text and data, so that a test can compare them after the scan has returned.
int rec_visit(void *user, const pdf_inline_image *img) {
  Recorder *r = (Recorder *)user;
  int64_t len = (int64_t)r->bytes->size();
  // This has to come before last_next is updated and the image is pushed: the number of images
  // stored so far is the index expected for this one.
  check_record(img, len, r->last_next, (int)r->images.size());
  r->last_next = img->next;
  Got g;
  g.status = img->status;
  g.end_by = img->end_by;
  g.has_text = img->dict_text != nullptr;
  if (g.has_text) g.dict.assign(img->dict_text, img->dict_len);
  // The offsets are applied to the Recorder's own string, not to the memory that was scanned. This
  // works because both hold the same bytes up to the length given to the scanner.
  g.data = img->data_end >= 0 ? r->bytes->substr((size_t)img->data_begin,
                                                 (size_t)(img->data_end - img->data_begin))
                              : kNoData;
  g.next = img->next;
  r->images.push_back(g);
  // Nonzero asks for the next image. With stop_after_images = 1 the first image is stored and the
  // answer is then 0.
  return (int)r->images.size() != r->stop_after_images;
}

// Scans a copy in a heap block of exactly the stream's size, so that the
// address sanitizer sees a read of even one byte past the end.
int scan(const std::string &bytes, Recorder *r) {
  // The pointer is used just while the scan runs, so a temporary such as good_stream() may be
  // passed.
  r->bytes = &bytes;
  pdf_inline_calls calls = {rec_components, rec_visit, r};
  std::vector<uint8_t> exact(bytes.begin(), bytes.end());
  // For an empty stream data() may be null; the scanner takes a null pointer with length 0 as a
  // stream without images.
  return pdf_inline_scan(exact.data(), (int64_t)exact.size(), &calls);
}

void print_text(const std::string &s, std::ostream *os) {
  // The bytes are read as unsigned so that those from 0x80 on give digit indexes from 0 to 15:
  // 0xFF is printed as \xff, where a signed char would index before the table.
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F)
      *os << c;
    else
      *os << "\\x"
          << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
  }
}

// ---------------------------------------------------------------------------
// The normalised dictionary. Each case's entries go into
//   BI <entries> ID 0123 EI Q
// whose data are "0123" by every rule (length, size or search), so the text
// must be "<< <want> /Length 4 >>".

struct DictCase {
  // Becomes part of the test's name, so it must be unique in its table and consist of letters,
  // digits and underscores, as GoogleTest demands.
  const char *name;
  const char *entries;
  // An empty string stands for a dictionary that holds nothing but the /Length added by the
  // scanner.
  const char *want;
};

// Whether a short name is expanded depends on its key: /G becomes /DeviceGray under /CS but stays
// /G under /F, /I or an unknown key, and /Fl stays as it is under /CS. Names inside a dictionary
// nested in the colour space are kept too. A run of white space shrinks to one space and comments
// vanish, but strings are copied byte for byte. A declared length is dropped, since the real one
// is appended.
const DictCase kDicts[] = {
    {"W", "/W 8", "/Width 8"},
    {"H", "/H 8", "/Height 8"},
    {"BPC", "/BPC 1", "/BitsPerComponent 1"},
    {"CS_G", "/CS /G", "/ColorSpace /DeviceGray"},
    {"CS_RGB", "/CS /RGB", "/ColorSpace /DeviceRGB"},
    {"CS_CMYK", "/CS /CMYK", "/ColorSpace /DeviceCMYK"},
    {"CS_I", "/CS /I", "/ColorSpace /Indexed"},
    {"CS_IndexedRGB", "/CS [/I /RGB 1 <ff000000ff00>]",
     "/ColorSpace [/Indexed /DeviceRGB 1 <ff000000ff00>]"},
    {"CS_IndexedG", "/CS [/I /G 3 (abcd)]", "/ColorSpace [/Indexed /DeviceGray 3 (abcd)]"},
    {"CS_IndexedCMYK", "/CS [/I /CMYK 0 <00000000>]",
     "/ColorSpace [/Indexed /DeviceCMYK 0 <00000000>]"},
    {"CS_IndexedTight", "/CS[/I/RGB 0<000000>]", "/ColorSpace [/Indexed/DeviceRGB 0<000000>]"},
    {"CS_IndexedNamedBase", "/CS [/I /CS1 1 <0000>]", "/ColorSpace [/Indexed /CS1 1 <0000>]"},
    {"CS_ResourceName", "/CS /CS0", "/ColorSpace /CS0"},
    {"CS_FullName", "/CS /DeviceRGB", "/ColorSpace /DeviceRGB"},
    {"ColorSpaceKeyAbbrValue", "/ColorSpace /G", "/ColorSpace /DeviceGray"},
    {"CS_NotInsideDict", "/CS [/I /RGB 1 << /G /RGB >>]",
     "/ColorSpace [/Indexed /DeviceRGB 1 << /G /RGB >>]"},
    {"CS_FilterNameKept", "/CS /Fl", "/ColorSpace /Fl"},
    {"F_AHx", "/F /AHx", "/Filter /ASCIIHexDecode"},
    {"F_A85", "/F /A85", "/Filter /ASCII85Decode"},
    {"F_LZW", "/F /LZW", "/Filter /LZWDecode"},
    {"F_Fl", "/F /Fl", "/Filter /FlateDecode"},
    {"F_RL", "/F /RL", "/Filter /RunLengthDecode"},
    {"F_CCF", "/F /CCF", "/Filter /CCITTFaxDecode"},
    {"F_DCT", "/F /DCT", "/Filter /DCTDecode"},
    {"F_Array", "/F [/AHx /A85 /LZW /Fl /RL /CCF /DCT]",
     "/Filter [/ASCIIHexDecode /ASCII85Decode /LZWDecode /FlateDecode /RunLengthDecode "
     "/CCITTFaxDecode /DCTDecode]"},
    {"FilterKeyAbbrValue", "/Filter [/Fl]", "/Filter [/FlateDecode]"},
    {"F_ColourNameKept", "/F /G", "/Filter /G"},
    {"F_FullName", "/F /FlateDecode", "/Filter /FlateDecode"},
    {"DP", "/DP << /K -1 /Columns 8 /BlackIs1 true >>",
     "/DecodeParms << /K -1 /Columns 8 /BlackIs1 true >>"},
    {"DP_Array", "/DP [null << /Predictor 15 /Colors 3 >>]",
     "/DecodeParms [null << /Predictor 15 /Colors 3 >>]"},
    {"DP_Nested", "/DP << /A << /B [1 2 << /C (x) >>] >> /D [[0.5 -.5]] >>",
     "/DecodeParms << /A << /B [1 2 << /C (x) >>] >> /D [[0.5 -.5]] >>"},
    {"IM", "/IM true", "/ImageMask true"},
    {"D", "/D [1 0]", "/Decode [1 0]"},
    {"I", "/I true", "/Interpolate true"},
    {"I_KeyAndValue", "/CS /I /I false", "/ColorSpace /Indexed /Interpolate false"},
    {"I_NameValueKept", "/I /G", "/Interpolate /G"},
    {"L_Dropped", "/L 4", ""},
    {"Length_Dropped", "/W 1 /Length 4 /H 1", "/Width 1 /Height 1"},
    {"FullKeysKept", "/Width 8 /Height 2 /BitsPerComponent 8",
     "/Width 8 /Height 2 /BitsPerComponent 8"},
    {"OtherKeyKept", "/Intent /RelativeColorimetric", "/Intent /RelativeColorimetric"},
    {"OtherNamesKept", "/Foo /G /Bar [/RGB /Fl]", "/Foo /G /Bar [/RGB /Fl]"},
    {"DuplicateKept", "/W 8 /W 9", "/Width 8 /Width 9"},
    {"EscapedNameKept", "/#57 8", "/#57 8"},
    {"CommentBetweenEntries", "/W 8 % BI /W 1 ID EI\n/H 2", "/Width 8 /Height 2"},
    {"CommentInsideValue", "/D [1 %c ]\n0]", "/Decode [1 0]"},
    {"WhiteSpaceRuns", "/D\r\n[ 1\t\r\n0 ]\n/W\t8", "/Decode [ 1 0 ] /Width 8"},
    {"StringVerbatim", "/N (a (nested\n) \\) str)", "/N (a (nested\n) \\) str)"},
    {"HexVerbatim", "/S <41 42>", "/S <41 42>"},
    {"Booleans", "/IM false /I true", "/ImageMask false /Interpolate true"},
    {"NullValue", "/F null", "/Filter null"},
    {"EmptyDict", "", ""},
};

// GoogleTest finds this function by the argument's type and uses it to show a case in its output,
// in place of a dump of the struct's bytes.
[[maybe_unused]] void PrintTo(const DictCase &c, std::ostream *os) {
  *os << c.name << ": ";
  print_text(c.entries, os);
}

class InlineDict : public ::testing::TestWithParam<DictCase> {};

TEST_P(InlineDict, Normalised) {
  const DictCase &c = GetParam();
  // The blank before ID ends the last entry. An entry text that ends in a comment would need its
  // own newline, or the comment would swallow the ID.
  std::string s = std::string("q BI ") + c.entries + " ID 0123 EI Q";
  Recorder r;
  // Fatal, because the lines below index images[0].
  ASSERT_EQ(scan(s, &r), 1);
  ASSERT_EQ(r.images[0].status, pdf_inline_ok);
  // The blank after "<<" belongs to the entries: "/Width 8" gives "<< /Width 8 /Length 4 >>", and
  // an empty want gives "<< /Length 4 >>" with a single blank.
  std::string want = std::string("<<") + (*c.want ? " " : "") + c.want + " /Length 4 >>";
  EXPECT_EQ(r.images[0].dict, want);
  EXPECT_EQ(r.images[0].data, "0123");
}

INSTANTIATE_TEST_SUITE_P(Inline, InlineDict, ::testing::ValuesIn(kDicts),
                         [](const auto &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Whole streams: each image's status, how its end was found, its text (null:
// check only that there is none / any) and its data.

struct Want {
  int status;
  int end_by;
  const char *dict;  // exact normalised text; "" for any, nullptr for none
  std::string data;  // kNoData: no data range
};

struct StreamCase {
  const char *name;
  // A std::string rather than a C string, because image data may hold NUL bytes; literals that
  // contain one go through B().
  std::string stream;
  // In content order, one for each BI that starts an image, broken ones included. An empty list
  // means that nothing in the stream may count as an image.
  std::vector<Want> images;
  int comps;  // what components_of answers
};

[[maybe_unused]] void PrintTo(const StreamCase &c, std::ostream *os) {
  *os << c.name << ": ";
  print_text(c.stream, os);
}

// 64 bytes of 8 x 8 grey samples holding " EI Q " and "\nEI\n": a search that
// trusted the first EI would cut them short.
std::string gray64() {
  std::string d(64, '\x7f');
  // This replacement and the next put in as many bytes as they take out, so the string stays at 64
  // bytes, the size that 8 x 8 samples of 8 bits need.
  d.replace(5, 6, " EI Q ");
  d.replace(30, 4, "\nEI\n");
  d[63] = '\x01';
  return d;
}

// Filtered data of unknown length whose inner EIs are followed by garbage.
std::string garbage_eis() {
  // In the first half most EIs run into binary bytes or are not delimited. In the second half they
  // are followed by readable text that is still no valid content, such as <zz>, which is not
  // hexadecimal, and the unknown operator foo. The cases that use this string expect all of it
  // back as data, so none of these may end the image.
  return B("\x78\x9c\x01 EI \x80\x81\x82 EI\x01\x02 EI\n\x00Q\nEIx EI) xEI \x05EI") +
         B(" EI <zz> Tj EI foo Q EI ID EI EI\x7f");
}

// A JPEG-like byte string: markers, then entropy-coded bytes with EIs in them.
std::string fake_jpeg() {
  // The three pieces have 20, 17 and 25 bytes, together the 62 that the DCT cases expect as
  // /Length; a change here has to be carried over to them.
  return B("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00") +
         B("\xff\xc0\x00\x0b\x08\x00\x04\x00\x04\x01\x01\x11\x00\xff\xda\x00\x08") +
         B("\x01\x01\x00\x00\x3f\x00\x12 EI\x00\x91 EI\n\xe3\x88 EI \x80\xff\xd9");
}

// The cases pin down how the end is chosen. A declared length or a computed size counts only if a
// delimited EI follows it: "/L 3" on "abcde EI" does not fit, so the search takes over and finds 5
// bytes. The search takes the first EI after which the content reads on, even if that joins two
// images. If no EI passes, the first one is taken as a guess. Without any delimited EI the image
// has no end.
std::vector<StreamCase> stream_cases() {
  // Serves both as the data in a stream and as the data wanted back, so a scan that stopped at the
  // EI after byte 5 or the one after byte 30 would show as a shorter string.
  const std::string g = gray64();
  const std::string ok_gray = "<< /Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceGray";
  // Sizes count whole bytes per row: 9 one-bit mask samples take 2 bytes, so 2 rows take 4,
  // whatever /BPC says. In SizeOverflowSearches 4294967296 squared is 2 to the 64th, and
  // 9999999999999999999 alone is beyond int64_t, so no size may be used. In DictAtCap "BI /N ("
  // has 7 bytes and ") ID" has 4, which with 65525 letters makes 65536; DictOverCap has one letter
  // more and is refused.
  return {
      {"UnfilteredSizeWithEIInside",
       "q BI /W 8 /H 8 /BPC 8 /CS /G ID " + g + "\nEI Q",
       {{pdf_inline_ok, pdf_inline_end_size, "", g}},
       0},
      {"LengthWithEIInside",
       "BI /W 8 /H 8 /BPC 8 /CS /G /F /Fl /L 64 ID " + g + " EI",
       {{pdf_inline_ok, pdf_inline_end_length,
         "<< /Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /FlateDecode "
         "/Length 64 >>",
         g}},
       0},
      {"FullLengthKey",
       "BI /W 8 /H 8 /BPC 8 /CS /G /F /Fl /Length 64 ID " + g + "\r\nEI\n",
       {{pdf_inline_ok, pdf_inline_end_length, "", g}},
       0},
      {"SearchSkipsGarbageAfterEI",
       "BI /W 8 /H 8 /BPC 8 /CS /G /F /Fl ID " + garbage_eis() + "\nEI Q",
       {{pdf_inline_ok, pdf_inline_end_search, "", garbage_eis()}},
       0},
      {"WrongSizeFallsBackToSearch",  // 9 x 8 declared: the check after 72 bytes fails
       "BI /W 9 /H 8 /BPC 8 /CS /G ID " + garbage_eis() + "\nEI Q" + std::string(100, ' '),
       {{pdf_inline_ok, pdf_inline_end_search, "", garbage_eis()}},
       0},
      {"WrongLengthFallsBackToSearch",
       "BI /F /Fl /L 3 ID abcde EI Q",
       {{pdf_inline_ok, pdf_inline_end_search, "<< /Filter /FlateDecode /Length 5 >>", "abcde"}},
       0},
      {"LengthPastEndFallsBackToSearch",
       "BI /F /Fl /L 999999 ID abcde EI",
       {{pdf_inline_ok, pdf_inline_end_search, "<< /Filter /FlateDecode /Length 5 >>", "abcde"}},
       0},
      {"KnownLengthNeedsDelimitedEI",
       "BI /W 2 /H 1 /BPC 8 /CS /G ID abEIx EI",
       {{pdf_inline_ok, pdf_inline_end_search, "", "abEIx"}},
       0},
      {"NegativeLengthIgnored",
       "BI /W 5 /H 1 /BPC 8 /CS /G /L -5 ID abcde EI",
       {{pdf_inline_ok, pdf_inline_end_size, "", "abcde"}},
       0},
      {"DCTBySearch",
       "q BI /W 4 /H 4 /BPC 8 /CS /G /F /DCT ID " + fake_jpeg() + "\nEI Q",
       {{pdf_inline_ok, pdf_inline_end_search,
         "<< /Width 4 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /DCTDecode "
         "/Length 62 >>",
         fake_jpeg()}},
       0},
      // An end of line before EI is not data, whether the search or the guess
      // finds the EI; the counted rules keep every byte they count.
      {"DCTCrLfBeforeEI",
       "q BI /W 4 /H 4 /BPC 8 /CS /G /F /DCT ID " + fake_jpeg() + "\r\nEI Q",
       {{pdf_inline_ok, pdf_inline_end_search,
         "<< /Width 4 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /DCTDecode "
         "/Length 62 >>",
         fake_jpeg()}},
       0},
      {"GuessCrLfBeforeEI",
       "BI /F /Fl ID \x01\r\nEI foo \x02\r\nEI bar",
       {{pdf_inline_ok, pdf_inline_end_guess, "", "\x01"}},
       0},
      {"EmptyDataCrLf",
       "BI /F /Fl ID \r\nEI Q",
       {{pdf_inline_ok, pdf_inline_end_search, "<< /Filter /FlateDecode /Length 0 >>", ""}},
       0},
      {"CRBeforeEI",
       "BI /F /Fl ID ab\rEI Q",
       {{pdf_inline_ok, pdf_inline_end_search, "", "ab"}},
       0},
      {"CRBeforeSpaceIsData",  // only the white space right before EI ends the data
       "BI /F /Fl ID ab\r EI Q",
       {{pdf_inline_ok, pdf_inline_end_search, "", "ab\r"}},
       0},
      {"LengthKeepsCR",
       "BI /F /Fl /L 3 ID ab\r\r\nEI Q",
       {{pdf_inline_ok, pdf_inline_end_length, "", "ab\r"}},
       0},
      {"SizeKeepsCR",
       "BI /W 3 /H 1 /BPC 8 /CS /G ID ab\r\nEI Q",
       {{pdf_inline_ok, pdf_inline_end_size, "", "ab\r"}},
       0},
      {"IndexedHexLookup",  // 4 two-bit samples a row: 1 byte, 2 rows
       "BI /W 4 /H 2 /BPC 2 /CS [/I /RGB 3 <ff0000 00ff00\n0000ff ffffff>] ID \x1b\xe4 EI",
       {{pdf_inline_ok, pdf_inline_end_size,
         "<< /Width 4 /Height 2 /BitsPerComponent 2 /ColorSpace [/Indexed /DeviceRGB 3 <ff0000 "
         "00ff00\n0000ff ffffff>] /Length 2 >>",
         "\x1b\xe4"}},
       0},
      {"IndexedBinaryLookup",
       B("BI /W 2 /H 1 /BPC 8 /CS [/I /G 1 (\x00\xff)] ID \x00\x01\nEI"),
       {{pdf_inline_ok, pdf_inline_end_size, "", B("\x00\x01")}},
       0},
      {"ImageMaskSize",  // 9 one-bit samples a row: 2 bytes, 2 rows
       "BI /IM true /W 9 /H 2 /BPC 8 ID \xff EI EI Q",
       {{pdf_inline_ok, pdf_inline_end_size, "", "\xff EI"}},
       0},
      {"RGBFourBitSize",  // 3 x 3 x 4 bits = 36 bits: 5 bytes a row
       "BI /W 3 /H 2 /BPC 4 /CS /RGB ID 0123456789 EI",
       {{pdf_inline_ok, pdf_inline_end_size, "", "0123456789"}},
       0},
      {"CMYKSize",
       "BI /W 1 /H 2 /BPC 8 /CS /DeviceCMYK ID abcdefgh EI",
       {{pdf_inline_ok, pdf_inline_end_size, "", "abcdefgh"}},
       0},
      {"CalRGBArraySize",
       "BI /W 2 /H 1 /BPC 8 /CS [/CalRGB << /Gamma [2.2 2.2 2.2] >>] ID \x01 EI\x02\x03 EI",
       {{pdf_inline_ok, pdf_inline_end_size, "", "\x01 EI\x02\x03"}},
       0},
      {"LabSize",
       "BI /W 1 /H 1 /BPC 8 /CS [/Lab << >>] ID a Q EI",
       {{pdf_inline_ok, pdf_inline_end_size, "", "a Q"}},
       0},
      {"CalCMYKArraySize",  // 8 bytes, " EI Q " inside: not asked of the caller
       "BI /W 2 /H 1 /BPC 8 /CS [/CalCMYK << >>] ID \x01 EI Q \x02\nEI Q",
       {{pdf_inline_ok, pdf_inline_end_size, "", "\x01 EI Q \x02"}},
       0},
      {"SeparationArraySize",  // one component whatever the alternate space
       "BI /W 6 /H 1 /BPC 8 /CS [/Separation /Spot /CMYK << /FunctionType 2 /N 1 >>] "
       "ID \x01 EI Q\nEI Q",
       {{pdf_inline_ok, pdf_inline_end_size,
         "<< /Width 6 /Height 1 /BitsPerComponent 8 /ColorSpace [/Separation /Spot /DeviceCMYK "
         "<< /FunctionType 2 /N 1 >>] /Length 6 >>",
         "\x01 EI Q"}},
       0},
      {"NamedSpaceFromCaller",  // components_of says 3: 12 bytes, " EI Q " inside
       "BI /W 2 /H 2 /BPC 8 /CS /CS0 ID ab EI Q cdef\nEI Q",
       {{pdf_inline_ok, pdf_inline_end_size,
         "<< /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /CS0 /Length 12 >>",
         "ab EI Q cdef"}},
       3},
      {"NamedSpaceUnknown",  // components_of says 0: the search takes the first EI
       "BI /W 2 /H 2 /BPC 8 /CS /CS0 ID ab EI Q cdef\nEI Q",
       {{pdf_inline_ok, pdf_inline_end_search, "", "ab"}},
       0},
      {"SizeOverflowSearches",
       "BI /W 4294967296 /H 4294967296 /BPC 16 /CS /CMYK ID 0123 EI "
       "BI /W 999999999999999999 /H 1 /BPC 32 /CS /G ID 0123 EI "
       "BI /W 9999999999999999999 /H 1 /BPC 8 /CS /G ID 0123 EI",
       {{pdf_inline_ok, pdf_inline_end_search, "", "0123"},
        {pdf_inline_ok, pdf_inline_end_search, "", "0123"},
        {pdf_inline_ok, pdf_inline_end_search, "", "0123"}},
       0},
      {"UnreadableNumbersSearch",
       "BI /W 8.0 /H 1 /BPC 8 /CS /G ID 01234567 EI",
       {{pdf_inline_ok, pdf_inline_end_search, "", "01234567"}},
       0},
      {"EmptyFilterArrayIsUnfiltered",
       "BI /W 2 /H 1 /BPC 8 /CS /G /F [ ] ID ab EI",
       {{pdf_inline_ok, pdf_inline_end_size, "", "ab"}},
       0},
      {"StringsCommentsAndNamesStartNothing",
       "BT (BI /W 1 ID x EI) Tj (\\) BI (ID) EI) Tj <4249> Tj ET\n"
       "% BI /W 1 /H 1 ID x EI\n/BI /ID /EI 3 0 obj",
       {},
       0},
      {"NestedDecodeParms",
       std::string("BI /W 8 /H 8 /IM true /F /CCF /DP << /K -1 /Columns 8 /Rows 8 /N << /A [1 << "
                   "/B 2 >>] >> ") +
           B(">> ID \x26\xa0 EI \x10\x00\x10\nEI"),
       {{pdf_inline_ok, pdf_inline_end_search,
         "<< /Width 8 /Height 8 /ImageMask true /Filter /CCITTFaxDecode /DecodeParms << /K -1 "
         "/Columns 8 /Rows 8 /N << /A [1 << /B 2 >>] >> >> /Length 9 >>",
         B("\x26\xa0 EI \x10\x00\x10")}},
       0},
      {"SeveralImagesAndDos",
       "q /Im1 Do Q BI /W 2 /H 1 /BPC 8 /CS /G ID ab EI /Fm1 Do "
       "BI /F /AHx ID 6162> EI q 5 Do /Im2 Do Q BI /IM true /W 8 /H 1 ID \xff EI",
       {{pdf_inline_ok, pdf_inline_end_size, "", "ab"},
        {pdf_inline_ok, pdf_inline_end_search, "<< /Filter /ASCIIHexDecode /Length 5 >>", "6162>"},
        {pdf_inline_ok, pdf_inline_end_size, "", "\xff"}},
       0},
      {"EIFollowedByDelimiter",
       "BI /F /Fl ID xy\nEI/Im1 Do",
       {{pdf_inline_ok, pdf_inline_end_search, "", "xy"}},
       0},
      {"EmptyData",
       "BI /F /Fl ID EI Q",
       {{pdf_inline_ok, pdf_inline_end_search, "<< /Filter /FlateDecode /Length 0 >>", ""}},
       0},
      {"IDWithoutWhiteSpace",
       "BI /W 2 /H 1 /BPC 8 /CS /G ID\x01\x02 EI",
       {{pdf_inline_ok, pdf_inline_end_size, "", "\x01\x02"}},
       0},
      {"OnlyOneWhiteSpaceAfterID",
       "BI /W 2 /H 1 /BPC 8 /CS /G ID\n\nx EI",
       {{pdf_inline_ok, pdf_inline_end_size, "", "\nx"}},
       0},
      {"AtEndBySize",
       "q BI /W 2 /H 1 /BPC 8 /CS /G ID \x01\x02 EI",
       {{pdf_inline_ok, pdf_inline_end_size, "", "\x01\x02"}},
       0},
      {"AtEndBySearch",
       "q BI /F /Fl ID \x01\x02 EI\x03\nEI",
       {{pdf_inline_ok, pdf_inline_end_search, "", "\x01\x02 EI\x03"}},
       0},
      {"GuessWhenNothingParsesOn",  // an unknown operator after every EI
       "BI /F /Fl ID \x01 EI foo \x02\nEI bar",
       {{pdf_inline_ok, pdf_inline_end_guess, "", "\x01"}},
       0},
      {"GuessesAfterGuess",
       "BI /F /Fl ID a EI foo BI /F /Fl ID b EI bar",
       {{pdf_inline_ok, pdf_inline_end_guess, "", "a"},
        {pdf_inline_ok, pdf_inline_end_guess, "", "b"}},
       0},
      {"FirstParsingEIWins",  // the rule, even where it joins two broken images
       "BI /F /Fl ID a EI foo BI /F /Fl ID b EI Q",
       {{pdf_inline_ok, pdf_inline_end_search, "", "a EI foo BI /F /Fl ID b"}},
       0},
      {"ParsesOnRules",  // each inner EI breaks one rule; the last passes
       B("BI /F /Fl ID a EI\x00 b EI \x01 c EI (x\x01 d EI [1 2 3 4 5 6 7 8 9 10] TJ"),
       {{pdf_inline_ok, pdf_inline_end_search, "", B("a EI\x00 b EI \x01 c EI (x\x01 d")}},
       0},
      {"ParsesOnAcceptsContent",
       "BI /F /Fl ID a EI x EI (s\x01\xff) Tj <4 1> [/a << /b 1 >>] q %ok\nEI",
       {{pdf_inline_ok, pdf_inline_end_search, "", "a EI x"}},
       0},
      {"BIWithoutID",
       "q BI /W 1 /H 1",
       {{pdf_inline_no_id, pdf_inline_end_none, nullptr, kNoData}},
       0},
      {"BIAtEnd", "q BI", {{pdf_inline_no_id, pdf_inline_end_none, nullptr, kNoData}}, 0},
      {"StringRunsToEnd",
       "BI /N (abc EI",
       {{pdf_inline_no_id, pdf_inline_end_none, nullptr, kNoData}},
       0},
      {"ArrayRunsToEnd",
       "BI /D [1 0",
       {{pdf_inline_no_id, pdf_inline_end_none, nullptr, kNoData}},
       0},
      {"IDAtEnd",
       "BI /W 1 /H 1 /BPC 8 /CS /G ID",
       {{pdf_inline_no_end, pdf_inline_end_none,
         "<< /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray >>", kNoData}},
       0},
      {"IDWithoutEI",
       "BI /W 2 /H 2 /BPC 8 /CS /G ID \x01\x02 EIx /Im1 Do",
       {{pdf_inline_no_end, pdf_inline_end_none, "", kNoData}},
       0},
      {"BadDictResumes",  // an operator among the entries
       "BI /W 1 q /Im1 Do Q BI /W 2 /H 1 /BPC 8 /CS /G ID \x01\x02 EI",
       {{pdf_inline_bad_dict, pdf_inline_end_none, nullptr, kNoData},
        {pdf_inline_ok, pdf_inline_end_size, "", "\x01\x02"}},
       0},
      {"BadKeyResumes",
       "BI 8 /W (x) Tj BI /F /Fl ID a EI",
       {{pdf_inline_bad_dict, pdf_inline_end_none, nullptr, kNoData},
        {pdf_inline_ok, pdf_inline_end_search, "", "a"}},
       0},
      {"MissingValueStepsOverData",  // ID where a value belongs: the data are skipped
       "BI /W 1 /H ID \x01 BI /Im1 Do EI BI /F /Fl ID z EI",
       {{pdf_inline_bad_dict, pdf_inline_end_search, nullptr, "\x01 BI /Im1 Do"},
        {pdf_inline_ok, pdf_inline_end_search, "", "z"}},
       0},
      {"IDInsideArray",
       "BI /D [1 ID \x01\x02 EI Q",
       {{pdf_inline_bad_dict, pdf_inline_end_search, nullptr, "\x01\x02"}},
       0},
      {"UnbalancedCloser",
       "BI /D [1 >> ID x EI",
       {{pdf_inline_bad_dict, pdf_inline_end_none, nullptr, kNoData}},
       0},
      {"BraceValue",
       "BI /D { ID x EI",
       {{pdf_inline_bad_dict, pdf_inline_end_none, nullptr, kNoData}},
       0},
      {"DepthAtCap",
       "BI /D " + std::string(32, '[') + std::string(32, ']') + " /F /Fl ID x EI",
       {{pdf_inline_ok, pdf_inline_end_search, "", "x"}},
       0},
      {"DepthOverCap",
       "BI /D " + std::string(33, '[') + std::string(33, ']') + " ID x EI",
       {{pdf_inline_bad_dict, pdf_inline_end_none, nullptr, kNoData}},
       0},
      {"DictAtCap",  // BI to the end of ID: exactly the cap
       "BI /N (" + std::string(65536 - 11, 'x') + ") ID x EI",
       {{pdf_inline_ok, pdf_inline_end_search, "", "x"}},
       0},
      {"DictOverCap",
       "BI /N (" + std::string(65536 - 10, 'x') + ") ID x EI",
       {{pdf_inline_bad_dict, pdf_inline_end_none, nullptr, kNoData}},
       0},
      {"EmptyStream", "", {}, 0},
  };
}

class InlineStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(InlineStream, Images) {
  const StreamCase &c = GetParam();
  Recorder r;
  r.comps = c.comps;
  // The returned count and the number of visits must both match before the loop indexes the two
  // lists side by side.
  ASSERT_EQ(scan(c.stream, &r), (int)c.images.size());
  ASSERT_EQ(r.images.size(), c.images.size());
  for (size_t i = 0; i < c.images.size(); i++) {
    const Want &w = c.images[i];
    const Got &g = r.images[i];
    SCOPED_TRACE("image " + std::to_string(i));
    EXPECT_EQ(g.status, w.status);
    EXPECT_EQ(g.end_by, w.end_by);
    // A null dict in the table means that the record must carry no text, which is the rule for
    // broken dictionaries.
    EXPECT_EQ(g.has_text, w.dict != nullptr);
    // An empty want accepts whatever text there is; the line above has already checked that one
    // exists.
    if (w.dict && *w.dict) {
      EXPECT_EQ(g.dict, w.dict);
    }
    EXPECT_EQ(g.data, w.data);
  }
}

INSTANTIATE_TEST_SUITE_P(Inline, InlineStream, ::testing::ValuesIn(stream_cases()),
                         [](const auto &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Order, callbacks, the list

TEST(Inline, ComponentsAskedWithNormalisedSpace) {
  std::string s =
      "BI /W 1 /H 1 /BPC 8 /CS /CS0 ID abc EI "
      "BI /W 1 /H 1 /BPC 8 /CS [/DeviceN [/Spot] /CMYK /Fn] ID d EI "
      "BI /W 1 /H 1 /BPC 8 /CS /G ID e EI BI /W 1 /CS /CS1 ID f EI BI /F /Fl /CS /CS2 ID g EI";
  Recorder r;
  // At 3 components of 8 bits a 1 x 1 image has 3 bytes. That fits "abc" in the first image, but
  // in the second it would take "d E" and leave a lone I, so that image is ended by the search.
  r.comps = 3;
  ASSERT_EQ(scan(s, &r), 5);
  // asked only where the size needs the answer: not for /G, nor without /H, nor filtered
  std::vector<std::string> want = {"/CS0", "[/DeviceN [/Spot] /DeviceCMYK /Fn]"};
  // The caller sees the space as the normalised dictionary writes it, with /CMYK already expanded,
  // even inside an array.
  EXPECT_EQ(r.cs_asked, want);
  EXPECT_EQ(r.images[0].data, "abc");
  EXPECT_EQ(r.images[0].end_by, pdf_inline_end_size);
  EXPECT_EQ(r.images[1].end_by, pdf_inline_end_search);  // 3 bytes, then not EI
  EXPECT_EQ(r.images[1].data, "d");
}

TEST(Inline, ComponentsOutOfRangeAreUnknown) {
  for (int comps : {-1, 0, k_pdf_inline_max_components + 1}) {
    // One component would give a size of 1 byte, which fits "a". The end being a guess shows that
    // the answer was refused; zz and yy are unknown operators, so the search accepts neither EI.
    std::string s = "BI /W 1 /H 1 /BPC 8 /CS /CS0 ID a EI zz EI yy";
    Recorder r;
    r.comps = comps;
    ASSERT_EQ(scan(s, &r), 1);
    EXPECT_EQ(r.images[0].end_by, pdf_inline_end_guess) << comps;
    EXPECT_EQ(r.images[0].data, "a") << comps;
  }
}

TEST(Inline, VisitStopsTheScan) {
  std::string s = "BI /F /Fl ID a EI /Im1 Do BI /F /Fl ID b EI";
  Recorder r;
  r.stop_after_images = 1;
  // The image at which visit returned 0 still counts, so the result is 1 and not 0.
  EXPECT_EQ(scan(s, &r), 1);
  EXPECT_EQ(r.images.size(), 1u);
}

TEST(Inline, NullCallsAndBadArguments) {
  std::string s = "BI /F /Fl ID a EI BI /CS /CS0 /W 1 /H 1 /BPC 8 ID b EI";
  // Without callbacks the scan just counts. The second image names a colour space that nobody can
  // be asked about, so its size stays unknown and its end has to come from the search.
  EXPECT_EQ(pdf_inline_scan((const uint8_t *)s.data(), (int64_t)s.size(), nullptr), 2);
  pdf_inline_calls none = {};
  // A struct whose members are all null behaves like a null struct: each callback is optional.
  EXPECT_EQ(pdf_inline_scan((const uint8_t *)s.data(), (int64_t)s.size(), &none), 2);
  EXPECT_EQ(pdf_inline_scan(nullptr, 0, nullptr), 0);
  // Bad arguments give -1, which cannot be mistaken for a count; a null pointer is bad only
  // together with a length other than 0.
  EXPECT_EQ(pdf_inline_scan(nullptr, 5, nullptr), -1);
  EXPECT_EQ(pdf_inline_scan((const uint8_t *)s.data(), -1, nullptr), -1);
}

// The bytes after the stream's end are never looked at: a stream cut inside
// a buffer of "EI Q" gives what the cut stream alone gives.
TEST(Inline, NothingReadPastTheEnd) {
  std::string full = "BI /F /Fl ID abc EI Q";
  for (size_t cut = 0; cut <= full.size(); cut++) {
    std::string alone = full.substr(0, cut);
    // The added bytes would complete an image that the cut leaves open. At cut = 16 the stream is
    // "BI /F /Fl ID abc", which has no end, but one look past the cut would find "\nEI Q" and
    // report the data "abc".
    std::string padded = alone + "\nEI Q";
    Recorder a, b;
    int na = scan(alone, &a);
    pdf_inline_calls calls = {rec_components, rec_visit, &b};
    b.bytes = &alone;  // records checked against the cut length
    // Calls the scanner directly, because scan() would copy just the bytes it is given and so
    // could not place others behind the end.
    int nb = pdf_inline_scan((const uint8_t *)padded.data(), (int64_t)cut, &calls);
    ASSERT_EQ(na, nb) << cut;
    for (size_t i = 0; i < a.images.size(); i++) {
      EXPECT_EQ(a.images[i].data, b.images[i].data) << cut;
      EXPECT_EQ(a.images[i].status, b.images[i].status) << cut;
    }
  }
}

TEST(Inline, CollectMatchesScan) {
  // Four records of different kinds: an end found by size, a bad dictionary broken off at q, an
  // end found by the search, and a BI with nothing after it. The list must also keep the two
  // without a text.
  std::string s = "BI /W 2 /H 1 /BPC 8 /CS /CS0 ID ab EI BI /W 1 q BI /F /A85 ID 9jqo~> EI BI";
  Recorder r;
  r.comps = 1;
  ASSERT_EQ(scan(s, &r), 4);
  pdf_inline_list l;
  // Passed to rec_components alone, which uses just cs_asked and comps, so its bytes need not be
  // set.
  Recorder user;
  user.comps = 1;
  ASSERT_EQ(
      pdf_inline_collect((const uint8_t *)s.data(), (int64_t)s.size(), rec_components, &user, &l),
      4);
  ASSERT_EQ(l.count, 4);
  // Asked once, for the first image; collecting does not scan the stream a second time with the
  // same callback.
  EXPECT_EQ(user.cs_asked, std::vector<std::string>{"/CS0"});
  for (int i = 0; i < l.count; i++) {
    const pdf_inline_image &img = l.items[i];
    EXPECT_EQ(img.index, i);
    EXPECT_EQ(img.status, r.images[i].status);
    EXPECT_EQ(img.next, r.images[i].next);
    ASSERT_EQ(img.dict_text != nullptr, r.images[i].has_text);
    if (img.dict_text) {
      EXPECT_EQ(std::string(img.dict_text, img.dict_len), r.images[i].dict);
    }
  }
  EXPECT_EQ(std::string(l.items[2].dict_text), "<< /Filter /ASCII85Decode /Length 6 >>");
  pdf_inline_list_free(&l);
  EXPECT_EQ(l.items, nullptr);
  EXPECT_EQ(l.count, 0);
  pdf_inline_list_free(&l);  // harmless twice
  // After a failed call the list is empty, so its count can be read without looking at the result
  // first.
  EXPECT_EQ(pdf_inline_collect(nullptr, 3, nullptr, nullptr, &l), -1);
  EXPECT_EQ(l.count, 0);
}

// ---------------------------------------------------------------------------
// zlib as the oracle: Flate data of unknown length, found by the search, must
// be exactly the deflated bytes and inflate to the samples. Stored blocks
// (level 0) put the payload's own "EI"s into the data unchanged.

struct FlateCase {
  const char *name;
  std::string payload;
  int level;
};

class InlineFlate : public ::testing::TestWithParam<FlateCase> {};

std::string deflate(const std::string &in, int level) {
  // An upper limit for the compressed size, so compress2 cannot fail for want of room. The call
  // then overwrites n with the real size, to which the string is cut.
  uLongf n = compressBound((uLong)in.size());
  std::string out(n, '\0');
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot stand
  // in a function that returns a string.
  EXPECT_EQ(compress2((Bytef *)&out[0], &n, (const Bytef *)in.data(), (uLong)in.size(), level),
            Z_OK);
  out.resize(n);
  return out;
}

// The caller passes the payload's size as the room for the output. Data cut short do not inflate
// and give the marker text. Bytes behind the end of the zlib stream would go unnoticed here, which
// is why check_flate also compares the data with the deflated bytes.
std::string inflate_all(const std::string &in, size_t size) {
  std::string out(size, '\0');
  uLongf n = size;
  if (uncompress((Bytef *)&out[0], &n, (const Bytef *)in.data(), (uLong)in.size()) != Z_OK)
    return "<inflate failed>";
  out.resize(n);
  return out;
}

void check_flate(const std::string &payload, int level) {
  std::string z = deflate(payload, level);
  // The same data three times, each with another separator before EI: a newline, a blank, and CR
  // LF at the very end of the stream. The first image declares all it takes to compute a size, but
  // since it is filtered that size says nothing about the stored bytes, and the end must still
  // come from the search.
  std::string s = "q BI /W " + std::to_string(payload.size()) + " /H 1 /BPC 8 /CS /G /F /Fl ID " +
                  z + "\nEI Q BI /F /Fl ID " + z + " EI BI /F /Fl ID " + z + "\r\nEI";
  Recorder r;
  ASSERT_EQ(scan(s, &r), 3);
  for (const Got &g : r.images) {
    EXPECT_EQ(g.status, pdf_inline_ok);
    EXPECT_EQ(g.end_by, pdf_inline_end_search);
    EXPECT_EQ(g.data, z);
    EXPECT_EQ(inflate_all(g.data, payload.size()), payload);
  }
}

TEST_P(InlineFlate, SearchFindsTheDeflatedBytes) {
  check_flate(GetParam().payload, GetParam().level);
}

std::vector<FlateCase> flate_cases() {
  std::string ramp;
  // The cast keeps the low byte, so the ramp wraps: i = 40 gives 280 + 3 = 283, stored as 27. The
  // slow second term shifts each round a little against the one before.
  for (int i = 0; i < 4096; i++) ramp += (char)(i * 7 + i / 13);
  // At level 0 the payload stands in the data as it is. Even in StoredEIAtEnd the payload's EI is
  // not the end of the data, because zlib puts a 4-byte checksum behind it.
  return {
      {"Text", "some samples", 9},
      {"StoredEIGarbage", B("\x80 EI \x01\x02\nEI\n\x89PNG EI\x00 EI (\x01"), 0},
      {"StoredEIUnknownOperator", "ab EI foo EI bar EI\tzz", 0},
      {"StoredEIAtEnd", "tail EI", 0},
      {"Ramp", ramp, 6},
      {"RampStored", ramp, 0},
  };
}

INSTANTIATE_TEST_SUITE_P(Inline, InlineFlate, ::testing::ValuesIn(flate_cases()),
                         [](const auto &i) { return std::string(i.param.name); });

// Random samples, compressed at random levels: what real Flate images look like.
TEST(Inline, SearchOnRandomFlateData) {
  // The fixed seed and the plain use of rng() give the same inputs on every run, so the round
  // number in a failure message is enough to find the input again.
  std::mt19937 rng(15);
  for (int i = 0; i < 400; i++) {
    // From 1 to 3000 bytes: the payload is never empty, so the image's width is at least 1.
    std::string p(1 + rng() % 3000, '\0');
    int kind = (int)(rng() % 3);
    for (char &c : p)
      c = kind == 0 ? (char)rng() : kind == 1 ? " EI\n"[rng() % 4] : (char)(rng() % 16);
    SCOPED_TRACE(i);
    check_flate(p, (int)(rng() % 10));
  }
}

// ---------------------------------------------------------------------------
// Hostile and damaged input: every call returns, the records keep their
// rules (checked in rec_visit), nothing is read outside the stream.

std::string good_stream() {
  // Joins the ways of finding an end in one stream: the first and fourth images by size, the
  // second and fifth by the search, the third by its /L 4, whose 4 bytes are "\xff EI". In between
  // are a string and a comment that contain BI and must not start an image.
  return "q 1 0 0 1 0 0 cm /Im1 Do BI /W 8 /H 8 /BPC 8 /CS /G ID " + gray64() +
         "\nEI Q BT (BI ID EI) Tj ET % BI\n"
         "BI /W 4 /H 4 /BPC 8 /CS /G /F /DCT ID " +
         fake_jpeg() +
         "\nEI /Fm1 Do BI /IM true /W 9 /H 2 /D [1 0] /F /CCF /DP << /K -1 /Columns 9 >> /L 4 ID "
         "\xff EI EI BI /W 2 /H 1 /BPC 8 /CS [/I /RGB 1 <ff0000 00ff00>] ID " +
         B("\x00\x01") +
         " EI "
         "BI /F [/AHx /Fl] /CS /CS0 ID 789c EI";
}

TEST(Inline, GoodStreamOfTheSweep) {
  Recorder r;
  r.comps = 1;
  // The sweep below changes this stream one byte at a time, which reaches the deeper steps of the
  // scanner only if the unchanged stream reads as five good images.
  ASSERT_EQ(scan(good_stream(), &r), 5);
  for (const Got &g : r.images) EXPECT_EQ(g.status, pdf_inline_ok);
  EXPECT_EQ(r.images[0].data, gray64());
  EXPECT_EQ(r.images[1].data, fake_jpeg());
  EXPECT_EQ(r.images[2].data, "\xff EI");
  EXPECT_EQ(r.images[4].data, "789c");
}

TEST(Inline, MutationSweep) {
  const std::string good = good_stream();
  // Runs up to and including the full size, so that the cuts go from the empty stream to the whole
  // one; only the replacements need a byte at i.
  for (size_t i = 0; i <= good.size(); i++) {
    std::vector<std::string> variants = {good.substr(0, i)};
    if (i < good.size()) {
      // Each byte is inverted, then replaced by a NUL, by a blank that splits a token, by an E
      // that may form or spoil an EI, and by an opening parenthesis or bracket that may swallow
      // what follows.
      for (char v : {(char)(good[i] ^ 0xFF), '\0', ' ', 'E', '(', '['}) {
        std::string m = good;
        m[i] = v;
        variants.push_back(m);
      }
    }
    for (const std::string &m : variants) {
      // Once with the named colour space unknown and once with 3 components, so that a damaged
      // dictionary can lead to the search as well as to a computed size.
      for (int comps : {0, 3}) {
        Recorder r;
        r.comps = comps;
        ASSERT_GE(scan(m, &r), 0) << i;
        // An assertion that fails in check_record does not end this test, so without this line the
        // sweep would go on and repeat the failure for thousands of variants.
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

TEST(Inline, RandomBytes) {
  std::mt19937 rng(7);
  // Pieces of image syntax rather than single random bytes, which would hardly ever form a BI with
  // entries and an ID. The NUL is built with a count, because the literal "\0" would convert to an
  // empty string.
  const std::string alphabet[] = {"BI ",
                                  "ID ",
                                  " EI ",
                                  "/W 1 ",
                                  "/H 2 ",
                                  "/BPC 8 ",
                                  "/CS /G ",
                                  "/F /Fl ",
                                  "/L 3 ",
                                  "(",
                                  ")",
                                  "[",
                                  "]",
                                  "<<",
                                  ">>",
                                  "<",
                                  ">",
                                  "%",
                                  "\n",
                                  "\\",
                                  "/Im1 Do ",
                                  "Q ",
                                  std::string(1, '\0'),
                                  "\xff",
                                  "1 "};
  for (int i = 0; i < 3000; i++) {
    std::string s;
    int n = (int)(rng() % 60);
    for (int k = 0; k < n; k++) s += alphabet[rng() % (sizeof alphabet / sizeof *alphabet)];
    // About half of the strings get one byte changed. The test for an empty string comes first,
    // since the remainder by a size of 0 is undefined.
    if (!s.empty() && rng() % 2) s[rng() % s.size()] ^= (char)rng();
    Recorder r;
    r.comps = (int)(rng() % 5);
    ASSERT_GE(scan(s, &r), 0);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Inputs that cost the most per byte: EIs that all fail the test after them,
// and images whose ends are all guesses.
TEST(Inline, HostileStreamsFinish) {
  std::string probes = "BI /F /Fl ID ";
  // After every EI an array begins and breaks off at the byte 0x01, so all 50000 are tried and
  // turned down before the first is taken as a guess.
  for (int i = 0; i < 50000; i++) probes += " EI [1 2 3 4 5 6 \x01";
  Recorder a;
  ASSERT_EQ(scan(probes, &a), 1);
  EXPECT_EQ(a.images[0].end_by, pdf_inline_end_guess);
  // One blank after ID belongs to ID and the next one to the EI that follows, so the first EI
  // leaves no data.
  EXPECT_EQ(a.images[0].data, "");

  std::string open = "BI /F /Fl ID ";
  // Parentheses nest, so the string behind each EI stays open up to the end of the stream. Reading
  // that far for every EI would take time that grows with the square of the stream's length.
  for (int i = 0; i < 50000; i++) open += " EI (";
  Recorder o;
  ASSERT_EQ(scan(open, &o), 1);
  EXPECT_EQ(o.images[0].end_by, pdf_inline_end_search);  // the window ends inside a string

  std::string guesses;
  // No EI in this stream reads on, so the search fails for each image. Searching the whole rest
  // anew each time would look at about 4.2 billion bytes, for 20000 images of 21 bytes.
  for (int i = 0; i < 20000; i++) guesses += "BI /F /A ID x EI foo ";
  Recorder b;
  ASSERT_EQ(scan(guesses, &b), 20000);
  for (const Got &g : b.images) ASSERT_EQ(g.end_by, pdf_inline_end_guess);

  // nested strings that close just before garbage: long probes, densely
  std::string nest;
  // Seen from the first EI of a group, 60 strings open and close before the 0x01 turns it down.
  // From a later EI fewer are open, so a closing parenthesis is left over. Each try thus reads far
  // into the group and still fails.
  for (int i = 0; i < 60; i++) nest += " EI (";
  nest += std::string(60, ')') + "\x01";
  std::string nested = "BI /F /Fl ID x";
  for (int i = 0; i < 1000; i++) nested += nest;
  Recorder n;
  ASSERT_EQ(scan(nested, &n), 1);
  EXPECT_EQ(n.images[0].end_by, pdf_inline_end_guess);
  EXPECT_EQ(n.images[0].data, "x");

  std::string bis(200000, ' ');
  // Writes "BI" at every third byte, so each BI stands where the one before expects a key. Each is
  // therefore a bad dictionary of its own, and the scan has to resume at the very next BI: 200000
  // / 3 gives 66666 images.
  for (size_t i = 0; i + 3 < bis.size(); i += 3) bis.replace(i, 2, "BI");
  Recorder c;
  EXPECT_EQ(scan(bis, &c), (int)(bis.size() / 3));
}

TEST(Inline, ImageCountCap) {
  std::string s;
  // The 1 is no key, so each "BI 1 " counts as one image with a bad dictionary. Three more than
  // the cap are offered, and the scan must return the cap itself, not an error.
  for (int i = 0; i < k_pdf_inline_max_images + 3; i++) s += "BI 1 ";
  EXPECT_EQ(pdf_inline_scan((const uint8_t *)s.data(), (int64_t)s.size(), nullptr),
            k_pdf_inline_max_images);
}

}  // namespace
