/* A C99 program over the installed library: it unpacks and packs a few streams through every
 * function of mes.h and checks their bytes and error codes. It is built as C with -pedantic
 * against the installed header and library (with CMake's find_package, with pkg-config, and with
 * MinGW-w64 against mes.dll), so a C++ construct in the header, a file missing from the install or
 * a function that is not exported fails here. Prints "N passed, N failed"; exit code 1 on a
 * failure.
 */
#include <mes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Runs each group of checks once from main, counting results in two shared counters, and a failed
   check does not stop the run. The groups also share three static buffers and overwrite them
   freely, so a comparison holds only for the call just before it. The hand-made streams follow one
   bit layout: a 1 and 8 bits for a literal, or a 0, a 12-bit ring position and a 4-bit length code
   for a copy of code + 2 bytes. Each stream starts writing the ring at position 1, even when a
   context keeps the older bytes. */
static int passed = 0;
static int failed = 0;

/* Only counts and prints, then returns to the test. A test that cannot go on without a pointer
   therefore has to return by itself after the CHECK. */
static void check(int ok, const char* what, int line) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    printf("FAILED (line %d): %s\n", line, what);
  }
}
/* A macro, so that the printed text and line number are those of the call. Comparing with 0 first
   turns any scalar condition into an int of 0 or 1. */
#define CHECK(condition) check((condition) != 0, #condition, __LINE__)

/* Sizes are compared first, so memcmp never reads past the shorter block, and two empty blocks
   match without calling it. */
static int same(const unsigned char* a, size_t a_size, const void* b, size_t b_size) {
  return a_size == b_size && (a_size == 0 || memcmp(a, b, a_size) == 0);
}

/* Stream bits, most significant first, for streams that no packer makes. */
struct bits {
  /* Borrowed from the caller, which must provide room for all the bits; put_bits does no bounds
     check. */
  unsigned char* bytes;
  size_t count; /* bits written */
};

/* Appends the low n bits of value, the highest of them first. With count at 9, for example, the
   next bit goes into byte 1 under the mask 0x40. */
static void put_bits(struct bits* out, unsigned value, int n) {
  while (n-- > 0) {
    const size_t byte = out->count / 8;
    /* A byte is cleared when its first bit arrives, so the buffer may hold old data, and the
       unused low bits of the last byte are 0. */
    if (out->count % 8 == 0) out->bytes[byte] = 0;
    if ((value >> n) & 1u) out->bytes[byte] |= (unsigned char)(0x80u >> (out->count % 8));
    ++out->count;
  }
}

/* The spare byte in these buffers lets a test pass an input one byte over the limit and stay
   inside the array. */
static unsigned char script_buffer[MES_SCRIPT_LIMIT + 1];
static unsigned char packed_buffer[MES_PACKED_LIMIT + 1];
static unsigned char other_buffer[MES_SCRIPT_LIMIT + 1];

static void test_version(void) {
  char expected[32];
  sprintf(expected, "%d.%d.%d", MES_VERSION_MAJOR, MES_VERSION_MINOR, MES_VERSION_PATCH);
  CHECK(strcmp(MES_VERSION_STRING, expected) == 0);
  /* The macros come from the header and the functions from the library, so a header paired with a
     library of another version fails here. */
  CHECK(mes_version() == MES_VERSION_NUMBER);
  CHECK(strcmp(mes_version_string(), MES_VERSION_STRING) == 0);
}

static void test_error_messages(void) {
  int a, b;
  /* Relies on the status codes being consecutive from MES_OK to MES_ERROR_INTERNAL. Each message
     is compared with all those before it, which covers every pair once. */
  for (a = MES_OK; a <= MES_ERROR_INTERNAL; ++a) {
    CHECK(mes_error_message(a) != NULL && mes_error_message(a)[0] != '\0');
    for (b = MES_OK; b < a; ++b)
      CHECK(strcmp(mes_error_message(a), mes_error_message(b)) != 0);
  }
  CHECK(strcmp(mes_error_message(-1), "unknown status") == 0);
  CHECK(strcmp(mes_error_message(MES_ERROR_INTERNAL + 1), "unknown status") == 0);
}

