#include "render/track_reader.hpp"

#include "interfaces/modules.hpp"

namespace orvel_render::native {

namespace {

using orvel_modules::media::module;

ExportError failure(int code, const char* text) { return ExportError{code, text}; }

}  // namespace

std::expected<std::unique_ptr<TrackReader>, ExportError> TrackReader::open(
    const std::filesystem::path& path) {
  const auto* m = module();
  if (m == nullptr)
    return std::unexpected(ExportError{0, "media module not loaded: " + orvel_modules::media::load_error()});
  int code = 0;
  char error[512] = {};
  void* decoder = m->track_open(path.c_str(), &code, error, sizeof error);
  if (decoder == nullptr) return std::unexpected(failure(code, error));
  return std::unique_ptr<TrackReader>(new TrackReader(decoder));
}

// A reader exists only once the module loaded, so module() is never null below.
TrackReader::~TrackReader() { module()->track_free(decoder_); }

std::expected<void, ExportError> TrackReader::open_from(double start_seconds) {
  int code = 0;
  char error[512] = {};
  if (!module()->track_open_from(decoder_, start_seconds, &code, error, sizeof error)) {
    return std::unexpected(failure(code, error));
  }
  return {};
}

const TrackFrame* TrackReader::buffer_at_seconds(double seconds) {
  return static_cast<const TrackFrame*>(module()->track_frame_at(decoder_, seconds));
}

std::optional<double> TrackReader::duration_seconds() const {
  double seconds = 0;
  if (!module()->track_duration(decoder_, &seconds)) return std::nullopt;
  return seconds;
}

uint64_t TrackReader::open_count() const { return module()->track_open_count(decoder_); }

}  // namespace orvel_render::native
