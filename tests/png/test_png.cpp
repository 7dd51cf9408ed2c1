// png codec: the exact bytes of small files, the chunk layout and CRCs of
// everything the encoder writes (against a bitwise CRC), the same file on
// any number of deflater threads, libpng and zlib as independent readers
// of our files, our decoder on files libpng writes at every supported
// colour type, depth and filter, hand-built files for the format corners,
// every decoder message, and a mutation sweep. Native images: every valid
// colour type and depth, with palettes and tRNS, read back by libpng
// sample for sample, each row's filter byte the chosen one, the same file
// on any thread count, and every invalid combination refused.
#include <gtest/gtest.h>

#include <ostream>
#include <png.h>
#include <zlib.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pngread.h"

#include "codec/deflate.h"
#include "codec/png_filter.h"
#include "png/png_decode.h"
#include "png/png_encode.h"

using bytes = std::vector<uint8_t>;

namespace {

// ---------------------------------------------------------------------------
// Helpers: files, chunks, zlib.

// Plain bitwise CRC-32 of PNG, the reference for the table-driven one.
uint32_t crc_bitwise(const uint8_t *p, size_t n) {
  // The register starts at all ones and is inverted at the end, as PNG's CRC asks, so leading zero
  // bytes still change the result. Bits go through low end first, which is why the shift is to the
  // right and the polynomial is in its reflected form.
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

// Reads four bytes at p, most significant first, so the caller must have checked that they exist.
// The casts come before the shifts because a byte promotes to int, and a value of 0x80 or more
// shifted by 24 would not fit one.
uint32_t be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Appends v in PNG's byte order, the reverse of be32: the shifts are 24, 16, 8 and 0. The counter
// has to be signed, since the loop ends when it reaches -8.
void put32(bytes &b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// One chunk as found in a file. parse_chunks copies the CRC without judging it, so a test that
// cares recomputes it over type and data and compares.
struct chunk {
  std::string type;
  bytes data;
  uint32_t crc;  // as stored
};

// Splits a file into its chunks; false when the layout is broken.
bool parse_chunks(const bytes &f, std::vector<chunk> *out) {
  // A file shorter than the signature fails on its size before memcmp could read past its end.
  static const uint8_t sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (f.size() < 8 || memcmp(f.data(), sig, 8) != 0) return false;
  size_t pos = 8;
  while (pos < f.size()) {
    // Twelve bytes are the least a chunk takes: length, type and CRC of four bytes each. Testing
    // this first keeps the subtraction on the length check below from wrapping below zero.
    if (f.size() - pos < 12) return false;
    uint32_t len = be32(&f[pos]);
    // Compares the declared length with what is left instead of adding it to pos, so a huge length
    // in a damaged file is refused before the data is copied.
    if (f.size() - pos - 12 < len) return false;
    chunk c;
    c.type.assign(reinterpret_cast<const char *>(&f[pos + 4]), 4);
    c.data.assign(f.begin() + long(pos + 8), f.begin() + long(pos + 8 + len));
    c.crc = be32(&f[pos + 8 + len]);
    // Chunks found before a break in the layout stay in *out even when the result is false.
    // Nothing is cleared on entry either, so callers hand in an empty vector.
    out->push_back(c);
    pos += 12 + len;
  }
  // Reached when the last chunk ends exactly at the end of the file. Order, CRCs and the presence
  // of IEND are not looked at here, and a bare signature gives true with no chunks.
  return true;
}

// One chunk with its CRC (zlib's, independent of ours).
bytes make_chunk(const std::string &type, const bytes &data) {
  // The length field counts the data alone, neither type nor CRC. For 13 bytes of IHDR data it
  // holds 13 while the whole chunk takes 25 bytes.
  bytes b;
  put32(b, uint32_t(data.size()));
  b.insert(b.end(), type.begin(), type.end());
  b.insert(b.end(), data.begin(), data.end());
  // Exactly four bytes of the type go into the checksum, so a shorter name would be read past its
  // characters. The data is then fed into the same running value.
  uLong c = crc32(0, reinterpret_cast<const Bytef *>(type.data()), 4);
  c = crc32(c, data.data(), uInt(data.size()));
  put32(b, uint32_t(c));
  return b;
}

bytes signature() { return {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}; }

// Writes the signature and then the chunks in the order given. It adds no IEND and checks no
// order, which is what lets the error tests build files with chunks missing, repeated or
// misplaced.
bytes file_of(const std::vector<std::pair<std::string, bytes>> &chunks) {
  bytes f = signature();
  for (const auto &c : chunks) {
    bytes b = make_chunk(c.first, c.second);
    f.insert(f.end(), b.begin(), b.end());
  }
  return f;
}

// The 13 bytes of IHDR: width, height, depth, colour type, compression 0, filter method 0 and
// interlace. Values are not checked, so tests can ask for a width of 0 or a depth of 3.
bytes ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t color, uint8_t interlace = 0) {
  bytes b;
  put32(b, w);
  put32(b, h);
  b.push_back(depth);
  b.push_back(color);
  b.push_back(0);
  b.push_back(0);
  b.push_back(interlace);
  return b;
}

// compressBound gives a size that is enough for the worst case; compress2 then sets n to the bytes
// really written and the resize drops the rest. A failure is recorded with EXPECT because ASSERT
// cannot be used in a function that returns a value.
bytes zlib_compress(const bytes &raw) {
  uLongf n = compressBound(uLong(raw.size()));
  bytes z(n);
  EXPECT_EQ(compress2(z.data(), &n, raw.data(), uLong(raw.size()), 9), Z_OK);
  z.resize(n);
  return z;
}

// The buffer has one byte more than expected, so a stream that is one byte too long still decodes
// and shows up in raw->size(). A longer one makes uncompress fail. A shorter one returns true, so
// callers that need an exact size must compare it themselves.
bool zlib_uncompress(const bytes &z, size_t expect, bytes *raw) {
  raw->assign(expect + 1, 0);
  uLongf n = uLongf(raw->size());
  if (uncompress(raw->data(), &n, z.data(), uLong(z.size())) != Z_OK) return false;
  raw->resize(n);
  return true;
}

// A complete file: IHDR, optional PLTE and tRNS, one IDAT of the scanlines.
bytes simple_png(const bytes &hdr, const bytes &scanlines, const bytes &plte = {},
                 const bytes *trns = nullptr) {
  // The scanlines must already carry their filter byte at the start of each row. An empty plte
  // means no PLTE chunk, while for tRNS absence is a null pointer, so a pointer to an empty vector
  // would write an empty tRNS chunk.
  std::vector<std::pair<std::string, bytes>> c = {{"IHDR", hdr}};
  if (!plte.empty()) c.push_back({"PLTE", plte});
  if (trns) c.push_back({"tRNS", *trns});
  c.push_back({"IDAT", zlib_compress(scanlines)});
  c.push_back({"IEND", {}});
  return file_of(c);
}

// The process id keeps test processes that run side by side apart. Within one process the same
// name gives the same path, so two threads must not share a name.
std::string temp_path(const std::string &name) {
  return testing::TempDir() + "quarrow_png_" + std::to_string(getpid()) + "_" + name;
}

// ASSERT leaves this function alone and not the test that called it, so after a failed open the
// caller carries on with no file. An empty vector gives an empty file, without passing fwrite its
// possibly null data pointer.
void write_file(const std::string &path, const bytes &b) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!b.empty()) {
    ASSERT_EQ(fwrite(b.data(), 1, b.size(), f), b.size());
  }
  fclose(f);
}

// A file that cannot be opened reads as empty. The character is kept in an int so that EOF stays
// distinct from a data byte of 0xFF.
bytes read_file(const std::string &path) {
  bytes b;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return b;
  int c;
  while ((c = fgetc(f)) != EOF) b.push_back(uint8_t(c));
  fclose(f);
  return b;
}

// Our decoder on file bytes.
struct decoded {
  // True when the decoder returned a pixel pointer; the tests judge success by this and check the
  // message separately.
  bool ok;
  int32_t w, h;
  // The decoder's message, which the tests expect to be empty on success. It becomes "<null>" when
  // the decoder left the pointer null, so that a message never set cannot pass for an empty one.
  std::string err;
  // Four bytes per pixel, copied out of the decoder's buffer; stays empty on failure.
  bytes rgba;
};

// The decoder takes a path, so the bytes go through a temporary file that is removed right after
// the call. The name is fixed, which makes this helper fit for one thread at a time; the
// concurrent test calls qk_png_decode on its own files instead.
decoded decode(const bytes &file) {
  std::string path = temp_path("decode.png");
  write_file(path, file);
  decoded d{};
  d.w = d.h = 77;  // must be reset to 0 at once
  const char *err = nullptr;
  uint8_t *px = qk_png_decode(path.c_str(), &d.w, &d.h, &err);
  remove(path.c_str());
  d.ok = px != nullptr;
  d.err = err ? err : "<null>";
  // The size comes from the width and height the decoder reported, so the copy must come after the
  // call and before the free.
  if (px) d.rgba.assign(px, px + size_t(d.w) * size_t(d.h) * 4);
  free(px);
  return d;
}

// ---------------------------------------------------------------------------
// libpng as oracle, reading and writing memory.

struct mem_reader {
  // Borrowed: the file bytes must outlive the libpng read that uses them.
  const bytes *f;
  // Offset of the next unread byte, at most f->size(), so the subtraction in the read callback
  // cannot wrap.
  size_t pos;
};

// An error callback must not return to libpng. This one jumps to the setjmp in the function that
// started the read or write, which then frees the libpng structs and returns false; the message is
// dropped.
void libpng_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Swallows warnings, so that odd but readable files do not fill the test output.
void libpng_warning(png_structp, png_const_charp) {}

void libpng_read_fn(png_structp png, png_bytep out, png_size_t n) {
  auto *r = static_cast<mem_reader *>(png_get_io_ptr(png));
  // png_error does not return, so the copy below runs with n bytes known to be there.
  if (r->f->size() - r->pos < n) png_error(png, "short");
  memcpy(out, r->f->data() + r->pos, n);
  r->pos += n;
}

