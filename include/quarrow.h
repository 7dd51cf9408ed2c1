/*
 * quarrow: get the raster images out of PDF files.
 *
 * Seven operations with a plain C ABI, and document handles for programs
 * (below). JPEG images are written byte for byte; every other image is
 * decoded and written as PNG.
 *
 * Threading: every function may be called from any number of threads at
 * once, on the same or different files and handles; only quarrow_close()
 * must not overlap other calls on the same handle. All working state lives
 * in the call. The error text and the JSON text of quarrow_info() are per
 * thread: a thread sees the reason of its own last call and its own
 * listing.
 *
 * Encrypted files (the standard security handler: RC4 of 40 to 128 bits,
 * AES-128, AES-256; revisions 2 to 6) open with the empty user password in
 * the seven operations, and with the password given to quarrow_open(); one
 * that needs another password fails with "PDF needs a password: PATH".
 *
 * What is extracted: image XObjects and inline images of the pages and of
 * the Forms they draw. JPEG (DCTDecode) and JPEG 2000 (JPXDecode) images are
 * written as stored (.jpg, .jp2; "type" "jpeg" and "jpx"), every other image
 * as PNG ("png"), JBIG2 (JBIG2Decode) images among them, as 1-bit images.
 * The soft masks of JPEG and JPEG 2000 images are not merged.
 *
 * Errors: every function except quarrow_last_error(),
 * quarrow_last_error_code(), quarrow_close() and quarrow_free() clears the
 * calling thread's error text and code when it starts. A failed call (-1 or
 * NULL) leaves a one-line English reason there and an enum
 * quarrow_error_code saying what kind of failure it is, so that no program
 * parses the text; a successful one leaves "" and QUARROW_OK.
 *
 * Records the caller allocates (quarrow_image_info, quarrow_options,
 * quarrow_pixels_info) start with size_t size, which the caller sets to
 * sizeof the record it was built with, after zeroing the whole record
 * (= {0} or memset). The library reads and writes only the fields that lie
 * within that size, so a program built against an older header, whose
 * records lack the fields appended since, keeps working with a newer
 * library, and a newer program with an older library.
 */
#ifndef QUARROW_H
#define QUARROW_H

/* The project's one statement of its version; the build reads it from here. */
#define QUARROW_VERSION_STRING "0.1.0"

#if defined(_WIN32)
#if defined(QUARROW_BUILDING)
#define QUARROW_API __declspec(dllexport)
#else
#define QUARROW_API
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define QUARROW_API __attribute__((visibility("default")))
#else
#define QUARROW_API
#endif

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Optional set-up. Clears the error text. Always returns 1. */
QUARROW_API int quarrow_init(void);

/* Optional tear-down. Clears the calling thread's error text and releases
 * its JSON text of the last quarrow_info() (that pointer becomes invalid).
 * Later calls still work. */
QUARROW_API void quarrow_cleanup(void);

/* Writes every image of the PDF at pdf_path into output_dir (created with
 * its parents if needed) as image_001.jpg, image_002.png, ... in the order
 * the pages show them; a document whose pages show no image gives every
 * image object of the file. An image shown on several pages is written once.
 * Returns the number of files written, or -1 with the reason in
 * quarrow_last_error(). */
QUARROW_API int quarrow_all(const char *pdf_path, const char *output_dir);

/* As quarrow_all() for the images of one page; page_number is 1-based and
 * file numbering starts at image_001 again in every call. */
QUARROW_API int quarrow_page(const char *pdf_path, int page_number, const char *output_dir);

/* Lists the images quarrow_all() would write as one JSON array, e.g.
 * [{"page":1,"width":640,"height":480,"type":"jpeg","size":873}]
 * ("[]" when there are none). The text belongs to the library: do not free
 * it. It stays valid until the calling thread's next successful
 * quarrow_info() or quarrow_cleanup() (or until the thread ends); a failed
 * quarrow_info() returns NULL and leaves the previous text valid. */
QUARROW_API const char *quarrow_info(const char *pdf_path);

