/*
 * quarrow: get the raster images out of PDF files.
 *
 * Seven operations with a plain C ABI. JPEG images are written byte for byte;
 * every other image is decoded and written as PNG.
 *
 * Threading: the library keeps its error text, the JSON listing and large
 * work tables in static storage. Calls must never overlap: not from two
 * threads, not by re-entry. One caller thread at a time.
 *
 * Errors: every operation except quarrow_last_error() clears the error text
 * when it starts. A failed operation (-1 or NULL) leaves a one-line English
 * reason there; a successful one leaves it empty.
 */
#ifndef QUARROW_H
#define QUARROW_H

/* The project's one statement of its version; the build reads it from here. */
#define QUARROW_VERSION_STRING "0.1.0"

#if defined(_WIN32)
#  if defined(QUARROW_BUILDING)
#    define QUARROW_API __declspec(dllexport)
#  else
#    define QUARROW_API
#  endif
#elif defined(__GNUC__) || defined(__clang__)
#  define QUARROW_API __attribute__((visibility("default")))
#else
#  define QUARROW_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Optional set-up. Clears the error text. Always returns 1. */
QUARROW_API int quarrow_init(void);

/* Optional tear-down. Clears the error text and releases the JSON text of the
 * last quarrow_info() (that pointer becomes invalid). Later calls still work. */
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
QUARROW_API int quarrow_page(const char *pdf_path, int page_number,
                             const char *output_dir);

/* Lists the images quarrow_all() would write as one JSON array, e.g.
 * [{"page":1,"width":640,"height":480,"type":"jpeg","size":873}]
 * ("[]" when there are none). The text belongs to the library: do not free
 * it. It stays valid until the next successful quarrow_info() or
 * quarrow_cleanup(); a failed quarrow_info() returns NULL and leaves the
 * previous text valid. */
QUARROW_API const char *quarrow_info(const char *pdf_path);

/* Number of images quarrow_all() would write (the full extraction runs), or
 * -1. */
QUARROW_API int quarrow_count(const char *pdf_path);

/* Why the last operation failed; empty after a success. Never NULL. The
 * pointer is always the same static buffer; its text changes with each
 * call. */
QUARROW_API const char *quarrow_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* QUARROW_H */
