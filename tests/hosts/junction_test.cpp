// A Blender version folder moved to another drive and linked back into place by a
// junction is still a version. (Symbolic links, the stand-in's kind, are covered
// in host_discovery_test.cpp.)

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hosts/host_discovery.h"
#include "platform/platform.h"
#include "platform/test_scratch.h"

namespace fs = std::filesystem;

// Asks sorted_subfolders directly about a folder tree of its own, so no environment variable or
// real user folder is involved.
TEST(JunctionedVersionFolder, IsABlenderVersionAndADanglingOneIsNot) {
    if (!test_scratch::is_windows()) {
        GTEST_SKIP() << "junctions are Windows' own";
    }
    test_scratch::Folder dir;
    const std::string roaming = dir / "Roaming";
    const std::string blender = platform::join_path(platform::join_path(roaming, "Blender Foundation"), "Blender");
    const std::string other_drive = dir / "D";
    ASSERT_TRUE(platform::create_dirs(platform::join_path(blender, "4.1")));
    ASSERT_TRUE(platform::create_dirs(platform::join_path(other_drive, "4.2")));
    // Has to exist while the junction to it is made; it is removed further down, which leaves 3.6
    // dangling.
    ASSERT_TRUE(platform::create_dirs(platform::join_path(other_drive, "gone")));
    std::ofstream(fs::u8path(platform::join_path(blender, "notes.txt"))) << "not a version";
    // One refused junction is enough to skip, because the expected list depends on both: 4.2 must
    // be found through its link and 3.6 must not.
    if (!test_scratch::make_junction(platform::join_path(other_drive, "4.2"), platform::join_path(blender, "4.2")) ||
        !test_scratch::make_junction(platform::join_path(other_drive, "gone"), platform::join_path(blender, "3.6"))) {
        GTEST_SKIP() << "this system makes no junctions (Wine answers FSCTL_SET_REPARSE_POINT with "
                        "ERROR_NOT_SUPPORTED); the platform tests check the link decision directly";
    }
    fs::remove(fs::u8path(platform::join_path(other_drive, "gone")));

    const std::vector<std::string> expected = {platform::join_path(blender, "4.1"),
                                               platform::join_path(blender, "4.2")};
    // An empty prefix fits every name, so what is left out, notes.txt and 3.6, is left out for not
    // being a folder that can be reached.
    EXPECT_EQ(sorted_subfolders(blender, ""), expected);
}
