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
  // Sample bytes that reached the file, also when the track failed.
  uint64_t data_bytes_on_disk = 0;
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

// A full disk, a quota or a file size limit: room may come back.
CaptureError trouble_error(const IoError& error) {
  const bool system =
      error.code.category() == std::system_category() || error.code.category() == std::generic_category();
  const int code = system ? error.code.value() : 0;
  if (code == ENOSPC || code == EDQUOT || code == EFBIG) return CaptureError::disk_full();
  return CaptureError::io(error);
}

// A file descriptor with a write buffer in front of it. The buffer is
// written out once it holds 8 KiB; when the file refuses it, it keeps
// growing with what follows and the next flush starts where the last one
// stopped, so no byte is written twice or left out.
class BufferedFile {
 public:
  explicit BufferedFile(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;
  ~BufferedFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  void append(const uint8_t* bytes, size_t size) { buffer_.insert(buffer_.end(), bytes, bytes + size); }

  void append_samples(const SampleBlock& block) {
    if constexpr (std::endian::native == std::endian::little) {
      append(reinterpret_cast<const uint8_t*>(block.data()), block.size() * sizeof(int16_t));
    } else {
      for (int16_t s : block) {
        uint8_t le[2];
        put_u16(le, static_cast<uint16_t>(s));
        append(le, 2);
      }
    }
  }

  // Bytes appended and not yet in the file.
  size_t waiting() const { return buffer_.size() - done_; }
  // Bytes the file took, holes included.
  uint64_t position() const { return position_; }

  std::expected<void, IoError> flush() {
    while (done_ < buffer_.size()) {
      const ssize_t n = ::write(fd_, buffer_.data() + done_, buffer_.size() - done_);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(IoError::from_errno(errno));
      }
      if (n == 0) return write_zero();
      done_ += static_cast<size_t>(n);
      position_ += static_cast<uint64_t>(n);
    }
    buffer_.clear();
    done_ = 0;
    // Room taken while the file refused samples goes back.
    if (buffer_.capacity() > 4 * kBufferSize) {
      buffer_.shrink_to_fit();
      buffer_.reserve(kBufferSize);
    }
    return {};
  }

  // Moves the end of the data forward over a hole that reads as zeros.
  std::expected<void, IoError> skip(uint64_t bytes) {
    if (bytes == 0) return {};
    if (auto r = flush(); !r) return r;
    off_t end = ::lseek(fd_, static_cast<off_t>(bytes), SEEK_CUR);
    if (end < 0 || ::ftruncate(fd_, end) != 0) return std::unexpected(IoError::from_errno(errno));
    position_ = static_cast<uint64_t>(end);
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
  std::vector<uint8_t> buffer_;
  // Bytes at the front of `buffer_` already in the file.
  size_t done_ = 0;
  // Where the next byte lands in the file.
  uint64_t position_ = 0;
};

std::expected<uint64_t, IoError> write_track(const std::filesystem::path& path, uint32_t sample_rate,
                                             uint16_t channels, Receiver<SampleBlock> blocks,
                                             const WavWriterOptions& options, uint64_t& on_disk) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  BufferedFile file(fd);
  auto data_on_disk = [&] { return file.position() > kHeaderSize ? file.position() - kHeaderSize : 0; };

  auto header = header_bytes(sample_rate, channels, 0);
  file.append(header.data(), header.size());
  if (auto r = file.skip(options.leading_silence_bytes); !r) return std::unexpected(r.error());

  // The track is still running: a refused write is told to the take at once
  // and tried again with the next block, the samples held meanwhile.
  bool told = false;
  while (std::optional<SampleBlock> block = blocks.recv()) {
    file.append_samples(*block);
    if (file.waiting() < kBufferSize) continue;
    auto flushed = file.flush();
    if (flushed) continue;
    if (!told) {
      told = true;
      if (options.on_trouble) options.on_trouble(trouble_error(flushed.error()));
    }
    if (file.waiting() > kMaxHeldBytes) {
      on_disk = data_on_disk();
      return std::unexpected(flushed.error());
    }
  }
  if (auto r = file.flush(); !r) {
    on_disk = data_on_disk();
    return std::unexpected(r.error());
  }

  const uint64_t length = file.position();
  const uint64_t data_bytes = length - kHeaderSize;
  on_disk = data_bytes;
  if (auto r = file.write_u32_at(4, clamp_size(length - 8)); !r) return std::unexpected(r.error());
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
      outcome->result =
          write_track(path, sample_rate, channels, std::move(rx), options, outcome->data_bytes_on_disk);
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

CaptureResult<uint64_t> WavWriter::finish(uint64_t* data_bytes_on_disk) && {
  if (!thread_.joinable()) return std::unexpected(CaptureError::encoder("audio writer thread panicked"));
  thread_.join();
  if (data_bytes_on_disk != nullptr) *data_bytes_on_disk = outcome_->data_bytes_on_disk;
  if (outcome_->panicked) return std::unexpected(CaptureError::encoder("audio writer thread panicked"));
  if (!outcome_->result) return std::unexpected(CaptureError::io(outcome_->result.error()));
  return *outcome_->result;
}

}  // namespace orvel_capture::wav
