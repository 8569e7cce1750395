#include "capture/wav_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace orvel_capture::wav {

struct WavWriter::Outcome {
  std::expected<uint64_t, IoError> result = 0;
  // The thread ended on an unexpected exception rather than a file error.
  bool panicked = false;
};

namespace {

constexpr size_t kBufferSize = 8192;

void put_u16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t clamp_size(uint64_t v) { return static_cast<uint32_t>(std::min(v, kMaxSizeField)); }

std::unexpected<IoError> write_zero() {
  return std::unexpected(IoError::custom(std::errc::io_error, "failed to write whole buffer"));
}

// Writes all of `bytes` at the current position (or at `offset` when given),
// retrying interrupted and short writes.
std::expected<void, IoError> write_all(int fd, const uint8_t* bytes, size_t size, off_t offset = -1) {
  while (size > 0) {
    ssize_t n = offset < 0 ? ::write(fd, bytes, size) : ::pwrite(fd, bytes, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) return write_zero();
    bytes += n;
    size -= static_cast<size_t>(n);
    if (offset >= 0) offset += n;
  }
  return {};
}

// A file descriptor with an 8 KiB write buffer in front of it.
class BufferedFile {
 public:
  explicit BufferedFile(int fd) : fd_(fd) {}
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;
  ~BufferedFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::expected<void, IoError> write(const uint8_t* bytes, size_t size) {
    while (size > 0) {
      if (used_ == kBufferSize) {
        if (auto r = flush(); !r) return r;
      }
      size_t n = std::min(size, kBufferSize - used_);
      std::memcpy(buffer_.data() + used_, bytes, n);
      used_ += n;
      bytes += n;
      size -= n;
    }
    return {};
  }

  std::expected<void, IoError> write_samples(const SampleBlock& block) {
    if constexpr (std::endian::native == std::endian::little) {
      return write(reinterpret_cast<const uint8_t*>(block.data()), block.size() * sizeof(int16_t));
    } else {
      for (int16_t s : block) {
        uint8_t le[2];
        put_u16(le, static_cast<uint16_t>(s));
        if (auto r = write(le, 2); !r) return r;
      }
      return {};
    }
  }

  std::expected<void, IoError> flush() {
    auto r = write_all(fd_, buffer_.data(), used_);
    if (r) used_ = 0;
    return r;
  }

  std::expected<uint64_t, IoError> position() {
    off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    if (pos < 0) return std::unexpected(IoError::from_errno(errno));
    return static_cast<uint64_t>(pos);
  }

  // Moves the end of the data forward over a hole that reads as zeros.
  std::expected<void, IoError> skip(uint64_t bytes) {
    if (bytes == 0) return {};
    if (auto r = flush(); !r) return r;
    off_t end = ::lseek(fd_, static_cast<off_t>(bytes), SEEK_CUR);
    if (end < 0 || ::ftruncate(fd_, end) != 0) return std::unexpected(IoError::from_errno(errno));
    return {};
  }

  std::expected<void, IoError> write_u32_at(off_t offset, uint32_t v) {
    uint8_t le[4];
    put_u32(le, v);
    return write_all(fd_, le, sizeof le, offset);
  }

  std::expected<void, IoError> close() {
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    return {};
  }

 private:
  int fd_;
  std::array<uint8_t, kBufferSize> buffer_{};
  // Bytes of `buffer_` waiting to be written.
  size_t used_ = 0;
};

std::expected<uint64_t, IoError> write_track(const std::filesystem::path& path, uint32_t sample_rate,
                                             uint16_t channels, Receiver<SampleBlock> blocks,
                                             WavWriterOptions options) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  BufferedFile file(fd);

  auto header = header_bytes(sample_rate, channels, 0);
  if (auto r = file.write(header.data(), header.size()); !r) return std::unexpected(r.error());
  if (auto r = file.skip(options.leading_silence_bytes); !r) return std::unexpected(r.error());

  while (std::optional<SampleBlock> block = blocks.recv()) {
    if (auto r = file.write_samples(*block); !r) return std::unexpected(r.error());
  }
  if (auto r = file.flush(); !r) return std::unexpected(r.error());

  auto length = file.position();
  if (!length) return std::unexpected(length.error());
  uint64_t data_bytes = *length - kHeaderSize;
  if (auto r = file.write_u32_at(4, clamp_size(*length - 8)); !r) return std::unexpected(r.error());
  if (auto r = file.write_u32_at(40, clamp_size(data_bytes)); !r) return std::unexpected(r.error());
  if (auto r = file.close(); !r) return std::unexpected(r.error());
  return data_bytes;
}

}  // namespace

std::array<uint8_t, kHeaderSize> header_bytes(uint32_t sample_rate, uint16_t channels, uint64_t data_bytes) {
  std::array<uint8_t, kHeaderSize> h{};
  uint8_t* p = h.data();
  std::memcpy(p, "RIFF", 4);
  put_u32(p + 4, clamp_size(data_bytes + kHeaderSize - 8));
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  put_u32(p + 16, 16);
  put_u16(p + 20, 1);
  put_u16(p + 22, channels);
  put_u32(p + 24, sample_rate);
  // Same widths as the fields: the arithmetic wraps exactly as the fields would.
  put_u32(p + 28, static_cast<uint32_t>(sample_rate * uint32_t{channels} * 2u));
  put_u16(p + 32, static_cast<uint16_t>(channels * 2u));
  put_u16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  put_u32(p + 40, clamp_size(data_bytes));
  return h;
}

CaptureResult<WavWriter> WavWriter::spawn(const std::filesystem::path& path, uint32_t sample_rate,
                                          uint16_t channels, Receiver<SampleBlock> blocks,
                                          WavWriterOptions options) {
  auto outcome = std::make_shared<Outcome>();
  auto body = [outcome, path, sample_rate, channels, options](Receiver<SampleBlock> rx) {
    try {
      outcome->result = write_track(path, sample_rate, channels, std::move(rx), options);
    } catch (...) {
      outcome->panicked = true;
    }
  };
  try {
    std::thread thread(std::move(body), std::move(blocks));
    return WavWriter(std::move(thread), std::move(outcome));
  } catch (const std::system_error&) {
    return std::unexpected(CaptureError::encoder("failed to spawn thread"));
  }
}

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    outcome_ = std::move(other.outcome_);
  }
  return *this;
}

WavWriter::~WavWriter() {
  if (thread_.joinable()) thread_.detach();
}

CaptureResult<uint64_t> WavWriter::finish() && {
  if (!thread_.joinable()) return std::unexpected(CaptureError::encoder("audio writer thread panicked"));
  thread_.join();
  if (outcome_->panicked) return std::unexpected(CaptureError::encoder("audio writer thread panicked"));
  if (!outcome_->result) return std::unexpected(CaptureError::io(outcome_->result.error()));
  return *outcome_->result;
}

}  // namespace orvel_capture::wav
