// The look's compositor of the render library, as the outputs of the editor
// and the thumbnails of packages compose with it.
#pragma once

#include "app/annotate/output.hpp"

namespace orvel_ui::windows {

const orvel_app::annotate::LookFunctions& look_functions();

}  // namespace orvel_ui::windows
