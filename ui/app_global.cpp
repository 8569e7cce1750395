#include "ui/app_global.hpp"

namespace orvel_ui {

namespace {
AppState* g_state = nullptr;
}

AppState* app_state() { return g_state; }

void install_app_state(AppState* state) { g_state = state; }

}  // namespace orvel_ui
