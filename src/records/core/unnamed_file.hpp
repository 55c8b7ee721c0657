// Files for a sort's scratch data (runs, a copy of standard input) that have
// no name in the folder they are made in: nothing outside this process can
// open, replace or read them, and they are gone as soon as the process is,
// however it ends.
#pragma once

namespace vesk::records {

struct OpenedFile {
  int fd = -1;
  int error = 0;  // the errno when no file could be made
};

// A new file, open for reading and writing, in the folder open as
// `folder_fd`. Where the file system makes no unnamed files, the file is
// made with a fresh name that no one else can have taken, and the name is
// removed before this returns.
OpenedFile open_unnamed_file(int folder_fd) noexcept;

// The second way alone: a file made with a fresh name, which is removed at
// once.
OpenedFile open_named_file_unlinked(int folder_fd) noexcept;

}  // namespace vesk::records
