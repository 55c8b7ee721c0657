// FdWriter: bytes to a file descriptor, gathered into large writes. The
// first failed write stops it; its errno is kept and later bytes are dropped.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace vesk::records {

class FdWriter {
 public:
  explicit FdWriter(int fd);

  void put(std::string_view bytes) {
    if (error_ != 0 || bytes.empty()) return;
    if (bytes.size() > buffer_size - used_) {
      flush();
      if (bytes.size() >= buffer_size) {
        write_all(bytes);
        return;
      }
    }
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }

  // Writes what is gathered: 0, or the errno of the first failed write.
  int finish();

 private:
  static constexpr std::size_t buffer_size = std::size_t{1} << 20;

  void flush();
  void write_all(std::string_view bytes);

  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  int error_ = 0;
};

}  // namespace vesk::records
