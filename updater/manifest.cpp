#include "updater/manifest.hpp"

#include <array>

#include "core/json.hpp"
#include "updater/version.hpp"

namespace orvel_updater {

namespace {

namespace json = orvel_core::json;

template <class T>
using JResult = json::Result<T>;

constexpr std::array<std::string_view, 15> kManifestFields = {
    "schema_version", "app",       "platform",      "channel",      "version",       "build",
    "min_os_version", "mandatory", "minimum_build", "published_at", "release_notes", "artifact",
    "signature",      "rollout",   "disabled"};
constexpr std::array<std::string_view, 5> kArtifactFields = {"url", "size", "sha256", "signature",
                                                             "architecture"};
constexpr std::array<std::string_view, 2> kRolloutFields = {"enabled", "percentage"};
constexpr std::array<std::string_view, 2> kNotesFields = {"title", "url"};

// A required field through `read`.
template <class F>
auto required(const json::RecordReader& r, std::string_view field, F read)
    -> decltype(read(std::declval<const json::Value&>())) {
  const json::Value* v = r.get(field);
  if (v == nullptr) return std::unexpected(r.missing(field));
  return read(*v);
}

// An optional field: absent and null are none.
template <class F>
auto optional(const json::RecordReader& r, std::string_view field, F read)
    -> JResult<std::optional<typename decltype(read(std::declval<const json::Value&>()))::value_type>> {
  const json::Value* v = r.get(field);
  if (v == nullptr || v->is_null()) return std::nullopt;
  auto got = read(*v);
  if (!got) return std::unexpected(got.error());
  return std::optional(std::move(*got));
}

// A field whose absence means its default; null is a type error.
template <class F, class T>
auto defaulted(const json::RecordReader& r, std::string_view field, F read, T fallback)
    -> decltype(read(std::declval<const json::Value&>())) {
  const json::Value* v = r.get(field);
  if (v == nullptr) return fallback;
  return read(*v);
}

#define TRY_INTO(target, expr)                       \
  do {                                               \
    auto got_ = (expr);                              \
    if (!got_) return std::unexpected(got_.error()); \
    target = std::move(*got_);                       \
  } while (false)

JResult<Artifact> read_artifact(const json::Value& v) {
  auto r = json::RecordReader::open(v, kArtifactFields, "struct Artifact");
  if (!r) return std::unexpected(r.error());
  Artifact a;
  TRY_INTO(a.url, required(*r, "url", json::read_string));
  TRY_INTO(a.size, required(*r, "size", json::read_u64));
  TRY_INTO(a.sha256, required(*r, "sha256", json::read_string));
  TRY_INTO(a.signature, required(*r, "signature", json::read_string));
  TRY_INTO(a.architecture, required(*r, "architecture", json::read_string));
  return a;
}

JResult<Rollout> read_rollout(const json::Value& v) {
  auto r = json::RecordReader::open(v, kRolloutFields, "struct Rollout");
  if (!r) return std::unexpected(r.error());
  Rollout o;
  TRY_INTO(o.enabled, required(*r, "enabled", json::read_bool));
  TRY_INTO(o.percentage, required(*r, "percentage", json::read_u8));
  return o;
}

JResult<ReleaseNotes> read_notes(const json::Value& v) {
  auto r = json::RecordReader::open(v, kNotesFields, "struct ReleaseNotes");
  if (!r) return std::unexpected(r.error());
  ReleaseNotes n;
  TRY_INTO(n.title, required(*r, "title", json::read_string));
  TRY_INTO(n.url, required(*r, "url", json::read_string));
  return n;
}

JResult<UpdateManifest> read_manifest(const json::Value& v) {
  auto r = json::RecordReader::open(v, kManifestFields, "struct UpdateManifest");
  if (!r) return std::unexpected(r.error());
  UpdateManifest m;
  TRY_INTO(m.schema_version, required(*r, "schema_version", json::read_u32));
  TRY_INTO(m.app, required(*r, "app", json::read_string));
  TRY_INTO(m.platform, required(*r, "platform", json::read_string));
  TRY_INTO(m.channel, required(*r, "channel", json::read_string));
  TRY_INTO(m.version, required(*r, "version", json::read_string));
  // The version names a folder of the updates folder and an install tree:
  // only a semantic version, which holds no separator and is never "." or "..".
  if (!version::parse_semver(m.version) || m.version.find('/') != std::string::npos) {
    const json::Value* at = r->get("version");
    return std::unexpected(json::Error{"invalid version `" + m.version + "`, expected a semantic version",
                                       at ? at->pos() : json::Position{}});
  }
  TRY_INTO(m.build, required(*r, "build", json::read_u64));
  TRY_INTO(m.min_os_version, optional(*r, "min_os_version", json::read_string));
  TRY_INTO(m.mandatory, defaulted(*r, "mandatory", json::read_bool, false));
  TRY_INTO(m.minimum_build, optional(*r, "minimum_build", json::read_u64));
  TRY_INTO(m.published_at, required(*r, "published_at", json::read_string));
  TRY_INTO(m.release_notes, optional(*r, "release_notes", read_notes));
  TRY_INTO(m.artifact, required(*r, "artifact", read_artifact));
  TRY_INTO(m.signature, required(*r, "signature", json::read_string));
  TRY_INTO(m.rollout, optional(*r, "rollout", read_rollout));
  TRY_INTO(m.disabled, defaulted(*r, "disabled", json::read_bool, false));
  return m;
}

#undef TRY_INTO

// The JSON reader's text stays in the English one; a window says where the
// manifest stopped making sense.
UpdateError unreadable_manifest(const json::Error& e) {
  if (e.pos.line == 0)
    return UpdateError::worded(UpdateError::Kind::ManifestParse, e.text(), "updater-detail-manifest");
  return UpdateError::worded(
      UpdateError::Kind::ManifestParse, e.text(), "updater-detail-manifest-at",
      {{"line", std::to_string(e.pos.line)}, {"column", std::to_string(e.pos.column)}});
}

}  // namespace

Result<UpdateManifest> UpdateManifest::from_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(unreadable_manifest(value.error()));
  auto m = read_manifest(*value);
  if (!m) return std::unexpected(unreadable_manifest(m.error()));
  if (m->schema_version != kSchemaVersion)
    return std::unexpected(UpdateError::unsupported_schema(m->schema_version));
  if (m->platform != kPlatform) return std::unexpected(UpdateError::platform_mismatch(m->platform));
  return std::move(*m);
}

