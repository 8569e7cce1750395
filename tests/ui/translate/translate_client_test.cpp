// The translation client against a local server on 127.0.0.1 that answers
// each kind of reply the service may give, and its pure steps.
#include "ui/translate/translate_client.hpp"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <filesystem>
#include <string>
#include <vector>

#include "app/translation/api.hpp"
#include "support/local_http.hpp"
#include "support/offscreen_gui.hpp"
#include "support/sandbox.hpp"
#include "ui/shell/http.hpp"

namespace {

namespace tc = orvel_ui::translate_client;
using Kind = tc::TranslateError::Kind;
using orvel_app::settings::TranslateTargetLang;
using test_support::http_reply;

std::string encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes.toStdString();
}

// A small picture whose pixels are known: red left half, blue right half.
QImage two_colour(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, x < w / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
  return image;
}

std::string base64(const std::string& bytes) {
  return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

std::vector<uint8_t> gray_pixels(uint32_t w, uint32_t h) {
  return std::vector<uint8_t>(size_t{w} * h * 4, 0x80);
}

class TranslateClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::OffscreenGui::ensure(); }
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
      ::unsetenv(name);
    orvel_ui::http::set_proxy_uri(std::nullopt);
  }
  test_support::EnvGuard env_{"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                              "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

  // One exchange against a server that answers `answer` and keeps the request.
  tc::Result exchange(const std::string& answer, std::string* request = nullptr, std::string_view token = "",
                      std::string_view installation = "") {
    std::string seen;
    tc::Result result = std::unexpected(tc::TranslateError{});
    {
      test_support::LocalServer server(1, [&](int fd) {
        seen = test_support::read_request(fd);
        test_support::send_all(fd, answer);
      });
      const auto pixels = gray_pixels(8, 6);
      result = tc::translate_pixels_at(server.url("/api/v1"), pixels, 8, 6, TranslateTargetLang::Ja, token,
                                       installation);
    }
    if (request != nullptr) *request = seen;
    return result;
  }
};

