// jpeg_markers: the marker segments of a JPEG file (ITU T.81 Annex B).
//
// A marker is FF followed by a code other than 00 and FF; any number of FF
// fill bytes may precede the code. Every marker but SOI, EOI, RST0..7 and
// TEM has a segment whose two-byte big-endian length counts itself. Tables
// (DQT, DHT) and the restart interval (DRI) may come before any scan and
// change between scans; a component takes its quantisation table when its
// first scan starts. libjpeg's reading is followed where it differs from a
// strict reading: bytes before a marker are skipped, a scan may name a
// Huffman table never defined (the standard table is used), and a frame
// of height 0 takes its height from the DNL segment after the first scan.
#include "codec/jpeg_markers.h"

#include <cstring>

namespace {

// The standard tables of Annex K.3: [0] luminance, [1] chrominance.
constexpr uint8_t k_std_dc_bits[2][17] = {{0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                                          {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}};
constexpr uint8_t k_std_dc_values[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t k_std_ac_bits[2][17] = {{0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
                                          {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}};
constexpr uint8_t k_std_ac_values[2][162] = {
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
     0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
     0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
     0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
     0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
     0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
     0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
     0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
     0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
     0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
     0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
     0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
     0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
     0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
     0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
     0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
     0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
     0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
     0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};

constexpr int count_codes(const uint8_t *bits) {
  int n = 0;
  for (int i = 1; i <= 16; i++) n += bits[i];
  return n;
}
static_assert(count_codes(k_std_dc_bits[0]) == 12 && count_codes(k_std_dc_bits[1]) == 12, "DC");
static_assert(count_codes(k_std_ac_bits[0]) == 162 && count_codes(k_std_ac_bits[1]) == 162, "AC");

int fail(jpeg_state *s, const char *why) {
  s->error = why;
  return -1;
}

int unsupported(jpeg_state *s, const char *why) {
  s->unsupported = 1;
  return fail(s, why);
}

// The segment at s->pos: its body [*body, *body + *n) after the length.
int segment(jpeg_state *s, size_t *body, size_t *n) {
  if (s->len - s->pos < 2) return fail(s, "JPEG segment cut short");
  size_t seg = (size_t)s->data[s->pos] << 8 | s->data[s->pos + 1];
  if (seg < 2) return fail(s, "JPEG segment length below 2");
  if (seg > s->len - s->pos) {
    // libjpeg reads on into the end of the data; the scans before stand.
    s->cut_short = 1;
    s->damaged = 1;
    return fail(s, "JPEG segment cut short");
  }
  *body = s->pos + 2;
  *n = seg - 2;
  s->pos += seg;
  return 0;
}

// Height given by the first DNL segment after position from; 0 when none.
// Entropy-coded data hold no FF DC (an FF there is followed by 00 or a
// restart code), so a plain search finds the marker.
int32_t dnl_height(const jpeg_state *s, size_t from) {
  for (size_t k = from; k + 5 < s->len; k++)
    if (s->data[k] == 0xFF && s->data[k + 1] == k_jpeg_dnl && s->data[k + 2] == 0 &&
        s->data[k + 3] == 4)
      return (int32_t)(s->data[k + 4] << 8 | s->data[k + 5]);
  return 0;
}

int read_sof(jpeg_state *s, int code, const uint8_t *d, size_t n) {
  if (s->frame_seen) return fail(s, "JPEG with two frame headers");
  if (n < 6) return fail(s, "JPEG frame header cut short");
  if (d[0] != 8) return unsupported(s, "JPEG with samples of other than 8 bits");
  s->height = d[1] << 8 | d[2];
  s->width = d[3] << 8 | d[4];
  s->ncomp = d[5];
  if (s->ncomp < 1 || s->ncomp > k_jpeg_max_components)
    return unsupported(s, "JPEG with other than 1 to 4 components");
  if (n != 6 + (size_t)s->ncomp * 3) return fail(s, "JPEG frame header of a wrong length");
  if (s->height == 0) s->height = dnl_height(s, s->pos);
  if (s->width <= 0 || s->height <= 0) return fail(s, "JPEG image of no size");
  if (s->width > k_jpeg_max_dimension || s->height > k_jpeg_max_dimension)
    return fail(s, "JPEG image too large");
  s->progressive = code == k_jpeg_sof2;
  s->max_h = s->max_v = 1;
  for (int c = 0; c < s->ncomp; c++) {
    jpeg_component *cp = &s->comp[c];
    memset(cp, 0, sizeof *cp);
    cp->id = d[6 + 3 * c];
    cp->h = d[7 + 3 * c] >> 4;
    cp->v = d[7 + 3 * c] & 15;
    cp->tq = d[8 + 3 * c];
    if (cp->h < 1 || cp->h > 4 || cp->v < 1 || cp->v > 4)
      return fail(s, "JPEG sampling factors outside 1..4");
    if (cp->h > s->max_h) s->max_h = cp->h;
    if (cp->v > s->max_v) s->max_v = cp->v;
  }
  // Sizes as libjpeg computes them: a component's samples are the image's
  // scaled by its factors, rounded up; an interleaved scan covers whole
  // MCUs of max_h x max_v blocks' worth of image.
  s->mcux = (s->width + 8 * s->max_h - 1) / (8 * s->max_h);
  s->mcuy = (s->height + 8 * s->max_v - 1) / (8 * s->max_v);
  for (int c = 0; c < s->ncomp; c++) {
    jpeg_component *cp = &s->comp[c];
    cp->dw = (int32_t)(((int64_t)s->width * cp->h + s->max_h - 1) / s->max_h);
    cp->dh = (int32_t)(((int64_t)s->height * cp->v + s->max_v - 1) / s->max_v);
    cp->wblocks = (int32_t)(((int64_t)s->width * cp->h + 8 * s->max_h - 1) / (8 * s->max_h));
    cp->hblocks = (int32_t)(((int64_t)s->height * cp->v + 8 * s->max_v - 1) / (8 * s->max_v));
    cp->bw = s->mcux * cp->h;
    cp->bh = s->mcuy * cp->v;
  }
  s->frame_seen = 1;
  return 0;
}

int read_dqt(jpeg_state *s, const uint8_t *d, size_t n) {
  size_t k = 0;
  while (k < n) {
    const int pq = d[k] >> 4, tq = d[k] & 15;
    k++;
    if (tq > 3) return fail(s, "JPEG quantisation table number above 3");
    const size_t need = pq ? 128 : 64;
    if (n - k < need) return fail(s, "JPEG quantisation table cut short");
    for (int i = 0; i < 64; i++)
      s->qt[tq][jpeg_natural_order[i]] =
          pq ? (uint16_t)(d[k + 2 * i] << 8 | d[k + 2 * i + 1]) : d[k + i];
    s->qt_defined[tq] = 1;
    k += need;
  }
  return 0;
}

int read_dht(jpeg_state *s, const uint8_t *d, size_t n) {
  size_t k = 0;
  while (k < n) {
    if (n - k < 17) return fail(s, "JPEG Huffman table cut short");
    int index = d[k];
    const int ac = (index & 0x10) ? 1 : 0;
    index &= ~0x10;
    if (index < 0 || index > 3) return fail(s, "JPEG Huffman table number above 3");
    jpeg_huff_def *h = &s->hdef[ac][index];
    int count = 0;
    h->bits[0] = 0;
    for (int i = 1; i <= 16; i++) {
      h->bits[i] = d[k + i];
      count += h->bits[i];
    }
    k += 17;
    if (count > 256 || (size_t)count > n - k) return fail(s, "JPEG Huffman table overfull");
    memset(h->values, 0, sizeof h->values);
    memcpy(h->values, d + k, (size_t)count);
    k += (size_t)count;
    h->defined = 1;
  }
  return 0;
}

}  // namespace

int jpeg_next_marker(jpeg_state *s) {
  for (;;) {
    while (s->pos < s->len && s->data[s->pos] != 0xFF) {
      s->pos++;
      s->damaged = 1;
    }
    while (s->pos < s->len && s->data[s->pos] == 0xFF) s->pos++;
    if (s->pos >= s->len) {
      s->damaged = 1;
      return k_jpeg_eoi;
    }
    const int c = s->data[s->pos++];
    if (c != 0) return c;
    s->damaged = 1;  // FF 00 outside entropy-coded data: skipped
  }
}

int jpeg_read_segment(jpeg_state *s, int code) {
  if (code == k_jpeg_soi || (code >= k_jpeg_rst0 && code < k_jpeg_rst0 + 8) || code == 0x01)
    return 0;  // no segment
  size_t body, n;
  if (segment(s, &body, &n) < 0) return -1;
  const uint8_t *d = s->data + body;
  switch (code) {
    case k_jpeg_sof0:
    case k_jpeg_sof1:
    case k_jpeg_sof2:
      return read_sof(s, code, d, n);
    case 0xC3:
    case 0xC5:
    case 0xC6:
    case 0xC7:
      return unsupported(s, "lossless or hierarchical JPEG");
    case 0xC9:
    case 0xCA:
    case 0xCB:
    case 0xCD:
    case 0xCE:
    case 0xCF:
      return unsupported(s, "arithmetic-coded JPEG");
    case k_jpeg_dqt:
      return read_dqt(s, d, n);
    case k_jpeg_dht:
      return read_dht(s, d, n);
    case k_jpeg_dri:
      if (n != 2) return fail(s, "JPEG restart interval of a wrong length");
      s->restart_interval = d[0] << 8 | d[1];
      return 0;
    case k_jpeg_app0:
      // After the first scan the colours are decided, as libjpeg decides
      // them from the header: a later JFIF or Adobe segment changes nothing.
      if (s->out) return 0;
      if (n >= 14 && memcmp(d, "JFIF", 5) == 0) s->jfif = 1;
      return 0;
    case k_jpeg_app14:
      if (s->out) return 0;
      if (n >= 12 && memcmp(d, "Adobe", 5) == 0) {
        s->adobe = 1;
        s->adobe_transform = d[11];
      }
      return 0;
    default:
      // DNL (read with the frame), DAC, comments and other applications are
      // skipped; libjpeg fails on any other marker, and so do we.
      if (code == k_jpeg_dnl || code == 0xCC || code == 0xFE || (code >= 0xE0 && code <= 0xEF))
        return 0;
      return fail(s, "JPEG marker of an unknown kind");
  }
}

int jpeg_read_sos(jpeg_state *s, jpeg_scan *sc) {
  if (!s->frame_seen) return fail(s, "JPEG scan before the frame header");
  size_t body, n;
  if (segment(s, &body, &n) < 0) return -1;
  const uint8_t *d = s->data + body;
  if (n < 1) return fail(s, "JPEG scan header cut short");
  sc->n = d[0];
  if (sc->n < 1 || sc->n > k_jpeg_max_components || n != 4 + 2 * (size_t)sc->n)
    return fail(s, "JPEG scan header of a wrong length");
  int blocks = 0;
  for (int i = 0; i < sc->n; i++) {
    const int id = d[1 + 2 * i];
    int found = -1;
    for (int c = 0; c < s->ncomp && found < 0; c++) {
      if (s->comp[c].id != id) continue;
      bool used = false;
      for (int j = 0; j < i; j++) used |= sc->comp[j] == c;
      if (!used) found = c;
    }
    if (found < 0) return fail(s, "JPEG scan names an unknown component");
    sc->comp[i] = found;
    sc->td[i] = d[2 + 2 * i] >> 4;
    sc->ta[i] = d[2 + 2 * i] & 15;
    if (sc->td[i] > 3 || sc->ta[i] > 3) return fail(s, "JPEG Huffman table number above 3");
    blocks += s->comp[found].h * s->comp[found].v;
  }
  if (sc->n > 1 && blocks > k_jpeg_max_blocks_in_mcu)
    return fail(s, "JPEG MCU of more than 10 blocks");
  sc->ss = d[1 + 2 * sc->n];
  sc->se = d[2 + 2 * sc->n];
  sc->ah = d[3 + 2 * sc->n] >> 4;
  sc->al = d[3 + 2 * sc->n] & 15;
  if (s->progressive) {
    bool bad = false;
    if (sc->ss == 0) {
      bad = sc->se != 0;
    } else {
      bad = sc->ss > sc->se || sc->se > 63 || sc->n != 1;
    }
    if (sc->ah != 0 && sc->al != sc->ah - 1) bad = true;
    if (sc->al > 13) bad = true;
    if (bad) return fail(s, "JPEG progression out of order");
  }
  for (int i = 0; i < sc->n; i++) {
    jpeg_component *cp = &s->comp[sc->comp[i]];
    if (cp->latched) continue;
    if (cp->tq > 3 || !s->qt_defined[cp->tq]) return fail(s, "JPEG quantisation table missing");
    memcpy(cp->quant, s->qt[cp->tq], sizeof cp->quant);
    cp->latched = 1;
  }
  return 0;
}

int jpeg_build_huff(jpeg_state *s, int ac, int index, jpeg_huff *out) {
  jpeg_huff_def *def = &s->hdef[ac][index];
  if (!def->defined) {
    if (index > 1) return fail(s, "JPEG Huffman table missing");
    memcpy(def->bits, ac ? k_std_ac_bits[index] : k_std_dc_bits[index], 17);
    memset(def->values, 0, sizeof def->values);
    if (ac)
      memcpy(def->values, k_std_ac_values[index], 162);
    else
      memcpy(def->values, k_std_dc_values, 12);
    def->defined = 1;
  }
  // Canonical codes (Annex C): each length's codes follow the last code of
  // the length before, shifted left by one.
  int32_t code = 0;
  int k = 0;
  memset(out->fast, 0, sizeof out->fast);
  memcpy(out->values, def->values, sizeof out->values);
  for (int l = 1; l <= 16; l++) {
    const int cnt = def->bits[l];
    if (cnt) {
      out->valoffset[l] = k - code;
      for (int i = 0; i < cnt; i++, k++, code++) {
        if (code >= (int32_t(1) << l)) return fail(s, "JPEG Huffman table overfull");
        if (l <= k_jpeg_fast_bits) {
          const int shift = k_jpeg_fast_bits - l;
          for (int f = 0; f < (1 << shift); f++)
            out->fast[(code << shift) | f] = (uint16_t)(l << 8 | def->values[k]);
        }
      }
      out->maxcode[l] = code - 1;
    } else {
      out->valoffset[l] = 0;
      out->maxcode[l] = -1;
    }
    // The all-ones code of a length is not a code.
    if (code >= (int32_t(1) << l)) return fail(s, "JPEG Huffman table overfull");
    code <<= 1;
  }
  out->maxcode[17] = 0x7FFFFFFF;
  out->valoffset[17] = 0;
  memset(out->fast_ac, 0, sizeof out->fast_ac);
  if (ac) {
    for (int look = 0; look < (1 << k_jpeg_fast_bits); look++) {
      const uint16_t f = out->fast[look];
      if (!f) continue;
      const int l = f >> 8, rs = f & 255, run = rs >> 4, size = rs & 15;
      if (!size || l + size > k_jpeg_fast_bits) continue;
      // The size bits after the code, extended (F.2.2.1).
      int v = (look >> (k_jpeg_fast_bits - l - size)) & ((1 << size) - 1);
      if (v < (1 << (size - 1))) v -= (1 << size) - 1;
      if (v < -128 || v > 127) continue;
      out->fast_ac[look] = (int16_t)(v * 256 + run * 16 + l + size);
    }
  }
  if (!ac)
    for (int i = 0; i < k; i++)
      if (def->values[i] > 15) return fail(s, "JPEG DC Huffman symbol above 15");
  return 0;
}
