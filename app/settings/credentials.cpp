#include "app/settings/credentials.hpp"

#include <vector>

#include "app/settings/settings.hpp"
#include "core/json.hpp"

namespace orvel_app::settings {

namespace {

// Where each credential sits: per level, the key, or "#N" for its place in
// a section written as an array (the order of the keys in the file).
struct Place {
  Credential credential;
  std::array<std::string_view, 3> named;
  std::array<std::string_view, 3> placed;
  size_t depth;
};

constexpr std::array<Place, 4> kPlaces{{
    {Credential::ProxyPassword, {"advanced", "proxy", "password"}, {"#6", "#6", "#4"}, 3},
    {Credential::UnsplashKey, {"advanced", "unsplash_access_key", ""}, {"#6", "#7", ""}, 2},
    {Credential::ElevenlabsKey, {"transcription", "elevenlabs_api_key", ""}, {"#7", "#1", ""}, 2},
    {Credential::AiKey, {"ai_chat", "api_key", ""}, {"#8", "#1", ""}, 2},
}};

std::optional<Credential> credential_at(const std::vector<std::string>& path) {
  for (const Place& p : kPlaces) {
    if (path.size() != p.depth) continue;
    bool match = true;
    for (size_t i = 0; i < p.depth && match; ++i) match = path[i] == p.named[i] || path[i] == p.placed[i];
    if (match) return p.credential;
  }
  return std::nullopt;
}

// A string token starting at text[at] (the opening quote): its end, past
// the closing quote, or the end of the text when it is cut short.
size_t string_end(std::string_view text, size_t at) {
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

std::string decoded(std::string_view token) {
  if (auto v = orvel_core::json::parse(token); v && v->is_string()) return v->as_string();
  // Cut short: what is there, without its quote.
  return std::string(token.substr(1));
}

struct Level {
  bool object = false;
  // The key of the value being read (objects), or its place (arrays).
  std::string key;
  size_t index = 0;
  bool expect_key = false;

  std::string slot() const { return object ? key : "#" + std::to_string(index); }
};

// A value ended: in an object, what comes next is a key, even where a
// comma is missing.
void value_read(std::vector<Level>& levels) {
  if (!levels.empty() && levels.back().object) {
    levels.back().expect_key = true;
    levels.back().key.clear();
  }
}

}  // namespace

std::string_view credential_key(Credential c) {
  switch (c) {
    case Credential::ProxyPassword:
      return "advanced.proxy.password";
    case Credential::UnsplashKey:
      return "advanced.unsplash_access_key";
    case Credential::ElevenlabsKey:
      return "transcription.elevenlabs_api_key";
    case Credential::AiKey:
      return "ai_chat.api_key";
  }
  return {};
}

std::string_view credential_label(Credential c) {
  switch (c) {
    case Credential::ProxyPassword:
      return "Glimara proxy password";
    case Credential::UnsplashKey:
      return "Glimara Unsplash access key";
    case Credential::ElevenlabsKey:
      return "Glimara ElevenLabs API key";
    case Credential::AiKey:
      return "Glimara AI chat API key";
  }
  return {};
}

std::string& credential_value(Settings& s, Credential c) {
  switch (c) {
    case Credential::ProxyPassword:
      return s.advanced.proxy.password;
    case Credential::UnsplashKey:
      return s.advanced.unsplash_access_key;
    case Credential::ElevenlabsKey:
      return s.transcription.elevenlabs_api_key;
    case Credential::AiKey:
      break;
  }
  return s.ai_chat.api_key;
}

const std::string& credential_value(const Settings& s, Credential c) {
  return credential_value(const_cast<Settings&>(s), c);
}

bool written_to_file(const Settings& s, Credential c) {
  return s.advanced.keep_credentials_in_file || s.credentials_from_file.has(c);
}

std::string without_credentials(std::string_view text, CredentialsTakenOut* found) {
  std::string out;
  out.reserve(text.size());
  std::vector<Level> levels;
  size_t copied = 0;
  for (size_t i = 0; i < text.size();) {
    const char ch = text[i];
    if (ch == '{' || ch == '[') {
      Level level;
      level.object = ch == '{';
      level.expect_key = level.object;
      levels.push_back(std::move(level));
      ++i;
    } else if (ch == '}' || ch == ']') {
      if (!levels.empty()) levels.pop_back();
      value_read(levels);
      ++i;
    } else if (ch == ',') {
      if (!levels.empty()) {
        Level& top = levels.back();
        if (top.object) {
          top.expect_key = true;
          top.key.clear();
        } else {
          ++top.index;
        }
      }
      ++i;
    } else if (ch == ':') {
      if (!levels.empty() && levels.back().object) levels.back().expect_key = false;
      ++i;
    } else if (ch == '"') {
      const size_t end = string_end(text, i);
      const std::string_view token = text.substr(i, end - i);
      if (!levels.empty() && levels.back().object && levels.back().expect_key) {
        levels.back().key = decoded(token);
      } else if (!levels.empty()) {
        // The path of this value: each enclosing level's slot.
        std::vector<std::string> path;
        path.reserve(levels.size());
        for (const Level& l : levels) path.push_back(l.slot());
        if (const auto c = credential_at(path); c && token.size() > 2) {
          if (found) found->values[static_cast<size_t>(*c)] = decoded(token);
          out.append(text.substr(copied, i - copied));
          out += "\"\"";
          copied = end;
        }
        value_read(levels);
      }
      i = end;
    } else if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
      ++i;
    } else {
      // A number or a word: one value.
      while (i < text.size() && std::string_view("{}[],:\" \t\n\r").find(text[i]) == std::string_view::npos)
        ++i;
      value_read(levels);
    }
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace orvel_app::settings
