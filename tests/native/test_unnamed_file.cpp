// Scratch files leave no name behind, both ways they are made, and hold
// what is written to them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "check.hpp"
#include "records/core/unnamed_file.hpp"

using vesk::records::open_named_file_unlinked;
using vesk::records::open_unnamed_file;
using vesk::records::OpenedFile;

namespace {

// Counts the folder's entries other than "." and "..", so a count of zero means no scratch file
// left a name behind.
int entries(const std::string& folder) {
  DIR* listing = opendir(folder.c_str());
  int count = 0;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") ++count;
  }
  closedir(listing);
  return count;
}

// Checks that the file is open, has no name in the folder and carries mode 0600 (owner read and
// write only), then reads the bytes back from offset 0 with pread and closes the descriptor.
void check_file(OpenedFile opened, const std::string& folder) {
  CHECK(opened.fd >= 0);
  CHECK_EQ(opened.error, 0);
  CHECK_EQ(entries(folder), 0);
  struct stat info {};
  CHECK_EQ(fstat(opened.fd, &info), 0);
  CHECK_EQ(info.st_mode & 0777, 0600u);
  CHECK_EQ(write(opened.fd, "run", 3), 3);
  char back[3] = {};
  CHECK_EQ(pread(opened.fd, back, 3, 0), 3);
  CHECK_EQ(std::string(back, 3), std::string("run"));
  close(opened.fd);
}

TEST_CASE("files have no name, made either way, and hold what is written") {
  // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/vesk-unnamed-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  // Each file is closed before the next is made, so every round expects an empty folder again.
  for (int k = 0; k < 3; ++k) {
    check_file(open_unnamed_file(folder_fd), folder);
    check_file(open_named_file_unlinked(folder_fd), folder);
  }
  close(folder_fd);
  // rmdir removes only an empty folder, which the checks above already require.
  rmdir(folder.c_str());
}

TEST_CASE("a place where no file can be made gives its errno") {
  // /dev/null is a device, not a folder, so no file can be made relative to it.
  const int not_a_folder = open("/dev/null", O_RDONLY);
  const OpenedFile opened = open_named_file_unlinked(not_a_folder);
  CHECK_EQ(opened.fd, -1);
  CHECK(opened.error != 0);
  close(not_a_folder);
}

}  // namespace

int main() { return check::run_all(); }