static void test_unpack(void) {
  /* Literals a, b and c, then a copy from position 1 with length code 4, which is 6 bytes. The
     copy overlaps its own output: from the fourth byte on it reads what it has just written. */
  static const unsigned char matches[] = {0xb0, 0xd8, 0xac, 0x60, 0x01, 0x40, 0x00};
  static const unsigned char literals[] = {0xb0, 0xd8, 0xac, 0x76, 0x1b, 0x15,
                                           0x8e, 0xc3, 0x62, 0xb1, 0x80, 0x00};
  static const unsigned char from_the_ring[] = {0xa1, 0x00, 0x08, 0x00, 0x00};
  size_t size = 99;
  mes_unpack_context* context;
  /* A NULL context is allowed for unpacking and behaves like a ring full of zeros. */
  CHECK(mes_unpack(NULL, matches, sizeof matches, script_buffer, sizeof script_buffer, &size) ==
        MES_OK);
  CHECK(same(script_buffer, size, "abcabcabc", 9));
  CHECK(mes_unpack(NULL, literals, sizeof literals, script_buffer, 9, &size) == MES_OK);
  CHECK(same(script_buffer, size, "abcabcabc", 9));
  /* The result needs 9 bytes and gets 8. On failure the size is set to 0, not to the bytes written
     so far. */
  CHECK(mes_unpack(NULL, literals, sizeof literals, script_buffer, 8, &size) ==
        MES_ERROR_DST_TOO_SMALL);
  CHECK(size == 0);
  /* Null pointers are accepted when their sizes are 0, and an empty stream unpacks to an empty
     result. */
  CHECK(mes_unpack(NULL, NULL, 0, NULL, 0, &size) == MES_OK && size == 0);

  /* A copy from before the stream's start reads what the previous file of the run left. */
  context = mes_unpack_context_create();
  CHECK(context != NULL);
  if (context == NULL) return;
  CHECK(mes_pack_bound(3) == 5);
  {
    mes_pack_context* packer = mes_pack_context_create();
    size_t packed_size = 0;
    CHECK(packer != NULL);
    if (packer == NULL) return;
    CHECK(mes_pack(packer, "AAA", 3, packed_buffer, mes_pack_bound(3), &packed_size) == MES_OK);
    /* Leaves A at ring positions 1 to 3 of this context, which the next stream depends on. */
    CHECK(mes_unpack(context, packed_buffer, packed_size, script_buffer, 3, &size) == MES_OK);
    CHECK(same(script_buffer, size, "AAA", 3));
    mes_pack_context_free(packer);
  }
  /* The literal B replaces the A at position 1, then length code 0 copies 2 bytes from position 2.
     Those are still the A's of the stream before, giving "BAA". */
  CHECK(mes_unpack(context, from_the_ring, sizeof from_the_ring, script_buffer, 3, &size) ==
        MES_OK);
  CHECK(same(script_buffer, size, "BAA", 3));
  CHECK(mes_unpack(NULL, from_the_ring, sizeof from_the_ring, script_buffer, 3, &size) == MES_OK);
  CHECK(same(script_buffer, size, "B\0\0", 3));
  mes_unpack_context_reset(context);
  /* After the reset the same stream gives zeros again, as it does without a context. */
  CHECK(mes_unpack(context, from_the_ring, sizeof from_the_ring, script_buffer, 3, &size) ==
        MES_OK);
  CHECK(same(script_buffer, size, "B\0\0", 3));
  mes_unpack_context_free(context);
  mes_unpack_context_free(NULL);
  mes_unpack_context_reset(NULL);
}

