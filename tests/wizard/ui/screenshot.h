// Screenshots of the widget tests, saved into the build folder.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QWidget>

namespace korvane::testing {

// Saves `widget` as <build>/screenshots/<name>.png.
inline void Screenshot(QWidget* widget, const QString& name) {
  QDir().mkpath(QStringLiteral(KORVANE_SCREENSHOT_DIR));
  ASSERT_TRUE(widget->grab().save(QStringLiteral(KORVANE_SCREENSHOT_DIR "/%1.png").arg(name)));
}

}  // namespace korvane::testing