/* Number of images quarrow_all() would write (the full extraction runs), or
 * -1. */
QUARROW_API int quarrow_count(const char *pdf_path);

/* Why the calling thread's last call failed; empty after a success. Never
 * NULL. The pointer is the same for every call on one thread (a buffer of
 * that thread's own); its text changes with each call of that thread. */
QUARROW_API const char *quarrow_last_error(void);

/* What kind of failure the calling thread's last call met: the code set
 * together with the text of quarrow_last_error(). Codes may be added; a
 * program that meets one it does not know can still show the text. */
enum quarrow_error_code {
  QUARROW_OK = 0,                         /* the last call succeeded */
  QUARROW_ERR_NOT_FOUND = 1,              /* the input file does not exist */
  QUARROW_ERR_NOT_REGULAR_FILE = 2,       /* the input is a directory, FIFO, device, ... */
  QUARROW_ERR_NOT_PDF = 3,                /* no PDF objects in it (an empty input too) */
  QUARROW_ERR_DAMAGED = 4,                /* a PDF damaged beyond recovery: its page tree
                                             is gone and no image object is left, or a page
                                             was asked of a file whose page tree is gone */
  QUARROW_ERR_NEEDS_PASSWORD = 5,         /* encrypted, and the empty password opens nothing */
  QUARROW_ERR_WRONG_PASSWORD = 6,         /* the password given opens nothing */
  QUARROW_ERR_UNSUPPORTED_ENCRYPTION = 7, /* a security handler or cipher not supported */
  QUARROW_ERR_IO = 8,                     /* the input cannot be read, or an output directory
                                             or file cannot be made or written */
  QUARROW_ERR_OUT_OF_MEMORY = 9,
  QUARROW_ERR_BAD_ARGUMENT = 10,      /* a NULL or empty argument, an image index out
                                         of range, bad options or record size */
  QUARROW_ERR_PAGE_OUT_OF_RANGE = 11, /* a page beyond the document's last */
  QUARROW_ERR_LEFT_OUT = 12,          /* the image asked for is left out (its skip_code
                                         says why) */
  QUARROW_ERR_UNDECODABLE = 13,       /* the image's data cannot be decoded */
  QUARROW_ERR_UNSUPPORTED = 14        /* the call cannot be done for this image: the
                                         pixels of a JPEG 2000 image, or of a JPEG the
                                         decoder does not read */
};

/* The enum quarrow_error_code of the calling thread's last call:
 * QUARROW_OK after a success. */
QUARROW_API int quarrow_last_error_code(void);

/* ---- Document handles --------------------------------------------------
 *
 * A handle holds one loaded document and the list of its images: the list
 * the seven operations use, in the same order, plus the images they leave
 * out (type "" and skipped and skip_code saying why) where discovery met
 * them, and after each page's own the images only its annotations'
 * appearances show (annotation 1), which extraction takes only with
 * quarrow_options.annotations. Opening and listing read dictionaries, and of a JPEG or JPEG 2000
 * image the start of its file (unpacking the filters before DCT or JPX
 * when there are any); no samples are decoded until an image is encoded or
 * extracted. So the list has a type for exactly the images extraction
 * writes, unless their sample data turn out not to decode. */

typedef struct quarrow_doc quarrow_doc;

/* Why an image is left out: quarrow_image_info.skip_code, beside the text
 * in skipped. Codes may be added; a program that meets one it does not know
 * can still show the text. */