// libpng's reading of a file as 8-bit RGBA: low depths scaled up, palette
// and tRNS expanded, 16-bit samples cut to their high byte.
bool libpng_read_rgba(const bytes &file, bytes *rgba, uint32_t *w, uint32_t *h) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, libpng_error, libpng_warning);
  png_infop info = png_create_info_struct(png);
  mem_reader r{&file, 0};
  std::vector<png_bytep> rows;
  // setjmp gives 0 on the first pass. When libpng_error jumps back it gives a nonzero value and
  // the branch cleans up. It has to be set before the first call that can meet bad data,
  // png_read_info.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &r, libpng_read_fn);
  png_read_info(png, info);
  int ct = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
  // The transforms from here on bring each colour type to four 8-bit channels. They are requests
  // only: libpng applies them while reading rows, so they must all be made before
  // png_read_update_info.
  if (ct == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (ct == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  // Remembered because it decides whether an alpha channel must still be added: tRNS turned into
  // alpha already gives a fourth channel.
  bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (trns) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (ct == PNG_COLOR_TYPE_GRAY || ct == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Fills in an opaque alpha when neither the colour type nor tRNS supplies one. RGB without tRNS
  // gets 255 after each triple; RGBA and a keyed grey are left as they are.
  if (!(ct & PNG_COLOR_MASK_ALPHA) && !trns) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  // Recomputes the row layout from the transforms asked for. Before this call png_get_rowbytes
  // would still give the size of the stored rows.
  png_read_update_info(png, info);
  *w = png_get_image_width(png, info);
  *h = png_get_image_height(png, info);
  // Guards the row pointers below, which are spaced w * 4 bytes apart. If a transform left another
  // pixel size, png_read_image would write rows of a different length into that buffer, so the
  // read ends through the error jump instead.
  if (png_get_rowbytes(png, info) != size_t(*w) * 4) png_error(png, "not rgba");
  rgba->assign(size_t(*w) * *h * 4, 0);
  rows.resize(*h);
  // libpng wants one pointer per row; all of them point into the single RGBA buffer, so the image
  // comes out contiguous.
  for (uint32_t y = 0; y < *h; y++) rows[y] = rgba->data() + size_t(y) * *w * 4;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Appends to the vector given to png_set_write_fn. Existing content is kept, so callers start with
// an empty one.
void libpng_write_fn(png_structp png, png_bytep data, png_size_t n) {
  auto *out = static_cast<bytes *>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// The bytes are in memory as soon as they are written, so there is nothing to flush.
void libpng_flush_fn(png_structp) {}

// Everything libpng_write needs for one file. Rows are stored back to back at equal length, and
// their length is worked out from the total size and h, so h must not be 0.
struct libpng_image {
  int color, depth;
  uint32_t w, h;
  int filter;          // PNG_FILTER_* mask
  bytes rows;          // h rows of packed samples, as stored in the file
  bytes plte;          // type 3
  bytes trns_alpha;    // type 3 tRNS
  int trns_key;        // types 0 and 2: colour key (grey or r = g = b), -1 none
  size_t idat_buffer;  // libpng's compression buffer: small values split IDAT
};

bool libpng_write(const libpng_image &im, bytes *out) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, libpng_error, libpng_warning);
  png_infop info = png_create_info_struct(png);
  // The row length is not passed in but derived: 10 rows in 360 bytes make 36 bytes each. A total
  // that is not a multiple of h would shift every row after the first.
  size_t row_bytes = im.rows.size() / im.h;
  std::vector<png_bytep> rows(im.h);
  for (uint32_t y = 0; y < im.h; y++)
    rows[y] = const_cast<png_bytep>(im.rows.data() + y * row_bytes);
  // Room for the 256 entries a PNG palette can have at most; im.plte must not hold more than 768
  // bytes.
  png_color pal[256];
  png_color_16 key{};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, libpng_write_fn, libpng_flush_fn);
  png_set_IHDR(png, info, im.w, im.h, im.depth, im.color, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Palette and transparency go in after the header and before png_write_info, which is the call
  // that writes them ahead of the image data.
  if (!im.plte.empty()) {
    for (size_t i = 0; i < im.plte.size() / 3; i++)
      pal[i] = {im.plte[3 * i], im.plte[3 * i + 1], im.plte[3 * i + 2]};
    png_set_PLTE(png, info, pal, int(im.plte.size() / 3));
  }
  if (!im.trns_alpha.empty())
    png_set_tRNS(png, info, im.trns_alpha.data(), int(im.trns_alpha.size()), nullptr);
  // Zero is a valid key, black, so absence is marked by -1 and the test is for values from 0 up.
  if (im.trns_key >= 0) {
    // Grey images take the key from the gray field and RGB images from the other three. Setting
    // all four lets one number serve both.
    key.gray = key.red = key.green = key.blue = png_uint_16(im.trns_key);
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  // The mask limits which filters libpng may choose for a row. With a single filter in it the
  // tests can count on that filter turning up, and they confirm it from the decoded filter bytes.
  png_set_filter(png, 0, im.filter);
  // The compressed stream is flushed into one IDAT chunk each time this buffer fills, so a value
  // such as 50 gives many small chunks. Zero keeps libpng's own size.
  if (im.idat_buffer) png_set_compression_buffer_size(png, im.idat_buffer);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Removes every chunk of one type and rebuilds the file.
bytes without_chunk(const bytes &f, const std::string &type) {
  std::vector<chunk> cs;
  EXPECT_TRUE(parse_chunks(f, &cs));
  bytes out = signature();
  for (const auto &c : cs)
    if (c.type != type) {
      // The kept chunks are built anew, so their CRCs are computed again and not carried over from
      // the input.
      bytes b = make_chunk(c.type, c.data);
      out.insert(out.end(), b.begin(), b.end());
    }
  return out;
}

// Rebuilds the file with the joined IDAT data cut at the given offsets.
bytes resplit_idat(const bytes &f, const std::vector<size_t> &cuts) {
  std::vector<chunk> cs;
  EXPECT_TRUE(parse_chunks(f, &cs));
  // The IDAT payloads are parts of one zlib stream; joining them first makes the cut offsets
  // independent of how the input was split.
  bytes z;
  for (const auto &c : cs)
    if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
  bytes out = signature();
  bool done = false;
  for (const auto &c : cs) {
    if (c.type != "IDAT") {
      bytes b = make_chunk(c.type, c.data);
      out.insert(out.end(), b.begin(), b.end());
    } else if (!done) {
      size_t from = 0;
      // The cuts must be ascending and no greater than the stream's length. The end is added as a
      // last cut, so 10 bytes with cuts 3 and 7 become chunks of 3, 4 and 3 bytes, and no cuts at
      // all give a single chunk.
      std::vector<size_t> all = cuts;
      all.push_back(z.size());
      for (size_t to : all) {
        // A cut at 0, or at the very end, yields an empty IDAT chunk, which the tests use on
        // purpose.
        bytes b = make_chunk("IDAT", bytes(z.begin() + long(from), z.begin() + long(to)));
        out.insert(out.end(), b.begin(), b.end());
        from = to;
      }
      // All the new chunks were written where the first IDAT stood; later IDAT chunks of the input
      // are skipped, since their data is already in z.
      done = true;
    }
  }
  return out;
}

// The same seed gives the same bytes on every run, so a failing case can be repeated. Each byte is
// the low part of one generator output.
bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes b(n);
  for (auto &x : b) x = uint8_t(rng());
  return b;
}

// ---------------------------------------------------------------------------
// Encoder: exact bytes.

TEST(PngEncode, OneGreyPixelIsTheExact76ByteFile) {
  // Equal colour channels with alpha 255 make the RGBA encoder write greyscale. The total is 8
  // bytes of signature, 25 of IHDR, 31 of IDAT and 12 of IEND. Since the compressed bytes are
  // compared too, a change in the deflater's choices fails here even when the stream is still
  // valid.
  const uint8_t px[4] = {0x80, 0x80, 0x80, 0xFF};
  size_t len = 0;
  uint8_t *f = qk_png_encode(1, 1, px, &len);
  ASSERT_NE(f, nullptr);
  const bytes expect = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,              // signature
      0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,              // IHDR, 13 bytes
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,              // 1 x 1
      0x08, 0x00, 0x00, 0x00, 0x00, 0x3A, 0x7E, 0x9B, 0x55,        // depth 8, grey; CRC
      0x00, 0x00, 0x00, 0x13, 0x49, 0x44, 0x41, 0x54,              // IDAT, 19 bytes
      0x78, 0x01, 0x05, 0xC1, 0x01, 0x01, 0x00, 0x00, 0x00, 0x80,  // zlib stream of
      0x90, 0xA6, 0x9B, 0x1E, 0x19, 0x00, 0x82, 0x00, 0x81,        //   00 80
      0x99, 0x74, 0x31, 0x29,                                      // CRC
      0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};  // IEND
  EXPECT_EQ(bytes(f, f + len), expect);
  free(f);
}

TEST(PngEncode, RedPixelIsColourType6) {
  const uint8_t px[4] = {0xFF, 0x00, 0x00, 0xFF};
  size_t len = 0;
  uint8_t *f = qk_png_encode(1, 1, px, &len);
  ASSERT_NE(f, nullptr);
  // The slice below ends at byte 33, so the length must be known to reach it.
  ASSERT_GE(len, 33u);
  const bytes ihdr_tail = {0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89};
  // Byte 24 is the depth: 8 bytes of signature, 8 of chunk head, then 4 each of width and height.
  // The slice takes the last five header fields and the four CRC bytes.
  EXPECT_EQ(bytes(f + 24, f + 33), ihdr_tail);
  free(f);
}

// ---------------------------------------------------------------------------
// Encoder: every file it writes, checked by structure, zlib, libpng and our
// decoder, over sizes and contents.

enum content { GREY_INPUT, OPAQUE_GREY_RGBA, NOISE_RGBA, ALPHA_254_LAST, GREEN_OFF_FIRST };

// One image for the round trip test. The kind decides both the input layout, one or four bytes per
// pixel, and the colour type expected in the file.
struct encode_case {
  int32_t w, h;
  content kind;
};

// Builds the test name from size and kind. The table of names is indexed by the enum value, so it
// must keep the order of content.
std::string encode_name(const testing::TestParamInfo<encode_case> &i) {
  static const char *kinds[] = {"grey", "opaque_grey_rgba", "noise_rgba", "alpha254_last",
                                "green_off_first"};
  return std::to_string(i.param.w) + "x" + std::to_string(i.param.h) + "_" + kinds[i.param.kind];
}

// Crosses every size with every kind: 10 sizes and 5 kinds give 50 cases. The loop runs from the
// first to the last enumerator, so a new kind belongs between those two or needs a new end.
std::vector<encode_case> encode_cases() {
  const int32_t sizes[][2] = {{1, 1},   {1, 7},    {7, 1},    {3, 3},   {17, 13},
                              {256, 3}, {1000, 1}, {1, 1000}, {64, 64}, {301, 211}};
  std::vector<encode_case> v;
  for (auto &s : sizes)
    for (int k = GREY_INPUT; k <= GREEN_OFF_FIRST; k++) v.push_back({s[0], s[1], content(k)});
  return v;
}

class PngEncodeRoundTrip : public testing::TestWithParam<encode_case> {};
// Short parameter text in test listings: the size.
[[maybe_unused]] static void PrintTo(const encode_case &c, std::ostream *os) {
  *os << c.w << "x" << c.h;
}

// Encodes one image and checks it layer by layer: chunk structure, header, raw scanlines through
// zlib, then pixels through libpng and through the project's decoder. When a case fails, the first
// failing layer tells where the difference arose.
TEST_P(PngEncodeRoundTrip, StructureZlibLibpngAndOurDecoderAgree) {
  const encode_case c = GetParam();
  const size_t n = size_t(c.w) * size_t(c.h);
  bytes in = random_bytes(c.kind == GREY_INPUT ? n : n * 4, uint32_t(n * 31 + c.kind));
  // These three kinds start as opaque grey. Two of them are then spoiled in a single byte, so that
  // the encoder must look at every pixel and at each channel before it may drop to greyscale.
  if (c.kind != GREY_INPUT && c.kind != NOISE_RGBA) {
    for (size_t i = 0; i < n; i++) {
      in[4 * i + 1] = in[4 * i + 2] = in[4 * i];
      in[4 * i + 3] = 255;
    }
    // The alpha of the very last pixel: a scan that stops early would call this image opaque.
    if (c.kind == ALPHA_254_LAST) in[4 * n - 1] = 254;
    // Flipping the lowest bit guarantees that green differs from red whatever the random value
    // was, here in the first pixel.
    if (c.kind == GREEN_OFF_FIRST) in[1] = uint8_t(in[0] ^ 1);
  }
  // The colour type expected in the file: greyscale for grey input and for RGBA that is grey and
  // opaque throughout, RGBA for the rest.
  const bool grey_out = c.kind == GREY_INPUT || c.kind == OPAQUE_GREY_RGBA;
  const size_t spp = grey_out ? 1 : 4;

  size_t len = 0;
  uint8_t *f = c.kind == GREY_INPUT ? qk_png_encode_gray(c.w, c.h, in.data(), &len)
                                    : qk_png_encode(c.w, c.h, in.data(), &len);
  ASSERT_NE(f, nullptr);
  bytes file(f, f + len);
  free(f);

  // Exactly IHDR, IDAT, IEND, each CRC right by the bitwise reference.
  std::vector<chunk> cs;
  ASSERT_TRUE(parse_chunks(file, &cs));
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0].type, "IHDR");
  EXPECT_EQ(cs[1].type, "IDAT");
  EXPECT_EQ(cs[2].type, "IEND");
  // Everything but the compressed data is of fixed size: 8 for the signature, 25 for IHDR, 12
  // around the IDAT data and 12 for IEND make 57.
  EXPECT_EQ(len, 57 + cs[1].data.size());
  for (const auto &ch : cs) {
    // A chunk's CRC covers its type and data but not its length, so the two are joined before the
    // reference runs over them.
    bytes td(ch.type.begin(), ch.type.end());
    td.insert(td.end(), ch.data.begin(), ch.data.end());
    EXPECT_EQ(ch.crc, crc_bitwise(td.data(), td.size())) << ch.type;
  }
  EXPECT_EQ(cs[0].data, ihdr(uint32_t(c.w), uint32_t(c.h), 8, grey_out ? 0 : 6));

  // The scanlines: filter 0 on every row, then the samples unchanged.
  const size_t row = size_t(c.w) * spp;
  bytes raw;
  ASSERT_TRUE(zlib_uncompress(cs[1].data, size_t(c.h) * (row + 1), &raw));
  // Needed although zlib_uncompress was given this size, because that helper accepts a stream one
  // byte too long or any amount too short.
  ASSERT_EQ(raw.size(), size_t(c.h) * (row + 1));
  for (size_t y = 0; y < size_t(c.h); y++) {
    ASSERT_EQ(raw[y * (row + 1)], 0) << "row " << y;
    for (size_t i = 0; i < row; i++) {
      // For opaque grey RGBA the file holds one sample for four input bytes, so sample i is the
      // red of pixel i. In the other kinds the file's row is the input row byte for byte.
      uint8_t want = c.kind == OPAQUE_GREY_RGBA ? in[4 * (y * size_t(c.w) + i)] : in[y * row + i];
      ASSERT_EQ(raw[y * (row + 1) + 1 + i], want) << "row " << y << " byte " << i;
    }
  }

  // Both decoders give the pixels back; grey as r = g = b with alpha 255.
  bytes want(n * 4);
  for (size_t i = 0; i < n; i++) {
    if (c.kind == GREY_INPUT) {
      want[4 * i] = want[4 * i + 1] = want[4 * i + 2] = in[i];
      want[4 * i + 3] = 255;
    } else {
      memcpy(&want[4 * i], &in[4 * i], 4);
    }
  }
  bytes lp;
  uint32_t lw = 0, lh = 0;
  ASSERT_TRUE(libpng_read_rgba(file, &lp, &lw, &lh));
  EXPECT_EQ(lw, uint32_t(c.w));
  EXPECT_EQ(lh, uint32_t(c.h));
  EXPECT_TRUE(lp == want);
  decoded d = decode(file);
  ASSERT_TRUE(d.ok) << d.err;
  EXPECT_EQ(d.err, "");
  EXPECT_EQ(d.w, c.w);
  EXPECT_EQ(d.h, c.h);
  EXPECT_TRUE(d.rgba == want);
}