static void test_unpack_errors(void) {
  struct bits stream;
  /* Starts at a value other than 0, so the check for 0 after the first failure proves that the
     call stored it. */
  size_t size = 99;
  int i;
  /* A literal 'z', then 7201 matches of 17 bytes from ring position 1: 122,418 bytes of 'z'. */
  stream.bytes = packed_buffer;
  stream.count = 0;
  put_bits(&stream, 0x100u | 'z', 9);
  for (i = 0; i < 7201; ++i)
    put_bits(&stream, 0x1Fu, 17); /* 0, ring position 1, length code 15 */
  put_bits(&stream, 0, 17);
  /* The division drops the last 3 bits, which are zeros. The 14 zero bits left after the last copy
     still hold a 0 flag and position 0. */
  CHECK(mes_unpack(NULL, packed_buffer, stream.count / 8, script_buffer, MES_SCRIPT_LIMIT, &size) ==
        MES_ERROR_RESULT_TOO_LARGE);
  CHECK(size == 0);
  /* The same stream with a small buffer reports the buffer instead, so the error depends on which
     limit is met first. */
  CHECK(mes_unpack(NULL, packed_buffer, stream.count / 8, script_buffer, 1000, &size) ==
        MES_ERROR_DST_TOO_SMALL);
  memset(packed_buffer, 0xFF, MES_PACKED_LIMIT + 1); /* literals of 0xFF alone */
  CHECK(mes_unpack(NULL, packed_buffer, MES_PACKED_LIMIT, script_buffer, MES_SCRIPT_LIMIT, &size) ==
        MES_OK);
  /* A literal takes 9 bits, and the expected count is that of the whole literals that fit in all
     bytes but the last. */
  CHECK(size == (MES_PACKED_LIMIT - 1) * 8 / 9);
  CHECK(mes_unpack(NULL, packed_buffer, MES_PACKED_LIMIT + 1, script_buffer, MES_SCRIPT_LIMIT,
                   &size) == MES_ERROR_INPUT_TOO_LARGE);
  /* Unlike the empty call in test_unpack, a null source with a size of 1 is an error. */
  CHECK(mes_unpack(NULL, NULL, 1, script_buffer, 1, &size) == MES_ERROR_NULL_POINTER);
  CHECK(mes_unpack(NULL, packed_buffer, 1, NULL, 1, &size) == MES_ERROR_NULL_POINTER);
  CHECK(mes_unpack(NULL, packed_buffer, 1, script_buffer, 1, NULL) == MES_ERROR_NULL_POINTER);
}

static void test_pack(void) {
  /* Nine literals take 81 bits. The packed stream is 12 bytes long, the rest being zeros, so a
     buffer of 11 is refused below. */
  static const unsigned char exact[] = {0xb0, 0xd8, 0xac, 0x76, 0x1b, 0x15,
                                        0x8e, 0xc3, 0x62, 0xb1, 0x80, 0x00};
  static const unsigned char best[] = {0xb0, 0xd8, 0xac, 0x60, 0x01, 0x40, 0x00};
  size_t size = 99, unpacked = 0, i;
  mes_pack_context* context = mes_pack_context_create();
  CHECK(context != NULL);
  if (context == NULL) return;
  /* The game's packer looks only for repeats of the last one or two bytes below 4 KB. */
  CHECK(mes_pack(context, "abcabcabc", 9, packed_buffer, sizeof packed_buffer, &size) == MES_OK);
  CHECK(same(packed_buffer, size, exact, sizeof exact));
  /* The best packer finds the repeat three bytes back and replaces six literals, 54 bits, with one
     copy of 17 bits. */
  CHECK(mes_pack_best(context, "abcabcabc", 9, packed_buffer, sizeof packed_buffer, &size) ==
        MES_OK);
  CHECK(same(packed_buffer, size, best, sizeof best));
  /* An empty script still packs to two zero bytes. */
  CHECK(mes_pack(context, NULL, 0, packed_buffer, 2, &size) == MES_OK);
  CHECK(same(packed_buffer, size, "\0\0", 2));
  CHECK(mes_pack(context, "abcabcabc", 9, packed_buffer, 11, &size) == MES_ERROR_DST_TOO_SMALL);
  CHECK(size == 0);

  /* The largest script packs and unpacks; one byte more is refused. */
  for (i = 0; i < MES_SCRIPT_LIMIT; ++i)
    script_buffer[i] = (unsigned char)("script line "[i % 12] + i / 4096 % 3);
  CHECK(mes_pack_bound(MES_SCRIPT_LIMIT) == MES_PACKED_LIMIT);
  /* A bound of 0 means that the input is too large to pack, since even an empty script needs 2
     bytes. */
  CHECK(mes_pack_bound(MES_SCRIPT_LIMIT + 1) == 0);
  CHECK(mes_pack(context, script_buffer, MES_SCRIPT_LIMIT, packed_buffer,
                 mes_pack_bound(MES_SCRIPT_LIMIT), &size) == MES_OK);
  CHECK(mes_unpack(NULL, packed_buffer, size, other_buffer, MES_SCRIPT_LIMIT, &unpacked) == MES_OK);
  CHECK(same(script_buffer, MES_SCRIPT_LIMIT, other_buffer, unpacked));
  CHECK(mes_pack_best(context, script_buffer, MES_SCRIPT_LIMIT + 1, packed_buffer, MES_PACKED_LIMIT,
                      &size) == MES_ERROR_INPUT_TOO_LARGE);
  /* Bytes that no repeat codes: more than MES_PACKED_LIMIT in literals. */
  srand(7);
  /* The fixed seed makes the bytes repeatable with the same C library. */
  for (i = 0; i < MES_SCRIPT_LIMIT; ++i)
    script_buffer[i] = (unsigned char)(rand() >> 4);
  /* The buffer has the full size that mes_pack_bound gives for this input, yet packing fails: at
     the largest sizes the bound does not promise that the result fits. */
  CHECK(mes_pack(context, script_buffer, MES_SCRIPT_LIMIT, packed_buffer, MES_PACKED_LIMIT,
                 &size) == MES_ERROR_RESULT_TOO_LARGE);
  /* Packing needs a context, whereas unpacking accepts NULL. */
  CHECK(mes_pack(NULL, "a", 1, packed_buffer, 4, &size) == MES_ERROR_NULL_POINTER);
  CHECK(mes_pack_best(context, "a", 1, packed_buffer, 4, NULL) == MES_ERROR_NULL_POINTER);
  mes_pack_context_free(context);
  mes_pack_context_free(NULL);
}

