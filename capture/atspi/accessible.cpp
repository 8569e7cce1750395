#include "capture/atspi/accessible.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "capture/x11/connection.hpp"

namespace orvel_capture::atspi {

namespace {

using Clock = std::chrono::steady_clock;

// How long to wait before looking for an accessibility bus again after
// none was found (libatspi warns on standard error at each failed try).
constexpr std::chrono::seconds kRetryDelay{10};

// The first contact may have to wait for the bus to start its registry of
// applications; later calls get the caller's timeout.
constexpr gint kFirstContactTimeoutMs = 1000;

// Bounds the dispatch of queued bus messages per session, so a flood of
// signals cannot hold a caller.
constexpr int kMaxDispatchRounds = 1000;

struct Library {
  std::mutex mutex;
  bool ready = false;                // libatspi is connected to a bus
  GMainContext* context = nullptr;   // where the bus's messages are dispatched; owned, never freed
  Clock::time_point next_attempt{};  // no new attempt to connect before this
};

Library& library() {
  static Library* instance = new Library();  // outlives every static destructor that might still call in
  return *instance;
}

bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// Whether the X root announces an accessibility bus (AT_SPI_BUS), as the
// bus launcher does in an X session.
bool x_root_announces_bus() {
  auto conn = x11::Connection::shared();
  if (!conn) return false;
  xcb_connection_t* c = conn->xcb();
  static constexpr char kName[] = "AT_SPI_BUS";
  auto atom = x11::take_reply<xcb_intern_atom_reply_t>(c, xcb_intern_atom(c, 1, sizeof kName - 1, kName),
                                                       xcb_intern_atom_reply);
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  auto prop = x11::take_reply<xcb_get_property_reply_t>(
      c, xcb_get_property(c, 0, conn->root(), atom->atom, XCB_ATOM_ANY, 0, 1), xcb_get_property_reply);
  return prop && xcb_get_property_value_length(prop.get()) > 0;
}

// Whether a session bus can be reached without starting one: an address in
// the environment or the per-user socket.
bool session_bus_exists() {
  if (env_set("DBUS_SESSION_BUS_ADDRESS")) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] == '\0') return false;
  struct stat st {};
  return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Whether libatspi could find an accessibility bus without autolaunching a
// session bus (which it would do when given an X display and no address).
bool bus_may_exist() {
  return env_set("AT_SPI_BUS_ADDRESS") || x_root_announces_bus() || session_bus_exists();
}

bool connect(Library& lib) {
  if (lib.ready) return true;
  if (Clock::now() < lib.next_attempt) return false;
  lib.next_attempt = Clock::now() + kRetryDelay;
  if (!bus_may_exist()) return false;
  // A failed start leaves the library marked as started; ending it lets a
  // later attempt start afresh.
  if (atspi_is_initialized()) atspi_exit();
  const int rc = atspi_init();
  if (rc != 0 && rc != 1) return false;
  lib.context = g_main_context_new();
  atspi_set_main_context(lib.context);
  // libatspi reads the list of applications once; a failed first read
  // would leave it empty until the registry reports changes.
  atspi_set_timeout(kFirstContactTimeoutMs, 0);
  Accessible desktop(atspi_get_desktop(0));
  lib.ready = true;
  return true;
}

// Handles what the bus has queued: signals that keep libatspi's caches of
// applications and children current.
void dispatch_pending(GMainContext* context) {
  for (int i = 0; i < kMaxDispatchRounds && g_main_context_iteration(context, FALSE); ++i) {
  }
}

}  // namespace

Accessible::Accessible(const Accessible& other) : object_(other.object_) {
  if (object_ != nullptr) g_object_ref(object_);
}

Accessible& Accessible::operator=(Accessible other) noexcept {
  std::swap(object_, other.object_);
  return *this;
}

Accessible::~Accessible() {
  if (object_ != nullptr) g_object_unref(object_);
}

