/* mes.h: the MES coders as a C library.
 *
 * A MES file is one packed stream and nothing else: no header, no length, no checksum. It unpacks
 * into a script file (opaque bytes). This library offers the coders of the MES tools:
 *
 *   mes_unpack                 the unpacker of mesexpand
 *   mes_pack                   the second generation's packer (mescomp2): exactly the bytes of
 *                              the game's own packer
 *   mes_pack_best              mescomp2 --best: the smallest stream that ends as the game's do
 *   mes_pack_first_generation  the first generation's packer (mescomp), whose streams may copy
 *                              what the files before them in the same run left in the ring
 *   mes_unpack_info            what mesexpand --list tells of a stream, without unpacking it
 *   mes_compare_names          the order in which the programs take the files of a folder
 *
 * Each gives exactly the bytes of its program. The limits of the programs hold: a script holds at
 * most MES_SCRIPT_LIMIT bytes and a MES file at most MES_PACKED_LIMIT, the first generation
 * MES_FIRST_GENERATION_LIMIT on both sides.
 *
 * The ring. Packer and unpacker keep the last 4096 bytes that a stream produced. It is zero at
 * the start of a run and carries over from file to file: a stream of the second generation (also
 * --best) never reads what came before it, but one of the first generation may, so such files
 * unpack right only as the first file of an unpacking run, or in the order in which they were
 * packed. A context keeps that ring for its run.
 *
 * Contexts. Each coder keeps its state (the ring, the match finders' tables) in a context object
 * that the caller makes and frees: made by ..._create (which allocates) or placed in memory that
 * the caller provides with ..._init. The coders themselves allocate nothing and use no global
 * state, so calls on different contexts may run at the same time on different threads; a context
 * is used by one call at a time. Two calls at once on one context (from two threads, or from a
 * signal handler) are a fault of the caller that the library does not detect: each changes the
 * state that the other is reading, so either may give wrong bytes, fail, never return (a packer
 * whose tables change under it can search forever) or read and write outside the context. A
 * context that several threads share needs a lock around each call, as the Python and C#
 * bindings keep for their runs. mes_unpack with a NULL context, mes_unpack_info,
 * mes_compare_names and the functions that give a size, a version or a message use no context
 * and may be called from anywhere at any time. Nothing in this library throws, prints or exits.
 *
 * Calls. Every coder call takes `src_size` bytes at `src` and writes at most `dst_capacity` bytes
 * at `dst`; on MES_OK `*dst_size` is the number of bytes written. `src` may be NULL only when
 * `src_size` is 0 and `dst` only when `dst_capacity` is 0; `src` and `dst` must not overlap. Bad
 * input gives one of the error codes below, never a read or write outside these spans or the
 * context. On an error `*dst_size` is 0, `dst` holds nothing meaningful, and the context is as it
 * was before the call (its ring included), so the call may be repeated with a larger `dst`.
 *
 * Memory: an unpacking context takes about 4 KB, a second-generation packing context about
 * 7 MB, a first-generation one about 1.6 MB.
 *
 * This header is C99 and C++ alike. Linking the static library on Windows: define MES_STATIC.
 */
#ifndef MES_H
#define MES_H

#include <stddef.h>

#if defined(_WIN32)
#if defined(MES_BUILDING_LIBRARY)
#define MES_API __declspec(dllexport)
#elif defined(MES_STATIC)
#define MES_API
#else
#define MES_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && defined(MES_BUILDING_LIBRARY)
#define MES_API __attribute__((visibility("default")))
#else
#define MES_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ---------------------------------------------------------------------------- */

#define MES_VERSION_MAJOR 1
#define MES_VERSION_MINOR 0
#define MES_VERSION_PATCH 0
#define MES_VERSION_NUMBER (MES_VERSION_MAJOR * 10000 + MES_VERSION_MINOR * 100 + MES_VERSION_PATCH)
#define MES_VERSION_STRING "1.0.0"