INSTANTIATE_TEST_SUITE_P(Table, PngEncodeRoundTrip, testing::ValuesIn(encode_cases()), encode_name);

// The CRC over chunk data of every length modulo 8 and many contents.
TEST(PngEncode, ChunkCrcMatchesBitwiseReferenceOnRandomData) {
  std::mt19937 rng(7);
  for (int t = 0; t < 300; t++) {
    // Widths of 1 to 97 and heights of 1 to 9 vary the length of the IDAT data, and the pixels are
    // seeded with t, so the number printed on failure identifies the image.
    int32_t w = int32_t(1 + rng() % 97), h = int32_t(1 + rng() % 9);
    bytes px = random_bytes(size_t(w) * size_t(h), uint32_t(t));
    // Low-entropy rows now and then, so short and long IDATs both occur.
    if (t % 3 == 0)
      for (auto &b : px) b &= 0x3;
    size_t len = 0;
    uint8_t *f = qk_png_encode_gray(w, h, px.data(), &len);
    ASSERT_NE(f, nullptr);
    std::vector<chunk> cs;
    ASSERT_TRUE(parse_chunks(bytes(f, f + len), &cs));
    free(f);
    for (const auto &ch : cs) {
      bytes td(ch.type.begin(), ch.type.end());
      td.insert(td.end(), ch.data.begin(), ch.data.end());
      ASSERT_EQ(ch.crc, crc_bitwise(td.data(), td.size())) << t << " " << ch.type;
    }
  }
}

// One call with a single bad argument. The sizes are 1 where they are not the point, so the
// four-byte pixel array would be enough.
struct bad_args_case {
  const char *name;
  int32_t w, h;
  bool null_pixels, null_len;
};

const bad_args_case bad_args[] = {
    {"width_0", 0, 1, false, false},         {"height_0", 1, 0, false, false},
    {"width_negative", -1, 1, false, false}, {"height_negative", 1, INT32_MIN, false, false},
    {"null_pixels", 1, 1, true, false},      {"null_out_len", 1, 1, false, true},
};

class PngEncodeBadArgs : public testing::TestWithParam<bad_args_case> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const bad_args_case &c, std::ostream *os) { *os << c.name; }

