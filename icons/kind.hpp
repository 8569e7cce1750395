// The icon set: every icon a window shows is one `Icon` value, and its
// picture comes from an SVG text compiled into the program (found under an
// asset path) or is drawn by code (the glyphs; ui/widgets/glyphs.hpp).
//
// Pure data and lookup; drawing is ui/widgets/icon.hpp:
//
//   auto* close = orvel_ui::widgets::icon(Icon::X, palette.text, 16);
//
// The SVG texts are the published Phosphor (regular weight; cursor-fill in
// fill weight) and Remix icons, read at build time from the npm packages
// pinned in icons/package.json, and two pictures drawn for Glimara
// (icons/svg/). Every text colours its shapes with "currentColor", so
// whoever draws it decides the colour.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace orvel_icons::kind {

enum class Icon : uint8_t {
  X,
  Eye,
  EyeSlash,
  Monitor,
  AppWindow,
  Crop,
  DeviceMobile,
  CaretDown,
  SpeakerHigh,
  SpeakerSlash,
  Microphone,
  MicrophoneSlash,
  VideoCamera,
  VideoCameraSlash,
  SlidersHorizontal,
  Record,
  Pause,
  Stop,
  Play,
  Warning,
  Check,
  Circle,
  Ellipse,
  PencilSimple,
  Folder,
  ChatCircle,
  House,
  Trash,
  ArrowLeft,
  ArrowUUpLeft,
  ArrowUUpRight,
  SkipBack,
  SkipForward,
  DownloadSimple,
  Lock,
  LockOpen,
  ArrowsClockwise,
  Repeat,
  CaretLeft,
  CaretRight,
  CaretUp,
  Image,
  Scan,
  Cursor,
  ClosedCaptioning,
  Keyboard,
  CursorFill,
  MusicNote,
  MusicNoteSlash,
  Magnet,
  Scissors,
  SplitBefore,
  SplitAt,
  SplitAfter,
  ResizeHorizontal,
  CircleHalf,
  ArrowsOutLineHorizontal,
  FilmStrip,
  MagnifyingGlass,
  Lightning,
  Crosshair,
  Hand,
  Plus,
  Gear,
  Compass,
  UploadSimple,
  DotsThree,
  List,
  Star,
  ArrowClockwise,
  CornersOut,
  ArrowsOutLineVertical,
  Gradient,
  Stack,
  SortAscending,
  Sidebar,
  RoundedCorner,
  ShadowLine,
  Blur,
  Drop,
  Flag,
  ArrowUpRight,
  Square,
  BoundingBox,
  Hexagon,
  SquaresFour,
  TextT,
  Highlighter,
  NumberCircleOne,
  Smiley,
  Users,
  Sparkle,
  Waveform,
  CursorText,
  HandPointing,
  HandGrabbing,
  Copy,
  MagicWand,
  Camera,
  Cube,
  Clock,
  ArrowDown,
  PushPin,
  Flashlight,
  Share,
  AlignLeft,
  AlignCenterHorizontal,
  AlignRight,
  AlignTop,
  AlignCenterVertical,
  AlignBottom,
  SquareSplitHorizontal,
  SquareSplitVertical,
  Globe,
  Stamp,
  Magnifier,
  DeviceTablet,
  AndroidLogo,
  Laptop,
  SelectionPlus,
};

inline constexpr int kIconCount = 120;

// Where an icon's picture comes from.
struct IconSource {
  enum class Kind : uint8_t { Phosphor, Remix, Glyph };
  Kind kind = Kind::Glyph;
  std::string_view path;  // the asset path; empty for a glyph

  static constexpr IconSource phosphor(std::string_view p) { return {Kind::Phosphor, p}; }
  static constexpr IconSource remix(std::string_view p) { return {Kind::Remix, p}; }
  static constexpr IconSource glyph() { return {Kind::Glyph, {}}; }
  bool is_glyph() const { return kind == Kind::Glyph; }
  friend bool operator==(const IconSource&, const IconSource&) = default;
};

// The source of every value; total over the 120 values.
IconSource source(Icon icon);

// The SVG text stored under `path` ("icons/phosphor/x.svg"), exactly as
// stored (borrowed, never copied); none for any other path. Comparison is
// exact and case-sensitive.
std::optional<std::string_view> asset_svg(std::string_view path);

// Every known asset path, sorted.
struct AssetEntry {
  std::string_view path;
  std::string_view svg;
};
std::span<const AssetEntry> assets();

}  // namespace orvel_icons::kind
