// Moved beside the other codecs; kept so that code including it by this name
// goes on compiling.
#pragma once

#include "app/screenshot/codecs/png_decode.hpp"
