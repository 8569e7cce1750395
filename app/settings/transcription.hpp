// The `transcription` (speech to text) and `ai_chat` sections of the
// settings. Both hold credentials: keep them out of log lines.
#pragma once

#include <optional>
#include <string>

#include "app/settings/enums.hpp"
#include "core/json.hpp"

namespace orvel_app::settings {

struct TranscriptionSettings {
  TranscriptionProvider provider = TranscriptionProvider::Elevenlabs;
  // A credential.
  std::string elevenlabs_api_key;
  WhisperModel whisper_model = WhisperModel::Base;
  // Path of the local Whisper program.
  std::optional<std::string> whisper_bin;
  // Recognition language; none detects it.
  std::optional<std::string> language;
  TranscriptionAudioTrack audio_track = TranscriptionAudioTrack::Mic;
  bool guided_setup_done = false;

  friend bool operator==(const TranscriptionSettings&, const TranscriptionSettings&) = default;
};

struct AiChatSettings {
  AiProvider provider = AiProvider::Off;
  // A credential.
  std::string api_key;
  // Empty means the provider's default model.
  std::string model;
  // Empty means the provider's own endpoint.
  std::string base_url;

  friend bool operator==(const AiChatSettings&, const AiChatSettings&) = default;
};

orvel_core::json::Result<TranscriptionSettings> read_transcription(const orvel_core::json::Value& v);
void write_transcription(orvel_core::json::Writer& w, const TranscriptionSettings& t);

orvel_core::json::Result<AiChatSettings> read_ai_chat(const orvel_core::json::Value& v);
void write_ai_chat(orvel_core::json::Writer& w, const AiChatSettings& a);

}  // namespace orvel_app::settings
