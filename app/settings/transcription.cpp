#include "app/settings/transcription.hpp"

#include <array>
#include <string_view>

#include "app/settings/field_io.hpp"

namespace orvel_app::settings {
namespace json = orvel_core::json;
namespace {

constexpr std::array<std::string_view, 7> kTranscriptionKeys{
    "provider", "elevenlabs_api_key", "whisper_model",     "whisper_bin",
    "language", "audio_track",        "guided_setup_done",
};

constexpr std::array<std::string_view, 4> kAiChatKeys{"provider", "api_key", "model", "base_url"};

}  // namespace

json::Result<TranscriptionSettings> read_transcription(const json::Value& v) {
  auto rec = open_record(v, kTranscriptionKeys, "struct TranscriptionSettings");
  if (!rec) return std::unexpected(rec.error());
  TranscriptionSettings t;
  FieldReader f(*rec);
  f("provider", t.provider);
  f("elevenlabs_api_key", t.elevenlabs_api_key);
  f("whisper_model", t.whisper_model);
  f("whisper_bin", t.whisper_bin);
  f("language", t.language);
  f("audio_track", t.audio_track);
  f("guided_setup_done", t.guided_setup_done);
  return f.finish(std::move(t));
}

void write_transcription(json::Writer& w, const TranscriptionSettings& t) {
  w.begin_object();
  put(w, "provider", t.provider);
  put(w, "elevenlabs_api_key", t.elevenlabs_api_key);
  put(w, "whisper_model", t.whisper_model);
  put(w, "whisper_bin", t.whisper_bin);
  put(w, "language", t.language);
  put(w, "audio_track", t.audio_track);
  put(w, "guided_setup_done", t.guided_setup_done);
  w.end_object();
}

json::Result<AiChatSettings> read_ai_chat(const json::Value& v) {
  auto rec = open_record(v, kAiChatKeys, "struct AiChatSettings");
  if (!rec) return std::unexpected(rec.error());
  AiChatSettings a;
  FieldReader f(*rec);
  f("provider", a.provider);
  f("api_key", a.api_key);
  f("model", a.model);
  f("base_url", a.base_url);
  return f.finish(std::move(a));
}

void write_ai_chat(json::Writer& w, const AiChatSettings& a) {
  w.begin_object();
  put(w, "provider", a.provider);
  put(w, "api_key", a.api_key);
  put(w, "model", a.model);
  put(w, "base_url", a.base_url);
  w.end_object();
}

}  // namespace orvel_app::settings