enum quarrow_skip_code {
  QUARROW_SKIP_NONE = 0,         /* not left out */
  QUARROW_SKIP_JBIG2 = 1,        /* no longer given: JBIG2 images are decoded */
  QUARROW_SKIP_FILTER = 2,       /* another filter that is not decoded, such as
                                    Crypt or an unknown name: "NAME is not supported" */
  QUARROW_SKIP_BAD_FILTER = 3,   /* "unreadable /Filter" */
  QUARROW_SKIP_FILTER_ORDER = 4, /* JPEG, JPEG 2000 or fax data given to a further
                                    filter: "NAME is not the last filter" */
  QUARROW_SKIP_NO_SIZE = 5,      /* "no image size" */
  QUARROW_SKIP_TOO_LARGE = 6,    /* "more than 2^28 pixels" */
  QUARROW_SKIP_NO_STREAM = 7,    /* "no image stream" (none, or an empty one) */
  QUARROW_SKIP_NOT_JPEG = 8,     /* DCT data without a JPEG start, empty JPX data:
                                    "no JPEG data", "no JPEG 2000 data" */
  QUARROW_SKIP_UNDECODABLE = 9,  /* "undecodable data": in a listing, the
                                    filters before a JPEG or JPEG 2000 file's
                                    own fail (a PNG's samples are decoded by
                                    extraction alone) */
  QUARROW_SKIP_BUDGET = 10,      /* the pixels one call may make from missing
                                    samples are used up: met by extraction
                                    only, never in a listing */
  QUARROW_SKIP_WORK = 11         /* "work budget exceeded": the image would
                                    take more of the call's work than is left
                                    (padding its data cannot fill, tint
                                    transform evaluations, mask pixels),
                                    judged from its dictionary before any
                                    image is made, alike for every thread
                                    count and in the listing */
};

/* One image of a handle's list. New fields are only ever appended; set
 * size before quarrow_image_get(). */
typedef struct quarrow_image_info {
  size_t size;      /* set by the caller: sizeof(quarrow_image_info) */
  int index;        /* 0-based position in the document's image list */
  int page;         /* 1-based page of first use; 0 for the whole-file fallback */
  long long object; /* object number; 0 for an inline image */
  int width, height, bits_per_component, components;
  char colorspace[32]; /* family: DeviceGray, DeviceRGB, DeviceCMYK, Indexed,
                          ICCBased, CalGray, CalRGB, Lab, Separation, DeviceN, ... */
  char filters[64];    /* the chain, long names, space separated:
                          "ASCII85Decode FlateDecode" */
  char type[8];        /* what extraction writes: "jpeg", "png", "jpx"; "" when
                          left out */
  char skipped[64];    /* why it is left out, or "" */
  int has_alpha;       /* the PNG written carries alpha from a soft mask, /Mask
                          or an image mask; 0 for JPEG and JPEG 2000 files
                          (written as stored) and for left-out images */
  int is_inline;
  unsigned long long stored_size; /* bytes of the image's stream in the file; for an
                                     inline image, its data bytes */
  int skip_code;                  /* enum quarrow_skip_code: QUARROW_SKIP_NONE, or why it is
                                     left out */
  int jpeg_decode;       /* for an image of type "jpeg": the least quarrow_options.jpeg that
                            decodes it into a PNG, QUARROW_JPEG_MASKED (it has a soft mask, a
                            stencil or colour-key /Mask, or a /Decode map) or QUARROW_JPEG_PNG;
                            QUARROW_JPEG_KEEP (0) when every mode writes it as stored (a kind of
                            JPEG the decoder does not read), and for other images */
  int jpeg_has_alpha;    /* the PNG that decoding gives carries alpha (as has_alpha for other
                            images); 0 when jpeg_decode is 0 */
  int annotation;        /* first shown by an annotation's appearance: listed after
                            its page's own images, and extracted only with
                            quarrow_options.annotations */
  int native_color_type; /* what QUARROW_PNG_NATIVE writes, from the dictionaries:
                            the PNG colour type (0 grey, 2 RGB, 3 palette, 4 grey
                            with alpha, 6 RGBA); for a JPEG image that a JPEG
                            mode decodes (jpeg_decode not 0), that PNG's; -1
                            for other images */
  int native_bit_depth;  /* ... and its bit depth: 1, 2, 4, 8 or 16; 0 for others.
                            An image whose colour space does not give its
                            component count (extraction guesses it from the
                            decoded length) is listed as of one component
                            when its data are filtered */
  int jpeg_work_over;    /* 1 when quarrow_extract() with a jpeg mode other than
                            QUARROW_JPEG_KEEP leaves the image out, "work budget exceeded"
                            (QUARROW_SKIP_WORK): the soft masks of the JPEG images that
                            the mode decodes took the work; else 0 */
} quarrow_image_info;