/* Two files of a run, the second copying what the first left in the ring. */
static void test_first_generation(void) {
  static const char first[] = "the ring carries over";
  static const char second[] = "the ring carries over, again";
  size_t first_size = 0, second_size = 0, size = 0;
  unsigned char first_packed[64], second_packed[64];
  /* The packer and the unpacker each keep a ring of their own, so both must take the files in the
     same order. */
  mes_first_generation_context* packer = mes_first_generation_context_create();
  mes_unpack_context* unpacker = mes_unpack_context_create();
  CHECK(packer != NULL && unpacker != NULL);
  if (packer == NULL || unpacker == NULL) return;
  CHECK(mes_pack_first_generation(packer, first, strlen(first), first_packed, sizeof first_packed,
                                  &first_size) == MES_OK);
  CHECK(mes_pack_first_generation(packer, second, strlen(second), second_packed,
                                  sizeof second_packed, &second_size) == MES_OK);
  /* As literals alone the 28 bytes would take 252 bits, about 32 bytes. A result this small has to
     copy from the first file. */
  CHECK(second_size < mes_pack_bound(strlen(second)) / 2);
  CHECK(mes_unpack(unpacker, first_packed, first_size, script_buffer, 64, &size) == MES_OK);
  CHECK(same(script_buffer, size, first, strlen(first)));
  CHECK(mes_unpack(unpacker, second_packed, second_size, script_buffer, 64, &size) == MES_OK);
  CHECK(same(script_buffer, size, second, strlen(second)));
  /* Alone, the second file reads zeros where the first one's bytes were. */
  CHECK(mes_unpack(NULL, second_packed, second_size, script_buffer, 64, &size) == MES_OK);
  CHECK(!same(script_buffer, size, second, strlen(second)));
  /* A new run packs the first file again as at the start. */
  mes_first_generation_context_reset(packer);
  CHECK(mes_pack_first_generation(packer, first, strlen(first), second_packed, sizeof second_packed,
                                  &second_size) == MES_OK);
  CHECK(same(first_packed, first_size, second_packed, second_size));
  CHECK(mes_pack_first_generation(packer, script_buffer, MES_FIRST_GENERATION_LIMIT + 1,
                                  packed_buffer, MES_PACKED_LIMIT,
                                  &size) == MES_ERROR_INPUT_TOO_LARGE);
  CHECK(mes_pack_first_generation(NULL, first, 1, packed_buffer, 4, &size) ==
        MES_ERROR_NULL_POINTER);
  mes_first_generation_context_free(packer);
  mes_unpack_context_free(unpacker);
}

