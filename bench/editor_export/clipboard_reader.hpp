// Another X client's side of the clipboard, as a program pasting an image
// sees it: who owns CLIPBOARD, and the bytes of one target read through the
// selection protocol (INCR transfers included). On a connection of its own.
#pragma once

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace bench_clip {

class ClipboardReader {
 public:
  ClipboardReader() : conn_(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    window_ = xcb_generate_id(conn_);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    clipboard_ = atom("CLIPBOARD");
    incr_ = atom("INCR");
    property_ = atom("GLIMARA_BENCH_PASTE");
    // Told of every new owner, as a clipboard manager is, instead of asking
    // at intervals that would add their own wait to every figure.
    std::free(xcb_xfixes_query_version_reply(
        conn_, xcb_xfixes_query_version(conn_, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
    xcb_xfixes_select_selection_input(conn_, window_, clipboard_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    xcb_flush(conn_);
  }
  ~ClipboardReader() { xcb_disconnect(conn_); }
  ClipboardReader(const ClipboardReader&) = delete;
  ClipboardReader& operator=(const ClipboardReader&) = delete;

  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
  }

  // Takes the clipboard, so that whatever was offered before is gone and
  // the next owner is the one a copy makes.
  void take() {
    xcb_set_selection_owner(conn_, window_, clipboard_, XCB_CURRENT_TIME);
    sync();
  }

  // Whether someone other than this reader owns the clipboard.
  bool owned_by_other() {
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, clipboard_), nullptr);
    const bool other = r != nullptr && r->owner != XCB_NONE && r->owner != window_;
    std::free(r);
    return other;
  }

  // Waits until someone other than this reader owns the clipboard; false
  // when no one has within `limit`.
  bool wait_for_other_owner(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (owned_by_other()) return true;
      xcb_generic_event_t* e = next_event(deadline);
      if (!e) return owned_by_other();
      std::free(e);
    }
  }

  // The bytes of `target` from the clipboard's owner; none when it refuses
  // or does not answer within `limit`.
  std::optional<std::string> read(const char* target, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    xcb_delete_property(conn_, window_, property_);
    xcb_convert_selection(conn_, window_, clipboard_, atom(target), property_, XCB_CURRENT_TIME);
    xcb_flush(conn_);
    // The owner's answer.
    for (;;) {
      xcb_generic_event_t* e = next_event(deadline);
      if (!e) return std::nullopt;
      const uint8_t type = e->response_type & 0x7f;
      if (type == XCB_SELECTION_NOTIFY) {
        const auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
        const bool refused = n->property == XCB_ATOM_NONE;
        std::free(e);
        if (refused) return std::nullopt;
        break;
      }
      std::free(e);
    }
    xcb_atom_t type = XCB_ATOM_NONE;
    std::string bytes = take_property(&type);
    if (type != incr_) return bytes;
    // INCR: the owner writes piece after piece, each after we delete the
    // last; an empty piece ends the transfer.
    bytes.clear();
    for (;;) {
      xcb_generic_event_t* e = next_event(deadline);
      if (!e) return std::nullopt;
      const bool piece = (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                         reinterpret_cast<xcb_property_notify_event_t*>(e)->atom == property_ &&
                         reinterpret_cast<xcb_property_notify_event_t*>(e)->state == XCB_PROPERTY_NEW_VALUE;
      std::free(e);
      if (!piece) continue;
      const std::string part = take_property(&type);
      if (part.empty()) return bytes;
      bytes += part;
    }
  }

 private:
  void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

  // The next event other than a request for our own clipboard, which is
  // refused at once: the application must not wait on us while it owns
  // nothing. None at the deadline.
  xcb_generic_event_t* next_event(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
        if ((e->response_type & 0x7f) != XCB_SELECTION_REQUEST) return e;
        refuse(*reinterpret_cast<xcb_selection_request_event_t*>(e));
        std::free(e);
      }
      if (xcb_connection_has_error(conn_)) return nullptr;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    }
  }

  void refuse(const xcb_selection_request_event_t& req) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = req.time;
    n.requestor = req.requestor;
    n.selection = req.selection;
    n.target = req.target;
    n.property = XCB_ATOM_NONE;
    xcb_send_event(conn_, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    xcb_flush(conn_);
  }

  // Reads and deletes the property, whole.
  std::string take_property(xcb_atom_t* type) {
    std::string out;
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x7fffffff / 4),
        nullptr);
    if (r) {
      *type = r->type;
      out.assign(static_cast<const char*>(xcb_get_property_value(r)),
                 size_t(xcb_get_property_value_length(r)));
      std::free(r);
    }
    return out;
  }

  xcb_connection_t* conn_;
  xcb_window_t window_ = 0;
  xcb_atom_t clipboard_ = XCB_ATOM_NONE;
  xcb_atom_t incr_ = XCB_ATOM_NONE;
  xcb_atom_t property_ = XCB_ATOM_NONE;
};

}  // namespace bench_clip
