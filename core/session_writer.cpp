#include "core/session_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <tuple>

#include "core/stored_forms.hpp"

namespace orvel_core {

namespace fs = std::filesystem;
using orvel_base::IoError;

namespace {

constexpr std::array<std::string_view, 4> kTrackWords = {"screen", "camera", "mic_audio", "system_audio"};
constexpr std::string_view kIosSource = "ios_device";

constexpr std::string_view kManifestFields[] = {"format_version", "canvas", "capture_rect", "tracks",
                                                "pauses",         "source", "audio_gaps"};
constexpr std::string_view kCanvasFields[] = {"width", "height"};
constexpr std::string_view kTrackFields[] = {"kind", "file"};
constexpr std::string_view kPairExpected = "a tuple of size 2";

// ---------------------------------------------------------------------------
// Reading

template <class T>
using Result = json::Result<T>;

// The value of a required field, or the record's missing-field error.
Result<const json::Value*> required(const json::RecordReader& record, std::string_view field) {
  const json::Value* v = record.get(field);
  if (!v) return std::unexpected(record.missing(field));
  return v;
}

// A required field read with `read`.
template <class Read>
auto read_required(const json::RecordReader& record, std::string_view field, Read read)
    -> decltype(read(std::declval<const json::Value&>())) {
  auto v = required(record, field);
  if (!v) return std::unexpected(v.error());
  return read(**v);
}

Result<std::pair<uint32_t, uint32_t>> read_canvas(const json::Value& v) {
  auto record = json::RecordReader::open(v, kCanvasFields, "struct Canvas");
  if (!record) return std::unexpected(record.error());
  uint32_t sides[2];
  for (size_t i = 0; i < 2; ++i) {
    auto field = required(*record, kCanvasFields[i]);
    if (!field) return std::unexpected(field.error());
    auto n = json::read_u32(**field);
    if (!n) return std::unexpected(n.error());
    sides[i] = *n;
  }
  return std::pair{sides[0], sides[1]};
}

Result<TrackEntry> read_track(const json::Value& v) {
  auto record = json::RecordReader::open(v, kTrackFields, "struct TrackEntry");
  if (!record) return std::unexpected(record.error());
  auto kind_value = required(*record, "kind");
  if (!kind_value) return std::unexpected(kind_value.error());
  auto kind = json::read_word(**kind_value, kTrackWords);
  if (!kind) return std::unexpected(kind.error());
  auto file_value = required(*record, "file");
  if (!file_value) return std::unexpected(file_value.error());
  auto file = json::read_string(**file_value);
  if (!file) return std::unexpected(file.error());
  return TrackEntry{static_cast<TrackKind>(*kind), std::move(*file)};
}

Result<std::vector<TrackEntry>> read_tracks(const json::Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<TrackEntry> tracks;
  for (const json::Value& item : v.items()) {
    auto track = read_track(item);
    if (!track) return std::unexpected(track.error());
    tracks.push_back(std::move(*track));
  }
  return tracks;
}

Result<Pause> read_pause(const json::Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, kPairExpected));
  const auto& items = v.items();
  if (items.size() < 2) return std::unexpected(json::invalid_length(items.size(), kPairExpected, v.pos()));
  uint64_t pair[2];
  for (size_t i = 0; i < 2; ++i) {
    auto n = json::read_u64(items[i]);
    if (!n) return std::unexpected(n.error());
    pair[i] = *n;
  }
  if (items.size() > 2) {
    return std::unexpected(json::invalid_length(items.size(), "fewer elements in array", v.pos()));
  }
  return Pause{pair[0], pair[1]};
}

Result<std::vector<Pause>> read_pauses(const json::Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<Pause> pauses;
  for (const json::Value& item : v.items()) {
    auto pause = read_pause(item);
    if (!pause) return std::unexpected(pause.error());
    pauses.push_back(*pause);
  }
  return pauses;
}

