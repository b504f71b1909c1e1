#include "window_icon.h"

#include <QDirIterator>
#include <QString>

namespace flash_migration::gui {

QIcon window_icon() {
  // Every size as it was rendered for itself (the build's list of sizes is the one in
  // CMakeLists.txt), rather than one picture scaled by Qt: a 16-pixel title bar gets the 16-pixel
  // rendering. QIcon reads each file's size from the file.
  QIcon icon;
  QDirIterator files(QStringLiteral(":/flash_migration/icon"), {QStringLiteral("*.png")},
                     QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext()) icon.addFile(files.next());
  return icon;
}

}  // namespace flash_migration::gui