TEST_P(PngEncodeBadArgs, NullAndOutLenUntouched) {
  const bad_args_case c = GetParam();
  const uint8_t px[4] = {1, 2, 3, 4};
  const uint8_t *p = c.null_pixels ? nullptr : px;
  // A marker value: if any refused call stored a length, even 0, the comparison at the end would
  // show it.
  size_t len = 12345;
  size_t *lp = c.null_len ? nullptr : &len;
  EXPECT_EQ(qk_png_encode(c.w, c.h, p, lp), nullptr);
  EXPECT_EQ(qk_png_encode_gray(c.w, c.h, p, lp), nullptr);
  // The thread counts 2 and 0 are both acceptable ones, so the refusal has to come from the
  // argument under test.
  EXPECT_EQ(qk_png_encode_threads(c.w, c.h, p, 2, lp), nullptr);
  EXPECT_EQ(qk_png_encode_gray_threads(c.w, c.h, p, 0, lp), nullptr);
  EXPECT_EQ(len, 12345u);
  // Without the length argument the null_out_len case would be a correct call and would write a
  // file, so it is left out here.
  if (!c.null_len) {  // the writer has no length argument
    std::string path = temp_path(std::string("bad_") + c.name);
    EXPECT_EQ(qk_png_write(path.c_str(), c.w, c.h, p), 0);
    // The arguments must be refused before the output file is opened; an empty file left behind
    // would fail this.
    EXPECT_EQ(fopen(path.c_str(), "rb"), nullptr) << "no file for bad arguments";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PngEncodeBadArgs, testing::ValuesIn(bad_args),
                         [](const testing::TestParamInfo<bad_args_case> &i) {
                           // GoogleTest builds the full test name from this text, so the names in
                           // the table must be unique and made of letters, digits and underscores.
                           return std::string(i.param.name);
                         });

// Zero is a legal thread count, used by the tests of equal output; a negative one is refused
// before anything is stored in len.
TEST(PngEncodeThreads, NegativeThreadsIsRefused) {
  const uint8_t px[4] = {1, 2, 3, 4};
  size_t len = 12345;
  EXPECT_EQ(qk_png_encode_threads(1, 1, px, -1, &len), nullptr);
  EXPECT_EQ(qk_png_encode_gray_threads(1, 1, px, -1, &len), nullptr);
  EXPECT_EQ(len, 12345u);
}

// Images whose scanlines are past the deflater's one-thread limit: on any
// thread count the file is the plain encoder's, byte for byte, and libpng
// reads the pixels back.
enum threads_content { PHOTO_RGBA, GREY_AS_RGBA, GREY_PIXELS };

// Only the width is fixed here. The test derives the height from the deflater's limit, so the
// images stay just past it if the constant changes.
struct threads_case {
  const char *name;
  threads_content kind;
  int32_t w;
};

const threads_case threads_cases[] = {
    {"photo_rgba", PHOTO_RGBA, 1023},      // colour type 6
    {"grey_as_rgba", GREY_AS_RGBA, 1200},  // opaque grey RGBA: colour type 0
    {"grey_pixels", GREY_PIXELS, 2001},
};

class PngEncodeThreadsSame : public testing::TestWithParam<threads_case> {};
[[maybe_unused]] static void PrintTo(const threads_case &c, std::ostream *os) { *os << c.name; }

TEST_P(PngEncodeThreadsSame, SameFileOnEveryThreadCount) {
  const threads_case c = GetParam();
  // spp counts the samples per pixel in the file, in_spp those in the input. They differ for grey
  // given as RGBA, four in and one out, and it is the file's count that decides how much data
  // reaches the deflater.
  const size_t spp = c.kind == PHOTO_RGBA ? 4 : 1, in_spp = c.kind == GREY_PIXELS ? 1 : 4;
  // A few rows past the limit, in scanline bytes.
  const int32_t h = int32_t(k_deflate_threads_min_input / (size_t(c.w) * spp + 1) + 7);
  // The height above comes from dividing the limit by the bytes of a scanline, filter byte
  // included, 2002 for the grey case. The division rounds down, so the 7 extra rows are what puts
  // the total past the limit.
  const size_t n = size_t(c.w) * size_t(h);
  bytes px(n * in_spp);
  std::mt19937 rng(uint32_t(c.w));
  for (size_t i = 0; i < n; i++) {
    const size_t x = i % size_t(c.w), y = i / size_t(c.w);
    // A slanted gradient with a little noise, wrapped to 8 bits: it gives the compressor both
    // matches and literals, so a different split of the work would be likely to show in the bytes.
    const uint8_t v = uint8_t((x + 2 * y) / 5 + rng() % 6);
    for (size_t k = 0; k < in_spp; k++)
      px[i * in_spp + k] = k == 3                 ? 255
                           : c.kind == PHOTO_RGBA ? uint8_t(v + 40 * k + rng() % 3)
                                                  : v;
  }
  // Both entry points behind one call, so the loop over thread counts is the same for all kinds of
  // input.
  auto encode = [&](int threads, size_t *len) {
    return c.kind == GREY_PIXELS ? qk_png_encode_gray_threads(c.w, h, px.data(), threads, len)
                                 : qk_png_encode_threads(c.w, h, px.data(), threads, len);
  };
  size_t len = 0;
  uint8_t *f = c.kind == GREY_PIXELS ? qk_png_encode_gray(c.w, h, px.data(), &len)
                                     : qk_png_encode(c.w, h, px.data(), &len);
  ASSERT_NE(f, nullptr);
  const bytes want(f, f + len);
  free(f);
  // Offset 25 follows the signature (8), the chunk head (8), width and height (8) and the depth
  // (1). It confirms that the grey RGBA image really took the greyscale path.
  ASSERT_EQ(want[25], c.kind == PHOTO_RGBA ? 6 : 0);  // IHDR colour type
  // One thread is included because the threaded entry points must agree with the plain ones there
  // too; 0 is the value that names no count.
  for (int t : {1, 2, 3, 0}) {
    SCOPED_TRACE("threads " + std::to_string(t));
    f = encode(t, &len);
    ASSERT_NE(f, nullptr);
    const bytes got(f, f + len);
    free(f);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_TRUE(got == want);
  }
  bytes lp;
  uint32_t lw = 0, lh = 0;
  ASSERT_TRUE(libpng_read_rgba(want, &lp, &lw, &lh));
  ASSERT_EQ(lw, uint32_t(c.w));
  ASSERT_EQ(lh, uint32_t(h));
  for (size_t i = 0; i < n; i++) {
    for (size_t k = 0; k < 4; k++) {
      // RGBA input must come back as given. For grey input each colour channel is the one sample
      // and alpha is 255.
      const uint8_t e = in_spp == 4 ? px[i * 4 + k] : k == 3 ? 255 : px[i];
      ASSERT_EQ(lp[i * 4 + k], e) << "pixel " << i << " channel " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PngEncodeThreadsSame, testing::ValuesIn(threads_cases),
                         [](const testing::TestParamInfo<threads_case> &i) {
                           return std::string(i.param.name);
                         });

TEST(PngWrite, WritesTheEncodedFileAndReportsFailures) {
  // Five by four pixels of four bytes each.
  bytes px = random_bytes(5 * 4 * 4, 3);
  size_t len = 0;
  uint8_t *f = qk_png_encode(5, 4, px.data(), &len);
  ASSERT_NE(f, nullptr);
  bytes encoded(f, f + len);
  free(f);

  std::string path = temp_path("write.png");
  // The writer reports success as 1 and failure as 0, unlike the encoders, which return a buffer
  // or null.
  ASSERT_EQ(qk_png_write(path.c_str(), 5, 4, px.data()), 1);
  EXPECT_EQ(read_file(path), encoded);
  remove(path.c_str());

  // The directory does not exist, so the file cannot be opened.
  EXPECT_EQ(qk_png_write(temp_path("no_such_dir/x.png").c_str(), 5, 4, px.data()), 0);
  EXPECT_EQ(qk_png_write(nullptr, 5, 4, px.data()), 0);
  // A small file sits in the stdio buffer until close: a full device fails
  // there, and that must not pass for success.
  if (FILE *full = fopen("/dev/full", "wb")) {
    // The open above just finds out whether this device exists and can be written to; it is closed
    // with nothing sent to it. Systems without it skip the check.
    fclose(full);
    EXPECT_EQ(qk_png_write("/dev/full", 5, 4, px.data()), 0);
  }
}

// ---------------------------------------------------------------------------
// Decoder: files written by libpng, at every colour type and depth, each
// filter, tRNS, and IDAT split by libpng.

struct libpng_case {
  const char *name;
  int color, depth;
  uint32_t w, h;
  int filter;          // PNG_FILTER_* mask
  int filter_seen;     // filter type that must occur in the file, -1 any
  int palette;         // type 3: number of entries
  int trns;            // type 3: tRNS entries; types 0 and 2: colour key; -1 none
  size_t idat_buffer;  // 0: libpng's default
};

// Where a case names one filter, filter_seen makes the test prove that rows really use it. Cases
// open to all filters have -1, since which ones libpng picks depends on its own heuristic.
const libpng_case libpng_cases[] = {
    {"grey1", 0, 1, 13, 5, PNG_ALL_FILTERS, -1, 0, -1, 0},
    {"grey2", 0, 2, 11, 6, PNG_ALL_FILTERS, -1, 0, -1, 0},
    {"grey4", 0, 4, 9, 7, PNG_ALL_FILTERS, -1, 0, -1, 0},
    {"grey8", 0, 8, 31, 9, PNG_ALL_FILTERS, -1, 0, -1, 0},
    {"grey16", 0, 16, 17, 8, PNG_ALL_FILTERS, -1, 0, -1, 0},
    {"grey1_trns", 0, 1, 19, 3, PNG_FILTER_NONE, 0, 0, 1, 0},
    {"grey2_trns", 0, 2, 10, 4, PNG_FILTER_NONE, 0, 0, 2, 0},
    {"grey4_trns", 0, 4, 15, 4, PNG_FILTER_NONE, 0, 0, 9, 0},
    {"grey8_trns", 0, 8, 40, 40, PNG_ALL_FILTERS, -1, 0, 128, 0},
    {"rgb8", 2, 8, 23, 11, PNG_ALL_FILTERS, -1, 0, -1, 0},
    {"rgb16", 2, 16, 12, 10, PNG_ALL_FILTERS, -1, 0, -1, 0},
    {"palette1", 3, 1, 21, 4, PNG_FILTER_NONE, 0, 2, -1, 0},
    {"palette2", 3, 2, 14, 5, PNG_FILTER_NONE, 0, 4, -1, 0},
    {"palette4", 3, 4, 7, 6, PNG_FILTER_NONE, 0, 16, -1, 0},
    {"palette8", 3, 8, 29, 7, PNG_FILTER_NONE, 0, 200, -1, 0},
    {"palette8_trns_partial", 3, 8, 29, 7, PNG_FILTER_NONE, 0, 200, 100, 0},
    {"palette2_trns_full", 3, 2, 9, 9, PNG_FILTER_NONE, 0, 4, 4, 0},
    {"grey_alpha8", 4, 8, 18, 6, PNG_ALL_FILTERS, -1, 0, -1, 0},
    {"grey_alpha16", 4, 16, 9, 6, PNG_ALL_FILTERS, -1, 0, -1, 0},
    {"rgba8", 6, 8, 33, 17, PNG_ALL_FILTERS, -1, 0, -1, 0},
    {"rgba16", 6, 16, 15, 9, PNG_ALL_FILTERS, -1, 0, -1, 0},
    // Each filter type on its own, at 1-byte and multi-byte pixel distances.
    {"grey1_sub", 0, 1, 45, 6, PNG_FILTER_SUB, 1, 0, -1, 0},
    {"grey8_up", 0, 8, 20, 6, PNG_FILTER_UP, 2, 0, -1, 0},
    {"grey4_avg", 0, 4, 25, 6, PNG_FILTER_AVG, 3, 0, -1, 0},
    {"grey8_paeth", 0, 8, 20, 6, PNG_FILTER_PAETH, 4, 0, -1, 0},
    {"rgb8_sub", 2, 8, 20, 6, PNG_FILTER_SUB, 1, 0, -1, 0},
    {"rgb8_up", 2, 8, 20, 6, PNG_FILTER_UP, 2, 0, -1, 0},
    {"rgb8_avg", 2, 8, 20, 6, PNG_FILTER_AVG, 3, 0, -1, 0},
    {"rgb8_paeth", 2, 8, 20, 6, PNG_FILTER_PAETH, 4, 0, -1, 0},
    {"rgba16_sub", 6, 16, 11, 5, PNG_FILTER_SUB, 1, 0, -1, 0},
    {"rgba16_up", 6, 16, 11, 5, PNG_FILTER_UP, 2, 0, -1, 0},
    {"rgba16_avg", 6, 16, 11, 5, PNG_FILTER_AVG, 3, 0, -1, 0},
    {"rgba16_paeth", 6, 16, 11, 5, PNG_FILTER_PAETH, 4, 0, -1, 0},
    {"grey_alpha8_paeth", 4, 8, 14, 7, PNG_FILTER_PAETH, 4, 0, -1, 0},
    {"palette4_paeth", 3, 4, 17, 7, PNG_FILTER_PAETH, 4, 16, -1, 0},
    // libpng itself writing many small IDAT chunks.
    {"rgba8_many_idat", 6, 8, 64, 48, PNG_ALL_FILTERS, -1, 0, -1, 50},
    {"grey2_many_idat", 0, 2, 120, 30, PNG_ALL_FILTERS, -1, 0, -1, 7},
};

// Samples that compress to something and still exercise every filter: a
// gradient with noise, kept within the palette for type 3.
libpng_image make_libpng_image(const libpng_case &c) {
  // Builds the rows, palette and transparency for one table entry. Sizes follow from colour type
  // and depth, and the seed from colour type, depth and width, so a case always gets the same
  // image.
  libpng_image im{};
  im.color = c.color;
  im.depth = c.depth;
  im.w = c.w;
  im.h = c.h;
  im.filter = c.filter;
  im.idat_buffer = c.idat_buffer;
  im.trns_key = -1;
  // Samples per pixel: 3 for RGB, 2 for grey with alpha, 4 for RGBA, and 1 for grey and palette.
  const int spp = c.color == 2 ? 3 : c.color == 4 ? 2 : c.color == 6 ? 4 : 1;
  const size_t bits = size_t(c.depth) * spp;
  // Rows start on a byte boundary, so the bits are rounded up: 13 pixels at depth 1 are 13 bits
  // and take 2 bytes.
  const size_t row_bytes = (bits * c.w + 7) / 8;
  std::mt19937 rng(uint32_t(c.color * 100 + c.depth * 7 + c.w));
  // Starting from zero matters for the low depths, where samples are OR-ed into place; it also
  // leaves the unused bits at the end of a row 0.
  im.rows.assign(row_bytes * c.h, 0);
  for (uint32_t y = 0; y < c.h; y++) {
    uint8_t *r = &im.rows[y * row_bytes];
    // From 8 bits up the row can be filled byte by byte, a 16-bit sample being just two such
    // bytes. Palette indices are kept below the number of entries.
    if (c.depth >= 8) {
      for (size_t i = 0; i < row_bytes; i++)
        r[i] = c.color == 3 ? uint8_t(rng() % unsigned(c.palette))
                            : uint8_t(i * 3 + y * 5 + (rng() % 16));
    } else {
      // How many samples share a byte, and the largest value of one: 4 samples and a mask of 3 at
      // depth 2.
      const unsigned per_byte = 8 / c.depth, mask = (1u << c.depth) - 1;
      for (uint32_t x = 0; x < c.w; x++) {
        unsigned v = rng() & mask;
        if (c.color == 3) v %= unsigned(c.palette);
        // The leftmost pixel goes into the highest bits. At depth 2 pixel 1 is shifted by 8 - 2 -
        // 2 = 4 and lands in bits 5 and 4.
        r[x / per_byte] |= uint8_t(v << (8 - c.depth - c.depth * (x % per_byte)));
      }
    }
  }
  if (c.color == 3) {
    // Different seeds for colours and alpha keep the two apart, so a decoder that took one table
    // for the other would give wrong pixels.
    im.plte = random_bytes(size_t(c.palette) * 3, 99);
    if (c.trns > 0) im.trns_alpha = random_bytes(size_t(c.trns), 98);
  } else if (c.trns >= 0) {
    // For grey and RGB the same field is the colour key, where 0 is a real value; -1 leaves the
    // image without one.
    im.trns_key = c.trns;
  }
  return im;
}

class PngDecodeLibpng : public testing::TestWithParam<libpng_case> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const libpng_case &c, std::ostream *os) { *os << c.name; }

// Takes the same file through libpng and the project's decoder and compares RGBA. The checks
// before that make sure that the file has the property the case is named for: several IDAT chunks,
// or a certain filter.
TEST_P(PngDecodeLibpng, SamePixelsAsLibpngReads) {
  const libpng_case c = GetParam();
  bytes file;
  ASSERT_TRUE(libpng_write(make_libpng_image(c), &file));

  std::vector<chunk> cs;
  ASSERT_TRUE(parse_chunks(file, &cs));
  bytes z;
  int idats = 0;
  for (const auto &ch : cs)
    if (ch.type == "IDAT") {
      // The data may be spread over several IDAT chunks, and zlib can read it only as one joined
      // stream.
      z.insert(z.end(), ch.data.begin(), ch.data.end());
      idats++;
    }
  if (c.idat_buffer) {
    EXPECT_GT(idats, 3);
  }
  if (c.filter_seen >= 0) {  // the case really exercises its filter
    const int spp = c.color == 2 ? 3 : c.color == 4 ? 2 : c.color == 6 ? 4 : 1;
    // Size of a stored row without its filter byte. The filter of row y is then at y * (row_bytes
    // + 1) in the inflated data.
    const size_t row_bytes = (size_t(c.depth) * spp * c.w + 7) / 8;
    bytes raw;
    ASSERT_TRUE(zlib_uncompress(z, c.h * (row_bytes + 1), &raw));
    int seen = 0;
    // Each comparison adds 0 or 1, so seen is the number of rows that use the filter.
    for (uint32_t y = 0; y < c.h; y++) seen += raw[y * (row_bytes + 1)] == c.filter_seen;
    EXPECT_GT(seen, 0) << "filter " << c.filter_seen << " not used";
  }

  bytes want;
  uint32_t lw = 0, lh = 0;
  ASSERT_TRUE(libpng_read_rgba(file, &want, &lw, &lh));
  decoded d = decode(file);
  ASSERT_TRUE(d.ok) << d.err;
  EXPECT_EQ(d.err, "");
  EXPECT_EQ(uint32_t(d.w), c.w);
  EXPECT_EQ(uint32_t(d.h), c.h);
  EXPECT_TRUE(d.rgba == want);
  if (c.trns >= 0 && c.color == 0) {  // the colour key really occurs
    int clear = 0;
    // Counts the fully transparent pixels by stepping through the alpha bytes. Without at least
    // one, the comparison with libpng would hold even for a decoder that ignored the key.
    for (size_t i = 3; i < d.rgba.size(); i += 4) clear += d.rgba[i] == 0;
    EXPECT_GT(clear, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PngDecodeLibpng, testing::ValuesIn(libpng_cases),
                         [](const testing::TestParamInfo<libpng_case> &i) {
                           return std::string(i.param.name);
                         });

// tRNS of colour types 2 and 6 and of 16-bit grey is not used: the pixels
// are those of the same file without it.
TEST(PngDecode, TrnsOfRgbAndOf16BitGreyIsNotUsed) {
  const libpng_case cases[] = {
      {"rgb8_key", 2, 8, 20, 20, PNG_FILTER_NONE, 0, 0, 20, 0},
      {"grey16_key", 0, 16, 20, 20, PNG_FILTER_NONE, 0, 0, 0x2020, 0},
  };
  for (const auto &c : cases) {
    // Built first and then edited: the first pixel has to equal the key, 20 in each channel for
    // RGB, or the two bytes 0x20 0x20 for the 16-bit grey key 0x2020.
    libpng_image im = make_libpng_image(c);
    // Make the key occur: the first pixel takes it.
    for (size_t i = 0; i < (c.color == 2 ? 3u : 2u); i++) im.rows[i] = c.color == 2 ? 20 : 0x20;
    bytes file;
    ASSERT_TRUE(libpng_write(im, &file));
    bytes want;
    uint32_t lw = 0, lh = 0;
    // libpng does honour these keys, so it cannot serve as the reference for the file as it is. It
    // reads a copy with the tRNS chunk taken out.
    ASSERT_TRUE(libpng_read_rgba(without_chunk(file, "tRNS"), &want, &lw, &lh));
    decoded d = decode(file);
    ASSERT_TRUE(d.ok) << c.name << ": " << d.err;
    EXPECT_TRUE(d.rgba == want) << c.name;
    // The first pixel matches the key, so this is where alpha would be 0 if the chunk were used.
    EXPECT_EQ(d.rgba[3], 255) << c.name;
  }
}

// One zlib stream in several IDAT chunks decodes as one, wherever the cuts
// fall: at every offset (inside the zlib header too), into one-byte chunks,
// and around a chunk larger than the joined buffer can double to at once.
TEST(PngDecode, IdatSplitAnywhereDecodesAsOne) {
  libpng_case c = {"rgb8", 2, 8, 9, 7, PNG_ALL_FILTERS, -1, 0, -1, 0};
  bytes file;
  ASSERT_TRUE(libpng_write(make_libpng_image(c), &file));
  bytes want;
  uint32_t lw = 0, lh = 0;
  ASSERT_TRUE(libpng_read_rgba(file, &want, &lw, &lh));
  std::vector<chunk> cs;
  ASSERT_TRUE(parse_chunks(file, &cs));
  size_t z_len = 0;
  // Total compressed length over all IDAT chunks, the range in which the cuts below may fall.
  for (const auto &ch : cs) z_len += ch.type == "IDAT" ? ch.data.size() : 0;

  // Both ends are included, so the first and the last round have an empty IDAT chunk before or
  // after the full one.
  for (size_t cut = 0; cut <= z_len; cut++) {
    decoded d = decode(resplit_idat(file, {cut}));
    ASSERT_TRUE(d.ok) << "cut " << cut << ": " << d.err;
    ASSERT_TRUE(d.rgba == want) << "cut " << cut;
  }
  std::vector<size_t> every;
  // Cuts at 1 to z_len - 1, and the end that resplit_idat adds, leave exactly one byte in every
  // chunk.
  for (size_t i = 1; i < z_len; i++) every.push_back(i);
  decoded d = decode(resplit_idat(file, every));
  ASSERT_TRUE(d.ok) << d.err;
  EXPECT_TRUE(d.rgba == want);

  // Noise does not compress: the second chunk outgrows several doublings.
  const uint32_t bw = 300, bh = 300;
  bytes raw;
  bytes px = random_bytes(size_t(bw) * bh * 3, 5);
  for (uint32_t y = 0; y < bh; y++) {
    // Filter None, so the stored bytes are the noise itself and the decoded pixels can be compared
    // with px directly.
    raw.push_back(0);
    raw.insert(raw.end(), px.begin() + long(y * bw * 3), px.begin() + long((y + 1) * bw * 3));
  }
  bytes big = simple_png(ihdr(bw, bh, 8, 2), raw);
  // Gives chunks of 10 bytes, 69,990 bytes and the remainder. The noise is about 270,000 bytes, so
  // the last chunk is by far the largest.
  decoded b = decode(resplit_idat(big, {10, 70000}));
  ASSERT_TRUE(b.ok) << b.err;
  for (size_t i = 0; i < size_t(bw) * bh; i++) {
    ASSERT_EQ(memcmp(&b.rgba[4 * i], &px[3 * i], 3), 0) << i;
    ASSERT_EQ(b.rgba[4 * i + 3], 255);
  }
}

// ---------------------------------------------------------------------------
// Decoder: hand-built files for the format corners, with the exact pixels.

struct pixels_case {
  // A hand-built file with the pixels worked out on paper, so that these cases depend on no other
  // decoder.
  const char *name;
  bytes file;
  int32_t w, h;
  bytes rgba;
};

bytes trns_bytes(std::initializer_list<uint8_t> b) { return bytes(b); }

std::vector<pixels_case> pixels_cases() {
  std::vector<pixels_case> v;
  // At depth 1 the first pixel is the top bit. 0x80 has it set, and the only other grey level
  // scales to 255.
  v.push_back({"grey1_sample1_is_white",
               simple_png(ihdr(1, 1, 1, 0), {0x00, 0x80}),
               1,
               1,
               {0xFF, 0xFF, 0xFF, 0xFF}});
  // 0x1B is 00 01 10 11 in binary, so the four pixels are 0, 1, 2 and 3; scaling multiplies by 85,
  // which takes 3 to 255.
  v.push_back({"grey2_levels",
               simple_png(ihdr(4, 1, 2, 0), {0x00, 0x1B}),
               4,
               1,
               {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}});
  // The nibbles are 1, 15 and 7, each multiplied by 17. The fourth nibble only fills up the byte
  // and is no pixel.
  v.push_back({"grey4_levels",
               simple_png(ihdr(3, 1, 4, 0), {0x00, 0x1F, 0x70}),
               3,
               1,
               {17, 17, 17, 255, 255, 255, 255, 255, 119, 119, 119, 255}});
  const bytes plte = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  // 0x40 starts with the bits 01, so the pixel is entry 1. A decoder that took the lowest bits
  // instead would give entry 0.
  v.push_back({"palette2_sample1_takes_entry1",
               simple_png(ihdr(1, 1, 2, 3), {0x00, 0x40}, plte),
               1,
               1,
               {40, 50, 60, 255}});
  {
    // simple_png takes tRNS by pointer, to tell an absent chunk from an empty one, so the bytes
    // need a named object that lives through the call.
    const bytes t = trns_bytes({0x00, 0x80});
    v.push_back({"grey8_trns_0080_clears_128",
                 simple_png(ihdr(3, 1, 8, 0), {0x00, 0x7F, 0x80, 0x81}, {}, &t),
                 3,
                 1,
                 {0x7F, 0x7F, 0x7F, 255, 0x80, 0x80, 0x80, 0, 0x81, 0x81, 0x81, 255}});
  }
  {
    // Two entries, samples 0 1 2 3; tRNS longer than the palette.
    const bytes t = trns_bytes({11, 22, 33, 44});
    // 0x1B holds the indices 0 to 3, but the palette ends after 1. Indices 2 and 3 come out as
    // opaque black, and the tRNS values 33 and 44 for them are not applied.
    v.push_back({"palette_beyond_entries_is_opaque_black",
                 simple_png(ihdr(4, 1, 2, 3), {0x00, 0x1B}, {1, 2, 3, 4, 5, 6}, &t),
                 4,
                 1,
                 {1, 2, 3, 11, 4, 5, 6, 22, 0, 0, 0, 255, 0, 0, 0, 255}});
  }
  {
    const bytes t = trns_bytes({3});  // shorter than sample 1
    // Entry 0 takes alpha 3; entry 1 has no tRNS value and is opaque.
    v.push_back({"palette_short_trns",
                 simple_png(ihdr(2, 1, 8, 3), {0x00, 0x00, 0x01}, plte, &t),
                 2,
                 1,
                 {10, 20, 30, 3, 40, 50, 60, 255}});
  }
  // The second row names filter 5, which PNG does not define. Its bytes 1 and 2 are taken as they
  // stand, with nothing added from the row above.
  v.push_back({"filter_5_leaves_row",
               simple_png(ihdr(2, 2, 8, 0), {0x00, 0x10, 0x20, 0x05, 0x01, 0x02}),
               2,
               2,
               {0x10, 0x10, 0x10, 255, 0x20, 0x20, 0x20, 255, 1, 1, 1, 255, 2, 2, 2, 255}});
  // Average: 200 + 200 must not wrap before halving.
  v.push_back({"average_sum_does_not_wrap",
               simple_png(ihdr(2, 2, 8, 0), {0x00, 200, 200, 0x03, 100, 0}),
               2,
               2,
               {200, 200, 200, 255, 200, 200, 200, 255, 200, 200, 200, 255, 200, 200, 200, 255}});
  // Paeth on the first row predicts from the left; on the next, c matters.
  v.push_back({"paeth_first_row_and_corner",
               simple_png(ihdr(2, 2, 8, 0), {0x04, 10, 5, 0x04, 1, 1}),
               2,
               2,
               {10, 10, 10, 255, 15, 15, 15, 255, 11, 11, 11, 255, 16, 16, 16, 255}});
  {
    // A 512-byte window, as writers choose for small images.
    bytes z = zlib_compress({0x00, 0x42});
    // The low nibble 8 keeps the method DEFLATE and the high nibble 1 means a window of 2 to the
    // power 9, 512 bytes.
    z[0] = 0x18;
    // The two header bytes, read as one big-endian number, must be a multiple of 31. 0x18 * 256 is
    // 6144, which leaves 6, so the second byte is 25 and the sum 6169 is 31 * 199.
    z[1] = uint8_t(31 - (0x18 * 256) % 31);
    v.push_back({"zlib_small_window",
                 file_of({{"IHDR", ihdr(1, 1, 8, 0)}, {"IDAT", z}}),
                 1,
                 1,
                 {0x42, 0x42, 0x42, 255}});
  }
  // Samples of two bytes keep the first: 0xABCD becomes 0xAB and the alpha 0x1234 becomes 0x12,
  // with no rounding.
  v.push_back({"grey_alpha16_high_bytes",
               simple_png(ihdr(1, 1, 16, 4), {0x00, 0xAB, 0xCD, 0x12, 0x34}),
               1,
               1,
               {0xAB, 0xAB, 0xAB, 0x12}});
  return v;
}

class PngDecodePixels : public testing::TestWithParam<pixels_case> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const pixels_case &c, std::ostream *os) { *os << c.name; }

TEST_P(PngDecodePixels, ExactPixels) {
  const pixels_case &c = GetParam();
  decoded d = decode(c.file);
  ASSERT_TRUE(d.ok) << d.err;
  EXPECT_EQ(d.w, c.w);
  EXPECT_EQ(d.h, c.h);
  EXPECT_EQ(d.rgba, c.rgba);
}

INSTANTIATE_TEST_SUITE_P(Table, PngDecodePixels, testing::ValuesIn(pixels_cases()),
                         [](const testing::TestParamInfo<pixels_case> &i) {
                           return std::string(i.param.name);
                         });

// Layout variations of one good file that must not change its pixels.
TEST(PngDecode, ToleratedLayouts) {
  // Three by two pixels of palette indices; every variant below wraps the same compressed data, so
  // one list of expected pixels serves all of them.
  const bytes hdr = ihdr(3, 2, 8, 3);
  const bytes plte = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const bytes raw = {0, 0, 1, 2, 1, 2, 0, 0};  // row 2 with Sub: 2 2 2
  const bytes z = zlib_compress(raw);
  const bytes want = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255,
                      7, 8, 9, 255, 7, 8, 9, 255, 7, 8, 9, 255};
  bytes good = file_of({{"IHDR", hdr}, {"PLTE", plte}, {"IDAT", z}, {"IEND", {}}});

  struct variant {
    const char *name;
    bytes file;
  };
  std::vector<variant> vs;
  vs.push_back({"as_is", good});
  {
    bytes f = good;
    // Signature, chunk head and the 13 data bytes come before the IHDR CRC, so this is its first
    // byte.
    f[8 + 8 + 13] ^= 0xFF;     // IHDR CRC
    // IEND takes the last 12 bytes of the file, so the one before them is the last byte of the
    // IDAT CRC.
    f[f.size() - 13] ^= 0x01;  // IDAT CRC
    vs.push_back({"wrong_crcs", f});
  }
  {
    bytes f = good;
    bytes junk = random_bytes(100, 1);
    f.insert(f.end(), junk.begin(), junk.end());
    vs.push_back({"bytes_after_iend", f});
  }
  {
    bytes f = without_chunk(good, "IEND");
    vs.push_back({"no_iend", f});
    // Seven bytes are one short of a chunk's length and type, so they count as the end of the
    // file. With eight the decoder reads a chunk head and fails, as the eight_stray_bytes error
    // case shows.
    f.insert(f.end(), 7, 0xEE);
    vs.push_back({"no_iend_7_stray_bytes", f});
  }
  vs.push_back({"unknown_chunks_skipped", file_of({{"IHDR", hdr},
                                                   {"teXt", {'a', 0, 'b'}},
                                                   {"PLTE", plte},
                                                   {"zzZZ", bytes(1000, 9)},
                                                   {"IDAT", z},
                                                   {"IEND", {}}})});
  // The first header declares 9 x 9 pixels of 16-bit RGBA, which this data could not fill. The
  // result shows that the last IHDR and PLTE count and that the first are not judged on their own.
  vs.push_back({"later_ihdr_and_plte_replace", file_of({{"IHDR", ihdr(9, 9, 16, 6)},
                                                        {"PLTE", {9, 9, 9}},
                                                        {"IHDR", hdr},
                                                        {"PLTE", plte},
                                                        {"IDAT", z},
                                                        {"IEND", {}}})});
  for (const auto &v : vs) {
    decoded d = decode(v.file);
    ASSERT_TRUE(d.ok) << v.name << ": " << d.err;
    EXPECT_EQ(d.rgba, want) << v.name;
  }
}

// ---------------------------------------------------------------------------
// Decoder: every message, each from the smallest file that shows it.

struct error_case {
  // The message must match to the letter, so changing a text in the decoder means changing it here
  // as well.
  const char *name;
  bytes file;
  const char *msg;
};

// An empty zlib stream: inflates to no bytes.
const bytes empty_zlib = {0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};

// Most files are one step away from a good 2 x 2 grey image, so the message can be tied to that
// step. Where two things are wrong at once, the case fixes which check comes first.
std::vector<error_case> error_cases() {
  const bytes grey_raw = {0, 1, 2, 0, 3, 4};  // 2 x 2, depth 8
  const bytes grey_hdr = ihdr(2, 2, 8, 0);
  const bytes z = zlib_compress(grey_raw);
  // The plain layout without a palette, for the cases that vary just the header or the compressed
  // data.
  auto with = [&](const bytes &hdr, const bytes &idat) {
    return file_of({{"IHDR", hdr}, {"IDAT", idat}, {"IEND", {}}});
  };
  std::vector<error_case> v;
  const char *sig = "png: not a PNG file (bad signature)";
  v.push_back({"empty_file", {}, sig});
  {
    bytes f = signature();
    f.pop_back();
    v.push_back({"seven_bytes", f, sig});
  }
  {
    bytes f = with(grey_hdr, z);
    f[1] = 'p';
    v.push_back({"wrong_signature", f, sig});
  }
  const char *missing = "png: missing IHDR or IDAT";
  {
    bytes f = signature();
    // Fifteen bytes: the signature is right, but seven bytes cannot hold a chunk head, so the file
    // counts as having no chunks.
    f.insert(f.end(), 7, 0);
    v.push_back({"fifteen_bytes", f, missing});
  }
  v.push_back({"no_idat", file_of({{"IHDR", grey_hdr}, {"IEND", {}}}), missing});
  v.push_back({"no_ihdr", file_of({{"IDAT", z}, {"IEND", {}}}), missing});
  // Reading stops at IEND, so image data after it is as good as absent.
  v.push_back(
      {"idat_after_iend", file_of({{"IHDR", grey_hdr}, {"IEND", {}}, {"IDAT", z}}), missing});
  {
    bytes f = with(grey_hdr, z);
    // Drops the 12 bytes of IEND and one more, which leaves the IDAT chunk with three of its four
    // CRC bytes.
    f.resize(f.size() - 13);  // into the IDAT CRC
    v.push_back({"truncated_chunk", f, "png: truncated chunk"});
    bytes g = without_chunk(with(grey_hdr, z), "IEND");
    g.insert(g.end(), 8, 0);  // eight stray bytes read as a chunk head
    v.push_back({"eight_stray_bytes", g, "png: truncated chunk"});
  }
  {
    bytes h = grey_hdr;
    // Takes off the interlace byte. make_chunk writes the length 12 to match, so the chunk layout
    // is intact and it is the header's own length that is refused.
    h.pop_back();
    v.push_back({"ihdr_12_bytes", with(h, z), "png: bad IHDR length"});
  }
  const char *large = "png: image too large";
  v.push_back({"width_0", with(ihdr(0, 2, 8, 0), z), large});
  v.push_back({"height_0", with(ihdr(2, 0, 8, 0), z), large});
  // The top bit makes this width negative when it is read as a signed 32-bit number.
  v.push_back({"width_negative", with(ihdr(0x80000000u, 2, 8, 0), z), large});
  // 32768 * 32769 is 2 to the power 30 plus 32768, one row past the limit. Depth 1 shows that
  // pixels are counted and not bytes.
  v.push_back({"over_2_to_30_pixels", with(ihdr(32768, 32769, 1, 0), z), large});
  // Exactly 2^30 pixels passes the size check and fails later.
  v.push_back({"exactly_2_to_30_pixels", with(ihdr(32768, 32768, 1, 0), empty_zlib),
               "png: inflate failed (corrupt or truncated stream)"});
  v.push_back({"plte_not_multiple_of_3",
               file_of({{"IHDR", grey_hdr}, {"PLTE", bytes(4, 1)}, {"IDAT", z}}), "png: bad PLTE"});
  // 771 is a multiple of 3 but makes 257 entries, one more than an index can address.
  v.push_back({"plte_771_bytes",
               file_of({{"IHDR", grey_hdr}, {"PLTE", bytes(771, 1)}, {"IDAT", z}}),
               "png: bad PLTE"});
  v.push_back({"interlaced", with(ihdr(2, 2, 8, 0, 1), z), "png: interlaced PNG not supported"});
  const char *ctype = "png: unsupported color type";
  v.push_back({"color_type_1", with(ihdr(2, 2, 8, 1), z), ctype});
  v.push_back({"color_type_5", with(ihdr(2, 2, 8, 5), z), ctype});
  v.push_back({"color_type_7", with(ihdr(2, 2, 8, 7), z), ctype});
  // Checked before the depth: colour type 1 at depth 3 names the colour type.
  v.push_back({"color_before_depth", with(ihdr(2, 2, 3, 1), z), ctype});
  v.push_back({"palette_without_plte", with(ihdr(2, 2, 8, 3), z), "png: palette PNG without PLTE"});
  const char *depth = "png: unsupported bit depth";
  v.push_back({"depth_0", with(ihdr(2, 2, 0, 0), z), depth});
  v.push_back({"depth_3", with(ihdr(2, 2, 3, 0), z), depth});
  v.push_back({"depth_32", with(ihdr(2, 2, 32, 6), z), depth});
  v.push_back({"rgb_depth_4", with(ihdr(2, 2, 4, 2), z), depth});
  v.push_back({"grey_alpha_depth_2", with(ihdr(2, 2, 2, 4), z), depth});
  v.push_back({"rgba_depth_1", with(ihdr(2, 2, 1, 6), z), depth});
  // A palette is supplied so that the complaint about a missing PLTE cannot come first.
  v.push_back({"palette_16",
               file_of({{"IHDR", ihdr(2, 2, 16, 3)}, {"PLTE", {1, 2, 3}}, {"IDAT", z}}),
               "png: 16-bit palette not supported"});
  const char *zhdr = "png: bad zlib header in IDAT";
  // A zlib stream has 2 bytes of header and 4 of checksum, so 5 bytes cannot hold even those, and
  // the header message covers that too.
  v.push_back({"zlib_5_bytes", with(grey_hdr, bytes(z.begin(), z.begin() + 5)), zhdr});
  v.push_back({"empty_idat", with(grey_hdr, {}), zhdr});
  {
    bytes zz = z;
    zz[0] = 0x79;  // method 9
    v.push_back({"zlib_method_9", with(grey_hdr, zz), zhdr});
    // The high nibble 8 stands for a window of 2 to the power 16, beyond the 32768 bytes that zlib
    // allows.
    zz[0] = 0x88;  // window 2^16
    v.push_back({"zlib_window_over_32k", with(grey_hdr, zz), zhdr});
  }
  const char *inf = "png: inflate failed (corrupt or truncated stream)";
  {
    bytes zz = z;
    // Removes two bytes from inside the compressed data and leaves the zlib header in front
    // untouched, so that check passes and the decoding itself fails.
    zz.erase(zz.begin() + 4, zz.begin() + 6);
    v.push_back({"deflate_truncated", with(grey_hdr, zz), inf});
  }
  // The image needs 2 rows of 1 filter byte and 2 samples, 6 bytes. This stream gives 5 and the
  // next one 7; both are refused with the same message, so surplus data is not ignored.
  v.push_back({"too_few_bytes", with(grey_hdr, zlib_compress({0, 1, 2, 0, 3})), inf});
  v.push_back({"too_many_bytes", with(grey_hdr, zlib_compress({0, 1, 2, 0, 3, 4, 0})), inf});
  {
    bytes zz = z;
    // The last byte belongs to the stored Adler-32. The data still inflates to the right length,
    // so the checksum is all that can fail.
    zz.back() ^= 0x01;
    v.push_back({"adler_mismatch", with(grey_hdr, zz), "png: adler-32 checksum mismatch"});
  }
  return v;
}

class PngDecodeErrors : public testing::TestWithParam<error_case> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const error_case &c, std::ostream *os) { *os << c.name; }

// decode() presets width and height to 77, so the zeros here prove that a failing call clears
// them.
TEST_P(PngDecodeErrors, ExactMessageNullAndZeroSize) {
  const error_case &c = GetParam();
  decoded d = decode(c.file);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.err, c.msg);
  EXPECT_EQ(d.w, 0);
  EXPECT_EQ(d.h, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, PngDecodeErrors, testing::ValuesIn(error_cases()),
                         [](const testing::TestParamInfo<error_case> &i) {
                           return std::string(i.param.name);
                         });

TEST(PngDecode, CannotReadFile) {
  int32_t w = 5, h = 5;
  const char *err = nullptr;
  EXPECT_EQ(qk_png_decode(temp_path("missing.png").c_str(), &w, &h, &err), nullptr);
  EXPECT_STREQ(err, "png: cannot read file");
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  // Cleared between the calls, so the second comparison cannot pass on the message of the first.
  err = nullptr;
  EXPECT_EQ(qk_png_decode(nullptr, &w, &h, &err), nullptr);
  EXPECT_STREQ(err, "png: cannot read file");
}

// The scanline buffer of a 2^30-pixel 16-bit RGBA image is 8 GiB: with the
// address space capped it cannot be had.
TEST(PngDecode, OutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs the address space";
#else
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer needs the address space";
#endif
#endif
  // 8 GiB of scanlines; the IDAT is long enough that the data could hold
  // them, so the allocation is tried (and refused by the address-space cap).
  bytes idat = {0x78, 0x01};
  // About 8 MiB of data at no more than 1032 times expansion could give a little over 8 GiB,
  // enough for the scanlines. A shorter IDAT would be refused as too short before any memory was
  // asked for.
  idat.resize(idat.size() + (size_t(8) << 20) + 4, 0);
  bytes f = file_of({{"IHDR", ihdr(32768, 32768, 16, 6)}, {"IDAT", idat}});
  std::string path = temp_path("oom.png");
  write_file(path, f);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  rlimit cap = old;
  // A 4 GiB cap leaves room for the 8 MiB file and the test itself but not for the scanline
  // buffer.
  cap.rlim_cur = rlim_t(4) << 30;
  // If the process already runs under a lower limit, that one is kept.
  if (old.rlim_cur != RLIM_INFINITY && old.rlim_cur < cap.rlim_cur) cap.rlim_cur = old.rlim_cur;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &cap), 0);
  int32_t w = 1, h = 1;
  const char *err = nullptr;
  uint8_t *px = qk_png_decode(path.c_str(), &w, &h, &err);
  // Put back before anything else, since the cap holds for the whole process and would reach later
  // tests. Just the soft limit was lowered, so raising it again is permitted.
  setrlimit(RLIMIT_AS, &old);
  remove(path.c_str());
  EXPECT_EQ(px, nullptr);
  EXPECT_STREQ(err, "png: out of memory");
  EXPECT_EQ(w, 0);
  free(px);
