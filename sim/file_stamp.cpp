/*
 * Takes a file's metadata as a stamp to compare with an earlier one, and reads the content
 * separately when asked. The platform branches fill the same FileStamp.
 */
#include "file_stamp.h"

#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace sim {

FileStamp StampFile(const std::string& path) {
  FileStamp stamp;
#if defined(_WIN32)
  WIN32_FILE_ATTRIBUTE_DATA data;
  // A failed lookup returns the default stamp, so two checks of a missing file compare equal.
  if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) == 0) return stamp;
  stamp.exists = true;
  stamp.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  const uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                         data.ftLastWriteTime.dwLowDateTime;
  stamp.modified_ns = static_cast<int64_t>(ticks) * 100;
#else
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.size = static_cast<uint64_t>(info.st_size);
#if defined(__APPLE__)
  const struct timespec modified = info.st_mtimespec;
#else
  const struct timespec modified = info.st_mtim;
#endif
  stamp.modified_ns = static_cast<int64_t>(modified.tv_sec) * 1000000000 + modified.tv_nsec;
  // Tells apart a file replaced by another of the same size and time.
  stamp.inode = static_cast<uint64_t>(info.st_ino);
#endif
  return stamp;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream content;
  // An empty file gives an empty string, not nullopt: inserting no characters sets the fail bit on
  // `content`, which is not tested.
  content << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return content.str();
}

}  // namespace sim