/* MES_VERSION_NUMBER of the library that is linked (which may be newer than this header). */
MES_API unsigned mes_version(void);
/* MES_VERSION_STRING of the library that is linked; a static string. */
MES_API const char* mes_version_string(void);

/* ---- Limits, inclusive ------------------------------------------------------------------ */

/* The largest script: what mes_pack and mes_pack_best take and what mes_unpack gives. */
#define MES_SCRIPT_LIMIT 105004
/* The largest MES file: what mes_pack and mes_pack_best give and what mes_unpack takes. */
#define MES_PACKED_LIMIT 100000
/* The largest script and the largest MES file of the first generation. */
#define MES_FIRST_GENERATION_LIMIT 65535

/* The alignment that memory handed to an ..._init function must have. */
#define MES_CONTEXT_ALIGNMENT 8

/* ---- Errors ------------------------------------------------------------------------------ */

typedef enum mes_status {
  MES_OK = 0,
  /* A pointer that the call needs is NULL (`dst_size`, a packing context, `src` with a size, or
     `dst` with a capacity). */
  MES_ERROR_NULL_POINTER = 1,
  /* `src_size` is over the coder's limit: MES_PACKED_LIMIT for mes_unpack, MES_SCRIPT_LIMIT for
     mes_pack and mes_pack_best, MES_FIRST_GENERATION_LIMIT for mes_pack_first_generation. */
  MES_ERROR_INPUT_TOO_LARGE = 2,
  /* The result would be over the coder's limit (`dst_capacity` at least that limit): a packed
     stream over MES_PACKED_LIMIT (MES_FIRST_GENERATION_LIMIT for the first generation), which the
     game cannot load, or a stream that unpacks to more than MES_SCRIPT_LIMIT bytes, which no
     packer made from a script (a damaged stream). */
  MES_ERROR_RESULT_TOO_LARGE = 3,
  /* The result does not fit `dst_capacity` bytes. mes_pack_bound(src_size) bytes always hold a
     packed result, MES_SCRIPT_LIMIT bytes an unpacked one. */
  MES_ERROR_DST_TOO_SMALL = 4,
  /* A packed result did not unpack to its script: a fault of this library, never of the input.
     Every packed result is unpacked and compared before it is returned, as the programs do. */
  MES_ERROR_INTERNAL = 5
} mes_status;

/* A sentence for any status; "unknown status" for a value that is none of the above. A static
   string. */
MES_API const char* mes_error_message(int status);

/* ---- Unpacking -------------------------------------------------------------------------- */

typedef struct mes_unpack_context mes_unpack_context;

/* A context with a zero ring (the start of a run), or NULL when memory cannot be had. */
MES_API mes_unpack_context* mes_unpack_context_create(void);
/* Frees a context from mes_unpack_context_create; NULL does nothing. Never for one of
   mes_unpack_context_init. */
MES_API void mes_unpack_context_free(mes_unpack_context* context);
/* The bytes that mes_unpack_context_init needs. */
MES_API size_t mes_unpack_context_size(void);
/* Makes a context with a zero ring in `memory`, which the caller keeps for the context's life and
   releases itself afterwards (nothing to free here). NULL when `memory` is NULL, `size` is below
   mes_unpack_context_size() or `memory` is not aligned to MES_CONTEXT_ALIGNMENT. */
MES_API mes_unpack_context* mes_unpack_context_init(void* memory, size_t size);
/* Starts a new run: the ring is zero again. NULL does nothing. */
MES_API void mes_unpack_context_reset(mes_unpack_context* context);

/* Unpacks the MES file at `src` as the next file of the context's run, whose ring it then
   carries; with a NULL context, as the first file of a run (a zero ring). Every byte sequence
   decodes to something: a damaged stream gives damaged bytes, or MES_ERROR_RESULT_TOO_LARGE when
   it asks for more than MES_SCRIPT_LIMIT bytes. Errors: MES_ERROR_NULL_POINTER,
   MES_ERROR_INPUT_TOO_LARGE (over MES_PACKED_LIMIT), MES_ERROR_RESULT_TOO_LARGE (with
   `dst_capacity` at least MES_SCRIPT_LIMIT), MES_ERROR_DST_TOO_SMALL (with less). */
