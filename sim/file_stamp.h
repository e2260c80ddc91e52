// Cheap change detection for the files the simulator watches: one stat per check.
#ifndef VYK_SIM_FILE_STAMP_H_
#define VYK_SIM_FILE_STAMP_H_

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

struct FileStamp {
  bool exists = false;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  uint64_t inode = 0;  // 0 where the platform has none

  bool operator==(const FileStamp& other) const {
    return exists == other.exists && size == other.size && modified_ns == other.modified_ns &&
           inode == other.inode;
  }
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

FileStamp StampFile(const std::string& path);

// The whole file, or nothing when it cannot be opened.
std::optional<std::string> ReadFile(const std::string& path);

}  // namespace sim

#endif  // VYK_SIM_FILE_STAMP_H_
