#include "outputs/trace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "outputs/output_file.h"

namespace outputs {
namespace {

class DescriptorTraceFile : public pc::TraceFile {
 public:
  explicit DescriptorTraceFile(int fd) : fd_(fd) {}
  // The whole trace reaches the disk before the program ends (a device or FIFO ignores it).
  ~DescriptorTraceFile() override {
    if (fd_ < 0) return;
#ifdef _WIN32
    (void)::_commit(fd_);
#else
    (void)::fsync(fd_);
#endif
    ::close(fd_);
  }
  DescriptorTraceFile(const DescriptorTraceFile&) = delete;
  DescriptorTraceFile& operator=(const DescriptorTraceFile&) = delete;

  bool write(std::string_view lines) override {
    if (fd_ < 0) return false;
    std::size_t done = 0;
    while (done < lines.size()) {
      const ssize_t n = ::write(fd_, lines.data() + done, lines.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The file ends here, never in the middle of a line: what part of the lines was written
        // is taken back (a device or FIFO cannot be, and ignores the attempt).
        failure_ = std::strerror(n < 0 ? errno : ENOSPC);
        if (done > 0 && ::ftruncate(fd_, static_cast<off_t>(written_)) != 0) {
          // Nothing more can be done where even that fails: the write's failure is what is told.
        }
        ::close(fd_);
        fd_ = -1;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    written_ += static_cast<long long>(lines.size());
    return true;
  }
  const std::string& failure() const override {
    return failure_;
  }

 private:
  int fd_;
  long long written_ = 0;  // bytes of whole lines in the file
  std::string failure_;
};

}  // namespace

std::unique_ptr<pc::TraceFile> open_trace_file(const std::string& path, std::string* failure) {
  // Where the path leads is looked at as for every output: a link that another user put in a
  // sticky folder is not followed.
  if (const ResolvedOutput resolved = resolve_output(path); !resolved.target) {
    *failure = resolved.failure;
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *failure = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<DescriptorTraceFile>(fd);
}

}  // namespace outputs
