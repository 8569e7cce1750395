// Sending the crash reports of earlier runs: each pending report goes to the
// configured collection endpoint as a multipart form (one file part
// "upload_file_minidump") and, once accepted, moves to "uploaded". Reports
// carry the log breadcrumbs, so they travel only over https, or to a
// loopback host (a collector on this machine), and never follow a redirect.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/advanced.hpp"

namespace orvel_ui::crash {

// Why reports may not go to `endpoint`, or none when they may: the address
// must be https, or http to localhost, 127.0.0.0/8 or [::1].
std::optional<std::string> endpoint_refusal(std::string_view endpoint);

// Starts the detached thread "orvel-crash-upload" when crash reporting is on,
// an endpoint is set (not blank) and reports are pending; true when it did.
bool spawn_upload(const orvel_app::settings::AdvancedSettings& advanced);

// The thread's body: posts each report in list order, one at a time, and
// moves every accepted one into the "uploaded" folder beside its own.
// Failures are logged ("crash: upload {} failed: {}") and leave the report
// where it is for the next start.
void upload_reports(const std::vector<std::filesystem::path>& reports, const std::string& endpoint);

}  // namespace orvel_ui::crash
