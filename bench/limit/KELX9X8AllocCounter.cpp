// A shared library to preload into a program (LD_PRELOAD) to count its heap allocations: every
// call of malloc, calloc, realloc and the aligned allocators (operator new and the standard
// containers end in them). At exit the count is written, as decimal text, to the file named by
// the environment variable X9X8_ALLOC_COUNT_FILE (nothing is written when it is unset).
//
// The allocations themselves are glibc's own (__libc_malloc and friends); the count is one
// relaxed atomic increment per call.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<unsigned long long> allocations{0};

void Count() { allocations.fetch_add(1, std::memory_order_relaxed); }

// Writes the count without allocating.
__attribute__((destructor)) void Report() {
  const char* path = std::getenv("X9X8_ALLOC_COUNT_FILE");
  if (path == nullptr || *path == '\0') return;
  char text[32];
  int length = 0;
  unsigned long long value = allocations.load();
  char reversed[32];
  do {
    reversed[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < length; ++i) text[i] = reversed[length - 1 - i];
  text[length++] = '\n';
  const int file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (file < 0) return;
  if (::write(file, text, static_cast<std::size_t>(length)) < 0) {
    // Nothing to do: the reader finds the file empty and says so.
  }
  ::close(file);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* malloc(std::size_t size) {
  Count();
  return __libc_malloc(size);
}
__attribute__((visibility("default"))) void* calloc(std::size_t count, std::size_t size) {
  Count();
  return __libc_calloc(count, size);
}
__attribute__((visibility("default"))) void* realloc(void* pointer, std::size_t size) {
  Count();
  return __libc_realloc(pointer, size);
}
__attribute__((visibility("default"))) void free(void* pointer) { __libc_free(pointer); }
__attribute__((visibility("default"))) void* memalign(std::size_t alignment, std::size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}
__attribute__((visibility("default"))) void* aligned_alloc(std::size_t alignment, std::size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}
__attribute__((visibility("default"))) int posix_memalign(void** out, std::size_t alignment,
                                                          std::size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  Count();
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr && size != 0) return ENOMEM;
  *out = pointer;
  return 0;
}

}  // extern "C"
