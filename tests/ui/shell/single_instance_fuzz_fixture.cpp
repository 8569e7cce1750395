// Fuzz entry for the single-instance message framing, in the libFuzzer form.
// The unit tests feed it their seeds; a compiler with libFuzzer builds it as
// its own fuzzer too (tests/CMakeLists.txt). Any broken promise traps.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/shell/instance_wire.hpp"

namespace {

namespace si = orvel_ui::single_instance;

void require(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

// The first byte sets how the rest is split into reads (1 to 256 bytes), as
// a peer's writes may come split anyhow.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = size_t(data[0]) + 1;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  si::MessageReader reader;
  size_t ended = 0;  // message ends seen in what was fed so far
  bool alive = true;
  size_t messages = 0;
  while (!rest.empty()) {
    const std::string_view chunk = rest.substr(0, piece);
    rest.remove_prefix(chunk.size());
    const bool ok = reader.feed(chunk, [&](si::Message m) {
      // Every message within the cap; only links carry text.
      require(m.url.size() + 1 <= si::kMaxMessage);
      require(m.kind == si::Message::Kind::Url || m.url.empty());
      ++messages;
    });
    require(alive || !ok);  // a dropped peer stays dropped
    alive = alive && ok;
    require(reader.pending() <= si::kMaxMessage);
    if (alive) {
      for (char c : chunk) ended += c == '\0';
      // A live reader hands out one message per end, no more, no fewer.
      require(messages == ended);
    }
  }
  return 0;
}
