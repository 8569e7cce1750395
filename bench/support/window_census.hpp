// The windows on an X server, each put to the process of the client that
// made it (X-Resource's client ids, as xrestop reads them): a count that
// grows with use says little until it says whose windows grew, the
// application's or those of the desktop the bench made itself (its window
// manager, the painted desktop, the scrolling text, the second processes).
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/x_resources.hpp"

namespace bench_util {

struct WindowCensus {
  size_t total = 0;
  // Windows by the process of their client; 0 for a client whose process
  // the server does not know (a remote one), or windows of no client.
  std::map<pid_t, size_t> by_process;

  size_t of(pid_t pid) const {
    const auto it = by_process.find(pid);
    return it == by_process.end() ? 0 : it->second;
  }
};

namespace census_detail {

struct Client {
  uint32_t base = 0, mask = 0;
  pid_t pid = 0;
};

inline std::vector<Client> clients(xcb_connection_t* c) {
  using namespace test_support::x_resources_detail;
  std::vector<Client> out;
  const std::vector<uint8_t> r = ask(c, 1, {});  // XResQueryClients
  for (uint32_t i = 0; i < word(r, 8); ++i) out.push_back({word(r, 32 + i * 8), word(r, 36 + i * 8), 0});
  // XResQueryClientIds for every client's process: one client selector,
  // client 0 with the local-process mask.
  const std::vector<uint8_t> ids = ask(c, 4, {1, 0, 2});
  size_t at = 32;
  for (uint32_t i = 0; i < word(ids, 8) && at + 12 <= ids.size(); ++i) {
    const uint32_t client = word(ids, at), mask = word(ids, at + 4), length = word(ids, at + 8);
    if (mask == 2 && length == 4)
      for (Client& k : out)
        if ((client & ~k.mask) == k.base) k.pid = static_cast<pid_t>(word(ids, at + 12));
    at += 12 + length;
  }
  return out;
}

inline void walk(xcb_connection_t* c, xcb_window_t w, const std::vector<Client>& clients, WindowCensus& out) {
  ++out.total;
  pid_t pid = 0;
  for (const Client& k : clients)
    if ((w & ~k.mask) == k.base) pid = k.pid;
  ++out.by_process[pid];
  xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
  if (!t) return;
  const xcb_window_t* kids = xcb_query_tree_children(t);
  for (int i = 0; i < xcb_query_tree_children_length(t); ++i) walk(c, kids[i], clients, out);
  std::free(t);
}

}  // namespace census_detail

// The X server's own process (the client that owns the root), or 0.
inline pid_t server_pid(xcb_connection_t* c) {
  for (const census_detail::Client& k : census_detail::clients(c))
    if (k.base == 0) return k.pid;
  return 0;
}

// Every window under the root (the root counted as the server's own).
inline WindowCensus window_census(xcb_connection_t* c, xcb_window_t root) {
  WindowCensus out;
  census_detail::walk(c, root, census_detail::clients(c), out);
  return out;
}

// A window of each client of another process than those in `ours` (the
// application, the window manager, the bench, the server): what some other
// program opened on this desktop, keyed by its process.
inline std::map<pid_t, xcb_window_t> foreign_windows(xcb_connection_t* c, xcb_window_t root,
                                                     const std::vector<pid_t>& ours) {
  std::map<pid_t, xcb_window_t> out;
  const std::vector<census_detail::Client> clients = census_detail::clients(c);
  const auto walk = [&](const auto& self, xcb_window_t w) -> void {
    for (const census_detail::Client& k : clients) {
      if ((w & ~k.mask) != k.base || k.base == 0 || k.pid <= 0) continue;
      if (std::find(ours.begin(), ours.end(), k.pid) == ours.end()) out.emplace(k.pid, w);
    }
    xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (!t) return;
    const xcb_window_t* kids = xcb_query_tree_children(t);
    for (int i = 0; i < xcb_query_tree_children_length(t); ++i) self(self, kids[i]);
    std::free(t);
  };
  walk(walk, root);
  return out;
}

// The process's name from /proc, or its number.
inline std::string process_name(pid_t pid) {
  if (pid <= 0) return "the server";
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r");
  char name[64] = {};
  const bool read = f && std::fgets(name, sizeof name, f);
  if (f) std::fclose(f);
  std::string s = read ? std::string(name) : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return (s.empty() ? "ended" : s) + " " + std::to_string(pid);
}

// "1204 windows: the application 31, the bench's own desktop 1172 (openbox
// 1, ...)": the application's apart from the rest.
inline std::string census_line(const WindowCensus& w, pid_t app) {
  std::string rest;
  size_t desktop = 0;
  for (const auto& [pid, n] : w.by_process) {
    if (pid == app) continue;
    desktop += n;
    rest += (rest.empty() ? "" : ", ") + process_name(pid) + ": " + std::to_string(n);
  }
  return std::to_string(w.total) + " windows, the application's " + std::to_string(w.of(app)) +
         ", the bench's own desktop's " + std::to_string(desktop) + " (" + rest + ")";
}

}  // namespace bench_util
