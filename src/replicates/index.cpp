// Index lines built in place with to_chars into one buffer; the scan checks blocks of
// replicates on several threads and hands them on in order.
#include "replicates/index.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>
#include <vector>

#include "batch/batch.h"

namespace occusim {

namespace {

// Written under the .new name and renamed by finish, so an older index.tsv stays whole until the
// new one is complete.
constexpr const char* kIndexName = "index.tsv";
constexpr const char* kIndexNew = "index.tsv.new";
constexpr size_t kBufferSize = 1 << 20;

}  // namespace

bool IndexWriter::open(int top_fd, std::string& error) {
  top_fd_ = top_fd;
  fd_ = openat(top_fd, kIndexNew, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    error = std::string(kIndexName) + ": " + std::strerror(errno);
    return false;
  }
  // The extra 256 bytes hold the line that crosses kBufferSize before add flushes.
  buffer_.reserve(kBufferSize + 256);
  buffer_ = "directory\tseed\tstatus\n";
  return true;
}

void IndexWriter::flush() {
  size_t done = 0;
  // error_ keeps the first failure; afterwards flushes only empty the buffer, and finish reports
  // it.
  while (error_ == 0 && done < buffer_.size()) {
    const ssize_t n = write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n == 0 ? EIO : errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
}

// i = 42 gives rep000042; 1234567 keeps its seven digits as rep1234567.
void IndexWriter::add(long long i, long long seed, const char* status) {
  char line[96];
  char* end = line;
  std::memcpy(end, "rep", 3);
  end += 3;
  char digits[24];
  char* digits_end = std::to_chars(digits, digits + sizeof digits, i).ptr;
  for (long long pad = 6 - (digits_end - digits); pad > 0; --pad) *end++ = '0';
  end = std::copy(digits, digits_end, end);
  *end++ = '\t';
  end = std::to_chars(end, line + sizeof line, seed).ptr;
  *end++ = '\t';
  buffer_.append(line, static_cast<size_t>(end - line));
  buffer_.append(status);
  buffer_.push_back('\n');
  if (buffer_.size() >= kBufferSize) flush();
}

void IndexWriter::add(long long i, long long seed, int status) {
  char text[16];
  *std::to_chars(text, text + sizeof text - 1, status).ptr = '\0';
  add(i, seed, text);
}

bool IndexWriter::finish(std::string& error) {
  flush();
  if (close(fd_) != 0 && error_ == 0) error_ = errno;
  fd_ = -1;
  // Renamed only when every write and the close succeeded; otherwise the partial file is removed
  // and index.tsv is left as it was.
  if (error_ == 0 && renameat(top_fd_, kIndexNew, top_fd_, kIndexName) != 0) error_ = errno;
  if (error_ != 0) {
    unlinkat(top_fd_, kIndexNew, 0);
    error = std::string(kIndexName) + ": " + std::strerror(error_);
    return false;
  }
  return true;
}

// fd_ is open only when finish was never called, so an abandoned index, as after a stop, is
// discarded.
IndexWriter::~IndexWriter() {
  if (fd_ >= 0) {
    close(fd_);
    unlinkat(top_fd_, kIndexNew, 0);
  }
}

bool scan_replicates(int top_fd, long long count,
                     const std::function<void(long long, const ReplicateCheck&)>& visit,
                     const std::function<bool()>& stop) {
  // A reported 0 becomes 1; at most 8 threads check a block.
  const long long threads =
      std::clamp<long long>(static_cast<long long>(std::thread::hardware_concurrency()), 1, 8);
  constexpr long long kBlock = 16384;
  // One reused buffer; the threads write disjoint slots of it.
  std::vector<ReplicateCheck> block(static_cast<size_t>(std::min(count, kBlock)));
  for (long long start = 0; start < count; start += kBlock) {
    if (stop()) return false;
    const long long size = std::min(kBlock, count - start);
    auto check = [&](long long from, long long to) {
      for (long long k = from; k < to; ++k) {
        block[static_cast<size_t>(k)] = check_replicate(top_fd, replicate_directory(start + k));
      }
    };
    std::vector<std::thread> helpers;
    // Ceiling division: a full block on 8 threads gives shares of 2048; a last block of 3 gives
    // shares of 1, so only threads 1 and 2 start.
    const long long share = (size + threads - 1) / threads;
    for (long long t = 1; t < threads && t * share < size; ++t) {
      helpers.emplace_back(check, t * share, std::min(size, (t + 1) * share));
    }
    check(0, std::min(size, share));
    for (std::thread& helper : helpers) helper.join();
    // visit runs on the calling thread after all helpers are joined, in replicate order; stop is
    // consulted only between blocks.
    for (long long k = 0; k < size; ++k) visit(start + k, block[static_cast<size_t>(k)]);
  }
  return true;
}

}  // namespace occusim
