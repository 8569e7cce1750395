#include "updater/signing.hpp"

#include <sodium.h>

#include <mutex>

namespace orvel_updater {

namespace {

int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Length of the Unicode white-space character at the start (or, with
// `from_end`, the end) of `s`; 0 when there is none.
size_t white_space_at(std::string_view s, bool from_end) {
  static constexpr std::string_view kWide[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
                                               "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
                                               "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
                                               "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                               "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (s.empty()) return 0;
  const char c = from_end ? s.back() : s.front();
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::string_view w : kWide)
    if (from_end ? s.ends_with(w) : s.starts_with(w)) return w.size();
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (size_t n = white_space_at(s, false)) s.remove_prefix(n);
  while (size_t n = white_space_at(s, true)) s.remove_suffix(n);
  return s;
}

std::mutex key_mutex;
std::string installed_key;
bool key_installed = false;

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

namespace base64 {

std::expected<std::vector<uint8_t>, std::string> decode(std::string_view text) {
  text = trim_unicode(text);
  if (text.size() % 4 != 0) return std::unexpected("invalid length " + std::to_string(text.size()));
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        ++pad;
        v[k] = 0;
        continue;
      }
      if (pad > 0 || (v[k] = value_of(c)) < 0)
        return std::unexpected("invalid symbol at offset " + std::to_string(i + k));
    }
    const uint32_t n =
        (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    // Bits below the last full byte must be zero: one text, one byte string.
    if ((pad == 1 && (v[2] & 0x3) != 0) || (pad == 2 && (v[1] & 0xF) != 0))
      return std::unexpected("invalid last symbol at offset " + std::to_string(i + 3 - pad));
    out.push_back(uint8_t(n >> 16));
    if (pad < 2) out.push_back(uint8_t(n >> 8));
    if (pad < 1) out.push_back(uint8_t(n));
  }
  return out;
}

std::string encode(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = bytes.size() - i;
    uint32_t n = uint32_t(bytes[i]) << 16;
    if (left > 1) n |= uint32_t(bytes[i + 1]) << 8;
    if (left > 2) n |= bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += left > 1 ? kAlphabet[(n >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[n & 63] : '=';
  }
  return out;
}

}  // namespace base64

namespace signing {

bool install_release_key(std::string_view base64_key) {
  std::lock_guard lock(key_mutex);
  if (key_installed) return false;
  installed_key = std::string(base64_key);
  key_installed = true;
  return true;
}

std::string release_key() {
  std::lock_guard lock(key_mutex);
  return installed_key;
}

Result<PublicKey> parse_public_key(std::string_view base64_key) {
  auto bytes = base64::decode(base64_key);
  const auto bad_key = [](std::string text) {
    return std::unexpected(
        UpdateError::worded(UpdateError::Kind::ManifestParse, std::move(text), "updater-detail-bad-key"));
  };
  if (!bytes) return bad_key("公钥 base64: " + bytes.error());
  if (bytes->size() != 32) return bad_key("公钥长度不是 32 字节");
  if (!sodium_ready()) return bad_key("公钥无效: libsodium did not start");
  PublicKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  if (crypto_core_ed25519_is_valid_point(key.data()) != 1)
    return bad_key("公钥无效: not a point of the curve");
  return key;
}

std::string signing_payload(const UpdateManifest& m) {
  std::string p;
  p += "app=" + m.app + "\n";
  p += "platform=" + m.platform + "\n";
  p += "channel=" + m.channel + "\n";
  p += "version=" + m.version + "\n";
  p += "build=" + std::to_string(m.build) + "\n";
  p += "artifact_url=" + m.artifact.url + "\n";
  p += "artifact_size=" + std::to_string(m.artifact.size) + "\n";
  p += "artifact_sha256=" + m.artifact.sha256 + "\n";
  p += "min_os_version=" + m.min_os_version.value_or("") + "\n";
  // What decides whether the release is offered and whether it may be put
  // off is signed too, but only where it says something: a manifest without
  // these has the nine lines alone, and adding or dropping one breaks the
  // signature.
  if (m.mandatory) p += "mandatory=true\n";
  if (m.minimum_build) p += "minimum_build=" + std::to_string(*m.minimum_build) + "\n";
  if (m.disabled) p += "disabled=true\n";
  return p;
}

Result<void> verify_with(const PublicKey& key, std::span<const uint8_t> message, std::string_view signature) {
  const auto bad = std::unexpected(UpdateError::of(UpdateError::Kind::BadManifestSignature));
  auto sig = base64::decode(signature);
  if (!sig || sig->size() != crypto_sign_BYTES || !sodium_ready()) return bad;
  if (crypto_sign_verify_detached(sig->data(), message.data(), message.size(), key.data()) != 0) return bad;
  return {};
}

Result<void> verify_manifest(const UpdateManifest& m, std::string_view base64_key) {
  auto key = parse_public_key(base64_key);
  if (!key) return std::unexpected(key.error());
  const std::string payload = signing_payload(m);
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
  return verify_with(*key, bytes, m.signature);
}

Result<void> verify_manifest(const UpdateManifest& m) { return verify_manifest(m, release_key()); }

}  // namespace signing
}  // namespace orvel_updater