RoleKind classify_role(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
      return RoleKind::kWindow;
    case ATSPI_ROLE_APPLICATION:
      return RoleKind::kApplication;
    case ATSPI_ROLE_MENU_BAR:
      return RoleKind::kMenuBar;
    case ATSPI_ROLE_INVALID:
    case ATSPI_ROLE_UNKNOWN:
    case ATSPI_ROLE_REDUNDANT_OBJECT:
    case ATSPI_ROLE_SEPARATOR:
      return RoleKind::kNoise;
    default:
      return RoleKind::kOther;
  }
}

std::optional<Session> Session::open(std::chrono::milliseconds timeout) {
  Library& lib = library();
  std::unique_lock lock(lib.mutex);
  if (!connect(lib)) return std::nullopt;
  // No grace period for applications that started a moment ago: every call
  // gets the same bound.
  atspi_set_timeout(static_cast<gint>(timeout.count()), 0);
  dispatch_pending(lib.context);
  return Session(std::move(lock), timeout);
}

void Session::check(GError*& error, Clock::time_point started) {
  if (error == nullptr) return;
  g_clear_error(&error);
  if (Clock::now() - started >= timeout_ * 9 / 10) stalled_ = true;
}

Accessible Session::application(int32_t pid) {
  Accessible desktop(atspi_get_desktop(0));
  if (!desktop) return {};
  const int32_t count = child_count(desktop);
  for (int32_t i = 0; i < count && !stalled_; ++i) {
    const Accessible app = child(desktop, i);
    if (!app) continue;
    GError* error = nullptr;
    const auto started = Clock::now();
    const guint app_pid = atspi_accessible_get_process_id(app.get(), &error);
    if (error != nullptr) {
      check(error, started);
      if (stalled_) return {};
      continue;
    }
    if (static_cast<int64_t>(app_pid) == pid) return app;
  }
  return {};
}

std::optional<WindowBounds> Session::frame(const Accessible& element) {
  if (!element || stalled_) return std::nullopt;
  const auto started = Clock::now();
  AtspiComponent* component = atspi_accessible_get_component_iface(element.get());
  if (component == nullptr) return std::nullopt;
  GError* error = nullptr;
  AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
  g_object_unref(component);
  check(error, started);
  if (rect == nullptr) return std::nullopt;
  const WindowBounds bounds{static_cast<double>(rect->x), static_cast<double>(rect->y),
                            static_cast<double>(rect->width), static_cast<double>(rect->height)};
  g_boxed_free(ATSPI_TYPE_RECT, rect);
  return bounds;
}

RoleKind Session::role(const Accessible& element) {
  if (!element || stalled_) return RoleKind::kOther;
  GError* error = nullptr;
  const auto started = Clock::now();
  const AtspiRole role = atspi_accessible_get_role(element.get(), &error);
  if (error != nullptr) {
    check(error, started);
    return RoleKind::kOther;
  }
  return classify_role(role);
}

Accessible Session::parent(const Accessible& element) {
  if (!element || stalled_) return {};
  GError* error = nullptr;
  const auto started = Clock::now();
  Accessible result(atspi_accessible_get_parent(element.get(), &error));
  check(error, started);
  return result;
}

int32_t Session::child_count(const Accessible& element) {
  if (!element || stalled_) return 0;
  GError* error = nullptr;
  const auto started = Clock::now();
  const gint count = atspi_accessible_get_child_count(element.get(), &error);
  check(error, started);
  return std::max<gint>(count, 0);
}

Accessible Session::child(const Accessible& element, int32_t index) {
  if (!element || stalled_) return {};
  GError* error = nullptr;
  const auto started = Clock::now();
  Accessible result(atspi_accessible_get_child_at_index(element.get(), index, &error));
  check(error, started);
  return result;
}

Accessible Session::child_at(const Accessible& element, int32_t x, int32_t y) {
  if (!element || stalled_) return {};
  const auto started = Clock::now();
  AtspiComponent* component = atspi_accessible_get_component_iface(element.get());
  if (component == nullptr) return {};
  GError* error = nullptr;
  Accessible hit(atspi_component_get_accessible_at_point(component, x, y, ATSPI_COORD_TYPE_SCREEN, &error));
  g_object_unref(component);
  check(error, started);
  return hit;
}

}  // namespace orvel_capture::atspi
