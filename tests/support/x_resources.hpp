// What an X client holds on the server, by kind (windows, pixmaps, GCs,
// pictures, fences...), read with the X-Resource extension as xrestop does:
// a client that forgets to free its pictures or pixmaps makes the server
// slower for every later request, and only the server can tell.
#pragma once

#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

namespace x_resources_detail {

inline xcb_extension_t& extension() {
  static xcb_extension_t ext{"X-Resource", 0};
  return ext;
}

// One X-Resource request without arguments beyond `words`; its reply, or
// empty when the server has no such extension.
inline std::vector<uint8_t> ask(xcb_connection_t* c, uint8_t minor, const std::vector<uint32_t>& words) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &extension());
  if (ext == nullptr || !ext->present) return {};
  std::vector<uint8_t> body(4 + 4 * words.size(), 0);
  if (!words.empty()) std::memcpy(body.data() + 4, words.data(), 4 * words.size());
  iovec parts[4];
  parts[2].iov_base = body.data();
  parts[2].iov_len = body.size();
  parts[3].iov_base = nullptr;
  parts[3].iov_len = 0;
  const xcb_protocol_request_t request{1, &extension(), minor, 0};
  const unsigned seq = xcb_send_request(c, 0, parts + 2, &request);
  xcb_generic_error_t* error = nullptr;
  auto* reply = static_cast<uint8_t*>(xcb_wait_for_reply(c, seq, &error));
  std::free(error);
  if (reply == nullptr) return {};
  uint32_t length = 0;
  std::memcpy(&length, reply + 4, 4);
  std::vector<uint8_t> out(reply, reply + 32 + size_t{length} * 4);
  std::free(reply);
  return out;
}

inline uint32_t word(const std::vector<uint8_t>& r, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= r.size()) std::memcpy(&v, r.data() + at, 4);
  return v;
}

}  // namespace x_resources_detail

// The resource base of the client that made `window`; none when the server
// has no X-Resource or no client owns it.
inline std::optional<uint32_t> client_of(xcb_connection_t* c, uint32_t window) {
  using namespace x_resources_detail;
  const std::vector<uint8_t> r = ask(c, 1, {});  // XResQueryClients
  const uint32_t n = word(r, 8);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t base = word(r, 32 + i * 8), mask = word(r, 36 + i * 8);
    if ((window & ~mask) == base) return base;
  }
  return std::nullopt;
}

// What the client of resource base `base` holds, by kind name.
inline std::map<std::string, uint32_t> client_resources(xcb_connection_t* c, uint32_t base) {
  using namespace x_resources_detail;
  std::map<std::string, uint32_t> out;
  const std::vector<uint8_t> r = ask(c, 2, {base});  // XResQueryClientResources
  const uint32_t n = word(r, 8);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t atom = word(r, 32 + i * 8), count = word(r, 36 + i * 8);
    xcb_get_atom_name_reply_t* name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
    std::string text = name ? std::string(xcb_get_atom_name_name(name),
                                          static_cast<size_t>(xcb_get_atom_name_name_length(name)))
                            : std::to_string(atom);
    std::free(name);
    out[text] = count;
  }
  return out;
}

// The resource bases of every client of the server.
inline std::vector<uint32_t> all_clients(xcb_connection_t* c) {
  using namespace x_resources_detail;
  const std::vector<uint8_t> r = ask(c, 1, {});  // XResQueryClients
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < word(r, 8); ++i) out.push_back(word(r, 32 + i * 8));
  return out;
}

// A top-level window whose _NET_WM_PID is `pid`; none when there is none.
inline std::optional<uint32_t> window_of_process(xcb_connection_t* c, xcb_window_t root, uint32_t pid) {
  const char name[] = "_NET_WM_PID";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
  if (!atom) return std::nullopt;
  const xcb_atom_t pid_atom = atom->atom;
  std::free(atom);
  std::optional<uint32_t> found;
  const std::function<void(xcb_window_t, int)> walk = [&](xcb_window_t w, int depth) {
    if (found || depth > 2) return;
    xcb_get_property_reply_t* p =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, pid_atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    if (p && xcb_get_property_value_length(p) == 4 &&
        *static_cast<uint32_t*>(xcb_get_property_value(p)) == pid)
      found = w;
    std::free(p);
    if (found) return;
    xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (!t) return;
    const xcb_window_t* kids = xcb_query_tree_children(t);
    for (int i = 0; i < xcb_query_tree_children_length(t) && !found; ++i) walk(kids[i], depth + 1);
    std::free(t);
  };
  walk(root, 0);
  return found;
}

// The resources of the process `pid`'s X client, in one line: "WINDOW 12,
// PIXMAP 3, ..."; empty when they cannot be read.
inline std::string resources_line(const std::map<std::string, uint32_t>& r) {
  std::string out;
  for (const auto& [kind, count] : r) {
    if (!out.empty()) out += ", ";
    out += kind + " " + std::to_string(count);
  }
  return out;
}

}  // namespace test_support