/* Contexts in memory that the caller provides. */
static void test_caller_memory(void) {
  size_t size = 0;
  const size_t unpack_size = mes_unpack_context_size();
  const size_t pack_size = mes_pack_context_size();
  const size_t first_size = mes_first_generation_context_size();
  /* The spare bytes allow a pack context to start one alignment step into the block. */
  unsigned char* memory = malloc(pack_size + MES_CONTEXT_ALIGNMENT);
  CHECK(memory != NULL);
  if (memory == NULL) return;
  CHECK(unpack_size >= 4096 && pack_size > unpack_size && first_size > unpack_size);
  /* Each init returns NULL for a block that is a byte too short, a null block or a misaligned
     address. */
  CHECK(mes_unpack_context_init(memory, unpack_size - 1) == NULL);
  CHECK(mes_unpack_context_init(NULL, unpack_size) == NULL);
  CHECK(mes_unpack_context_init(memory + 1, unpack_size) == NULL);
  CHECK(mes_pack_context_init(memory, pack_size - 1) == NULL);
  CHECK(mes_first_generation_context_init(memory + 4, first_size) == NULL);
  {
    /* The blocks below build their contexts in the same memory one after another, so each new one
       ends the use of the last. */
    mes_unpack_context* unpacker = mes_unpack_context_init(memory, unpack_size);
    /* The literal a, then 6 bytes copied from position 1, where each byte read is the one just
       written. */
    static const unsigned char stream[] = {0xb0, 0x80, 0x05, 0x00, 0x00};
    CHECK(unpacker != NULL);
    CHECK(mes_unpack(unpacker, stream, sizeof stream, script_buffer, 7, &size) == MES_OK);
    CHECK(same(script_buffer, size, "aaaaaaa", 7));
  }
  {
    mes_pack_context* packer = mes_pack_context_init(memory + MES_CONTEXT_ALIGNMENT, pack_size);
    CHECK(packer != NULL);
    CHECK(mes_pack_best(packer, "aaaaaaa", 7, packed_buffer, 8, &size) == MES_OK);
    CHECK(same(packed_buffer, size, "\xb0\x80\x05\x00\x00", 5));
  }
  {
    mes_first_generation_context* packer = mes_first_generation_context_init(memory, first_size);
    CHECK(packer != NULL);
    CHECK(mes_pack_first_generation(packer, "a", 1, packed_buffer, 3, &size) == MES_OK);
    CHECK(same(packed_buffer, size, "\xb0\x80\x00", 3));
  }
  /* The contexts live inside this block, so it is released once here and none of them goes to a
     library free function. */
  free(memory);
}