MES_API mes_status mes_unpack(mes_unpack_context* context, const void* src, size_t src_size,
                              void* dst, size_t dst_capacity, size_t* dst_size);

/* What a stream is, read from its tokens without unpacking it. */
typedef struct mes_stream_info {
  size_t packed_size;      /* bytes the stream takes (see below) */
  size_t unpacked_size;    /* bytes it unpacks to */
  int reads_ring;          /* nonzero: a copy reads from before the stream's own start */
  int ends_with_end_token; /* nonzero: the stream ends with its end token as a writer stores it;
                              zero when the bytes run out first (a cut stream) */
} mes_stream_info;

/* Reads the stream as mes_unpack would (from any ring: the facts do not depend on it) and writes
   nothing else. `reads_ring` tells that the stream unpacks right only after the files before it,
   in their order (mescomp's files may); zero: it unpacks alike as the first file of any run.
   `unpacked_size` is the `*dst_size` that mes_unpack gives for it, from any ring.

   The format has no length and no check: a cut stream unpacks to MES_OK with wrong bytes. A
   writer stores the T bits of a stream's tokens, the 17 of its end token included, in floor(T/8)
   bytes (the last zero bits of the end token may be left out). An end token that begins at stream
   bit s counts as stored when floor((s + 17) / 8) <= src_size: then `ends_with_end_token` is 1
   and `packed_size` is floor((s + 17) / 8), and any bytes after those are not part of the stream
   (mes_unpack ignores them). Otherwise the bytes ran out before an end token, or the zero bits
   read past the last byte made one: `ends_with_end_token` is 0 and `packed_size` is `src_size`.
   Every stream that a packer of this library writes ends with its end token and takes all of
   its bytes. Fewer than 2 bytes never hold a stored end token. No rule tells every cut: a stream
   cut within the last 7 bits of a copy from ring position 1 to 7 (the bits past the cut read as
   0) may show an end token where the copy was, stored as a writer stores one.

   Errors: MES_ERROR_NULL_POINTER (`info` NULL, or `src` NULL with a size),
   MES_ERROR_INPUT_TOO_LARGE (over MES_PACKED_LIMIT), MES_ERROR_RESULT_TOO_LARGE (the stream asks
   for more than MES_SCRIPT_LIMIT bytes, as mes_unpack refuses it: a damaged stream). On an error
   every field of `*info` (when `info` is not NULL) is 0. */
MES_API mes_status mes_unpack_info(const void* src, size_t src_size, mes_stream_info* info);

/* ---- File order ------------------------------------------------------------------------- */

/* strcmp-like: the order in which the programs take the files of one folder (bare UTF-8
   names). */
MES_API int mes_compare_names(const char* a, const char* b);
/* The result is -1 when `a` comes first, 0 when the two are the same bytes, 1 when `b` comes
   first. Names are compared by the part before their last "." with the ASCII letters folded to
   upper case, then by the part after it folded alike (a name without "." has none), and names
   still equal by their bytes; no other byte folds (no locale, no Unicode case), so the order is
   the same everywhere. The part before the extension comes first so that a folder's scripts
   (a.scr, a.r.scr) and the MES files made of them (a.mes, a.r.mes) come in the same order. NULL
   comes before every name, "" included; two NULLs are equal.

   What makes first-generation files agree with mescomp's and mesexpand's: mes_pack_first_generation
   over the scripts of each folder in this order, one run per folder from a fresh (or reset)
   context, that is from a zero ring; and each MES file unpacked with one mes_unpack context per
   folder, reset at the folder's start, after the files before it in the same order. A stream
   whose mes_unpack_info says `reads_ring` unpacks right only so. */