/* How PNG files are written: quarrow_options.png_mode. */
enum quarrow_png_mode {
  QUARROW_PNG_RGBA = 0,  /* 8-bit RGBA, or 8-bit grey when every pixel is opaque grey, rows
                            unfiltered: the files of the seven operations; the default */
  QUARROW_PNG_NATIVE = 1 /* each image in its own form, as small as the encoder makes it:
                            grey of the image's depth (1 to 16 bits), RGB of 8 or 16 bits,
                            a palette for Indexed images, a colour key of single values
                            as tRNS, other masks as an alpha channel, an image mask as
                            1-bit grey (0 where it paints); rows filtered. Expanded to
                            8-bit RGBA its pixels are those of QUARROW_PNG_RGBA (an image
                            mask's aside) */
};

/* What quarrow_extract() makes of JPEG images (quarrow_options.jpeg). The
 * seven operations always write them as stored. */
enum quarrow_jpeg_mode {
  QUARROW_JPEG_KEEP = 0,   /* the stored bytes, as the seven operations write them */
  QUARROW_JPEG_MASKED = 1, /* decoded and written as PNG when the page gives them a soft
                              mask, a stencil or colour-key /Mask, or a /Decode map, with
                              that alpha and map; the others as stored */
  QUARROW_JPEG_PNG = 2     /* every JPEG image decoded and written as PNG (CMYK and YCCK
                              through the CMYK rule) */
};

/* The most worker threads one extraction uses. */
#define QUARROW_THREADS_MAX 256

/* Options of quarrow_extract(). A zeroed record with size set asks for the
 * defaults; new fields are only ever appended, and their zero is the old
 * behaviour. */
typedef struct quarrow_options {
  size_t size;               /* set by the caller: sizeof(quarrow_options) */
  int threads;               /* 0: one per core (the processors this process may run
                                on, at most QUARROW_THREADS_MAX); 1: the calling
                                thread only; up to QUARROW_THREADS_MAX: that many;
                                anything else is refused (quarrow_threads()) */
  int first_page, last_page; /* 1-based, inclusive; 0: no bound */
  const char *prefix;        /* file name prefix; NULL: "image_" */
  void (*progress)(void *user, int done, int total); /* may be NULL; called on the
                                                        calling thread */
  void *user;
  void (*left_out)(void *user, int index, int skip_code); /* may be NULL: called on the
      calling thread once the last file is written, in list order, for each image of
      the chosen pages that the list gives a type but whose data turn out not to
      decode (skip_code QUARROW_SKIP_UNDECODABLE), or, with a jpeg mode other than
      QUARROW_JPEG_KEEP, that the call's work budget leaves out because the soft masks
      of the JPEG images it decodes took the work (QUARROW_SKIP_WORK): index is its
      place in the handle's list. Images the list already leaves out are not
      reported. */
  int first_number; /* the number of the first file: 0 or 1 for PREFIX001, 5 for PREFIX005,
                       so that several calls can number one folder's files on */
  int jpeg;         /* enum quarrow_jpeg_mode: QUARROW_JPEG_KEEP (0) writes JPEG images as stored;
                       an image whose data the decoder cannot decode is written as stored in every
                       mode. Other values are refused (QUARROW_ERR_BAD_ARGUMENT) */
  int annotations;  /* 1: also the images of the pages' annotation appearances (the
                       normal appearance of each annotation neither hidden nor NoView),
                       after each page's own; 0: the files quarrow_all() writes */
  int page_names;   /* 1: files named PREFIX-PPP-NNN.ext, PPP the page of the image's
                       first placement (else of first use), NNN the number within the
                       call, each at least 3 digits; the prefix then defaults to
                       "image" */
  const char *manifest; /* NULL, or a file to write the manifest into: JSON, schema 1
                           (the manual page): the document, every file written and
                           every image left out */
  int png_mode;         /* enum quarrow_png_mode; 0: QUARROW_PNG_RGBA */
} quarrow_options;

