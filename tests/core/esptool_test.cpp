#include "core_test.h"

namespace flash_migration::testing {
namespace {

TEST_F(CoreTest, UnpackagedRunLeavesTheSearchToThePath) {
  TempDir dir;
  set_dirs(dir.path());
  statuses = {17};
  EXPECT_EQ(run_esptool({"--port", "COM 3", "erase_flash"}), 17);
  EXPECT_EQ(launches,
            (std::vector<std::vector<std::string>>{{"esptool", "--port", "COM 3", "erase_flash"}}));
  EXPECT_EQ(launch_silent, std::vector<bool>{false});
}

TEST_F(CoreTest, PackagedRunStartsOnlyTheBundledTool) {
  TempDir dir;
  set_dirs(dir.make_dir("app"), dir.make_dir("unpacked here"));
  EXPECT_EQ(run_esptool({"flash-id"}, /*silent=*/true), 0);
  EXPECT_EQ(launches,
            (std::vector<std::vector<std::string>>{{dir.at("unpacked here/esptool"), "flash-id"}}));
  EXPECT_EQ(launch_silent, std::vector<bool>{true});
}

}  // namespace
}  // namespace flash_migration::testing