/* ---- Packing ---------------------------------------------------------------------------- */

/* The room that always holds the packed result of `src_size` bytes (the stream in literals alone,
   at most MES_PACKED_LIMIT); 0 when `src_size` is over MES_SCRIPT_LIMIT. */
MES_API size_t mes_pack_bound(size_t src_size);

/* The second generation: mes_pack and mes_pack_best. Its streams never read the ring of the
   files before them, so each unpacks right as the first file of any run. */
typedef struct mes_pack_context mes_pack_context;

/* A context, or NULL when memory cannot be had. */
MES_API mes_pack_context* mes_pack_context_create(void);
/* Frees a context from mes_pack_context_create; NULL does nothing. Never for one of
   mes_pack_context_init. */
MES_API void mes_pack_context_free(mes_pack_context* context);
/* The bytes that mes_pack_context_init needs. */
MES_API size_t mes_pack_context_size(void);
/* As mes_unpack_context_init, for a packing context. */
MES_API mes_pack_context* mes_pack_context_init(void* memory, size_t size);

/* Packs the script at `src` exactly as the game's second-generation packer does (mescomp2).
   Errors: MES_ERROR_NULL_POINTER, MES_ERROR_INPUT_TOO_LARGE (over MES_SCRIPT_LIMIT),
   MES_ERROR_RESULT_TOO_LARGE (over MES_PACKED_LIMIT, with `dst_capacity` at least that),
   MES_ERROR_DST_TOO_SMALL (with less), MES_ERROR_INTERNAL. */
MES_API mes_status mes_pack(mes_pack_context* context, const void* src, size_t src_size, void* dst,
                            size_t dst_capacity, size_t* dst_size);

/* Packs the script at `src` into the smallest stream that ends with the end token, as
   mescomp2 --best does; the same script always gives the same bytes. Errors as mes_pack. */
MES_API mes_status mes_pack_best(mes_pack_context* context, const void* src, size_t src_size,
                                 void* dst, size_t dst_capacity, size_t* dst_size);

/* The first generation: its context carries the ring of a run from file to file. */
typedef struct mes_first_generation_context mes_first_generation_context;

/* A context with a zero ring (the start of a run), or NULL when memory cannot be had. */
MES_API mes_first_generation_context* mes_first_generation_context_create(void);
/* Frees a context from mes_first_generation_context_create; NULL does nothing. Never for one of
   mes_first_generation_context_init. */
MES_API void mes_first_generation_context_free(mes_first_generation_context* context);
/* The bytes that mes_first_generation_context_init needs. */
MES_API size_t mes_first_generation_context_size(void);
/* As mes_unpack_context_init, for a first-generation context. */
MES_API mes_first_generation_context* mes_first_generation_context_init(void* memory, size_t size);
/* Starts a new run: the ring is zero again. NULL does nothing. */
MES_API void mes_first_generation_context_reset(mes_first_generation_context* context);

/* Packs the script at `src` as the next file of the context's run, exactly as mescomp does: the
   stream may copy what the earlier files of the run left in the ring, so it unpacks right with a
   mes_unpack context that has unpacked the same files in the same order (or as the first file of
   a run). Errors: MES_ERROR_NULL_POINTER, MES_ERROR_INPUT_TOO_LARGE (over
   MES_FIRST_GENERATION_LIMIT), MES_ERROR_RESULT_TOO_LARGE (over MES_FIRST_GENERATION_LIMIT, with
   `dst_capacity` at least that), MES_ERROR_DST_TOO_SMALL (with less), MES_ERROR_INTERNAL. */
MES_API mes_status mes_pack_first_generation(mes_first_generation_context* context, const void* src,
                                             size_t src_size, void* dst, size_t dst_capacity,
                                             size_t* dst_size);

#ifdef __cplusplus
}
#endif

#endif /* MES_H */