/* The worker threads quarrow_extract() uses for quarrow_options.threads =
 * requested: one per core for 0 (the processors this process may run on,
 * at most QUARROW_THREADS_MAX), requested for 1 to QUARROW_THREADS_MAX;
 * -1 with the reason (QUARROW_ERR_BAD_ARGUMENT) for any other value, which
 * quarrow_extract() refuses. The one rule of the program's -j and the
 * Python package's threads=. */
QUARROW_API int quarrow_threads(int requested);

/* Opens the PDF at path. password is the user or the owner password in
 * UTF-8, or NULL for the empty user password (which opens files that only
 * restrict printing or copying). Revisions 2 to 4 use the password's bytes
 * in the standard's padded form, revisions 5 and 6 its first 127 bytes.
 * The password is not kept and never appears in an error text; the
 * library's copies of it and the hashes made of it are wiped before this
 * returns, the file key by quarrow_close(). A file whose streams and strings
 * are not encrypted (/Identity) opens whatever the password. Returns a
 * handle to release with quarrow_close(), or NULL with the reason in
 * quarrow_last_error(), among them "PDF needs a password: PATH" (password
 * NULL or empty and the file needs another; QUARROW_ERR_NEEDS_PASSWORD),
 * "wrong password: PATH" (QUARROW_ERR_WRONG_PASSWORD), and "unsupported
 * encryption (PATH): WHAT" (QUARROW_ERR_UNSUPPORTED_ENCRYPTION). A damaged
 * file whose page tree cannot be resolved opens with no pages: its image
 * list is every image object of the file, and asking for a page fails with
 * the page tree's message.
 *
 * The file is mapped read-only and private (read into memory where it
 * cannot be mapped), kept open until quarrow_close(), and never written:
 * memory holds the pages being read, not the whole file. The file must not
 * shrink while the handle is open. Each operation on the handle first
 * checks its size and fails with "input file truncated while open: ..."
 * when it is shorter; a file cut shorter while an operation (or
 * quarrow_open() itself, or one of the seven operations) reads it raises
 * SIGBUS in the calling process, which the library does not catch (a
 * signal handler is the program's to install; the quarrow program reports
 * it and exits with 1). Replacing the file by renaming another over its
 * name is harmless. */
QUARROW_API quarrow_doc *quarrow_open(const char *path, const char *password);

/* As quarrow_open() for a PDF held in memory. The bytes are borrowed, not
 * copied: they must stay unchanged and alive until quarrow_close(). An
 * encrypted file's bytes are copied (they are decrypted in the copy): then
 * data need not stay alive after the call. */
QUARROW_API quarrow_doc *quarrow_open_memory(const void *data, size_t size, const char *password);

/* Releases the handle and everything it owns; NULL is ignored. Must not
 * overlap another call on the same handle. */
QUARROW_API void quarrow_close(quarrow_doc *doc);

/* Pages of the document, or -1 for a NULL handle. */
QUARROW_API int quarrow_page_count(const quarrow_doc *doc);

/* Images of the list, left-out ones included, or -1 for a NULL handle. */
QUARROW_API int quarrow_image_count(const quarrow_doc *doc);

/* Fills *out with image index of the list: the fields within out->size
 * (at least sizeof(size_t)); bytes of a larger record past the fields this
 * library knows are zeroed, and out->size is left as it was. 0, or -1 (NULL
 * arguments, a size too small, index out of range) with the reason.
 * Decodes nothing. */
QUARROW_API int quarrow_image_get(const quarrow_doc *doc, int index, quarrow_image_info *out);

/* Encodes image index exactly as quarrow_all() writes it (JPEG or JPX bytes
 * as stored, else a PNG file). On success *data is a new block of *size
 * bytes that the caller releases with quarrow_free(), and 0 is returned;
 * on failure (bad arguments, a left-out image, data that cannot be decoded)
 * -1 with the reason, *data NULL and *size 0. */
