// memory_pool.h - the memory that the files converted at once may take between them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace rbm2bmp {

// A number of bytes shared by the conversions of a batch: each takes what it needs before it
// allocates, waiting while others hold too much, and gives it back when it is done. So however
// many files run at once, together they never need more than the pool.
class MemoryPool {
 public:
  explicit MemoryPool(std::uint64_t bytes) : total_(bytes), left_(bytes) {}

  std::uint64_t Total() const { return total_; }

  // Waits until `bytes` are free and takes them; false, at once, when the pool could never give
  // that many.
  bool Take(std::uint64_t bytes) {
    if (bytes > total_) return false;
    std::unique_lock lock(mutex_);
    given_back_.wait(lock, [&] { return bytes <= left_; });
    left_ -= bytes;
    return true;
  }

  void GiveBack(std::uint64_t bytes) {
    {
      const std::lock_guard lock(mutex_);
      left_ += bytes;
    }
    given_back_.notify_all();
  }

 private:
  const std::uint64_t total_;
  std::mutex mutex_;
  std::condition_variable given_back_;
  std::uint64_t left_;
};

// Bytes taken from a pool for as long as it lives.
class PoolShare {
 public:
  PoolShare(MemoryPool& pool, std::uint64_t bytes) : pool_(pool), bytes_(bytes) {}
  ~PoolShare() { pool_.GiveBack(bytes_); }
  PoolShare(const PoolShare&) = delete;
  PoolShare& operator=(const PoolShare&) = delete;

 private:
  MemoryPool& pool_;
  std::uint64_t bytes_;
};

}  // namespace rbm2bmp
