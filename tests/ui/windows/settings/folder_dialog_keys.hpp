// Typing a folder into the settings window's folder dialog through XTest, as
// a user does, for the X11 tests of the settings window.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <filesystem>

#include "support/sandbox.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"

namespace settings_test {

// Types `folder` into the open dialog's name field and confirms it with
// Return once the field shows all of it (the application reads the keys only
// after the typing tool has ended), then waits for the dialog to close. Call
// inside ASSERT_NO_FATAL_FAILURE.
inline void type_into_folder_dialog(QFileDialog* dialog, const std::filesystem::path& folder) {
  QPointer<QFileDialog> open(dialog);
  auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(test_support::run_quiet({"xdotool", "type", "--delay", "10", folder.string()}));
  const QString typed = QFile::decodeName(folder.c_str());
  ASSERT_TRUE(picker_test::wait_for([&] { return field->text() == typed; }))
      << "the dialog shows \"" << field->text().toStdString() << "\"";
  picker_test::tap("Return");
  ASSERT_TRUE(picker_test::wait_for([&] { return !open || !open->isVisible(); })) << "the dialog closes";
}

}  // namespace settings_test