TEST_F(TranslateClient, EveryKindOfReplyIsJudged) {
  const std::string png = encode(two_colour(4, 2), "PNG");
  const std::string jpeg = encode(two_colour(4, 2), "JPEG");
  const std::string webp = encode(two_colour(4, 2), "WEBP");
  const std::string gif = "GIF89a" + std::string(40, '\0');
  struct Case {
    const char* name;
    std::string answer;
    std::optional<tc::TranslateError> error;  // none: a 4x2 picture comes back
  };
  const auto err = [](Kind k, std::optional<std::string> m = std::nullopt) {
    return tc::TranslateError{k, m};
  };
  const std::vector<Case> cases = {
      {"png body", http_reply(200, png, "image/png"), std::nullopt},
      {"png body named json", http_reply(200, png, "application/json"), std::nullopt},
      {"jpeg body", http_reply(200, jpeg, "image/jpeg"), std::nullopt},
      {"webp body", http_reply(200, webp, "image/webp"), std::nullopt},
      {"json image", http_reply(200, R"({"image":")" + base64(png) + R"("})", "application/json"),
       std::nullopt},
      {"json png with prefix",
       http_reply(200, R"({"png":"data:image/png;base64,)" + base64(png) + R"("})", "application/json"),
       std::nullopt},
      {"json data with jpeg prefix",
       http_reply(200, R"({"data":" data:image/jpeg;base64,)" + base64(jpeg) + R"( "})", "application/json"),
       std::nullopt},
      {"json null image falls to png",
       http_reply(200, R"({"ok":true,"image":null,"png":")" + base64(png) + R"("})", "application/json"),
       std::nullopt},
      {"json empty image wins over png",
       http_reply(200, R"({"image":"","png":")" + base64(png) + R"("})", "x/json"), err(Kind::Empty)},
      {"json without picture", http_reply(200, R"({"ok":true})", "application/json"), err(Kind::Empty)},
      {"json unparsable", http_reply(200, "{nope", "application/json"), err(Kind::Empty)},
      {"json repeated key", http_reply(200, R"({"image":"a","image":"b"})", "application/json"),
       err(Kind::Empty)},
      {"ok false with message",
       http_reply(200, R"({"ok":false,"message":"quota used up"})", "application/json"),
       err(Kind::Rejected, "quota used up")},
      {"error object with code", http_reply(200, R"({"error":{"code":"E42"}})", "application/json"),
       err(Kind::Rejected, "E42")},
      {"ok false alone", http_reply(200, R"({"ok":false})", "application/json"), err(Kind::Rejected)},
      {"picture and error", http_reply(200, R"({"image":")" + base64(png) + R"(","error":"busy"})", "a/json"),
       err(Kind::Rejected, "busy")},
      {"bad base64", http_reply(200, R"({"image":"@@@@"})", "application/json"), err(Kind::Transport)},
      {"non-canonical padding", http_reply(200, R"({"image":"QR=="})", "application/json"),
       err(Kind::Transport)},
      {"not a picture",
       http_reply(200, R"({"image":")" + base64("hello world!") + R"("})", "application/json"),
       err(Kind::Transport)},
      {"gif is refused", http_reply(200, gif, "image/gif"), err(Kind::Transport)},
      {"empty non-json body", http_reply(200, "", "image/png"), err(Kind::Transport)},
      {"forbidden", http_reply(403, "no"), err(Kind::Unauthorized)},
      {"unauthorised", http_reply(401, R"({"message":"who?"})", "application/json"), err(Kind::Unauthorized)},
      {"too many requests", http_reply(429, R"({"message":"slow down"})", "application/json"),
       err(Kind::Rejected, "slow down")},
      {"bad request without json", http_reply(400, "plain words"), err(Kind::Rejected)},
      {"server error", http_reply(500, R"({"message":"oops"})", "application/json"), err(Kind::Transport)},
      {"redirect is not followed",
       "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n"
       "Connection: close\r\n\r\n",
       err(Kind::Transport)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tc::Result result = exchange(c.answer);
    if (!c.error) {
      ASSERT_TRUE(result.has_value()) << int(result.error().kind);
      EXPECT_EQ(result->width, 4u);
      EXPECT_EQ(result->height, 2u);
      ASSERT_EQ(result->bgra.size(), 4u * 2u * 4u);
      // Left pixel red, right pixel blue, in B, G, R, A order (JPEG within its loss).
      EXPECT_GT(result->bgra[2], 200);
      EXPECT_LT(result->bgra[0], 60);
      EXPECT_GT(result->bgra[3 * 4 + 0], 200);
      EXPECT_LT(result->bgra[3 * 4 + 2], 60);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    }
  }
}

TEST_F(TranslateClient, ARequestCarriesTheFormTheHeadersAndNothingElse) {
  std::string request;
  const std::string png = encode(two_colour(4, 2), "PNG");
  ASSERT_TRUE(exchange(http_reply(200, png, "image/png"), &request, "  secret-token ", "  install-1 "));
  const auto head_end = request.find("\r\n\r\n");
  const std::string head = request.substr(0, head_end);
  EXPECT_EQ(head.rfind("POST /api/v1/shot/translate/image HTTP/1.1", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nAccept: image/png, application/json"), std::string::npos);
  EXPECT_NE(head.find("\r\nAuthorization: Bearer secret-token\r\n"), std::string::npos);
  EXPECT_NE(head.find("\r\nX-Installation-Id: install-1"), std::string::npos);
  EXPECT_NE(head.find("multipart/form-data"), std::string::npos);
  const std::string body = request.substr(head_end + 4);
  const auto file = body.find(R"(name="file"; filename="shot.png")");
  const auto app = body.find(R"(name="app")");
  const auto lang = body.find(R"(name="target_lang")");
  ASSERT_NE(file, std::string::npos);
  ASSERT_NE(app, std::string::npos);
  ASSERT_NE(lang, std::string::npos);
  EXPECT_LT(file, app);
  EXPECT_LT(app, lang);
  EXPECT_NE(body.find("Content-Type: image/png", file), std::string::npos);
  EXPECT_NE(body.find("\r\n\r\norvel\r\n", app), std::string::npos);
  EXPECT_NE(body.find("\r\n\r\nja\r\n", lang), std::string::npos);

  // A blank token and id send no credential headers at all.
  ASSERT_TRUE(exchange(http_reply(200, png, "image/png"), &request, "   ", ""));
  EXPECT_EQ(request.find("Authorization"), std::string::npos);
  EXPECT_EQ(request.find("X-Installation-Id"), std::string::npos);
}

TEST_F(TranslateClient, ATokenWithALineBreakSendsNothing) {
  bool contacted = false;
  tc::Result result = std::unexpected(tc::TranslateError{});
  {
    test_support::LocalServer server(1, [&](int fd) {
      contacted = true;
      test_support::read_request(fd);
    });
    const auto pixels = gray_pixels(2, 2);
    result = tc::translate_pixels_at(server.url("/api/v1"), pixels, 2, 2, TranslateTargetLang::En,
                                     "tok\r\nX-Evil: 1", "");
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::Transport);
  EXPECT_FALSE(contacted);
}

TEST_F(TranslateClient, AnOversizedReplyIsATransportFailure) {
  const std::string huge(tc::kMaxReplyBytes + 1, 'x');
  const tc::Result result = exchange(http_reply(200, huge, "image/png"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::Transport);
}

// A reply of hundreds of thousands of keys is judged in one pass; the
// duplicate-key check used to compare every pair and took minutes on a few
// megabytes.
TEST_F(TranslateClient, AReplyOfManyKeysIsJudgedInOnePass) {
  std::string body = "{";
  for (int i = 0; body.size() < tc::kMaxReplyBytes - 64; ++i) body += "\"key" + std::to_string(i) + "\":0,";
  std::string twice = body + "\"key0\":1}";
  body += "\"ok\":false,\"message\":\"no\"}";
  const tc::Result judged = tc::decode_image_reply(body, "application/json");
  ASSERT_FALSE(judged);
  EXPECT_EQ(judged.error(), (tc::TranslateError{Kind::Rejected, "no"}));
  const tc::Result repeated = tc::decode_image_reply(twice, "application/json");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().kind, Kind::Empty);
  // The reply's cap holds for a body handed over directly too.
  const tc::Result over =
      tc::decode_image_reply(std::string(tc::kMaxReplyBytes + 1, ' '), "application/json");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Kind::Transport);
}

TEST_F(TranslateClient, ASlowServerIsWaitedFor) {
  const std::string png = encode(two_colour(4, 2), "PNG");
  tc::Result result = std::unexpected(tc::TranslateError{});
  {
    test_support::LocalServer server(1, [&](int fd) {
      test_support::read_request(fd);
      std::this_thread::sleep_for(std::chrono::seconds(2));
      test_support::send_all(fd, http_reply(200, png, "image/png"));
    });
    const auto pixels = gray_pixels(2, 2);
    result = tc::translate_pixels_at(server.url("/api/v1"), pixels, 2, 2, TranslateTargetLang::En, "", "");
  }
  EXPECT_TRUE(result.has_value());
}

TEST_F(TranslateClient, NoServiceNoRequest) {
  const auto pixels = gray_pixels(2, 2);
  const tc::Result result = tc::translate_pixels_at("", pixels, 2, 2, TranslateTargetLang::En, "", "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::Transport);
}

TEST_F(TranslateClient, PicturesLargerThanTheCapAreRefusedFromTheirHeader) {
  struct Case {
    int w, h;
    bool accepted;
  };
  // 16384 on a side is the last size that decodes; 12000 x 12000 keeps both
  // sides under the cap but holds more than 2^27 pixels.
  for (const Case c :
       {Case{20000, 1, false}, Case{1, 16385, false}, Case{16384, 1, true}, Case{12000, 12000, false}}) {
    QImage image(c.w, c.h, QImage::Format_Mono);
    image.fill(0);
    EXPECT_EQ(tc::decode_image(encode(image, "PNG")).has_value(), c.accepted) << c.w << "x" << c.h;
  }
}

TEST_F(TranslateClient, UploadsAreBroughtDownTo2048OnTheLongerSide) {
  struct Case {
    uint32_t w, h;
    size_t bytes;
    int out_w, out_h;
  };
  for (const Case c :
       {Case{3000, 1000, 3000u * 1000 * 4, 2048, 683}, Case{100, 100, 100u * 100 * 4, 100, 100},
        Case{0, 0, 4, 1, 1}, Case{1000, 3000, 1000u * 3000 * 4, 683, 2048}}) {
    std::vector<uint8_t> pixels(c.bytes, 0xC0);
    const auto png = tc::encode_png(pixels, c.w, c.h);
    ASSERT_TRUE(png);
    const QImage image = QImage::fromData(QByteArray::fromStdString(*png), "PNG");
    EXPECT_EQ(image.width(), c.out_w);
    EXPECT_EQ(image.height(), c.out_h);
    EXPECT_TRUE(image.hasAlphaChannel());
  }
  std::vector<uint8_t> short_buffer(10 * 10 * 4 - 1);
  EXPECT_FALSE(tc::encode_png(short_buffer, 10, 10));
}

TEST(TranslateConfig, UrlsJoinTheBaseAndTheTrimmedPath) {
  const std::string base = "https://service.invalid/api/v1";
  for (const char* path : {"shot/translate/image", "/shot/translate/image", "  ///shot/translate/image \n"})
    EXPECT_EQ(orvel_app::translation::api_url_at(base, path), base + "/shot/translate/image");
  for (const char* path : {"", "   ", "///"}) EXPECT_EQ(orvel_app::translation::api_url_at(base, path), base);
}

TEST(TranslateBase64, OnlyCanonicalStandardBase64Decodes) {
  EXPECT_EQ(tc::base64_decode("QQ=="), "A");
  EXPECT_EQ(tc::base64_decode("QUI="), "AB");
  EXPECT_EQ(tc::base64_decode("QUJD"), "ABC");
  EXPECT_EQ(tc::base64_decode(""), "");
  EXPECT_EQ(tc::base64_decode("+/+/"), std::string("\xfb\xff\xbf", 3));
  for (const char* bad : {"QQ", "QQ=", "QR==", "QUJ=", "Q===", "QQ==QQ==", "-_-_", "QU I", "QUJD="})
    EXPECT_FALSE(tc::base64_decode(bad)) << bad;
}

}  // namespace

namespace translate_reply_fuzz {
int one_input(const uint8_t* data, size_t size);
}

namespace {

// The fuzz entry on committed inputs: replies of every kind and proxy
// settings with awkward fields.
TEST(TranslateReplyFuzz, EntryHoldsOnCommittedInputs) {
  test_support::OffscreenGui::ensure();
  auto feed = [](uint8_t selector, std::string_view rest) {
    std::string input(1, static_cast<char>(selector));
    input += rest;
    translate_reply_fuzz::one_input(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  };
  const std::string png = encode(two_colour(4, 2), "PNG");
  const std::string replies[] = {
      std::string(1, '\0') + R"({"ok":true,"image":"data:image/png;base64,AAAA"})",
      std::string(1, '\0') + R"({"ok":false,"error":{"message":"quota"}})",
      std::string(1, '\0') + R"({"a":1,"a":2})",
      std::string(1, '\1') + png,
      std::string(1, '\1') + png.substr(0, 30),
      std::string(1, '\2') + "{",
      std::string(1, '\0') + std::string(100000, '['),
  };
  for (const std::string& r : replies) feed(0, r);
  using namespace std::string_literals;
  const std::string proxies[] = {
      "\x01\x1f\x90proxy.local\0user\0secret"s,
      "\x02\x00\x00[::1]\0us:er@x\0p@ss:w/rd"s,
      "\x01\xff\xff\0\0\0"s,
      "\x01\x00\x50h\xc3\xa9st\0\x01\0\x7f"s,
  };
  for (const std::string& p : proxies) feed(1, p);
  // Pictures whose chunks claim gigabytes are refused as replies too.
  const std::filesystem::path hostile = std::filesystem::path(GLIMARA_SOURCE_DIR) / "tests/app/data/hostile";
  for (const char* name : {"text_chunk_1gib.png", "ancillary_chunk_1_6gb.png"}) {
    const std::string bytes = test_support::read_file(hostile / name);
    ASSERT_FALSE(bytes.empty()) << name;
    const tc::Result r = tc::decode_image(bytes);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, Kind::Transport) << name;
    feed(0, std::string(1, '\1') + bytes);
  }
}

}  // namespace