#endif
}

// A few bytes that declare a huge image fail before any buffer of that size
// is taken: DEFLATE data cannot expand more than 1032 times.
TEST(PngDecode, DataTooShortForTheDeclaredSizeFailsAtOnce) {
  // The image needs about 4 GiB of scanlines, while these 8 bytes could give at most 8256. The
  // message below is the one for bad data, not for lack of memory, which shows that the size was
  // ruled out first.
  bytes f = file_of({{"IHDR", ihdr(32768, 32768, 8, 6)}, {"IDAT", empty_zlib}});
  std::string path = temp_path("promise.png");
  write_file(path, f);
  int32_t w = 1, h = 1;
  const char *err = nullptr;
  uint8_t *px = qk_png_decode(path.c_str(), &w, &h, &err);
  remove(path.c_str());
  EXPECT_EQ(px, nullptr);
  EXPECT_STREQ(err, "png: inflate failed (corrupt or truncated stream)");
  free(px);
}

// Every byte of a good file flipped, zeroed, and the file cut there: each
// call gives pixels and an empty text, or null with a "png: " message.
TEST(PngDecode, MutationSweep) {
  const bytes t = {0, 255, 128};
  // Five pixels at depth 2 take 10 bits, so a row is a filter byte and 2 data bytes. Together with
  // the palette and tRNS, the small file brings most parts of the decoder into the sweep.
  const bytes rows = {0, 0x1B, 0x40, 2, 0x11, 0x80, 4, 0xE4, 0x00};  // None, Up, Paeth
  const bytes good = simple_png(ihdr(5, 3, 2, 3), rows, {1, 2, 3, 4, 5, 6, 7, 8, 9}, &t);
  ASSERT_TRUE(decode(good).ok);
  for (size_t i = 0; i < good.size(); i++) {
    // The three kinds of damage to byte i: all bits flipped, set to zero, and the file cut to its
    // first i bytes, which is an empty file for i = 0.
    for (int m = 0; m < 3; m++) {
      bytes f = good;
      if (m == 0) f[i] ^= 0xFF;
      if (m == 1) f[i] = 0;
      if (m == 2) f.resize(i);
      decoded d = decode(f);
      // Either outcome is accepted, because some edits change nothing that matters, such as a CRC
      // byte or a byte that was 0 already. What is tested is that the results agree with each
      // other.
      if (d.ok) {
        EXPECT_EQ(d.err, "");
        EXPECT_GT(d.w, 0);
        EXPECT_EQ(d.rgba.size(), size_t(d.w) * size_t(d.h) * 4);
      } else {
        // A failure that left no message arrives from decode() as "<null>" and does not have this
        // prefix, so it is caught as well.
        EXPECT_EQ(d.err.compare(0, 5, "png: "), 0) << d.err;
        EXPECT_EQ(d.w, 0);
      }
    }
  }
}