QUARROW_API int quarrow_image_encode(const quarrow_doc *doc, int index, unsigned char **data,
                                     size_t *size);

/* As quarrow_image_encode() with options: opts->png_mode chooses how a PNG
 * is written, opts->jpeg what is made of a JPEG image (as quarrow_extract()
 * does) and opts->threads how many threads deflate it (0: one per core; the
 * same bytes on any count); the other fields are not read. opts NULL is
 * quarrow_image_encode(). Also -1 for a png_mode, jpeg or threads value
 * quarrow_extract() refuses. */
QUARROW_API int quarrow_image_encode_with(const quarrow_doc *doc, int index,
                                          const quarrow_options *opts, unsigned char **data,
                                          size_t *size);

/* Layouts of quarrow_image_pixels(). Layouts may be added. */
enum quarrow_pixel_layout {
  QUARROW_PIXELS_RGBA8 = 1, /* 4 channels of 8 bits (red, green, blue, alpha), rows
                               top first, no padding: the colours the PNG written
                               holds (a grey PNG's value in all three, alpha 255
                               where the PNG has none) */
  QUARROW_PIXELS_NATIVE = 2 /* the samples QUARROW_PNG_NATIVE writes, one to an element,
                               rows top first: channels of its colour type (1 grey or
                               a palette image's indices, 2 grey and alpha, 3 RGB, 4
                               RGBA), depth 1 (bytes of 0 or 1), 8 (samples of 2 to 8
                               bits, each byte its value as stored) or 16 (two bytes in
                               the host's order); no palette or tRNS applied. For the
                               images of type "png" only (QUARROW_ERR_UNSUPPORTED for
                               others) */
};

/* What quarrow_image_pixels() gives. Set size before the call. */
typedef struct quarrow_pixels_info {
  size_t size; /* set by the caller: sizeof(quarrow_pixels_info) */
  int width, height;
  int channels;  /* samples per pixel: 4 in QUARROW_PIXELS_RGBA8 */
  int depth;     /* bits per sample: 8 in QUARROW_PIXELS_RGBA8 */
  int layout;    /* enum quarrow_pixel_layout */
  size_t stride; /* bytes of one row */
  size_t bytes;  /* stride * height: the buffer the pixels need */
} quarrow_pixels_info;

/* The decoded pixels of image index, without a PNG made: the image that
 * quarrow_image_encode() writes as PNG, or of a JPEG image that the decoder
 * reads (jpeg_decode not 0) the PNG that QUARROW_JPEG_PNG writes, in the
 * layout asked for. *info is
 * filled first from the list (no decoding); with buffer NULL that is all
 * (0 returned), so a caller learns the size to allocate. Otherwise the
 * pixels go into buffer[0..info->bytes) and 0 is returned. -1 with the
 * reason: bad arguments or layout, buffer_size below info->bytes, a
 * left-out image (QUARROW_ERR_LEFT_OUT), a JPEG 2000 image or a kind of
 * JPEG the decoder does not read (QUARROW_ERR_UNSUPPORTED), data that do not decode
 * (QUARROW_ERR_UNDECODABLE). The buffer is the caller's; only bytes within
 * info->bytes are written. Decodes the image each call. */
QUARROW_API int quarrow_image_pixels(const quarrow_doc *doc, int index, int layout, void *buffer,
                                     size_t buffer_size, quarrow_pixels_info *info);

/* Writes the images of the chosen pages into dir (created with its parents
 * if needed) as PREFIX001.jpg, PREFIX002.png, ... numbered from 001 within
 * the chosen pages, left-out images skipped: with default options exactly
 * the files quarrow_all() writes, with page bounds exactly those of the
 * matching quarrow_page() calls; with png_mode QUARROW_PNG_NATIVE the same
 * files, the PNGs in their images' own form. opts may be NULL. Returns the
 * number of files written, or -1 with the reason (bad options write
 * nothing; after a write failure the files before it stay, and the reason
 * says how many: "Failed to write image file: DIR/image_003.png: No space
 * left on device (2 files written before it)"). Of opts the fields within
 * opts->size are read, those past it take their defaults; opts->size must
 * be a multiple of sizeof(size_t) and not 0. */