Result<SessionManifest> read_manifest(const json::Value& root) {
  auto record = json::RecordReader::open(root, kManifestFields, "struct SessionManifest");
  if (!record) return std::unexpected(record.error());
  SessionManifest m;

  auto version = read_required(*record, "format_version", json::read_u32);
  if (!version) return std::unexpected(version.error());
  m.format_version = *version;

  auto canvas = read_required(*record, "canvas", read_canvas);
  if (!canvas) return std::unexpected(canvas.error());
  std::tie(m.canvas_width, m.canvas_height) = *canvas;

  auto rect_value = required(*record, "capture_rect");
  if (!rect_value) return std::unexpected(rect_value.error());
  if ((*rect_value)->is_null())
    return std::unexpected(json::invalid_type(**rect_value, "struct CaptureRect"));
  auto rect = deserialize_capture_rect_opt(**rect_value);
  if (!rect) return std::unexpected(rect.error());
  m.capture_rect = **rect;

  auto tracks = read_required(*record, "tracks", read_tracks);
  if (!tracks) return std::unexpected(tracks.error());
  m.tracks = std::move(*tracks);

  auto pauses = read_required(*record, "pauses", read_pauses);
  if (!pauses) return std::unexpected(pauses.error());
  m.pauses = std::move(*pauses);

  if (const json::Value* source = record->get("source"); source && !source->is_null()) {
    auto text = json::read_string(*source);
    if (!text) return std::unexpected(text.error());
    m.from_ios_device = *text == kIosSource;
  }
  if (const json::Value* gaps = record->get("audio_gaps"); gaps && !gaps->is_null()) {
    auto read = read_pauses(*gaps);
    if (!read) return std::unexpected(read.error());
    m.audio_gaps = std::move(*read);
  }
  return m;
}

// ---------------------------------------------------------------------------
// Writing

IoError last_io_error() { return IoError::from_errno(errno); }

std::unexpected<SessionError> io_failure() { return std::unexpected(SessionError::io(last_io_error())); }

// Writes every byte, flushes it to the disk and closes the file; a close that
// reports a late write error counts as a failure.
bool write_synced(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ::fsync(fd) == 0;
}

// Makes the rename itself last; a failure changes nothing the caller can act on.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string_view track_session_word(TrackKind kind) { return kTrackWords[static_cast<size_t>(kind) & 3]; }

std::string encode_session_json(const SessionManifest& m) {
  json::Writer w;
  w.begin_object();
  w.key("format_version");
  w.u64(m.format_version);
  w.key("canvas");
  w.begin_object();
  w.key("width");
  w.u64(m.canvas_width);
  w.key("height");
  w.u64(m.canvas_height);
  w.end_object();
  w.key("capture_rect");
  serialize_capture_rect(w, m.capture_rect);
  w.key("tracks");
  w.begin_array();
  for (const TrackEntry& track : m.tracks) {
    w.begin_object();
    w.key("kind");
    w.string(track_session_word(track.kind));
    w.key("file");
    w.string(track.file);
    w.end_object();
  }
  w.end_array();
  w.key("pauses");
  w.begin_array();
  for (const Pause& pause : m.pauses) {
    w.begin_array();
    w.u64(pause.start_ms);
    w.u64(pause.end_ms);
    w.end_array();
  }
  w.end_array();
  if (m.from_ios_device) {
    w.key("source");
    w.string(kIosSource);
  }
  if (!m.audio_gaps.empty()) {
    w.key("audio_gaps");
    w.begin_array();
    for (const Pause& gap : m.audio_gaps) {
      w.begin_array();
      w.u64(gap.start_ms);
      w.u64(gap.end_ms);
      w.end_array();
    }
    w.end_array();
  }
  w.end_object();
  return w.take();
}

json::Result<SessionManifest> parse_session_json(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return std::unexpected(root.error());
  return read_manifest(*root);
}

SessionResult<> write_session_file(const fs::path& bundle, std::string_view bytes) {
  const fs::path temp = bundle / kSessionTempName;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return io_failure();
  const bool written = write_synced(fd, bytes);
  const IoError write_error = last_io_error();
  const bool closed = ::close(fd) == 0;
  if (!written) return std::unexpected(SessionError::io(write_error));
  if (!closed) return io_failure();
  if (::rename(temp.c_str(), (bundle / kSessionFileName).c_str()) != 0) return io_failure();
  sync_folder(bundle);
  return {};
}

SessionResult<> SessionWriter::finish(const SessionManifest& manifest) && {
  SessionResult<> database = events_.flush();
  if (database) database = events_.checkpoint();
  events_.close();
  if (!database) return database;
  // The writer cannot fail on a manifest, so there is no Serialize error to report here.
  return write_session_file(bundle_, encode_session_json(manifest));
}

}  // namespace orvel_core