// Encoding and decoding on several threads at once, good and failing files
// mixed: every thread sees the pixels, bytes and messages of a lone call.
TEST(PngThreads, ConcurrentCallsGiveTheSequentialResults) {
  const int32_t w = 300, h = 200;
  bytes rgba(size_t(w) * h * 4);
  std::mt19937 rng(5);
  // Opaque, with colours in 0 to 63: noisy enough to be a real load, yet compressible.
  for (size_t i = 0; i < rgba.size(); i++) rgba[i] = uint8_t(i % 4 == 3 ? 255 : rng() % 64);
  size_t len = 0;
  uint8_t *f = qk_png_encode(w, h, rgba.data(), &len);
  ASSERT_NE(f, nullptr);
  const bytes file(f, f + len);
  free(f);
  // The header is valid. The lowest three bits of 0xFF then announce a last block of type 3, which
  // DEFLATE reserves, so decoding fails at the first block.
  bytes bad_zlib = file_of({{"IHDR", ihdr(4, 4, 8, 0)}, {"IDAT", {0x78, 0x01, 0xFF, 0xFF, 1, 2}}});
  struct input {
    std::string path;
    std::string err;  // expected message; empty for the good file
  } inputs[] = {
      {temp_path("threads_good.png"), ""},
      {temp_path("threads_sig.png"), "png: not a PNG file (bad signature)"},
      {temp_path("threads_zlib.png"), "png: inflate failed (corrupt or truncated stream)"}};
  write_file(inputs[0].path, file);
  write_file(inputs[1].path, bytes(40, 'x'));
  write_file(inputs[2].path, bad_zlib);

  constexpr int k_threads = 8, k_rounds = 20;
  // One counter per thread, each written by its own thread and read after the join, so no lock is
  // needed. Faults are counted and not asserted inside the threads.
  std::vector<int> faults(k_threads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < k_threads; t++) {
    // t is captured by value because the loop changes it while the thread runs. Everything else is
    // shared by reference and outlives the join below.
    pool.emplace_back([&, t] {
      for (int r = 0; r < k_rounds; r++) {
        // Threads start at different files and move on each round, so good and failing calls run
        // at the same time.
        const input &in = inputs[size_t(t + r) % 3];
        int32_t dw = 0, dh = 0;
        const char *err = nullptr;
        uint8_t *px = qk_png_decode(in.path.c_str(), &dw, &dh, &err);
        // The order of the tests matters: the pointer and both sizes are confirmed before
        // rgba.size() bytes are read from px. For a failing file there must be no pixels and
        // exactly the expected text.
        const bool ok = in.err.empty() ? px && dw == w && dh == h && err && !*err &&
                                             bytes(px, px + rgba.size()) == rgba
                                       : !px && err && in.err == err;
        free(px);
        size_t n = 0;
        uint8_t *e = qk_png_encode(w, h, rgba.data(), &n);
        const bool same = e && bytes(e, e + n) == file;
        free(e);
        if (!ok || !same) faults[size_t(t)]++;
      }
    });
  }
  // All threads must have ended before the files are removed and the counters read.
  for (auto &th : pool) th.join();
  for (const input &in : inputs) remove(in.path.c_str());
  for (int t = 0; t < k_threads; t++) EXPECT_EQ(faults[size_t(t)], 0) << "thread " << t;
}