/* What a stream is, told without unpacking it: its sizes, its reach into the ring, its end. */
static void test_unpack_info(void) {
  static const unsigned char literal[] = {0xb0, 0x80, 0x00}; /* 'a', end token */
  static const unsigned char trailing[] = {0xb0, 0x80, 0x00, 0xff, 0xff};
  static const unsigned char from_the_ring[] = {0xa1, 0x00, 0x08, 0x00, 0x00};
  static const char first[] = "the ring carries over";
  static const char second[] = "the ring carries over, again";
  struct bits stream;
  mes_stream_info info;
  size_t size = 0, unpacked = 0;
  int i;
  mes_first_generation_context* packer = mes_first_generation_context_create();
  CHECK(packer != NULL);
  if (packer == NULL) return;

  CHECK(mes_unpack_info(literal, sizeof literal, &info) == MES_OK);
  CHECK(info.packed_size == 3 && info.unpacked_size == 1 && !info.reads_ring &&
        info.ends_with_end_token);
  /* Bytes after the end token are not the stream's; a stream cut before it takes all it has. */
  CHECK(mes_unpack_info(trailing, sizeof trailing, &info) == MES_OK);
  CHECK(info.packed_size == 3 && info.unpacked_size == 1 && info.ends_with_end_token);
  CHECK(mes_unpack_info(literal, 2, &info) == MES_OK);
  CHECK(info.packed_size == 2 && info.unpacked_size == 1 && !info.ends_with_end_token);
  CHECK(mes_unpack_info(NULL, 0, &info) == MES_OK);
  CHECK(info.packed_size == 0 && info.unpacked_size == 0 && !info.ends_with_end_token);
  CHECK(mes_unpack_info(from_the_ring, sizeof from_the_ring, &info) == MES_OK);
  CHECK(info.reads_ring && info.ends_with_end_token);
  CHECK(mes_unpack(NULL, from_the_ring, sizeof from_the_ring, script_buffer, MES_SCRIPT_LIMIT,
                   &unpacked) == MES_OK);
  CHECK(info.unpacked_size == unpacked);

  /* The second file of a first-generation run copies from the first; mes_pack's never do. */
  CHECK(mes_pack_first_generation(packer, first, strlen(first), packed_buffer, MES_PACKED_LIMIT,
                                  &size) == MES_OK);
  CHECK(mes_unpack_info(packed_buffer, size, &info) == MES_OK);
  CHECK(info.packed_size == size && info.unpacked_size == strlen(first) && !info.reads_ring &&
        info.ends_with_end_token);
  CHECK(mes_pack_first_generation(packer, second, strlen(second), packed_buffer, MES_PACKED_LIMIT,
                                  &size) == MES_OK);
  CHECK(mes_unpack_info(packed_buffer, size, &info) == MES_OK);
  CHECK(info.packed_size == size && info.unpacked_size == strlen(second) && info.reads_ring &&
        info.ends_with_end_token);
  mes_first_generation_context_free(packer);

  /* Errors leave every field 0. */
  stream.bytes = packed_buffer;
  stream.count = 0;
  put_bits(&stream, 0x100u | 'z', 9);
  for (i = 0; i < 7201; ++i)
    put_bits(&stream, 0x1Fu, 17);
  put_bits(&stream, 0, 17);
  info.packed_size = 99;
  CHECK(mes_unpack_info(packed_buffer, stream.count / 8, &info) == MES_ERROR_RESULT_TOO_LARGE);
  CHECK(info.packed_size == 0 && info.unpacked_size == 0 && !info.reads_ring &&
        !info.ends_with_end_token);
  CHECK(mes_unpack_info(packed_buffer, MES_PACKED_LIMIT + 1, &info) == MES_ERROR_INPUT_TOO_LARGE);
  CHECK(mes_unpack_info(NULL, 1, &info) == MES_ERROR_NULL_POINTER);
  CHECK(mes_unpack_info(literal, sizeof literal, NULL) == MES_ERROR_NULL_POINTER);
}

/* The programs' order of a folder's files. */
static void test_compare_names(void) {
  /* In order: case folds for ASCII letters alone, the part before the last "." comes first, and
     names equal but for case are ordered by their bytes. */
  static const char* const ordered[] = {
      "A.SCR",           "a.SCR",
      "a.scr",           "a.r.scr",
      "a_b.scr",         "b.scr",
      "C.scr",           "README",
      "z.scr",           "\xc3\xa9t\xc3\xa9.scr" /* UTF-8 after ASCII */,
      "\xe8\xa1\xa8.scr"};
  const size_t n = sizeof ordered / sizeof ordered[0];
  size_t i, j;
  for (i = 0; i < n; ++i) {
    for (j = 0; j < n; ++j) {
      const int expected = i < j ? -1 : (i > j ? 1 : 0);
      if (mes_compare_names(ordered[i], ordered[j]) != expected) {
        check(0, ordered[i], __LINE__);
        printf("  against %s\n", ordered[j]);
      }
    }
  }
  /* The MES files come in the order of their scripts, where a plain sort of the whole names
     would put a.r.scr first but a.mes. */
  CHECK(mes_compare_names("a.mes", "a.r.mes") < 0);
  CHECK(mes_compare_names(NULL, "") < 0 && mes_compare_names("", NULL) > 0);
  CHECK(mes_compare_names(NULL, NULL) == 0);
}

int main(void) {
  test_version();
  test_error_messages();
  test_unpack();
  test_unpack_errors();
  test_pack();
  test_first_generation();
  test_caller_memory();
  test_unpack_info();
  test_compare_names();
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