QUARROW_API int quarrow_extract(const quarrow_doc *doc, const char *dir,
                                const quarrow_options *opts);

/* ---- Placements ---------------------------------------------------------
 *
 * Where the pages draw the images: each Do of an image (and each inline
 * image) met in reading a page's content, the Forms it draws (with their
 * /Matrix, nested) and the normal appearances of its annotations, with the
 * transformation matrix in force. An image drawn twice, or on two pages,
 * has two placements; one the pages never draw (the whole-file fallback,
 * an unused resource) has none. The placements are read once, on the first
 * call that needs them (page contents are decoded then, on up to 8
 * threads), and shared by every thread. A document keeps at most 2^20
 * placements (the pages after them give none), and reads at most the
 * content an extraction's walk may decode (its Forms' each time they are
 * drawn). */

/* One drawing of an image. New fields are only ever appended: a caller sets
 * size (of the first element of an array) to sizeof(quarrow_placement), and
 * the library writes each element at that stride as it writes every record
 * (the fields within size, zeros past the fields it knows), setting each
 * element's size to that stride. */
typedef struct quarrow_placement {
  size_t size;
  int image;        /* index in the image list (quarrow_image_get()) */
  int page;         /* 1-based */
  double matrix[6]; /* a b c d e f: the image's unit square into the page's default
                       user space, in points (x' = a x + c y + e, y' = b x + d y + f) */
  double bbox[4];   /* x0 y0 x1 y1: the unit square mapped by matrix, in points */
  int x_ppi, y_ppi; /* width x 72 / |(a, b)|, height x 72 / |(c, d)|, rounded as
                       pdfimages -list rounds them from 1 on; -1 when not known */
  int annotation;   /* drawn by an annotation's appearance */
  /* x_ppi and y_ppi before rounding, -1 when not known: pdfimages -list
     shows one below 1 with three decimals, and so does quarrow --list. */
  double x_ppi_exact, y_ppi_exact;
} quarrow_placement;

/* The placements of image index, in drawing order (page by page): fills
 * out[0..min(count, capacity)) and returns count, or -1 with the reason (a
 * NULL handle, index out of range, out NULL with capacity above 0, a size
 * below that of the fields up to matrix, no memory). Call with capacity 0
 * (out may then be NULL) for the count. */
QUARROW_API int quarrow_image_placements(const quarrow_doc *doc, int index, quarrow_placement *out,
                                         int capacity);

/* The placements of 1-based page page_number, in drawing order: the images
 * the page draws, as the image fields. Results as quarrow_image_placements(). */
QUARROW_API int quarrow_page_placements(const quarrow_doc *doc, int page_number,
                                        quarrow_placement *out, int capacity);

/* The box of 1-based page page_number that placements are seen through
 * (/CropBox, else /MediaBox: x0 y0 x1 y1 in points) into box, and its
 * rotation (/Rotate, inherited, 0, 90, 180 or 270 clockwise) into *rotate
 * (either may be NULL). 0, or -1 with the reason. */
QUARROW_API int quarrow_page_box(const quarrow_doc *doc, int page_number, double box[4],
                                 int *rotate);

/* As quarrow_count() and quarrow_info() for an open handle, so for a file
 * opened with its password: the same number and the same JSON text (owned
 * and kept as quarrow_info()'s). -1 or NULL with the reason. */
QUARROW_API int quarrow_doc_count(const quarrow_doc *doc);
QUARROW_API const char *quarrow_doc_info(const quarrow_doc *doc);

/* Releases a block returned by the library (quarrow_image_encode(),
 * quarrow_image_encode_with()); NULL is ignored. */
QUARROW_API void quarrow_free(void *p);

#ifdef __cplusplus
}
#endif

#endif /* QUARROW_H */