// ---------------------------------------------------------------------------
// Native images.

struct native_case {
  // One native image: the colour type as PNG numbers it, its depth and size, and how much palette
  // and tRNS to give it. For instance pal2 has 3 entries where 2 bits could address 4, so indices
  // need limiting.
  const char *name;
  int colour, depth;
  int32_t w, h;
  int palette_entries;  // colour type 3
  int trns_len;         // 0: none
};

// clang-format off
const native_case native_cases[] = {
    {"grey1", 0, 1, 37, 9, 0, 0},        {"grey2", 0, 2, 19, 7, 0, 0},
    {"grey4", 0, 4, 33, 5, 0, 2},        {"grey8", 0, 8, 41, 13, 0, 0},
    {"grey8_key", 0, 8, 17, 6, 0, 2},    {"grey16", 0, 16, 23, 11, 0, 2},
    {"rgb8", 2, 8, 29, 12, 0, 0},        {"rgb8_key", 2, 8, 9, 4, 0, 6},
    {"rgb16", 2, 16, 31, 8, 0, 6},       {"pal1", 3, 1, 45, 7, 2, 1},
    {"pal2", 3, 2, 22, 5, 3, 0},         {"pal4", 3, 4, 13, 9, 16, 16},
    {"pal8", 3, 8, 50, 10, 200, 37},     {"grey_alpha8", 4, 8, 21, 6, 0, 0},
    {"grey_alpha16", 4, 16, 14, 9, 0, 0}, {"rgba8", 6, 8, 27, 10, 0, 0},
    {"rgba16", 6, 16, 12, 12, 0, 0},     {"one_pixel_grey1", 0, 1, 1, 1, 0, 0},
};
// clang-format on

class PngNative : public testing::TestWithParam<native_case> {};
[[maybe_unused]] static void PrintTo(const native_case &c, std::ostream *os) { *os << c.name; }

// Rows that favour different filters: smooth runs, noise, steps.
bytes native_rows(const qk_png_image &im, std::mt19937 &rng) {
  // Called while im.rows is still null: the row size is needed to make the rows in the first
  // place.
  const uint64_t rb = qk_png_row_bytes(&im);
  bytes rows(size_t(rb) * size_t(im.height));
  for (size_t y = 0; y < size_t(im.height); y++) {
    const int style = int(y % 3);
    for (size_t x = 0; x < rb; x++)
      rows[y * rb + x] = style == 0   ? uint8_t(x * 3 + y)
                         : style == 1 ? uint8_t(rng())
                                      : uint8_t((x / 7) * 40 + rng() % 3);
  }
  // This covers whole-byte indices. Smaller ones share bytes, and the test clamps them one by one
  // later.
  if (im.colour == qk_png_palette && im.depth == 8)  // indices within the palette
    for (auto &v : rows) v = uint8_t(v % uint32_t(im.palette_entries));
  // The bits past a row's last sample are 0, as the extract layer leaves them.
  const int spare = int(rb * 8 - uint64_t(im.width) * uint64_t(im.depth));
  // At 37 pixels of depth 1 a row has 5 bytes and 3 spare bits, so the last byte is masked with
  // 0xF8. Noise left there would make the comparison of stored rows depend on bits that belong to
  // no pixel.
  if (im.depth < 8 && spare > 0)
    for (size_t y = 0; y < size_t(im.height); y++) rows[y * rb + rb - 1] &= uint8_t(0xFF << spare);
  return rows;
}

