// The launcher's welcome text, one entry per line. Apart from the launcher so that the start-up
// benchmark's plain window shows the very same text without the window framework.
#pragma once

#include <QStringList>

namespace app {

QStringList WelcomeLines();

} // namespace app
