// The settings enumerations. Each is one byte in memory (the index of its
// word) and a word on disk. The word tables below are the stored vocabulary:
// the index order is fixed by files already written, so new words go at the
// end only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/settings/shot_export_formats.hpp"
#include "core/enum_words.hpp"
#include "core/json.hpp"

namespace orvel_app::settings {

enum class ThemeMode : uint8_t { Dark, Light, System };
enum class RecordBarStyle : uint8_t { Compact, Labeled };
enum class PipCorner : uint8_t { BottomRight, BottomLeft, TopRight, TopLeft };
enum class SystemAudioMode : uint8_t { Off, AllApps, App };
enum class CaptureSourceKind : uint8_t { Display, Window, Area, IosDevice };
enum class ExportFormat : uint8_t { Mp4, Mov, MovHevc, MovProRes, Gif, FcpXml };
enum class ExportResolution : uint8_t { P720, P1080, Uhd4k, Original };
enum class ExportCompression : uint8_t { Studio, Social, Web, WebLow };
enum class ProxyKind : uint8_t { Off, Http, Socks5 };
enum class TranscriptionProvider : uint8_t { Elevenlabs, Whisper };
enum class WhisperModel : uint8_t { Tiny, Base, Small };
enum class TranscriptionAudioTrack : uint8_t { Mic, System, Mix };
enum class AiProvider : uint8_t { Off, OpenAi, Anthropic };
enum class ShotOverlayCorner : uint8_t { TopLeft, TopRight, BottomLeft, BottomRight };
enum class AnnotateDoneAction : uint8_t { Copy, Export };
enum class TranslateTargetLang : uint8_t { ZhHans, En, Ja, Ko, ZhHant };

}  // namespace orvel_app::settings

// The word tables, index 0 first (see core/enum_words.hpp). An enumeration
// that also accepts other spellings on reading lists them in `accepted`, in
// the order its unknown-word error names them.
namespace orvel_core {

template <>
struct EnumWords<orvel_app::settings::ThemeMode> {
  static constexpr std::array<std::string_view, 3> words{"dark", "light", "system"};
};
template <>
struct EnumWords<orvel_app::settings::RecordBarStyle> {
  static constexpr std::array<std::string_view, 2> words{"compact", "labeled"};
};
template <>
struct EnumWords<orvel_app::settings::PipCorner> {
  static constexpr std::array<std::string_view, 4> words{"bottom_right", "bottom_left", "top_right",
                                                         "top_left"};
};
template <>
struct EnumWords<orvel_app::settings::SystemAudioMode> {
  static constexpr std::array<std::string_view, 3> words{"off", "all_apps", "app"};
};
template <>
struct EnumWords<orvel_app::settings::CaptureSourceKind> {
  static constexpr std::array<std::string_view, 4> words{"display", "window", "area", "ios_device"};
};
template <>
struct EnumWords<orvel_app::settings::ExportFormat> {
  static constexpr std::array<std::string_view, 6> words{"mp4",         "mov", "mov_hevc",
                                                         "mov_pro_res", "gif", "fcp_xml"};
};
template <>
struct EnumWords<orvel_app::settings::ExportResolution> {
  static constexpr std::array<std::string_view, 4> words{"p720", "p1080", "uhd4k", "original"};
};
template <>
struct EnumWords<orvel_app::settings::ExportCompression> {
  static constexpr std::array<std::string_view, 4> words{"studio", "social", "web", "web_low"};
};
template <>
struct EnumWords<orvel_app::settings::ProxyKind> {
  static constexpr std::array<std::string_view, 3> words{"off", "http", "socks5"};
};
template <>
struct EnumWords<orvel_app::settings::TranscriptionProvider> {
  static constexpr std::array<std::string_view, 2> words{"elevenlabs", "whisper"};
};
template <>
struct EnumWords<orvel_app::settings::WhisperModel> {
  static constexpr std::array<std::string_view, 3> words{"tiny", "base", "small"};
};
template <>
struct EnumWords<orvel_app::settings::TranscriptionAudioTrack> {
  static constexpr std::array<std::string_view, 3> words{"mic", "system", "mix"};
};
template <>
struct EnumWords<orvel_app::settings::AiProvider> {
  static constexpr std::array<std::string_view, 3> words{"off", "open_ai", "anthropic"};
};
template <>
struct EnumWords<orvel_app::settings::ShotOverlayCorner> {
  static constexpr std::array<std::string_view, 4> words{"top_left", "top_right", "bottom_left",
                                                         "bottom_right"};
};
template <>
struct EnumWords<orvel_app::settings::AnnotateDoneAction> {
  static constexpr std::array<std::string_view, 2> words{"copy", "export"};
  // "save" is the older name of the export action.
  static constexpr std::array<orvel_core::json::WordIndex, 3> accepted{
      {{"copy", 0}, {"export", 1}, {"save", 1}}};
};
template <>
struct EnumWords<orvel_app::settings::ShotExportFormat> {
  // One per row of the export formats' table (app/settings/shot_export_formats.hpp).
  static constexpr auto words = orvel_app::settings::kShotExportFormatWords;
};
template <>
struct EnumWords<orvel_app::settings::TranslateTargetLang> {
  static constexpr std::array<std::string_view, 5> words{"zh-hans", "en", "ja", "ko", "zh-hant"};
  // Region and script spellings that earlier versions and other tools wrote.
  static constexpr std::array<orvel_core::json::WordIndex, 13> accepted{{
      {"zh", 0},
      {"zh-CN", 0},
      {"zh-cn", 0},
      {"zh-hans", 0},
      {"en", 1},
      {"en-US", 1},
      {"en-us", 1},
      {"ja", 2},
      {"ko", 3},
      {"zh-Hant", 4},
      {"zh-TW", 4},
      {"zh-hant", 4},
      {"zh-tw", 4},
  }};
};

}  // namespace orvel_core

namespace orvel_app::settings {

using orvel_core::EnumWords;
using orvel_core::read_enum;
using orvel_core::word;

}  // namespace orvel_app::settings
