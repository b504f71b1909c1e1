#include "frame_text.h"

namespace flash_migration::gui {

std::string frame_text(const boost::stacktrace::frame& frame) {
  return boost::stacktrace::to_string(frame);
}

}  // namespace flash_migration::gui
