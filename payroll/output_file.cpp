// payroll/output_file.cpp: a whole output file or none.
#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kuota::payroll {
namespace {

// Builds the new content under a unique name beside the target and gives it the target's name only
// once the write, mode change, flush and close have succeeded. One Status carries the outcome
// through: the first failure is kept, later steps but the close are skipped, and the temporary
// name is unlinked. os_error reads errno, so it must be called before anything else can change it.
Status os_error(const std::string& what, const std::string& path) {
  return Status::Error("cannot " + what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

Status write_output_file(const std::string& path, std::string_view content,
                         const std::string& database) {
  if (path.empty()) return Status::Error("no output file named");
  struct stat out {};
  const bool exists = ::stat(path.c_str(), &out) == 0;
  // ENOENT is the ordinary case of a new output; any other error leaves unknown what is there.
  if (!exists && errno != ENOENT) return os_error("examine", path);
  if (exists) {
    struct stat db {};
    if (::stat(database.c_str(), &db) == 0 && db.st_dev == out.st_dev && db.st_ino == out.st_ino)
      return Status::Error("the output " + path + " is the database " + database +
                           "; nothing was written");
    if (!S_ISREG(out.st_mode))
      return Status::Error("the output " + path +
                           " exists and is not a regular file; nothing was written");
  }

  std::string temp = path + ".XXXXXX";
  // mkstemp fills in the X's in place, so temp holds the real name from here on.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return os_error("create a file beside", path);
  mode_t mode;
  if (exists) {
    mode = out.st_mode & 07777;
  } else {
    // The umask can be read only by setting it, so it is put back at once; 022 gives mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  Status result = Status::Ok();
  for (size_t done = 0; result.ok() && done < content.size();) {
    // A write may take only part of the bytes, so the next one starts at done.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      result = os_error("write", temp);
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (result.ok() && ::fchmod(fd, mode) != 0) result = os_error("set the mode of", temp);
  if (result.ok() && ::fsync(fd) != 0) result = os_error("write", temp);
  // The close runs after a failure too, to release the descriptor, but cannot replace the earlier
  // error.
  if (::close(fd) != 0 && result.ok()) result = os_error("write", temp);
  if (result.ok() && ::rename(temp.c_str(), path.c_str()) != 0) result = os_error("replace", path);
  if (!result.ok()) ::unlink(temp.c_str());
  return result;
}

}  // namespace kuota::payroll