TEST_P(PngNative, LibpngReadsTheSamplesPaletteAndTrns) {
  const native_case &c = GetParam();
  std::mt19937 rng(uint32_t(c.w * 31 + c.depth));
  // Shape first, pointers later: native_rows works from width, height, colour type, depth and
  // palette size.
  qk_png_image im = {c.w, c.h, c.colour, c.depth, nullptr, nullptr, c.palette_entries, nullptr, 0};
  bytes rows = native_rows(im, rng);
  bytes palette(size_t(3 * c.palette_entries)), trns(size_t(c.trns_len));
  for (auto &v : palette) v = uint8_t(rng());
  for (auto &v : trns) v = uint8_t(rng());
  // A grey key is stored in two bytes, high byte first. Below 16 bits the high one must be 0, and
  // at depth 4 the low one is cut to 0 to 15, so that the key is a value the samples can have.
  if (c.colour == qk_png_grey && c.depth < 16 && c.trns_len) trns[0] = 0;  // a value of the depth
  if (c.colour == qk_png_grey && c.depth < 8 && c.trns_len) trns[1] &= uint8_t((1 << c.depth) - 1);
  if (c.colour == qk_png_palette && c.depth < 8) {
    bytes packed = rows;  // sub-byte indices must stay within the palette: clamp each
    const int per = 8 / c.depth, mask = (1 << c.depth) - 1;
    for (auto &v : packed) {
      uint8_t o = 0;
      for (int k = 0; k < per; k++) {
        // Takes the samples from the high bits down. With 3 entries at depth 2 the byte 0x1B,
        // indices 0 1 2 3, becomes 0 1 2 2, which is 0x1A. Spare bits are 0 and stay so.
        int idx = (v >> (8 - c.depth * (k + 1))) & mask;
        if (idx >= c.palette_entries) idx = c.palette_entries - 1;
        o = uint8_t(o | idx << (8 - c.depth * (k + 1)));
      }
      v = o;
    }
    rows = packed;
  }
  // Set after the last change to rows, because assigning a vector can move its storage. The three
  // buffers are borrowed and must live until the encoder returns.
  im.rows = rows.data();
  im.palette = c.palette_entries ? palette.data() : nullptr;
  im.palette_entries = c.palette_entries;
  im.trns = c.trns_len ? trns.data() : nullptr;
  im.trns_len = c.trns_len;
  size_t len = 0;
  uint8_t *f = qk_png_encode_image(&im, 1, &len);
  ASSERT_NE(f, nullptr);
  const bytes file(f, f + len);
  free(f);

  // Only the chunks the image needs, in order, each CRC right.
  std::vector<chunk> chunks;
  ASSERT_TRUE(parse_chunks(file, &chunks));
  // PLTE must come before tRNS, and both before IDAT. Since the counts are compared too, an extra
  // chunk fails as surely as a missing one.
  std::vector<std::string> want_types = {"IHDR"};
  if (c.palette_entries) want_types.push_back("PLTE");
  if (c.trns_len) want_types.push_back("tRNS");
  want_types.push_back("IDAT");
  want_types.push_back("IEND");
  ASSERT_EQ(chunks.size(), want_types.size());
  for (size_t i = 0; i < chunks.size(); i++) {
    EXPECT_EQ(chunks[i].type, want_types[i]);
    bytes td(chunks[i].type.begin(), chunks[i].type.end());
    td.insert(td.end(), chunks[i].data.begin(), chunks[i].data.end());
    EXPECT_EQ(chunks[i].crc, crc_bitwise(td.data(), td.size()));
  }

  const std::string sfile(file.begin(), file.end());
  const pngr::raw_png raw = pngr::read_raw(sfile);
  ASSERT_TRUE(raw.ok);
  EXPECT_EQ(raw.w, c.w);
  EXPECT_EQ(raw.h, c.h);
  EXPECT_EQ(raw.colour, c.colour);
  EXPECT_EQ(raw.depth, c.depth);
  // Compares the samples as stored, with no scaling or palette lookup, so a change of depth or
  // colour type on the way would show.
  EXPECT_TRUE(raw.rows == std::string(rows.begin(), rows.end()));
  EXPECT_TRUE(raw.palette == std::string(palette.begin(), palette.end()));
  EXPECT_EQ(raw.has_trns, c.trns_len > 0);
  EXPECT_TRUE(raw.trns == std::string(trns.begin(), trns.end()));

  // Each row's filter byte: the least-sum choice for 8 and 16-bit samples
  // outside a palette (or None on every row, where the trial finds that
  // smaller), else None.
  const chunk &idat = chunks[want_types.size() - 2];
  const uint64_t rb = qk_png_row_bytes(&im);
  bytes scan;
  ASSERT_TRUE(zlib_uncompress(idat.data, size_t((rb + 1) * uint64_t(c.h)), &scan));
  ASSERT_EQ(scan.size(), size_t((rb + 1) * uint64_t(c.h)));
  // Bits per pixel. The filters predict from the byte one pixel back, so this gives the distance
  // that the filter choice must use.
  const int bits = c.depth * (c.colour == 2 ? 3 : c.colour == 4 ? 2 : c.colour == 6 ? 4 : 1);
  bool filtered = c.colour != qk_png_palette && c.depth >= 8;
  bool all_none = true;
  for (int32_t y = 0; y < c.h; y++) all_none = all_none && scan[size_t(y) * (rb + 1)] == 0;
  // The encoder may drop filtering for the whole image when that comes out smaller. Then each row
  // is expected to be None, even where the least-sum rule would have picked another filter.
  if (all_none) filtered = false;
  for (int32_t y = 0; y < c.h; y++) {
    const uint8_t *row = rows.data() + size_t(y) * rb;
    // Asks the same routine for its choice, given the unfiltered row and the one above it, which
    // is null for the first row. The distance is at least 1 byte: RGB at 8 bits has 3, 16-bit grey
    // has 2.
    const int want =
        filtered ? codec_png_pick_filter(row, y ? row - rb : nullptr, rb, bits >= 8 ? bits / 8 : 1)
                 : 0;
    EXPECT_EQ(scan[size_t(y) * (rb + 1)], want) << "row " << y;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PngNative, testing::ValuesIn(native_cases),
                         [](const testing::TestParamInfo<native_case> &i) {
                           return std::string(i.param.name);
                         });

// The filter trial: a smooth photograph-like image is filtered, coloured
// text on white (which deflates smaller as it is) is not.
TEST(PngNativeFilters, PhotographFilteredDrawingNot) {
  const int32_t w = 300, h = 200;
  bytes photo(size_t(w) * h * 3), drawing(size_t(w) * h * 3, 255);
  std::mt19937 rng(3);
  // Each channel rises at its own slope, with noise of 0 to 3 on top. Neighbouring pixels are
  // close but seldom equal, which suits the filters' differences better than plain matching.
  for (size_t i = 0; i < photo.size(); i++) {
    const size_t x = (i / 3) % size_t(w), y = i / 3 / size_t(w);
    photo[i] = uint8_t((x * (i % 3 + 1) + y * 2) / 3 + rng() % 4);
  }
  // Text of four colours on white: glyphs of 5 x 7 pixels whose shapes
  // repeat, at places that do not.
  static const uint8_t colours[4][3] = {{0, 0, 0}, {200, 30, 30}, {30, 30, 200}, {90, 90, 90}};
  for (int32_t gy = 4; gy + 7 < h; gy += 11)
    for (int32_t gx = 3 + int32_t(rng() % 4); gx + 5 < w; gx += 6 + int32_t(rng() % 3)) {
      // One of six shapes, spread over 32 bits by the multiplication; shape 0 is blank. The few
      // shapes recur all over the image, so unfiltered rows offer the compressor long repeats. The
      // 35 cells of a glyph take their bits modulo 31, which keeps the shift within the word.
      const uint32_t shape = rng() % 6 * 2654435761u, colour = rng() % 4;
      for (int32_t y = 0; y < 7; y++)
        for (int32_t x = 0; x < 5; x++)
          if (shape >> ((y * 5 + x) % 31) & 1)
            memcpy(&drawing[(size_t(gy + y) * w + size_t(gx + x)) * 3], colours[colour], 3);
    }
  for (const bytes *rows : {&photo, &drawing}) {
    qk_png_image im = {w, h, qk_png_rgb, 8, rows->data(), nullptr, 0, nullptr, 0};
    size_t len = 0;
    uint8_t *f = qk_png_encode_image(&im, 1, &len);
    ASSERT_NE(f, nullptr);
    std::vector<chunk> chunks;
    ASSERT_TRUE(parse_chunks(bytes(f, f + len), &chunks));
    free(f);
    bytes scan;
    // With neither palette nor tRNS the second chunk is the IDAT. A row is 300 * 3 samples and the
    // filter byte, 901 bytes.
    ASSERT_TRUE(zlib_uncompress(chunks[1].data, size_t(w * 3 + 1) * h, &scan));
    int filtered_rows = 0;
    // Filter type 0 is None, so each other value counts as a filtered row.
    for (int32_t y = 0; y < h; y++) filtered_rows += scan[size_t(y) * (w * 3 + 1)] != 0;
    if (rows == &photo)
      EXPECT_GT(filtered_rows, h / 2);
    else
      EXPECT_EQ(filtered_rows, 0);
  }
}

// Past the deflater's one-thread limit, RGB and 16-bit grey rows give the
// same file on any thread count.
TEST(PngNativeThreads, SameFileOnEveryThreadCount) {
  for (int colour : {qk_png_rgb, qk_png_grey}) {
    const int depth = colour == qk_png_rgb ? 8 : 16;
    const int32_t w = 1501;
    qk_png_image im = {w, 1, colour, depth, nullptr, nullptr, 0, nullptr, 0};
    const uint64_t rb = qk_png_row_bytes(&im);
    im.height = int32_t(k_deflate_threads_min_input / (rb + 1) + 5);
    bytes rows(size_t(rb) * size_t(im.height));
    std::mt19937 rng(9);
    // Built from the column, the row and a little noise, so neighbouring rows resemble each other
    // and filtering has something to gain.
    for (size_t i = 0; i < rows.size(); i++) rows[i] = uint8_t((i % rb) / 4 + i / rb + rng() % 4);
    im.rows = rows.data();
    size_t len = 0;
    uint8_t *f = qk_png_encode_image(&im, 1, &len);
    ASSERT_NE(f, nullptr);
    const bytes want(f, f + len);
    free(f);
    // The file made with one thread is the reference, so the loop has the counts above it and 0.
    for (int t : {2, 3, 0}) {
      f = qk_png_encode_image(&im, t, &len);
      ASSERT_NE(f, nullptr);
      EXPECT_TRUE(bytes(f, f + len) == want) << "colour " << colour << " threads " << t;
      free(f);
    }
    const pngr::raw_png raw = pngr::read_raw(std::string(want.begin(), want.end()));
    ASSERT_TRUE(raw.ok);
    EXPECT_TRUE(raw.rows == std::string(rows.begin(), rows.end()));
  }
}

// Every colour type and depth PNG does not allow, and palettes and tRNS
// that do not fit, are refused with *out_len untouched.
TEST(PngNativeArgs, InvalidCombinationsAreRefused) {
  // The image is 3 x 2. Its largest form, 16-bit RGBA, reads 48 bytes, so 64 are enough for every
  // combination, and the palette has room for the case with 257 entries.
  const uint8_t rows[64] = {}, pal[3 * 257] = {}, trns[8] = {};
  int accepted = 0;
  // Both ranges reach past the legal values on either side, so the neighbours of each bound are
  // tried.
  for (int colour = -1; colour <= 7; colour++) {
    for (int depth = 0; depth <= 17; depth++) {
      qk_png_image im = {3, 2, colour, depth, rows, nullptr, 0, nullptr, 0};
      // A palette of one entry fits every depth and all the indices are 0, so for this colour type
      // the depth alone decides.
      if (colour == qk_png_palette) im.palette = pal, im.palette_entries = 1;
      size_t len = 777;
      uint8_t *f = qk_png_encode_image(&im, 1, &len);
      EXPECT_EQ(f != nullptr, qk_png_depth_valid(colour, depth)) << colour << " " << depth;
      if (f) {
        accepted++;
      } else {
        EXPECT_EQ(len, 777u);
      }
      free(f);
    }
  }
  // The loop compares the encoder with qk_png_depth_valid, which would also hold if both were
  // wrong in the same way. The total, counted from the PNG rules, ties them to the right set.
  EXPECT_EQ(accepted, 15);  // 5 grey, 2 RGB, 4 palette, 2 grey+alpha, 2 RGBA
  // Each entry is a valid image but for the one thing it names, so no other check can be the cause
  // of the refusal. At depth 1, for example, 3 entries are too many because one bit addresses 2.
  struct bad {
    const char *what;
    qk_png_image im;
    int threads;
  } bads[] = {
      {"palette of 3 entries at depth 1", {3, 2, 3, 1, rows, pal, 3, nullptr, 0}, 1},
      {"no palette", {3, 2, 3, 8, rows, nullptr, 0, nullptr, 0}, 1},
      {"257 entries", {3, 2, 3, 8, rows, pal, 257, nullptr, 0}, 1},
      {"tRNS longer than the palette", {3, 2, 3, 8, rows, pal, 2, trns, 3}, 1},
      {"grey tRNS of 6 bytes", {3, 2, 0, 8, rows, nullptr, 0, trns, 6}, 1},
      {"RGB tRNS of 2 bytes", {3, 2, 2, 8, rows, nullptr, 0, trns, 2}, 1},
      {"tRNS on RGBA", {3, 2, 6, 8, rows, nullptr, 0, trns, 6}, 1},
      {"tRNS without data", {3, 2, 0, 8, rows, nullptr, 0, nullptr, 2}, 1},
      {"no rows", {3, 2, 0, 8, nullptr, nullptr, 0, nullptr, 0}, 1},
      {"zero width", {0, 2, 0, 8, rows, nullptr, 0, nullptr, 0}, 1},
      {"negative height", {3, -1, 0, 8, rows, nullptr, 0, nullptr, 0}, 1},
      {"negative threads", {3, 2, 0, 8, rows, nullptr, 0, nullptr, 0}, -1},
  };
  for (const bad &b : bads) {
    size_t len = 777;
    EXPECT_EQ(qk_png_encode_image(&b.im, b.threads, &len), nullptr) << b.what;
    EXPECT_EQ(len, 777u) << b.what;
  }
}

}  // namespace
