// What the JavaScript module needs of the WebAssembly build beyond the C interface: the limits
// of mes.h as numbers (a #define does not cross into JavaScript), two fixed buffers of the
// largest size any coder takes or gives, through which every call's input and result pass, and
// the bytes of the heap in use. The module copies a call's bytes in, codes them from buffer to
// buffer and copies the result out, so a call allocates nothing and the heap holds only the
// contexts that are open.
#include <malloc.h>
#include <mes.h>

#include <cstddef>

namespace {

constexpr size_t kBufferSize =
    MES_SCRIPT_LIMIT > MES_PACKED_LIMIT ? MES_SCRIPT_LIMIT : MES_PACKED_LIMIT;
alignas(8) unsigned char input_buffer[kBufferSize];
alignas(8) unsigned char output_buffer[kBufferSize];

static_assert(MES_FIRST_GENERATION_LIMIT <= kBufferSize);

}  // namespace

extern "C" {

MES_API void* mes_web_input(void) {
  return input_buffer;
}
MES_API void* mes_web_output(void) {
  return output_buffer;
}
MES_API size_t mes_web_buffer_size(void) {
  return kBufferSize;
}
MES_API size_t mes_web_script_limit(void) {
  return MES_SCRIPT_LIMIT;
}
MES_API size_t mes_web_packed_limit(void) {
  return MES_PACKED_LIMIT;
}
MES_API size_t mes_web_first_generation_limit(void) {
  return MES_FIRST_GENERATION_LIMIT;
}
// The bytes that malloc has handed out and that are not yet freed.
MES_API size_t mes_web_heap_in_use(void) {
  return static_cast<size_t>(mallinfo().uordblks);
}
}
