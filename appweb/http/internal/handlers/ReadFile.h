#pragma once
// Reading a whole regular file into memory, and telling whether a path still shows the very
// file that was read.

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace appweb::http {

// Reads exactly `size` bytes from the start of `fd`; false when the file ended sooner or a
// read failed.
bool ReadAll(int fd, char* data, size_t size);

// Opens `path` and reads it whole into `content` when it is a regular file of at most
// `maxSize` bytes; `st` gets the status of the very file read. False otherwise.
bool ReadRegularFile(const std::string& path, size_t maxSize, struct stat& st,
                     std::string& content);

// True when both describe the same version of the same file: device, inode, mode, size,
// modification and change time.
bool SameFile(const struct stat& a, const struct stat& b);

// The file's last change (of content or status) since the epoch.
std::chrono::nanoseconds ChangeTime(const struct stat& st);

}  // namespace appweb::http
