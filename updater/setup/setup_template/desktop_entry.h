// The desktop entry a setup adds for the wizard it installed: the wizard's
// path quoted the way desktop environments unquote an Exec line, and
// refused where a line break or other control character would make another
// key of it; with the comment and the icon the package's entry has.
#pragma once

#include <string>
#include <string_view>

#include "updater/setup/setup_record.h"

namespace tarvik::setup {

// The entry's text for the release of `record` installed in the absolute
// folder `target`; "" with `failure` set when it cannot be written safely.
// Its icon is named after the product: the setup installs DesktopIconSvg()
// as icons/hicolor/scalable/apps/<product>.svg beside applications/.
std::string DesktopEntryText(const updater::SetupRecord& record, const std::string& target, std::string& failure);

// The icon's SVG text.
std::string_view DesktopIconSvg();

}  // namespace tarvik::setup