std::string UpdateManifest::to_json() const {
  const UpdateManifest& m = *this;
  json::Writer w;
  w.begin_object();
  w.key("schema_version");
  w.u64(m.schema_version);
  w.key("app");
  w.string(m.app);
  w.key("platform");
  w.string(m.platform);
  w.key("channel");
  w.string(m.channel);
  w.key("version");
  w.string(m.version);
  w.key("build");
  w.u64(m.build);
  w.key("min_os_version");
  if (m.min_os_version)
    w.string(*m.min_os_version);
  else
    w.null();
  w.key("mandatory");
  w.boolean(m.mandatory);
  w.key("minimum_build");
  if (m.minimum_build)
    w.u64(*m.minimum_build);
  else
    w.null();
  w.key("published_at");
  w.string(m.published_at);
  w.key("release_notes");
  if (m.release_notes) {
    w.begin_object();
    w.key("title");
    w.string(m.release_notes->title);
    w.key("url");
    w.string(m.release_notes->url);
    w.end_object();
  } else {
    w.null();
  }
  w.key("artifact");
  w.begin_object();
  w.key("url");
  w.string(m.artifact.url);
  w.key("size");
  w.u64(m.artifact.size);
  w.key("sha256");
  w.string(m.artifact.sha256);
  w.key("signature");
  w.string(m.artifact.signature);
  w.key("architecture");
  w.string(m.artifact.architecture);
  w.end_object();
  w.key("signature");
  w.string(m.signature);
  w.key("rollout");
  if (m.rollout) {
    w.begin_object();
    w.key("enabled");
    w.boolean(m.rollout->enabled);
    w.key("percentage");
    w.u64(m.rollout->percentage);
    w.end_object();
  } else {
    w.null();
  }
  w.key("disabled");
  w.boolean(m.disabled);
  w.end_object();
  return w.take();
}

}  // namespace orvel_updater
