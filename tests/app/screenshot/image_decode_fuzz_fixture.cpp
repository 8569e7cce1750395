// Fuzz entry for the loading path of pictures from outside: the header
// reader, the decoder of every format, and the file path with its checks.
// The unit tests feed it the committed hostile files; a compiler with
// libFuzzer builds it as its own fuzzer too (tests/CMakeLists.txt, where
// GLIMARA_FUZZER names the libFuzzer entry). Any broken promise traps.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "codecs/decode.hpp"
#include "codecs/png_decode.hpp"

namespace image_decode_fuzz {

namespace {

namespace codecs = orvel_codecs;

void require(bool ok) {
  if (!ok) __builtin_trap();
}

void check(const codecs::DecodeResult& r) {
  if (!r) return;
  require(r->width >= 1 && r->height >= 1);
  require(r->width <= codecs::kMaxDecodedSide && r->height <= codecs::kMaxDecodedSide);
  require(r->pixels.size() == size_t{r->width} * r->height * 4);
}

// One in-memory file reused for every input, named through /proc, so the
// path variant runs its checks on a real regular file.
const std::string& memory_file(int& fd) {
  static int file = ::memfd_create("image-fuzz", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(file);
  fd = file;
  return path;
}

}  // namespace

int one_input(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (auto header = codecs::read_image_header(bytes)) {
    require(header->width >= 1 && header->height >= 1);
    require(header->width <= codecs::kMaxDecodedSide && header->height <= codecs::kMaxDecodedSide);
  }
  if (auto size_read = orvel_codecs::png_decode::read_png_size(bytes)) {
    (void)size_read;
  }
  int fd = -1;
  const std::string& path = memory_file(fd);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
  if (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  codecs::DecodeBudget budget(codecs::kExternalDecodeBudget);
  const codecs::DecodeResult from_file = codecs::decode_image_bgra_path(path, budget);
  check(from_file);
  // A picture decoded from the file holds its share; a refusal holds none.
  require(from_file ? budget.in_use() > 0 : budget.in_use() == 0);
  // What the file checks refused still goes to the decoder once, as a
  // clipboard picture would (it has no file to check).
  if (!from_file && from_file.error().kind != codecs::DecodeErrorKind::Codec) {
    check(codecs::decode_image_bgra(bytes));
  }
  return 0;
}

}  // namespace image_decode_fuzz

#ifdef GLIMARA_FUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return image_decode_fuzz::one_input(data, size);
}
#endif
